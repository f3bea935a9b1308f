// The top-level loop publishes what it handles: the message and when its
// handling began while it runs, nothing while the loop waits.
#include "message_loop.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/unique_handle.h"

namespace {

struct Seen {
  uint64_t since_tick = 0;
  uint32_t message = 0;
  bool nested = false;
};

// The fields the loop publishes into, and what a window's handling of
// WM_APP sees of them.
volatile uint64_t g_since_tick = 0;
volatile uint32_t g_message = 0;
const PublishedHandling kPublished = {&g_since_tick, &g_message};
Seen g_seen;

LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wparam,
                               LPARAM lparam) {
  if (message == WM_APP) {
    g_seen = {g_since_tick, g_message, InNestedMessageHandling()};
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

class MessageLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = RecordingProc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"MessageLoopTest";
    RegisterClassW(&window_class);
    window_ =
        CreateWindowW(L"MessageLoopTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                      nullptr, window_class.hInstance, nullptr);
    ASSERT_NE(window_, nullptr);
    g_since_tick = 0;
    g_message = 0;
    g_seen = {};
  }
  void TearDown() override { DestroyWindow(window_); }

  HWND window_ = nullptr;
};

TEST_F(MessageLoopTest, AHandlingIsPublishedWithItsMessageAndStart) {
  const ULONGLONG before = GetTickCount64();
  PostMessageW(window_, WM_APP, 0, 0);
  RunMessageLoop(kPublished);
  EXPECT_EQ(g_seen.message, static_cast<uint32_t>(WM_APP));
  EXPECT_GE(g_seen.since_tick, before);
  EXPECT_LE(g_seen.since_tick, GetTickCount64());
  EXPECT_TRUE(g_seen.nested);
  // The loop ended at WM_QUIT, which it does not handle.
  EXPECT_EQ(g_since_tick, 0u);
  EXPECT_FALSE(InNestedMessageHandling());
}

TEST_F(MessageLoopTest, AWaitingLoopPublishesNoHandling) {
  // Handled once, so that a handling's start would be left behind if the
  // loop did not clear it before waiting.
  PostMessageW(window_, WM_USER, 0, 0);
  const DWORD loop_thread = GetCurrentThreadId();
  uint64_t while_waiting = 1;
  std::thread watcher([&] {
    Sleep(300);
    while_waiting = g_since_tick;
    PostThreadMessageW(loop_thread, WM_QUIT, 0, 0);
  });
  RunMessageLoop(kPublished);
  watcher.join();
  EXPECT_EQ(while_waiting, 0u);
  EXPECT_EQ(g_message, static_cast<uint32_t>(WM_USER));
}

// A reader asleep on an idle loop asks to be woken: the next handling
// wakes it once and clears the request; without a request, no wake.
TEST_F(MessageLoopTest, TheFirstHandlingAfterARequestWakesTheReaderOnce) {
  volatile long wake_requested = 0;
  firebase::UniqueHandle wake(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  ASSERT_TRUE(wake);
  const PublishedHandling published = {&g_since_tick, &g_message,
                                       &wake_requested, wake.get()};
  const struct {
    long requested;
    bool woken;
  } cases[] = {{1, true}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    wake_requested = c.requested;
    // Two handlings: the first takes the request, so the second, and
    // every later one, makes no system call.
    PostMessageW(window_, WM_USER, 0, 0);
    PostMessageW(window_, WM_APP, 0, 0);
    RunMessageLoop(published);
    EXPECT_EQ(wake_requested, 0);
    EXPECT_EQ(WaitForSingleObject(wake.get(), 0),
              c.woken ? WAIT_OBJECT_0 : static_cast<DWORD>(WAIT_TIMEOUT));
  }
}

}  // namespace
