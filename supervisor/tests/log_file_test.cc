#include "log_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crash_dump.h"
#include "platform/text_conversion.h"
#include "tests/test_files.h"

namespace {

constexpr wchar_t kLogNames[][16] = {
    L"tillvo.log",   L"tillvo.0.log", L"tillvo.1.log", L"tillvo.2.log",
    L"tillvo.3.log", L"tillvo.4.log", L"tillvo.5.log", L"tillvo.6.log"};

// Log files in a fresh folder of the test's own, removed afterwards.
class LogFolderTest : public testing::Test {
 protected:
  ~LogFolderTest() override {
    for (const wchar_t* name : kLogNames) DeleteFileW(Path(name).c_str());
  }

  std::wstring Path(const wchar_t* name) const {
    return folder_.path() + L"\\" + name;
  }
  void Write(const wchar_t* name, const std::string& text) {
    folder_.Write(name, text);
  }
  // tillvo.1.log to tillvo.5.log, "one" to "five".
  void WriteOlder() {
    const char* const texts[] = {"one", "two", "three", "four", "five"};
    for (int i = 0; i < 5; ++i) Write(kLogNames[i + 2], texts[i]);
  }
  // The file's text; "(none)" when it is not there.
  std::string Read(const wchar_t* name) const {
    std::ifstream file(Path(name).c_str(), std::ios::binary);
    if (!file) return "(none)";
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // The texts of tillvo.log, tillvo.0.log, ... tillvo.6.log, "-" for a
  // file that is not there: "log:current 0:- 1:one ...".
  std::string Files() const {
    std::string files = "log:";
    for (size_t i = 0; i < sizeof(kLogNames) / sizeof(kLogNames[0]); ++i) {
      if (i > 0) files += " " + std::to_string(i - 1) + ":";
      const std::string text = Read(kLogNames[i]);
      files += text == "(none)" ? "-" : text;
    }
    return files;
  }
  // Opened as a log viewer or agent opens it: others may read and write,
  // but not rename or delete it.
  firebase::UniqueFileHandle Hold(const wchar_t* name,
                                  DWORD sharing = FILE_SHARE_READ |
                                                  FILE_SHARE_WRITE) const {
    return firebase::UniqueFileHandle(
        CreateFileW(Path(name).c_str(), GENERIC_READ, sharing, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  }

  firebase::ScopedWorkingDirectory folder_;
};

SYSTEMTIME Utc(WORD year, WORD month, WORD day, WORD hour, WORD minute,
               WORD second, WORD millisecond = 0) {
  SYSTEMTIME utc = {};
  utc.wYear = year;
  utc.wMonth = month;
  utc.wDay = day;
  utc.wHour = hour;
  utc.wMinute = minute;
  utc.wSecond = second;
  utc.wMilliseconds = millisecond;
  return utc;
}

// The text without the time stamps that begin its lines, each line ending
// in CR LF; "(unstamped line)" in place of a line without one.
std::string Unstamped(const std::string& text) {
  static const std::regex stamp(
      "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z ");
  std::string lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    std::smatch found;
    lines += std::regex_search(line, found, stamp)
                 ? line.substr(found.length()) + "\n"
                 : "(unstamped line) " + line + "\n";
    start = end + 2;
  }
  return lines;
}

void WriteToPipe(HANDLE pipe, const std::string& text) {
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()),
                        &written, nullptr));
  ASSERT_EQ(written, text.size());
}

