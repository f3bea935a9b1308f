#include "platform/scheduler.h"

#include <algorithm>
#include <limits>

#include "platform/tick_count.h"

namespace firebase {
namespace scheduler {

struct Scheduler::ScheduledRequest {
  uint64_t id = 0;
  std::shared_ptr<callback::Callback> callback;
  uint64_t delay_ms = 0;
  uint64_t repeat_ms = 0;
  uint64_t due_ms = 0;
  std::shared_ptr<RequestStatusBlock> status;
};

namespace {

// The longest single sleep. Semaphore::TimedWait takes an int, and
// 0xFFFFFFFF would mean INFINITE to the system; a longer wait is slept in
// steps, each followed by a fresh look at the queue.
constexpr uint64_t kLongestSleepMs = std::numeric_limits<int>::max();

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b
             ? std::numeric_limits<uint64_t>::max()
             : a + b;
}

}  // namespace

bool TaskHandle::Cancel() {
  if (!status_) return false;
  MutexLock lock(status_->mutex);
  if (status_->cancelled) return false;
  if (!status_->repeating && status_->ran) return false;
  status_->cancelled = true;
  return true;
}

bool TaskHandle::cancelled() const {
  if (!status_) return false;
  MutexLock lock(status_->mutex);
  return status_->cancelled;
}

bool TaskHandle::has_run() const {
  if (!status_) return false;
  MutexLock lock(status_->mutex);
  return status_->ran;
}

Scheduler::Scheduler() = default;

Scheduler::~Scheduler() {
  Shutdown();
  // Other callers may still be on their way out of Shutdown; the members
  // must outlive them. Each posts as it leaves, under the lock, so that
  // nothing of theirs touches the scheduler once the count is seen at 0.
  for (;;) {
    {
      MutexLock lock(queue_mutex_);
      if (callers_in_shutdown_ == 0) return;
    }
    left_shutdown_.Wait();
  }
}

TaskHandle Scheduler::Schedule(std::unique_ptr<callback::Callback> callback,
                               uint64_t delay_ms, uint64_t repeat_ms) {
  MutexLock lock(queue_mutex_);
  // `terminating_` first: once it is set, Shutdown joins and resets the
  // worker without the lock, so the worker must not be looked at then.
  if (!terminating_ && !worker_.started() && !worker_.Start(WorkerLoop, this)) {
    return TaskHandle();  // nothing could ever run the request
  }
  auto request = std::make_unique<ScheduledRequest>();
  request->id = ++next_request_id_;
  request->callback = std::move(callback);
  request->delay_ms = delay_ms;
  request->repeat_ms = repeat_ms;
  request->status = std::make_shared<RequestStatusBlock>(repeat_ms != 0);
  TaskHandle handle(request->status);
  request->due_ms = SaturatingAdd(TickCountMs(), delay_ms);
  Push(std::move(request));
  sleep_semaphore_.Post();
  return handle;
}

TaskHandle Scheduler::Schedule(const std::function<void()>& function,
                               uint64_t delay_ms, uint64_t repeat_ms) {
  return Schedule(std::make_unique<callback::CallbackStdFunction>(function),
                  delay_ms, repeat_ms);
}

void Scheduler::Shutdown() {
  {
    MutexLock lock(queue_mutex_);
    terminating_ = true;
    ++callers_in_shutdown_;
  }
  sleep_semaphore_.Post();
  {
    // No Schedule starts a worker or looks at it once `terminating_` is
    // set; the callers of Shutdown take turns, and the first joins it.
    MutexLock lock(join_mutex_);
    worker_.Join();
  }
  MutexLock lock(queue_mutex_);
  --callers_in_shutdown_;
  left_shutdown_.Post();
}

void Scheduler::WorkerLoop(void* scheduler) {
  auto* self = static_cast<Scheduler*>(scheduler);
  for (;;) {
    uint64_t now = 0;
    RequestPointer request;
    if (!self->TakeDueRequest(&request, &now)) return;
    if (!request) continue;
    if (self->RunRequest(request.get())) {
      // The next pass counts from the start of this one, not from the end
      // of the run.
      request->due_ms = SaturatingAdd(now, request->repeat_ms);
      MutexLock lock(self->queue_mutex_);
      self->Push(std::move(request));
    }
  }
}

bool Scheduler::TakeDueRequest(RequestPointer* request, uint64_t* now) {
  *now = TickCountMs();
  bool sleep_forever = false;
  uint64_t sleep_ms = 0;
  {
    MutexLock lock(queue_mutex_);
    // Looked at before every request, so that due work that keeps coming
    // cannot hold off the end.
    if (terminating_) return false;
    if (!queue_.empty() && queue_.front()->due_ms <= *now) {
      std::pop_heap(queue_.begin(), queue_.end(), ComesAfter);
      *request = std::move(queue_.back());
      queue_.pop_back();
      return true;
    }
    sleep_forever = queue_.empty();
    if (!sleep_forever) sleep_ms = queue_.front()->due_ms - *now;
  }
  if (sleep_forever) {
    sleep_semaphore_.Wait();
  } else {
    sleep_semaphore_.TimedWait(
        static_cast<int>(std::min(sleep_ms, kLongestSleepMs)));
  }
  // Any number of posts makes one wake-up.
  while (sleep_semaphore_.TryWait()) {
  }
  return true;
}

bool Scheduler::RunRequest(ScheduledRequest* request) {
  RequestStatusBlock& status = *request->status;
  MutexLock lock(status.mutex);
  if (!request->callback || status.cancelled) return false;
  request->callback->Run();
  status.ran = true;
  return request->repeat_ms > 0;
}

// REQUIRES: queue_mutex_ is held.
void Scheduler::Push(RequestPointer request) {
  queue_.push_back(std::move(request));
  std::push_heap(queue_.begin(), queue_.end(), ComesAfter);
}

bool Scheduler::ComesAfter(const RequestPointer& a, const RequestPointer& b) {
  if (a->due_ms != b->due_ms) return a->due_ms > b->due_ms;
  return a->id > b->id;
}

}  // namespace scheduler
}  // namespace firebase
