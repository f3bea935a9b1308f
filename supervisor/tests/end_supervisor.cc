// Ends tillvo's supervisor from outside while its till runs, as a task
// manager or a fleet tool may, and reports what became of the till. A test
// tool; never shipped.
//
//   end_supervisor <transcript file> <seconds>
//     Waits (up to the seconds) for the supervisor, its till (the
//     tillvo.exe started by another tillvo.exe) and the line "modal loop
//     for" in the till's transcript, ends the supervisor with exit code 77,
//     checks that the till was still in that modal loop when the supervisor
//     had gone, waits (up to the seconds) for the till to end, and prints:
//       supervisor ended during the modal loop
//       till ended with exit code 0x<8 hex digits>
//     Exit code 0 when every step happened; 1 otherwise, with the reason.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/unique_handle.h"

namespace {

constexpr UINT kSupervisorExitCode = 77;
constexpr DWORD kPollMs = 20;

int Fail(const char* reason) {
  std::printf("failed: %s\n", reason);
  return 1;
}

struct Processes {
  DWORD supervisor = 0;
  DWORD till = 0;
};

// The till is the tillvo.exe whose parent is a tillvo.exe: the supervisor.
Processes FindProcesses() {
  Processes found;
  firebase::UniqueHandle snapshot(
      CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot || snapshot.get() == INVALID_HANDLE_VALUE) return found;
  std::vector<PROCESSENTRY32W> tills;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (lstrcmpiW(entry.szExeFile, L"tillvo.exe") == 0) tills.push_back(entry);
  }
  for (const PROCESSENTRY32W& child : tills) {
    for (const PROCESSENTRY32W& parent : tills) {
      if (child.th32ParentProcessID == parent.th32ProcessID) {
        found.supervisor = parent.th32ProcessID;
        found.till = child.th32ProcessID;
      }
    }
  }
  return found;
}

bool TranscriptHas(const wchar_t* path, const char* text) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str().find(text) != std::string::npos;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return Fail("usage: end_supervisor <transcript> <seconds>");
  const wchar_t* transcript = argv[1];
  const ULONGLONG limit_ms = _wtoi(argv[2]) * 1000ULL;
  const ULONGLONG deadline = GetTickCount64() + limit_ms;
  Processes processes;
  while (!(processes.till && TranscriptHas(transcript, "modal loop for"))) {
    if (GetTickCount64() >= deadline) {
      return Fail("no till in its modal loop in time");
    }
    Sleep(kPollMs);
    processes = FindProcesses();
  }
  firebase::UniqueHandle till(OpenProcess(
      SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processes.till));
  firebase::UniqueHandle supervisor(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE,
                                                FALSE, processes.supervisor));
  if (!till || !supervisor) return Fail("the processes could not be opened");
  if (!TerminateProcess(supervisor.get(), kSupervisorExitCode) ||
      WaitForSingleObject(supervisor.get(), 10000) != WAIT_OBJECT_0) {
    return Fail("the supervisor did not end");
  }
  if (TranscriptHas(transcript, "modal loop ended")) {
    return Fail("the supervisor ended after the modal loop");
  }
  std::printf("supervisor ended during the modal loop\n");
  std::fflush(stdout);
  if (WaitForSingleObject(till.get(), static_cast<DWORD>(limit_ms)) !=
      WAIT_OBJECT_0) {
    return Fail("the till did not end in time");
  }
  DWORD exit_code = 0;
  GetExitCodeProcess(till.get(), &exit_code);
  std::printf("till ended with exit code 0x%08lX\n",
              static_cast<unsigned long>(exit_code));
  return 0;
}
