// A stand-in for the engine's Windows embedding library. It keeps the
// promises of the real library that the host relies on (threads, handle
// lifetimes, reference counts, once-only responses) and records every
// breach of them, so that host code tested against it behaves the same
// against the real engine.
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "flutter_standin.h"

struct FlutterDesktopMessageResponseHandle {
  uint64_t delivery;
};

namespace {

std::mutex g_violation_mutex;
size_t g_violation_count = 0;
std::string g_last_violation;
std::atomic<int64_t> g_reference_balance{0};

void ReportViolation(const std::string& what) {
  std::lock_guard<std::mutex> lock(g_violation_mutex);
  ++g_violation_count;
  g_last_violation = what;
}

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

}  // namespace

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
  std::wstring assets_path;
  std::vector<std::string> entrypoint_arguments;
  FlutterDesktopMessenger* messenger = new FlutterDesktopMessenger(this);
  // Guarded by messenger->state.
  std::map<std::string, ChannelCallback> callbacks;
  std::map<uint64_t, std::unique_ptr<Delivery>> deliveries;
  uint64_t next_delivery = 1;
  std::vector<std::unique_ptr<SentMessage>> sent;
  bool refuse_next_send_with_reply = false;
  // Platform thread only.
  std::map<std::string, std::unique_ptr<FlutterDesktopPluginRegistrar>>
      registrars;
  FlutterDesktopTextureRegistrar texture_registrar;
  FlutterDesktopOnNextFrameCallback next_frame = nullptr;
  void* next_frame_user_data = nullptr;
  FlutterDesktopView* view = nullptr;
  bool owned_by_view_controller = false;
};

struct FlutterDesktopViewController {
  FlutterDesktopEngine* engine = nullptr;
  FlutterDesktopView view;
};

namespace {

bool OnPlatformThread(DWORD platform_thread, const char* function) {
  if (GetCurrentThreadId() == platform_thread) return true;
  ReportViolation(std::string(function) + " called off the platform thread");
  return false;
}

bool OnPlatformThread(FlutterDesktopEngine* engine, const char* function) {
  return OnPlatformThread(engine->platform_thread, function);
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
  if (caller == messenger->platform_thread) return true;
  if (messenger->api_lock_owner == caller) return true;
  ReportViolation(
      "FlutterDesktopMessengerSendResponse called off the platform thread "
      "without the messenger lock");
  return false;
}

void ReleaseMessenger(FlutterDesktopMessenger* messenger) {
  if (--messenger->references == 0) delete messenger;
}

void DestroyRegistrars(FlutterDesktopEngine* engine) {
  auto registrars = std::move(engine->registrars);
  for (auto& entry : registrars) {
    if (entry.second->destruction_handler) {
      entry.second->destruction_handler(entry.second.get());
    }
  }
}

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

void ShutDown(FlutterDesktopEngine* engine) {
  if (!engine->messenger->available) return;
  DestroyRegistrars(engine);
  CompleteOutstandingReplies(engine);
  std::lock_guard<std::mutex> api(engine->messenger->api_lock);
  std::lock_guard<std::mutex> state(engine->messenger->state);
  engine->messenger->available = false;
  engine->callbacks.clear();
}

void DestroyEngine(FlutterDesktopEngine* engine) {
  ShutDown(engine);
  FlutterDesktopMessenger* messenger = engine->messenger;
  {
    std::lock_guard<std::mutex> state(messenger->state);
    messenger->engine = nullptr;
  }
  ReleaseMessenger(messenger);
  delete engine;
}

// Engine behind a messenger that the host may still hold after shutdown.
FlutterDesktopEngine* LiveEngine(FlutterDesktopMessengerRef messenger) {
  return messenger->available ? messenger->engine : nullptr;
}

}  // namespace

