// The console handler as the system calls it, on a thread of its own. Wine
// delivers no console event to a program started from a Linux terminal, so
// the handler is driven directly.
#include "console_events.h"

#include <gtest/gtest.h>

#include "platform/unique_handle.h"

namespace {

DWORD WINAPI HandleEvent(void* event) {
  return OnConsoleEvent(static_cast<DWORD>(reinterpret_cast<uintptr_t>(event)));
}

bool TakeQuitWithin(DWORD milliseconds) {
  const ULONGLONG end = GetTickCount64() + milliseconds;
  MSG message;
  while (!PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    if (GetTickCount64() >= end) return false;
    Sleep(10);
  }
  return true;
}

// Ctrl+C and Ctrl+Break are handled and change nothing; other events are
// left to the system.
TEST(ConsoleEventsTest, InterruptsAreIgnored) {
  InstallConsoleEventHandler(GetCurrentThreadId());
  for (DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
    SCOPED_TRACE(event);
    EXPECT_TRUE(OnConsoleEvent(event));
    EXPECT_FALSE(TakeQuitWithin(0));
  }
  EXPECT_FALSE(OnConsoleEvent(99));
}

// A close, logoff or shutdown tells the platform thread's loop to end, and
// the handler keeps waiting, since Windows ends the process once it returns.
TEST(ConsoleEventsTest, EndingEventsEndThePlatformLoopWhileTheHandlerWaits) {
  InstallConsoleEventHandler(GetCurrentThreadId());
  for (DWORD event :
       {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    SCOPED_TRACE(event);
    firebase::UniqueHandle handler(CreateThread(
        nullptr, 0, HandleEvent,
        reinterpret_cast<void*>(static_cast<uintptr_t>(event)), 0, nullptr));
    ASSERT_TRUE(handler);
    EXPECT_TRUE(TakeQuitWithin(2000));
    EXPECT_EQ(WaitForSingleObject(handler.get(), 0),
              static_cast<DWORD>(WAIT_TIMEOUT));
  }
}

}  // namespace
