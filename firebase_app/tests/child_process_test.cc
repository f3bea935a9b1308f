#include "tests/child_process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace firebase {
namespace {

// What the stand-in for CreateProcessW does on each call: fail with the
// next scripted error, or, once the script has run out, start for real.
DWORD g_scripted_errors[kChildStartAttempts + 1];
int g_scripted_count = 0;
int g_calls = 0;

BOOL WINAPI ScriptedCreateProcess(LPCWSTR program, LPWSTR command_line,
                                  LPSECURITY_ATTRIBUTES process_security,
                                  LPSECURITY_ATTRIBUTES thread_security,
                                  BOOL inherit, DWORD flags, LPVOID environment,
                                  LPCWSTR folder, LPSTARTUPINFOW startup,
                                  LPPROCESS_INFORMATION info) {
  const int call = g_calls++;
  if (call < g_scripted_count) {
    SetLastError(g_scripted_errors[call]);
    return FALSE;
  }
  return CreateProcessW(program, command_line, process_security,
                        thread_security, inherit, flags, environment, folder,
                        startup, info);
}

// This test program again, listing its tests: a child that starts and ends
// with 0.
std::wstring OwnProgram() {
  wchar_t program[MAX_PATH];
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  return program;
}

// The system's own failure to create a process is tried again a few times;
// any other failure ends the start at once.
TEST(ChildProcessTest, OnlyTheSystemsOwnFailureIsTriedAgain) {
  const struct {
    const char* name;
    std::vector<DWORD> errors;
    DWORD result;
    int calls;
  } cases[] = {
      {"starts at once", {}, ERROR_SUCCESS, 1},
      {"internal error twice, then starts",
       {ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR},
       ERROR_SUCCESS,
       3},
      {"internal error on every attempt",
       std::vector<DWORD>(kChildStartAttempts, ERROR_INTERNAL_ERROR),
       ERROR_INTERNAL_ERROR, kChildStartAttempts},
      {"file not found", {ERROR_FILE_NOT_FOUND}, ERROR_FILE_NOT_FOUND, 1},
      {"internal error, then access denied",
       {ERROR_INTERNAL_ERROR, ERROR_ACCESS_DENIED},
       ERROR_ACCESS_DENIED,
       2},
  };
  const std::wstring program = OwnProgram();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_scripted_count = static_cast<int>(c.errors.size());
    std::copy(c.errors.begin(), c.errors.end(), g_scripted_errors);
    g_calls = 0;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    ChildProcess child;
    EXPECT_EQ(
        StartChildProcess(program, L"\"" + program + L"\" --gtest_list_tests",
                          FALSE, 0, &startup, &child, ScriptedCreateProcess),
        c.result);
    EXPECT_EQ(g_calls, c.calls);
    EXPECT_EQ(static_cast<bool>(child.process), c.result == ERROR_SUCCESS);
    if (!child.process) continue;
    ASSERT_EQ(WaitForSingleObject(child.process.get(), 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(child.process.get(), &code);
    EXPECT_EQ(code, 0u);
  }
}

}  // namespace
}  // namespace firebase
