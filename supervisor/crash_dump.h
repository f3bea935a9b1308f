// The till's crash paths: once installed, an unhandled exception on any
// thread of the process, its end through SIGABRT (abort(), which is how the
// Assert level ends it), an invalid parameter, a pure call or
// std::terminate, each in the host's runtime and in ucrtbase (whose
// terminate handler is the entry thread's: terminate elsewhere ends in
// abort()), is handed to the supervisor,
// allocating nothing, and the crashed thread waits for the supervisor to
// write the line and the dump and end the process. Without a supervisor,
// or once it is gone, the process handles the crash itself: it writes one
// line naming the crash and its dump to standard error, then a minidump to
// the given folder, named by the time in UTC and the process id, and ends
// the process: with the exception's code, or 3 as abort() does. A crash always
// ends: a fault inside the handling, or on another thread while it runs, ends
// the process at once with the first crash's code, and a thread made at install
// ends it kCrashHandlingLimitMs after the crash began, dump or no dump; that
// limit is the fallback's alone, since the supervisor bounds its own handling.
// Install once, at start, on the entry thread; the handling lives until the
// process ends.
#ifndef SUPERVISOR_CRASH_DUMP_H_
#define SUPERVISOR_CRASH_DUMP_H_

#include <windows.h>

#include <cstddef>
#include <string>

#include "handover.h"

constexpr size_t kKeptCrashDumps = 10;
constexpr DWORD kCrashHandlingLimitMs = 5000;

// `handover` is the supervisor's block, or null when the till runs alone.
// `folder` may be empty when it could not be had: a crash then ends the
// process with its line and code, without a dump. Prunes the folder's older
// dumps (the crashed process does not: its own dump must be there for its
// line). Keeps stack for the handling on the calling thread after a stack
// overflow.
void InstallCrashDumps(const std::wstring& folder,
                       tillvo::HandoverBlock* handover);

// Returns at once unless a crash's handling has begun on another thread,
// and then never: that handling ends the process with the crash's code
// within kCrashHandlingLimitMs. Called before a normal end, which would
// otherwise end the process under the handling, with no dump and a code
// that says all went well.
void AwaitCrashHandling();

// tillvo\crashes under the user's local application data, created when
// missing; empty, with one line on the debugger output saying why, when it
// cannot be had.
std::wstring CrashDumpFolder();

// Formats the line that names a crash into `line`, allocating nothing:
// "tillvo: <cause> 0x<code> on thread <id>, crash dump <folder>\<name>",
// or with "no crash dump: no folder for it" when `dump_name` is null; it
// ends in CR LF. Its length.
int FormatCrashLine(char* line, size_t room, const char* cause, DWORD code,
                    DWORD thread_id, const char* folder, const char* dump_name);

// "tillvo-20261216T143005Z-4242.dmp".
std::wstring CrashDumpName(const SYSTEMTIME& utc, DWORD process_id);

// Deletes the dumps of `folder` (tillvo-*.dmp) older than the newest
// `keep`, by last write time: a name made by a clock that was wrong says
// nothing about which dump is newest.
void PruneCrashDumps(const std::wstring& folder, size_t keep);

#endif  // SUPERVISOR_CRASH_DUMP_H_
