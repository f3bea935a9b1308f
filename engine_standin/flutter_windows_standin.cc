// A stand-in for the engine's Windows embedding library. It keeps the
// promises of the real library that the host relies on (threads, handle
// lifetimes, reference counts, once-only responses) and records every
// breach of them, so that host code tested against it behaves the same
// against the real engine.
#include <cstring>
#include <utility>

#include "standin_internal.h"

using standin::Bytes;
using standin::ChannelCallback;
using standin::Delivery;
using standin::ReportViolation;
using standin::SentMessage;

namespace {

// Guards the count and the text together, since reports can come from any thread. ReportViolation
// takes no other lock while it holds this one, so it may be called with a messenger's state
// locked, as FlutterDesktopMessengerSendResponse does.
std::mutex g_violation_mutex;
size_t g_violation_count = 0;
std::string g_last_violation;
// Counts the host's references only, over all engines: AddRef adds one and Release takes one away,
// while the engine drops its own through ReleaseMessenger, which leaves this alone. Zero means the
// host has released as often as it has added.
std::atomic<int64_t> g_reference_balance{0};

// Platform thread only, like the engines they are about.
FlutterDesktopEngine* g_last_engine = nullptr;
// Good for one creation: FlutterDesktopViewControllerCreate clears it in the same step that reads
// it.
bool g_refuse_next_view_controller = false;
// Maps a window message to the result handed back for it. The map is shared by all view
// controllers and keeps its entries until FlutterStandinClearConsumedMessages.
std::map<UINT, LRESULT> g_consumed_messages;

}  // namespace

void standin::ReportViolation(const std::string& what) {
  std::lock_guard<std::mutex> lock(g_violation_mutex);
  ++g_violation_count;
  g_last_violation = what;
}

