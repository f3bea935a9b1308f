// Several processes of one app use its heartbeat file at once: writers
// that add their own entries, a reader that does not take the file's lock,
// and writers killed at random moments. The children are this test program
// started again with a child role; main() below dispatches them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "heartbeat/heartbeat_storage.h"
#include "heartbeat/tests/heartbeat_test_support.h"
#include "heartbeat_generated.h"
#include "platform/unique_handle.h"

namespace firebase {
namespace heartbeat {
namespace {

constexpr char kChildFlag[] = "--heartbeat-child";
constexpr int kWriters = 4;
constexpr int kDatesPerWriter = 12;

std::string Date(int day) {
  char text[11];
  std::snprintf(text, sizeof(text), "2026-01-%02d", day);
  return text;
}

// The record a killed writer stores in its n-th pass: its number in the
// latest date, and a few kilobytes that a torn write would cut.
HeartbeatRecord Numbered(int n) {
  HeartbeatRecord record;
  record.latest_date = "n" + std::to_string(n);
  record.dates_by_agent["writer"] =
      std::vector<std::string>(n % 30 + 1, record.latest_date);
  for (int agent = 0; agent < 8; ++agent) {
    record.dates_by_agent["fixed-" + std::to_string(agent)] =
        std::vector<std::string>(30, "2026-12-16");
  }
  return record;
}

// An event the parent and its children find by name.
std::wstring EventName(const std::string& label) {
  return L"Local\\tillvo-heartbeat-" + Utf8ToNative(label);
}

class Children {
 public:
  ~Children() {
    for (UniqueHandle& child : children_) {
      // A child that hangs must not outlive the test.
      if (WaitForSingleObject(child.get(), 60000) != WAIT_OBJECT_0) {
        TerminateProcess(child.get(), 99);
      }
    }
  }

  HANDLE Start(const std::string& arguments) {
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring command_line = L"\"" + std::wstring(program) + L"\" " +
                                Utf8ToNative(kChildFlag) + L" " +
                                Utf8ToNative(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program, &command_line[0], nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &info)) {
      ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
      return nullptr;
    }
    UniqueHandle thread(info.hThread);
    children_.emplace_back(info.hProcess);
    return info.hProcess;
  }

