// The reference for the start-up benchmark: the least a Windows GUI
// program does to show a window, registering a class, showing a 1280 x 720
// window, painting it once and closing it. Started with "again", it starts
// itself once more, without it, waits for that run and ends with its exit
// code: what one more process start costs, the floor of a supervised start.
#include <windows.h>

#include <cwchar>
#include <string>

#include "platform/unique_handle.h"

namespace {

int StartAgain() {
  wchar_t program[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  std::wstring command_line = L"\"" + std::wstring(program) + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(program, &command_line[0], nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &started)) {
    return 1;
  }
  firebase::UniqueHandle process(started.hProcess);
  firebase::UniqueHandle thread(started.hThread);
  DWORD exit_code = 1;
  WaitForSingleObject(process.get(), INFINITE);
  GetExitCodeProcess(process.get(), &exit_code);
  return static_cast<int>(exit_code);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam,
                            LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      FillRect(dc, &paint.rcPaint,
               reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      EndPaint(window, &paint);
      PostMessageW(window, WM_CLOSE, 0, 0);  // painted once: done
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int APIENTRY wWinMain(HINSTANCE instance, HINSTANCE, wchar_t* arguments, int) {
  if (std::wcscmp(arguments, L"again") == 0) return StartAgain();
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"BARE_WINDOW";
  RegisterClassW(&window_class);
  HWND window =
      CreateWindowExW(0, L"BARE_WINDOW", L"bare", WS_OVERLAPPEDWINDOW, 10, 10,
                      1280, 720, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  ShowWindow(window, SW_SHOWNORMAL);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
