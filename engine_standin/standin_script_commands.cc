// The script's commands, one line at a time outside a batch.
#include <cstdlib>
#include <sstream>

#include "standin_internal.h"
#include "standin_script.h"
#include "standin_script_internal.h"
#include "standin_script_values.h"

namespace standin {
namespace {

// What WM_DPICHANGED carries unless the script names a DPI: 150 %.
constexpr int kDefaultDpi = 144;

// True when only blanks are left.
bool AtEnd(std::istringstream* words) {
  *words >> std::ws;
  return words->eof();
}

// Reads `count` integers into `values`; false when one is not an integer.
bool ReadIntegers(std::istringstream* words, int* values, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!(*words >> values[i])) return false;
  }
  return true;
}

// An access violation: a write to an address that is never mapped, made
// through a pointer the compiler cannot see is invalid.
void WriteToAddressEight() {
  int* volatile address = reinterpret_cast<int*>(8);
  *address = 1;
}

// Takes the stack down frame by frame until about `left` bytes are left
// above its end (`low`), then crashes there, as in a deep recursion.
void CrashWithStackLeft(ULONG_PTR low, size_t left) {
  volatile char frame[1024];
  frame[0] = 0;
  if (reinterpret_cast<ULONG_PTR>(&frame[0]) - low > left + sizeof(frame)) {
    CrashWithStackLeft(low, left);
  } else {
    WriteToAddressEight();
  }
  // Read after the call: no tail call that would reuse this frame.
  frame[1] = frame[0];
}

DWORD WINAPI CrashOnThisThread(void*) {
  WriteToAddressEight();
  return 0;
}

// Takes and handles the thread's messages as a plugin's modal dialog does,
// until WM_QUIT, which it posts again for the loops outside it as the
// system's modal loops do, or until `duration_ms` have passed. True when
// WM_QUIT ended it.
bool RunModalLoop(DWORD duration_ms) {
  const ULONGLONG end = GetTickCount64() + duration_ms;
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));
        return true;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now),
                              QS_ALLINPUT);
  }
}

std::string RectText(const RECT& rect) {
  return "(" + std::to_string(rect.left) + ", " + std::to_string(rect.top) +
         ", " + std::to_string(rect.right - rect.left) + ", " +
         std::to_string(rect.bottom - rect.top) + ")";
}

}  // namespace

