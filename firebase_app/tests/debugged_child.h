// Test support: runs this test program again as a child under a minimal
// debugger loop, to observe for real what the child writes to standard
// output and to the debugger output, and how it ends. A child that cannot be
// started fails the calling test. Call from one thread.
#ifndef FIREBASE_APP_TESTS_DEBUGGED_CHILD_H_
#define FIREBASE_APP_TESTS_DEBUGGED_CHILD_H_

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/unique_handle.h"
#include "tests/child_process.h"

namespace firebase {

struct ChildRun {
  std::string standard_output;
  std::vector<std::string> debugger_lines;
  // No exit code of a real run: what a child that never ran reports.
  DWORD exit_code = 0xFFFFFFFF;
};

inline std::string ReadDebugString(HANDLE process,
                                   const OUTPUT_DEBUG_STRING_INFO& info) {
  std::string text(info.nDebugStringLength, '\0');
  SIZE_T read = 0;
  ReadProcessMemory(process, info.lpDebugStringData, &text[0], text.size(),
                    &read);
  text.resize(read);
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// Follows the child's debug events until it exits. The system closes the
// process and thread handles of the creation event itself once the exit
// event is continued; only the image file handles are the debugger's.
inline void FollowDebugEvents(ChildRun* run) {
  HANDLE process = nullptr;
  for (;;) {
    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, INFINITE)) {
      ADD_FAILURE() << "WaitForDebugEvent failed: " << GetLastError();
      return;
    }
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        UniqueHandle(event.u.CreateProcessInfo.hFile).reset();
        process = event.u.CreateProcessInfo.hProcess;
        break;
      case LOAD_DLL_DEBUG_EVENT:
        UniqueHandle(event.u.LoadDll.hFile).reset();
        break;
      case OUTPUT_DEBUG_STRING_EVENT:
        run->debugger_lines.push_back(
            ReadDebugString(process, event.u.DebugString));
        break;
      case EXCEPTION_DEBUG_EVENT:
        if (event.u.Exception.ExceptionRecord.ExceptionCode !=
            EXCEPTION_BREAKPOINT) {
          status = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        run->exit_code = event.u.ExitProcess.dwExitCode;
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
        return;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
}

// Everything written to the pipe until its last writer closes it.
inline std::string ReadUntilClosed(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(pipe, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
    text.append(buffer, read);
  }
  return text;
}

inline ChildRun RunDebuggedChild(const std::wstring& arguments) {
  ChildRun run;
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  UniqueHandle read_end;
  UniqueHandle write_end;
  if (!CreatePipe(read_end.put(), write_end.put(), &inheritable, 0)) {
    ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
    return run;
  }
  SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);

  wchar_t program[MAX_PATH];
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::wstring command_line =
      L"\"" + std::wstring(program) + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end.get();
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  ChildProcess child;
  if (DWORD error =
          StartChildProcess(program, command_line, TRUE,
                            DEBUG_ONLY_THIS_PROCESS, &startup, &child)) {
    ADD_FAILURE() << "CreateProcessW failed: " << error;
    return run;
  }
  write_end.reset();

  // Read while the child runs: a child that writes more than the pipe holds
  // would otherwise wait for a reader that waits for it to exit.
  std::thread reader([&run, &read_end] {
    run.standard_output = ReadUntilClosed(read_end.get());
  });
  FollowDebugEvents(&run);
  reader.join();
  return run;
}

}  // namespace firebase

#endif  // FIREBASE_APP_TESTS_DEBUGGED_CHILD_H_