namespace {

bool OnPlatformThread(DWORD platform_thread, const char* function) {
  if (GetCurrentThreadId() == platform_thread) return true;
  ReportViolation(std::string(function) + " called off the platform thread");
  return false;
}

// The host may call an engine only on its platform thread, and only until
// the engine is destroyed.
bool OnPlatformThread(FlutterDesktopEngine* engine, const char* function) {
  // A destroyed engine is reported as destroyed whatever thread calls. The flag can still be read
  // because DestroyEngine marks the object and does not delete it. The pointer must not be null;
  // callers that accept null test for it first.
  if (engine->destroyed) {
    ReportViolation(std::string(function) + " called on a destroyed engine");
    return false;
  }
  return OnPlatformThread(engine->platform_thread, function);
}

// The same for an object that belongs to an engine (a registrar, a view
// controller) and may have ended before it.
template <typename EngineObject>
bool Usable(EngineObject* object, const char* kind, const char* function) {
  // The object's own flag comes before the engine's, so the report names the nearer cause: after
  // FlutterDesktopViewControllerDestroy both are marked, and the text says view controller. A
  // failing call adds one violation, not two.
  if (object->destroyed) {
    ReportViolation(std::string(function) + " called on a destroyed " + kind);
    return false;
  }
  return OnPlatformThread(object->engine, function);
}

bool UsableRegistrar(FlutterDesktopPluginRegistrarRef registrar,
                     const char* function) {
  return Usable(registrar, "registrar", function);
}

bool UsableController(FlutterDesktopViewControllerRef controller,
                      const char* function) {
  return Usable(controller, "view controller", function);
}

bool Exists(const std::wstring& path, bool directory) {
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so a missing path must
  // be ruled out before that bit is tested. The final comparison wants the exact kind: a directory
  // fails where a file is asked for, and the reverse.
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == directory;
}

bool OnPlatformThread(FlutterDesktopMessengerRef messenger,
                      const char* function) {
  return OnPlatformThread(messenger->platform_thread, function);
}

// A response may come from any thread, but off the platform thread only
// while the caller holds the messenger lock, which keeps the engine from
// shutting down under it.
bool MayRespond(FlutterDesktopMessengerRef messenger) {
  DWORD caller = GetCurrentThreadId();
  // ShutDown runs on the platform thread too, so it cannot overlap a response sent from there. Any
  // other thread must be the lock owner, for which ShutDown has to wait at api_lock.
  if (caller == messenger->platform_thread) return true;
  if (messenger->api_lock_owner == caller) return true;
  ReportViolation(
      "FlutterDesktopMessengerSendResponse called off the platform thread "
      "without the messenger lock");
  return false;
}

void ReleaseMessenger(FlutterDesktopMessenger* messenger) {
  // The last holder deletes the messenger, be it host or engine. A host reference therefore keeps
  // it usable for availability checks after the engine has let go.
  if (--messenger->references == 0) delete messenger;
}

// Each registrar's destruction handler runs once; the registrar is then
// kept, marked, so that a later use of it is reported.
void DestroyRegistrars(FlutterDesktopEngine* engine) {
  // The map is moved out before the walk, so a handler that asks the engine for a registrar
  // inserts into the engine's map and does not disturb this loop.
  auto registrars = std::move(engine->registrars);
  for (auto& entry : registrars) {
    FlutterDesktopPluginRegistrar* registrar = entry.second.get();
    if (registrar->destruction_handler) {
      registrar->destruction_handler(registrar);
    }
    // Marked only after the handler returns, so that the handler can still use its registrar
    // without being reported.
    registrar->destroyed = true;
    engine->destroyed_registrars.push_back(std::move(entry.second));
  }
}

// Outstanding replies to the host are completed with an empty answer, so the
// host can free what it keeps for them.
void CompleteOutstandingReplies(FlutterDesktopEngine* engine) {
  // Messages are gathered under the lock and answered after it is released, because a reply may
  // send again and the send locks the same non-recursive mutex. The pointers survive growth of
  // engine->sent, since each message is its own heap object. Setting answered first keeps
  // FlutterStandinAnswerSentMessage from answering one of them again.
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

void ShutDown(FlutterDesktopEngine* engine) {
  // Makes a repeated shutdown do nothing: destroying an engine after FlutterStandinShutDownEngine
  // does not run the handlers a second time.
  if (!engine->messenger->available) return;
  // Handlers and replies run while the messenger is still available and this function holds no
  // lock, so they can call messenger functions, for instance to remove a channel callback.
  DestroyRegistrars(engine);
  CompleteOutstandingReplies(engine);
  // Waits for a thread that holds the messenger lock, so that what it learned from
  // FlutterDesktopMessengerIsAvailable stays true until it unlocks. api_lock is taken before
  // state, the same order as in a response sent under the lock; the reverse could deadlock.
  std::lock_guard<std::mutex> api(engine->messenger->api_lock);
  std::lock_guard<std::mutex> state(engine->messenger->state);
  engine->messenger->available = false;
  engine->callbacks.clear();
}

// The engine object itself is kept, marked, so that a host that uses or
// destroys it again is reported.
void DestroyEngine(FlutterDesktopEngine* engine) {
  ShutDown(engine);
  if (engine->view && engine->view->window) {
    DestroyWindow(engine->view->window);
    // engine->view points into the view controller, so this also makes FlutterDesktopViewGetHWND
    // return null for that view.
    engine->view->window = nullptr;
  }
  FlutterDesktopMessenger* messenger = engine->messenger;
  {
    // The messenger may outlive the engine's use of it, so its link back is cut under the lock.
    // The guard must end before ReleaseMessenger, which may delete the very mutex it holds.
    std::lock_guard<std::mutex> state(messenger->state);
    messenger->engine = nullptr;
  }
  ReleaseMessenger(messenger);
  engine->destroyed = true;
  // Keeps FlutterStandinLastEngine from returning a destroyed engine. It does not fall back to an
  // earlier engine that still runs.
  if (g_last_engine == engine) g_last_engine = nullptr;
}

// Engine behind a messenger that the host may still hold after shutdown.
FlutterDesktopEngine* LiveEngine(FlutterDesktopMessengerRef messenger) {
  // Call with messenger->state held and keep it while using the result; otherwise a shutdown could
  // come between the test and the use.
  return messenger->available ? messenger->engine : nullptr;
}

}  // namespace

extern "C" {

void FlutterDesktopResyncOutputStreams(void) {}

UINT FlutterDesktopGetDpiForMonitor(HMONITOR) {
  HDC screen = GetDC(nullptr);
  // The monitor argument is ignored. The result is the horizontal DPI of the screen, or 96, the
  // Windows default, when no device context can be had.
  UINT dpi = screen ? static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX)) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi;
}

