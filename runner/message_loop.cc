#include "message_loop.h"

#include <windows.h>

namespace {

// How many messages of the top-level loop are being handled: 0 or 1, more
// only if the loop were run again from inside a handling.
int g_handling_depth = 0;

}  // namespace

void RunMessageLoop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0)) {
    ++g_handling_depth;
    TranslateMessage(&message);
    DispatchMessageW(&message);
    --g_handling_depth;
  }
}

bool InNestedMessageHandling() { return g_handling_depth > 0; }
