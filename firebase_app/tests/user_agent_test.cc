#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app.h"
#include "tests/fresh_process.h"

namespace firebase {
namespace {

std::string CapturedLog(void (*action)()) {
  testing::internal::CaptureStdout();
  action();
  return testing::internal::GetCapturedStdout();
}

// The steps of a host's start-up (plugin first, then the first and second
// app) build on each other in one fresh registry; run in a child process
// of their own, so that no other test's registrations are in the way.
void RunStartUpSteps() {
  EXPECT_STREQ(App::GetUserAgent(), "");

  App::RegisterLibrary("flutter-fire-core", "3.15.2");
  EXPECT_STREQ(App::GetUserAgent(), "flutter-fire-core/3.15.2");

  EXPECT_EQ(CapturedLog([] { RegisterBuiltInLibraries(); }), "");
  EXPECT_STREQ(App::GetUserAgent(),
               "fire-cpp/12.7.0 fire-cpp-arch/x86_64 "
               "fire-cpp-buildsrc/github_action_built fire-cpp-os/windows "
               "fire-cpp-stl/MD flutter-fire-core/3.15.2");
  const std::string six_pairs = App::GetUserAgent();

  // A second app creation registers nothing again, so it cannot warn.
  EXPECT_EQ(CapturedLog([] { RegisterBuiltInLibraries(); }), "");
  EXPECT_EQ(CapturedLog([] { App::RegisterLibrary("fire-cpp", "12.7.0"); }),
            "");
  EXPECT_EQ(App::GetUserAgent(), six_pairs);
}

TEST(UserAgentTest, RegistryThroughAHostsStartUp) {
  EXPECT_IN_FRESH_PROCESS(RunStartUpSteps);
}

TEST(UserAgentTest, VersionChanges) {
  std::string log = CapturedLog([] {
    App::RegisterLibrary("tillvo-lib", "1.0");
    App::RegisterLibrary("tillvo-lib", "2.0");
  });
  EXPECT_EQ(log,
            "WARNING: Library tillvo-lib is already registered with version "
            "1.0. This will be overridden with version 2.0.\n");
  std::string text = App::GetUserAgent();
  EXPECT_NE(text.find("tillvo-lib/2.0"), std::string::npos);
  EXPECT_EQ(text.find("tillvo-lib/1.0"), std::string::npos);

  log = CapturedLog([] {
    App::RegisterLibrary("tillvo-empty", "");
    App::RegisterLibrary("tillvo-empty", "3.0");
    App::RegisterLibrary("tillvo-blank", "");
  });
  EXPECT_EQ(log, "");
  text = App::GetUserAgent();
  EXPECT_NE(text.find("tillvo-empty/3.0"), std::string::npos);
  EXPECT_NE(text.find("tillvo-blank/ "), std::string::npos) << text;
}

}  // namespace
}  // namespace firebase
