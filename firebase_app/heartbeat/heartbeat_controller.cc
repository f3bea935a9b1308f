#include "heartbeat/heartbeat_controller.h"

#include <algorithm>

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

constexpr uint64_t kFirstRetryPauseMs = 1000;
constexpr uint64_t kLongestRetryPauseMs = 3600 * 1000;

}  // namespace

uint64_t RetryPauseMs(int retry) {
  // 2^12 s is past an hour already; the shift stays small.
  const int doublings = std::min(retry, 12);
  return std::min(kFirstRetryPauseMs << doublings, kLongestRetryPauseMs);
}

HeartbeatController::HeartbeatController(const std::string& key,
                                         const Logger& logger,
                                         const DateProvider& date_provider)
    : storage_(key, logger), date_provider_(date_provider) {}

HeartbeatController::~HeartbeatController() { Shutdown(); }

void HeartbeatController::Shutdown() {
  // The storage first: a worker waiting for another process returns at
  // once, so the scheduler's shutdown does not wait for it. The worker uses
  // the members below the scheduler; it ends before they go.
  storage_.Stop();
  scheduler_.Shutdown();
}

bool HeartbeatController::RecordHeartbeat() {
  return !scheduler_.Schedule([this] { RecordToday(false); }).empty();
}

void HeartbeatController::RecordToday(bool retry) {
  if (retry) retry_queued_ = false;
  const std::string user_agent = CurrentUserAgent();
  // A retry that waited past midnight records the new day, as a first
  // attempt made then would.
  const std::string today = date_provider_.CurrentDate();
  // Dates of one width compare in time as texts.
  if (!cached_latest_date_.empty() && cached_latest_date_ >= today) return;
  // Read, added to and written back as one step, so that a heartbeat that
  // another process of this app stores at the same time is kept.
  std::string stored_date;
  UpdateOutcome outcome = storage_.Update([&](HeartbeatRecord* record) {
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
  if (outcome == UpdateOutcome::Done) {
    cached_latest_date_ = stored_date;
  } else if (outcome == UpdateOutcome::Failed) {
    ScheduleRetry(retry);
  }
  // NoFolder: logged by the storage; retries would only repeat the line.
}

void HeartbeatController::ScheduleRetry(bool retry) {
  // One queued retry at a time: a heartbeat that fails while one waits
  // leaves the pauses growing.
  if (retry_queued_) return;
  if (!retry) retries_ = 0;
  if (retries_ >= kMaxRetriesPerHeartbeat) return;
  // After Shutdown the retry is queued but never runs.
  retry_queued_ =
      !scheduler_
           .Schedule([this] { RecordToday(true); }, RetryPauseMs(retries_))
           .empty();
  ++retries_;
}

}  // namespace heartbeat
}  // namespace firebase
