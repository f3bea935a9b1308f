// Starts an engine from a Dart project and hands it to a new engine view
// controller of the given size, which then owns it; keeps the engine
// wrapper alive as long as the controller. Destruction ends the controller
// (and with it the engine) first, then the view, then the engine wrapper.
// Platform thread only.
#ifndef FLUTTER_FLUTTER_VIEW_CONTROLLER_H_
#define FLUTTER_FLUTTER_VIEW_CONTROLLER_H_

#include <memory>
#include <optional>

#include "flutter/dart_project.h"
#include "flutter/flutter_engine.h"
#include "flutter/flutter_view.h"
#include "flutter_windows.h"

namespace flutter {

class FlutterViewController {
 public:
  // On failure "Failed to create view controller." goes to the standard
  // error stream and view() is null.
  FlutterViewController(int width, int height, const DartProject& project);
  virtual ~FlutterViewController();
  FlutterViewController(const FlutterViewController&) = delete;
  FlutterViewController& operator=(const FlutterViewController&) = delete;

  FlutterEngine* engine() const { return engine_.get(); }
  FlutterView* view() const { return view_.get(); }

  // When view() is null, for the caller's report: whether the engine had
  // started (so that its view could not be made), and the Windows error
  // the failing call left.
  bool engine_started() const { return engine_started_; }
  DWORD creation_error() const { return creation_error_; }

  void ForceRedraw();

  // The result when the engine consumed the message, empty otherwise.
  std::optional<LRESULT> HandleTopLevelWindowProc(HWND hwnd, UINT message,
                                                  WPARAM wparam, LPARAM lparam);

 private:
  FlutterDesktopViewControllerRef controller_ = nullptr;
  std::shared_ptr<FlutterEngine> engine_;
  std::unique_ptr<FlutterView> view_;
  bool engine_started_ = false;
  DWORD creation_error_ = ERROR_SUCCESS;
};

}  // namespace flutter

#endif  // FLUTTER_FLUTTER_VIEW_CONTROLLER_H_
