// Plays, from another process, what the system does when an installer or
// an update closes a running tillvo.exe, and holds a heartbeat file's lock
// as another process of the same app would. A test tool; never shipped.
//
//   session_end_sender end-session <seconds to find the window>
//                                  <seconds to wait for the end> <go file>
//     Waits for tillvo's main window to be shown and for the go file to
//     exist (so that a test picks the moment), asks every top-level
//     window of its process whether the session may end
//     (WM_QUERYENDSESSION with ENDSESSION_CLOSEAPP), then ends it
//     (WM_ENDSESSION, true, ENDSESSION_CLOSEAPP) window by window, and waits
//     for the process to end. Prints one line per step:
//       windows: <count>
//       query answered by every window: yes|no
//       end of session handled in <ms> ms
//       ended with exit code <code> after <ms> ms
//     Exit code 0 when every step happened; 1 otherwise, with the reason.
//     With "terminate" after the go file, it ends the process itself once
//     the windows had the end, as the system may (exit code 1), and prints
//     "terminated".
//
//   session_end_sender hold-heartbeat-lock <app key>
//     Takes the heartbeat file lock of the app key ("<package>.<name>") and
//     holds it until the process is ended; prints "holding <lock file>".
//
//   session_end_sender ask-supervisor <seconds to find it> <closeapp|logoff>
//     Waits for the hidden window of tillvo's supervisor and asks it
//     whether the session may end (WM_QUERYENDSESSION), as the Restart
//     Manager does for an installer (ENDSESSION_CLOSEAPP) or Windows at a
//     logoff (ENDSESSION_LOGOFF); prints "answered: <result>".
//
//   session_end_sender foreground <seconds> <go file>
//     Shows a window of its own in front of the others, as the user's
//     next program would, and prints "in front: yes|no"; once the go file
//     exists (or the seconds have passed), prints "foreground process: <id>"
//     of the window then in front.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "heartbeat/heartbeat_storage.h"
#include "log.h"
#include "platform/app_data_dir.h"
#include "platform/file_lock.h"
#include "platform/file_wait.h"
#include "platform/mutex.h"
#include "platform/text_conversion.h"
#include "platform/unique_handle.h"

namespace {

constexpr wchar_t kMainWindowClass[] = L"FLUTTER_RUNNER_WIN32_WINDOW";
constexpr wchar_t kMainWindowTitle[] = L"tillvo";
// Longer than the system waits, so that a slow answer is measured, not cut.
constexpr UINT kAnswerTimeoutMs = 30000;

int Fail(const char* reason) {
  std::printf("failed: %s\n", reason);
  return 1;
}

HWND WaitForShownMainWindow(ULONGLONG deadline) {
  for (;;) {
    HWND window = FindWindowW(kMainWindowClass, kMainWindowTitle);
    if (window && IsWindowVisible(window)) return window;
    if (GetTickCount64() >= deadline) return nullptr;
    Sleep(50);
  }
}

struct WindowsOfProcess {
  DWORD process_id;
  std::vector<HWND> windows;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM collected) {
  auto* of = reinterpret_cast<WindowsOfProcess*>(collected);
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  if (process_id == of->process_id) of->windows.push_back(window);
  return TRUE;
}

bool WaitForFile(const char* path, ULONGLONG deadline) {
  while (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount64() >= deadline) return false;
    Sleep(10);
  }
  return true;
}

// The system ends a session window by window, top-level windows only.
int EndSession(int find_seconds, int end_seconds, const char* go_file,
               bool terminate) {
  const ULONGLONG found_by = GetTickCount64() + find_seconds * 1000ULL;
  HWND main_window = WaitForShownMainWindow(found_by);
  if (!main_window) return Fail("no shown main window");
  if (!WaitForFile(go_file, found_by)) return Fail("no go file");
  WindowsOfProcess of{0, {}};
  GetWindowThreadProcessId(main_window, &of.process_id);
  firebase::UniqueHandle process(OpenProcess(
      SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
      FALSE, of.process_id));
  if (!process) return Fail("cannot open the process");
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&of));
  std::printf("windows: %zu\n", of.windows.size());

  bool all_agreed = true;
  for (HWND window : of.windows) {
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP,
                             SMTO_NORMAL, kAnswerTimeoutMs, &answer) ||
        !answer) {
      all_agreed = false;
    }
  }
  std::printf("query answered by every window: %s\n",
              all_agreed ? "yes" : "no");

  const ULONGLONG ending = GetTickCount64();
  ULONGLONG main_handled_ms = 0;
  for (HWND window : of.windows) {
    const ULONGLONG sent = GetTickCount64();
    DWORD_PTR unused = 0;
    // A window that went with an earlier one is no failure.
    SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP,
                        SMTO_NORMAL, kAnswerTimeoutMs, &unused);
    if (window == main_window) main_handled_ms = GetTickCount64() - sent;
  }
  std::printf("end of session handled in %llu ms\n", main_handled_ms);
  if (terminate && TerminateProcess(process.get(), 1)) {
    std::printf("terminated\n");
  }

  if (WaitForSingleObject(process.get(), end_seconds * 1000) != WAIT_OBJECT_0) {
    return Fail("the process did not end");
  }
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  std::printf("ended with exit code %lu after %llu ms\n", code,
              GetTickCount64() - ending);
  std::fflush(stdout);
  return all_agreed ? 0 : 1;
}

