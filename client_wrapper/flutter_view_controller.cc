/*
 * Moves an engine from its wrapper into a view controller, then wraps the resulting view. A null
 * controller_ marks failure at either step, and redraws and window messages then do nothing.
 */
#include "flutter/flutter_view_controller.h"

#include <iostream>

namespace flutter {

FlutterViewController::FlutterViewController(int width, int height,
                                             const DartProject& project)
    : engine_(std::make_shared<FlutterEngine>(project)) {
  // Ownership is given up before the create call: a refusal ends the engine, and the wrapper must
  // not destroy it again.
  FlutterDesktopEngineRef engine = engine_->HandOverEngine();
  engine_started_ = engine != nullptr;
  if (engine) {
    controller_ = FlutterDesktopViewControllerCreate(width, height, engine);
  }
  if (!controller_) {
    // Before anything else can overwrite it.
    creation_error_ = GetLastError();
    // The engine, if it started, ended with the refusal.
    engine_->ForgetEngine();
    std::cerr << "Failed to create view controller." << std::endl;
    return;
  }
  view_ = std::make_unique<FlutterView>(
      FlutterDesktopViewControllerGetView(controller_));
}

FlutterViewController::~FlutterViewController() {
  // The engine holds addresses inside the wrapper's messenger, so it ends before engine_ is
  // released.
  if (controller_) FlutterDesktopViewControllerDestroy(controller_);
  view_.reset();
  engine_.reset();
}

void FlutterViewController::ForceRedraw() {
  if (controller_) FlutterDesktopViewControllerForceRedraw(controller_);
}

std::optional<LRESULT> FlutterViewController::HandleTopLevelWindowProc(
    HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!controller_) return std::nullopt;
  LRESULT result = 0;
  if (!FlutterDesktopViewControllerHandleTopLevelWindowProc(
          controller_, hwnd, message, wparam, lparam, &result)) {
    return std::nullopt;
  }
  // A consumed message may yield 0, which is still distinct from the empty optional.
  return result;
}

}  // namespace flutter
