// Start-up helpers of the process entry: the standard streams of a till
// that runs alone, command line, text. Stateless; called on the entry thread.
#ifndef RUNNER_UTILS_H_
#define RUNNER_UTILS_H_

#include <windows.h>

#include <string>
#include <vector>

#include "stream_routes.h"

// Decides and applies the routes for this process. `version` goes into the
// log file's first line; `install_key` names the install's log folder (see
// ClaimLogFolder).
void SetUpStandardStreams(const char* version, const std::wstring& install_key);

// The command-line arguments after the program name, as UTF-8, in order;
// one that does not convert is kept as an empty string.
std::vector<std::string> GetCommandLineArguments();

// UTF-8 of a zero-terminated UTF-16 text; empty for null or invalid text.
std::string Utf8FromUtf16(const wchar_t* utf16_string);

// "error N: <the system's text for N>", the text without its line break;
// "no Windows error" for 0, which a failing call may leave.
std::string WindowsErrorText(DWORD error);

// Why the run cannot start: "tillvo: cannot make <what> (<error text>)" on
// standard error, which is in the log when the run has one.
void ReportStartFailure(const char* what, DWORD error);

#endif  // RUNNER_UTILS_H_
