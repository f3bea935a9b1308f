#include "heartbeat/heartbeat_controller.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <regex>

#include "app.h"
#include "heartbeat/tests/heartbeat_test_support.h"

namespace firebase {
namespace heartbeat {

// Waits until the work queued on a controller so far has run: its
// scheduler runs requests of equal delay in the order they came.
class HeartbeatControllerPeer {
 public:
  static void WaitForQueuedWork(HeartbeatController* controller) {
    Semaphore done(0);
    controller->scheduler_.Schedule([&done] { done.Post(); });
    ASSERT_TRUE(done.TimedWait(10000));
  }
};

namespace {

class FakeDateProvider : public DateProvider {
 public:
  std::string CurrentDate() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return date_;
  }
  void Set(const std::string& date) {
    std::lock_guard<std::mutex> lock(mutex_);
    date_ = date;
  }

 private:
  mutable std::mutex mutex_;
  std::string date_ = "2026-12-16";
};

class HeartbeatControllerTest : public ::testing::Test {
 protected:
  std::unique_ptr<HeartbeatController> Controller(const ScopedKey& key) {
    return std::make_unique<HeartbeatController>(key.key(), logger_, dates_);
  }

  void RecordAndWait(HeartbeatController* controller) {
    controller->RecordHeartbeat();
    HeartbeatControllerPeer::WaitForQueuedWork(controller);
  }

  HeartbeatRecord Stored(const ScopedKey& key) {
    HeartbeatRecord record;
    EXPECT_TRUE(HeartbeatStorage(key.key(), logger_).Read(&record));
    return record;
  }

  static HeartbeatRecord Record(const std::string& latest,
                                const std::string& agent,
                                std::vector<std::string> dates) {
    HeartbeatRecord record;
    record.latest_date = latest;
    record.dates_by_agent[agent] = std::move(dates);
    return record;
  }

  Logger logger_{&SystemLogger::Get()};
  FakeDateProvider dates_;
};

TEST_F(HeartbeatControllerTest, EachAppRecordsTodayInItsOwnFile) {
  ScopedKey first_key("first");
  ScopedKey second_key("second");
  auto first = Controller(first_key);
  auto second = Controller(second_key);
  const std::string agent = App::GetUserAgent();
  RecordAndWait(first.get());
  RecordAndWait(second.get());
  EXPECT_EQ(Stored(first_key), Record("2026-12-16", agent, {"2026-12-16"}));
  EXPECT_EQ(Stored(second_key), Record("2026-12-16", agent, {"2026-12-16"}));
}

// Once today is stored, the day's later heartbeats leave the file alone:
// garbage put in its place stays as it is.
TEST_F(HeartbeatControllerTest, SecondHeartbeatOfTheDayOpensNoFile) {
  ScopedKey key("same-day");
  auto controller = Controller(key);
  RecordAndWait(controller.get());
  const Bytes garbage = {'n', 'o', 't', ' ', 'r', 'e', 'a', 'd'};
  WriteBytes(key.Path(), garbage);
  std::vector<std::string> lines =
      LogLinesOf([&] { RecordAndWait(controller.get()); });
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(ReadBytes(key.Path()), garbage);
}

TEST_F(HeartbeatControllerTest, LaterDateInTheFileRecordsNothing) {
  ScopedKey key("clock-back");
  const HeartbeatRecord tomorrow = Record("2026-12-17", "x", {"2026-12-17"});
  ASSERT_TRUE(HeartbeatStorage(key.key(), logger_).Write(tomorrow));
  auto controller = Controller(key);
  RecordAndWait(controller.get());
  EXPECT_EQ(Stored(key), tomorrow);

  // That date is now cached: the file is not even read again.
  const Bytes garbage = {'n', 'o', 't', ' ', 'r', 'e', 'a', 'd'};
  WriteBytes(key.Path(), garbage);
  RecordAndWait(controller.get());
  EXPECT_EQ(ReadBytes(key.Path()), garbage);
}

TEST_F(HeartbeatControllerTest, ThirtyDatesAreKeptPerAgent) {
  ScopedKey key("thirty");
  auto controller = Controller(key);
  std::vector<std::string> days;
  for (int day = 1; day <= 31; ++day) {
    days.push_back("2026-01-" + std::string(day < 10 ? "0" : "") +
                   std::to_string(day));
    dates_.Set(days.back());
    RecordAndWait(controller.get());
  }
  const std::string agent = App::GetUserAgent();
  EXPECT_EQ(Stored(key),
            Record("2026-01-31", agent,
                   std::vector<std::string>(days.begin() + 1, days.end())));
}

TEST_F(HeartbeatControllerTest, FirstAgentOfTheDayIsTheOnlyOne) {
  ScopedKey key("agents");
  auto controller = Controller(key);
  const std::string first_agent = App::GetUserAgent();
  RecordAndWait(controller.get());
  App::RegisterLibrary("tillvo-heartbeat-test", "1.0");
  ASSERT_NE(App::GetUserAgent(), first_agent);
  RecordAndWait(controller.get());
  EXPECT_EQ(Stored(key), Record("2026-12-16", first_agent, {"2026-12-16"}));
}

TEST_F(HeartbeatControllerTest, FailedWriteIsTriedAgainTheSameDay) {
  ScopedKey key("retry");
  auto controller = Controller(key);
  const std::wstring temporary = key.Path() + L".tmp";
  ASSERT_TRUE(CreateDirectoryW(temporary.c_str(), nullptr));
  std::vector<std::string> lines =
      LogLinesOf([&] { RecordAndWait(controller.get()); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("ERROR: Unable to open "
                                                    "'.*' for writing\\.")))
      << lines[0];
  EXPECT_EQ(ReadBytes(key.Path()), Bytes{});
  ASSERT_TRUE(RemoveDirectoryW(temporary.c_str()));

  RecordAndWait(controller.get());
  EXPECT_EQ(Stored(key).latest_date, "2026-12-16");
}

TEST(DateProviderImplTest, TodayInUtcAsYearMonthDay) {
  std::string today = DateProviderImpl().CurrentDate();
  EXPECT_TRUE(std::regex_match(today, std::regex(R"(20\d\d-\d\d-\d\d)")))
      << today;
  SYSTEMTIME now;
  GetSystemTime(&now);  // UTC
  char expected[11];
  snprintf(expected, sizeof(expected), "%04d-%02d-%02d", now.wYear, now.wMonth,
           now.wDay);
  EXPECT_EQ(today, expected);  // a test run at midnight may see two days
}

}  // namespace
}  // namespace heartbeat
}  // namespace firebase
