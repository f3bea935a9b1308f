// Crash dumps: once installed, an unhandled exception on any thread of the
// process, or its end through SIGABRT (abort(), which is how the Assert
// level ends it), writes a minidump to the given folder, named by the time
// in UTC and the process id, keeps the newest kKeptCrashDumps there, writes
// one line naming the dump to standard error, and ends the process: with
// the exception's code, or 3 as abort() does. Install once, at start, on the
// entry thread; the handling lives until the process ends.
#ifndef RUNNER_CRASH_DUMP_H_
#define RUNNER_CRASH_DUMP_H_

#include <windows.h>

#include <cstddef>
#include <string>

constexpr size_t kKeptCrashDumps = 10;

// `folder` may be empty when it could not be had: a crash then ends the
// process with its line and code, without a dump.
void InstallCrashDumps(const std::wstring& folder);

// tillvo\crashes under the user's local application data, created when
// missing; empty, with one line on the debugger output saying why, when it
// cannot be had.
std::wstring CrashDumpFolder();

// "tillvo-20261216T143005Z-4242.dmp": sorts by time.
std::wstring CrashDumpName(const SYSTEMTIME& utc, DWORD process_id);

// Deletes the dumps of `folder` (tillvo-*.dmp) that sort before the newest
// `keep`.
void PruneCrashDumps(const std::wstring& folder, size_t keep);

#endif  // RUNNER_CRASH_DUMP_H_
