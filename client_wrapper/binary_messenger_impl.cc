#include "flutter/binary_messenger_impl.h"

#include <iostream>
#include <memory>

#include "engine_boundary.h"

namespace flutter {
namespace {

// Holds the engine messenger's lock for one scope; the engine cannot shut
// down while it is held.
class ScopedMessengerLock {
 public:
  explicit ScopedMessengerLock(FlutterDesktopMessengerRef messenger)
      : locked_(FlutterDesktopMessengerLock(messenger)) {}
  ~ScopedMessengerLock() {
    if (locked_) FlutterDesktopMessengerUnlock(locked_);
  }
  ScopedMessengerLock(const ScopedMessengerLock&) = delete;
  ScopedMessengerLock& operator=(const ScopedMessengerLock&) = delete;

 private:
  FlutterDesktopMessengerRef locked_;
};

// The answer state of one incoming message, shared by every copy of its reply
// function: however many copies a handler keeps, the response handle is used
// at most once, and the counted messenger reference is given back when the
// last copy goes.
class PendingResponse {
 public:
  PendingResponse(FlutterDesktopMessengerRef messenger,
                  const FlutterDesktopMessageResponseHandle* handle)
      : messenger_(FlutterDesktopMessengerAddRef(messenger)), handle_(handle) {}
  ~PendingResponse() { FlutterDesktopMessengerRelease(messenger_); }

  PendingResponse(const PendingResponse&) = delete;
  PendingResponse& operator=(const PendingResponse&) = delete;

  // Any thread. `handle_` is only touched under the messenger lock.
  void Answer(const uint8_t* data, size_t size) {
    ScopedMessengerLock lock(messenger_);
    if (!FlutterDesktopMessengerIsAvailable(messenger_)) return;
    if (!handle_) {
      std::cerr << "Error: Response can be set only once. Ignoring "
                   "duplicate response."
                << std::endl;
      return;
    }
    Send(data, size);
  }

  // Answers with an empty reply unless an answer went out already; silent
  // either way. For a handler that failed before it could answer.
  void AnswerIfUnanswered() noexcept {
    ScopedMessengerLock lock(messenger_);
    if (FlutterDesktopMessengerIsAvailable(messenger_) && handle_) {
      Send(nullptr, 0);
    }
  }

 private:
  // REQUIRES: the messenger lock is held and the handle is unused.
  void Send(const uint8_t* data, size_t size) {
    FlutterDesktopMessengerSendResponse(messenger_, handle_, data, size);
    handle_ = nullptr;
  }

  FlutterDesktopMessengerRef messenger_;
  const FlutterDesktopMessageResponseHandle* handle_;
};

// The engine's C code is below every callback: an exception must end here.
// The Dart side is still waiting for its answer, so it gets an empty one.
void ReportHandlerFailure(const char* channel) noexcept {
  std::cerr << "Error: Unhandled exception in the handler of channel "
            << (channel ? channel : "") << "; answering with an empty reply."
            << std::endl;
}

void DeliverReply(const uint8_t* data, size_t data_size, void* user_data) {
  std::unique_ptr<BinaryReply> reply(static_cast<BinaryReply*>(user_data));
  CallFromEngine("Error: Unhandled exception in a reply callback.",
                 [&] { (*reply)(data, data_size); });
}

}  // namespace

BinaryMessengerImpl::BinaryMessengerImpl(FlutterDesktopMessengerRef messenger)
    : messenger_(messenger) {}

BinaryMessengerImpl::~BinaryMessengerImpl() = default;

void BinaryMessengerImpl::Send(const std::string& channel,
                               const uint8_t* message, size_t message_size,
                               BinaryReply reply) const {
  if (!reply) {
    FlutterDesktopMessengerSend(messenger_, channel.c_str(), message,
                                message_size);
    return;
  }
  auto record = std::make_unique<BinaryReply>(std::move(reply));
  if (FlutterDesktopMessengerSendWithReply(messenger_, channel.c_str(), message,
                                           message_size, DeliverReply,
                                           record.get())) {
    record.release();  // DeliverReply takes it back.
  }
}

void BinaryMessengerImpl::SetMessageHandler(const std::string& channel,
                                            BinaryMessageHandler handler) {
  if (!handler) {
    handlers_.erase(channel);
    FlutterDesktopMessengerSetCallback(messenger_, channel.c_str(), nullptr,
                                       nullptr);
    return;
  }
  StoredHandler& stored = handlers_[channel];
  stored = std::make_shared<const BinaryMessageHandler>(std::move(handler));
  FlutterDesktopMessengerSetCallback(messenger_, channel.c_str(),
                                     ForwardToHandler, &stored);
}

void ForwardToHandler(FlutterDesktopMessengerRef messenger,
                      const FlutterDesktopMessage* message, void* user_data) {
  std::shared_ptr<PendingResponse> response;
  try {
    response =
        std::make_shared<PendingResponse>(messenger, message->response_handle);
    BinaryReply reply = [response](const uint8_t* data, size_t size) {
      response->Answer(data, size);
    };
    // A handler may replace or remove its own channel's handler; this copy
    // keeps the running one alive until it returns.
    BinaryMessengerImpl::StoredHandler handler =
        *static_cast<const BinaryMessengerImpl::StoredHandler*>(user_data);
    (*handler)(message->message, message->message_size, std::move(reply));
  } catch (...) {
    ReportHandlerFailure(message->channel);
    if (response) {
      response->AnswerIfUnanswered();
    } else {
      FlutterDesktopMessengerSendResponse(messenger, message->response_handle,
                                          nullptr, 0);
    }
  }
}

}  // namespace flutter
