#include "flutter/message_channel.h"

#include <exception>
#include <iostream>
#include <memory>

namespace flutter {
namespace {

// Null when the bytes do not decode. Codec extensions refuse malformed
// values by throwing; that must not travel back into the engine.
std::unique_ptr<EncodableValue> TryDecode(
    const MessageCodec<EncodableValue>& codec, const uint8_t* message,
    size_t message_size) {
  try {
    return codec.DecodeMessage(message, message_size);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

MessageChannel::MessageChannel(BinaryMessenger* messenger, std::string name,
                               const MessageCodec<EncodableValue>* codec)
    : messenger_(messenger), name_(std::move(name)), codec_(codec) {}

void MessageChannel::SetMessageHandler(MessageHandler handler) const {
  if (!handler) {
    messenger_->SetMessageHandler(name_, nullptr);
    return;
  }
  const MessageCodec<EncodableValue>* codec = codec_;
  auto shared_handler =
      std::make_shared<const MessageHandler>(std::move(handler));
  messenger_->SetMessageHandler(name_, [shared_handler, codec, name = name_](
                                           const uint8_t* message,
                                           size_t message_size,
                                           const BinaryReply& reply) {
    std::unique_ptr<EncodableValue> value =
        TryDecode(*codec, message, message_size);
    if (!value) {
      std::cerr << "Unable to decode message on channel " << name << std::endl;
      reply(nullptr, 0);
      return;
    }
    MessageReply typed_reply = [codec, reply](const EncodableValue& answer) {
      std::unique_ptr<std::vector<uint8_t>> bytes =
          codec->EncodeMessage(answer);
      reply(bytes->data(), bytes->size());
    };
    // The handler may replace or remove this channel's handler, which
    // destroys this callable; the copy keeps the handler alive meanwhile.
    std::shared_ptr<const MessageHandler> running = shared_handler;
    (*running)(*value, typed_reply);
  });
}

}  // namespace flutter