FlutterDesktopEngineRef FlutterDesktopEngineCreate(
    const FlutterDesktopEngineProperties* properties) {
  if (!properties || !properties->assets_path || !properties->dart_entrypoint) {
    return nullptr;
  }
  // A null argv is accepted with a count of 0, which argv_was_null records below, and refused with
  // a count of 1 or more.
  if (properties->dart_entrypoint_argc < 0 ||
      (properties->dart_entrypoint_argc > 0 &&
       !properties->dart_entrypoint_argv)) {
    return nullptr;
  }
  // An engine that cannot load its program does not start.
  if (!properties->icu_data_path || !properties->aot_library_path ||
      !Exists(properties->assets_path, true) ||
      !Exists(properties->icu_data_path, false) ||
      !Exists(properties->aot_library_path, false)) {
    return nullptr;
  }
  auto* engine = new FlutterDesktopEngine();
  // The library path, entry point and arguments are copied into strings of the engine, so the
  // caller's properties need to last only for this call.
  engine->assets_path = properties->assets_path;
  engine->aot_library_path = properties->aot_library_path;
  engine->dart_entrypoint = properties->dart_entrypoint;
  engine->argc = properties->dart_entrypoint_argc;
  engine->argv_was_null = properties->dart_entrypoint_argv == nullptr;
  for (int i = 0; i < properties->dart_entrypoint_argc; ++i) {
    engine->entrypoint_arguments.emplace_back(
        properties->dart_entrypoint_argv[i]);
  }
  engine->script = standin::Script::Load(engine->aot_library_path);
  g_last_engine = engine;
  return engine;
}

bool FlutterDesktopEngineDestroy(FlutterDesktopEngineRef engine) {
  if (!engine) return false;
  if (!OnPlatformThread(engine, "FlutterDesktopEngineDestroy")) return false;
  // After a successful FlutterDesktopViewControllerCreate the controller ends the engine. A direct
  // destroy is reported and leaves the engine running, so the later destroy of the controller
  // still works.
  if (engine->owned_by_view_controller) {
    ReportViolation(
        "engine destroyed after it was handed to a view controller");
    return false;
  }
  DestroyEngine(engine);
  return true;
}

FlutterDesktopMessengerRef FlutterDesktopEngineGetMessenger(
    FlutterDesktopEngineRef engine) {
  if (!OnPlatformThread(engine, "FlutterDesktopEngineGetMessenger")) {
    return nullptr;
  }
  return engine->messenger;
}

