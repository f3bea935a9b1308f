// Turns whole messages of type T into bytes and back. Codecs hold no
// mutable state and may be used from any thread.
#ifndef FLUTTER_MESSAGE_CODEC_H_
#define FLUTTER_MESSAGE_CODEC_H_

#include <cstdint>
#include <memory>
#include <vector>

namespace flutter {

template <typename T>
class MessageCodec {
 public:
  MessageCodec() = default;
  virtual ~MessageCodec() = default;
  MessageCodec(const MessageCodec&) = delete;
  MessageCodec& operator=(const MessageCodec&) = delete;

  std::unique_ptr<T> DecodeMessage(const uint8_t* message,
                                   size_t message_size) const {
    return DecodeMessageInternal(message, message_size);
  }
  std::unique_ptr<T> DecodeMessage(const std::vector<uint8_t>& message) const {
    return DecodeMessageInternal(message.data(), message.size());
  }
  std::unique_ptr<std::vector<uint8_t>> EncodeMessage(const T& message) const {
    return EncodeMessageInternal(message);
  }

 protected:
  virtual std::unique_ptr<T> DecodeMessageInternal(
      const uint8_t* message, size_t message_size) const = 0;
  virtual std::unique_ptr<std::vector<uint8_t>> EncodeMessageInternal(
      const T& message) const = 0;
};

}  // namespace flutter

#endif  // FLUTTER_MESSAGE_CODEC_H_