TEST(LineStamperTest, StampsEachLineAndEndsItWithCrLf) {
  const SYSTEMTIME utc = Utc(2026, 3, 4, 5, 6, 7, 89);
  const std::string t = "2026-03-04T05:06:07.089Z ";
  const struct {
    std::vector<std::string> pieces;
    std::string stamped;
  } cases[] = {
      {{"one\ntwo\n"}, t + "one\r\n" + t + "two\r\n"},
      {{"crlf\r\n"}, t + "crlf\r\n"},
      {{"in ", "pieces", "\n"}, t + "in pieces\r\n"},
      {{"split\r", "\n", "next"}, t + "split\r\n" + t + "next"},
      {{"\n\n"}, t + "\r\n" + t + "\r\n"},
      {{std::string("ze\0ro\n", 6)}, t + "zero\r\n"},
      {{"lone\rcarriage return\n"}, t + "lone\rcarriage return\r\n"},
  };
  for (const auto& c : cases) {
    LineStamper stamper;
    std::string stamped;
    for (const std::string& piece : c.pieces) {
      stamper.Add(piece.data(), piece.size(), utc, &stamped);
    }
    EXPECT_EQ(stamped, c.stamped) << c.pieces[0];
  }
}

TEST_F(LogFolderTest, RotationMovesTheLogFirstAndKeepsFiveOlder) {
  const struct {
    const char* name;
    DWORD sharing;  // of another program's handle on tillvo.log; 0: none
    bool emptied_in_place;
  } cases[] = {
      {"not held", 0, false},
      {"held by a viewer", FILE_SHARE_READ | FILE_SHARE_WRITE, true},
  };
  for (const auto& c : cases) {
    Write(L"tillvo.log", "current");
    WriteOlder();
    firebase::UniqueFileHandle viewer;
    if (c.sharing) {
      viewer = Hold(L"tillvo.log", c.sharing);
      ASSERT_TRUE(viewer) << c.name;
    }
    EXPECT_TRUE(RotateLogFiles(folder_.path())) << c.name;
    EXPECT_EQ(Files(), std::string("log:") + (c.emptied_in_place ? "" : "-") +
                           " 0:- 1:current 2:one 3:two 4:three 5:four 6:-")
        << c.name;
  }
}

// As on a till whose log a viewer keeps open over several starts: each
// rotation keeps what the one before moved.
TEST_F(LogFolderTest, RepeatedRotationsWhileHeldKeepEveryFile) {
  Write(L"tillvo.log", "");
  firebase::UniqueFileHandle viewer = Hold(L"tillvo.log");
  ASSERT_TRUE(viewer);
  for (const char* run : {"run 1", "run 2", "run 3"}) {
    std::ofstream(Path(L"tillvo.log").c_str(), std::ios::binary | std::ios::app)
        << run;
    EXPECT_TRUE(RotateLogFiles(folder_.path())) << run;
  }
  EXPECT_EQ(Files(), "log: 0:- 1:run 3 2:run 2 3:run 1 4:- 5:- 6:-");
}

TEST_F(LogFolderTest, RotationThatCannotMoveTheLogDeletesNothing) {
  Write(L"tillvo.log", "current");
  Write(L"tillvo.1.log", "one");
  Write(L"tillvo.5.log", "five");
  // Held without letting anyone write: it can be neither moved nor emptied.
  firebase::UniqueFileHandle holder = Hold(L"tillvo.log", FILE_SHARE_READ);
  ASSERT_TRUE(holder);
  EXPECT_FALSE(RotateLogFiles(folder_.path()));
  EXPECT_EQ(Files(), "log:current 0:- 1:one 2:- 3:- 4:- 5:five 6:-");
}

// An older file held open stops the move up at its number; the next
// rotation finishes it and fills the gap, deleting nothing more.
TEST_F(LogFolderTest, RotationPastAHeldOlderFileFinishesNextTime) {
  Write(L"tillvo.log", "first");
  WriteOlder();
  {
    firebase::UniqueFileHandle viewer = Hold(L"tillvo.3.log");
    ASSERT_TRUE(viewer);
    EXPECT_TRUE(RotateLogFiles(folder_.path()));
    EXPECT_EQ(Files(), "log:- 0:first 1:one 2:two 3:three 4:- 5:four 6:-");
  }
  Write(L"tillvo.log", "second");
  EXPECT_FALSE(RotateLogFiles(folder_.path()));
  EXPECT_EQ(Files(), "log:second 0:- 1:first 2:one 3:two 4:three 5:four 6:-");
}

