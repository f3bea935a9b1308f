// Test support: waits until the work queued on a heartbeat controller so
// far has run, and looks at its retries. Its scheduler runs requests of equal
// delay in the order they came. Call from the test's thread.
#ifndef FIREBASE_APP_HEARTBEAT_TESTS_HEARTBEAT_CONTROLLER_PEER_H_
#define FIREBASE_APP_HEARTBEAT_TESTS_HEARTBEAT_CONTROLLER_PEER_H_

#include <gtest/gtest.h>

#include "heartbeat/heartbeat_controller.h"

namespace firebase {
namespace heartbeat {

class HeartbeatControllerPeer {
 public:
  static void WaitForQueuedWork(HeartbeatController* controller) {
    Semaphore done(0);
    controller->scheduler_.Schedule([&done] { done.Post(); });
    ASSERT_TRUE(done.TimedWait(10000));
  }

  // Whether a retry of a failed heartbeat is queued, as the worker sees it
  // after the work queued so far.
  static bool RetryWaits(HeartbeatController* controller) {
    Semaphore done(0);
    bool waits = false;
    controller->scheduler_.Schedule([&] {
      waits = controller->retry_queued_;
      done.Post();
    });
    EXPECT_TRUE(done.TimedWait(10000));
    return waits;
  }
};

}  // namespace heartbeat
}  // namespace firebase

#endif  // FIREBASE_APP_HEARTBEAT_TESTS_HEARTBEAT_CONTROLLER_PEER_H_
