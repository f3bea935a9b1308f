// The heartbeat file of one app under the local application data folder:
// its path, its FlatBuffer format, and reading and writing it whole. Keeps
// nothing between calls but the path. Every process of the app shares the
// file: reads and writes take a lock of the file that other processes
// honour, and a write replaces the file in one step, so no reader sees half
// a file and a crash leaves the old file or the new one. Calls may come from
// any thread. Errors go to the app's logger, which must outlive the storage.
#ifndef FIREBASE_APP_HEARTBEAT_HEARTBEAT_STORAGE_H_
#define FIREBASE_APP_HEARTBEAT_HEARTBEAT_STORAGE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "log.h"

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

class HeartbeatStorage {
 public:
  // Finds the file of `key` and creates it empty when missing.
  HeartbeatStorage(const std::string& key, const Logger& logger);
  HeartbeatStorage(const HeartbeatStorage&) = delete;
  HeartbeatStorage& operator=(const HeartbeatStorage&) = delete;

  // False when the file cannot be opened, sized or read (`out` untouched).
  // Otherwise true, with the file's record, or an empty one when the file
  // does not hold a valid heartbeat buffer.
  bool Read(HeartbeatRecord* out) const;

  // Replaces the whole file. The new content is written beside it and moved
  // over it in one step, so a failure at any point keeps the old file.
  bool Write(const HeartbeatRecord& record) const;

  // Reads the record, lets `change` alter it and writes it back, with no
  // other writer in any process in between. `change` returns false to leave
  // the file as it is. False when the file could not be read or written.
  bool Update(const std::function<bool(HeartbeatRecord*)>& change) const;

  // The file's full path; empty when it could not be determined.
  const std::wstring& path() const { return path_; }

 private:
  bool ReadLocked(HeartbeatRecord* out) const;
  bool WriteLocked(const HeartbeatRecord& record, uint64_t deadline_ms) const;
  bool ReplaceContents(const uint8_t* bytes, size_t size,
                       uint64_t deadline_ms) const;

  std::wstring path_;
  std::string path_utf8_;  // for messages
  const Logger& logger_;
};

// The file name of `key`: "heartbeats-" and the key without the characters
// that file names or the app key's separators may not carry.
std::string HeartbeatFileName(const std::string& key);

}  // namespace heartbeat
}  // namespace firebase

#endif  // FIREBASE_APP_HEARTBEAT_HEARTBEAT_STORAGE_H_
