// A lock shared by every process that uses one file: byte-range locks on a
// lock file beside it. The system drops the locks when their holder's
// handle closes, also when the process dies, so a crash leaves nothing that
// blocks the next holder; the lock file itself may stay. While anyone has
// it open, nobody can delete or rename it.
//
// Waiting is bounded by a FileWait and fair: a waiter first takes a gate
// and waits for the lock while holding it, so a holder that releases the
// lock and takes it again at once queues behind the waiter instead of
// keeping it out. One FileLock belongs to one thread at a time; two
// FileLocks exclude each other also inside one process.
#ifndef FIREBASE_APP_PLATFORM_FILE_LOCK_H_
#define FIREBASE_APP_PLATFORM_FILE_LOCK_H_

#include <string>

#include "platform/file_wait.h"
#include "platform/unique_handle.h"

namespace firebase {

class FileLock {
 public:
  enum Kind { Shared, Exclusive };
  // The bytes of the lock file that the protocol locks, for other programs
  // that take the lock: the gate, held while waiting, and the lock itself.
  // Lock bytes beyond the end of a file are allowed; the file stays empty.
  static constexpr DWORD kGateByte = 0;
  static constexpr DWORD kLockByte = 1;

  FileLock() = default;
  // Releases the lock if held.
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock of `lock_path`, creating the file when it is missing.
  // Done once held; TimedOut or Stopped when `wait` ended first (also while
  // another process held the lock file open without sharing it); Failed
  // when the lock file cannot be used.
  // REQUIRES: not held.
  WaitOutcome Acquire(const std::wstring& lock_path, Kind kind,
                      const FileWait& wait);

 private:
  UniqueFileHandle file_;
};

}  // namespace firebase

#endif  // FIREBASE_APP_PLATFORM_FILE_LOCK_H_
