#include "crash_dump.h"

#include <dbghelp.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

#include "c_runtimes.h"
#include "log_file.h"
#include "platform/text_conversion.h"
#include "platform/unique_handle.h"

namespace {

using WriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                        PMINIDUMP_EXCEPTION_INFORMATION,
                                        PMINIDUMP_USER_STREAM_INFORMATION,
                                        PMINIDUMP_CALLBACK_INFORMATION);
using SetOptionsFunction = DWORD(WINAPI*)(DWORD);
using InitializeFunction = BOOL(WINAPI*)(HANDLE, PCWSTR, BOOL);

// What a dump of an abort() names as its exception: STATUS_FATAL_APP_EXIT.
constexpr DWORD kAbortExceptionCode = 0x40000015;
constexpr UINT kAbortExitCode = 3;

// Set up at install and never freed: a crash can come until the very end.
struct CrashHandling {
  std::wstring folder;
  firebase::UniqueModule dbghelp;
  WriteDumpFunction write_dump = nullptr;
  SetOptionsFunction set_options = nullptr;
  InitializeFunction initialize = nullptr;
  // Only the first crashing thread reports; later ones wait for the end.
  LONG claimed = 0;
};

CrashHandling* g_handling = nullptr;

// Writes the dump, or says why there is none, in one line on standard
// error: the log file when the run has one.
// It runs on the crashed thread: under Wine a dump written from another
// thread waits for the crashed one, which cannot be suspended inside its
// exception, for as long as that thread waits.
void WriteDumpAndLine(const CrashHandling& handling, EXCEPTION_POINTERS* crash,
                      const char* cause) {
  char head[128];
  std::snprintf(
      head, sizeof(head), "tillvo: %s 0x%08lX on thread %lu", cause,
      static_cast<unsigned long>(crash->ExceptionRecord->ExceptionCode),
      static_cast<unsigned long>(GetCurrentThreadId()));
  std::string line = head;
  if (handling.folder.empty()) {
    line += ", no crash dump: no folder for it";
  } else {
    SYSTEMTIME now;
    GetSystemTime(&now);
    const std::wstring path =
        handling.folder + L"\\" + CrashDumpName(now, GetCurrentProcessId());
    firebase::UniqueFileHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr));
    MINIDUMP_EXCEPTION_INFORMATION exception = {GetCurrentThreadId(), crash,
                                                FALSE};
    // Without the process known to dbghelp beforehand, and known without
    // its modules' symbols, Wine's dbghelp reads every module's debug
    // information first: half a minute for this process. Windows' does not
    // need it, and it costs nothing there.
    if (handling.set_options && handling.initialize) {
      handling.set_options(SYMOPT_DEFERRED_LOADS);
      handling.initialize(GetCurrentProcess(), nullptr, FALSE);
    }
    if (file && handling.write_dump &&
        handling.write_dump(GetCurrentProcess(), GetCurrentProcessId(),
                            file.get(), MiniDumpNormal, &exception, nullptr,
                            nullptr)) {
      line += ", crash dump " + firebase::NativeToUtf8(path);
      file.reset();
      PruneCrashDumps(handling.folder, kKeptCrashDumps);
    } else {
      line += ", no crash dump (error " + std::to_string(GetLastError()) + ")";
      if (file) {
        file.reset();
        DeleteFileW(path.c_str());
      }
    }
  }
  line += "\r\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(),
            static_cast<DWORD>(line.size()), &written, nullptr);
  FinishLog();
}

[[noreturn]] void ReportAndEnd(EXCEPTION_POINTERS* crash, const char* cause,
                               UINT exit_code) {
  if (InterlockedCompareExchange(&g_handling->claimed, 1, 0) == 0) {
    WriteDumpAndLine(*g_handling, crash, cause);
    TerminateProcess(GetCurrentProcess(), exit_code);
  }
  // Another thread crashed first and ends the process.
  for (;;) Sleep(INFINITE);
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  ReportAndEnd(exception, "exception",
               exception->ExceptionRecord->ExceptionCode);
}

// The runtime calls it from abort(), on the aborting thread, whose state
// the dump then shows.
void OnAbort(int) {
  CONTEXT context = {};
  RtlCaptureContext(&context);
  EXCEPTION_RECORD record = {};
  record.ExceptionCode = kAbortExceptionCode;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  EXCEPTION_POINTERS exception = {&record, &context};
  ReportAndEnd(&exception, "abort()", kAbortExitCode);
}

}  // namespace

void InstallCrashDumps(const std::wstring& folder) {
  auto handling = std::make_unique<CrashHandling>();
  handling->folder = folder;
  // By full path: never a dbghelp.dll from the application's folder or the
  // current one.
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    const std::wstring path = std::wstring(system, length) + L"\\dbghelp.dll";
    handling->dbghelp = firebase::UniqueModule(LoadLibraryW(path.c_str()));
  }
  if (handling->dbghelp) {
    HMODULE dbghelp = handling->dbghelp.get();
    handling->write_dump =
        reinterpret_cast<WriteDumpFunction>(reinterpret_cast<void (*)()>(
            GetProcAddress(dbghelp, "MiniDumpWriteDump")));
    handling->set_options = reinterpret_cast<SetOptionsFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(dbghelp, "SymSetOptions")));
    handling->initialize =
        reinterpret_cast<InitializeFunction>(reinterpret_cast<void (*)()>(
            GetProcAddress(dbghelp, "SymInitializeW")));
  }
  g_handling = handling.release();
  SetUnhandledExceptionFilter(OnUnhandledException);
  std::signal(SIGABRT, OnAbort);
  // Modules built with MSVC's dynamic runtime abort through its own table.
  if (const CRuntime* universal = UniversalRuntime()) {
    universal->signal(SIGABRT, OnAbort);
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

std::wstring CrashDumpName(const SYSTEMTIME& utc, DWORD process_id) {
  wchar_t name[64];
  std::swprintf(name, 64, L"tillvo-%04u%02u%02uT%02u%02u%02uZ-%lu.dmp",
                utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute,
                utc.wSecond, static_cast<unsigned long>(process_id));
  return name;
}

void PruneCrashDumps(const std::wstring& folder, size_t keep) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  firebase::UniqueFindHandle search(
      FindFirstFileW((folder + L"\\tillvo-*.dmp").c_str(), &found));
  if (!search) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      names.push_back(found.cFileName);
    }
  } while (FindNextFileW(search.get(), &found));
  if (names.size() <= keep) return;
  std::sort(names.begin(), names.end());
  for (size_t i = 0; i < names.size() - keep; ++i) {
    DeleteFileW((folder + L"\\" + names[i]).c_str());
  }
}
