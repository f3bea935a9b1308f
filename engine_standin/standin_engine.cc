// The stand-in's engines and view controllers: start-up from the project's
// data, the hand-over of an engine to its view controller, shutdown and
// destruction, and the hook for the host's top-level window messages.
#include <objbase.h>
#include <shlwapi.h>

#include <utility>

#include "standin_internal.h"

using standin::OnPlatformThread;
using standin::ReportViolation;
using standin::SentMessage;

namespace standin {
namespace {

// The folder of the running executable, with its trailing separator.
std::wstring ExecutableFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length =
        GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0) return std::wstring();
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// Relative data paths name places beside the executable, wherever the
// process was started from.
std::wstring ResolveDataPath(const wchar_t* path) {
  if (!PathIsRelativeW(path)) return path;
  return ExecutableFolder() + path;
}

bool Exists(const std::wstring& path, bool directory) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == directory;
}

// The engine's output streams are the standard handles the process had
// when the engine was loaded, until a resync reopens them.
struct OutputStreams {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
};
OutputStreams g_engine_streams;

// Outstanding replies to the host are completed with an empty answer, so the
// host can free what it keeps for them.
void CompleteOutstandingReplies(FlutterDesktopEngine* engine) {
  std::vector<SentMessage*> outstanding;
  {
    std::lock_guard<std::mutex> state(engine->messenger->state);
    for (auto& sent : engine->sent) {
      if (sent->reply && !sent->answered) {
        sent->answered = true;
        outstanding.push_back(sent.get());
      }
    }
  }
  for (SentMessage* sent : outstanding)
    sent->reply(nullptr, 0, sent->user_data);
}

// Whether COM is initialized on the calling thread; asked by initializing
// it once more, which is then undone.
bool ComInitialized() {
  HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (SUCCEEDED(result)) CoUninitialize();
  return result == S_FALSE || result == RPC_E_CHANGED_MODE;
}

}  // namespace

void ShutDown(FlutterDesktopEngine* engine) {
  if (!engine->messenger->available) return;
  CompleteTextureUnregistrations(engine);
  DestroyRegistrars(engine);
  CompleteOutstandingReplies(engine);
  std::lock_guard<std::mutex> api(engine->messenger->api_lock);
  std::lock_guard<std::mutex> state(engine->messenger->state);
  engine->messenger->available = false;
  engine->callbacks.clear();
}

void DestroyEngine(FlutterDesktopEngine* engine, const char* function) {
  if (engine->nested_loops > 0) {
    ReportViolation(function,
                    "engine destroyed under a nested message "
                    "loop's frame");
  }
  // The engine and the plugins it ends release COM objects of the thread.
  if (engine->com_initialized_at_start && !ComInitialized()) {
    ReportViolation(function, "engine ended after COM was uninitialized");
  }
  ShutDown(engine);
  // Forgotten first: the view reports its destruction by anyone else.
  if (HWND view = engine->view ? std::exchange(engine->view->window, nullptr)
                               : nullptr) {
    DestroyWindow(view);
  }
  FlutterDesktopMessenger* messenger = engine->messenger;
  {
    std::lock_guard<std::mutex> state(messenger->state);
    messenger->engine = nullptr;
  }
  messenger->engine_destroyed = true;
  {
    std::lock_guard<std::mutex> lock(engine->texture_registrar.lock);
    engine->texture_registrar.engine_destroyed = true;
  }
  engine->destroyed = true;
  --controls().live_engines;
  if (controls().last_engine == engine) controls().last_engine = nullptr;
}

}  // namespace standin

using standin::controls;
using standin::DestroyEngine;
using standin::Exists;
using standin::ResolveDataPath;
using standin::UsableController;

extern "C" {

// The engine reopens its output streams on the console. Without a console
// its output would be lost; with no standard stream moved since the engine
// set its streams up, it would leave the targets the process was started
// with (a redirected file, say).
void FlutterDesktopResyncOutputStreams(void) {
  const char* function = "FlutterDesktopResyncOutputStreams";
  HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) {
    ReportViolation(function, "resync without a console");
  } else {
    CloseHandle(console);
  }
  standin::OutputStreams now;
  if (now.output == standin::g_engine_streams.output &&
      now.error == standin::g_engine_streams.error) {
    ReportViolation(function, "resync with no standard stream moved");
  }
  standin::g_engine_streams = now;
}

UINT FlutterDesktopGetDpiForMonitor(HMONITOR monitor) {
  MONITORINFO info = {};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(monitor, &info)) {
    ReportViolation("FlutterDesktopGetDpiForMonitor", "not a monitor handle");
  }
  HDC screen = GetDC(nullptr);
  UINT dpi = screen ? static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX)) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi;
}

