// Records, at most once per UTC day, that an app was used, under the
// user-agent text current at that moment, in the app's heartbeat file. The
// caller's thread only queues the work; reading and writing the file run on
// the controller's own scheduler thread, one task at a time. A heartbeat
// that could not be stored is tried again later the same day, after pauses
// that grow from a second to an hour.
// RecordHeartbeat and Shutdown may be called from any thread. The logger
// and the date provider must outlive the controller.
#ifndef FIREBASE_APP_HEARTBEAT_HEARTBEAT_CONTROLLER_H_
#define FIREBASE_APP_HEARTBEAT_HEARTBEAT_CONTROLLER_H_

#include <string>

#include "heartbeat/heartbeat_storage.h"
#include "log.h"
#include "platform/scheduler.h"

namespace firebase {
namespace heartbeat {

// Today's date, "%Y-%m-%d". Never deleted through this interface.
class DateProvider {
 public:
  virtual std::string CurrentDate() const = 0;

 protected:
  ~DateProvider() = default;
};

// The system clock's date in UTC.
class DateProviderImpl : public DateProvider {
 public:
  std::string CurrentDate() const override;
};

class HeartbeatController {
 public:
  HeartbeatController(const std::string& key, const Logger& logger,
                      const DateProvider& date_provider);
  // Shuts down.
  ~HeartbeatController();
  HeartbeatController(const HeartbeatController&) = delete;
  HeartbeatController& operator=(const HeartbeatController&) = delete;

  // Queues the recording of today's heartbeat and returns at once. False
  // when no thread could be started to do it; nothing is queued then.
  bool RecordHeartbeat();

  // Ends the controller's work for good, without waiting for other
  // processes: a wait for one ends at once, queued work and retries are
  // dropped, and a file operation that is running finishes before this
  // returns. Harmless when repeated; later heartbeats are not recorded.
  void Shutdown();

 private:
  friend class HeartbeatControllerPeer;  // tests wait for queued work

  static constexpr size_t kMaxDatesPerAgent = 30;

  // Worker thread only, like the members they use. `retry` tells a retry
  // from a new heartbeat, which starts a count of retries of its own.
  void RecordToday(bool retry);
  void ScheduleRetry(bool retry);

  HeartbeatStorage storage_;
  scheduler::Scheduler scheduler_;
  const DateProvider& date_provider_;
  // Worker thread only: the latest date known to be stored; how often the
  // failed heartbeat was retried, and whether a retry waits.
  std::string cached_latest_date_;
  int retries_ = 0;
  bool retry_queued_ = false;
};

// The pause before the `retry`-th retry (from 0) of a heartbeat that could
// not be stored: a second, doubling up to an hour. Each pause is at most a
// second longer than all before it together, so a file held for a while
// gets its heartbeat within about as long again after its release, plus
// one attempt's wait.
uint64_t RetryPauseMs(int retry);
// Retries of one heartbeat: the doubling pauses fill the first 68 minutes,
// then one an hour covers the rest of a day.
constexpr int kMaxRetriesPerHeartbeat = 12 + 24;

}  // namespace heartbeat
}  // namespace firebase

#endif  // FIREBASE_APP_HEARTBEAT_HEARTBEAT_CONTROLLER_H_
