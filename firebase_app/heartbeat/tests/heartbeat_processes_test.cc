// Several processes of one app use its heartbeat file at once: writers
// that add their own entries, a reader that does not take the file's lock,
// writers killed at random moments, other programs that hold the file or
// its lock, and a holder of the lock that takes it again and again. The
// children are this test program started again with a child role; main()
// below dispatches them.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app.h"
#include "heartbeat/heartbeat_controller.h"
#include "heartbeat/heartbeat_storage.h"
#include "heartbeat/tests/heartbeat_test_support.h"
#include "heartbeat_generated.h"
#include "platform/file_lock.h"
#include "platform/unique_handle.h"
#include "tests/child_process.h"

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
    ChildProcess child;
    if (DWORD error = StartChildProcess(program, command_line, FALSE, 0,
                                        &startup, &child)) {
      ADD_FAILURE() << "CreateProcessW failed: " << error;
      return nullptr;
    }
    children_.push_back(std::move(child.process));
    return children_.back().get();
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

// A child's event, made by the parent before the child starts.
class ChildEvent {
 public:
  explicit ChildEvent(const std::string& label)
      : label_(label),
        event_(CreateEventW(nullptr, TRUE, FALSE, EventName(label).c_str())) {
    EXPECT_TRUE(event_);
  }
  const std::string& label() const { return label_; }
  bool WaitMs(DWORD milliseconds) const {
    return WaitForSingleObject(event_.get(), milliseconds) == WAIT_OBJECT_0;
  }
  void Set() const { SetEvent(event_.get()); }

 private:
  std::string label_;
  UniqueHandle event_;
};

class FixedDate : public DateProvider {
 public:
  std::string CurrentDate() const override { return "2026-12-16"; }
};

// Waits until the file at `path` holds `date`, for at most 40 s. Looks at
// the bytes without the lock, so that the wait logs nothing itself.
bool WaitForDate(const std::wstring& path, const std::string& date) {
  for (int waited = 0; waited < 40000; waited += 50) {
    // Made by the first write.
    const Bytes bytes =
        GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES
            ? Bytes()
            : ReadBytes(path);
    if (std::search(bytes.begin(), bytes.end(), date.begin(), date.end()) !=
        bytes.end()) {
      return true;
    }
    Sleep(50);
  }
  return false;
}

// Other programs hold the heartbeat file open for longer than a write
// waits, with the sharing of ordinary readers: all of it, and read only.
// The day's heartbeat is in the file soon after they close it; each failed
// attempt in between logs one line naming the file.
TEST(HeartbeatProcessesTest, HeldFileGetsTheDayAfterItsRelease) {
  ScopedKey all_sharing("held-rwd");
  ScopedKey read_sharing("held-r");
  Logger logger(&SystemLogger::Get());
  FixedDate date;
  std::vector<std::string> lines = LogLinesOf([&] {
    Children children;
    std::vector<HANDLE> holders;
    for (const ScopedKey* key : {&all_sharing, &read_sharing}) {
      ASSERT_TRUE(
          HeartbeatStorage(key->key(), logger).Write(HeartbeatRecord()));
      ChildEvent ready(key->key() + "-ready");
      const char* sharing = key == &all_sharing ? "rwd" : "r";
      holders.push_back(children.Start("hold-file " + key->key() + " " +
                                       sharing + " 6000 " + ready.label()));
      ASSERT_TRUE(ready.WaitMs(60000));
    }
    HeartbeatController first(all_sharing.key(), logger, date);
    HeartbeatController second(read_sharing.key(), logger, date);
    ASSERT_TRUE(first.RecordHeartbeat());
    ASSERT_TRUE(second.RecordHeartbeat());
    for (HANDLE holder : holders) ASSERT_EQ(ExitCodeOf(holder), 0u);
    const uint64_t released = GetTickCount64();
    for (const ScopedKey* key : {&all_sharing, &read_sharing}) {
      EXPECT_TRUE(WaitForDate(key->Path(), "2026-12-16"));
    }
    EXPECT_LT(GetTickCount64() - released, 30000u);
  });
  std::set<std::string> expected_lines;
  for (const ScopedKey* key : {&all_sharing, &read_sharing}) {
    expected_lines.insert("ERROR: Gave up waiting for another user of '" +
                          NativeToUtf8(key->Path()) + "'.");
  }
  for (const std::string& line : lines) {
    EXPECT_EQ(expected_lines.count(line), 1u) << line;
  }
}

