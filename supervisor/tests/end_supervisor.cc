// Ends tillvo's supervisor from outside while its till runs, as a task
// manager, a fleet tool or the end of the session does, and reports what
// became of them. A test tool; never shipped.
//
// Both modes wait (up to the seconds) for the supervisor, its till (the
// tillvo.exe started by another tillvo.exe) and the line "modal loop for"
// in the till's transcript first.
//
//   end_supervisor kill <transcript file> <seconds>
//     Ends the supervisor with exit code 77, checks that the till was still
//     in that modal loop once the supervisor had gone, waits (up to the
//     seconds) for the till to end, and prints:
//       supervisor ended during the modal loop
//       till ended with exit code 0x<8 hex digits>
//
//   end_supervisor end-session <transcript file> <seconds>
//     Ends the session with the supervisor's end arriving while the till
//     still runs: asks the till's main window and then the supervisor's
//     window whether the session may end (WM_QUERYENDSESSION), sends the
//     supervisor its WM_ENDSESSION (true) and, while the supervisor handles
//     it, ends the session for the till (WM_ENDSESSION, true) and then the
//     till itself (exit code 1) as the system may, unless it ended first.
//     Prints:
//       query answered by the till: yes|no
//       query answered by the supervisor: yes|no
//       supervisor ended while handling the end of the session|
//         supervisor returned from the end of the session
//       supervisor ended with exit code 0x<8 hex digits>
//
// Exit code 0 when every step happened; 1 otherwise, with the reason; 2,
// with the usage line on standard error, for wrong arguments.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/unique_handle.h"

namespace {

constexpr UINT kSupervisorExitCode = 77;
constexpr UINT kTillExitCodeAtSessionEnd = 1;
constexpr DWORD kPollMs = 20;
constexpr UINT kAnswerTimeoutMs = 10000;
// Time for the supervisor to be inside its WM_ENDSESSION before the till
// ends.
constexpr DWORD kSessionEndHandlingMs = 500;
constexpr wchar_t kMainWindowClass[] = L"FLUTTER_RUNNER_WIN32_WINDOW";
constexpr wchar_t kSupervisorWindowClass[] = L"tillvo supervisor";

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

HWND WindowOf(const wchar_t* window_class, DWORD process_id) {
  for (HWND window = FindWindowExW(nullptr, nullptr, window_class, nullptr);
       window; window = FindWindowExW(nullptr, window, window_class, nullptr)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == process_id) return window;
  }
  return nullptr;
}

const char* YesOrNo(bool yes) { return yes ? "yes" : "no"; }

bool AnswersQuery(HWND window) {
  DWORD_PTR answer = 0;
  return SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL,
                             kAnswerTimeoutMs, &answer) &&
         answer == TRUE;
}

struct SentEnd {
  HWND window;
  bool returned;
};

// SendMessageTimeout returns when the handling returns, and fails when
// the receiving process ends during it.
DWORD WINAPI SendEndSession(void* parameter) {
  auto* sent = static_cast<SentEnd*>(parameter);
  DWORD_PTR answer = 0;
  sent->returned =
      SendMessageTimeoutW(sent->window, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL,
                          kAnswerTimeoutMs * 3, &answer) != 0;
  return 0;
}

int EndSession(HANDLE till, const Processes& processes) {
  const HWND till_window = WindowOf(kMainWindowClass, processes.till);
  const HWND supervisor_window =
      WindowOf(kSupervisorWindowClass, processes.supervisor);
  if (!till_window || !supervisor_window) return Fail("a window is missing");
  std::printf("query answered by the till: %s\n",
              YesOrNo(AnswersQuery(till_window)));
  std::printf("query answered by the supervisor: %s\n",
              YesOrNo(AnswersQuery(supervisor_window)));
  SentEnd sent = {supervisor_window, false};
  firebase::UniqueHandle sender(
      CreateThread(nullptr, 0, SendEndSession, &sent, 0, nullptr));
  if (!sender) return Fail("no thread to send the end");
  Sleep(kSessionEndHandlingMs);
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(till_window, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL,
                      kAnswerTimeoutMs, &answer);
  TerminateProcess(till, kTillExitCodeAtSessionEnd);
  WaitForSingleObject(sender.get(), INFINITE);
  std::printf(sent.returned
                  ? "supervisor returned from the end of the session\n"
                  : "supervisor ended while handling the end of the session\n");
  return 0;
}

int Kill(HANDLE supervisor) {
  if (!TerminateProcess(supervisor, kSupervisorExitCode)) {
    return Fail("the supervisor could not be ended");
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool kill = argc == 4 && std::wcscmp(argv[1], L"kill") == 0;
  if (argc != 4 || !(kill || std::wcscmp(argv[1], L"end-session") == 0)) {
    const bool help = argc == 2 && (std::wcscmp(argv[1], L"--help") == 0 ||
                                    std::wcscmp(argv[1], L"-h") == 0);
    std::fputs(
        "usage: end_supervisor kill|end-session <transcript> <seconds>\n",
        help ? stdout : stderr);
    return help ? 0 : 2;
  }
  const wchar_t* transcript = argv[2];
  const ULONGLONG limit_ms = _wtoi(argv[3]) * 1000ULL;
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
      SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
      FALSE, processes.till));
  firebase::UniqueHandle supervisor(OpenProcess(
      SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
      FALSE, processes.supervisor));
  if (!till || !supervisor) return Fail("the processes could not be opened");
  const int failed =
      kill ? Kill(supervisor.get()) : EndSession(till.get(), processes);
  if (failed) return failed;
  if (WaitForSingleObject(supervisor.get(), 10000) != WAIT_OBJECT_0) {
    return Fail("the supervisor did not end");
  }
  if (kill) {
    if (TranscriptHas(transcript, "modal loop ended")) {
      return Fail("the supervisor ended after the modal loop");
    }
    std::printf("supervisor ended during the modal loop\n");
    std::fflush(stdout);
  }
  HANDLE watched = kill ? till.get() : supervisor.get();
  if (WaitForSingleObject(watched, static_cast<DWORD>(limit_ms)) !=
      WAIT_OBJECT_0) {
    return Fail("no end in time");
  }
  DWORD exit_code = 0;
  GetExitCodeProcess(watched, &exit_code);
  std::printf("%s ended with exit code 0x%08lX\n", kill ? "till" : "supervisor",
              static_cast<unsigned long>(exit_code));
  return 0;
}
