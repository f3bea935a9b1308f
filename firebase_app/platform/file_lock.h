// A lock shared by every process that uses one file: a byte-range lock on a
// lock file beside it. The system drops the lock when its holder's handle
// closes, also when the process dies, so a crash leaves nothing that blocks
// the next holder; the lock file itself may stay. Waiting is bounded. One
// FileLock belongs to one thread at a time; two FileLocks exclude each
// other also inside one process.
#ifndef FIREBASE_APP_PLATFORM_FILE_LOCK_H_
#define FIREBASE_APP_PLATFORM_FILE_LOCK_H_

#include <cstdint>
#include <string>

#include "platform/unique_handle.h"

namespace firebase {

class FileLock {
 public:
  enum Kind { Shared, Exclusive };
  enum Result { Acquired, TimedOut, Failed };

  FileLock() = default;
  // Releases the lock if held.
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock of `lock_path`, creating the file when it is missing,
  // and waits for other holders until the tick count `deadline_ms`.
  // REQUIRES: not held.
  Result Acquire(const std::wstring& lock_path, Kind kind,
                 uint64_t deadline_ms);

 private:
  UniqueFileHandle file_;
};

}  // namespace firebase

#endif  // FIREBASE_APP_PLATFORM_FILE_LOCK_H_
