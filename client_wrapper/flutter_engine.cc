/*
 * Starts an engine from a project's settings and keeps its handle, which the other methods test
 * before calling the engine: null means that none started or that it was forgotten. A separate
 * ownership flag matters only to the destructor, so a handed-over engine stays usable here without
 * being destroyed here.
 */
#include "flutter/flutter_engine.h"

#include <iostream>
#include <vector>

#include "engine_boundary.h"

namespace flutter {

FlutterEngine::FlutterEngine(const DartProject& project) {
  // The record and the argument array live only for the create call.
  std::vector<const char*> arguments;
  // The array points into the project's own strings, so the loop takes references; pointers into a
  // copy made per step would dangle.
  for (const std::string& argument : project.dart_entrypoint_arguments()) {
    arguments.push_back(argument.c_str());
  }
  FlutterDesktopEngineProperties properties = {};
  properties.assets_path = project.assets_path().c_str();
  properties.icu_data_path = project.icu_data_path().c_str();
  properties.aot_library_path = project.aot_library_path().c_str();
  properties.dart_entrypoint = project.dart_entrypoint().c_str();
  properties.dart_entrypoint_argc = static_cast<int32_t>(arguments.size());
  properties.dart_entrypoint_argv =
      arguments.empty() ? nullptr : arguments.data();
  properties.engine_option_1 = project.engine_option_1();
  properties.engine_option_2 = project.engine_option_2();
  engine_ = FlutterDesktopEngineCreate(&properties);
  // An engine that could not start has no messenger to ask for.
  if (engine_) {
    messenger_ = std::make_unique<BinaryMessengerImpl>(
        FlutterDesktopEngineGetMessenger(engine_));
  }
}

FlutterEngine::~FlutterEngine() {
  // Runs before the members are destroyed, so messenger_ and its handler entries still exist while
  // the engine is destroyed.
  if (engine_ && owns_engine_) FlutterDesktopEngineDestroy(engine_);
  engine_ = nullptr;
}

FlutterDesktopPluginRegistrarRef FlutterEngine::GetRegistrarForPlugin(
    const std::string& plugin_name) {
  if (!engine_) {
    std::cerr << "Cannot get plugin registrar on an engine that isn't "
                 "running; call Run first."
              << std::endl;
    return nullptr;
  }
  return FlutterDesktopEngineGetPluginRegistrar(engine_, plugin_name.c_str());
}

void FlutterEngine::ReloadSystemFonts() {
  if (engine_) FlutterDesktopEngineReloadSystemFonts(engine_);
}

void FlutterEngine::SetNextFrameCallback(std::function<void()> callback) {
  if (!engine_) return;
  // Stored before the engine is told, so that OnNextFrame finds it in place.
  next_frame_callback_ = std::move(callback);
  FlutterDesktopEngineSetNextFrameCallback(engine_, OnNextFrame, this);
}

FlutterDesktopEngineRef FlutterEngine::HandOverEngine() {
  owns_engine_ = false;
  return engine_;
}

void FlutterEngine::ForgetEngine() {
  engine_ = nullptr;
  next_frame_callback_ = nullptr;
}

void FlutterEngine::OnNextFrame(void* engine) {
  auto* self = static_cast<FlutterEngine*>(engine);
  // Emptying the member before the call lets the callback set a new one; clearing it afterwards
  // would erase that.
  std::function<void()> callback = std::move(self->next_frame_callback_);
  self->next_frame_callback_ = nullptr;
  if (!callback) return;
  CallFromEngine("Error: Unhandled exception in the next-frame callback.",
                 callback);
}

}  // namespace flutter
