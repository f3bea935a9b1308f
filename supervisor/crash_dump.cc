#include "crash_dump.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <vector>

#include "c_runtimes.h"
#include "log_file.h"
#include "minidump.h"
#include "platform/text_conversion.h"
#include "platform/unique_handle.h"
#include "till_handover.h"

namespace {

using tillvo::CrashCause;

// What a dump of an abort() names as its exception: STATUS_FATAL_APP_EXIT.
constexpr DWORD kAbortExceptionCode = 0x40000015;
constexpr UINT kAbortExitCode = 3;
// What Windows' runtime ends a process with after an invalid parameter.
constexpr DWORD kInvalidParameterCode = 0xC0000417;
// Left to the handling on the entry thread after a stack overflow: the
// line takes a few KiB, the dump writer more; without it the handler
// faults again on the overflowed stack and the process ends silently.
constexpr ULONG kStackKeptForHandling = 64 * 1024;
// The time limit's thread only waits.
constexpr SIZE_T kTimeLimitStack = 64 * 1024;
// "tillvo-20261216T143005Z-4242.dmp" and its terminator, with room.
constexpr size_t kDumpNameRoom = 64;
// The line's words around the dump's path, with room.
constexpr size_t kLineRoom = 256;

// Set up at install and never freed: a crash can come until the very end.
// The crash path allocates nothing, since the heap may be what broke, or be
// locked by a thread stopped inside it: its texts go into buffers made
// here, which only the thread that claimed the handling writes.
struct CrashHandling {
  std::wstring folder;
  std::string folder_utf8;
  std::vector<wchar_t> dump_path;
  std::vector<char> line;
  MinidumpWriter dump_writer;
  // The supervisor's block; null when the till runs alone.
  tillvo::HandoverBlock* handover = nullptr;
  // The exit code of the crash that claimed the handling; 0 before.
  LONG exit_code = 0;
  // Set once a crash claimed the handling; the time limit starts then.
  firebase::UniqueHandle crash_began;
  firebase::UniqueHandle time_limit;
};

CrashHandling* g_handling = nullptr;

void WriteToStandardError(const char* text, size_t length) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length),
            &written, nullptr);
}

// What the streams wrote before, the crash's line among it, reaches the log
// file first, within the log's own bound.
void EndProcess(UINT exit_code) {
  FinishLog();
  TerminateProcess(GetCurrentProcess(), exit_code);
}

// An exception code of 0 would look like no claim at all.
LONG ClaimCode(UINT exit_code) {
  return exit_code == 0 ? static_cast<LONG>(0xFFFFFFFF)
                        : static_cast<LONG>(exit_code);
}

// Ends the process kCrashHandlingLimitMs after a crash began, whatever the
// crashed thread is doing: a dump writer that waits for a thread suspended
// while it holds the heap or loader lock never returns. It writes no line,
// since the standard error's target may be what blocks, and leaves the log
// as it is: the crash may have come on a log thread holding the log's lock,
// and the line written before has had the whole limit to reach the file.
DWORD WINAPI EndWhenHandlingTakesTooLong(void* parameter) {
  const auto& handling = *static_cast<const CrashHandling*>(parameter);
  WaitForSingleObject(handling.crash_began.get(), INFINITE);
  Sleep(kCrashHandlingLimitMs);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(handling.exit_code));
  return 0;
}

int FormatDumpName(char* name, size_t room, const SYSTEMTIME& utc,
                   DWORD process_id) {
  return std::snprintf(name, room, "tillvo-%04u%02u%02uT%02u%02u%02uZ-%lu.dmp",
                       utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute,
                       utc.wSecond, static_cast<unsigned long>(process_id));
}

// Puts folder\name into the handling's path buffer; false without a
// folder.
bool NameDump(CrashHandling& handling, char* name) {
  if (handling.folder.empty()) return false;
  SYSTEMTIME now;
  GetSystemTime(&now);
  const int length =
      FormatDumpName(name, kDumpNameRoom, now, GetCurrentProcessId());
  wchar_t* path = handling.dump_path.data();
  std::copy(handling.folder.begin(), handling.folder.end(), path);
  path += handling.folder.size();
  *path++ = L'\\';
  // The name is ASCII.
  path = std::copy(name, name + length, path);
  *path = L'\0';
  return true;
}

