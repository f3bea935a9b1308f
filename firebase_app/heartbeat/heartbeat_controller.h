// Records, at most once per UTC day, that an app was used, under the
// user-agent text current at that moment, in the app's heartbeat file. The
// caller's thread only queues the work; reading and writing the file run on
// the controller's own scheduler thread, one task at a time.
// RecordHeartbeat may be called from any thread. The logger and the date
// provider must outlive the controller.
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
  // Ends the worker once the task it is running returns; queued tasks are
  // dropped.
  ~HeartbeatController();
  HeartbeatController(const HeartbeatController&) = delete;
  HeartbeatController& operator=(const HeartbeatController&) = delete;

  // Queues the recording of today's heartbeat and returns at once. False
  // when no thread could be started to do it; nothing is queued then.
  bool RecordHeartbeat();

 private:
  friend class HeartbeatControllerPeer;  // tests wait for queued work

  static constexpr size_t kMaxDatesPerAgent = 30;

  void RecordToday();  // worker thread only

  HeartbeatStorage storage_;
  scheduler::Scheduler scheduler_;
  const DateProvider& date_provider_;
  // The latest date known to be stored; worker thread only.
  std::string cached_latest_date_;
};

}  // namespace heartbeat
}  // namespace firebase

#endif  // FIREBASE_APP_HEARTBEAT_HEARTBEAT_CONTROLLER_H_
