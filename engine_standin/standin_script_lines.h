// A stand-in script's lines as the engine reads them: the commands it
// knows, the request of a send or raw line, and where a line goes wrong
// (its line number in the file and, for a bad value, the column). Pure
// functions; any thread.
#ifndef ENGINE_STANDIN_STANDIN_SCRIPT_LINES_H_
#define ENGINE_STANDIN_STANDIN_SCRIPT_LINES_H_

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

#include "standin_script_values.h"

namespace standin {

struct ScriptLine {
  size_t number = 0;  // in the file; its first line is 1
  std::string text;
};

// Why a line does not run; `column` (from 1, in characters) is 0 when the
// fault is the line as a whole.
struct LineError {
  size_t column = 0;
  std::string reason;
};

// The mark a script's first line starts with.
constexpr char kScriptMark[] = "#!tillvo-standin-script";

// True when `first_line` starts with the mark, after a UTF-8 byte-order
// mark, which editors on Windows put in front of a file saved as UTF-8.
bool IsScriptFirstLine(const std::string& first_line);

// The command lines of a script file whose first line has been read:
// blank lines and lines starting with "#" skipped, line ends taken off.
std::vector<ScriptLine> ReadScriptLines(std::istream& file);

// The first word of a line.
std::string CommandOf(const std::string& line);
// True for the commands a script may use.
bool IsCommand(const std::string& word);
// "unknown command X; the commands are send, raw, ...".
LineError UnknownCommand(const std::string& word);

// The channel and the message of a send or raw line; false, with `error`
// set, when the line holds none.
bool ParseRequest(const std::string& line, std::string* channel, Bytes* message,
                  LineError* error);

// "script error: line N: reason", or "script error: line N, column C:
// reason".
std::string ScriptErrorText(size_t line_number, const LineError& error);

}  // namespace standin

#endif  // ENGINE_STANDIN_STANDIN_SCRIPT_LINES_H_
