// Test support: a scenario that needs the process-wide registries as they
// are at start runs in a child process of its own, started by GoogleTest's
// death-test machinery. A failure inside the scenario makes the child exit
// with 1, and a child that does not start or exits otherwise fails the
// calling test. Call from the test's thread.
#ifndef FIREBASE_APP_TESTS_FRESH_PROCESS_H_
#define FIREBASE_APP_TESTS_FRESH_PROCESS_H_

#include <gtest/gtest.h>

#include <cstdlib>

namespace firebase {

// Runs in the child: the scenario, then the exit that reports it.
template <typename Scenario>
void RunScenarioAndExit(Scenario scenario) {
  scenario();
  std::exit(testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace firebase

// Variadic, so that commas in a lambda's body pass through.
#define EXPECT_IN_FRESH_PROCESS(...)                       \
  EXPECT_EXIT(::firebase::RunScenarioAndExit(__VA_ARGS__), \
              ::testing::ExitedWithCode(0), "")

#endif  // FIREBASE_APP_TESTS_FRESH_PROCESS_H_
