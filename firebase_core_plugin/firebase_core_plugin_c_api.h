// The Firebase core plugin's registration entry, in the form of a plugin
// library's entry; exported from the executable that holds the plugin.
// Platform thread only.
#ifndef FIREBASE_CORE_PLUGIN_FIREBASE_CORE_PLUGIN_C_API_H_
#define FIREBASE_CORE_PLUGIN_FIREBASE_CORE_PLUGIN_C_API_H_

#include "flutter_windows.h"

#ifdef FLUTTER_PLUGIN_IMPL
#define FLUTTER_PLUGIN_EXPORT __declspec(dllexport)
#else
#define FLUTTER_PLUGIN_EXPORT __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

FLUTTER_PLUGIN_EXPORT void FirebaseCorePluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // FIREBASE_CORE_PLUGIN_FIREBASE_CORE_PLUGIN_C_API_H_
