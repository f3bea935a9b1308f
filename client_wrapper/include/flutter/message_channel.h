// A channel that carries EncodableValue messages: decodes what arrives on a
// BinaryMessenger with a codec, hands the value to a handler, and encodes
// the handler's answer. The channel object itself holds nothing; the
// messenger keeps the installed handler. Platform thread only, like the
// messenger; a MessageReply may be called from any thread. A handler may
// replace or remove its own channel's handler while it runs.
#ifndef FLUTTER_MESSAGE_CHANNEL_H_
#define FLUTTER_MESSAGE_CHANNEL_H_

#include <functional>
#include <string>

#include "flutter/binary_messenger.h"
#include "flutter/encodable_value.h"
#include "flutter/message_codec.h"

namespace flutter {

using MessageReply = std::function<void(const EncodableValue& reply)>;
using MessageHandler = std::function<void(const EncodableValue& message,
                                          const MessageReply& reply)>;

class MessageChannel {
 public:
  // The messenger and the codec must outlive the installed handler.
  MessageChannel(BinaryMessenger* messenger, std::string name,
                 const MessageCodec<EncodableValue>* codec);

  // Installs the handler; an empty one removes the channel's handler. A
  // message that cannot be decoded is reported on the standard error stream
  // and gets an empty answer; the handler does not see it.
  void SetMessageHandler(MessageHandler handler) const;

 private:
  BinaryMessenger* messenger_;
  std::string name_;
  const MessageCodec<EncodableValue>* codec_;
};

}  // namespace flutter

#endif  // FLUTTER_MESSAGE_CHANNEL_H_
