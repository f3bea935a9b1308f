/*
 * Turns the C registrar handle into the shared C++ registrar wrapper and registers the plugin on
 * it.
 */
#include "firebase_core_plugin_c_api.h"

#include "firebase_core_plugin.h"

void FirebaseCorePluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
  firebase_core_windows::FirebaseCorePlugin::RegisterWithRegistrar(
      flutter::PluginRegistrarManager::GetInstance()->GetRegistrar(registrar));
}