// Another process holds the file's lock past the bound of a write: the
// write gives up at the bound, with one line naming the lock file, and a
// retry of the controller stores the heartbeat once the lock is free.
TEST(HeartbeatProcessesTest, LockHeldPastTheBoundIsWaitedForAndRetried) {
  ScopedKey key("lock-held");
  Logger logger(&SystemLogger::Get());
  const std::string gave_up = "ERROR: Gave up waiting for another user of '" +
                              NativeToUtf8(key.Path()) + ".lock'.";
  Children children;
  ChildEvent ready(key.key() + "-ready");
  HANDLE holder =
      children.Start("hold-lock " + key.key() + " 8000 " + ready.label());
  ASSERT_TRUE(ready.WaitMs(60000));

  constexpr uint64_t kBoundMs = 1000;
  HeartbeatStorage storage(key.key(), logger, kBoundMs);
  const uint64_t start = GetTickCount64();
  std::vector<std::string> lines = LogLinesOf([&] {
    EXPECT_EQ(storage.Update([](HeartbeatRecord*) { return true; }),
              UpdateOutcome::Failed);
  });
  const uint64_t waited = GetTickCount64() - start;
  EXPECT_GE(waited, kBoundMs);
  EXPECT_LT(waited, kBoundMs + 500);
  EXPECT_EQ(lines, std::vector<std::string>{gave_up});

  FixedDate date;
  lines = LogLinesOf([&] {
    HeartbeatController controller(key.key(), logger, date);
    ASSERT_TRUE(controller.RecordHeartbeat());
    EXPECT_TRUE(WaitForDate(key.Path(), "2026-12-16"));
  });
  EXPECT_EQ(lines, std::vector<std::string>{gave_up});
  EXPECT_EQ(ExitCodeOf(holder), 0u);
}

// Another process takes the lock, holds it for 300 ms and takes it again
// at once, over and over: a waiter still gets it as soon as the hold it
// came into ends. Without fairness it gets in only when it happens to try
// in the moment between two holds, which it misses about half the time.
TEST(HeartbeatProcessesTest, LockTakenInALoopStillLetsAWaiterIn) {
  ScopedKey key("lock-loop");
  const std::wstring lock_path = key.Path() + L".lock";
  Children children;
  ChildEvent ready(key.key() + "-ready");
  ChildEvent stop(key.key() + "-stop");
  HANDLE looper = children.Start("loop-lock " + key.key() + " 300 " +
                                 ready.label() + " " + stop.label());
  ASSERT_TRUE(ready.WaitMs(60000));
  StopSignal never;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const uint64_t start = GetTickCount64();
    FileLock lock;
    EXPECT_EQ(lock.Acquire(lock_path, FileLock::Exclusive,
                           FileWait(start + 5000, never)),
              WaitOutcome::Done);
    EXPECT_LT(GetTickCount64() - start, 500u);
  }
  stop.Set();
  EXPECT_EQ(ExitCodeOf(looper), 0u);
}

