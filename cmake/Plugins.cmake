# The seven plugin libraries shipped beside tillvo.exe, which imports their
# registration entries at load time. Built here as stand-ins by default. A
# build with a real engine (TILLVO_ENGINE_DIR) ships the real plugins
# instead, from TILLVO_PLUGINS_DIR: each <name>.dll with its import library
# <name>.lib, as the plugins' own builds lay them out.

# Each row: file name without ".dll", registration entry, and the plugin's
# name as the registrant asks for it.
set(TILLVO_PLUGINS
  "connectivity_plus_plugin ConnectivityPlusWindowsPluginRegisterWithRegistrar ConnectivityPlusWindowsPlugin"
  "local_auth_windows_plugin LocalAuthPluginRegisterWithRegistrar LocalAuthPlugin"
  "print_bluetooth_thermal_plugin PrintBluetoothThermalPluginCApiRegisterWithRegistrar PrintBluetoothThermalPluginCApi"
  "printing_plugin PrintingPluginRegisterWithRegistrar PrintingPlugin"
  "screen_retriever_windows_plugin ScreenRetrieverWindowsPluginCApiRegisterWithRegistrar ScreenRetrieverWindowsPluginCApi"
  "url_launcher_windows_plugin UrlLauncherWindowsRegisterWithRegistrar UrlLauncherWindows"
  "window_manager_plugin WindowManagerPluginRegisterWithRegistrar WindowManagerPlugin")

set(TILLVO_PLUGINS_DIR "" CACHE PATH
    "Directory of the real plugin libraries and their import libraries")

# The executable's declarations of the registration entries.
add_library(plugin_library_headers INTERFACE)
target_include_directories(plugin_library_headers
  INTERFACE ${CMAKE_SOURCE_DIR}/plugin_standins/include)
# What the executable links: the declarations and every library.
add_library(plugin_libraries INTERFACE)
target_link_libraries(plugin_libraries INTERFACE plugin_library_headers)

if(NOT TILLVO_ENGINE_DIR)
  add_subdirectory(${CMAKE_SOURCE_DIR}/plugin_standins)
  return()
endif()

set(missing "")
foreach(row IN LISTS TILLVO_PLUGINS)
  separate_arguments(fields UNIX_COMMAND "${row}")
  list(GET fields 0 name)
  foreach(file ${name}.dll ${name}.lib)
    if(NOT TILLVO_PLUGINS_DIR OR NOT EXISTS "${TILLVO_PLUGINS_DIR}/${file}")
      list(APPEND missing ${file})
    endif()
  endforeach()
  add_library(${name} SHARED IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    IMPORTED_LOCATION ${TILLVO_PLUGINS_DIR}/${name}.dll
    IMPORTED_IMPLIB ${TILLVO_PLUGINS_DIR}/${name}.lib)
  target_link_libraries(plugin_libraries INTERFACE ${name})
  set_property(GLOBAL APPEND PROPERTY TILLVO_PLUGIN_LIBRARIES ${name})
endforeach()
if(missing)
  list(JOIN missing ", " missing_text)
  message(SEND_ERROR
    "A build with a real engine ships the real plugin libraries; "
    "TILLVO_PLUGINS_DIR (\"${TILLVO_PLUGINS_DIR}\") lacks: ${missing_text}")
endif()
