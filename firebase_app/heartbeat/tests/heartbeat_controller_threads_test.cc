// The heartbeat controller used from many threads at once, over the
// storage kept in memory; built for the race detector.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "heartbeat/heartbeat_controller.h"
#include "heartbeat/tests/heartbeat_controller_peer.h"

namespace firebase {

// The log of this program: each line to standard output.
void LogMessageV(LogLevel, const char* format, va_list args) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  std::vfprintf(stdout, format, args);
  std::fputc('\n', stdout);
}

namespace heartbeat {
namespace {

class FixedDate : public DateProvider {
 public:
  std::string CurrentDate() const override { return "2026-12-16"; }
};

// Heartbeats from several threads while the user-agent text changes: one
// date is stored, under one agent, once.
TEST(HeartbeatControllerThreadsTest, ConcurrentHeartbeatsStoreTheDayOnce) {
  Logger logger(&SystemLogger::Get());
  FixedDate date;
  const std::string key = ".threads";
  auto controller = std::make_unique<HeartbeatController>(key, logger, date);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < 4; ++thread) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) EXPECT_TRUE(controller->RecordHeartbeat());
    });
  }
  threads.emplace_back([] {
    for (int i = 0; i < 50; ++i) {
      App::RegisterLibrary("threads-test", std::to_string(i).c_str());
    }
  });
  for (std::thread& thread : threads) thread.join();
  HeartbeatControllerPeer::WaitForQueuedWork(controller.get());

  HeartbeatRecord stored;
  ASSERT_TRUE(HeartbeatStorage(key, logger).Read(&stored));
  EXPECT_EQ(stored.latest_date, "2026-12-16");
  ASSERT_EQ(stored.dates_by_agent.size(), 1u);
  EXPECT_EQ(stored.dates_by_agent.begin()->second,
            std::vector<std::string>{"2026-12-16"});
}

// Destruction while heartbeats are queued and one may be running.
TEST(HeartbeatControllerThreadsTest, DestroyedWithWorkQueued) {
  Logger logger(&SystemLogger::Get());
  FixedDate date;
  for (int round = 0; round < 20; ++round) {
    HeartbeatController controller(".destroyed-" + std::to_string(round),
                                   logger, date);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(controller.RecordHeartbeat());
  }
}

// Shutdown from one thread while others record heartbeats, then from the
// destructor again: every thread returns, and nothing runs afterwards.
TEST(HeartbeatControllerThreadsTest, ShutdownWhileHeartbeatsArrive) {
  Logger logger(&SystemLogger::Get());
  FixedDate date;
  for (int round = 0; round < 20; ++round) {
    HeartbeatController controller(".shutdown-" + std::to_string(round), logger,
                                   date);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 3; ++thread) {
      threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) controller.RecordHeartbeat();
      });
    }
    threads.emplace_back([&] { controller.Shutdown(); });
    for (std::thread& thread : threads) thread.join();
  }
}

}  // namespace
}  // namespace heartbeat
}  // namespace firebase
