// The stand-in's control interface: what tests and the script use to play
// the Dart side and to look into the engine's state.
#include "standin_internal.h"

using standin::Bytes;
using standin::ChannelCallback;
using standin::Delivery;
using standin::OnPlatformThread;
using standin::SentMessage;
using standin::ShutDown;

namespace standin {

// Built on the first call and shared by the whole process, so a refusal or consumed message set
// here applies to whichever view controller comes next, not to one chosen engine.
Controls& controls() {
  static Controls instance;
  return instance;
}

}  // namespace standin

extern "C" {

uint64_t FlutterStandinDeliverMessage(FlutterDesktopEngineRef engine,
                                      const char* channel,
                                      const uint8_t* message,
                                      size_t message_size) {
  if (!OnPlatformThread(engine, "FlutterStandinDeliverMessage")) return 0;
  FlutterDesktopMessenger* messenger = engine->messenger;
  ChannelCallback target;
  FlutterDesktopMessage record{};
  {
    // The lock covers only the lookup and the registration. The callback runs after it is
    // released, because host code may call back into functions that take this same non-recursive
    // mutex.
    std::lock_guard<std::mutex> state(messenger->state);
    if (!messenger->available) return 0;
    auto found = engine->callbacks.find(channel);
    if (found == engine->callbacks.end()) return 0;
    // Copied out of the map, so the call below does not depend on an entry that the callback may
    // remove, for example by shutting the engine down.
    target = found->second;
    uint64_t id = engine->next_delivery++;
    // Registered before the callback runs, so that an answer given inside it already has an entry.
    engine->deliveries[id] = std::make_unique<Delivery>();
    record.response_handle = standin::ResponseHandleFor(id);
  }
  // The engine's copy of the bytes lives only for the callback.
  Bytes bytes(message, message + message_size);
  record.struct_size = sizeof(record);
  record.channel = channel;
  // An empty vector's data() need not be null, so an empty message is given a null pointer
  // explicitly.
  record.message = bytes.empty() ? nullptr : bytes.data();
  record.message_size = bytes.size();
  target.callback(messenger, &record, target.user_data);
  // The id was local to the locked block, so it is recovered from the handle.
  return standin::DeliveryOf(record.response_handle);
}

bool FlutterStandinGetResponse(FlutterDesktopEngineRef engine,
                               uint64_t delivery, const uint8_t** data,
                               size_t* data_size) {
  std::lock_guard<std::mutex> state(engine->messenger->state);
  auto found = engine->deliveries.find(delivery);
  // An unknown, retired or still unanswered delivery gives false alike, and the outputs stay
  // unwritten.
  if (found == engine->deliveries.end() || !found->second->answered) {
    return false;
  }
  *data = found->second->response.data();
  *data_size = found->second->response.size();
  return true;
}

void FlutterStandinRetireDelivery(FlutterDesktopEngineRef engine,
                                  uint64_t delivery) {
  std::lock_guard<std::mutex> state(engine->messenger->state);
  auto found = engine->deliveries.find(delivery);
  // An unanswered delivery stays in place, and retiring the same id twice does nothing.
  if (found != engine->deliveries.end() && found->second->answered) {
    engine->deliveries.erase(found);
  }
}

bool FlutterStandinGetChannelCallback(FlutterDesktopEngineRef engine,
                                      const char* channel,
                                      FlutterDesktopMessageCallback* callback,
                                      void** user_data) {
  std::lock_guard<std::mutex> state(engine->messenger->state);
  auto found = engine->callbacks.find(channel);
  // Shutdown clears the callbacks, so afterwards this is the result for every channel.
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
  // The list holds pointers to messages, so its growth does not move the object these fields point
  // into. `answered` is a snapshot; fetch the message again to see a later answer.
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
  // A flag, not a count: setting it twice before a send still refuses one send.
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
    // Together with the mark below, this lets a reply callback run at most once.
    if (!message->reply || message->answered) return false;
    // Marked under the lock and before the call, so a shutdown started from within the reply does
    // not complete this message again.
    message->answered = true;
  }
  // Called without the lock, so the reply may use functions that take it.
  message->reply(data, data_size, message->user_data);
  return true;
}

void FlutterStandinShutDownEngine(FlutterDesktopEngineRef engine) {
  if (OnPlatformThread(engine, "FlutterStandinShutDownEngine")) {
    // Does nothing once the messenger is unavailable, so destroying the engine afterwards does not
    // repeat the shutdown.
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
  // Destruction marks the engine object and does not free it, which is why the mark can be read
  // here.
  if (!engine || engine->destroyed) return false;
  launch->argc = engine->argc;
  launch->argv_was_null = engine->argv_was_null;
  launch->dart_entrypoint = engine->dart_entrypoint.c_str();
  launch->aot_library_path = engine->aot_library_path.c_str();
  return true;
}

const char* FlutterStandinGetEntrypointArgument(FlutterDesktopEngineRef engine,
                                                int32_t index) {
  // The sign is tested before the cast to an unsigned type. With two arguments, 0 and 1 give
  // strings, while -1 and 2 give null.
  if (index < 0 ||
      static_cast<size_t>(index) >= engine->entrypoint_arguments.size()) {
    return nullptr;
  }
  return engine->entrypoint_arguments[index].c_str();
}

size_t FlutterStandinLiveEngineCount(void) {
  // Raised only after an engine has loaded its program; a failed view controller creation lowers
  // it too, as it destroys the engine.
  return standin::controls().live_engines;
}

FlutterDesktopEngineRef FlutterStandinLastEngine(void) {
  // Destroying the latest engine resets this to null without falling back to an older one: after
  // creating A and B and destroying B, it is null though A lives.
  return standin::controls().last_engine;
}

void FlutterStandinRefuseNextViewController(void) {
  // Used up by the next creation that passes the engine and thread checks; a call turned away
  // earlier leaves it set.
  standin::controls().refuse_next_view_controller = true;
}

void FlutterStandinConsumeTopLevelMessage(UINT message, LRESULT result) {
  // A second call for the same message replaces its result.
  standin::controls().consumed_messages[message] = result;
}

void FlutterStandinClearConsumedMessages(void) {
  standin::controls().consumed_messages.clear();
}

int FlutterStandinReloadSystemFontsCount(FlutterDesktopEngineRef engine) {
  // Reload calls rejected by the platform thread check are not counted.
  return engine->reload_fonts_count;
}

int FlutterStandinFrameCount(FlutterDesktopEngineRef engine) {
  return engine->frame_count;
}

}  // extern "C"
