/*
 * Exercises the platform layer with real threads and real Win32 calls. The locking tests make
 * blocking visible through a helper thread that posts a semaphore once it gets through: a short
 * timed wait that fails means the helper is still held up, and a long one that succeeds means it
 * was let go. The text tests compare exact results and error messages. The directory tests share a
 * fixture that looks up the root folder first and afterwards removes the paths a test has listed.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/app_data_dir.h"
#include "platform/mutex.h"
#include "platform/text_conversion.h"
#include "platform/worker_thread.h"

namespace firebase {
namespace {

using Clock = std::chrono::steady_clock;

// Generous: these bound waits that should end at once, not measure them.
constexpr int kPromptly = 10000;

TEST(MutexTest, RecursiveMutexIsFreeAfterAsManyReleasesAsAcquires) {
  Mutex mutex(Mutex::Recursive);
  mutex.Acquire();
  mutex.Acquire();
  mutex.Release();

  // The attempt has to come from another thread, because the owner of a recursive mutex could
  // acquire it again at once.
  Semaphore acquired_elsewhere(0);
  std::thread other([&] {
    MutexLock lock(mutex);
    acquired_elsewhere.Post();
  });
  EXPECT_FALSE(acquired_elsewhere.TimedWait(200));  // still held once
  mutex.Release();
  EXPECT_TRUE(acquired_elsewhere.TimedWait(kPromptly));
  other.join();
}

TEST(MutexTest, NonRecursiveMutexMayBeReleasedByAnotherThread) {
  Mutex mutex(Mutex::NonRecursive);
  mutex.Acquire();
  std::thread releaser([&] { mutex.Release(); });
  // Joined first, so the release has happened before the next thread tries to acquire.
  releaser.join();

  Semaphore acquired(0);
  std::thread acquirer([&] {
    mutex.Acquire();
    acquired.Post();
  });
  EXPECT_TRUE(acquired.TimedWait(kPromptly));
  acquirer.join();

  // Held now, by nobody in particular: a second acquire waits.
  std::thread blocked([&] {
    mutex.Acquire();
    acquired.Post();
  });
  // The earlier post was already consumed, so only the blocked thread could end this wait early.
  EXPECT_FALSE(acquired.TimedWait(200));
  mutex.Release();
  EXPECT_TRUE(acquired.TimedWait(kPromptly));
  blocked.join();
}

TEST(SemaphoreTest, CountsPosts) {
  Semaphore semaphore(0);
  EXPECT_FALSE(semaphore.TryWait());
  semaphore.Post();
  semaphore.Post();
  // Of the two posts, TryWait takes one and Wait the other without blocking, which leaves 0 for
  // the last check.
  EXPECT_TRUE(semaphore.TryWait());
  semaphore.Wait();
  EXPECT_FALSE(semaphore.TryWait());
}

TEST(SemaphoreTest, TimedWaitEndsWithTheTimeOutOrThePost) {
  Semaphore semaphore(0);
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(semaphore.TimedWait(300));
  // Leaves 50 ms of slack for coarse system timers.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250));

  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    semaphore.Post();
  });
  // Passes also if the post comes before the wait, since the semaphore keeps the count.
  EXPECT_TRUE(semaphore.TimedWait(kPromptly));
  poster.join();
}

TEST(WorkerThreadTest, RunsTheRoutineWithItsOwnerAndJoinsOnce) {
  struct Owner {
    std::atomic<int> runs{0};
  } owner;
  WorkerThread thread;
  // The lambda captures nothing, so it reaches its owner only through the pointer argument.
  thread.Start([](void* self) { ++static_cast<Owner*>(self)->runs; }, &owner);
  EXPECT_TRUE(thread.started());
  thread.Join();
  thread.Join();
  EXPECT_FALSE(thread.started());
  EXPECT_EQ(owner.runs, 1);
}

TEST(TextConversionTest, RoundTripsEveryPlane) {
  // Sequences of two, three and four bytes; the last character needs a surrogate pair in UTF-16,
  // so 15 bytes become 10 units.
  const std::string utf8 = "kr\xC3\xB6na \xE2\x82\xAC \xF0\x9D\x84\x9E";
  const std::wstring native = L"kr\u00F6na \u20AC \U0001D11E";
  std::string error = "untouched";
  EXPECT_EQ(Utf8ToNative(utf8, &error), native);
  EXPECT_EQ(
      NativeToUtf8(native.c_str(), static_cast<int>(native.size()), &error),
      utf8);
  EXPECT_EQ(error, "untouched");
}

TEST(TextConversionTest, EmptyAndFailedConversions) {
  std::string error = "untouched";
  EXPECT_EQ(NativeToUtf8(L"", 0, &error), "");
  EXPECT_EQ(Utf8ToNative("", &error), L"");
  EXPECT_EQ(error, "untouched");

  // A null text with a nonzero length gets past the early return for empty input, so the size
  // query itself fails and its error code is reported.
  EXPECT_EQ(NativeToUtf8(nullptr, 4, &error), "");
  EXPECT_EQ(error, "NativeToUtf8 failed with code " +
                       std::to_string(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(NativeToUtf8(nullptr, 4), "");  // without an error string

  // Invalid UTF-8 is refused, not replaced: a stray byte, a cut sequence.
  for (const char* invalid : {"a\xFF", "\xE2\x82"}) {
    // Keeps the second text from passing on the message left by the first.
    error.clear();
    EXPECT_EQ(Utf8ToNative(invalid, &error), L"");
    EXPECT_EQ(error, "Utf8ToNative failed with code " +
                         std::to_string(ERROR_NO_UNICODE_TRANSLATION));
  }
}

TEST(SplitStringTest, KeepsOnlyNonEmptyPieces) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"a//b/", {"a", "b"}}, {"//a", {"a"}}, {"abc", {"abc"}},
      {"///", {}},           {"", {}},       {"x/y/z", {"x", "y", "z"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitString(c.text, '/'), c.pieces) << c.text;
  }
}

// Directories made under the local application data folder of the test's
// own Wine prefix, with names no other run shares, removed afterwards.
class AppDataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unique_ = "tillvo-test-" + std::to_string(GetCurrentProcessId()) + "-" +
              std::to_string(GetTickCount64());
    std::string error;
    root_ = AppDataDir("/", true, &error);
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_FALSE(root_.empty()) << error;
  }

  void TearDown() override {
    // Backwards, because a directory can be removed only once it is empty and parents are listed
    // before their children.
    for (auto path = created_.rbegin(); path != created_.rend(); ++path) {
      std::wstring native = Utf8ToNative(*path);
      // RemoveDirectoryW fails on a plain file, which is then deleted as one.
      if (!RemoveDirectoryW(native.c_str())) DeleteFileW(native.c_str());
    }
  }

  std::string root_;
  std::string unique_;
  std::vector<std::string> created_;
};

TEST_F(AppDataDirTest, CreatesEachLevelAndFindsItAgain) {
  const std::string name = unique_ + "/y";
  const std::string expected = root_ + "/" + unique_ + "/y";
  // Listed before anything is created, so a failed assertion still leaves the paths to TearDown.
  created_ = {root_ + "/" + unique_, expected};

  std::string error;
  // Without the create flag the path is returned, but nothing may appear on disk.
  EXPECT_EQ(AppDataDir(name.c_str(), false, &error), expected);
  EXPECT_EQ(GetFileAttributesW(Utf8ToNative(expected).c_str()),
            INVALID_FILE_ATTRIBUTES);

  // The first round creates both levels; the second must succeed on what already exists.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(AppDataDir(name.c_str(), true, &error), expected) << error;
    DWORD attributes = GetFileAttributesW(Utf8ToNative(expected).c_str());
    // Must stop the test: INVALID_FILE_ATTRIBUTES has every bit set, so the directory check below
    // would pass on it.
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
}

TEST_F(AppDataDirTest, FileInTheWayIsReported) {
  const std::string file = root_ + "/" + unique_;
  created_ = {file};
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // call below.
  std::ofstream(Utf8ToNative(file).c_str()) << "not a directory";

  std::string error;
  EXPECT_EQ(AppDataDir(unique_.c_str(), true, &error), "");
  EXPECT_EQ(error, "Could not create directory " + file +
                       ": non-directory already exists");
}

TEST_F(AppDataDirTest, RefusesMissingAndBackslashedNames) {
  std::string error;
  EXPECT_EQ(AppDataDir("", true, &error), "");
  EXPECT_EQ(error, "AppDataDir failed: no app_name provided");
  // Makes the null name produce the message itself.
  error.clear();
  EXPECT_EQ(AppDataDir(nullptr, true, &error), "");
  EXPECT_EQ(error, "AppDataDir failed: no app_name provided");
  EXPECT_EQ(AppDataDir("a\\b", true, &error), "");
  EXPECT_EQ(error,
            "AppDataDir failed: app_name should not contain backward slashes");
}

}  // namespace
}  // namespace firebase
