// What a plugin compiled into the host gets from the engine: a messenger
// for its channels, a texture registrar and, on Windows, the view; and a
// place that keeps the plugin objects alive exactly as long as the engine
// keeps the registrar. The registrar owns its plugins, messenger, texture
// registrar and view, and destroys the plugins first. Platform thread only.
#ifndef FLUTTER_PLUGIN_REGISTRAR_H_
#define FLUTTER_PLUGIN_REGISTRAR_H_

#include <map>
#include <memory>
#include <set>

#include "flutter/binary_messenger_impl.h"
#include "flutter/flutter_view.h"
#include "flutter/texture_registrar.h"
#include "flutter_windows.h"

namespace flutter {

class Plugin {
 public:
  virtual ~Plugin() = default;
};

class PluginRegistrar {
 public:
  explicit PluginRegistrar(FlutterDesktopPluginRegistrarRef registrar);
  virtual ~PluginRegistrar();
  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;

  BinaryMessenger* messenger() { return messenger_.get(); }
  TextureRegistrar* texture_registrar() { return texture_registrar_.get(); }

  // The registrar destroys the plugin when it is itself destroyed.
  void AddPlugin(std::unique_ptr<Plugin> plugin);

 protected:
  FlutterDesktopPluginRegistrarRef registrar() const { return registrar_; }
  void ClearPlugins();

 private:
  FlutterDesktopPluginRegistrarRef registrar_;
  std::unique_ptr<BinaryMessengerImpl> messenger_;
  std::unique_ptr<TextureRegistrarImpl> texture_registrar_;
  std::set<std::unique_ptr<Plugin>> plugins_;
};

class PluginRegistrarWindows : public PluginRegistrar {
 public:
  explicit PluginRegistrarWindows(FlutterDesktopPluginRegistrarRef registrar);
  // Plugins go first, while messenger, texture registrar and view exist.
  ~PluginRegistrarWindows() override;

  // Null when the engine has no view.
  FlutterView* GetView() { return view_.get(); }

 private:
  std::unique_ptr<FlutterView> view_;
};

// One wrapper per engine registrar, made on first request and destroyed
// when the engine destroys the registrar. One per process, never destroyed.
class PluginRegistrarManager {
 public:
  static PluginRegistrarManager* GetInstance();

  PluginRegistrarWindows* GetRegistrar(
      FlutterDesktopPluginRegistrarRef registrar);

 private:
  PluginRegistrarManager() = default;

  static void OnRegistrarDestroyed(FlutterDesktopPluginRegistrarRef registrar);

  std::map<FlutterDesktopPluginRegistrarRef,
           std::unique_ptr<PluginRegistrarWindows>>
      registrars_;
};

}  // namespace flutter

#endif  // FLUTTER_PLUGIN_REGISTRAR_H_