// The lock file is the heartbeat file's name with ".lock"; a test that
// sees the heartbeat written while this holds the lock tells when that
// changes.
int HoldHeartbeatLock(const char* key) {
  firebase::Logger logger(&firebase::SystemLogger::Get());
  firebase::heartbeat::HeartbeatStorage storage(key, logger);
  // The heartbeat folder is made by the first heartbeat, which this may
  // come before.
  if (firebase::AppDataDir("firebase-heartbeat", true).empty() ||
      storage.path().empty()) {
    return Fail("no heartbeat file path");
  }
  const std::wstring lock_path = storage.path() + L".lock";
  firebase::StopSignal never;
  firebase::FileLock lock;
  if (lock.Acquire(lock_path, firebase::FileLock::Exclusive,
                   firebase::FileWait(GetTickCount64() + 10000, never)) !=
      firebase::WaitOutcome::Done) {
    return Fail("cannot take the lock");
  }
  std::printf("holding %s\n",
              firebase::NativeToUtf8(
                  lock_path.substr(lock_path.find_last_of(L"\\/") + 1))
                  .c_str());
  std::fflush(stdout);
  Sleep(INFINITE);
  return 0;
}

int ReportForeground(int seconds, const char* go_file) {
  HWND window = CreateWindowW(L"STATIC", L"in front", WS_OVERLAPPEDWINDOW, 0, 0,
                              200, 100, nullptr, nullptr, nullptr, nullptr);
  if (!window) return Fail("no window");
  ShowWindow(window, SW_SHOWNORMAL);
  SetForegroundWindow(window);
  std::printf("in front: %s\n", GetForegroundWindow() == window ? "yes" : "no");
  std::fflush(stdout);
  const ULONGLONG deadline = GetTickCount64() + seconds * 1000ULL;
  while (!WaitForFile(go_file, GetTickCount64() + 50) &&
         GetTickCount64() < deadline) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageW(&message);
    }
  }
  DWORD process_id = 0;
  GetWindowThreadProcessId(GetForegroundWindow(), &process_id);
  std::printf("foreground process: %lu\n", process_id);
  DestroyWindow(window);
  return 0;
}

int AskSupervisor(int seconds, const std::string& reason) {
  if (reason != "closeapp" && reason != "logoff") return Fail("unknown reason");
  const ULONGLONG deadline = GetTickCount64() + seconds * 1000ULL;
  HWND window = nullptr;
  while (!(window = FindWindowW(L"tillvo supervisor", nullptr)) &&
         GetTickCount64() < deadline) {
    Sleep(50);
  }
  if (!window) return Fail("no supervisor window");
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(
          window, WM_QUERYENDSESSION, 0,
          reason == "closeapp" ? ENDSESSION_CLOSEAPP : ENDSESSION_LOGOFF,
          SMTO_NORMAL, kAnswerTimeoutMs, &answer)) {
    return Fail("no answer");
  }
  std::printf("answered: %llu\n", static_cast<unsigned long long>(answer));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "end-session" && (argc == 5 || argc == 6)) {
    const bool terminate = argc == 6 && std::string(argv[5]) == "terminate";
    if (argc == 6 && !terminate) return Fail("unknown end");
    return EndSession(std::atoi(argv[2]), std::atoi(argv[3]), argv[4],
                      terminate);
  }
  if (command == "hold-heartbeat-lock" && argc == 3) {
    return HoldHeartbeatLock(argv[2]);
  }
  if (command == "ask-supervisor" && argc == 4) {
    return AskSupervisor(std::atoi(argv[2]), argv[3]);
  }
  if (command == "foreground" && argc == 4) {
    return ReportForeground(std::atoi(argv[2]), argv[3]);
  }
  const bool help = argc == 2 && (command == "--help" || command == "-h");
  std::fputs(
      "usage: session_end_sender end-session <find s> <end s> <go file> "
      "[terminate]\n"
      "       session_end_sender hold-heartbeat-lock <app key>\n"
      "       session_end_sender ask-supervisor <find s> <closeapp|logoff>\n"
      "       session_end_sender foreground <seconds> <go file>\n",
      help ? stdout : stderr);
  return help ? 0 : 2;
}
