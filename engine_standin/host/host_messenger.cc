/*
 * Runs a host's message channels against a small messenger built on standard library threads and
 * locks. Callbacks are stored by channel name, Deliver calls one with a fresh response handle, and
 * each response is checked for thread, availability and earlier use and then counted, without
 * keeping its bytes. Sends towards the Dart side fail. The messenger is reference counted, so host
 * references can keep it beyond HostMessenger, which leaves it marked unavailable.
 */
#include "host_messenger.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// Kept in the messenger's handles until the messenger is deleted, not just until it is answered,
// so that a repeated response still finds the flag.
struct FlutterDesktopMessageResponseHandle {
  bool answered = false;
};

struct FlutterDesktopMessenger {
  struct Callback {
    FlutterDesktopMessageCallback function;
    void* user_data;
  };

  // Fixed by whichever thread creates the HostMessenger; that thread may respond without the lock.
  const std::thread::id platform_thread = std::this_thread::get_id();
  std::atomic<int> references{1};  // the engine's own

  std::mutex api_lock;  // FlutterDesktopMessengerLock
  // A default id matches no running thread, so nobody passes as owner while the lock is free.
  // Atomic because a response reads it without holding api_lock.
  std::atomic<std::thread::id> api_lock_owner{};

  std::mutex state;  // guards everything below
  bool available = true;
  std::map<std::string, Callback> callbacks;
  std::vector<std::unique_ptr<FlutterDesktopMessageResponseHandle>> handles;
  int responses = 0;
  int violations = 0;
};

namespace {

void Release(FlutterDesktopMessengerRef messenger) {
  if (--messenger->references == 0) delete messenger;
}

}  // namespace

namespace host_standin {

HostMessenger::HostMessenger() : messenger_(new FlutterDesktopMessenger) {}

HostMessenger::~HostMessenger() {
  if (!shut_down_) ShutDown();
  Release(messenger_);
}

void HostMessenger::Deliver(const std::string& channel,
                            const std::vector<uint8_t>& message) {
  FlutterDesktopMessenger::Callback callback{};
  FlutterDesktopMessageResponseHandle* handle = nullptr;
  {
    // Finding the callback and creating the handle share one lock, released before the call,
    // because the callback may respond or change callbacks and both lock state again.
    std::lock_guard<std::mutex> state(messenger_->state);
    auto found = messenger_->callbacks.find(channel);
    if (!messenger_->available || found == messenger_->callbacks.end()) return;
    callback = found->second;
    messenger_->handles.push_back(
        std::make_unique<FlutterDesktopMessageResponseHandle>());
    handle = messenger_->handles.back().get();
  }
  FlutterDesktopMessage delivered{sizeof(FlutterDesktopMessage),
                                  channel.c_str(), message.data(),
                                  message.size(), handle};
  callback.function(messenger_, &delivered, callback.user_data);
}

void HostMessenger::ShutDown() {
  // Waits for a thread that holds the messenger lock, so its response is counted before the
  // messenger becomes unavailable. api_lock comes before state, as in a response sent under the
  // lock.
  std::lock_guard<std::mutex> api(messenger_->api_lock);
  std::lock_guard<std::mutex> state(messenger_->state);
  messenger_->available = false;
  messenger_->callbacks.clear();
  shut_down_ = true;
}

int HostMessenger::responses() const {
  std::lock_guard<std::mutex> state(messenger_->state);
  return messenger_->responses;
}

int HostMessenger::violations() const {
  std::lock_guard<std::mutex> state(messenger_->state);
  return messenger_->violations;
}

}  // namespace host_standin

extern "C" {

bool FlutterDesktopMessengerSend(FlutterDesktopMessengerRef, const char*,
                                 const uint8_t*, size_t) {
  return false;  // nothing listens on the Dart side
}

bool FlutterDesktopMessengerSendWithReply(FlutterDesktopMessengerRef,
                                          const char*, const uint8_t*, size_t,
                                          FlutterDesktopBinaryReply, void*) {
  return false;
}

void FlutterDesktopMessengerSendResponse(
    FlutterDesktopMessengerRef messenger,
    const FlutterDesktopMessageResponseHandle* handle, const uint8_t*, size_t) {
  const std::thread::id caller = std::this_thread::get_id();
  const bool allowed = caller == messenger->platform_thread ||
                       caller == messenger->api_lock_owner.load();
  std::lock_guard<std::mutex> state(messenger->state);
  // Only the interface makes the handle const. Deliver created the object as non-const, so its
  // flag may be written through the cast.
  auto* answered = const_cast<FlutterDesktopMessageResponseHandle*>(handle);
  // A null handle counts as a violation as well. Two valid responses to one handle leave one
  // response and one violation.
  if (!allowed || !messenger->available || !answered || answered->answered) {
    ++messenger->violations;
    return;
  }
  answered->answered = true;
  ++messenger->responses;
}

void FlutterDesktopMessengerSetCallback(FlutterDesktopMessengerRef messenger,
                                        const char* channel,
                                        FlutterDesktopMessageCallback callback,
                                        void* user_data) {
  std::lock_guard<std::mutex> state(messenger->state);
  if (callback) {
    messenger->callbacks[channel] = {callback, user_data};
  } else {
    messenger->callbacks.erase(channel);
  }
}

FlutterDesktopMessengerRef FlutterDesktopMessengerAddRef(
    FlutterDesktopMessengerRef messenger) {
  ++messenger->references;
  return messenger;
}

void FlutterDesktopMessengerRelease(FlutterDesktopMessengerRef messenger) {
  Release(messenger);
}

FlutterDesktopMessengerRef FlutterDesktopMessengerLock(
    FlutterDesktopMessengerRef messenger) {
  messenger->api_lock.lock();
  messenger->api_lock_owner = std::this_thread::get_id();
  return messenger;
}

void FlutterDesktopMessengerUnlock(FlutterDesktopMessengerRef messenger) {
  // Cleared while the lock is still held, so it cannot erase the id of the next owner.
  messenger->api_lock_owner = std::thread::id();
  messenger->api_lock.unlock();
}

bool FlutterDesktopMessengerIsAvailable(FlutterDesktopMessengerRef messenger) {
  std::lock_guard<std::mutex> state(messenger->state);
  return messenger->available;
}

}  // extern "C"
