#include "console_events.h"

#include "session_end.h"

namespace {

DWORD g_platform_thread_id = 0;

}  // namespace

void InstallConsoleEventHandler(DWORD platform_thread_id) {
  g_platform_thread_id = platform_thread_id;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

BOOL WINAPI OnConsoleEvent(DWORD event) noexcept {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      EndBackgroundWork();
      // Through the queue rather than PostQuitMessage, which only the
      // platform thread can call; the loops that see it end alike.
      PostThreadMessageW(g_platform_thread_id, WM_QUIT, 0, 0);
      Sleep(kConsoleEndWaitMs);
      return TRUE;
  }
  return FALSE;
}