void WriteCrashLine(CrashHandling& handling, const EXCEPTION_RECORD& record,
                    const char* cause, const char* dump_name) {
  const int length = FormatCrashLine(
      handling.line.data(), handling.line.size(), cause, record.ExceptionCode,
      GetCurrentThreadId(), handling.folder_utf8.c_str(), dump_name);
  WriteToStandardError(handling.line.data(), static_cast<size_t>(length));
}

// Writes the dump to the named path, or says in one more line why there
// is none.
// It runs on the crashed thread: under Wine a dump written from another
// thread of the process waits for the crashed one, which cannot be
// suspended inside its exception, for as long as that thread waits.
void WriteDump(const CrashHandling& handling, EXCEPTION_POINTERS* crash) {
  const DWORD error = handling.dump_writer.Write(
      GetCurrentProcess(), GetCurrentProcessId(), handling.dump_path.data(),
      GetCurrentThreadId(), crash, false);
  if (error == 0) return;
  char line[64];
  const int length =
      std::snprintf(line, sizeof(line), "tillvo: no crash dump (error %lu)\r\n",
                    static_cast<unsigned long>(error));
  WriteToStandardError(line, static_cast<size_t>(length));
}

// Gives the crash to the supervisor, which writes its line and dump and ends
// the process: the fields, then the event, then a wait that only the
// supervisor's end can finish. Returns only when there is no supervisor, or
// no more.
void HandOver(tillvo::HandoverBlock* handover, EXCEPTION_POINTERS* crash,
              CrashCause cause, UINT exit_code) {
  if (!handover) return;
  handover->crash_thread_id = GetCurrentThreadId();
  handover->crash_exit_code = exit_code;
  handover->crash_cause = cause;
  handover->crash_exception_code = crash->ExceptionRecord->ExceptionCode;
  handover->crash_exception_pointers = reinterpret_cast<uintptr_t>(crash);
  InterlockedExchange(&handover->crash_claimed, 1);
  SetEvent(reinterpret_cast<HANDLE>(handover->crash_event));
  AwaitSupervisorEnd(handover);
}

void ReportAndEnd(EXCEPTION_POINTERS* crash, const char* cause,
                  CrashCause handed_over_cause, UINT exit_code) {
  CrashHandling& handling = *g_handling;
  const LONG first =
      InterlockedCompareExchange(&handling.exit_code, ClaimCode(exit_code), 0);
  if (first != 0) {
    // A fault inside the handling comes back here on the same thread, a
    // crash elsewhere on its own: the first crash's end may never come,
    // and this one has nothing to add to it. The supervisor, while there,
    // ends the process with the first crash's dump.
    AwaitSupervisorEnd(handling.handover);
    EndProcess(static_cast<UINT>(first));
    return;
  }
  HandOver(handling.handover, crash, handed_over_cause, exit_code);
  SetEvent(handling.crash_began.get());
  // The line first: a dump writer that faults or hangs, or a stack with
  // room for little more, still leaves it.
  char dump_name[kDumpNameRoom];
  const bool named = NameDump(handling, dump_name);
  WriteCrashLine(handling, *crash->ExceptionRecord, cause,
                 named ? dump_name : nullptr);
  if (named) WriteDump(handling, crash);
  EndProcess(exit_code);
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  ReportAndEnd(exception, "exception", CrashCause::kException,
               exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

// A crash that raised no exception, on the calling thread, whose state the
// dump then shows.
void ReportWithoutException(DWORD code, const char* cause,
                            CrashCause handed_over_cause, UINT exit_code) {
  CONTEXT context = {};
  RtlCaptureContext(&context);
  EXCEPTION_RECORD record = {};
  record.ExceptionCode = code;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  EXCEPTION_POINTERS exception = {&record, &context};
  ReportAndEnd(&exception, cause, handed_over_cause, exit_code);
}

// The runtime calls it from abort(), on the aborting thread.
void OnAbort(int) {
  ReportWithoutException(kAbortExceptionCode, "abort()", CrashCause::kAbort,
                         kAbortExitCode);
}

void OnInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*,
                        unsigned, uintptr_t) {
  ReportWithoutException(kInvalidParameterCode, "invalid parameter",
                         CrashCause::kInvalidParameter, kInvalidParameterCode);
}

// A pure call and std::terminate end as abort() does.
void OnPureCall() {
  ReportWithoutException(kAbortExceptionCode, "pure call",
                         CrashCause::kPureCall, kAbortExitCode);
}

void OnTerminate() {
  ReportWithoutException(kAbortExceptionCode, "terminate",
                         CrashCause::kTerminate, kAbortExitCode);
}

void InstallCrashHandlers(const CRuntime& runtime) {
  runtime.signal(SIGABRT, OnAbort);
  if (runtime.set_invalid_parameter_handler) {
    runtime.set_invalid_parameter_handler(OnInvalidParameter);
  }
  if (runtime.set_purecall_handler) runtime.set_purecall_handler(OnPureCall);
  if (runtime.set_terminate) runtime.set_terminate(OnTerminate);
}

}  // namespace

