// How often a till that crashed or hung is started again: at most three
// times within any ten minutes, so that a till that fails again at once is
// not started for ever. Supervisor's thread only.
#ifndef SUPERVISOR_RESTART_BUDGET_H_
#define SUPERVISOR_RESTART_BUDGET_H_

#include <cstdint>
#include <deque>

constexpr int kRestartsWithinWindow = 3;
constexpr uint64_t kRestartWindowMs = 10 * 60 * 1000;

class RestartBudget {
 public:
  // Counts a restart at `now_ms` (a tick in milliseconds) and gives its
  // number among the restarts of the ten minutes up to it, 1 to 3; 0, and
  // nothing counted, when three came within them.
  int Take(uint64_t now_ms);

 private:
  std::deque<uint64_t> taken_ms_;  // within the window, oldest first
};

#endif  // SUPERVISOR_RESTART_BUDGET_H_
