// BinaryMessenger over one engine messenger handle, which it does not own.
// The object owns the installed handlers; the engine holds the address of
// each channel's entry as the channel's user data, so the object must
// outlive the channels it serves. A handler may replace or remove any
// handler, its own included, while it runs. Platform thread only, except for
// the reply functions it hands to handlers.
#ifndef FLUTTER_BINARY_MESSENGER_IMPL_H_
#define FLUTTER_BINARY_MESSENGER_IMPL_H_

#include <map>
#include <memory>
#include <string>

#include "flutter/binary_messenger.h"
#include "flutter_windows.h"

namespace flutter {

class BinaryMessengerImpl : public BinaryMessenger {
 public:
  explicit BinaryMessengerImpl(FlutterDesktopMessengerRef messenger);
  ~BinaryMessengerImpl() override;

  BinaryMessengerImpl(const BinaryMessengerImpl&) = delete;
  BinaryMessengerImpl& operator=(const BinaryMessengerImpl&) = delete;

  void Send(const std::string& channel, const uint8_t* message,
            size_t message_size, BinaryReply reply = nullptr) const override;
  void SetMessageHandler(const std::string& channel,
                         BinaryMessageHandler handler) override;

  // Shared, so that a running handler outlives its own replacement.
  using StoredHandler = std::shared_ptr<const BinaryMessageHandler>;

 private:
  FlutterDesktopMessengerRef messenger_;
  // std::map never relocates its entries, so the entry addresses given to
  // the engine stay valid while the entries exist.
  std::map<std::string, StoredHandler> handlers_;
};

// The engine's channel callback: wraps the message's response handle in a
// reply function and calls the handler stored at `user_data`. Nothing the
// handler throws leaves it: the failure is reported on the standard error
// stream and the message gets an empty answer unless it was answered.
void ForwardToHandler(FlutterDesktopMessengerRef messenger,
                      const FlutterDesktopMessage* message, void* user_data);

}  // namespace flutter

#endif  // FLUTTER_BINARY_MESSENGER_IMPL_H_
