/*
 * Exercises creation, lookup and listing of apps, their log output and their first heartbeat.
 * Created apps stay registered for the rest of the process, so the tests share one registry.
 * Scenarios that need it empty, or compare its whole listing, run in a child process through
 * EXPECT_IN_FRESH_PROCESS; the others use names of their own and look at nothing else. A new test
 * must follow one of these two ways, or its result depends on which tests ran before it.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "heartbeat/heartbeat_storage.h"
#include "heartbeat/tests/heartbeat_test_support.h"
#include "platform/app_data_dir.h"
#include "platform/file_lock.h"
#include "platform/text_conversion.h"
#include "platform/unique_handle.h"
#include "tests/fresh_process.h"
#include "tests/log_lines.h"
#include "tests/test_files.h"

namespace firebase {
namespace {

// Sets the three required fields, so creation needs no services file. The suffix marks each of
// them, which lets a test tell whose options an app holds: "first" gives "AIza-secretfirst",
// "1:42:windows:first" and "tillvo-first".
AppOptions RequiredOptions(const std::string& suffix = "") {
  AppOptions options;
  options.set_api_key("AIza-secret" + suffix);
  options.set_app_id("1:42:windows:" + suffix);
  options.set_project_id("tillvo-" + suffix);
  return options;
}

// Keeps the order of the list, so comparing the result also checks the sorting.
std::vector<std::string> Names(const std::vector<App*>& apps) {
  std::vector<std::string> names;
  for (const App* app : apps) names.push_back(app->name());
  return names;
}

TEST(AppRegistryTest, DefaultAppIsListedLast) {
  EXPECT_IN_FRESH_PROCESS([] {
    EXPECT_TRUE(App::GetApps().empty());
    // The default app is created first and "b" before "a", so a listing in creation order would
    // fail.
    for (const char* name : {kDefaultAppName, "b", "a"}) {
      // A failed ASSERT leaves just this lambda; the child then exits with 1, which fails the test
      // in the parent.
      ASSERT_NE(App::Create(RequiredOptions(name), name), nullptr);
    }
    EXPECT_EQ(Names(App::GetApps()),
              (std::vector<std::string>{"a", "b", kDefaultAppName}));
  });
}

TEST(AppRegistryTest, NamesSortByteWise) {
  EXPECT_IN_FRESH_PROCESS([] {
    App::Create(RequiredOptions(), "a");
    App::Create(RequiredOptions(), "B");
    // 'B' is 0x42 and 'a' is 0x61, so the capital comes first; an order that ignores case would
    // put "a" in front.
    EXPECT_EQ(Names(App::GetApps()), (std::vector<std::string>{"B", "a"}));
  });
}

TEST(AppRegistryTest, SecondCreateKeepsTheFirstOptions) {
  App* first = App::Create(RequiredOptions("first"), "twice");
  ASSERT_NE(first, nullptr);
  App* second = nullptr;
  std::vector<std::string> lines = LogLinesOf(
      [&] { second = App::Create(RequiredOptions("second"), "twice"); });
  // A repeated name is an error in the log but not in the result: the caller still gets the
  // existing app, with its first options untouched.
  EXPECT_EQ(second, first);
  EXPECT_EQ(first->options().api_key(), "AIza-secretfirst");
  EXPECT_EQ(lines, std::vector<std::string>{
                       "ERROR: App twice already created, options will not "
                       "be applied."});
  EXPECT_EQ(App::GetInstance("twice"), first);
  // A mere prefix of a registered name does not match.
  EXPECT_EQ(App::GetInstance("twic"), nullptr);
  EXPECT_NE(FindAppLoggerByName("twice"), nullptr);
  EXPECT_EQ(FindAppLoggerByName("nobody"), nullptr);
}

TEST(AppRegistryTest, MissingProjectIdComesFromTheServicesFile) {
  ScopedWorkingDirectory directory;
  directory.Write(L"google-services.json", ReadFixture("complete.json"));
  AppOptions options = RequiredOptions("own");
  // An empty required field is what makes creation turn to the services file.
  options.set_project_id("");
  options.set_storage_bucket("own-bucket");
  App* app = App::Create(options, "completed");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->options().project_id(), "tillvo-demo");
  // The file has its own API key and app ID, yet the caller's values stay.
  EXPECT_EQ(app->options().api_key(), "AIza-secretown");
  EXPECT_EQ(app->options().app_id(), "1:42:windows:own");
  EXPECT_EQ(app->options().storage_bucket(), "own-bucket");
  // The file also has a database URL and a package name. They are not required fields, so they are
  // not copied even when empty.
  EXPECT_EQ(app->options().database_url(), "");
  EXPECT_EQ(app->options().package_name(), "");
}

TEST(AppRegistryTest, UnusableOptionsRegisterNothing) {
  EXPECT_IN_FRESH_PROCESS([] {
    ScopedWorkingDirectory empty;  // no services file
    AppOptions options = RequiredOptions();
    options.set_api_key("");
    std::vector<std::string> lines = LogLinesOf(
        [&] { EXPECT_EQ(App::Create(options, "keyless"), nullptr); });
    ASSERT_FALSE(lines.empty());
    // Earlier lines tell of the failed search for a services file; the reason for the refusal
    // comes last.
    EXPECT_EQ(lines.back(),
              "ERROR: App ID, API key, and Project ID must be "
              "specified in App options.");
    EXPECT_EQ(App::GetInstance("keyless"), nullptr);
    EXPECT_TRUE(App::GetApps().empty());
    // The refusal comes before the library entries of the user agent are registered.
    EXPECT_STREQ(App::GetUserAgent(), "");
  });
}

TEST(AppRegistryTest, CreationLogsItsStepsWithoutTheApiKey) {
  EXPECT_IN_FRESH_PROCESS([] {
    // The creation steps are logged at debug level, below the default threshold of info.
    SetLogLevel(kLogLevelDebug);
    AppOptions options = RequiredOptions("log");
    options.set_database_url("https://db");
    options.set_messaging_sender_id("42");
    options.set_storage_bucket("bucket");
    App* app = nullptr;
    std::vector<std::string> lines =
        LogLinesOf([&] { app = App::Create(options, "logged"); });
    SetLogLevel(kLogLevelInfo);
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "DEBUG: Creating Firebase App logged for Firebase "
              "C++ 12.7.0");
    EXPECT_EQ(lines[1], "DEBUG: Validating semaphore creation.");
    char address[16];
    // The log shows the low 32 bits of the app's address as eight hex digits, so a 64-bit pointer
    // is masked first: 0x00007FF612345678 becomes 0x12345678. With the terminator that takes 11 of
    // the 16 characters.
    snprintf(
        address, sizeof(address), "0x%08x",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(app) & 0xFFFFFFFFu));
    EXPECT_EQ(lines[2],
              "DEBUG: Added app name=logged: options, "
              "app_id=1:42:windows:log, database_url=https://db, "
              "messaging_sender_id=42, storage_bucket=bucket, "
              "project_id=tillvo-log (" +
                  std::string(address) + ")");
    // The key is "AIza-secretlog"; searching for its first characters also catches a shortened
    // form.
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find("AIza"), std::string::npos) << line;
    }
  });
}

// Without the registry held from the existence check through the
// insertion, two of these would both insert, and the second would end the
// process on its assertion.
TEST(AppRegistryTest, ConcurrentCreationOfOneNameMakesOneApp) {
  testing::internal::CaptureStdout();  // the "already created" lines
  // Each round needs a new name, since the app of the round before stays registered. Repeating
  // gives the threads more chances to overlap.
  for (int round = 0; round < 20; ++round) {
    const std::string name = "raced-" + std::to_string(round);
    // A manual-reset event, not yet signaled: one SetEvent releases all eight threads together. An
    // auto-reset event would let a single thread through and leave the joins waiting forever.
    UniqueHandle start(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::vector<App*> created(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < created.size(); ++i) {
      // The index is captured by value because the loop goes on changing it. Each thread writes
      // its own element of a vector that is not resized, so no lock is needed.
      threads.emplace_back([&, i] {
        WaitForSingleObject(start.get(), INFINITE);
        created[i] =
            App::Create(RequiredOptions(std::to_string(i)), name.c_str());
      });
    }
    SetEvent(start.get());
    // The results may be read only after the joins.
    for (std::thread& thread : threads) thread.join();
    ASSERT_NE(created[0], nullptr);
    for (App* app : created) EXPECT_EQ(app, created[0]);
    EXPECT_EQ(App::GetInstance(name.c_str()), created[0]);
  }
  testing::internal::GetCapturedStdout();
}

// The first heartbeat of a new app is written off the caller's thread into
// the file of "<package name>.<name>", under the user-agent text of that
// moment, which by then holds the built-in entries.
TEST(AppRegistryTest, NewAppRecordsItsFirstHeartbeat) {
  // The process ID keeps test programs running side by side out of each other's files.
  const std::string name = "heartbeat-" + std::to_string(GetCurrentProcessId());
  const std::wstring path = Utf8ToNative(
      AppDataDir("firebase-heartbeat", true) + "/heartbeats-" + name);
  // A file left from an earlier run could otherwise satisfy the checks below.
  DeleteFileW(path.c_str());
  ASSERT_NE(App::Create(RequiredOptions(), name.c_str()), nullptr);
  const std::string agent = App::GetUserAgent();
  EXPECT_NE(agent.find("fire-cpp/12.7.0"), std::string::npos) << agent;

  Logger logger(&SystemLogger::Get());
  heartbeat::HeartbeatStorage storage("." + name, logger);
  // The options have no package name, so the key is "." followed by the app name, while the file
  // name is expected without that dot.
  ASSERT_EQ(storage.path(), path);
  heartbeat::HeartbeatRecord record = heartbeat::ReadOnceRecorded(storage);
  const std::string today = heartbeat::DateProviderImpl().CurrentDate();
  EXPECT_EQ(record.latest_date, today);
  // Checked before the lookup below, because operator[] would insert an empty list for an absent
  // agent.
  ASSERT_EQ(record.dates_by_agent.count(agent), 1u);
  EXPECT_EQ(record.dates_by_agent[agent], std::vector<std::string>{today});
  DeleteFileW(path.c_str());
}

// At the end of a session the heartbeat work of every app ends at once,
// also a first heartbeat that waits for the lock another user holds; the
// apps stay registered.
TEST(AppRegistryTest, ShutdownHeartbeatsEndsAWaitForTheLock) {
  const std::string name =
      "heartbeat-shutdown-" + std::to_string(GetCurrentProcessId());
  const std::wstring path = heartbeat::ScopedKey::HeartbeatPath("." + name);
  StopSignal never;
  FileLock held;
  // Taken before the app exists, so its first heartbeat is sure to find the lock held. The signal
  // is not set, which leaves the 5000 ms as the one limit on this wait.
  ASSERT_EQ(held.Acquire(path + L".lock", FileLock::Exclusive,
                         FileWait(GetTickCount64() + 5000, never)),
            WaitOutcome::Done);
  App* app = App::Create(RequiredOptions(), name.c_str());
  ASSERT_NE(app, nullptr);
  Sleep(300);  // the first heartbeat waits for the lock by now
  const uint64_t start = GetTickCount64();
  App::ShutdownHeartbeats();
  EXPECT_LT(GetTickCount64() - start, 2000u);  // far below the wait of 5 s
  // Ending the heartbeat work does not unregister the app.
  EXPECT_EQ(App::GetInstance(name.c_str()), app);
  DeleteFileW(path.c_str());
}

}  // namespace
}  // namespace firebase
