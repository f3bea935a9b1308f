// Registration entries of the plugin libraries shipped beside the
// executable; each takes the engine registrar its plugin asked for. They
// are load-time imports. Platform thread only.
#ifndef PLUGIN_STANDINS_INCLUDE_PLUGIN_LIBRARIES_H_
#define PLUGIN_STANDINS_INCLUDE_PLUGIN_LIBRARIES_H_

#include "flutter_windows.h"

#ifdef PLUGIN_LIBRARY
#define PLUGIN_LIBRARY_EXPORT __declspec(dllexport)
#else
#define PLUGIN_LIBRARY_EXPORT __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

PLUGIN_LIBRARY_EXPORT void ConnectivityPlusWindowsPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);
PLUGIN_LIBRARY_EXPORT void LocalAuthPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);
PLUGIN_LIBRARY_EXPORT void PrintBluetoothThermalPluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);
PLUGIN_LIBRARY_EXPORT void PrintingPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);
PLUGIN_LIBRARY_EXPORT void
ScreenRetrieverWindowsPluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);
PLUGIN_LIBRARY_EXPORT void UrlLauncherWindowsRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);
PLUGIN_LIBRARY_EXPORT void WindowManagerPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // PLUGIN_STANDINS_INCLUDE_PLUGIN_LIBRARIES_H_
