// The standard library's form of the locks, for builds outside Windows.
#include <chrono>

#include "platform/mutex.h"

namespace firebase {

Mutex::Mutex(Mode mode) : mode_(mode) {}

void Mutex::Acquire() {
  if (mode_ == Recursive) {
    recursive_.lock();
    return;
  }
  std::unique_lock<std::mutex> lock(state_mutex_);
  released_.wait(lock, [this] { return !held_; });
  held_ = true;
}

void Mutex::Release() {
  if (mode_ == Recursive) {
    recursive_.unlock();
    return;
  }
  // Notified under the lock: a waiter that wakes may destroy the mutex at
  // once, so nothing may touch it after the lock is released.
  std::lock_guard<std::mutex> lock(state_mutex_);
  held_ = false;
  released_.notify_one();
}

Semaphore::Semaphore(int initial_count) : count_(initial_count) {}

void Semaphore::Post() {
  // Under the lock, as in Mutex::Release: the woken waiter may destroy the
  // semaphore as soon as it returns.
  std::lock_guard<std::mutex> lock(mutex_);
  ++count_;
  posted_.notify_one();
}

void Semaphore::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  posted_.wait(lock, [this] { return count_ > 0; });
  --count_;
}

bool Semaphore::TryWait() { return TimedWait(0); }

bool Semaphore::TimedWait(int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!posted_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                        [this] { return count_ > 0; })) {
    return false;
  }
  --count_;
  return true;
}

StopSignal::StopSignal() = default;

void StopSignal::Raise() {
  std::lock_guard<std::mutex> lock(mutex_);
  is_raised_ = true;
  raised_.notify_all();
}

bool StopSignal::WaitMs(int milliseconds) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return raised_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                          [this] { return is_raised_; });
}

}  // namespace firebase
