#include "heartbeat/heartbeat_controller.h"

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

HeartbeatController::HeartbeatController(const std::string& key,
                                         const Logger& logger,
                                         const DateProvider& date_provider)
    : storage_(key, logger), date_provider_(date_provider) {}

HeartbeatController::~HeartbeatController() {
  // The worker uses the members below the scheduler; it ends first.
  scheduler_.Shutdown();
}

bool HeartbeatController::RecordHeartbeat() {
  return !scheduler_.Schedule([this] { RecordToday(); }).empty();
}

void HeartbeatController::RecordToday() {
  const std::string user_agent = CurrentUserAgent();
  const std::string today = date_provider_.CurrentDate();
  // Dates of one width compare in time as texts.
  if (!cached_latest_date_.empty() && cached_latest_date_ >= today) return;
  // Read, added to and written back as one step, so that a heartbeat that
  // another process of this app stores at the same time is kept.
  std::string stored_date;
  bool stored = storage_.Update([&](HeartbeatRecord* record) {
    if (!record->latest_date.empty() && record->latest_date >= today) {
      stored_date = record->latest_date;
      return false;
    }
    record->latest_date = today;
    std::vector<std::string>& dates = record->dates_by_agent[user_agent];
    dates.push_back(today);
    if (dates.size() > kMaxDatesPerAgent) dates.erase(dates.begin());
    stored_date = today;
    return true;
  });
  if (stored) cached_latest_date_ = stored_date;
}

}  // namespace heartbeat
}  // namespace firebase
