// Locks of the application core. A recursive Mutex may be re-entered by the
// thread that holds it; a non-recursive one has no owner, so any thread may
// release it, and the holder must not acquire it again. Both are safe to use
// from any thread. A failed wait is a broken invariant and is reported
// through LogAssert.
//
// Windows builds use kernel objects; other builds (the host build that runs
// the threaded code under a race detector) use the standard library's locks
// with the same contracts.
#ifndef FIREBASE_APP_PLATFORM_MUTEX_H_
#define FIREBASE_APP_PLATFORM_MUTEX_H_

#if defined(_WIN32)
#include "platform/unique_handle.h"
#else
#include <condition_variable>
#include <mutex>
#endif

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
#if defined(_WIN32)
  UniqueHandle handle_;
#else
  std::recursive_mutex recursive_;
  // The non-recursive mode is a binary semaphore: it has no owner.
  std::mutex state_mutex_;
  std::condition_variable released_;
  bool held_ = false;
#endif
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
#if defined(_WIN32)
  UniqueHandle handle_;
#else
  std::mutex mutex_;
  std::condition_variable posted_;
  int count_;
#endif
};

// A signal that is raised once and stays raised: it ends waits for other
// processes at shutdown. Raise and the waits may be called from any thread.
class StopSignal {
 public:
  StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Raise();
  bool raised() const { return WaitMs(0); }
  // Waits up to `milliseconds`; true as soon as the signal is raised.
  bool WaitMs(int milliseconds) const;

 private:
#if defined(_WIN32)
  UniqueHandle event_;
#else
  mutable std::mutex mutex_;
  mutable std::condition_variable raised_;
  bool is_raised_ = false;
#endif
};

}  // namespace firebase

#endif  // FIREBASE_APP_PLATFORM_MUTEX_H_
