/*
 * Runs a real controller against real files on disk, with only the date under the test's control.
 * A test records a heartbeat and waits until the worker has passed it. It then compares the stored
 * record, the file's bytes or the captured log lines with what that date should give. Failures are
 * provoked through the file system: a directory at the temporary file's path, a read-only
 * attribute, or the whole folder moved away. The wait covers the work queued so far, not a retry
 * due later, so tests of retries read until the record turns up.
 */
#include "heartbeat/heartbeat_controller.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <regex>

#include "app.h"
#include "heartbeat/tests/heartbeat_controller_peer.h"
#include "heartbeat/tests/heartbeat_test_support.h"
#include "platform/unique_handle.h"

namespace firebase {
namespace heartbeat {

namespace {

// A settable date; it notes the threads that asked for it.
class FakeDateProvider : public DateProvider {
 public:
  // Called on the controller's worker while the test's thread may call Set() or asking_threads(),
  // hence the lock in all three. The method is const, so the mutex and the list it appends to are
  // mutable.
  std::string CurrentDate() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    asking_threads_.push_back(GetCurrentThreadId());
    return date_;
  }
  void Set(const std::string& date) {
    std::lock_guard<std::mutex> lock(mutex_);
    date_ = date;
  }
  std::vector<DWORD> asking_threads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return asking_threads_;
  }

 private:
  mutable std::mutex mutex_;
  std::string date_ = "2026-12-16";
  mutable std::vector<DWORD> asking_threads_;
};

// The members outlive a controller held in a test body, which goes before the fixture does. The
// controller sees later changes of dates_, so the date can be moved while it lives.
class HeartbeatControllerTest : public ::testing::Test {
 protected:
  std::unique_ptr<HeartbeatController> Controller(const ScopedKey& key) {
    return std::make_unique<HeartbeatController>(key.key(), logger_, dates_);
  }

  // The marker is queued behind the heartbeat with the same delay, so once it has run the attempt
  // is over, whether it stored the day or failed.
  void RecordAndWait(HeartbeatController* controller) {
    controller->RecordHeartbeat();
    HeartbeatControllerPeer::WaitForQueuedWork(controller);
  }

