#include "message_loop.h"

#include <windows.h>

namespace {

// How many messages of the top-level loop are being handled: 0 or 1, more
// only if the loop were run again from inside a handling.
int g_handling_depth = 0;

// GetTickCount64 reads the clock the system keeps in memory mapped into
// every process: no system call. Never 0, which means waiting.
uint64_t HandlingStart() {
  const ULONGLONG now = GetTickCount64();
  return now != 0 ? now : 1;
}

// The start is stored before the request is read, and the reader sets the
// request before it reads the start: one of the two sees the other's.
void WakeReader(const PublishedHandling& published) {
  if (!published.wake_requested) return;
  MemoryBarrier();
  if (*published.wake_requested &&
      InterlockedExchange(published.wake_requested, 0) != 0) {
    SetEvent(published.wake);
  }
}

}  // namespace

void RunMessageLoop(const PublishedHandling& published) {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0)) {
    *published.message = message.message;
    *published.since_tick = HandlingStart();
    WakeReader(published);
    ++g_handling_depth;
    TranslateMessage(&message);
    DispatchMessageW(&message);
    --g_handling_depth;
    *published.since_tick = 0;
  }
}

bool InNestedMessageHandling() { return g_handling_depth > 0; }
