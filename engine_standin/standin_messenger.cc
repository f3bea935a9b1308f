// The stand-in's binary messenger: sending to the Dart side, responses from
// any thread under the messenger lock, channel callbacks and the messenger's
// reference count.
#include "standin_internal.h"

using standin::ChannelCallback;
using standin::Delivery;
using standin::LiveEngine;
using standin::OnPlatformThread;
using standin::ReleaseMessenger;
using standin::ReportViolation;
using standin::SentMessage;

namespace {

std::atomic<int64_t> g_reference_balance{0};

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

}  // namespace

namespace standin {

void ReleaseMessenger(FlutterDesktopMessenger* messenger) {
  if (--messenger->references == 0) delete messenger;
}

FlutterDesktopEngine* LiveEngine(FlutterDesktopMessengerRef messenger) {
  return messenger->available ? messenger->engine : nullptr;
}

}  // namespace standin

extern "C" {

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

int64_t FlutterStandinMessengerReferenceBalance(void) {
  return g_reference_balance;
}

}  // extern "C"
