// The stand-in engine's own objects, shared by its translation units. Each
// engine object belongs to the platform thread that created it; what other
// threads may touch is guarded as marked. Destroyed engines, view
// controllers and registrars are kept, marked, so that a host that uses one
// after its end is reported rather than let loose on freed memory.
#ifndef ENGINE_STANDIN_STANDIN_INTERNAL_H_
#define ENGINE_STANDIN_STANDIN_INTERNAL_H_

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "flutter_standin.h"
#include "standin_script.h"

struct FlutterDesktopMessageResponseHandle {
  uint64_t delivery;
};

namespace standin {

using Bytes = std::vector<uint8_t>;

struct ChannelCallback {
  FlutterDesktopMessageCallback callback = nullptr;
  void* user_data = nullptr;
};

struct Delivery {
  FlutterDesktopMessageResponseHandle handle{};
  bool answered = false;
  Bytes response;
};

struct SentMessage {
  std::string channel;
  Bytes message;
  FlutterDesktopBinaryReply reply = nullptr;
  void* user_data = nullptr;
  bool answered = false;
};

// Records a breach of the engine's rules by the host.
void ReportViolation(const std::string& what);

// True when called on the given platform thread; a breach otherwise.
bool OnPlatformThread(DWORD platform_thread, const char* function);

// What tests set up through the control interface, and the engine they
// reach. Platform thread only, like the engines it is about.
struct Controls {
  FlutterDesktopEngine* last_engine = nullptr;
  bool refuse_next_view_controller = false;
  std::map<UINT, LRESULT> consumed_messages;
};
Controls& controls();

// Renders one frame of the engine: counts it, repaints the view and runs
// the pending next-frame callback. Platform thread.
void RenderFrame(FlutterDesktopEngine* engine);

// The view's child window of the given size, or null without a display.
HWND CreateViewWindow(FlutterDesktopEngine* engine, int width, int height);
// Asks for a frame soon, through the view's message queue.
void RequestFrame(HWND view_window);

}  // namespace standin

struct FlutterDesktopMessenger {
  explicit FlutterDesktopMessenger(FlutterDesktopEngine* owner)
      : engine(owner) {}

  const DWORD platform_thread = GetCurrentThreadId();
  std::atomic<long> references{1};  // the engine's own
  std::mutex api_lock;              // FlutterDesktopMessengerLock
  std::atomic<DWORD> api_lock_owner{0};
  std::mutex state;              // guards `engine` and its message state
  FlutterDesktopEngine* engine;  // null once the engine is destroyed
  bool available = true;
};

struct FlutterDesktopPluginRegistrar {
  FlutterDesktopEngine* engine = nullptr;
  FlutterDesktopOnPluginRegistrarDestroyed destruction_handler = nullptr;
  bool destroyed = false;
};

struct FlutterDesktopTextureRegistrar {
  const DWORD platform_thread = GetCurrentThreadId();
  int64_t next_id = 1;
  std::map<int64_t, FlutterDesktopTextureInfo> textures;
};

struct FlutterDesktopView {
  HWND window = nullptr;
};

struct FlutterDesktopEngine {
  DWORD platform_thread = GetCurrentThreadId();
  bool destroyed = false;
  // What it was started with.
  std::wstring assets_path;
  std::wstring aot_library_path;
  std::string dart_entrypoint;
  int32_t argc = 0;
  bool argv_was_null = false;
  std::vector<std::string> entrypoint_arguments;

  FlutterDesktopMessenger* messenger = new FlutterDesktopMessenger(this);
  // Guarded by messenger->state.
  std::map<std::string, standin::ChannelCallback> callbacks;
  std::map<uint64_t, std::unique_ptr<standin::Delivery>> deliveries;
  uint64_t next_delivery = 1;
  std::vector<std::unique_ptr<standin::SentMessage>> sent;
  bool refuse_next_send_with_reply = false;

  // Platform thread only.
  std::map<std::string, std::unique_ptr<FlutterDesktopPluginRegistrar>>
      registrars;
  std::vector<std::unique_ptr<FlutterDesktopPluginRegistrar>>
      destroyed_registrars;
  FlutterDesktopTextureRegistrar texture_registrar;
  FlutterDesktopOnNextFrameCallback next_frame = nullptr;
  void* next_frame_user_data = nullptr;
  FlutterDesktopView* view = nullptr;
  bool owned_by_view_controller = false;
  int reload_fonts_count = 0;
  int frame_count = 0;
  // The Dart side's script, when the AOT library holds one, and what it
  // reports about the start.
  std::unique_ptr<standin::Script> script;
  std::vector<std::string> registrar_requests;
  bool visible_before_first_frame = false;
};

struct FlutterDesktopViewController {
  FlutterDesktopEngine* engine = nullptr;
  FlutterDesktopView view;
  bool destroyed = false;
};

namespace standin {

// The host may call an engine only on its platform thread, and only until
// the engine is destroyed.
bool OnPlatformThread(FlutterDesktopEngine* engine, const char* function);
bool OnPlatformThread(FlutterDesktopMessengerRef messenger,
                      const char* function);

// The same for an object that belongs to an engine (a registrar, a view
// controller) and may have ended before it.
template <typename EngineObject>
bool Usable(EngineObject* object, const char* kind, const char* function) {
  if (object->destroyed) {
    ReportViolation(std::string(function) + " called on a destroyed " + kind);
    return false;
  }
  return OnPlatformThread(object->engine, function);
}

inline bool UsableRegistrar(FlutterDesktopPluginRegistrarRef registrar,
                            const char* function) {
  return Usable(registrar, "registrar", function);
}

inline bool UsableController(FlutterDesktopViewControllerRef controller,
                             const char* function) {
  return Usable(controller, "view controller", function);
}

// Shuts the engine down: registrars destroyed, outstanding replies completed,
// the messenger unavailable. Platform thread.
void ShutDown(FlutterDesktopEngine* engine);
// Ends the engine and its view; the engine object is kept, marked, so that
// a host that uses or destroys it again is reported.
void DestroyEngine(FlutterDesktopEngine* engine);
// Each registrar's destruction handler runs once; the registrar is then
// kept, marked.
void DestroyRegistrars(FlutterDesktopEngine* engine);

// Drops one reference to the messenger.
void ReleaseMessenger(FlutterDesktopMessenger* messenger);
// Engine behind a messenger that the host may still hold after shutdown, or
// null once it is shut down. Caller holds messenger->state.
FlutterDesktopEngine* LiveEngine(FlutterDesktopMessengerRef messenger);

}  // namespace standin

#endif  // ENGINE_STANDIN_STANDIN_INTERNAL_H_