  // Reads through a storage object of its own, so the result is what the file holds and not what a
  // controller remembers. If the read fails, the test is marked failed but goes on.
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

// Once today is stored, the day's later heartbeats leave the file alone: a
// handle that lets nobody else open it goes unnoticed.
TEST_F(HeartbeatControllerTest, SecondHeartbeatOfTheDayOpensNoFile) {
  ScopedKey key("same-day");
  auto controller = Controller(key);
  RecordAndWait(controller.get());
  // Share mode 0 makes any other open of the file fail while this handle lives. OPEN_EXISTING also
  // proves that the first heartbeat made the file.
  UniqueFileHandle exclusive(CreateFileW(key.Path().c_str(),
                                         GENERIC_READ | GENERIC_WRITE, 0,
                                         nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(exclusive);
  std::vector<std::string> lines =
      LogLinesOf([&] { RecordAndWait(controller.get()); });
  EXPECT_EQ(lines, std::vector<std::string>{});
}

TEST_F(HeartbeatControllerTest, RecordingRunsOffTheCallersThread) {
  ScopedKey key("thread");
  auto controller = Controller(key);
  RecordAndWait(controller.get());
  std::vector<DWORD> threads = dates_.asking_threads();
  // One heartbeat asks for the date exactly once; the list is a copy taken after the worker was
  // done.
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(threads[0], GetCurrentThreadId());
  EXPECT_EQ(Stored(key).latest_date, "2026-12-16");
}

TEST_F(HeartbeatControllerTest, LaterDateInTheFileRecordsNothing) {
  ScopedKey key("clock-back");
  // The file is one day ahead of dates_, which stands at 2026-12-16, as after a clock was set
  // back.
  const HeartbeatRecord tomorrow = Record("2026-12-17", "x", {"2026-12-17"});
  ASSERT_TRUE(HeartbeatStorage(key.key(), logger_).Write(tomorrow));
  auto controller = Controller(key);
  RecordAndWait(controller.get());
  EXPECT_EQ(Stored(key), tomorrow);

  // That date is now cached: the file is not even read again.
  const Bytes garbage = {'n', 'o', 't', ' ', 'r', 'e', 'a', 'd'};
  WriteBytes(key.Path(), garbage);
  RecordAndWait(controller.get());
  // A write would have replaced these bytes, so their survival shows that the file was neither
  // repaired nor overwritten.
  EXPECT_EQ(ReadBytes(key.Path()), garbage);
}

TEST_F(HeartbeatControllerTest, ThirtyDatesAreKeptPerAgent) {
  ScopedKey key("thirty");
  auto controller = Controller(key);
  std::vector<std::string> days;
  // The wait in each round matters: the worker must have asked for this day before Set() moves on
  // to the next. After 31 days the first has dropped out, which leaves 2026-01-02 to 2026-01-31,
  // 30 dates.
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
  // Without a changed agent text the test would prove nothing: the second heartbeat could not show
  // up under another agent.
  ASSERT_NE(App::GetUserAgent(), first_agent);
  RecordAndWait(controller.get());
  EXPECT_EQ(Stored(key), Record("2026-12-16", first_agent, {"2026-12-16"}));
}

// A write that fails is tried again without another heartbeat, after a
// second; one line per failure.
TEST_F(HeartbeatControllerTest, FailedWriteIsRetriedByItself) {
  ScopedKey key("retry");
  auto controller = Controller(key);
  const std::wstring temporary = key.Path() + L".tmp";
  // A directory at the temporary file's path cannot be opened as a file for writing, so the write
  // fails before the heartbeat file itself is made.
  ASSERT_TRUE(CreateDirectoryW(temporary.c_str(), nullptr));
  std::vector<std::string> lines =
      LogLinesOf([&] { RecordAndWait(controller.get()); });
  EXPECT_EQ(lines, std::vector<std::string>{"ERROR: Unable to open '" +
                                            NativeToUtf8(temporary) +
                                            "' for writing."});
  EXPECT_EQ(GetFileAttributesW(key.Path().c_str()), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(RemoveDirectoryW(temporary.c_str()));

  // No heartbeat is recorded in this block, so only the retry queued by the failure can store the
  // day.
  lines = LogLinesOf([&] {
    EXPECT_EQ(ReadOnceRecorded(HeartbeatStorage(key.key(), logger_)),
              Record("2026-12-16", App::GetUserAgent(), {"2026-12-16"}));
  });
  EXPECT_EQ(lines, std::vector<std::string>{});
}

TEST(RetryPauseTest, DoublesFromASecondToAnHour) {
  // The pause is 1000 ms doubled per retry: retry 11 gives 2048000, and retry 12 would give
  // 4096000, so the cap of 3600000 applies. The rows for 35 and 1000 check that large numbers stay
  // at the cap instead of overflowing.
  const struct {
    int retry;
    uint64_t pause_ms;
  } cases[] = {{0, 1000},     {1, 2000},     {5, 32000},     {11, 2048000},
               {12, 3600000}, {35, 3600000}, {1000, 3600000}};
  for (const auto& c : cases) EXPECT_EQ(RetryPauseMs(c.retry), c.pause_ms);
  // A heartbeat's retries reach through a whole day.
  uint64_t total_ms = 0;
  // Retries 0 to 11 add up to 4095000 ms and each later one adds 3600000. A day is 86400000 ms, so
  // at least 35 retries are needed: 4095000 + 23 * 3600000 = 86895000.
  for (int retry = 0; retry < kMaxRetriesPerHeartbeat; ++retry) {
    total_ms += RetryPauseMs(retry);
  }
  EXPECT_GE(total_ms, 24u * 3600 * 1000);
}

// A read-only file is left as it is, with one line; once it may be
// written again, a later heartbeat of the same day is stored.
TEST_F(HeartbeatControllerTest, ReadOnlyFileIsKeptAndTriedAgain) {
  ScopedKey key("read-only");
  const HeartbeatRecord yesterday = Record("2026-12-15", "x", {"2026-12-15"});
  ASSERT_TRUE(HeartbeatStorage(key.key(), logger_).Write(yesterday));
  const Bytes stored = ReadBytes(key.Path());
  ASSERT_TRUE(SetFileAttributesW(key.Path().c_str(), FILE_ATTRIBUTE_READONLY));
  auto controller = Controller(key);
  std::vector<std::string> lines =
      LogLinesOf([&] { RecordAndWait(controller.get()); });
  EXPECT_EQ(lines, std::vector<std::string>{"ERROR: Unable to open '" +
                                            NativeToUtf8(key.Path()) +
                                            "' for writing."});
  EXPECT_EQ(ReadBytes(key.Path()), stored);

  ASSERT_TRUE(SetFileAttributesW(key.Path().c_str(), FILE_ATTRIBUTE_NORMAL));
  RecordAndWait(controller.get());
  // The update adds to the old record: yesterday's agent "x" keeps its date beside today's entry.
  HeartbeatRecord expected = yesterday;
  expected.latest_date = "2026-12-16";
  expected.dates_by_agent[App::GetUserAgent()] = {"2026-12-16"};
  EXPECT_EQ(Stored(key), expected);
}

// The heartbeat folder, moved aside for a while. It comes back with its
// old content when the object goes; what was made in its place meanwhile,
// folder or file, goes.
class FolderAside {
 public:
  FolderAside()
      : folder_(Utf8ToNative(AppDataDir("firebase-heartbeat", true))),
        aside_(folder_ + L"-aside-" + std::to_wstring(GetCurrentProcessId())) {
    moved_ = MoveFileW(folder_.c_str(), aside_.c_str());
    EXPECT_TRUE(moved_);
  }
  ~FolderAside() {
    // If the move failed, the folder still holds its real content, and the clean-up below would
    // delete it.
    if (!moved_) return;
    // Removes a plain file standing in the folder's place. On a directory the call fails and
    // changes nothing, and the loop below empties it.
    DeleteFileW(folder_.c_str());
    WIN32_FIND_DATAW found;
    // Finds nothing when a plain file stood here or nothing was made, and the loop is skipped. The
    // entries "." and ".." do come up, but DeleteFileW fails on them without effect.
    UniqueFindHandle search(FindFirstFileW((folder_ + L"\\*").c_str(), &found));
    for (bool more = static_cast<bool>(search); more;
         more = FindNextFileW(search.get(), &found)) {
      DeleteFileW((folder_ + L"\\" + found.cFileName).c_str());
    }
    // An open search handle keeps the directory in use, so it is closed before the removal.
    // MoveFileW then needs the name to be free.
    search.reset();
    RemoveDirectoryW(folder_.c_str());
    EXPECT_TRUE(MoveFileW(aside_.c_str(), folder_.c_str()));
  }
  FolderAside(const FolderAside&) = delete;
  FolderAside& operator=(const FolderAside&) = delete;

  const std::wstring& folder() const { return folder_; }

 private:
  // Must stay declared before aside_, whose initializer reads it.
  const std::wstring folder_;
  const std::wstring aside_;
  bool moved_ = false;
};

// What a row of the table below changes around a heartbeat.
struct Scene {
  const ScopedKey& key;
  FakeDateProvider& dates;
  std::unique_ptr<FolderAside> aside;
};

// Something happens to the heartbeat's file, its folder or the day before
// the first attempt and is undone after it; the day is stored in the end,
// by a second heartbeat where the failure would repeat, otherwise by the
// controller itself. Runs alone (see the build file): every heartbeat of
// the process shares the folder that some rows move away.
TEST_F(HeartbeatControllerTest, HeartbeatOutlastsWhatHappensToItsFolder) {
  using Lines = std::vector<std::string>;
  // The columns follow the order of use: before the controller is made, after it, the first
  // attempt's log lines and retry state, the undoing, and the end result. The lambdas capture
  // nothing, so that they convert to function pointers; what they share goes through Scene.
  const struct {
    const char* name;
    void (*at_construction)(Scene*);
    void (*after_construction)(Scene*);
    // A function and not a list, because the paths in the lines are known only once the row's key
    // and moved folder exist.
    Lines (*first_lines)(const Scene&);
    bool retry_waits;
    void (*after_first)(Scene*);
    bool heartbeat_again;
    const char* stored_day;
  } rows[] = {
      {"file removed after construction", [](Scene*) {},
       [](Scene* scene) {
         HeartbeatRecord yesterday;
         yesterday.latest_date = "2026-12-15";
         Logger logger(&SystemLogger::Get());
         // A failed ASSERT_ in these lambdas leaves only the lambda; the row itself runs on.
         ASSERT_TRUE(
             HeartbeatStorage(scene->key.key(), logger).Write(yesterday));
         ASSERT_TRUE(DeleteFileW(scene->key.Path().c_str()));
       },
       [](const Scene&) { return Lines{}; }, false, [](Scene*) {}, false,
       "2026-12-16"},
      {"folder removed after construction", [](Scene*) {},
       [](Scene* scene) { scene->aside = std::make_unique<FolderAside>(); },
       [](const Scene&) { return Lines{}; }, false, [](Scene*) {}, false,
       "2026-12-16"},
      {"folder blocked at construction and freed",
       [](Scene* scene) {
         scene->aside = std::make_unique<FolderAside>();
         // A one-byte file under the folder's name keeps the directory from being created. No
         // retry is queued for this failure, so the row needs a second heartbeat.
         WriteBytes(scene->aside->folder(), {'x'});
       },
       [](Scene*) {},
       [](const Scene& scene) {
         return Lines{"ERROR: Could not create directory " +
                      NativeToUtf8(scene.aside->folder()) +
                      ": non-directory already exists"};
       },
       false, [](Scene* scene) { scene->aside.reset(); }, true, "2026-12-16"},
      {"day changes while a retry waits", [](Scene*) {},
       [](Scene* scene) {
         ASSERT_TRUE(
             CreateDirectoryW((scene->key.Path() + L".tmp").c_str(), nullptr));
       },
       [](const Scene& scene) {
         return Lines{"ERROR: Unable to open '" +
                      NativeToUtf8(scene.key.Path() + L".tmp") +
                      "' for writing."};
       },
       true,
       [](Scene* scene) {
         // The date changes before the obstacle goes. The other way round, a retry in between
         // could store 2026-12-16, and the record would not hold 2026-12-17 alone.
         scene->dates.Set("2026-12-17");
         ASSERT_TRUE(RemoveDirectoryW((scene->key.Path() + L".tmp").c_str()));
       },
       false, "2026-12-17"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedKey key("scene");
    dates_.Set("2026-12-16");
    // Declared between key and controller, so at the end of a row the controller goes first, then
    // the folder moves back, and the key goes last.
    Scene scene{key, dates_, nullptr};
    row.at_construction(&scene);
    auto controller = Controller(key);
    row.after_construction(&scene);
    Lines lines = LogLinesOf([&] { RecordAndWait(controller.get()); });
    // Has to come before after_first, which may reset the aside that first_lines reads.
    EXPECT_EQ(lines, row.first_lines(scene));
    EXPECT_EQ(HeartbeatControllerPeer::RetryWaits(controller.get()),
              row.retry_waits);
    row.after_first(&scene);
    lines = LogLinesOf([&] {
      if (row.heartbeat_again) RecordAndWait(controller.get());
      EXPECT_EQ(ReadOnceRecorded(HeartbeatStorage(key.key(), logger_)),
                Record(row.stored_day, App::GetUserAgent(), {row.stored_day}));
    });
    EXPECT_EQ(lines, Lines{});
  }
}

TEST(DateProviderImplTest, TodayInUtcAsYearMonthDay) {
  std::string today = DateProviderImpl().CurrentDate();
  EXPECT_TRUE(std::regex_match(today, std::regex(R"(20\d\d-\d\d-\d\d)")))
      << today;
  SYSTEMTIME now;
  GetSystemTime(&now);  // UTC
  // Ten characters of date and the closing null.
  char expected[11];
  snprintf(expected, sizeof(expected), "%04d-%02d-%02d", now.wYear, now.wMonth,
           now.wDay);
  EXPECT_EQ(today, expected);  // a test run at midnight may see two days
}

}  // namespace
}  // namespace heartbeat
}  // namespace firebase
