// The log file of a run whose standard streams had no target at start:
// tillvo.log in tillvo\logs under the user's local application data, where
// each run appends, starting with a line that names it. At start a file
// over kLogRotateBytes becomes tillvo.1.log, the older ones move up one
// number, and tillvo.5.log goes. Stateless; the entry thread calls it once
// at start.
#ifndef RUNNER_LOG_FILE_H_
#define RUNNER_LOG_FILE_H_

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/unique_handle.h"

constexpr uint64_t kLogRotateBytes = 1024 * 1024;
constexpr int kKeptOlderLogFiles = 5;

// The folder of `path` ("tillvo/logs") under the user's local application
// data, created level by level, with backslashes; empty with `error` set
// when it cannot be had.
std::wstring LocalDataFolder(const char* path, std::string* error);

// Rotates the log in `folder` when it is over the limit, opens it for
// appending, shared with other runs, and writes `first_line` (which ends in
// a line break). An invalid handle, with `error` set, when any step fails.
firebase::UniqueFileHandle OpenLogFile(const std::wstring& folder,
                                       const std::string& first_line,
                                       std::string* error);

// The line a run's log starts with: the time in UTC, the version, the
// process id and the arguments after the program name, each quoted, with
// quotes, backslashes and control characters escaped; it ends in CR LF.
std::string RunStartLine(const SYSTEMTIME& utc, const char* version,
                         DWORD process_id,
                         const std::vector<std::string>& arguments);

#endif  // RUNNER_LOG_FILE_H_
