// What counts as a hang: a handling older than the limit whose window does
// not answer; the looks come no more often than every five seconds.
#include "hang_watch.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(HangWatchTest, AHandlingOverTheLimitOnly) {
  const struct {
    uint64_t since_tick;
    uint64_t now_tick;
    uint32_t limit_seconds;
    bool over;
  } cases[] = {
      {0, 100000, 10, false},      // waiting
      {90000, 100000, 10, false},  // exactly the limit
      {89999, 100000, 10, true},
      {100500, 100000, 10, false},  // began after the look's clock
      {97999, 100000, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.since_tick);
    EXPECT_EQ(OverLimit({c.since_tick, 0x401}, c.now_tick, c.limit_seconds),
              c.over);
  }
}

TEST(HangWatchTest, LooksComeEveryFiveSecondsOrHalfTheLimit) {
  EXPECT_EQ(LookIntervalMs(2), 5000u);
  EXPECT_EQ(LookIntervalMs(10), 5000u);
  EXPECT_EQ(LookIntervalMs(60), 30000u);
  EXPECT_EQ(LookIntervalMs(3600), 1800000u);
}

TEST(HangWatchTest, TheLineNamesTheMessageAndItsTime) {
  EXPECT_EQ(
      HangLine(0x401, 12),
      "hang: the platform thread has handled message 0x0401 for 12 s\r\n");
  EXPECT_EQ(
      HangLine(0xC123, 3601),
      "hang: the platform thread has handled message 0xC123 for 3601 s\r\n");
}

}  // namespace