// Shut down while its write waits for a lock that another process holds:
// the controller ends at once, logs nothing, and makes no file.
TEST(HeartbeatProcessesTest, ShutdownEndsAWaitForTheLock) {
  ScopedKey key("lock-shutdown");
  Logger logger(&SystemLogger::Get());
  Children children;
  ChildEvent ready(key.key() + "-ready");
  HANDLE holder =
      children.Start("hold-lock " + key.key() + " 3000 " + ready.label());
  ASSERT_TRUE(ready.WaitMs(60000));
  FixedDate date;
  std::vector<std::string> lines = LogLinesOf([&] {
    HeartbeatController controller(key.key(), logger, date);
    ASSERT_TRUE(controller.RecordHeartbeat());
    Sleep(300);  // the worker is waiting for the lock by now
    const uint64_t start = GetTickCount64();
    controller.Shutdown();
    EXPECT_LT(GetTickCount64() - start, 2000u);  // far below the wait of 5 s
  });
  EXPECT_EQ(lines, std::vector<std::string>{});
  EXPECT_EQ(ExitCodeOf(holder), 0u);
  EXPECT_EQ(GetFileAttributesW(key.Path().c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(HeartbeatProcessesTest, WritersInManyProcessesLoseNothing) {
  ScopedKey key("processes");
  Logger logger(&SystemLogger::Get());
  HeartbeatStorage storage(key.key(), logger);
  const std::string stop = key.key() + "-stop";
  UniqueHandle stop_event(
      CreateEventW(nullptr, TRUE, FALSE, EventName(stop).c_str()));
  ASSERT_TRUE(stop_event);
  // The reader takes only whole records: the file holds one from the start.
  ASSERT_TRUE(storage.Write(HeartbeatRecord()));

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
    UpdateOutcome outcome = storage.Update([&](HeartbeatRecord* record) {
      record->dates_by_agent[agent].push_back(Date(day));
      if (record->latest_date < Date(day)) record->latest_date = Date(day);
      return true;
    });
    if (outcome != UpdateOutcome::Done) return 1;
  }
  return 0;
}

// Reads the file over and over as a program that knows nothing of its lock
// would, until told to stop. 1 when it saw anything but a whole record (an
// empty file is what a writer that truncates in place would show), 2 when
// it never saw a record at all.
int RunReader(const std::string& key, const std::string& stop) {
  UniqueHandle stop_event(
      OpenEventW(SYNCHRONIZE, FALSE, EventName(stop).c_str()));
  if (!stop_event) return 3;
  const std::wstring path = ScopedKey::HeartbeatPath(key);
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
    flatbuffers::Verifier verifier(content.data(), read);
    if (!fbs::VerifyStoredHeartbeatsBuffer(verifier)) return 1;
    ++records;
  }
  return records > 0 ? 0 : 2;
}

// Holds the file at `path` open for reading with the sharing `sharing`
// ("r", "w", "d" combined) for `hold_ms`; signals `ready` once it is open.
int RunFileHolder(const std::wstring& path, const std::string& sharing,
                  int hold_ms, const std::string& ready) {
  DWORD share = 0;
  if (sharing.find('r') != std::string::npos) share |= FILE_SHARE_READ;
  if (sharing.find('w') != std::string::npos) share |= FILE_SHARE_WRITE;
  if (sharing.find('d') != std::string::npos) share |= FILE_SHARE_DELETE;
  UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
  UniqueHandle ready_event(
      OpenEventW(EVENT_MODIFY_STATE, FALSE, EventName(ready).c_str()));
  if (!file || !ready_event) return 3;
  SetEvent(ready_event.get());
  Sleep(hold_ms);
  return 0;
}

// Holds the lock of `key`'s file for `hold_ms`; signals `ready` once held.
int RunLockHolder(const std::string& key, int hold_ms,
                  const std::string& ready) {
  UniqueHandle ready_event(
      OpenEventW(EVENT_MODIFY_STATE, FALSE, EventName(ready).c_str()));
  StopSignal never;
  FileLock lock;
  if (!ready_event || lock.Acquire(ScopedKey::HeartbeatPath(key) + L".lock",
                                   FileLock::Exclusive,
                                   FileWait(GetTickCount64() + 10000, never)) !=
                          WaitOutcome::Done) {
    return 3;
  }
  SetEvent(ready_event.get());
  Sleep(hold_ms);
  return 0;
}

// Takes the lock of `key`'s file as the lock's protocol says, holds it for
// `hold_ms` and takes it again at once, as fast as the system allows: one
// handle, blocking waits. Until told to stop; signals `ready` after the
// first time.
int RunLockLooper(const std::string& key, int hold_ms, const std::string& ready,
                  const std::string& stop) {
  UniqueHandle ready_event(
      OpenEventW(EVENT_MODIFY_STATE, FALSE, EventName(ready).c_str()));
  UniqueHandle stop_event(
      OpenEventW(SYNCHRONIZE, FALSE, EventName(stop).c_str()));
  const std::wstring lock_path = ScopedKey::HeartbeatPath(key) + L".lock";
  UniqueFileHandle file(
      CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, 0, nullptr));
  if (!ready_event || !stop_event || !file) return 3;
  auto lock = [&](DWORD byte) {
    OVERLAPPED at{};
    at.Offset = byte;
    return LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
  };
  auto unlock = [&](DWORD byte) {
    OVERLAPPED at{};
    at.Offset = byte;
    return UnlockFileEx(file.get(), 0, 1, 0, &at);
  };
  for (;;) {
    if (!lock(FileLock::kGateByte) || !lock(FileLock::kLockByte) ||
        !unlock(FileLock::kGateByte)) {
      return 1;
    }
    SetEvent(ready_event.get());
    Sleep(hold_ms);
    const bool stopping =
        WaitForSingleObject(stop_event.get(), 0) == WAIT_OBJECT_0;
    if (!unlock(FileLock::kLockByte)) return 1;
    if (stopping) return 0;
  }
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
  if (role == "hold-file" && argc == 7) {
    return RunFileHolder(ScopedKey::HeartbeatPath(argv[3]), argv[4],
                         std::atoi(argv[5]), argv[6]);
  }
  if (role == "hold-lock" && argc == 6) {
    return RunLockHolder(argv[3], std::atoi(argv[4]), argv[5]);
  }
  if (role == "loop-lock" && argc == 7) {
    return RunLockLooper(argv[3], std::atoi(argv[4]), argv[5], argv[6]);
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
