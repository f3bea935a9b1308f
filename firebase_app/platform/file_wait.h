// Waiting for other processes that hold a file: pauses up to a deadline on
// the tick count, ended at once by a stop signal. A FileWait belongs to one
// call on one thread; its signal may be raised from any thread and must
// outlive it.
#ifndef FIREBASE_APP_PLATFORM_FILE_WAIT_H_
#define FIREBASE_APP_PLATFORM_FILE_WAIT_H_

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/mutex.h"
#include "platform/unique_handle.h"

namespace firebase {

// How an operation that may wait for others ended.
enum class WaitOutcome { Done, TimedOut, Stopped, Failed };

class FileWait {
 public:
  FileWait(uint64_t deadline_ms, const StopSignal& stop)
      : deadline_ms_(deadline_ms), stop_(stop) {}

  // Waits one pause before the next try: `pause_ms`, or less when the
  // deadline comes first. False, without a pause, once the deadline has
  // passed or the signal is raised; Ended() then says which.
  bool Pause(uint32_t pause_ms) const;
  WaitOutcome Ended() const;

 private:
  const uint64_t deadline_ms_;
  const StopSignal& stop_;
};

// The pause between two tries. Windows rounds it up to its timer tick
// (about 15.6 ms by default), which also bounds how far a wait overruns.
constexpr uint32_t kFileRetryPauseMs = 2;

// CreateFileW, tried again while another process holds the file with a
// sharing that excludes this open. `outcome` says why the handle is empty;
// GetLastError holds the last error for WaitOutcome::Failed.
UniqueFileHandle OpenFileWaiting(const std::wstring& path, DWORD access,
                                 DWORD share, DWORD disposition,
                                 const FileWait& wait, WaitOutcome* outcome);

}  // namespace firebase

#endif  // FIREBASE_APP_PLATFORM_FILE_WAIT_H_
