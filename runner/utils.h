// Start-up helpers of the process entry: console, command line, text.
// Stateless; called on the entry thread.
#ifndef RUNNER_UTILS_H_
#define RUNNER_UTILS_H_

#include <string>
#include <vector>

// Opens a new console and routes standard output and error to it; silent
// when that fails.
void CreateAndAttachConsole();

// Attaches to the console of the parent process, if it has one, and routes
// standard output and error there unless the parent redirected them.
// True when attached.
bool AttachToParentConsole();

// The command-line arguments after the program name, as UTF-8, in order;
// one that does not convert is kept as an empty string.
std::vector<std::string> GetCommandLineArguments();

// UTF-8 of a zero-terminated UTF-16 text; empty for null or invalid text.
std::string Utf8FromUtf16(const wchar_t* utf16_string);

#endif  // RUNNER_UTILS_H_
