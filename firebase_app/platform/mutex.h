// Locks of the application core. A recursive Mutex may be re-entered by the
// thread that holds it; a non-recursive one has no owner, so any thread may
// release it, and the holder must not acquire it again. Both are safe to use
// from any thread. A failed wait is a broken invariant and is reported
// through LogAssert.
#ifndef FIREBASE_APP_PLATFORM_MUTEX_H_
#define FIREBASE_APP_PLATFORM_MUTEX_H_

#include "platform/unique_handle.h"

namespace firebase {

class Mutex {
 public:
  enum Mode { NonRecursive = 0, Recursive = 1 };

  explicit Mutex(Mode mode = Recursive);
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Acquire();
  void Release();

 private:
  UniqueHandle handle_;
  Mode mode_;
};

// Holds a Mutex for one scope.
class MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) : mutex_(mutex) { mutex_.Acquire(); }
  ~MutexLock() { mutex_.Release(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// A counting semaphore; each Post wakes at most one waiter.
class Semaphore {
 public:
  explicit Semaphore(int initial_count);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void Post();
  void Wait();
  bool TryWait();
  bool TimedWait(int milliseconds);

 private:
  UniqueHandle handle_;
};

}  // namespace firebase

#endif  // FIREBASE_APP_PLATFORM_MUTEX_H_
