// A worker thread started with a routine and its owner as the argument. The
// owner keeps the WorkerThread and joins it exactly once; destroying it
// joins a thread that was not joined yet, so no shutdown path can leave a
// joinable thread behind. Start and Join are called by the owner only.
#ifndef FIREBASE_APP_PLATFORM_WORKER_THREAD_H_
#define FIREBASE_APP_PLATFORM_WORKER_THREAD_H_

#include <memory>
#include <thread>

namespace firebase {

class WorkerThread {
 public:
  using Routine = void (*)(void* owner);

  WorkerThread() = default;
  ~WorkerThread() { Join(); }
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  bool started() const { return thread_ != nullptr; }

  // Runs `routine(owner)` on a new thread. False, with nothing started,
  // when the system cannot start a thread now.
  bool Start(Routine routine, void* owner);

  // Waits for the routine to end; later calls do nothing.
  void Join() {
    if (!thread_) return;
    thread_->join();
    thread_.reset();
  }

 private:
  std::unique_ptr<std::thread> thread_;
};

}  // namespace firebase

#endif  // FIREBASE_APP_PLATFORM_WORKER_THREAD_H_