TEST_F(LogFolderTest, StartRotatesOnlyAFileOverTheLimit) {
  const std::string full(4096, 'x');
  const struct {
    const char* name;
    std::string log;
    bool rotated;
  } cases[] = {
      {"at the limit", full, false},
      {"a byte over", full + "y", true},
  };
  for (const auto& c : cases) {
    Write(L"tillvo.log", c.log);
    Write(L"tillvo.1.log", "one");
    std::string error;
    std::unique_ptr<LogWriter> writer =
        LogWriter::Start(folder_.path(), 4096, &error);
    ASSERT_TRUE(writer) << c.name << error;
    writer.reset();
    EXPECT_EQ(Read(L"tillvo.log"), c.rotated ? "" : c.log) << c.name;
    EXPECT_EQ(Read(L"tillvo.1.log"), c.rotated ? c.log : "one") << c.name;
    EXPECT_EQ(Read(L"tillvo.2.log"), c.rotated ? "one" : "(none)") << c.name;
    DeleteFileW(Path(L"tillvo.2.log").c_str());
  }
}

TEST_F(LogFolderTest, WriterAppendsStampedLinesUntilFinished) {
  Write(L"tillvo.log", "earlier run\r\n");
  std::string error;
  std::unique_ptr<LogWriter> writer =
      LogWriter::Start(folder_.path(), kLogRotateBytes, &error);
  ASSERT_TRUE(writer) << error;
  WriteToPipe(writer->pipe(), "a line\nin two ");
  WriteToPipe(writer->pipe(), "pieces\r\n");
  writer->Finish(5000);
  // Finished: on file now, and nothing later gets there.
  const std::string finished = Read(L"tillvo.log");
  WriteToPipe(writer->pipe(), "after the end\n");
  writer.reset();
  EXPECT_EQ(Read(L"tillvo.log"), finished);
  EXPECT_EQ(finished.substr(0, 13), "earlier run\r\n");
  EXPECT_EQ(Unstamped(finished.substr(13)), "a line\nin two pieces\n");
}

// Two threads write lines while the file rotates at 16 KiB: every line is
// in the files once, whole and stamped, and no file is over the limit.
TEST_F(LogFolderTest, WriterRotatesDuringTheRunBetweenWholeLines) {
  std::string error;
  std::unique_ptr<LogWriter> writer =
      LogWriter::Start(folder_.path(), 16 * 1024, &error);
  ASSERT_TRUE(writer) << error;
  auto write_lines = [&writer](char name) {
    for (int i = 0; i < 300; ++i) {
      char line[80];
      std::snprintf(line, sizeof(line), "thread %c line %03d %s\n", name, i,
                    std::string(40, name).c_str());
      DWORD written = 0;
      WriteFile(writer->pipe(), line, static_cast<DWORD>(std::strlen(line)),
                &written, nullptr);
    }
  };
  std::thread first(write_lines, 'a');
  std::thread second(write_lines, 'b');
  first.join();
  second.join();
  writer->Finish(5000);
  writer.reset();
  std::map<std::string, int> seen;
  for (const wchar_t* name : kLogNames) {
    const std::string text = Read(name);
    if (text == "(none)") continue;
    EXPECT_LE(text.size(), 16u * 1024) << firebase::NativeToUtf8(name);
    std::istringstream lines(Unstamped(text));
    for (std::string line; std::getline(lines, line);) ++seen[line];
  }
  EXPECT_EQ(Read(L"tillvo.0.log"), "(none)");
  EXPECT_NE(Read(L"tillvo.3.log"), "(none)");
  EXPECT_EQ(seen.size(), 600u);
  for (const auto& line : seen) {
    EXPECT_EQ(line.second, 1) << line.first;
    EXPECT_TRUE(std::regex_match(
        line.first, std::regex("thread ([ab]) line [0-9]{3} \\1{40}")))
        << line.first;
  }
}

