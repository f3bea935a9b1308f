// Milliseconds on a clock that never goes back, counted from an arbitrary
// start. Any thread.
#ifndef FIREBASE_APP_PLATFORM_TICK_COUNT_H_
#define FIREBASE_APP_PLATFORM_TICK_COUNT_H_

#include <cstdint>

namespace firebase {

uint64_t TickCountMs();

}  // namespace firebase

#endif  // FIREBASE_APP_PLATFORM_TICK_COUNT_H_
