# The engine's C interface (headers only) and the engine library the
# product links against, chosen at configure time: the stand-in built here
# by default, or a real engine given by TILLVO_ENGINE_DIR, the directory
# holding its flutter_windows.dll, flutter_windows.dll.lib and data\ as an
# engine release lays them out. The tests play the Dart side through the
# stand-in, so they are built only with it.

set(TILLVO_ENGINE_DIR "" CACHE PATH
    "Directory of a real flutter_windows.dll and its import library")
set(TILLVO_MSVC_RUNTIME_DIR "" CACHE PATH
    "Directory of the MSVC runtime libraries (VCRUNTIME140.dll, ...) that \
shipped libraries import")
if(TILLVO_MSVC_RUNTIME_DIR AND NOT IS_DIRECTORY "${TILLVO_MSVC_RUNTIME_DIR}")
  message(FATAL_ERROR
    "TILLVO_MSVC_RUNTIME_DIR (\"${TILLVO_MSVC_RUNTIME_DIR}\") is not a folder")
endif()
# The Dart program's data to ship follows the engine every time the build is
# configured: a folder switched between the stand-in and a real engine never
# keeps the other one's data. (Earlier builds kept it in the cache.)
unset(TILLVO_DART_DATA_DIR CACHE)

add_library(flutter_engine_interface INTERFACE)
target_include_directories(flutter_engine_interface
  INTERFACE ${CMAKE_SOURCE_DIR}/client_wrapper/include)

if(TILLVO_ENGINE_DIR)
  set(TILLVO_WITH_TESTS OFF)
  set(missing "")
  foreach(file flutter_windows.dll flutter_windows.dll.lib data/icudtl.dat
               data/app.so data/flutter_assets)
    if(NOT EXISTS "${TILLVO_ENGINE_DIR}/${file}")
      list(APPEND missing ${file})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing_text)
    # Configuring goes on, to name what the plugins' folder lacks too.
    message(SEND_ERROR
      "TILLVO_ENGINE_DIR (\"${TILLVO_ENGINE_DIR}\") lacks: ${missing_text}")
  endif()
  # A real engine comes with the Dart program's real data.
  set(TILLVO_DART_DATA_DIR "${TILLVO_ENGINE_DIR}/data")
  add_library(flutter_engine SHARED IMPORTED GLOBAL)
  set_target_properties(flutter_engine PROPERTIES
    IMPORTED_LOCATION ${TILLVO_ENGINE_DIR}/flutter_windows.dll
    IMPORTED_IMPLIB ${TILLVO_ENGINE_DIR}/flutter_windows.dll.lib)
  target_link_libraries(flutter_engine INTERFACE flutter_engine_interface)
else()
  set(TILLVO_WITH_TESTS ON)
  # The stand-in's data: its program is a script of the Dart side's part.
  set(TILLVO_DART_DATA_DIR "${CMAKE_SOURCE_DIR}/engine_standin/data")
  add_subdirectory(${CMAKE_SOURCE_DIR}/engine_standin)
  add_library(flutter_engine ALIAS flutter_windows)
endif()
