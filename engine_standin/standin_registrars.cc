// The stand-in's plugin registrars: one per plugin name and engine, each
// destroyed once, with its handler, when the engine shuts down.
#include "standin_internal.h"

using standin::OnPlatformThread;
using standin::UsableRegistrar;

namespace standin {

// Hands out registrars by plugin name and ends them all together. The getters reach the messenger,
// texture registrar and view through registrar->engine, so those stay the engine's property.
// DestroyRegistrars walks a local map, so a handler that asks for a registrar cannot disturb the
// loop. Each handler runs before its registrar is marked, while calls through it are still
// accepted; ownership then moves to destroyed_registrars, which keeps the host's pointer valid.
void DestroyRegistrars(FlutterDesktopEngine* engine) {
  auto registrars = std::move(engine->registrars);
  for (auto& entry : registrars) {
    FlutterDesktopPluginRegistrar* registrar = entry.second.get();
    if (registrar->destruction_handler) {
      registrar->destruction_handler(registrar);
    }
    registrar->destroyed = true;
    engine->destroyed_registrars.push_back(std::move(entry.second));
  }
}

}  // namespace standin

extern "C" {

FlutterDesktopPluginRegistrarRef FlutterDesktopEngineGetPluginRegistrar(
    FlutterDesktopEngineRef engine, const char* plugin_name) {
  if (!OnPlatformThread(engine, "FlutterDesktopEngineGetPluginRegistrar")) {
    return nullptr;
  }
  size_t firebase_channels = 0;
  {
    // The callbacks are guarded by the messenger's state lock; the registrar records below need no
    // lock, being the platform thread's alone.
    std::lock_guard<std::mutex> state(engine->messenger->state);
    for (const auto& callback : engine->callbacks) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      if (callback.first.rfind("dev.flutter.pigeon.firebase_core", 0) == 0) {
        ++firebase_channels;
      }
    }
  }
  // Noted on every request, repeated ones included, with the channel count as it stands at that
  // moment.
  engine->registrar_requests.push_back(
      std::string(plugin_name) +
      " (firebase channels: " + std::to_string(firebase_channels) + ")");
  // Indexing inserts an empty pointer for a new name, which is filled below; a second request for
  // the name returns the same registrar.
  auto& registrar = engine->registrars[plugin_name];
  if (!registrar) {
    registrar = std::make_unique<FlutterDesktopPluginRegistrar>();
    registrar->engine = engine;
  }
  return registrar.get();
}

FlutterDesktopMessengerRef FlutterDesktopPluginRegistrarGetMessenger(
    FlutterDesktopPluginRegistrarRef registrar) {
  UsableRegistrar(registrar, "FlutterDesktopPluginRegistrarGetMessenger");
  return registrar->engine->messenger;
}

FlutterDesktopTextureRegistrarRef FlutterDesktopRegistrarGetTextureRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
  UsableRegistrar(registrar, "FlutterDesktopRegistrarGetTextureRegistrar");
  return &registrar->engine->texture_registrar;
}

FlutterDesktopViewRef FlutterDesktopPluginRegistrarGetView(
    FlutterDesktopPluginRegistrarRef registrar) {
  UsableRegistrar(registrar, "FlutterDesktopPluginRegistrarGetView");
  return registrar->engine->view;
}

void FlutterDesktopPluginRegistrarSetDestructionHandler(
    FlutterDesktopPluginRegistrarRef registrar,
    FlutterDesktopOnPluginRegistrarDestroyed callback) {
  if (!UsableRegistrar(registrar,
                       "FlutterDesktopPluginRegistrarSetDestructionHandler")) {
    return;
  }
  registrar->destruction_handler = callback;
}

FlutterDesktopOnPluginRegistrarDestroyed FlutterStandinGetDestructionHandler(
    FlutterDesktopPluginRegistrarRef registrar) {
  return registrar->destruction_handler;
}

}  // extern "C"