FlutterDesktopEngineRef FlutterDesktopEngineCreate(
    const FlutterDesktopEngineProperties* properties) {
  if (!properties || !properties->assets_path || !properties->dart_entrypoint) {
    return nullptr;
  }
  if (properties->dart_entrypoint_argc < 0 ||
      (properties->dart_entrypoint_argc > 0 &&
       !properties->dart_entrypoint_argv)) {
    return nullptr;
  }
  // An engine that cannot load its program does not start.
  if (!properties->icu_data_path || !properties->aot_library_path) {
    return nullptr;
  }
  const std::wstring aot_library =
      ResolveDataPath(properties->aot_library_path);
  if (!Exists(ResolveDataPath(properties->assets_path), true) ||
      !Exists(ResolveDataPath(properties->icu_data_path), false) ||
      !Exists(aot_library, false)) {
    return nullptr;
  }
  // The stand-in's program is a script; anything else does not load.
  std::unique_ptr<standin::Script> script = standin::Script::Load(aot_library);
  if (!script) return nullptr;
  auto* engine = new FlutterDesktopEngine();
  engine->assets_path = properties->assets_path;
  engine->aot_library_path = properties->aot_library_path;
  engine->dart_entrypoint = properties->dart_entrypoint;
  engine->argc = properties->dart_entrypoint_argc;
  engine->argv_was_null = properties->dart_entrypoint_argv == nullptr;
  for (int i = 0; i < properties->dart_entrypoint_argc; ++i) {
    engine->entrypoint_arguments.emplace_back(
        properties->dart_entrypoint_argv[i]);
  }
  engine->script = std::move(script);
  engine->com_initialized_at_start = standin::ComInitialized();
  controls().last_engine = engine;
  ++controls().live_engines;
  return engine;
}

bool FlutterDesktopEngineDestroy(FlutterDesktopEngineRef engine) {
  if (!engine) return false;
  if (!OnPlatformThread(engine, "FlutterDesktopEngineDestroy")) return false;
  if (engine->owned_by_view_controller) {
    ReportViolation("FlutterDesktopEngineDestroy",
                    "engine handed to a view controller, which owns it");
    return false;
  }
  DestroyEngine(engine, "FlutterDesktopEngineDestroy");
  return true;
}

FlutterDesktopMessengerRef FlutterDesktopEngineGetMessenger(
    FlutterDesktopEngineRef engine) {
  if (!OnPlatformThread(engine, "FlutterDesktopEngineGetMessenger")) {
    return nullptr;
  }
  return engine->messenger;
}

void FlutterDesktopEngineReloadSystemFonts(FlutterDesktopEngineRef engine) {
  if (OnPlatformThread(engine, "FlutterDesktopEngineReloadSystemFonts")) {
    ++engine->reload_fonts_count;
  }
}

void FlutterDesktopEngineSetNextFrameCallback(
    FlutterDesktopEngineRef engine, FlutterDesktopOnNextFrameCallback callback,
    void* user_data) {
  if (!OnPlatformThread(engine, "FlutterDesktopEngineSetNextFrameCallback")) {
    return;
  }
  engine->next_frame = callback;
  engine->next_frame_user_data = user_data;
}

// Takes the engine over whether it succeeds or not, as the real library
// does: on failure the engine is gone.
FlutterDesktopViewControllerRef FlutterDesktopViewControllerCreate(
    int width, int height, FlutterDesktopEngineRef engine) {
  if (!engine) return nullptr;
  if (!OnPlatformThread(engine, "FlutterDesktopViewControllerCreate")) {
    return nullptr;
  }
  HWND window = nullptr;
  bool refused = std::exchange(controls().refuse_next_view_controller, false);
  if (!refused && width >= 0 && height >= 0) {
    window = standin::CreateViewWindow(engine, width, height);
  }
  if (!window) {
    DestroyEngine(engine, "FlutterDesktopViewControllerCreate");
    return nullptr;
  }
  auto* controller = new FlutterDesktopViewController();
  controller->engine = engine;
  controller->view.window = window;
  engine->owned_by_view_controller = true;
  engine->view = &controller->view;
  standin::WatchSessionEnd(controller);
  standin::RequestFrame(window);  // the first frame
  return controller;
}

// The controller object is kept, marked, so that a second destroy is
// reported.
void FlutterDesktopViewControllerDestroy(
    FlutterDesktopViewControllerRef controller) {
  if (!controller) return;
  constexpr char kDestroy[] = "FlutterDesktopViewControllerDestroy";
  if (!UsableController(controller, kDestroy)) return;
  // The host ends the engine while its window is being destroyed, when the
  // view, its child, still exists.
  if (!controller->view.window) {
    ReportViolation(kDestroy, "view window destroyed before its controller");
  }
  standin::StopWatchingSessionEnd(controller);
  DestroyEngine(controller->engine, kDestroy);
  controller->destroyed = true;
}

FlutterDesktopViewRef FlutterDesktopViewControllerGetView(
    FlutterDesktopViewControllerRef controller) {
  UsableController(controller, "FlutterDesktopViewControllerGetView");
  return &controller->view;
}

void FlutterDesktopViewControllerForceRedraw(
    FlutterDesktopViewControllerRef controller) {
  if (UsableController(controller, "FlutterDesktopViewControllerForceRedraw")) {
    standin::RequestFrame(controller->view.window);
  }
}

bool FlutterDesktopViewControllerHandleTopLevelWindowProc(
    FlutterDesktopViewControllerRef controller, HWND window, UINT message,
    WPARAM, LPARAM, LRESULT* result) {
  constexpr char kHandle[] =
      "FlutterDesktopViewControllerHandleTopLevelWindowProc";
  if (!UsableController(controller, kHandle)) return false;
  if (!standin::IsHostWindow(controller->view.window, window)) {
    ReportViolation(kHandle, "not the top-level window of the view");
    return false;
  }
  auto consumed = controls().consumed_messages.find(message);
  if (consumed == controls().consumed_messages.end()) return false;
  *result = consumed->second;
  return true;
}

HWND FlutterDesktopViewGetHWND(FlutterDesktopViewRef view) {
  return view->window;
}

}  // extern "C"