FlutterDesktopPluginRegistrarRef FlutterDesktopEngineGetPluginRegistrar(
    FlutterDesktopEngineRef engine, const char* plugin_name) {
  if (!OnPlatformThread(engine, "FlutterDesktopEngineGetPluginRegistrar")) {
    return nullptr;
  }
  // Counts the matching channels that have a callback at the moment of this request, so the record
  // shows what was set up before the plugin asked for its registrar. With two such channels the
  // entry ends in (firebase channels: 2).
  size_t firebase_channels = 0;
  {
    std::lock_guard<std::mutex> state(engine->messenger->state);
    for (const auto& callback : engine->callbacks) {
      // With a start position of 0, rfind can match only at the beginning, which makes this a
      // prefix test.
      if (callback.first.rfind("dev.flutter.pigeon.firebase_core", 0) == 0) {
        ++firebase_channels;
      }
    }
  }
  engine->registrar_requests.push_back(
      std::string(plugin_name) +
      " (firebase channels: " + std::to_string(firebase_channels) + ")");
  // operator[] adds an empty slot for a new name, which is filled once. Later requests with the
  // same name get the same registrar, and with it the same destruction handler.
  auto& registrar = engine->registrars[plugin_name];
  if (!registrar) {
    registrar = std::make_unique<FlutterDesktopPluginRegistrar>();
    registrar->engine = engine;
  }
  return registrar.get();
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
  // There is one slot, so a new callback replaces one that is still waiting, together with its
  // user data.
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
  // The exchange spends the refusal even when the size would fail anyway, so it cannot carry over
  // to a later creation. Zero width or height is allowed; a negative one leaves window null and
  // ends the engine below.
  bool refused = std::exchange(g_refuse_next_view_controller, false);
  if (!refused && width >= 0 && height >= 0) {
    window = standin::CreateViewWindow(engine, width, height);
  }
  if (!window) {
    DestroyEngine(engine);
    return nullptr;
  }
  auto* controller = new FlutterDesktopViewController();
  controller->engine = engine;
  controller->view.window = window;
  // From here FlutterDesktopEngineDestroy refuses this engine, and DestroyEngine finds the window
  // through engine->view. That pointer needs the controller to stay at its address, which holds
  // because the controller is kept on the heap even after its destroy.
  engine->owned_by_view_controller = true;
  engine->view = &controller->view;
  standin::RequestFrame(window);  // the first frame
  return controller;
}

// The controller object is kept, marked, so that a second destroy is
// reported.
void FlutterDesktopViewControllerDestroy(
    FlutterDesktopViewControllerRef controller) {
  if (!controller) return;
  if (!UsableController(controller, "FlutterDesktopViewControllerDestroy")) {
    return;
  }
  // The engine goes first and the mark follows, so registrar handlers that run during the shutdown
  // can still use the controller without being reported.
  DestroyEngine(controller->engine);
  controller->destroyed = true;
}

FlutterDesktopViewRef FlutterDesktopViewControllerGetView(
    FlutterDesktopViewControllerRef controller) {
  // Misuse is reported but the view is returned all the same. The pointer stays valid because the
  // controller object is kept.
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
    FlutterDesktopViewControllerRef controller, HWND, UINT message, WPARAM,
    LPARAM, LRESULT* result) {
  if (!UsableController(
          controller, "FlutterDesktopViewControllerHandleTopLevelWindowProc")) {
    return false;
  }
  auto consumed = g_consumed_messages.find(message);
  // A message without an entry is left to the host, and result is not written.
  if (consumed == g_consumed_messages.end()) return false;
  *result = consumed->second;
  return true;
}

HWND FlutterDesktopViewGetHWND(FlutterDesktopViewRef view) {
  return view->window;
}

bool FlutterDesktopMessengerSend(FlutterDesktopMessengerRef messenger,
                                 const char* channel, const uint8_t* message,
                                 size_t message_size) {
  // Checked here as well as in the call below, so that a breach is reported under the name of the
  // function the host called. Returning at once keeps it to a single violation.
  if (!OnPlatformThread(messenger, "FlutterDesktopMessengerSend")) {
    return false;
  }
  return FlutterDesktopMessengerSendWithReply(messenger, channel, message,
                                              message_size, nullptr, nullptr);
}

