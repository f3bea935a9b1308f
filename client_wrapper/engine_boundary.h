// The engine calls host code only through C callbacks, and nothing may
// unwind into the engine's C code. Callbacks whose failure leaves nothing
// to answer run their host code through CallFromEngine. Any thread the
// engine calls on.
#ifndef CLIENT_WRAPPER_ENGINE_BOUNDARY_H_
#define CLIENT_WRAPPER_ENGINE_BOUNDARY_H_

#include <iostream>

namespace flutter {

// Runs `callable`; an exception it lets escape ends here, reported as
// `failure_line` on the standard error stream.
template <typename Callable>
void CallFromEngine(const char* failure_line, Callable&& callable) noexcept {
  try {
    callable();
  } catch (...) {
    std::cerr << failure_line << std::endl;
  }
}

}  // namespace flutter

#endif  // CLIENT_WRAPPER_ENGINE_BOUNDARY_H_
