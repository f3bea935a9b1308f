// The application's main window: starts the engine for the Dart project in
// its create hook, registers the plugins, embeds the engine's view as its
// child and shows itself once the engine has drawn its first frame. The
// engine sees every top-level message first. The window owns its view
// controller, and with it the engine, until the native window is
// destroyed. Platform thread only.
#ifndef RUNNER_FLUTTER_WINDOW_H_
#define RUNNER_FLUTTER_WINDOW_H_

#include <memory>

#include "flutter/dart_project.h"
#include "flutter/flutter_view_controller.h"
#include "win32_window.h"

class FlutterWindow : public Win32Window {
 public:
  explicit FlutterWindow(const flutter::DartProject& project);
  ~FlutterWindow() override;

 protected:
  bool OnCreate() override;
  void OnDestroy() override;
  LRESULT MessageHandler(HWND window, UINT const message, WPARAM const wparam,
                         LPARAM const lparam) noexcept override;

 private:
  flutter::DartProject project_;
  std::unique_ptr<flutter::FlutterViewController> flutter_controller_;
};

#endif  // RUNNER_FLUTTER_WINDOW_H_
