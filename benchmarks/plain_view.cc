// The engine's part of the start-up benchmark: the same engine library and
// Dart project as tillvo.exe, in a plain 1280 x 720 window whose only
// content is the engine's view, and nothing else: no plugins, no Firebase
// core plugin, no application core. Like tillvo.exe it shows the window at
// the engine's first frame and ends when the window closes, so that the
// host's own share of start-up is tillvo.exe measured against this.
#include <windows.h>

#include <memory>
#include <optional>

#include "flutter/dart_project.h"
#include "flutter/flutter_view_controller.h"

namespace {

// The window's view controller, reached from the window procedure through
// the window's user data.
struct PlainView {
  std::unique_ptr<flutter::FlutterViewController> controller;
};

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam,
                            LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* view =
      reinterpret_cast<PlainView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (view && view->controller) {
    std::optional<LRESULT> result = view->controller->HandleTopLevelWindowProc(
        window, message, wparam, lparam);
    if (result) return *result;
  }
  switch (message) {
    case WM_SIZE:
      if (view && view->controller) {
        MoveWindow(view->controller->view()->GetNativeWindow(), 0, 0,
                   LOWORD(lparam), HIWORD(lparam), TRUE);
      }
      return 0;
    case WM_DESTROY:
      if (view) view->controller.reset();
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int APIENTRY wWinMain(HINSTANCE instance, HINSTANCE, wchar_t*, int) {
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = L"PLAIN_VIEW";
  RegisterClassW(&window_class);

  PlainView view;
  HWND window =
      CreateWindowExW(0, L"PLAIN_VIEW", L"plain view", WS_OVERLAPPEDWINDOW, 10,
                      10, 1280, 720, nullptr, nullptr, instance, &view);
  if (!window) return 1;
  RECT frame;
  GetClientRect(window, &frame);
  flutter::DartProject project(L"data");
  view.controller = std::make_unique<flutter::FlutterViewController>(
      frame.right, frame.bottom, project);
  if (!view.controller->engine() || !view.controller->view()) return 1;
  HWND content = view.controller->view()->GetNativeWindow();
  SetParent(content, window);
  MoveWindow(content, 0, 0, frame.right, frame.bottom, TRUE);
  view.controller->engine()->SetNextFrameCallback(
      [window] { ShowWindow(window, SW_SHOWNORMAL); });
  view.controller->ForceRedraw();

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
