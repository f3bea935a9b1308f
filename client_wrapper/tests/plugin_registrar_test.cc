#include "flutter/plugin_registrar.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "flutter_standin_engine.h"

namespace flutter {
namespace {

class PluginRegistrarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(engine_.get(), nullptr);
    violations_before_ = FlutterStandinProtocolViolationCount();
  }
  void TearDown() override {
    // Destroyed here and not left to the member's destructor, so that violations made during the
    // teardown are still counted. A test may have called Destroy already, so a second call has to
    // be harmless.
    engine_.Destroy();
    EXPECT_EQ(FlutterStandinProtocolViolationCount(), violations_before_)
        << StandinEngine::LastViolation();
  }

  FlutterDesktopPluginRegistrarRef Handle(const char* plugin) {
    return FlutterDesktopEngineGetPluginRegistrar(engine_.get(), plugin);
  }

  StandinEngine engine_;
  size_t violations_before_ = 0;
};

// Says goodbye through its registrar's messenger as it goes, which only
// works while the registrar still has its messenger.
class FarewellPlugin : public Plugin {
 public:
  FarewellPlugin(PluginRegistrar* registrar, int* destructions)
      : registrar_(registrar), destructions_(destructions) {}
  ~FarewellPlugin() override {
    // Counted before the early return, so a plugin destroyed too late still shows: one
    // destruction, but no message sent.
    ++*destructions_;
    if (!registrar_->messenger() || !registrar_->texture_registrar()) return;
    const uint8_t farewell[] = {1};
    registrar_->messenger()->Send("tillvo/farewell", farewell,
                                  sizeof(farewell));
  }

 private:
  PluginRegistrar* registrar_;
  int* destructions_;
};

TEST_F(PluginRegistrarTest, OneWrapperPerEngineRegistrar) {
  PluginRegistrarManager* manager = PluginRegistrarManager::GetInstance();
  FlutterDesktopPluginRegistrarRef handle = Handle("OnePlugin");
  PluginRegistrarWindows* first = manager->GetRegistrar(handle);
  PluginRegistrarWindows* second = manager->GetRegistrar(handle);
  EXPECT_EQ(first, second);
  EXPECT_NE(manager->GetRegistrar(Handle("OtherPlugin")), first);
  EXPECT_NE(FlutterStandinGetDestructionHandler(handle), nullptr);
  // Without a view controller the engine has no view.
  EXPECT_EQ(first->GetView(), nullptr);
  EXPECT_NE(first->messenger(), nullptr);
  EXPECT_NE(first->texture_registrar(), nullptr);
}

TEST_F(PluginRegistrarTest, PluginsGoOnceAndBeforeTheirMessenger) {
  PluginRegistrarWindows* registrar =
      PluginRegistrarManager::GetInstance()->GetRegistrar(Handle("Farewell"));
  int destructions = 0;
  registrar->AddPlugin(
      std::make_unique<FarewellPlugin>(registrar, &destructions));
  ASSERT_EQ(FlutterStandinSentMessageCount(engine_.get()), 0u);

  // Shutting down ends the plugins but keeps the engine's handle usable, so the sent message can
  // still be read before Destroy.
  FlutterStandinShutDownEngine(engine_.get());
  EXPECT_EQ(destructions, 1);
  ASSERT_EQ(FlutterStandinSentMessageCount(engine_.get()), 1u);
  FlutterStandinSentMessage sent{};
  ASSERT_TRUE(FlutterStandinGetSentMessage(engine_.get(), 0, &sent));
  EXPECT_STREQ(sent.channel, "tillvo/farewell");

  engine_.Destroy();
  EXPECT_EQ(destructions, 1);
}

TEST_F(PluginRegistrarTest, DestructionOfAnUnknownRegistrarChangesNothing) {
  PluginRegistrarManager* manager = PluginRegistrarManager::GetInstance();
  FlutterDesktopPluginRegistrarRef handle = Handle("Known");
  PluginRegistrarWindows* known = manager->GetRegistrar(handle);
  int destructions = 0;
  known->AddPlugin(std::make_unique<FarewellPlugin>(known, &destructions));

  // Calls the handler directly with a handle that was never given to the manager. It must find no
  // wrapper for it and leave the known one, with its plugin, in place.
  FlutterStandinGetDestructionHandler(handle)(Handle("NeverWrapped"));
  EXPECT_EQ(destructions, 0);
  EXPECT_EQ(manager->GetRegistrar(handle), known);
}

}  // namespace
}  // namespace flutter
