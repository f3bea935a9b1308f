// The stand-in's binary messenger: sending to the Dart side, responses from
// any thread under the messenger lock, channel callbacks and the messenger's
// reference count.
#include "standin_internal.h"

using standin::ChannelCallback;
using standin::Delivery;
using standin::LiveEngine;
using standin::OnPlatformThread;
using standin::Referenced;
using standin::ReportViolation;
using standin::SentMessage;

namespace {

// Moves bytes between the host and the engine's records: sends are queued in engine->sent,
// callbacks are stored per channel, and a response is written into the delivery its handle names.
// Calls that touch the engine check thread and reference rules first, then take messenger->state
// and ask LiveEngine, which gives null once the messenger is unavailable. The host holds api_lock
// across several calls, while state is held only within one. Off the platform thread a response
// needs this order: Lock, IsAvailable returning true, SendResponse, Unlock. The counter here sums
// references added and given back over all messengers.
std::atomic<int64_t> g_reference_balance{0};

constexpr char kSendResponse[] = "FlutterDesktopMessengerSendResponse";

// A response may come from any thread, but off the platform thread only
// while the caller holds the messenger lock, which keeps the engine from
// shutting down under it, and has seen the messenger available during that
// same hold: a check made before the lock may be stale by the time of the
// response.
bool MayRespond(FlutterDesktopMessengerRef messenger) {
  if (!Referenced(messenger, kSendResponse)) return false;
  DWORD caller = GetCurrentThreadId();
  if (caller == messenger->platform_thread) return true;
  // The owner is atomic, so it can be read without holding api_lock; it equals the caller's id
  // only while the caller itself is the holder.
  if (messenger->api_lock_owner != caller) {
    ReportViolation(kSendResponse,
                    "called off the platform thread without the messenger "
                    "lock");
    return false;
  }
  // This flag is guarded by api_lock, so it may be read only after the owner test above has shown
  // that the caller holds that lock.
  if (!messenger->available_under_lock) {
    ReportViolation(kSendResponse,
                    "called off the platform thread without a true "
                    "availability check under the same lock hold");
    return false;
  }
  return true;
}

// Only the thread that took the lock may give it back.
bool HoldsLock(FlutterDesktopMessengerRef messenger, const char* function) {
  if (messenger->api_lock_owner == GetCurrentThreadId()) return true;
  ReportViolation(function, "messenger lock not held by the caller");
  return false;
}

}  // namespace

namespace standin {

bool Referenced(FlutterDesktopMessengerRef messenger, const char* function) {
  // The engine counts as a holder of its own: with host_references at 0 the messenger still passes
  // until engine_destroyed is set, and after that only a host reference keeps it usable.
  if (!messenger->engine_destroyed || messenger->host_references > 0) {
    return true;
  }
  ReportViolation(function, "called on a messenger after its last release");
  return false;
}

const FlutterDesktopMessageResponseHandle* ResponseHandleFor(
    uint64_t delivery) {
  // Delivery 5 becomes a pointer with the value 5, which must never be dereferenced; DeliveryOf
  // turns it back into 5. Delivery 0 would be a null handle, which is why numbering starts at 1.
  return reinterpret_cast<const FlutterDesktopMessageResponseHandle*>(
      static_cast<uintptr_t>(delivery));
}

uint64_t DeliveryOf(const FlutterDesktopMessageResponseHandle* handle) {
  return reinterpret_cast<uintptr_t>(handle);
}

FlutterDesktopEngine* LiveEngine(FlutterDesktopMessengerRef messenger) {
  return messenger->available ? messenger->engine : nullptr;
}

}  // namespace standin