bool FlutterDesktopMessengerSendWithReply(FlutterDesktopMessengerRef messenger,
                                          const char* channel,
                                          const uint8_t* message,
                                          size_t message_size,
                                          FlutterDesktopBinaryReply reply,
                                          void* user_data) {
  if (!OnPlatformThread(messenger, "FlutterDesktopMessengerSendWithReply")) {
    return false;
  }
  std::lock_guard<std::mutex> state(messenger->state);
  FlutterDesktopEngine* engine = LiveEngine(messenger);
  if (!engine) return false;
  // A send without a reply passes and leaves the refusal pending. A refused send is not recorded
  // and its reply is never called, so whatever user_data points to remains the caller's to free.
  if (reply && engine->refuse_next_send_with_reply) {
    engine->refuse_next_send_with_reply = false;
    return false;
  }
  auto sent = std::make_unique<SentMessage>();
  sent->channel = channel;
  // The bytes are copied because FlutterStandinGetSentMessage reads them after the caller's buffer
  // may be gone.
  if (message_size > 0) sent->message.assign(message, message + message_size);
  sent->reply = reply;
  sent->user_data = user_data;
  engine->sent.push_back(std::move(sent));
  return true;
}

void FlutterDesktopMessengerSendResponse(
    FlutterDesktopMessengerRef messenger,
    const FlutterDesktopMessageResponseHandle* handle, const uint8_t* data,
    size_t data_length) {
  if (!MayRespond(messenger)) return;
  std::lock_guard<std::mutex> state(messenger->state);
  FlutterDesktopEngine* engine = LiveEngine(messenger);
  if (!engine) {
    // A late response counts as a breach, whereas a late send or callback change on the platform
    // thread is just ignored.
    ReportViolation("response sent after engine shutdown");
    return;
  }
  auto found = handle ? engine->deliveries.find(handle->delivery)
                      : engine->deliveries.end();
  // The id in the handle finds the delivery, and the address then shows that this is the very
  // handle that was issued: a copy carrying a valid id is rejected. A null handle takes the same
  // path.
  if (found == engine->deliveries.end() || &found->second->handle != handle) {
    ReportViolation("response sent with an unknown handle");
    return;
  }
  Delivery& delivery = *found->second;
  if (delivery.answered) {
    ReportViolation("response handle used twice");
    return;
  }
  // An answered delivery stays in the map, which is how a second response is told apart from an
  // unknown handle. An empty response counts as an answer too and leaves the stored bytes empty.
  delivery.answered = true;
  if (data_length > 0) delivery.response.assign(data, data + data_length);
}

void FlutterDesktopMessengerSetCallback(FlutterDesktopMessengerRef messenger,
                                        const char* channel,
                                        FlutterDesktopMessageCallback callback,
                                        void* user_data) {
  if (!OnPlatformThread(messenger, "FlutterDesktopMessengerSetCallback")) {
    return;
  }
  std::lock_guard<std::mutex> state(messenger->state);
  FlutterDesktopEngine* engine = LiveEngine(messenger);
  if (!engine) return;
  if (callback) {
    engine->callbacks[channel] = ChannelCallback{callback, user_data};
  } else {
    // A null callback removes the channel, so later deliveries to it find nothing and return 0.
    engine->callbacks.erase(channel);
  }
}

FlutterDesktopMessengerRef FlutterDesktopMessengerAddRef(
    FlutterDesktopMessengerRef messenger) {
  ++messenger->references;
  ++g_reference_balance;
  return messenger;
}

void FlutterDesktopMessengerRelease(FlutterDesktopMessengerRef messenger) {
  --g_reference_balance;
  ReleaseMessenger(messenger);
}

FlutterDesktopMessengerRef FlutterDesktopMessengerLock(
    FlutterDesktopMessengerRef messenger) {
  messenger->api_lock.lock();
  // Recorded only once the lock is held, so MayRespond does not take a waiting thread for the
  // owner. The mutex is not recursive: the holder must not lock again, nor shut the engine down,
  // before it unlocks.
  messenger->api_lock_owner = GetCurrentThreadId();
  return messenger;
}

void FlutterDesktopMessengerUnlock(FlutterDesktopMessengerRef messenger) {
  // Cleared before the unlock. Afterwards another thread may already have stored its own id, and a
  // late zero would wipe that out and make its response a violation.
  messenger->api_lock_owner = 0;
  messenger->api_lock.unlock();
}

