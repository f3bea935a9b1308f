/*
 * Checks what the logging functions write, in two ways. Cases about the real outputs or the end of
 * the process start this same program again with a flag; main then runs one named scenario in
 * place of the tests, and the parent compares the child's standard output, debugger lines and exit
 * code. The remaining cases log in this process, two of them with standard output captured. The
 * program also replaces the global operator new to count allocations, which is how a test can show
 * that logging a message makes none.
 */
#include "log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <thread>

#include "platform/mutex.h"
#include "tests/debugged_child.h"

namespace {

// Atomic because several threads of this program allocate at the same time.
std::atomic<long> g_allocations{0};

}  // namespace

// Counts every allocation of the test program.
void* operator new(size_t size) {
  ++g_allocations;
  // malloc(0) may return null, which would be mistaken for exhausted memory, so an empty request
  // asks for one byte.
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
// The sized form is replaced too, so that memory taken with malloc goes back through free
// whichever form the compiler calls.
void operator delete(void* memory, size_t) noexcept { std::free(memory); }

namespace firebase {
namespace {

// The scenario name follows directly, as in "--log-child=warning".
constexpr char kChildFlag[] = "--log-child=";
// Standard output is in text mode, so "\n" reaches the pipe as CR LF.
const std::string kEnd = "\r\n";

// What the child runs, by name; each logs and returns.
void RunChildScenario(const std::string& name) {
  if (name == "warning") {
    LogWarning("value %d of %s", 42, "x");
  } else if (name == "debug") {
    LogDebug("hidden %d", 1);
  } else if (name == "long") {
    // 600 characters, to exceed the 510 that a message keeps.
    LogError("%s", std::string(600, 'z').c_str());
  } else if (name == "percent") {
    // The percent signs belong to the argument. If the finished text were used as a format again,
    // they would ask for arguments that do not exist.
    LogInfo("%s", "100%d %s");
  } else if (name == "assert") {
    LogAssert("broken %d", 7);
    // Reached only if LogAssert returned; the parent compares the whole output, so this extra line
    // would fail its test. The flush gets it out however the process ends.
    std::puts("still running");
    std::fflush(stdout);
  } else if (name == "abandoned_mutex") {
    // A thread that ends while holding a recursive mutex abandons it; the
    // next wait does not succeed normally, which breaks an invariant.
    Mutex mutex(Mutex::Recursive);
    // The thread ends without a release, and the join makes sure that it has ended before the next
    // wait begins.
    std::thread([&mutex] { mutex.Acquire(); }).join();
    mutex.Acquire();
    std::puts("still running");
    std::fflush(stdout);
  } else if (name == "many") {
    for (int i = 0; i < 2000; ++i) LogInfo("%s", std::string(500, 'm').c_str());
  } else if (name == "beside_other_output") {
    // Writes for as long as the lines are logged.
    std::atomic<bool> logging{true};
    std::thread other([&logging] {
      // The upper bound ends the thread even if the flag were never cleared.
      for (int i = 0; logging && i < 100000; ++i) {
        std::fputs("other thread\n", stdout);
        std::this_thread::yield();
      }
    });
    for (int i = 0; i < 1000; ++i) LogInfo("core line %d", i);
    // Cleared before the join, which would otherwise wait for all 100000 rounds.
    logging = false;
    other.join();
  } else if (name == "loggers") {
    // The two dropped messages have different causes. The first is a warning that the process
    // threshold of info would let pass but this logger's own level does not; the second is a debug
    // message stopped by the process threshold.
    Logger strict(&SystemLogger::Get(), kLogLevelError);
    strict.LogWarning("dropped by the app logger");
    strict.LogError("kept %s", "error");
    Logger open(&SystemLogger::Get());
    open.LogDebug("dropped by the process threshold");
    open.LogInfo("kept info");
  }
}

// Widens the flag character by character, which is right for ASCII only. It goes into the command
// line unquoted, so a scenario name must not contain spaces.
ChildRun RunChild(const char* scenario) {
  std::string flag = std::string(kChildFlag) + scenario;
  return RunDebuggedChild(std::wstring(flag.begin(), flag.end()));
}

TEST(LogOutputTest, AcceptedMessageReachesBothOutputs) {
  ChildRun run = RunChild("warning");
  EXPECT_EQ(run.standard_output, "WARNING: value 42 of x" + kEnd);
  // The debugger gets the same text without the line end.
  EXPECT_EQ(run.debugger_lines,
            std::vector<std::string>{"WARNING: value 42 of x"});
  EXPECT_EQ(run.exit_code, 0u);
}

TEST(LogOutputTest, MessageBelowTheThresholdWritesNothing) {
  ChildRun run = RunChild("debug");
  EXPECT_EQ(run.standard_output, "");
  EXPECT_TRUE(run.debugger_lines.empty());
  EXPECT_EQ(run.exit_code, 0u);
}

TEST(LogOutputTest, LongMessageIsCutTo510Characters) {
  ChildRun run = RunChild("long");
  // The limit applies to the message alone; with the seven characters of "ERROR: " the line has
  // 517.
  const std::string cut = "ERROR: " + std::string(510, 'z');
  EXPECT_EQ(run.standard_output, cut + kEnd);
  EXPECT_EQ(run.debugger_lines, std::vector<std::string>{cut});
  EXPECT_EQ(run.exit_code, 0u);
}

TEST(LogOutputTest, MessageIsNotFormattedTwice) {
  ChildRun run = RunChild("percent");
  EXPECT_EQ(run.standard_output, "INFO: 100%d %s" + kEnd);
  EXPECT_EQ(run.debugger_lines, std::vector<std::string>{"INFO: 100%d %s"});
  EXPECT_EQ(run.exit_code, 0u);
}

TEST(LogOutputTest, AssertEndsTheProcessAfterWritingItsLine) {
  ChildRun run = RunChild("assert");
  EXPECT_EQ(run.standard_output, "ASSERT: broken 7" + kEnd);
  EXPECT_EQ(run.debugger_lines, std::vector<std::string>{"ASSERT: broken 7"});
  EXPECT_EQ(run.exit_code, 3u);  // abort()
}

TEST(LogOutputTest, FailedMutexWaitIsAnAssertion) {
  ChildRun run = RunChild("abandoned_mutex");
  // The failed condition appears with its macros expanded exactly as the Windows headers spell
  // them, spaces included, so other headers can change this text.
  const std::string line = "ASSERT: ret == ((((DWORD )0x00000000L) ) + 0 )";
  EXPECT_EQ(run.standard_output, line + kEnd);
  EXPECT_EQ(run.debugger_lines, std::vector<std::string>{line});
  EXPECT_EQ(run.exit_code, 3u);
}

TEST(LogOutputTest, LoggersApplyTheirOwnAndTheProcessThreshold) {
  ChildRun run = RunChild("loggers");
  EXPECT_EQ(run.standard_output,
            "ERROR: kept error" + kEnd + "INFO: kept info" + kEnd);
  EXPECT_EQ(run.debugger_lines.size(), 2u);
  EXPECT_EQ(run.exit_code, 0u);
}

// Far more than a pipe holds: the output is read while the child writes it.
TEST(LogOutputTest, OutputLargerThanThePipeArrivesWhole) {
  ChildRun run = RunChild("many");
  const std::string line = "INFO: " + std::string(500, 'm') + kEnd;
  // Each line has 6 + 500 + 2 = 508 bytes, which makes 1016000 in total.
  EXPECT_EQ(run.standard_output.size(), 2000 * line.size());
  EXPECT_EQ(run.standard_output.substr(0, line.size()), line);
  EXPECT_EQ(run.debugger_lines.size(), 2000u);
  EXPECT_EQ(run.exit_code, 0u);
}

// Another thread writing to standard output while lines are logged, as a
// plugin does: every line arrives whole, and the core's in order.
TEST(LogOutputTest, LinesStayWholeBesideAnotherThreadsOutput) {
  ChildRun run = RunChild("beside_other_output");
  std::istringstream lines(run.standard_output);
  int core_lines = 0;
  int other_lines = 0;
  for (std::string line; std::getline(lines, line);) {
    // getline splits at LF, so the CR of the text-mode line end is still there.
    if (line == "other thread\r") {
      ++other_lines;
    } else {
      // The number of core lines seen so far is also the number the next one must carry, so a
      // lost, repeated, reordered or torn line fails here.
      ASSERT_EQ(line, "INFO: core line " + std::to_string(core_lines) + "\r");
      ++core_lines;
    }
  }
  EXPECT_EQ(core_lines, 1000);
  // How many there are depends on scheduling, but with none the two threads would not have been
  // writing side by side.
  EXPECT_GT(other_lines, 0);
  EXPECT_EQ(run.exit_code, 0u);
}

TEST(LogTest, ThresholdStartsAtInfo) {
  // Holds as long as no test in this process changes the level before it.
  EXPECT_EQ(GetLogLevel(), kLogLevelInfo);
  EXPECT_EQ(SystemLogger::Get().GetLogLevel(), kLogLevelInfo);
}

TEST(LogTest, ConcurrentMessagesStayWholeLines) {
  const std::string a(300, 'a');
  const std::string b(300, 'b');
  testing::internal::CaptureStdout();
  auto log_many = [](const std::string* text) {
    for (int i = 0; i < 200; ++i) LogInfo("%s", text->c_str());
  };
  std::thread first(log_many, &a);
  std::thread second(log_many, &b);
  first.join();
  second.join();
  std::istringstream lines(testing::internal::GetCapturedStdout());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    // Text captured within the process is compared without a CR, unlike what arrives through the
    // child's pipe.
    ASSERT_TRUE(line == "INFO: " + a || line == "INFO: " + b) << line;
  }
  EXPECT_EQ(count, 400);
}

TEST(LogTest, LoggingAllocatesNothingPerMessage) {
  testing::internal::CaptureStdout();
  // Lets one-time allocations of the first message happen before the count is taken.
  LogInfo("warm-up");
  long before = g_allocations;
  for (int i = 0; i < 500; ++i) {
    LogInfo("accepted %d %s", i, "text");
    LogDebug("dropped %d", i);
    SystemLogger::Get().LogWarning("through the system logger %d", i);
  }
  // Read before the captured text is fetched, since building that string allocates.
  long after = g_allocations;
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(after - before, 0);
}

}  // namespace
}  // namespace firebase

// The flag is handled before GoogleTest starts, so a child writes nothing but its scenario's
// output. Returning normally gives the exit code 0 that the parent expects of scenarios that do
// not abort.
int main(int argc, char** argv) {
  if (argc == 2 && std::strncmp(argv[1], firebase::kChildFlag,
                                std::strlen(firebase::kChildFlag)) == 0) {
    firebase::RunChildScenario(argv[1] + std::strlen(firebase::kChildFlag));
    return 0;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
