// A stand-in script's lines: their numbers in the file, the requests they
// hold, and what a script error says about a line that holds none.
#include "../standin_script_lines.h"

#include <gtest/gtest.h>

#include <sstream>

namespace standin {
namespace {

// The mark counts only at the very start of the line, or after one whole UTF-8 byte order mark.
// Two of its three bytes, two marks in a row or a leading blank make the line an ordinary one.
// Text after the mark is allowed, and so is the carriage return that stays when a CRLF file is
// read up to its line feed.
TEST(ScriptLinesTest, FirstLineMarksAScript) {
  struct Case {
    const char* line;
    bool script;
  } cases[] = {
      {"#!tillvo-standin-script", true},
      {"#!tillvo-standin-script\r", true},
      {"#!tillvo-standin-script  plays the till", true},
      // Saved as UTF-8 by a Windows editor.
      {"\xEF\xBB\xBF#!tillvo-standin-script", true},
      {"\xEF\xBB\xBF#!tillvo-standin-scrip", false},
      {"\xEF\xBB#!tillvo-standin-script", false},
      {"\xEF\xBB\xBF\xEF\xBB\xBF#!tillvo-standin-script", false},
      {" #!tillvo-standin-script", false},
      {"send core.initializeCore null", false},
      {"", false},
      {"\xEF\xBB\xBF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(IsScriptFirstLine(c.line), c.script);
  }
}

TEST(ScriptLinesTest, CommandLinesKeepTheirNumbersInTheFile) {
  // The first line, the script's mark, has been read.
  std::istringstream file(
      "# a comment\r\n"
      "window\r\n"
      "\n"
      "  \n"
      "send core.initializeCore null\n"
      "#close\n"
      "close");
  const std::vector<ScriptLine> lines = ReadScriptLines(file);
  // Stops the test on a wrong count, as the indexing below would read past the end.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].number, 3u);
  EXPECT_EQ(lines[0].text, "window");
  EXPECT_EQ(lines[1].number, 5u);
  EXPECT_EQ(lines[1].text, "  ");
  EXPECT_EQ(lines[2].number, 6u);
  EXPECT_EQ(lines[2].text, "send core.initializeCore null");
  EXPECT_EQ(lines[3].number, 8u);
  EXPECT_EQ(lines[3].text, "close");
}

// Blanks and tabs around the parts do not matter. The list [1, "a"] becomes 0c 02 for a list of
// two, 03 and four little-endian bytes for the int32 1, then 07 01 61 for a string of one byte.
TEST(ScriptLinesTest, RequestLinesGiveTheirChannelAndBytes) {
  struct Case {
    const char* line;
    const char* channel;
    Bytes message;
  } cases[] = {
      {"send core.initializeCore null", "core.initializeCore", {0x00}},
      {"  send  c\t[1, \"a\"]  ",
       "c",
       {0x0c, 0x02, 0x03, 0x01, 0x00, 0x00, 0x00, 0x07, 0x01, 0x61}},
      {"raw core.initializeApp 0c 02 07",
       "core.initializeApp",
       {0x0c, 0x02, 0x07}},
      // No bytes: an empty message.
      {"raw app.delete  ", "app.delete", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string channel;
    Bytes message;
    LineError error;
    ASSERT_TRUE(ParseRequest(c.line, &channel, &message, &error))
        << error.reason;
    EXPECT_EQ(channel, c.channel);
    EXPECT_EQ(message, c.message);
  }
}

// Columns start at 1, and 0 blames the line as a whole. In "send c @300 [1]" the value starts at
// column 8. A value cut short is blamed one past the last character: "send c \"no end" has 14, so
// the column is 15. A bad hex pair is blamed at its first digit, so "0g" gives 10, not 11.
TEST(ScriptLinesTest, ABadLineIsNamedByColumnAndReason) {
  const std::string commands =
      "the commands are send, raw, window, resize, dpichange, fontchange, "
      "themechange, close, batch, sample, quit, crash, abort, modal, hang";
  struct Case {
    const char* line;
    size_t column;
    std::string reason;
  } cases[] = {
      {"sedn core.initializeCore null", 0,
       "unknown command \"sedn\"; " + commands},
      {"Send x null", 0, "unknown command \"Send\"; " + commands},
      {"window", 0,
       "window is not a request: a batch holds send and raw lines only"},
      {"send", 0, "send takes a channel and a value"},
      {"send core.initializeCore", 0, "send takes a channel and a value"},
      {"raw ", 0, "raw takes a channel and bytes in hex"},
      // The closing bracket of the outer list is missing.
      {"send core.initializeApp [\"a\", @129 [\"k\", null]", 47,
       "the line ends inside the value"},
      {"send c \"no end", 15, "the line ends inside the value"},
      {"send core.initializeCore @12 null", 26,
       "cannot read the value here: custom types run from @128 to @255"},
      {"send c @300 [1]", 8,
       "cannot read the value here: custom types run from @128 to @255"},
      {"send c [1, x]", 12, "cannot read the value here"},
      {"send core.initializeCore null null", 31, "more after the value"},
      // Columns count characters: "ö€" is five bytes and two characters.
      {"send c [\"ö€\", @x]", 15,
       "cannot read the value here: custom types run from @128 to @255"},
      {"raw c 0c 0g", 10,
       "cannot read the bytes: two hex digits each, blanks between"},
      {"raw c 0c 1", 10,
       "cannot read the bytes: two hex digits each, blanks between"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string channel;
    Bytes message;
    LineError error;
    EXPECT_FALSE(ParseRequest(c.line, &channel, &message, &error));
    EXPECT_EQ(error.column, c.column);
    EXPECT_EQ(error.reason, c.reason);
  }
}

// Column 0 leaves the column out of the text, and any other is named after the line number.
TEST(ScriptLinesTest, AScriptErrorNamesTheLineAndTheColumn) {
  EXPECT_EQ(ScriptErrorText(7, {0, "close takes no values"}),
            "script error: line 7: close takes no values");
  EXPECT_EQ(ScriptErrorText(12, {31, "more after the value"}),
            "script error: line 12, column 31: more after the value");
}

// Names match as whole words and by case: "sends" and "windows" fail although a command begins
// them. Finding the command in a line skips blanks and tabs before it and ends at the next blank.
TEST(ScriptLinesTest, TheCommandsAreKnownByTheirExactNames) {
  for (const char* command :
       {"send", "raw", "window", "resize", "dpichange", "fontchange",
        "themechange", "close", "batch", "sample", "quit", "crash", "abort",
        "modal", "hang"}) {
    EXPECT_TRUE(IsCommand(command)) << command;
  }
  for (const char* word : {"", "Send", "sends", "windows", "#"}) {
    EXPECT_FALSE(IsCommand(word)) << word;
  }
  EXPECT_EQ(CommandOf("  resize 900 500"), "resize");
  EXPECT_EQ(CommandOf("\tclose"), "close");
}

}  // namespace
}  // namespace standin
