// Test support: starts a child process for a test or a test tool. Under
// load Wine sometimes fails to create a process with its own internal
// error (ERROR_INTERNAL_ERROR, 1359) although nothing is wrong with the
// request; that failure is tried again a few times after a short pause.
// Any other failure is the test's and is returned at once. Any thread.
#ifndef FIREBASE_APP_TESTS_CHILD_PROCESS_H_
#define FIREBASE_APP_TESTS_CHILD_PROCESS_H_

#include <windows.h>

#include <string>

#include "platform/unique_handle.h"

namespace firebase {

// The signature of CreateProcessW, which tests of the retries replace.
using CreateProcessFunction = BOOL(WINAPI*)(LPCWSTR, LPWSTR,
                                            LPSECURITY_ATTRIBUTES,
                                            LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                                            LPVOID, LPCWSTR, LPSTARTUPINFOW,
                                            LPPROCESS_INFORMATION);

constexpr int kChildStartAttempts = 5;
constexpr DWORD kChildStartPauseMs = 200;

struct ChildProcess {
  UniqueHandle process;
  UniqueHandle thread;
};

// Starts `program` with `command_line` (which names the program first), as
// CreateProcessW does with no security attributes, environment or folder of
// its own. 0 once started, with the handles in `child`; otherwise the last
// error.
inline DWORD StartChildProcess(const std::wstring& program,
                               std::wstring command_line, BOOL inherit_handles,
                               DWORD flags, STARTUPINFOW* startup,
                               ChildProcess* child,
                               CreateProcessFunction create = CreateProcessW) {
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 1; attempt <= kChildStartAttempts; ++attempt) {
    if (attempt > 1) Sleep(kChildStartPauseMs);
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line; each try gets it
    // as given.
    std::wstring writable = command_line;
    if (create(program.c_str(), &writable[0], nullptr, nullptr, inherit_handles,
               flags, nullptr, nullptr, startup, &info)) {
      child->process = UniqueHandle(info.hProcess);
      child->thread = UniqueHandle(info.hThread);
      return ERROR_SUCCESS;
    }
    error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR) break;
  }
  return error;
}

}  // namespace firebase

#endif  // FIREBASE_APP_TESTS_CHILD_PROCESS_H_
