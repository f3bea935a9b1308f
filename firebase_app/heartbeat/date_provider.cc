/*
 * Breaks the clock's seconds into UTC calendar fields and prints them zero-padded, so March is 03,
 * not 3.
 */
#include <time.h>

#include <iomanip>
#include <sstream>

#include "heartbeat/heartbeat_controller.h"

namespace firebase {
namespace heartbeat {

std::string DateProviderImpl::CurrentDate() const {
  __time64_t now = _time64(nullptr);
  std::ostringstream date;
  date << std::put_time(_gmtime64(&now), "%Y-%m-%d");
  return date.str();
}

}  // namespace heartbeat
}  // namespace firebase
