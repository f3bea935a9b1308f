// The tick count for builds outside Windows: the steady clock.
#include <chrono>

#include "platform/tick_count.h"

namespace firebase {

uint64_t TickCountMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace firebase
