#include "heartbeat/heartbeat_controller.h"

#include <time.h>

#include <iomanip>
#include <sstream>

#include "app.h"
#include "app_registry_mutex.h"

namespace firebase {
namespace heartbeat {
namespace {

// A copy taken under the registry's lock, so that no registration changes
// the text while it is read.
std::string CurrentUserAgent() {
  MutexLock lock(AppRegistryMutex());
  return App::GetUserAgent();
}

}  // namespace

std::string DateProviderImpl::CurrentDate() const {
  __time64_t now = _time64(nullptr);
  std::ostringstream date;
  date << std::put_time(_gmtime64(&now), "%Y-%m-%d");
  return date.str();
}

HeartbeatController::HeartbeatController(const std::string& key,
                                         const Logger& logger,
                                         const DateProvider& date_provider)
    : storage_(key, logger), date_provider_(date_provider) {}

HeartbeatController::~HeartbeatController() {
  // The worker uses the members below the scheduler; it ends first.
  scheduler_.Shutdown();
}

void HeartbeatController::RecordHeartbeat() {
  scheduler_.Schedule([this] { RecordToday(); });
}

void HeartbeatController::RecordToday() {
  const std::string user_agent = CurrentUserAgent();
  const std::string today = date_provider_.CurrentDate();
  // Dates of one width compare in time as texts.
  if (!cached_latest_date_.empty() && cached_latest_date_ >= today) return;
  HeartbeatRecord record;
  if (!storage_.Read(&record)) return;
  if (!record.latest_date.empty() && record.latest_date >= today) {
    cached_latest_date_ = record.latest_date;
    return;
  }
  record.latest_date = today;
  std::vector<std::string>& dates = record.dates_by_agent[user_agent];
  dates.push_back(today);
  if (dates.size() > kMaxDatesPerAgent) dates.erase(dates.begin());
  if (storage_.Write(record)) cached_latest_date_ = today;
}

}  // namespace heartbeat
}  // namespace firebase
