#include "platform/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/tick_count.h"

namespace firebase {
namespace scheduler {
namespace {

// Generous: a slow machine may take long, but a lost wake-up never ends.
constexpr int kPatienceMs = 10000;

void SleepMs(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Counts runs and lets the test wait for them.
class RunCounter {
 public:
  void Ran() {
    ++runs_;
    done_.Post();
  }
  std::function<void()> Task() {
    return [this] { Ran(); };
  }
  bool WaitForRuns(int count) {
    for (int i = 0; i < count; ++i) {
      if (!done_.TimedWait(kPatienceMs)) return false;
    }
    return true;
  }
  int runs() const { return runs_; }

 private:
  std::atomic<int> runs_{0};
  Semaphore done_{0};
};

TEST(SchedulerTest, EqualDelaysRunInSchedulingOrderOnTheWorker) {
  Scheduler scheduler;
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  RunCounter counter;
  for (int i = 0; i < 20; ++i) {
    scheduler.Schedule([&, i] {
      {
        std::lock_guard<std::mutex> lock(order_mutex);
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
      }
      counter.Ran();
    });
  }
  ASSERT_TRUE(counter.WaitForRuns(20));
  std::lock_guard<std::mutex> lock(order_mutex);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
  for (std::thread::id thread : threads) {
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(thread, threads[0]);  // one worker serves them all
  }
}

TEST(SchedulerTest, EarlierDueTimeRunsFirst) {
  Scheduler scheduler;
  std::vector<int> order;
  RunCounter counter;
  scheduler.Schedule(
      [&] {
        order.push_back(2);
        counter.Ran();
      },
      300);
  scheduler.Schedule(
      [&] {
        order.push_back(1);
        counter.Ran();
      },
      50);
  ASSERT_TRUE(counter.WaitForRuns(2));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// The next run of a repeating request is due a full interval after the
// start of the pass in which it ran, however long the run took.
TEST(SchedulerTest, RepeatCountsFromTheStartOfThePass) {
  constexpr uint64_t kRepeatMs = 300;
  constexpr int kRunMs = 200;
  Scheduler scheduler;
  std::vector<uint64_t> starts;
  RunCounter counter;
  TaskHandle handle = scheduler.Schedule(
      [&] {
        if (starts.size() < 3) starts.push_back(TickCountMs());
        SleepMs(kRunMs);
        counter.Ran();
      },
      0, kRepeatMs);
  ASSERT_TRUE(counter.WaitForRuns(3));
  EXPECT_TRUE(handle.Cancel());
  ASSERT_EQ(starts.size(), 3u);
  for (size_t i = 1; i < starts.size(); ++i) {
    uint64_t gap = starts[i] - starts[i - 1];
    EXPECT_GE(gap, kRepeatMs - 20);  // tick granularity
    // Counting from the end of the run would make it 500.
    EXPECT_LT(gap, kRepeatMs + kRunMs - 50) << "gap " << gap;
  }
}

TEST(SchedulerTest, CancelRules) {
  Scheduler scheduler;

  EXPECT_FALSE(TaskHandle().Cancel());
  EXPECT_FALSE(TaskHandle().cancelled());

  RunCounter never;
  TaskHandle distant = scheduler.Schedule(never.Task(), 3600 * 1000);
  EXPECT_TRUE(distant.Cancel());
  EXPECT_FALSE(distant.Cancel());
  EXPECT_TRUE(distant.cancelled());
  EXPECT_FALSE(distant.has_run());

  RunCounter once;
  TaskHandle one_shot = scheduler.Schedule(once.Task());
  ASSERT_TRUE(once.WaitForRuns(1));
  // The run ends with the status lock released after the flag is set; a
  // query waits for it.
  EXPECT_TRUE(one_shot.has_run());
  EXPECT_FALSE(one_shot.Cancel());
  EXPECT_FALSE(one_shot.cancelled());

  RunCounter repeated;
  TaskHandle repeating = scheduler.Schedule(repeated.Task(), 0, 10);
  ASSERT_TRUE(repeated.WaitForRuns(2));
  EXPECT_TRUE(repeating.Cancel());
  int runs_at_cancel = repeated.runs();
  // A later request runs after the cancelled one would have been due again.
  RunCounter marker;
  scheduler.Schedule(marker.Task(), 100);
  ASSERT_TRUE(marker.WaitForRuns(1));
  EXPECT_EQ(repeated.runs(), runs_at_cancel);
  EXPECT_TRUE(repeating.has_run());
}

TEST(SchedulerTest, AfterShutdownNothingRuns) {
  auto sentinel = std::make_shared<int>(0);
  RunCounter counter;
  TaskHandle late;
  {
    Scheduler scheduler;
    scheduler.Schedule(counter.Task());
    ASSERT_TRUE(counter.WaitForRuns(1));
    scheduler.Shutdown();
    scheduler.Shutdown();
    late = scheduler.Schedule([sentinel, &counter] { counter.Ran(); });
    EXPECT_EQ(sentinel.use_count(), 2);  // queued, holding its callable
  }
  EXPECT_FALSE(late.has_run());
  EXPECT_EQ(counter.runs(), 1);
  EXPECT_EQ(sentinel.use_count(), 1);  // released without running
}

// Due work that never stops coming does not hold off the end: Shutdown
// returns once the running callback does, and nothing runs after it.
TEST(SchedulerTest, ShutdownEndsUnderContinuousDueWork) {
  constexpr int kIntervalMs = 20;
  for (bool repeating : {true, false}) {
    SCOPED_TRACE(repeating ? "a repeating run as long as its interval"
                           : "a callback that schedules itself again");
    Scheduler scheduler;
    RunCounter counter;
    std::atomic<bool> fed{true};
    std::function<void()> again = [&] {
      counter.Ran();
      if (fed && repeating) SleepMs(kIntervalMs);
      if (fed && !repeating) scheduler.Schedule(again);
    };
    scheduler.Schedule(again, 0, repeating ? kIntervalMs : 0);
    ASSERT_TRUE(counter.WaitForRuns(3));
    Semaphore shut(0);
    std::thread shutting([&] {
      scheduler.Shutdown();
      shut.Post();
    });
    const bool ended = shut.TimedWait(kPatienceMs);
    fed = false;  // so that a scheduler that did not end ends now
    shutting.join();
    EXPECT_TRUE(ended);
  }
}

// A request scheduled while Shutdown waits for the running callback never
// runs, although it is due when that callback returns.
TEST(SchedulerTest, RequestScheduledDuringShutdownNeverRuns) {
  Scheduler scheduler;
  RunCounter started;
  Semaphore go(0);
  scheduler.Schedule([&] {
    started.Ran();
    go.Wait();
  });
  ASSERT_TRUE(started.WaitForRuns(1));
  std::thread shutting([&] { scheduler.Shutdown(); });
  SleepMs(1000);  // Shutdown has begun and waits for the callback
  RunCounter late;
  TaskHandle handle = scheduler.Schedule(late.Task());
  go.Post();
  shutting.join();
  EXPECT_FALSE(handle.has_run());
  EXPECT_EQ(late.runs(), 0);
}

// Two threads shut down while a callback runs, and then the scheduler is
// destroyed on a third: none of them returns before the callback has, and
// the destruction waits for the other two to leave Shutdown.
TEST(SchedulerTest, EveryShutdownCallerWaitsForTheRunningCallback) {
  auto scheduler = std::make_unique<Scheduler>();
  RunCounter started;
  Semaphore go(0);
  std::atomic<bool> callback_done{false};
  scheduler->Schedule([&] {
    started.Ran();
    go.Wait();
    SleepMs(50);  // returns well after being let go
    callback_done = true;
  });
  ASSERT_TRUE(started.WaitForRuns(1));
  Scheduler* const shared = scheduler.get();
  std::atomic<int> returned_early{0};
  std::atomic<int> returned{0};
  auto shut_down = [&] {
    shared->Shutdown();
    if (!callback_done) ++returned_early;
    ++returned;
  };
  std::thread first(shut_down);
  std::thread second(shut_down);
  SleepMs(300);  // both are inside Shutdown by now
  EXPECT_EQ(returned, 0);
  std::thread destroying([&] {
    scheduler.reset();
    if (!callback_done) ++returned_early;
    ++returned;
  });
  SleepMs(100);
  EXPECT_EQ(returned, 0);
  go.Post();
  first.join();
  second.join();
  destroying.join();
  EXPECT_EQ(returned, 3);
  EXPECT_EQ(returned_early, 0);
}

// Schedule and Shutdown on different threads at once; for the race
// detector of the host build, which sees what they share.
TEST(SchedulerTest, ScheduleWhileShuttingDown) {
  for (int round = 0; round < 20; ++round) {
    Scheduler scheduler;
    RunCounter counter;
    std::thread scheduling([&] {
      for (int i = 0; i < 50; ++i) scheduler.Schedule(counter.Task());
    });
    SleepMs(round % 3);
    scheduler.Shutdown();
    scheduling.join();
  }
}

TEST(SchedulerTest, DestructionDoesNotWaitForFarRequests) {
  auto sentinel = std::make_shared<int>(0);
  RunCounter started;
  uint64_t before = 0;
  TaskHandle distant;
  {
    Scheduler scheduler;
    scheduler.Schedule(started.Task());
    ASSERT_TRUE(started.WaitForRuns(1));  // the worker is asleep now
    distant = scheduler.Schedule([sentinel] {}, 3600 * 1000);
    before = TickCountMs();
  }
  EXPECT_LT(TickCountMs() - before, uint64_t{kPatienceMs});
  EXPECT_FALSE(distant.has_run());
  EXPECT_EQ(sentinel.use_count(), 1);
}

// A delay beyond the clock's range is never due, rather than wrapping
// around to a due time in the past.
TEST(SchedulerTest, HugeDelayNeverComesDue) {
  Scheduler scheduler;
  RunCounter huge;
  TaskHandle never =
      scheduler.Schedule(huge.Task(), std::numeric_limits<uint64_t>::max());
  RunCounter marker;
  scheduler.Schedule(marker.Task(), 50);
  ASSERT_TRUE(marker.WaitForRuns(1));
  EXPECT_FALSE(never.has_run());
  EXPECT_EQ(huge.runs(), 0);
}

TEST(SchedulerTest, CallbackMaySchedule) {
  Scheduler scheduler;
  RunCounter second;
  std::thread::id second_thread;
  scheduler.Schedule([&] {
    scheduler.Schedule([&] {
      second_thread = std::this_thread::get_id();
      second.Ran();
    });
  });
  ASSERT_TRUE(second.WaitForRuns(1));
  EXPECT_NE(second_thread, std::this_thread::get_id());
}

TEST(SchedulerTest, OwnedCallbackIsReleasedAfterItsLastRun) {
  class Probe : public callback::Callback {
   public:
    Probe(std::shared_ptr<int> sentinel, RunCounter* counter)
        : sentinel_(std::move(sentinel)), counter_(counter) {}
    void Run() override { counter_->Ran(); }

   private:
    std::shared_ptr<int> sentinel_;
    RunCounter* counter_;
  };
  auto sentinel = std::make_shared<int>(0);
  Scheduler scheduler;
  RunCounter counter;
  scheduler.Schedule(std::make_unique<Probe>(sentinel, &counter));
  ASSERT_TRUE(counter.WaitForRuns(1));
  // Released by the worker once the run is over; a second request proves
  // the worker moved on.
  RunCounter marker;
  scheduler.Schedule(marker.Task());
  ASSERT_TRUE(marker.WaitForRuns(1));
  EXPECT_EQ(sentinel.use_count(), 1);
}

}  // namespace
}  // namespace scheduler
}  // namespace firebase
