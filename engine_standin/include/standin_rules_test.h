// Test support: a GoogleTest fixture whose tests fail when the host broke
// one of the engine's rules while they ran (the stand-in counts every
// breach), and which leaves no consumed top-level message behind for the
// next test. Platform thread only.
#ifndef STANDIN_RULES_TEST_H_
#define STANDIN_RULES_TEST_H_

#include <gtest/gtest.h>

#include "flutter_standin_engine.h"

class StandinRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    violations_before_ = FlutterStandinProtocolViolationCount();
  }
  void TearDown() override {
    FlutterStandinClearConsumedMessages();
    EXPECT_EQ(FlutterStandinProtocolViolationCount(), violations_before_)
        << StandinEngine::LastViolation();
  }

 private:
  size_t violations_before_ = 0;
};

#endif  // STANDIN_RULES_TEST_H_
