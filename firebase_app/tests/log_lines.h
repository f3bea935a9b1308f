// Test support: the log lines the application core writes while an action
// runs, as standard output carries them, without their line ends. Call from
// one thread; the action's lines must all go to standard output.
#ifndef FIREBASE_APP_TESTS_LOG_LINES_H_
#define FIREBASE_APP_TESTS_LOG_LINES_H_

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace firebase {

template <typename Action>
std::vector<std::string> LogLinesOf(Action action) {
  testing::internal::CaptureStdout();
  action();
  std::istringstream output(testing::internal::GetCapturedStdout());
  std::vector<std::string> lines;
  for (std::string line; std::getline(output, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace firebase

#endif  // FIREBASE_APP_TESTS_LOG_LINES_H_
