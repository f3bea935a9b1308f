// Registration through the exported entry, as the plugin registrant does it.
#include <gtest/gtest.h>

#include <string>

#include "app.h"
#include "firebase_core_plugin.h"
#include "firebase_core_plugin_c_api.h"
#include "flutter_standin_engine.h"
#include "tests/fresh_process.h"

namespace firebase_core_windows {
namespace {

// Both prefixes end in a dot, so appending a method name gives the full channel name.
const std::string kCore =
    "dev.flutter.pigeon.firebase_core_platform_interface.FirebaseCoreHostApi.";
const std::string kApp =
    "dev.flutter.pigeon.firebase_core_platform_interface.FirebaseAppHostApi.";

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(engine_.get(), nullptr);
    // The count is read without naming an engine, so the test compares it with this starting
    // value, not with zero.
    violations_before_ = FlutterStandinProtocolViolationCount();
    FirebaseCorePluginCApiRegisterWithRegistrar(
        FlutterDesktopEngineGetPluginRegistrar(engine_.get(),
                                               "FirebaseCorePluginCApi"));
  }
  void TearDown() override {
    // Destroyed here rather than by the member's destructor, so that violations during shutdown
    // are counted before the comparison below.
    engine_.Destroy();
    EXPECT_EQ(FlutterStandinProtocolViolationCount(), violations_before_)
        << StandinEngine::LastViolation();
  }

  StandinEngine engine_;
  size_t violations_before_ = 0;
};

// In a process of its own, where nothing was registered before: no
// fixture, whose set-up registers the plugin, runs in the child.
TEST(FreshRegistrationTest, LibraryIsAnnouncedBeforeAnyApp) {
  EXPECT_IN_FRESH_PROCESS([] {
    // Without this baseline, an entry left by earlier code could satisfy the check after
    // registration.
    EXPECT_STREQ(firebase::App::GetUserAgent(), "");
    StandinEngine engine;
    FirebaseCorePluginCApiRegisterWithRegistrar(
        FlutterDesktopEngineGetPluginRegistrar(engine.get(), "Firebase"));
    EXPECT_STREQ(firebase::App::GetUserAgent(), "flutter-fire-core/3.15.2");
    EXPECT_TRUE(firebase::App::GetApps().empty());
  });
}

TEST_F(RegistrationTest, TheSixChannelsAndNoOthersReachThePlugin) {
  const EncodableValue name_only = EncodableList{"nobody"};
  const EncodableValue name_and_flag = EncodableList{"nobody", true};
  const struct {
    std::string channel;
    EncodableValue message;
  } channels[] = {
      {kCore + "initializeApp", EncodableList{"x", EncodableValue()}},
      {kCore + "initializeCore", EncodableValue()},
      {kCore + "optionsFromResource", EncodableValue()},
      {kApp + "setAutomaticDataCollectionEnabled", name_and_flag},
      {kApp + "setAutomaticResourceManagementEnabled", name_and_flag},
      {kApp + "delete", name_only},
  };
  for (const auto& c : channels) {
    // A delivery number of 0 means that no handler took the message; any other number looks up its
    // reply.
    uint64_t delivery =
        engine_.Deliver(c.channel, *GetCodec().EncodeMessage(c.message));
    ASSERT_NE(delivery, 0u) << c.channel;
    auto reply = engine_.ResponseTo(delivery);
    ASSERT_TRUE(reply) << c.channel;
    // Only a non-empty reply is required, so an error reply passes too: initializeApp, for one, is
    // sent null in place of its options.
    EXPECT_FALSE(reply->empty()) << c.channel;
  }
  // Both names extend a registered channel, one by a letter and one by ".suffix", so matching by
  // prefix would deliver them and return a number other than 0.
  EXPECT_EQ(engine_.Deliver(kCore + "initializeApps", {0x00}), 0u);
  EXPECT_EQ(engine_.Deliver(kApp + "delete.suffix", {0x00}), 0u);
}

}  // namespace
}  // namespace firebase_core_windows
