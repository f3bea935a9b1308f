/*
 * Ties the engine's lifetime to the native window. Creation builds the view controller at the
 * client area's size, registers the plugins and embeds the view; destruction drops the controller
 * before the base class does its part. In between, messages go to the controller first and reach
 * the base class only if it returns no result. While flutter_controller_ is null, messages skip
 * the engine.
 */
#include "flutter_window.h"

#include <optional>

#include "plugin_registrant.h"
#include "utils.h"

FlutterWindow::FlutterWindow(const flutter::DartProject& project)
    : project_(project) {}

FlutterWindow::~FlutterWindow() { flutter_controller_.reset(); }

bool FlutterWindow::OnCreate() {
  if (!Win32Window::OnCreate()) return false;
  RECT frame = GetClientArea();
  flutter_controller_ = std::make_unique<flutter::FlutterViewController>(
      frame.right - frame.left, frame.bottom - frame.top, project_);
  // The controller object exists even when the engine did not start, so the missing view is what
  // tells of a failure.
  if (!flutter_controller_->view()) {
    ReportStartFailure(flutter_controller_->engine_started()
                           ? "the engine's view"
                           : "the engine",
                       flutter_controller_->creation_error());
    return false;
  }
  RegisterPlugins(flutter_controller_->engine());
  SetChildContent(flutter_controller_->view()->GetNativeWindow());
  // Shown with content, never blank: only once the first frame is drawn.
  flutter_controller_->engine()->SetNextFrameCallback([this] { Show(); });
  // A frame may already have been drawn before the callback was set; without another one the
  // window could stay hidden.
  flutter_controller_->ForceRedraw();
  return true;
}

void FlutterWindow::OnDestroy() {
  // Absent first, so that messages arriving while the engine goes are not
  // offered to it.
  std::unique_ptr<flutter::FlutterViewController> controller =
      std::move(flutter_controller_);
  controller.reset();
  Win32Window::OnDestroy();
}

LRESULT FlutterWindow::MessageHandler(HWND window, UINT const message,
                                      WPARAM const wparam,
                                      LPARAM const lparam) noexcept {
  if (flutter_controller_) {
    std::optional<LRESULT> result =
        flutter_controller_->HandleTopLevelWindowProc(window, message, wparam,
                                                      lparam);
    if (result) return *result;
  }
  // Also reached without a controller, before creation and during teardown, hence the second test.
  if (message == WM_FONTCHANGE && flutter_controller_) {
    flutter_controller_->engine()->ReloadSystemFonts();
  }
  return Win32Window::MessageHandler(window, message, wparam, lparam);
}
