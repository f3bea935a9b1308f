// The heartbeat file of one app under the local application data folder:
// its path, its FlatBuffer format, and reading and writing it whole. Keeps
// nothing between calls but the paths. Every process of the app shares the
// file: reads and writes take a lock of the file that other processes
// honour, and a write replaces the file in one step, so no reader sees half
// a file and a crash leaves the old file or the new one. Nothing is made on
// disk before the first call: each call finds the folder again, makes it
// when it is missing, and takes a missing file for an empty one. A call
// waits for other processes that hold the lock or the files for a bounded
// time, and not at all once stopped. Calls and Stop may come from any
// thread. Errors go to the app's logger, which must outlive the storage;
// each failed call logs one line naming the file or folder that failed.
#ifndef FIREBASE_APP_HEARTBEAT_HEARTBEAT_STORAGE_H_
#define FIREBASE_APP_HEARTBEAT_HEARTBEAT_STORAGE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "log.h"
#include "platform/mutex.h"

namespace firebase {
namespace heartbeat {

struct HeartbeatRecord {
  std::string latest_date;  // "%Y-%m-%d", empty when none
  // Dates per user-agent text, oldest first; agents in byte order.
  std::map<std::string, std::vector<std::string>> dates_by_agent;

  bool operator==(const HeartbeatRecord& other) const {
    return latest_date == other.latest_date &&
           dates_by_agent == other.dates_by_agent;
  }
};

// How an update ended. NoFolder: the heartbeat folder could not be found or
// made, or the file could not be named; trying again soon fails the same way.
enum class UpdateOutcome { Done, Failed, NoFolder };

class HeartbeatStorage {
 public:
  // How long one call waits for other processes by default.
  static constexpr uint64_t kWaitForOthersMs = 5000;

  // The storage of `key`'s file; touches nothing on disk. Each call waits at
  // most `wait_ms` for other processes.
  HeartbeatStorage(const std::string& key, const Logger& logger,
                   uint64_t wait_ms = kWaitForOthersMs);
  HeartbeatStorage(const HeartbeatStorage&) = delete;
  HeartbeatStorage& operator=(const HeartbeatStorage&) = delete;

  // False when the file cannot be opened, sized or read (`out` untouched).
  // Otherwise true, with the file's record, or an empty one when the file
  // is missing or does not hold a valid heartbeat buffer.
  bool Read(HeartbeatRecord* out) const;

  // Replaces the whole file, or creates it. The new content is written
  // beside it, flushed, and moved over it in one step that is itself
  // flushed, so a failure or a power cut at any point keeps the old file or
  // the new one.
  bool Write(const HeartbeatRecord& record) const;

  // Reads the record, lets `change` alter it and writes it back, with no
  // other writer in any process in between. `change` returns false to leave
  // the file as it is.
  UpdateOutcome Update(
      const std::function<bool(HeartbeatRecord*)>& change) const;

  // Ends the wait of a call in progress at once; that call and every later
  // one fail without a log line, for the end of the process.
  void Stop() { stop_.Raise(); }

  // The file's full path as a call would find it now, without making the
  // folder; empty when it cannot be determined.
  std::wstring path() const;

 private:
  class Call;  // one call's file, wait and messages

  StopSignal stop_;
  const std::string key_;
  const Logger& logger_;
  const uint64_t wait_ms_;
};

// The file name of `key` in a folder whose UTF-8 path is `folder_length`
// bytes long: "heartbeats-" and the key without the characters that file
// names or the app key's separators may not carry. Names that Windows would
// alter or refuse still get a file of their own, which their lock and
// temporary files follow: trailing blanks, which Windows drops, are written
// as "%20", and a name too long for the path limit (the lock file's
// included) is cut and ends in "%" and a hash of the whole name. A "%" only
// ever comes from these rules, since keys lose theirs.
std::string HeartbeatFileName(const std::string& key, size_t folder_length);

}  // namespace heartbeat
}  // namespace firebase

#endif  // FIREBASE_APP_HEARTBEAT_HEARTBEAT_STORAGE_H_