void InstallCrashDumps(const std::wstring& folder,
                       tillvo::HandoverBlock* handover) {
  if (!folder.empty()) PruneCrashDumps(folder, kKeptCrashDumps);
  auto handling = std::make_unique<CrashHandling>();
  handling->handover = handover;
  handling->folder = folder;
  handling->folder_utf8 = firebase::NativeToUtf8(folder);
  handling->dump_path.resize(folder.size() + kDumpNameRoom + 1);
  handling->line.resize(handling->folder_utf8.size() + kDumpNameRoom +
                        kLineRoom);
  handling->crash_began =
      firebase::UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  handling->time_limit = firebase::UniqueHandle(
      CreateThread(nullptr, kTimeLimitStack, EndWhenHandlingTakesTooLong,
                   handling.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  ULONG kept = kStackKeptForHandling;
  SetThreadStackGuarantee(&kept);
  g_handling = handling.release();
  SetUnhandledExceptionFilter(OnUnhandledException);
  // Modules built with MSVC's dynamic runtime end through its own handlers.
  for (const CRuntime* runtime : {&HostRuntime(), UniversalRuntime()}) {
    if (runtime) InstallCrashHandlers(*runtime);
  }
}

void AwaitCrashHandling() {
  if (g_handling &&
      InterlockedCompareExchange(&g_handling->exit_code, 0, 0) != 0) {
    Sleep(INFINITE);
  }
}

std::wstring CrashDumpFolder() {
  std::string error;
  std::wstring folder = LocalDataFolder("tillvo/crashes", &error);
  if (folder.empty()) {
    OutputDebugStringA(("tillvo: no crash dumps: " + error).c_str());
  }
  return folder;
}

int FormatCrashLine(char* line, size_t room, const char* cause, DWORD code,
                    DWORD thread_id, const char* folder,
                    const char* dump_name) {
  int length = std::snprintf(line, room, "tillvo: %s 0x%08lX on thread %lu, ",
                             cause, static_cast<unsigned long>(code),
                             static_cast<unsigned long>(thread_id));
  if (dump_name) {
    length += std::snprintf(line + length, room - length,
                            "crash dump %s\\%s\r\n", folder, dump_name);
  } else {
    length += std::snprintf(line + length, room - length,
                            "no crash dump: no folder for it\r\n");
  }
  return length;
}

std::wstring CrashDumpName(const SYSTEMTIME& utc, DWORD process_id) {
  char name[kDumpNameRoom];
  const int length = FormatDumpName(name, sizeof(name), utc, process_id);
  return std::wstring(name, name + length);
}

void PruneCrashDumps(const std::wstring& folder, size_t keep) {
  struct Dump {
    ULARGE_INTEGER written;
    std::wstring name;
  };
  std::vector<Dump> dumps;
  WIN32_FIND_DATAW found;
  firebase::UniqueFindHandle search(
      FindFirstFileW((folder + L"\\tillvo-*.dmp").c_str(), &found));
  if (!search) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      ULARGE_INTEGER written;
      written.LowPart = found.ftLastWriteTime.dwLowDateTime;
      written.HighPart = found.ftLastWriteTime.dwHighDateTime;
      dumps.push_back({written, found.cFileName});
    }
  } while (FindNextFileW(search.get(), &found));
  if (dumps.size() <= keep) return;
  // Newest first; the oldest go.
  std::sort(dumps.begin(), dumps.end(), [](const Dump& a, const Dump& b) {
    return a.written.QuadPart > b.written.QuadPart;
  });
  for (size_t i = keep; i < dumps.size(); ++i) {
    DeleteFileW((folder + L"\\" + dumps[i].name).c_str());
  }
}
