// A stand-in for the engine's messenger in host builds, which have no
// engine: just enough of its messaging to drive the client layer's reply
// path from many threads under the race detector. It checks a response as
// the engine does: it comes on the platform thread or under the messenger
// lock, at most once per message, and not after the engine has shut down.
//
// The thread that creates a HostMessenger is its platform thread; Deliver
// and ShutDown are called there. The C functions may be called from any
// thread, as the engine allows.
#ifndef ENGINE_STANDIN_HOST_HOST_MESSENGER_H_
#define ENGINE_STANDIN_HOST_HOST_MESSENGER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "flutter_windows.h"

namespace host_standin {

class HostMessenger {
 public:
  HostMessenger();
  // Shuts down first if that was not done; the messenger itself lives on
  // while the client layer holds references to it.
  ~HostMessenger();
  HostMessenger(const HostMessenger&) = delete;
  HostMessenger& operator=(const HostMessenger&) = delete;

  FlutterDesktopMessengerRef messenger() const { return messenger_; }

  // Hands a message to the callback installed for `channel`.
  void Deliver(const std::string& channel, const std::vector<uint8_t>& message);

  // Ends the engine: from now on the messenger is unavailable. Waits for
  // holders of the messenger lock, as the engine does.
  void ShutDown();

  int responses() const;
  // Responses the engine would have refused.
  int violations() const;

 private:
  FlutterDesktopMessengerRef messenger_;
  bool shut_down_ = false;
};

}  // namespace host_standin

#endif  // ENGINE_STANDIN_HOST_HOST_MESSENGER_H_
