// Named byte channels between the host and the Dart side. Plugins program
// against BinaryMessenger; all of its operations, and the handlers it calls,
// run on the platform thread. A BinaryReply handed to a handler may be
// called from any thread, and answers its message at most once.
#ifndef FLUTTER_BINARY_MESSENGER_H_
#define FLUTTER_BINARY_MESSENGER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace flutter {

using BinaryReply =
    std::function<void(const uint8_t* reply, size_t reply_size)>;

using BinaryMessageHandler = std::function<void(
    const uint8_t* message, size_t message_size, BinaryReply reply)>;

class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;

  // Sends a message; an empty reply sends without asking for an answer.
  virtual void Send(const std::string& channel, const uint8_t* message,
                    size_t message_size, BinaryReply reply = nullptr) const = 0;

  // Installs or replaces the channel's handler; an empty handler removes it.
  virtual void SetMessageHandler(const std::string& channel,
                                 BinaryMessageHandler handler) = 0;
};

}  // namespace flutter

#endif  // FLUTTER_BINARY_MESSENGER_H_
