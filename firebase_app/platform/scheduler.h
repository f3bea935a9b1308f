// Runs callbacks on one worker thread of its own, after a delay and
// optionally again at a fixed interval, earliest due time first. The worker
// starts with the first request and ends at Shutdown or destruction, as
// soon as the callback it is running returns; it sleeps until the earliest
// due time and never polls.
//
// Schedule, Shutdown and the TaskHandle operations may be called from any
// thread. A callback runs with its request's status lock held and without
// the queue lock, so it may schedule further requests, but must not cancel
// or query its own handle, nor shut down or destroy its own scheduler.
#ifndef FIREBASE_APP_PLATFORM_SCHEDULER_H_
#define FIREBASE_APP_PLATFORM_SCHEDULER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/callback.h"
#include "platform/mutex.h"
#include "platform/worker_thread.h"

namespace firebase {
namespace scheduler {

// What a request and its handles share. `mutex` guards the flags and is
// held while the request's callback runs.
struct RequestStatusBlock {
  explicit RequestStatusBlock(bool repeating) : repeating(repeating) {}

  Mutex mutex{Mutex::NonRecursive};
  bool cancelled = false;
  bool ran = false;
  const bool repeating;
};

// A request's handle; copies share the request. A default handle is empty.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<RequestStatusBlock> status)
      : status_(std::move(status)) {}

  // True when this call stopped the request: false for an empty handle, a
  // request cancelled before, or a one-shot request that has already run.
  bool Cancel();
  bool cancelled() const;
  // True once the callback has run at least once.
  bool has_run() const;
  // True for a default handle, and for a request that was refused.
  bool empty() const { return status_ == nullptr; }

 private:
  std::shared_ptr<RequestStatusBlock> status_;
};

class Scheduler {
 public:
  Scheduler();
  // Shuts down, waits for other callers of Shutdown to leave it, then
  // releases the queued callbacks without running them.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Runs `callback` after `delay_ms`, then every `repeat_ms` when that is
  // not 0. After Shutdown the request is queued but never runs. When no
  // worker thread can be started, the request is dropped and the handle is
  // empty; a later request tries to start one again.
  TaskHandle Schedule(std::unique_ptr<callback::Callback> callback,
                      uint64_t delay_ms = 0, uint64_t repeat_ms = 0);
  TaskHandle Schedule(const std::function<void()>& function,
                      uint64_t delay_ms = 0, uint64_t repeat_ms = 0);

  // Stops the worker and waits for it: a callback that is running
  // finishes, and no request runs after that, also none already due or
  // scheduled later. Every caller returns only once the worker has ended,
  // also when several call at once or the destructor runs meanwhile.
  void Shutdown();

 private:
  struct ScheduledRequest;
  using RequestPointer = std::unique_ptr<ScheduledRequest>;

  static void WorkerLoop(void* scheduler);
  // False once shut down. Otherwise true, with the next due request in
  // `request`, or with none after a sleep (then the loop asks again). `now`
  // is when the queue was looked at.
  bool TakeDueRequest(RequestPointer* request, uint64_t* now);
  // False when the request is finished and may be destroyed.
  bool RunRequest(ScheduledRequest* request);
  void Push(RequestPointer request);
  // The heap's order: true when `a` is due after `b`, or at the same time
  // but scheduled later.
  static bool ComesAfter(const RequestPointer& a, const RequestPointer& b);

  // Guarded by queue_mutex_; the worker, once `terminating_` is set, by
  // join_mutex_ instead.
  WorkerThread worker_;
  uint64_t next_request_id_ = 0;
  bool terminating_ = false;
  std::vector<RequestPointer> queue_;  // a min-heap by (due time, id)
  int callers_in_shutdown_ = 0;

  Mutex queue_mutex_{Mutex::Recursive};
  Mutex join_mutex_{Mutex::Recursive};
  Semaphore sleep_semaphore_{0};
  // Posted, under queue_mutex_, by each caller leaving Shutdown.
  Semaphore left_shutdown_{0};
};

}  // namespace scheduler
}  // namespace firebase

#endif  // FIREBASE_APP_PLATFORM_SCHEDULER_H_