bool FlutterDesktopMessengerIsAvailable(FlutterDesktopMessengerRef messenger) {
  std::lock_guard<std::mutex> state(messenger->state);
  return LiveEngine(messenger) != nullptr;
}

FlutterDesktopMessengerRef FlutterDesktopPluginRegistrarGetMessenger(
    FlutterDesktopPluginRegistrarRef registrar) {
  UsableRegistrar(registrar, "FlutterDesktopPluginRegistrarGetMessenger");
  return registrar->engine->messenger;
}

FlutterDesktopTextureRegistrarRef FlutterDesktopRegistrarGetTextureRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
  UsableRegistrar(registrar, "FlutterDesktopRegistrarGetTextureRegistrar");
  return &registrar->engine->texture_registrar;
}

FlutterDesktopViewRef FlutterDesktopPluginRegistrarGetView(
    FlutterDesktopPluginRegistrarRef registrar) {
  UsableRegistrar(registrar, "FlutterDesktopPluginRegistrarGetView");
  return registrar->engine->view;
}

void FlutterDesktopPluginRegistrarSetDestructionHandler(
    FlutterDesktopPluginRegistrarRef registrar,
    FlutterDesktopOnPluginRegistrarDestroyed callback) {
  if (!UsableRegistrar(registrar,
                       "FlutterDesktopPluginRegistrarSetDestructionHandler")) {
    return;
  }
  registrar->destruction_handler = callback;
}

int64_t FlutterDesktopTextureRegistrarRegisterExternalTexture(
    FlutterDesktopTextureRegistrarRef texture_registrar,
    const FlutterDesktopTextureInfo* info) {
  if (!OnPlatformThread(
          texture_registrar->platform_thread,
          "FlutterDesktopTextureRegistrarRegisterExternalTexture")) {
    return -1;
  }
  if (!info || (info->type != kFlutterDesktopPixelBufferTexture &&
                info->type != kFlutterDesktopGpuSurfaceTexture)) {
    return -1;
  }
  // The id only grows, so an id is not given out again after its texture is gone. The info is
  // copied, but its user_data still points at the host's texture.
  int64_t id = texture_registrar->next_id++;
  texture_registrar->textures[id] = *info;
  return id;
}

void FlutterDesktopTextureRegistrarUnregisterExternalTexture(
    FlutterDesktopTextureRegistrarRef texture_registrar, int64_t texture_id,
    FlutterDesktopOnTextureUnregistered callback, void* user_data) {
  if (!OnPlatformThread(
          texture_registrar->platform_thread,
          "FlutterDesktopTextureRegistrarUnregisterExternalTexture")) {
    return;
  }
  // The texture is released before the completion runs.
  texture_registrar->textures.erase(texture_id);
  // Runs at once on the platform thread, even for an id that was not registered, so the host can
  // free the record behind user_data.
  if (callback) callback(user_data);
}

bool FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable(
    FlutterDesktopTextureRegistrarRef texture_registrar, int64_t texture_id) {
  return texture_registrar->textures.count(texture_id) > 0;
}

// Control interface.

uint64_t FlutterStandinDeliverMessage(FlutterDesktopEngineRef engine,
                                      const char* channel,
                                      const uint8_t* message,
                                      size_t message_size) {
  if (!OnPlatformThread(engine, "FlutterStandinDeliverMessage")) return 0;
  FlutterDesktopMessenger* messenger = engine->messenger;
  // Holds a copy of the callback entry, so the callback may replace or remove its own channel
  // while it runs. It is called after the lock is released, since a response sent from inside it
  // takes the same lock.
  ChannelCallback target;
  FlutterDesktopMessage record{};
  {
    std::lock_guard<std::mutex> state(messenger->state);
    // A return of 0 means that no callback ran. Neither an id nor a handle is used up in that
    // case.
    if (!messenger->available) return 0;
    auto found = engine->callbacks.find(channel);
    if (found == engine->callbacks.end()) return 0;
    target = found->second;
    uint64_t id = engine->next_delivery++;
    auto delivery = std::make_unique<Delivery>();
    delivery->handle.delivery = id;
    // The move into the map below passes on ownership without moving the delivery itself, so this
    // address stays good and is the one a response is checked against.
    record.response_handle = &delivery->handle;
    engine->deliveries[id] = std::move(delivery);
  }
  // The engine's copy of the bytes lives only for the callback.
  Bytes bytes(message, message + message_size);
  record.struct_size = sizeof(record);
  record.channel = channel;
  // data() of an empty vector may or may not be null, so an empty message is made null explicitly.
  record.message = bytes.empty() ? nullptr : bytes.data();
  record.message_size = bytes.size();
  target.callback(messenger, &record, target.user_data);
  // Returned whether or not the callback has answered yet. A response may follow later, and
  // FlutterStandinGetResponse returns false until it does.
  return record.response_handle->delivery;
}

