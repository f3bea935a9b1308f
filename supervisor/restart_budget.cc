/*
 * Slides a window over restart ticks: after restarts at minutes 0, 1 and 2, minute 10 yields 3.
 */
#include "restart_budget.h"

int RestartBudget::Take(uint64_t now_ms) {
  while (!taken_ms_.empty() && now_ms - taken_ms_.front() >= kRestartWindowMs) {
    taken_ms_.pop_front();
  }
  if (taken_ms_.size() >= kRestartsWithinWindow) return 0;
  taken_ms_.push_back(now_ms);
  return static_cast<int>(taken_ms_.size());
}
