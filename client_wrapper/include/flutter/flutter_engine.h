// Owns one engine started from a Dart project, until the engine is handed
// to a view controller, and the engine's messenger wrapper for the whole
// life of the object. Platform thread only; the engine calls the next-frame
// callback there.
#ifndef FLUTTER_FLUTTER_ENGINE_H_
#define FLUTTER_FLUTTER_ENGINE_H_

#include <functional>
#include <memory>
#include <string>

#include "flutter/binary_messenger_impl.h"
#include "flutter/dart_project.h"
#include "flutter/plugin_registry.h"
#include "flutter_windows.h"

namespace flutter {

class FlutterEngine : public PluginRegistry {
 public:
  explicit FlutterEngine(const DartProject& project);
  // Destroys the engine unless it was handed over.
  ~FlutterEngine() override;
  FlutterEngine(const FlutterEngine&) = delete;
  FlutterEngine& operator=(const FlutterEngine&) = delete;

  FlutterDesktopPluginRegistrarRef GetRegistrarForPlugin(
      const std::string& plugin_name) override;

  void ReloadSystemFonts();

  // Runs `callback` once, after the next frame; replaces a pending one.
  void SetNextFrameCallback(std::function<void()> callback);

  // Gives up ownership of the engine and returns its handle, which stays
  // usable here for registrar requests.
  FlutterDesktopEngineRef HandOverEngine();
  // Forgets a handed-over engine that has ended (its view controller was
  // refused and took the engine with it): from then on this object acts as
  // one whose engine never started.
  void ForgetEngine();

  // Null when the engine could not be started.
  BinaryMessenger* messenger() const { return messenger_.get(); }

 private:
  static void OnNextFrame(void* engine);

  FlutterDesktopEngineRef engine_ = nullptr;
  std::unique_ptr<BinaryMessengerImpl> messenger_;
  bool owns_engine_ = true;
  std::function<void()> next_frame_callback_;
};

}  // namespace flutter

#endif  // FLUTTER_FLUTTER_ENGINE_H_