extern "C" {

void FlutterDesktopResyncOutputStreams(void) {}

UINT FlutterDesktopGetDpiForMonitor(HMONITOR) {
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
  auto* engine = new FlutterDesktopEngine();
  engine->assets_path = properties->assets_path;
  for (int i = 0; i < properties->dart_entrypoint_argc; ++i) {
    engine->entrypoint_arguments.emplace_back(
        properties->dart_entrypoint_argv[i]);
  }
  return engine;
}

bool FlutterDesktopEngineDestroy(FlutterDesktopEngineRef engine) {
  if (!engine) return false;
  if (!OnPlatformThread(engine, "FlutterDesktopEngineDestroy")) return false;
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
  OnPlatformThread(engine, "FlutterDesktopEngineGetMessenger");
  return engine->messenger;
}

FlutterDesktopPluginRegistrarRef FlutterDesktopEngineGetPluginRegistrar(
    FlutterDesktopEngineRef engine, const char* plugin_name) {
  OnPlatformThread(engine, "FlutterDesktopEngineGetPluginRegistrar");
  auto& registrar = engine->registrars[plugin_name];
  if (!registrar) {
    registrar = std::make_unique<FlutterDesktopPluginRegistrar>();
    registrar->engine = engine;
  }
  return registrar.get();
}

void FlutterDesktopEngineReloadSystemFonts(FlutterDesktopEngineRef engine) {
  OnPlatformThread(engine, "FlutterDesktopEngineReloadSystemFonts");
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

FlutterDesktopViewControllerRef FlutterDesktopViewControllerCreate(
    int width, int height, FlutterDesktopEngineRef engine) {
  if (!engine || width < 0 || height < 0) return nullptr;
  if (!OnPlatformThread(engine, "FlutterDesktopViewControllerCreate")) {
    return nullptr;
  }
  auto* controller = new FlutterDesktopViewController();
  controller->engine = engine;
  engine->owned_by_view_controller = true;
  engine->view = &controller->view;
  return controller;
}

void FlutterDesktopViewControllerDestroy(
    FlutterDesktopViewControllerRef controller) {
  if (!controller) return;
  if (!OnPlatformThread(controller->engine,
                        "FlutterDesktopViewControllerDestroy")) {
    return;
  }
  DestroyEngine(controller->engine);
  delete controller;
}

FlutterDesktopViewRef FlutterDesktopViewControllerGetView(
    FlutterDesktopViewControllerRef controller) {
  OnPlatformThread(controller->engine, "FlutterDesktopViewControllerGetView");
  return &controller->view;
}

void FlutterDesktopViewControllerForceRedraw(
    FlutterDesktopViewControllerRef controller) {
  OnPlatformThread(controller->engine,
                   "FlutterDesktopViewControllerForceRedraw");
}

bool FlutterDesktopViewControllerHandleTopLevelWindowProc(
    FlutterDesktopViewControllerRef controller, HWND, UINT, WPARAM, LPARAM,
    LRESULT*) {
  OnPlatformThread(controller->engine,
                   "FlutterDesktopViewControllerHandleTopLevelWindowProc");
  return false;
}

HWND FlutterDesktopViewGetHWND(FlutterDesktopViewRef view) {
  return view->window;
}

bool FlutterDesktopMessengerSend(FlutterDesktopMessengerRef messenger,
                                 const char* channel, const uint8_t* message,
                                 size_t message_size) {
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
  if (reply && engine->refuse_next_send_with_reply) {
    engine->refuse_next_send_with_reply = false;
    return false;
  }
  auto sent = std::make_unique<SentMessage>();
  sent->channel = channel;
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
    ReportViolation("response sent after engine shutdown");
    return;
  }
  auto found = handle ? engine->deliveries.find(handle->delivery)
                      : engine->deliveries.end();
  if (found == engine->deliveries.end() || &found->second->handle != handle) {
    ReportViolation("response sent with an unknown handle");
    return;
  }
  Delivery& delivery = *found->second;
  if (delivery.answered) {
    ReportViolation("response handle used twice");
    return;
  }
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
  messenger->api_lock_owner = GetCurrentThreadId();
  return messenger;
}

void FlutterDesktopMessengerUnlock(FlutterDesktopMessengerRef messenger) {
  messenger->api_lock_owner = 0;
  messenger->api_lock.unlock();
}

bool FlutterDesktopMessengerIsAvailable(FlutterDesktopMessengerRef messenger) {
  std::lock_guard<std::mutex> state(messenger->state);
  return LiveEngine(messenger) != nullptr;
}

FlutterDesktopMessengerRef FlutterDesktopPluginRegistrarGetMessenger(
    FlutterDesktopPluginRegistrarRef registrar) {
  OnPlatformThread(registrar->engine,
                   "FlutterDesktopPluginRegistrarGetMessenger");
  return registrar->engine->messenger;
}

FlutterDesktopTextureRegistrarRef FlutterDesktopRegistrarGetTextureRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
  OnPlatformThread(registrar->engine,
                   "FlutterDesktopRegistrarGetTextureRegistrar");
  return &registrar->engine->texture_registrar;
}

FlutterDesktopViewRef FlutterDesktopPluginRegistrarGetView(
    FlutterDesktopPluginRegistrarRef registrar) {
  OnPlatformThread(registrar->engine, "FlutterDesktopPluginRegistrarGetView");
  return registrar->engine->view;
}

void FlutterDesktopPluginRegistrarSetDestructionHandler(
    FlutterDesktopPluginRegistrarRef registrar,
    FlutterDesktopOnPluginRegistrarDestroyed callback) {
  if (!OnPlatformThread(registrar->engine,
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
  texture_registrar->textures.erase(texture_id);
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
  ChannelCallback target;
  FlutterDesktopMessage record{};
  {
    std::lock_guard<std::mutex> state(messenger->state);
    if (!messenger->available) return 0;
    auto found = engine->callbacks.find(channel);
    if (found == engine->callbacks.end()) return 0;
    target = found->second;
    uint64_t id = engine->next_delivery++;
    auto delivery = std::make_unique<Delivery>();
    delivery->handle.delivery = id;
    record.response_handle = &delivery->handle;
    engine->deliveries[id] = std::move(delivery);
  }
  // The engine's copy of the bytes lives only for the callback.
  Bytes bytes(message, message + message_size);
  record.struct_size = sizeof(record);
  record.channel = channel;
  record.message = bytes.empty() ? nullptr : bytes.data();
  record.message_size = bytes.size();
  target.callback(messenger, &record, target.user_data);
  return record.response_handle->delivery;
}

bool FlutterStandinGetResponse(FlutterDesktopEngineRef engine,
                               uint64_t delivery, const uint8_t** data,
                               size_t* data_size) {
  std::lock_guard<std::mutex> state(engine->messenger->state);
  auto found = engine->deliveries.find(delivery);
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
  if (!OnPlatformThread(engine, "FlutterStandinRenderFrame")) return;
  FlutterDesktopOnNextFrameCallback callback = engine->next_frame;
  engine->next_frame = nullptr;
  if (callback) callback(engine->next_frame_user_data);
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
  size_t length = std::min(capacity - 1, g_last_violation.size());
  std::memcpy(buffer, g_last_violation.data(), length);
  buffer[length] = '\0';
}

}  // extern "C"
