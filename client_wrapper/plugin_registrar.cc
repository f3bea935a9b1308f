/*
 * Wraps the engine's plugin registrar handles and keeps one wrapper per handle in a process-wide
 * map. GetRegistrar builds a wrapper with its messenger, texture registrar and, where the engine
 * has one, view, then asks to be told when the handle is destroyed. That notice erases the entry,
 * which destroys the plugins before the objects they work through.
 */
#include "flutter/plugin_registrar.h"

#include "engine_boundary.h"

namespace flutter {

PluginRegistrar::PluginRegistrar(FlutterDesktopPluginRegistrarRef registrar)
    : registrar_(registrar) {
  messenger_ = std::make_unique<BinaryMessengerImpl>(
      FlutterDesktopPluginRegistrarGetMessenger(registrar));
  texture_registrar_ = std::make_unique<TextureRegistrarImpl>(
      FlutterDesktopRegistrarGetTextureRegistrar(registrar));
}

PluginRegistrar::~PluginRegistrar() {
  ClearPlugins();
  messenger_.reset();
  texture_registrar_.reset();
}

void PluginRegistrar::AddPlugin(std::unique_ptr<Plugin> plugin) {
  plugins_.insert(std::move(plugin));
}

void PluginRegistrar::ClearPlugins() { plugins_.clear(); }

PluginRegistrarWindows::PluginRegistrarWindows(
    FlutterDesktopPluginRegistrarRef registrar)
    : PluginRegistrar(registrar) {
  if (FlutterDesktopViewRef view =
          FlutterDesktopPluginRegistrarGetView(registrar)) {
    view_ = std::make_unique<FlutterView>(view);
  }
}

PluginRegistrarWindows::~PluginRegistrarWindows() {
  // The base destructor clears too, but only after this class's members are gone; clearing here
  // lets plugin destructors still reach the view.
  ClearPlugins();
  view_.reset();
}

PluginRegistrarManager* PluginRegistrarManager::GetInstance() {
  // Never deleted, so static destruction at process exit does not run plugin destructors.
  static PluginRegistrarManager* instance = new PluginRegistrarManager;
  return instance;
}

PluginRegistrarWindows* PluginRegistrarManager::GetRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
  // A repeated request builds a wrapper that is dropped at once; the first
  // one stays.
  auto wrapper = std::make_unique<PluginRegistrarWindows>(registrar);
  auto inserted = registrars_.emplace(registrar, std::move(wrapper));
  FlutterDesktopPluginRegistrarSetDestructionHandler(registrar,
                                                     OnRegistrarDestroyed);
  // After a repeated request this is the earlier wrapper, valid until its entry is erased.
  return inserted.first->second.get();
}

void PluginRegistrarManager::OnRegistrarDestroyed(
    FlutterDesktopPluginRegistrarRef registrar) {
  // Plugins' destructors run here.
  CallFromEngine(
      "Error: Unhandled exception while destroying a plugin registrar.",
      [registrar] { GetInstance()->registrars_.erase(registrar); });
}

}  // namespace flutter