 private:
  std::vector<UniqueHandle> children_;
};

// The exit code of a child, once it has ended within a minute.
DWORD ExitCodeOf(HANDLE child) {
  if (!child) return 0xFFFFFFFF;
  if (WaitForSingleObject(child, 60000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "a child did not end";
    return 0xFFFFFFFF;
  }
  DWORD code = 0xFFFFFFFF;
  GetExitCodeProcess(child, &code);
  return code;
}

TEST(HeartbeatProcessesTest, WritersInManyProcessesLoseNothing) {
  ScopedKey key("processes");
  Logger logger(&SystemLogger::Get());
  HeartbeatStorage storage(key.key(), logger);
  const std::string stop = key.key() + "-stop";
  UniqueHandle stop_event(
      CreateEventW(nullptr, TRUE, FALSE, EventName(stop).c_str()));
  ASSERT_TRUE(stop_event);

  Children children;
  HANDLE reader = children.Start("reader " + key.key() + " " + stop);
  std::vector<HANDLE> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    writers.push_back(children.Start("writer " + key.key() + " agent-" +
                                     std::to_string(writer)));
  }
  for (HANDLE writer : writers) EXPECT_EQ(ExitCodeOf(writer), 0u);
  SetEvent(stop_event.get());
  // 2: the reader never saw a record; 1: it saw part of one.
  EXPECT_EQ(ExitCodeOf(reader), 0u);

  HeartbeatRecord expected;
  expected.latest_date = Date(kDatesPerWriter);
  for (int writer = 0; writer < kWriters; ++writer) {
    std::vector<std::string>& dates =
        expected.dates_by_agent["agent-" + std::to_string(writer)];
    for (int day = 1; day <= kDatesPerWriter; ++day) dates.push_back(Date(day));
  }
  HeartbeatRecord stored;
  ASSERT_TRUE(storage.Read(&stored));
  EXPECT_EQ(stored, expected);
}

TEST(HeartbeatProcessesTest, KilledWriterLeavesAWholeFileAndNoObstacle) {
  ScopedKey key("killed");
  Logger logger(&SystemLogger::Get());
  HeartbeatStorage storage(key.key(), logger);
  std::mt19937 random(GetCurrentProcessId());
  std::uniform_int_distribution<DWORD> moment_ms(0, 40);
  int previous = 0;
  for (int round = 1; round <= 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string ready = key.key() + "-ready-" + std::to_string(round);
    UniqueHandle ready_event(
        CreateEventW(nullptr, TRUE, FALSE, EventName(ready).c_str()));
    ASSERT_TRUE(ready_event);
    Children children;
    HANDLE writer = children.Start("looping-writer " + key.key() + " " + ready +
                                   " " + std::to_string(previous + 1));
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(WaitForSingleObject(ready_event.get(), 60000), WAIT_OBJECT_0);
    Sleep(moment_ms(random));
    ASSERT_TRUE(TerminateProcess(writer, 9));
    ASSERT_EQ(ExitCodeOf(writer), 9u);

    HeartbeatRecord stored;
    ASSERT_TRUE(storage.Read(&stored));
    ASSERT_EQ(stored.latest_date.substr(0, 1), "n");
    const int number = std::atoi(stored.latest_date.c_str() + 1);
    EXPECT_EQ(stored, Numbered(number));
    EXPECT_GE(number, previous);
    // Neither a lock nor a temporary file of the killed writer is in the
    // way of the next one.
    ASSERT_TRUE(storage.Write(Numbered(number + 1)));
    previous = number + 1;
  }
}

// Child roles. Each exits 0 when all went as it should.

// Adds kDatesPerWriter dates under its own agent, one update each.
int RunWriter(const std::string& key, const std::string& agent) {
  Logger logger(&SystemLogger::Get());
  HeartbeatStorage storage(key, logger);
  for (int day = 1; day <= kDatesPerWriter; ++day) {
    bool stored = storage.Update([&](HeartbeatRecord* record) {
      record->dates_by_agent[agent].push_back(Date(day));
      if (record->latest_date < Date(day)) record->latest_date = Date(day);
      return true;
    });
    if (!stored) return 1;
  }
  return 0;
}

// Reads the file over and over as a program that knows nothing of its lock
// would, until told to stop. 1 when it saw a file that is neither empty nor
// a whole record, 2 when it never saw a record at all.
int RunReader(const std::string& key, const std::string& stop) {
  UniqueHandle stop_event(
      OpenEventW(SYNCHRONIZE, FALSE, EventName(stop).c_str()));
  if (!stop_event) return 3;
  const std::wstring path = Utf8ToNative(
      AppDataDir("firebase-heartbeat", true) + "/" + HeartbeatFileName(key));
  int records = 0;
  while (WaitForSingleObject(stop_event.get(), 0) == WAIT_TIMEOUT) {
    UniqueFileHandle file(CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) continue;  // between the writers' moves
    Bytes content(64 * 1024);
    DWORD read = 0;
    if (!ReadFile(file.get(), content.data(),
                  static_cast<DWORD>(content.size()), &read, nullptr)) {
      return 1;
    }
    if (read == 0) continue;
    flatbuffers::Verifier verifier(content.data(), read);
    if (!fbs::VerifyStoredHeartbeatsBuffer(verifier)) return 1;
    ++records;
  }
  return records > 0 ? 0 : 2;
}

// Writes Numbered(first), Numbered(first + 1), ... until killed; signals
// `ready` after the first.
int RunLoopingWriter(const std::string& key, const std::string& ready,
                     int first) {
  UniqueHandle ready_event(
      OpenEventW(EVENT_MODIFY_STATE, FALSE, EventName(ready).c_str()));
  if (!ready_event) return 3;
  Logger logger(&SystemLogger::Get());
  HeartbeatStorage storage(key, logger);
  for (int n = first;; ++n) {
    if (!storage.Write(Numbered(n))) return 1;
    SetEvent(ready_event.get());
  }
}

int RunChild(int argc, char** argv) {
  const std::string role = argv[2];
  if (role == "writer" && argc == 5) return RunWriter(argv[3], argv[4]);
  if (role == "reader" && argc == 5) return RunReader(argv[3], argv[4]);
  if (role == "looping-writer" && argc == 6) {
    return RunLoopingWriter(argv[3], argv[4], std::atoi(argv[5]));
  }
  return 4;
}

}  // namespace
}  // namespace heartbeat
}  // namespace firebase

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], firebase::heartbeat::kChildFlag) == 0) {
    return firebase::heartbeat::RunChild(argc, argv);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