bool FlutterStandinGetResponse(FlutterDesktopEngineRef engine,
                               uint64_t delivery, const uint8_t** data,
                               size_t* data_size) {
  std::lock_guard<std::mutex> state(engine->messenger->state);
  auto found = engine->deliveries.find(delivery);
  // An unknown delivery and one still waiting both give false. On success the pointer refers to
  // the stored bytes, which do not change afterwards because a second response is refused.
  if (found == engine->deliveries.end() || !found->second->answered) {
    return false;
  }
  *data = found->second->response.data();
  *data_size = found->second->response.size();
  return true;
}

bool FlutterStandinGetChannelCallback(FlutterDesktopEngineRef engine,
                                      const char* channel,
                                      FlutterDesktopMessageCallback* callback,
                                      void** user_data) {
  std::lock_guard<std::mutex> state(engine->messenger->state);
  auto found = engine->callbacks.find(channel);
  if (found == engine->callbacks.end()) return false;
  *callback = found->second.callback;
  *user_data = found->second.user_data;
  return true;
}

size_t FlutterStandinSentMessageCount(FlutterDesktopEngineRef engine) {
  std::lock_guard<std::mutex> state(engine->messenger->state);
  return engine->sent.size();
}

bool FlutterStandinGetSentMessage(FlutterDesktopEngineRef engine, size_t index,
                                  FlutterStandinSentMessage* sent) {
  std::lock_guard<std::mutex> state(engine->messenger->state);
  if (index >= engine->sent.size()) return false;
  const SentMessage& message = *engine->sent[index];
  // The pointers lead into the stored message and belong to the engine. Later sends do not move
  // them, since engine->sent holds pointers to the messages.
  sent->channel = message.channel.c_str();
  sent->message = message.message.data();
  sent->message_size = message.message.size();
  sent->expects_reply = message.reply != nullptr;
  sent->answered = message.answered;
  return true;
}

void FlutterStandinRefuseNextSendWithReply(FlutterDesktopEngineRef engine) {
  std::lock_guard<std::mutex> state(engine->messenger->state);
  engine->refuse_next_send_with_reply = true;
}

bool FlutterStandinAnswerSentMessage(FlutterDesktopEngineRef engine,
                                     size_t index, const uint8_t* data,
                                     size_t data_size) {
  if (!OnPlatformThread(engine, "FlutterStandinAnswerSentMessage")) {
    return false;
  }
  SentMessage* message = nullptr;
  {
    std::lock_guard<std::mutex> state(engine->messenger->state);
    if (index >= engine->sent.size()) return false;
    message = engine->sent[index].get();
    if (!message->reply || message->answered) return false;
    // Marked before the reply runs and outside its reach: if the reply shuts the engine down,
    // CompleteOutstandingReplies would otherwise answer the same message again. The call itself
    // waits until the lock is released, so the reply can send.
    message->answered = true;
  }
  message->reply(data, data_size, message->user_data);
  return true;
}

void FlutterStandinShutDownEngine(FlutterDesktopEngineRef engine) {
  if (OnPlatformThread(engine, "FlutterStandinShutDownEngine")) {
    ShutDown(engine);
  }
}

