// The native half of the Firebase core plugin: the six host API operations
// of the Firebase core channels, answered from the process-wide app
// registry at the moment of each call. The plugin keeps no state of its own;
// creating apps is the only change it makes. Its registrar owns it; the
// channel handlers on the registrar's messenger point at it without owning
// it. Platform thread only, like the channel handlers that call it.
#ifndef FIREBASE_CORE_PLUGIN_FIREBASE_CORE_PLUGIN_H_
#define FIREBASE_CORE_PLUGIN_FIREBASE_CORE_PLUGIN_H_

#include "app.h"
#include "flutter/plugin_registrar.h"
#include "host_api.h"

namespace firebase_core_windows {

class FirebaseCorePlugin : public flutter::Plugin,
                           public FirebaseCoreHostApi,
                           public FirebaseAppHostApi {
 public:
  // Installs the six channels on the registrar's messenger, hands the
  // plugin to the registrar and announces the plugin's library and version
  // to the user-agent registry.
  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar);

  FirebaseCorePlugin() = default;
  FirebaseCorePlugin(const FirebaseCorePlugin&) = delete;
  FirebaseCorePlugin& operator=(const FirebaseCorePlugin&) = delete;

  void InitializeApp(const std::string& app_name,
                     const CoreFirebaseOptions& initialize_app_request,
                     std::function<void(ErrorOr<CoreInitializeResponse> reply)>
                         result) override;
  void InitializeCore(
      std::function<void(ErrorOr<EncodableList> reply)> result) override;
  // This platform keeps no options resource: answered with an error.
  void OptionsFromResource(
      std::function<void(ErrorOr<CoreFirebaseOptions> reply)> result) override;

  // These three change nothing and answer success.
  void SetAutomaticDataCollectionEnabled(
      const std::string& app_name, bool enabled,
      std::function<void(std::optional<FlutterError> reply)> result) override;
  void SetAutomaticResourceManagementEnabled(
      const std::string& app_name, bool enabled,
      std::function<void(std::optional<FlutterError> reply)> result) override;
  void Delete(
      const std::string& app_name,
      std::function<void(std::optional<FlutterError> reply)> result) override;
};

// The two mappings between the channel's options and the app core's.
firebase::AppOptions AppOptionsFromRequest(const CoreFirebaseOptions& request);
CoreInitializeResponse ResponseFromApp(const firebase::App& app);

}  // namespace firebase_core_windows

#endif  // FIREBASE_CORE_PLUGIN_FIREBASE_CORE_PLUGIN_H_