void Script::RunLine(const ScriptLine& line) {
  Note("> " + line.text);
  std::istringstream words(line.text);
  std::string command;
  words >> command;
  HWND main_window = GetAncestor(view_, GA_ROOT);
  const bool takes_no_values =
      command == "window" || command == "close" || command == "fontchange" ||
      command == "themechange" || command == "sample" || command == "quit" ||
      command == "abort";
  if (takes_no_values && !AtEnd(&words)) {
    NoteError(line, {0, command + " takes no values"});
    return;
  }
  if (command == "window") {
    RECT outer = {};
    RECT client = {};
    RECT view = {};
    GetWindowRect(main_window, &outer);
    GetClientRect(main_window, &client);
    GetWindowRect(view_, &view);
    MapWindowPoints(nullptr, main_window, reinterpret_cast<POINT*>(&view), 2);
    Note(std::string("  window: ") +
         (IsWindowVisible(main_window) ? "visible" : "hidden") + ", outer " +
         RectText(outer) + ", client " + RectText(client) + ", view " +
         RectText(view));
    return;
  }
  if (command == "resize") {
    int size[2] = {};
    if (!ReadIntegers(&words, size, 2) || !AtEnd(&words) || size[0] <= 0 ||
        size[1] <= 0) {
      NoteError(line, {0,
                       "resize takes a width and a height in pixels, both "
                       "above 0"});
      return;
    }
    SetWindowPos(main_window, nullptr, 0, 0, size[0], size[1],
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  if (command == "dpichange") {
    // As the system sends it when the window moves to another monitor.
    int edges[4] = {};
    int dpi = kDefaultDpi;
    bool valid = ReadIntegers(&words, edges, 4);
    if (valid && !AtEnd(&words)) valid = ReadIntegers(&words, &dpi, 1);
    if (!valid || !AtEnd(&words) || edges[2] <= edges[0] ||
        edges[3] <= edges[1] || dpi < 96 || dpi > 480) {
      NoteError(line, {0,
                       "dpichange takes left, top, right and bottom in "
                       "pixels, right above left and bottom above top, then "
                       "optionally a DPI from 96 to 480"});
      return;
    }
    RECT suggested = {edges[0], edges[1], edges[2], edges[3]};
    SendMessageW(main_window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                 reinterpret_cast<LPARAM>(&suggested));
    return;
  }
  if (command == "themechange") {
    SendMessageW(main_window, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    return;
  }
  if (command == "fontchange") {
    int before = engine_->reload_fonts_count;
    SendMessageW(main_window, WM_FONTCHANGE, 0, 0);
    Note("  fonts reloaded: " +
         std::to_string(engine_->reload_fonts_count - before));
    return;
  }
  if (command == "close") {
    // A headless run's screenshot is taken while the window is still there.
    if (!ArmCloseTimer()) PostMessageW(main_window, WM_CLOSE, 0, 0);
    return;
  }
  if (command == "quit") {
    PostQuitMessage(0);
    return;
  }
  if (command == "crash") {
    std::string where;
    words >> where;
    int left_kib = 0;
    const bool valid =
        where.empty() || where == "thread" ||
        (where == "stack" && ReadIntegers(&words, &left_kib, 1) &&
         left_kib >= 4 && left_kib <= 512);
    if (!valid || !AtEnd(&words)) {
      NoteError(line, {0,
                       "crash takes nothing, thread, or stack and the KiB "
                       "of stack to leave (4 to 512)"});
      return;
    }
    if (where != "thread") {
      Note("  crashing on thread " + std::to_string(GetCurrentThreadId()));
      if (where.empty()) {
        WriteToAddressEight();
        return;
      }
      ULONG_PTR low = 0;
      ULONG_PTR high = 0;
      GetCurrentThreadStackLimits(&low, &high);
      CrashWithStackLeft(low, static_cast<size_t>(left_kib) * 1024);
      return;
    }
    DWORD thread_id = 0;
    HANDLE thread = CreateThread(nullptr, 0, CrashOnThisThread, nullptr,
                                 CREATE_SUSPENDED, &thread_id);
    if (!thread) {
      NoteError(line, {0, "no thread to crash on"});
      return;
    }
    Note("  crashing on thread " + std::to_string(thread_id));
    ResumeThread(thread);
    CloseHandle(thread);
    return;
  }
  if (command == "abort") {
    std::abort();
  }
  int duration_ms = 0;
  const bool takes_a_duration = command == "hang" || command == "modal";
  if (takes_a_duration && (!ReadIntegers(&words, &duration_ms, 1) ||
                           !AtEnd(&words) || duration_ms <= 0)) {
    NoteError(line,
              {0, command + " takes a duration in milliseconds, above 0"});
    return;
  }
  if (command == "hang") {
    Note("  platform thread blocked for " + std::to_string(duration_ms) +
         " ms");
    // No message is taken meanwhile, not even one another process sends.
    Sleep(static_cast<DWORD>(duration_ms));
    return;
  }
  if (command == "modal") {
    Note("  modal loop for " + std::to_string(duration_ms) + " ms");
    ++engine_->nested_loops;
    const ULONGLONG start = GetTickCount64();
    const bool quit = RunModalLoop(static_cast<DWORD>(duration_ms));
    --engine_->nested_loops;
    Note(std::string("  modal loop ended by ") +
         (quit ? "WM_QUIT after " : "its time after ") +
         std::to_string(GetTickCount64() - start) + " ms");
    return;
  }

  if (command == "sample") {
    NoteProcessFigures();
    return;
  }
  if (command == "batch") {
    size_t count = 0;
    if (!(words >> count) || !AtEnd(&words)) {
      NoteError(line, {0, "batch takes a count of the lines that follow"});
      return;
    }
    batch_ = std::make_unique<Batch>();
    batch_->lines_left = count;
    batch_->rules_broken_before = FlutterStandinProtocolViolationCount();
    return;
  }
  std::string channel;
  Bytes message;
  LineError error;
  if (!ParseRequest(line.text, &channel, &message, &error)) {
    NoteError(line, error);
    return;
  }
  Note("  request bytes: " + Hex(message));
  uint64_t delivery = Deliver(channel, message);
  if (!delivery) {
    Note("  no handler on the channel");
    return;
  }
  waiting_for_ = delivery;
  waiting_since_ = GetTickCount64();
}

void Script::NoteProcessFigures() {
  Note("  process: private bytes " + std::to_string(PrivateBytes()) +
       ", handles " + std::to_string(HandleCount()));
}

}  // namespace standin
