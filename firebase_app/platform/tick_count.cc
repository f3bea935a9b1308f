/*
 * Takes the tick count from Windows, as 64-bit milliseconds since startup.
 */
#include "platform/tick_count.h"

#include <windows.h>

namespace firebase {

uint64_t TickCountMs() { return GetTickCount64(); }

}  // namespace firebase
