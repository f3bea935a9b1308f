// Three restarts within any ten minutes, then none until the oldest of
// them is ten minutes old.
#include "restart_budget.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t kMinute = 60 * 1000;

TEST(RestartBudgetTest, ThreeWithinTenMinutesThenNone) {
  RestartBudget budget;
  const struct {
    uint64_t at_ms;
    int number;
  } takes[] = {
      {1000, 1},
      {1000 + 1 * kMinute, 2},
      {1000 + 9 * kMinute, 3},
      // The first is not yet ten minutes old.
      {1000 + 10 * kMinute - 1, 0},
      // Now it is: one more.
      {1000 + 10 * kMinute, 3},
      {1000 + 10 * kMinute + 1, 0},
      // All three of the last ten minutes are older.
      {1000 + 30 * kMinute, 1},
  };
  for (const auto& take : takes) {
    SCOPED_TRACE(take.at_ms);
    EXPECT_EQ(budget.Take(take.at_ms), take.number);
  }
}

}  // namespace
