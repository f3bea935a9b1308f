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

namespace standin {

using Bytes = std::vector<uint8_t>;

struct ChannelCallback {
  FlutterDesktopMessageCallback callback = nullptr;
  void* user_data = nullptr;
};

// A response handle is the number of its delivery, not an address the
// engine follows: once a delivery is answered and its reply taken, nothing
// of it is kept, yet a later answer with its handle is still recognised as
// a second one, whenever it comes.
const FlutterDesktopMessageResponseHandle* ResponseHandleFor(uint64_t delivery);
uint64_t DeliveryOf(const FlutterDesktopMessageResponseHandle* handle);

struct Delivery {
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

struct Texture {
  FlutterDesktopTextureInfo info{};
  bool frame_available = false;
  // Asked to unregister: the engine still holds the texture, and may draw a
  // frame in flight from it, until its next frame is done.
  bool unregistering = false;
  FlutterDesktopOnTextureUnregistered on_unregistered = nullptr;
  void* on_unregistered_user_data = nullptr;
};

// Records a breach of the engine's rules by the host in `function`, and
// reports it on standard error as "engine rule broken: <function>: <rule>",
// so that no run of the host passes over it.
void ReportViolation(const char* function, const std::string& rule);

// True when called on the given platform thread; a breach otherwise.
bool OnPlatformThread(DWORD platform_thread, const char* function);

// What tests set up through the control interface, and the engine they
// reach. Platform thread only, like the engines it is about.
struct Controls {
  FlutterDesktopEngine* last_engine = nullptr;
  size_t live_engines = 0;
  bool refuse_next_view_controller = false;
  std::map<UINT, LRESULT> consumed_messages;
  // View controllers not yet destroyed, and the hook that watches their
  // host windows' handling of a session's end while there are any.
  std::vector<FlutterDesktopViewController*> live_controllers;
  HHOOK session_end_hook = nullptr;
};
Controls& controls();

// Renders one frame of the engine: counts it, repaints the view and runs
// the pending next-frame callback. Platform thread.
void RenderFrame(FlutterDesktopEngine* engine);

// The view's child window of the given size, or null without a display.
HWND CreateViewWindow(FlutterDesktopEngine* engine, int width, int height);
// Asks for a frame soon, through the view's message queue.
void RequestFrame(HWND view_window);
// Whether `window` is the top-level window that holds the view; before the
// view is embedded, any top-level window of the calling thread.
bool IsHostWindow(HWND view_window, HWND window);
// Watches the host windows of live view controllers: Windows may end the
// process as soon as a window has handled the session's end
// (WM_ENDSESSION with a true wParam), so an engine whose host window has
// returned from it still running is a breach, unless the end came under a
// nested loop's frames, where the engine must stay for them. Called as a
// controller is made and as it is destroyed.
void WatchSessionEnd(FlutterDesktopViewController* controller);
void StopWatchingSessionEnd(FlutterDesktopViewController* controller);

}  // namespace standin

// The messenger outlives its engine while the host holds references to it;
// after the last one it is kept, marked, so that a later call through it is
// reported rather than let loose on freed memory.
struct FlutterDesktopMessenger {
  explicit FlutterDesktopMessenger(FlutterDesktopEngine* owner)
      : engine(owner) {}

  const DWORD platform_thread = GetCurrentThreadId();
  std::atomic<long> host_references{0};
  std::atomic<bool> engine_destroyed{false};
  std::mutex api_lock;  // FlutterDesktopMessengerLock
  std::atomic<DWORD> api_lock_owner{0};
  // Whether the lock's holder has seen the messenger available during this
  // hold; guarded by api_lock.
  bool available_under_lock = false;
  std::mutex state;              // guards `engine` and its message state
  FlutterDesktopEngine* engine;  // null once the engine is destroyed
  bool available = true;
};

struct FlutterDesktopPluginRegistrar {
  FlutterDesktopEngine* engine = nullptr;
  FlutterDesktopOnPluginRegistrarDestroyed destruction_handler = nullptr;
  bool destroyed = false;
};

// Frames may be marked available from any thread; everything else is the
// platform thread's. Pixel buffers are copied on a thread of the engine's
// own, never the platform thread.
struct FlutterDesktopTextureRegistrar {
  const DWORD platform_thread = GetCurrentThreadId();
  std::mutex lock;  // guards what follows
  bool engine_destroyed = false;
  int64_t next_id = 1;
  std::map<int64_t, standin::Texture> textures;
  // The pixels the engine copied at its latest frame, per texture.
  std::map<int64_t, standin::Bytes> copied_frames;
};

struct FlutterDesktopView {
  HWND window = nullptr;
};

struct FlutterDesktopEngine {
  DWORD platform_thread = GetCurrentThreadId();
  bool destroyed = false;
  bool com_initialized_at_start = false;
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
  // Nested message loops of the script running on the platform thread: the
  // host must not end the engine under their frames.
  int nested_loops = 0;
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
// The same for a messenger, which must also still be referenced.
bool OnPlatformThread(FlutterDesktopMessengerRef messenger,
                      const char* function);

// The same for an object that belongs to an engine (a registrar, a view
// controller) and may have ended before it.
template <typename EngineObject>
bool Usable(EngineObject* object, const char* kind, const char* function) {
  if (object->destroyed) {
    ReportViolation(function, std::string("called on a destroyed ") + kind);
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
// Ends the engine and its view, at the host's call of `function`; the
// engine object is kept, marked, so that a host that uses or destroys it
// again is reported.
void DestroyEngine(FlutterDesktopEngine* engine, const char* function);
// Each registrar's destruction handler runs once; the registrar is then
// kept, marked.
void DestroyRegistrars(FlutterDesktopEngine* engine);

// Draws the textures whose frames are available, on a thread of the
// engine's own, then lets go of the textures the host unregistered and runs
// their completions. Platform thread.
void DrawTextures(FlutterDesktopEngine* engine);
// Lets go of the textures the host unregistered, without a last frame.
void CompleteTextureUnregistrations(FlutterDesktopEngine* engine);

// True while the engine or the host holds the messenger; a breach in
// `function` otherwise. Any thread.
bool Referenced(FlutterDesktopMessengerRef messenger, const char* function);
// Engine behind a messenger that the host may still hold after shutdown, or
// null once it is shut down. Caller holds messenger->state.
FlutterDesktopEngine* LiveEngine(FlutterDesktopMessengerRef messenger);

}  // namespace standin

#endif  // ENGINE_STANDIN_STANDIN_INTERNAL_H_