TEST_F(LogFolderTest, AFolderThatIsNotThereIsAnErrorNotACrash) {
  std::string error;
  EXPECT_FALSE(
      LogWriter::Start(folder_.path() + L"\\missing", kLogRotateBytes, &error));
  EXPECT_NE(error.find("cannot open "), std::string::npos) << error;
  EXPECT_NE(error.find("missing\\tillvo.log (error 3)"), std::string::npos)
      << error;
}

TEST(RunStartLineTest, NamesTimeVersionProcessAndQuotedArguments) {
  const SYSTEMTIME utc = Utc(2026, 3, 4, 5, 6, 7);
  EXPECT_EQ(RunStartLine(utc, "2.0.13+1", 4242, {}),
            "---- tillvo 2.0.13+1 started 2026-03-04 05:06:07 UTC, process "
            "4242, arguments []\r\n");
  EXPECT_EQ(
      RunStartLine(utc, "2.0.13+1", 7,
                   {"plain", "two words", "", "say \"hi\"", "C:\\till\\",
                    "line\nbreak", "Kassa \xC3\xB6\xE2\x82\xAC"}),
      "---- tillvo 2.0.13+1 started 2026-03-04 05:06:07 UTC, process 7, "
      "arguments [\"plain\", \"two words\", \"\", \"say \\\"hi\\\"\", "
      "\"C:\\\\till\\\\\", \"line\\x0abreak\", \"Kassa \xC3\xB6\xE2\x82\xAC\"]"
      "\r\n");
}

TEST(RunEndLineTest, NamesTimeProcessExitCodeAndCause) {
  const SYSTEMTIME utc = Utc(2026, 12, 31, 23, 59, 59);
  const std::string head = "---- tillvo ended 2026-12-31 23:59:59 UTC, ";
  const struct {
    DWORD exit_code;
    const char* cause;
    std::string line;
  } cases[] = {
      {0, nullptr, head + "process 7, exit code 0\r\n"},
      {7, "exit code set by a module",
       head + "process 7, exit code 7: exit code set by a module\r\n"},
      {0xFFFF, "closed", head + "process 7, exit code 65535: closed\r\n"},
      {0xC0000409, "ended by an exception that no handler saw",
       head + "process 7, exit code 0xC0000409: ended by an exception that "
              "no handler saw\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunEndLine(utc, 7, c.exit_code, c.cause), c.line);
  }
}

// Rotation is decided by the whole next line: a line never spans two files,
// one longer than the limit goes whole into a fresh file, and the files
// before it keep their lines.
TEST_F(LogFolderTest, WriterRotatesBeforeALineThatDoesNotFit) {
  Write(L"tillvo.log", std::string(90, 'e') + "\r\n");
  std::string error;
  std::unique_ptr<LogWriter> writer =
      LogWriter::Start(folder_.path(), 200, &error);
  ASSERT_TRUE(writer) << error;
  // Each stamped line takes 25 bytes of stamp and two of line end.
  WriteToPipe(writer->pipe(), std::string(70, 'a') + "\n");     // 97: fits
  WriteToPipe(writer->pipe(), std::string(50, 'b') + "\n");     // 77: next file
  WriteToPipe(writer->pipe(), std::string(70000, 'c') + "\n");  // longer
  WriteToPipe(writer->pipe(), "d\n");
  writer->Finish(5000);
  writer.reset();
  EXPECT_EQ(Unstamped(Read(L"tillvo.3.log").substr(92)),
            std::string(70, 'a') + "\n");
  EXPECT_EQ(Unstamped(Read(L"tillvo.2.log")), std::string(50, 'b') + "\n");
  EXPECT_EQ(Unstamped(Read(L"tillvo.1.log")), std::string(70000, 'c') + "\n");
  EXPECT_EQ(Unstamped(Read(L"tillvo.log")), "d\n");
}

TEST(CrashDumpNameTest, SortsByTimeAndNamesTheProcess) {
  EXPECT_EQ(CrashDumpName(Utc(2026, 12, 16, 9, 3, 5), 4242),
            L"tillvo-20261216T090305Z-4242.dmp");
}

}  // namespace
