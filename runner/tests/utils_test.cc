/*
 * Checks the conversion of UTF-16 text to UTF-8 and the choice of where standard output and error
 * go. The second needs no real console: DecideStreamRoutes puts its questions to a StreamQuestions
 * object, here a fake with preset answers that counts the calls, and each table row fixes both the
 * routes and the counts.
 */
#include "utils.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8FromUtf16Test, ConvertsOrGivesEmpty) {
  const struct {
    const char* name;
    const wchar_t* utf16;
    std::string utf8;
  } cases[] = {
      {"null", nullptr, ""},
      {"empty", L"", ""},
      {"ASCII", L"Kassa 2", "Kassa 2"},
      {"two-byte and three-byte", L"\u00f6\u20ac", "\xC3\xB6\xE2\x82\xAC"},
      {"surrogate pair", L"\xD83D\xDED2", "\xF0\x9F\x9B\x92"},
      {"unpaired surrogate", L"a\xD800z", ""},
  };
  // One unpaired surrogate empties the whole result, rather than losing just that unit. The valid
  // pair D83D DED2 is one character, U+1F6D2, and takes four bytes.
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8FromUtf16(c.utf16), c.utf8) << c.name;
  }
}

}  // namespace

namespace {

// Answers as Windows does: attaching to a console gives a process without
// standard handles the console's, so a stream asked for after attaching
// always seems to have a target.
class FakeStreams : public StreamQuestions {
 public:
  FakeStreams(bool output_target, bool error_target, bool console,
              bool log_file)
      : output_target_(output_target),
        error_target_(error_target),
        console_(console),
        log_file_(log_file) {}

  bool HasTarget(DWORD standard_handle) override {
    // Both streams must be asked about before attaching: a later question would get true here, and
    // the "console" row would end as kKept instead of kConsole.
    if (attached_) return true;
    return standard_handle == STD_OUTPUT_HANDLE ? output_target_
                                                : error_target_;
  }
  bool AttachConsole() override {
    ++attach_calls;
    // A failed attach leaves the preset answers in force.
    attached_ = console_;
    return console_;
  }
  bool OpenLogFile() override {
    ++log_file_calls;
    return log_file_;
  }

  int attach_calls = 0;
  int log_file_calls = 0;

 private:
  bool output_target_;
  bool error_target_;
  bool console_;
  bool log_file_;
  bool attached_ = false;
};

TEST(DecideStreamRoutesTest, KeepsTargetsAndRoutesTheRestOnce) {
  using R = StreamRoute;
  const struct {
    const char* name;
    bool output_target, error_target, console, log_file;
    R output, error;
    bool resync;
    int attach_calls, log_file_calls;
  } cases[] = {
      // Started directly from a shell under Wine, or redirected: nothing
      // is attached or opened.
      {"both redirected", true, true, true, true, R::kKept, R::kKept, false, 0,
       0},
      // Started from a console shell.
      {"console", false, false, true, true, R::kConsole, R::kConsole, true, 1,
       0},
      {"output redirected, console", true, false, true, true, R::kKept,
       R::kConsole, true, 1, 0},
      {"error redirected, console", false, true, true, true, R::kConsole,
       R::kKept, true, 1, 0},
      // Started from the Start menu.
      {"no console", false, false, false, true, R::kLogFile, R::kLogFile, false,
       1, 1},
      {"error redirected, no console", false, true, false, true, R::kLogFile,
       R::kKept, false, 1, 1},
      {"no console, no log file", false, false, false, false, R::kKept,
       R::kKept, false, 1, 1},
  };
  // The counts pin the order of choice: the console is tried once if either stream lacks a target,
  // and the log file only when that fails, once for both. If the log fails too, the streams stay
  // kKept. The engine is resynced only where a stream went to the console.
  for (const auto& c : cases) {
    FakeStreams streams(c.output_target, c.error_target, c.console, c.log_file);
    const StreamRoutes routes = DecideStreamRoutes(streams);
    EXPECT_EQ(routes.output, c.output) << c.name;
    EXPECT_EQ(routes.error, c.error) << c.name;
    EXPECT_EQ(routes.resync_engine, c.resync) << c.name;
    EXPECT_EQ(streams.attach_calls, c.attach_calls) << c.name;
    EXPECT_EQ(streams.log_file_calls, c.log_file_calls) << c.name;
  }
}

}  // namespace