extern "C" {

bool FlutterDesktopMessengerSend(FlutterDesktopMessengerRef messenger,
                                 const char* channel, const uint8_t* message,
                                 size_t message_size) {
  // Checked here as well as in the call below, so that a breach is reported under the name the
  // host actually called.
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
  // The refusal is used up by one send that carries a reply callback; a plain send passes through
  // and leaves it set for later.
  if (reply && engine->refuse_next_send_with_reply) {
    engine->refuse_next_send_with_reply = false;
    return false;
  }
  auto sent = std::make_unique<SentMessage>();
  sent->channel = channel;
  // With size 0 the pointer is not read, so a null message is accepted and stored as empty.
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
    ReportViolation("FlutterDesktopMessengerSendResponse",
                    "response sent after engine shutdown");
    return;
  }
  uint64_t id = standin::DeliveryOf(handle);
  // Numbers are handed out in rising order from 1: with next_delivery at 4, handles 1 to 3 are
  // known, while 0 and anything from 4 up is not. This must come before the lookup, which takes a
  // missing entry to mean an answered one.
  if (id == 0 || id >= engine->next_delivery) {
    ReportViolation("FlutterDesktopMessengerSendResponse",
                    "response sent with an unknown handle");
    return;
  }
  // Deliveries leave the record only once answered and their reply taken.
  auto found = engine->deliveries.find(id);
  // An issued number that is missing was answered and retired; one still present may be answered
  // but not yet collected. Both are second answers.
  if (found == engine->deliveries.end() || found->second->answered) {
    ReportViolation("FlutterDesktopMessengerSendResponse",
                    "response handle used twice");
    return;
  }
  Delivery& delivery = *found->second;
  // Set even when no bytes follow, so an empty response still counts as an answer.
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
  // A null callback removes the channel's entry; otherwise callback and user data are replaced
  // together.
  if (callback) {
    engine->callbacks[channel] = ChannelCallback{callback, user_data};
  } else {
    engine->callbacks.erase(channel);
  }
}

FlutterDesktopMessengerRef FlutterDesktopMessengerAddRef(
    FlutterDesktopMessengerRef messenger) {
  if (Referenced(messenger, "FlutterDesktopMessengerAddRef")) {
    ++messenger->host_references;
    ++g_reference_balance;
  }
  return messenger;
}

// A release without a reference of the host's to give back is reported and
// changes nothing.
void FlutterDesktopMessengerRelease(FlutterDesktopMessengerRef messenger) {
  constexpr char kRelease[] = "FlutterDesktopMessengerRelease";
  if (!Referenced(messenger, kRelease)) return;
  long held = messenger->host_references;
  do {
    if (held == 0) {
      ReportViolation(kRelease, "released more often than referenced");
      return;
    }
  } while (!messenger->host_references.compare_exchange_weak(held, held - 1));
  --g_reference_balance;
}

FlutterDesktopMessengerRef FlutterDesktopMessengerLock(
    FlutterDesktopMessengerRef messenger) {
  if (!Referenced(messenger, "FlutterDesktopMessengerLock")) return nullptr;
  // Blocks until the current holder unlocks. The mutex is not recursive, so a thread must not lock
  // again while it holds it.
  messenger->api_lock.lock();
  messenger->api_lock_owner = GetCurrentThreadId();
  // Each hold starts without an availability check, so one made under an earlier hold does not
  // carry over.
  messenger->available_under_lock = false;
  return messenger;
}

void FlutterDesktopMessengerUnlock(FlutterDesktopMessengerRef messenger) {
  constexpr char kUnlock[] = "FlutterDesktopMessengerUnlock";
  if (!Referenced(messenger, kUnlock) || !HoldsLock(messenger, kUnlock)) {
    return;
  }
  // Both fields are cleared before the unlock; done afterwards, they could overwrite what the next
  // holder has just written.
  messenger->available_under_lock = false;
  messenger->api_lock_owner = 0;
  messenger->api_lock.unlock();
}

bool FlutterDesktopMessengerIsAvailable(FlutterDesktopMessengerRef messenger) {
  if (!Referenced(messenger, "FlutterDesktopMessengerIsAvailable")) {
    return false;
  }
  bool available;
  {
    std::lock_guard<std::mutex> state(messenger->state);
    available = LiveEngine(messenger) != nullptr;
  }
  // Only a check by the lock's holder is remembered. Without the lock the caller gets the answer
  // but no right to respond off the platform thread.
  if (messenger->api_lock_owner == GetCurrentThreadId()) {
    messenger->available_under_lock = available;
  }
  return available;
}

int64_t FlutterStandinMessengerReferenceBalance(void) {
  return g_reference_balance;
}

}  // extern "C"
