/*
 * Checks how the log file is opened and rotated, using real files, and the exact text of a run's
 * start line and a crash dump's name. The folder tests put files in place, call OpenLogFile and
 * read the results back; the formatting tests pass in a fixed time and process number, so their
 * results never vary.
 */
#include "log_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "crash_dump.h"
#include "tests/test_files.h"

namespace {

// Log files in a fresh folder of the test's own, removed afterwards.
class LogFolderTest : public testing::Test {
 protected:
  void Write(const wchar_t* name, const std::string& text) {
    folder_.Write(name, text);
  }
  // The file's text; "(none)" when it is not there.
  std::string Read(const wchar_t* name) const {
    // Binary mode keeps \r\n as written; text mode would turn it into \n and the comparisons would
    // fail.
    std::ifstream file((folder_.path() + L"\\" + name).c_str(),
                       std::ios::binary);
    if (!file) return "(none)";
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // Every file a test makes is written first, so that it is removed.
  firebase::ScopedWorkingDirectory folder_;
};

SYSTEMTIME Utc(WORD year, WORD month, WORD day, WORD hour, WORD minute,
               WORD second) {
  SYSTEMTIME utc = {};
  utc.wYear = year;
  utc.wMonth = month;
  utc.wDay = day;
  utc.wHour = hour;
  utc.wMinute = minute;
  utc.wSecond = second;
  return utc;
}

TEST_F(LogFolderTest, AppendsTheFirstLineToWhatIsThere) {
  Write(L"tillvo.log", "earlier run\r\n");
  std::string error;
  firebase::UniqueFileHandle file =
      OpenLogFile(folder_.path(), "---- this run\r\n", &error);
  ASSERT_TRUE(file) << error;
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file.get(), "a line\r\n", 8, &written, nullptr));
  // Closed before the read, so that the check does not depend on how the open log is shared.
  file.reset();
  EXPECT_EQ(Read(L"tillvo.log"), "earlier run\r\n---- this run\r\na line\r\n");
  EXPECT_EQ(Read(L"tillvo.1.log"), "(none)");
}

TEST_F(LogFolderTest, RotatesOnlyAFileOverOneMebibyteKeepingFiveOlder) {
  // The limit itself still fits: a log of 1,048,576 bytes is appended to, one of 1,048,577 is
  // rotated.
  const std::string full(1024 * 1024, 'x');
  const struct {
    const char* name;
    std::string log;
    bool rotated;
  } cases[] = {
      {"exactly 1 MiB", full, false},
      {"1 MiB and a byte", full + "y", true},
  };
  for (const auto& c : cases) {
    Write(L"tillvo.log", c.log);
    Write(L"tillvo.1.log", "one");
    Write(L"tillvo.2.log", "two");
    Write(L"tillvo.3.log", "three");
    Write(L"tillvo.4.log", "four");
    Write(L"tillvo.5.log", "five");
    std::string error;
    // The returned handle is a temporary that goes with this statement, so it is not held during
    // the reads below or the next case's writes.
    ASSERT_TRUE(OpenLogFile(folder_.path(), "new\r\n", &error))
        << c.name << error;
    if (c.rotated) {
      // Each text moves up one number: the full log becomes 1, "one" becomes 2, "four" becomes 5,
      // and "five" is dropped.
      EXPECT_EQ(Read(L"tillvo.log"), "new\r\n") << c.name;
      EXPECT_EQ(Read(L"tillvo.1.log"), c.log) << c.name;
      EXPECT_EQ(Read(L"tillvo.2.log"), "one") << c.name;
      EXPECT_EQ(Read(L"tillvo.5.log"), "four") << c.name;
    } else {
      EXPECT_EQ(Read(L"tillvo.log"), c.log + "new\r\n") << c.name;
      EXPECT_EQ(Read(L"tillvo.1.log"), "one") << c.name;
      EXPECT_EQ(Read(L"tillvo.5.log"), "five") << c.name;
    }
    EXPECT_EQ(Read(L"tillvo.6.log"), "(none)") << c.name;
  }
}

TEST_F(LogFolderTest, AFolderThatIsNotThereIsAnErrorNotACrash) {
  std::string error;
  firebase::UniqueFileHandle file =
      OpenLogFile(folder_.path() + L"\\missing", "line\r\n", &error);
  EXPECT_FALSE(file);
  EXPECT_NE(error.find("cannot open "), std::string::npos) << error;
  // Windows error 3 is a path not found, here the folder; a missing file alone would be error 2.
  EXPECT_NE(error.find("missing\\tillvo.log (error 3)"), std::string::npos)
      << error;
}

TEST(RunStartLineTest, NamesTimeVersionProcessAndQuotedArguments) {
  const SYSTEMTIME utc = Utc(2026, 3, 4, 5, 6, 7);
  EXPECT_EQ(RunStartLine(utc, "2.0.13+1", 4242, {}),
            "---- tillvo 2.0.13+1 started 2026-03-04 05:06:07 UTC, process "
            "4242, arguments []\r\n");
  // Quotes and backslashes gain a backslash and the line break becomes \x0a, so the entry stays on
  // one line; UTF-8 text passes unchanged. An empty argument shows as "", unlike the [] of a run
  // without arguments.
  EXPECT_EQ(
      RunStartLine(utc, "2.0.13+1", 7,
                   {"plain", "two words", "", "say \"hi\"", "C:\\till\\",
                    "line\nbreak", "Kassa \xC3\xB6\xE2\x82\xAC"}),
      "---- tillvo 2.0.13+1 started 2026-03-04 05:06:07 UTC, process 7, "
      "arguments [\"plain\", \"two words\", \"\", \"say \\\"hi\\\"\", "
      "\"C:\\\\till\\\\\", \"line\\x0abreak\", \"Kassa \xC3\xB6\xE2\x82\xAC\"]"
      "\r\n");
}

// Zero-padded fields from the year down make name order time order: 9:03:05 gives 090305.
TEST(CrashDumpNameTest, SortsByTimeAndNamesTheProcess) {
  EXPECT_EQ(CrashDumpName(Utc(2026, 12, 16, 9, 3, 5), 4242),
            L"tillvo-20261216T090305Z-4242.dmp");
}

}  // namespace