void FlutterStandinRenderFrame(FlutterDesktopEngineRef engine) {
  if (OnPlatformThread(engine, "FlutterStandinRenderFrame")) {
    standin::RenderFrame(engine);
  }
}

bool FlutterStandinGetLaunch(FlutterDesktopEngineRef engine,
                             FlutterStandinLaunch* launch) {
  if (!engine || engine->destroyed) return false;
  launch->argc = engine->argc;
  launch->argv_was_null = engine->argv_was_null;
  launch->dart_entrypoint = engine->dart_entrypoint.c_str();
  launch->aot_library_path = engine->aot_library_path.c_str();
  return true;
}

const char* FlutterStandinGetEntrypointArgument(FlutterDesktopEngineRef engine,
                                                int32_t index) {
  if (index < 0 ||
      static_cast<size_t>(index) >= engine->entrypoint_arguments.size()) {
    return nullptr;
  }
  return engine->entrypoint_arguments[index].c_str();
}

FlutterDesktopEngineRef FlutterStandinLastEngine(void) { return g_last_engine; }

void FlutterStandinRefuseNextViewController(void) {
  g_refuse_next_view_controller = true;
}

void FlutterStandinConsumeTopLevelMessage(UINT message, LRESULT result) {
  g_consumed_messages[message] = result;
}

void FlutterStandinClearConsumedMessages(void) { g_consumed_messages.clear(); }

int FlutterStandinReloadSystemFontsCount(FlutterDesktopEngineRef engine) {
  return engine->reload_fonts_count;
}

int FlutterStandinFrameCount(FlutterDesktopEngineRef engine) {
  return engine->frame_count;
}

bool FlutterStandinGetTextureInfo(FlutterDesktopEngineRef engine,
                                  int64_t texture_id,
                                  FlutterDesktopTextureInfo* info) {
  const auto& textures = engine->texture_registrar.textures;
  auto found = textures.find(texture_id);
  if (found == textures.end()) return false;
  *info = found->second;
  return true;
}

const FlutterDesktopPixelBuffer* FlutterStandinCopyPixelBuffer(
    FlutterDesktopEngineRef engine, int64_t texture_id, size_t width,
    size_t height) {
  FlutterDesktopTextureInfo info;
  // The type has to be tested before the callback is read, because a GPU surface texture fills in
  // gpu_surface_config instead. The call runs the host's own callback, so null can also mean that
  // the host had no frame.
  if (!FlutterStandinGetTextureInfo(engine, texture_id, &info) ||
      info.type != kFlutterDesktopPixelBufferTexture) {
    return nullptr;
  }
  return info.pixel_buffer_config.callback(width, height,
                                           info.pixel_buffer_config.user_data);
}

FlutterDesktopOnPluginRegistrarDestroyed FlutterStandinGetDestructionHandler(
    FlutterDesktopPluginRegistrarRef registrar) {
  return registrar->destruction_handler;
}

size_t FlutterStandinTextureCount(FlutterDesktopEngineRef engine) {
  return engine->texture_registrar.textures.size();
}

int64_t FlutterStandinMessengerReferenceBalance(void) {
  return g_reference_balance;
}

size_t FlutterStandinProtocolViolationCount(void) {
  std::lock_guard<std::mutex> lock(g_violation_mutex);
  return g_violation_count;
}

void FlutterStandinLastProtocolViolation(char* buffer, size_t capacity) {
  if (capacity == 0) return;
  std::lock_guard<std::mutex> lock(g_violation_mutex);
  // Cuts the text to fit: with a capacity of 8 and a text of 20 characters, 7 are copied and
  // buffer[7] ends the string. Capacity 0 has returned above, so the subtraction cannot wrap.
  size_t length = std::min(capacity - 1, g_last_violation.size());
  std::memcpy(buffer, g_last_violation.data(), length);
  buffer[length] = '\0';
}

}  // extern "C"
