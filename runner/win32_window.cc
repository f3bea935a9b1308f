#include "win32_window.h"

#include <dwmapi.h>

#include <utility>

#include "flutter_windows.h"
#include "message_loop.h"
#include "platform/unique_handle.h"
#include "resources/resource.h"
#include "utils.h"

namespace {

constexpr wchar_t kWindowClassName[] = L"FLUTTER_RUNNER_WIN32_WINDOW";
constexpr wchar_t kThemeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kThemeValue[] = L"AppsUseLightTheme";
// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDKs do not name it.
constexpr DWORD kUseImmersiveDarkMode = 20;

// Shared by every window object of the process; platform thread only.
int g_active_window_count = 0;
bool g_class_registered = false;

int Scale(int logical, double scale) {
  return static_cast<int>(logical * scale);
}

// Its result is not examined: a class that exists already serves as well.
void RegisterWindowClass(WNDPROC window_procedure) {
  WNDCLASSW window_class = {};
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hIcon =
      LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(IDI_APP_ICON));
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = kWindowClassName;
  RegisterClassW(&window_class);
}

}  // namespace

Win32Window::Win32Window() { ++g_active_window_count; }

Win32Window::~Win32Window() {
  --g_active_window_count;
  Destroy();
}

bool Win32Window::Create(const std::wstring& title, const Point& origin,
                         const Size& size) {
  Destroy();
  if (!g_class_registered) {
    RegisterWindowClass(Win32Window::WndProc);
    g_class_registered = true;
  }
  const POINT target_point = {static_cast<LONG>(origin.x),
                              static_cast<LONG>(origin.y)};
  HMONITOR monitor = MonitorFromPoint(target_point, MONITOR_DEFAULTTONEAREST);
  const double scale = FlutterDesktopGetDpiForMonitor(monitor) / 96.0;
  HWND window =
      CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW,
                      Scale(origin.x, scale), Scale(origin.y, scale),
                      Scale(size.width, scale), Scale(size.height, scale),
                      nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (!window) {
    ReportStartFailure("the window", GetLastError());
    return false;
  }
  UpdateTheme(window);
  return OnCreate();
}

bool Win32Window::Show() {
  return ShowWindow(window_handle_, SW_SHOWNORMAL) != 0;
}

void Win32Window::Destroy() {
  OnDestroy();
  // The destroy hook has released the child (the engine's view goes with
  // its engine), or it goes with the window.
  child_content_ = nullptr;
  if (window_handle_) {
    DestroyWindow(window_handle_);
    window_handle_ = nullptr;
  }
  // The instance that registered the class: a null one names another
  // module's classes. While the last window is still being destroyed (this
  // runs from its WM_DESTROY too) the class cannot go yet; the flag stays
  // set, so the next call, once the window is gone, tries again.
  if (g_active_window_count == 0 && g_class_registered &&
      UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr))) {
    g_class_registered = false;
  }
}

void Win32Window::SetChildContent(HWND content) {
  child_content_ = content;
  SetParent(content, window_handle_);
  RECT frame = GetClientArea();
  MoveWindow(content, frame.left, frame.top, frame.right - frame.left,
             frame.bottom - frame.top, TRUE);
  SetFocus(child_content_);
}

void Win32Window::SetQuitOnClose(bool quit_on_close) {
  quit_on_close_ = quit_on_close;
}

void Win32Window::SetSessionEndHandler(std::function<void()> handler) {
  session_end_handler_ = std::move(handler);
}

RECT Win32Window::GetClientArea() {
  RECT frame;
  GetClientRect(window_handle_, &frame);
  return frame;
}

void Win32Window::UpdateTheme(HWND window) {
  DWORD light_mode = 0;
  DWORD size = sizeof(light_mode);
  LSTATUS result = RegGetValueW(HKEY_CURRENT_USER, kThemeKey, kThemeValue,
                                RRF_RT_REG_DWORD, nullptr, &light_mode, &size);
  if (result != ERROR_SUCCESS) return;
  BOOL dark_mode = light_mode == 0;
  DwmSetWindowAttribute(window, kUseImmersiveDarkMode, &dark_mode,
                        sizeof(dark_mode));
}

LRESULT Win32Window::MessageHandler(HWND window, UINT const message,
                                    WPARAM const wparam,
                                    LPARAM const lparam) noexcept {
  switch (message) {
    case WM_DESTROY:
      window_handle_ = nullptr;
      Destroy();
      if (quit_on_close_) PostQuitMessage(0);
      return 0;
    case WM_DPICHANGED: {
      auto* suggested = reinterpret_cast<RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left,
                   suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE: {
      RECT frame = GetClientArea();
      if (child_content_) {
        MoveWindow(child_content_, frame.left, frame.top,
                   frame.right - frame.left, frame.bottom - frame.top, TRUE);
      }
      return 0;
    }
    case WM_ACTIVATE:
      if (child_content_) SetFocus(child_content_);
      return 0;
    case WM_DWMCOLORIZATIONCOLORCHANGED:
      UpdateTheme(window);
      return 0;
    case WM_QUERYENDSESSION:
      // Nothing here needs the user's word first: an installer or Windows
      // may close the program (ENDSESSION_CLOSEAPP and the rest alike).
      return TRUE;
    case WM_ENDSESSION:
      // A false wParam: the end was called off, and the program goes on.
      if (wparam) EndForSession(window);
      return 0;
  }
  // The stored handle is already null while the window is being destroyed.
  return DefWindowProcW(window, message, wparam, lparam);
}

// Ends as a user's close does, without WM_CLOSE, which offers a way out
// that a session's end does not have: the window is destroyed, so the
// destroy hook runs while it still exists and the message loop is told to
// end; then the handler finishes what must not be cut off.
// Under a nested loop's frames (a plugin's modal dialog, say) the window,
// the engine and the plugins stay for those frames: the handler runs at
// once, and WM_QUIT ends the nested loops (they post it again as they end)
// and then the top-level loop, after which the window goes.
void Win32Window::EndForSession(HWND window) {
  if (InNestedMessageHandling()) {
    if (session_end_handler_) session_end_handler_();
    PostQuitMessage(0);
    return;
  }
  DestroyWindow(window);
  if (session_end_handler_) session_end_handler_();
}

bool Win32Window::OnCreate() { return true; }

void Win32Window::OnDestroy() {}

LRESULT CALLBACK Win32Window::WndProc(HWND const window, UINT const message,
                                      WPARAM const wparam,
                                      LPARAM const lparam) noexcept {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    EnableNonClientScaling(window);
    static_cast<Win32Window*>(create->lpCreateParams)->window_handle_ = window;
  } else if (auto* that = reinterpret_cast<Win32Window*>(
                 GetWindowLongPtrW(window, GWLP_USERDATA))) {
    return that->MessageHandler(window, message, wparam, lparam);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Scales the frame with the DPI on systems that offer it (Windows 10 1607).
void Win32Window::EnableNonClientScaling(HWND window) {
  firebase::UniqueModule user32(LoadLibraryA("User32.dll"));
  if (!user32) return;
  using EnableNonClientDpiScaling = BOOL(WINAPI*)(HWND);
  // Through a generic function pointer, as the system hands it out.
  auto enable =
      reinterpret_cast<EnableNonClientDpiScaling>(reinterpret_cast<void (*)()>(
          GetProcAddress(user32.get(), "EnableNonClientDpiScaling")));
  if (enable) enable(window);
}
