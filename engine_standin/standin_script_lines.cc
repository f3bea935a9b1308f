// Reading a script's lines and their requests, and naming where one goes
// wrong.
#include "standin_script_lines.h"

#include <cstring>

namespace standin {
namespace {

// In the order SCRIPT.md describes them.
constexpr const char* kCommands[] = {
    "send",       "raw",         "window", "resize", "dpichange",
    "fontchange", "themechange", "close",  "batch",  "sample",
    "quit",       "crash",       "abort",  "modal",  "hang"};

// The column (from 1) of `at` in `line`, counting characters, not the
// bytes of their UTF-8 encoding.
size_t ColumnOf(const std::string& line, const char* at) {
  size_t column = 1;
  for (const char* c = line.c_str(); c < at; ++c) {
    // In UTF-8 each continuation byte has the form 10xxxxxx, so only a character's first byte adds
    // a column. With "é" (C3 A9) as the one character before `at`, the result is 2, not 3.
    if ((static_cast<unsigned char>(*c) & 0xC0) != 0x80) ++column;
  }
  return column;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool IsScriptFirstLine(const std::string& first_line) {
  static const std::string kByteOrderMark = "\xEF\xBB\xBF";
  const size_t start =
      first_line.rfind(kByteOrderMark, 0) == 0 ? kByteOrderMark.size() : 0;
  // `sizeof` counts the closing zero, hence the - 1. Only the mark's own length is compared, so
  // more text may follow it, and a line shorter than the mark compares unequal.
  return first_line.compare(start, sizeof(kScriptMark) - 1, kScriptMark) == 0;
}

std::vector<ScriptLine> ReadScriptLines(std::istream& file) {
  std::vector<ScriptLine> lines;
  std::string text;
  size_t number = 1;
  while (std::getline(file, text)) {
    ++number;
    // `getline` takes off the "\n" only; a file with Windows line ends still has its "\r" here.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    // Skipped lines have been counted by now, so an error names the line an editor shows.
    if (text.empty() || text[0] == '#') continue;
    lines.push_back({number, text});
  }
  return lines;
}

// Gives an empty string when the line holds only blanks, which `IsCommand` then refuses.
std::string CommandOf(const std::string& line) {
  size_t begin = 0;
  while (begin < line.size() && IsBlank(line[begin])) ++begin;
  size_t end = begin;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  return line.substr(begin, end - begin);
}

bool IsCommand(const std::string& word) {
  for (const char* command : kCommands) {
    if (word == command) return true;
  }
  return false;
}

LineError UnknownCommand(const std::string& word) {
  std::string reason = "unknown command \"" + word + "\"; the commands are";
  for (const char* command : kCommands) {
    reason += std::string(command == kCommands[0] ? " " : ", ") + command;
  }
  return {0, reason};
}

bool ParseRequest(const std::string& line, std::string* channel, Bytes* message,
                  LineError* error) {
  const std::string command = CommandOf(line);
  if (command != "send" && command != "raw") {
    *error = IsCommand(command)
                 ? LineError{0, command +
                                    " is not a request: a batch holds send "
                                    "and raw lines only"}
                 : UnknownCommand(command);
    return false;
  }
  // Only blanks can stand before the command, so `find` hits the command itself and not a later
  // repeat of it. From here on, `at` and the pointers taken from it point into `line`'s own
  // buffer, which `ColumnOf` needs to measure a column.
  const char* at = line.c_str() + line.find(command) + command.size();
  while (IsBlank(*at)) ++at;
  const char* channel_end = at;
  while (*channel_end && !IsBlank(*channel_end)) ++channel_end;
  *channel = std::string(at, channel_end);
  at = channel_end;
  while (IsBlank(*at)) ++at;
  if (command == "raw") {
    // No bytes at all is a message too: an empty one.
    if (channel->empty()) {
      *error = {0, "raw takes a channel and bytes in hex"};
      return false;
    }
    const char* stop = nullptr;
    // `ParseHex` appends, so `message` has to come in empty; after a failure it may hold the bytes
    // read before the bad ones.
    if (!ParseHex(at, message, &stop)) {
      *error = {ColumnOf(line, stop),
                "cannot read the bytes: two hex digits each, blanks between"};
      return false;
    }
    return true;
  }
  if (channel->empty() || *at == '\0') {
    *error = {0, "send takes a channel and a value"};
    return false;
  }
  Writer writer;
  const char* text = at;
  // `ParseValue` moves `text` along as it reads and leaves it where it gave up, which gives the
  // error its column: "send c [1 x]" stops at the x, column 11.
  if (!ParseValue(&text, &writer)) {
    const char* reason = "cannot read the value here";
    if (*text == '\0') {
      reason = "the line ends inside the value";
    } else if (*text == '@') {
      // A custom type out of range leaves `text` on its "@", so that character is enough to choose
      // this reason.
      reason = "cannot read the value here: custom types run from @128 to @255";
    }
    *error = {ColumnOf(line, text), reason};
    return false;
  }
  // Commas and colons count as space here too, so a comma after the value is no error.
  SkipSpace(&text);
  if (*text != '\0') {
    *error = {ColumnOf(line, text), "more after the value"};
    return false;
  }
  *message = writer.bytes();
  return true;
}

std::string ScriptErrorText(size_t line_number, const LineError& error) {
  std::string where = "line " + std::to_string(line_number);
  // Column 0 stands for the whole line and is left out of the text.
  if (error.column) where += ", column " + std::to_string(error.column);
  return "script error: " + where + ": " + error.reason;
}

}  // namespace standin
