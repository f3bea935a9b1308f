// The application's top-level window: one native window of its own class,
// created hidden at a size in logical pixels scaled to its monitor's DPI,
// with one child window kept filling its client area and a frame that
// follows the system's app theme. Subclasses hook in through the message
// handler and the create and destroy hooks. The object owns its native
// window; the window class lives while any window object does. Only the
// thread that created the window may call into it.
#ifndef RUNNER_WIN32_WINDOW_H_
#define RUNNER_WIN32_WINDOW_H_

#include <windows.h>

#include <functional>
#include <string>

class Win32Window {
 public:
  struct Point {
    Point(int x, int y) : x(x), y(y) {}
    int x;
    int y;
  };

  struct Size {
    Size(int width, int height) : width(width), height(height) {}
    int width;
    int height;
  };

  Win32Window();
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the native window, hidden, at `origin` and `size` in logical
  // pixels; true when it exists and the create hook accepted it.
  bool Create(const std::wstring& title, const Point& origin, const Size& size);
  bool Show();
  // Destroys the native window, if any; the last window object to go takes
  // the window class with it.
  void Destroy();

  // Makes `content` the child that fills the client area.
  void SetChildContent(HWND content);
  // When true, the window's destruction ends the message loop.
  void SetQuitOnClose(bool quit_on_close);
  // Runs when Windows ends the session, before the message's handling
  // returns (Windows may end the process right after): once the window is
  // gone as after a user's close, or, when the end comes under a nested
  // message loop, with the window left for the top-level loop to destroy
  // after the WM_QUIT that the end posts.
  void SetSessionEndHandler(std::function<void()> handler);
  RECT GetClientArea();
  HWND GetHandle() const { return window_handle_; }
  // The child kept filling the client area, or null.
  HWND GetChildContent() const { return child_content_; }

  // Applies the app theme (light or dark frame) to `window`.
  static void UpdateTheme(HWND window);

 protected:
  virtual LRESULT MessageHandler(HWND window, UINT const message,
                                 WPARAM const wparam,
                                 LPARAM const lparam) noexcept;
  virtual bool OnCreate();
  virtual void OnDestroy();

 private:
  static LRESULT CALLBACK WndProc(HWND const window, UINT const message,
                                  WPARAM const wparam,
                                  LPARAM const lparam) noexcept;
  static void EnableNonClientScaling(HWND window);
  void EndForSession(HWND window);

  bool quit_on_close_ = false;
  std::function<void()> session_end_handler_;
  HWND window_handle_ = nullptr;
  HWND child_content_ = nullptr;
};

#endif  // RUNNER_WIN32_WINDOW_H_
