// The stand-in engine keeps the real engine's rules and reports a host that
// breaks them, so that host tests against it mean something.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "flutter_standin_engine.h"

namespace {

struct Captured {
  int calls = 0;
  const FlutterDesktopMessageResponseHandle* handle = nullptr;
};

void CaptureHandle(FlutterDesktopMessengerRef,
                   const FlutterDesktopMessage* message, void* user_data) {
  auto* captured = static_cast<Captured*>(user_data);
  ++captured->calls;
  captured->handle = message->response_handle;
}

class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FlutterDesktopMessengerSetCallback(engine_.messenger(), "c", CaptureHandle,
                                       &captured_);
  }

  // How many rule breaches `action` caused.
  template <typename Action>
  size_t ViolationsOf(Action action) {
    size_t before = FlutterStandinProtocolViolationCount();
    action();
    return FlutterStandinProtocolViolationCount() - before;
  }

  StandinEngine engine_;
  Captured captured_;
};

TEST_F(StandinTest, MessagesReachTheHostOnlyOnThePlatformThread) {
  uint64_t delivery = 1;
  EXPECT_EQ(ViolationsOf([&] {
              std::thread([&] { delivery = engine_.Deliver("c", {1}); }).join();
            }),
            1u);
  EXPECT_EQ(delivery, 0u);
  EXPECT_EQ(captured_.calls, 0);
  EXPECT_NE(StandinEngine::LastViolation().find("platform thread"),
            std::string::npos);
}

TEST_F(StandinTest, ResponseHandleIsUsedUpByItsFirstResponse) {
  uint64_t delivery = engine_.Deliver("c", {1});
  ASSERT_EQ(captured_.calls, 1);
  const uint8_t first = 7;
  const uint8_t second = 8;
  EXPECT_EQ(ViolationsOf([&] {
              FlutterDesktopMessengerSendResponse(engine_.messenger(),
                                                  captured_.handle, &first, 1);
            }),
            0u);
  EXPECT_EQ(ViolationsOf([&] {
              FlutterDesktopMessengerSendResponse(engine_.messenger(),
                                                  captured_.handle, &second, 1);
            }),
            1u);
  EXPECT_EQ(engine_.ResponseTo(delivery), StandinEngine::Bytes{7});
}

TEST_F(StandinTest, ShutdownEndsTheMessengerButNotItsReferences) {
  FlutterDesktopMessengerRef messenger =
      FlutterDesktopMessengerAddRef(engine_.messenger());
  engine_.Deliver("c", {1});
  engine_.Destroy();

  EXPECT_FALSE(FlutterDesktopMessengerIsAvailable(messenger));
  const uint8_t late = 1;
  EXPECT_EQ(ViolationsOf([&] {
              FlutterDesktopMessengerSendResponse(messenger, captured_.handle,
                                                  &late, 1);
            }),
            1u);
  FlutterDesktopMessengerRelease(messenger);
}

// A response may come from another thread only under the messenger lock;
// sending and installing callbacks belong to the platform thread.
TEST_F(StandinTest, HostCallsOffThePlatformThreadAreBreaches) {
  FlutterDesktopMessengerRef messenger = engine_.messenger();
  const uint8_t answer = 5;
  auto respond_unlocked = [&] {
    FlutterDesktopMessengerSendResponse(messenger, captured_.handle, &answer,
                                        1);
  };
  auto respond_locked = [&] {
    FlutterDesktopMessengerRef locked = FlutterDesktopMessengerLock(messenger);
    FlutterDesktopMessengerSendResponse(locked, captured_.handle, &answer, 1);
    FlutterDesktopMessengerUnlock(locked);
  };

  uint64_t delivery = engine_.Deliver("c", {1});
  EXPECT_EQ(ViolationsOf([&] { std::thread(respond_unlocked).join(); }), 1u);
  EXPECT_FALSE(engine_.ResponseTo(delivery));
  EXPECT_EQ(ViolationsOf([&] { std::thread(respond_locked).join(); }), 0u);
  EXPECT_EQ(engine_.ResponseTo(delivery), StandinEngine::Bytes{5});

  const struct {
    const char* name;
    std::function<void()> call;
  } platform_only[] = {
      {"send",
       [&] { FlutterDesktopMessengerSend(messenger, "c", &answer, 1); }},
      {"send with reply",
       [&] {
         FlutterDesktopMessengerSendWithReply(
             messenger, "c", &answer, 1, [](const uint8_t*, size_t, void*) {},
             nullptr);
       }},
      {"set callback",
       [&] {
         FlutterDesktopMessengerSetCallback(messenger, "d", CaptureHandle,
                                            &captured_);
       }},
  };
  for (const auto& c : platform_only) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ViolationsOf([&] { std::thread(c.call).join(); }), 1u);
  }
  EXPECT_EQ(FlutterStandinSentMessageCount(engine_.get()), 0u);
  EXPECT_FALSE(engine_.HasCallback("d"));
}

TEST_F(StandinTest, EngineHandedToAViewControllerIsNotDestroyedAlone) {
  FlutterDesktopEngineRef engine = engine_.get();
  FlutterDesktopViewControllerRef controller =
      engine_.HandToViewController(800, 600);
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(
      ViolationsOf([&] { EXPECT_FALSE(FlutterDesktopEngineDestroy(engine)); }),
      1u);
  FlutterDesktopViewControllerDestroy(controller);
  // What is gone stays gone: a second destroy and any later use are breaches.
  EXPECT_EQ(
      ViolationsOf([&] { FlutterDesktopViewControllerDestroy(controller); }),
      1u);
  EXPECT_EQ(ViolationsOf([&] { FlutterDesktopEngineGetMessenger(engine); }),
            1u);
}

TEST_F(StandinTest, RegistrarsEndOnceWithTheEngine) {
  static int destroyed_calls = 0;
  destroyed_calls = 0;
  FlutterDesktopPluginRegistrarRef registrar =
      FlutterDesktopEngineGetPluginRegistrar(engine_.get(), "Plugin");
  EXPECT_EQ(registrar,
            FlutterDesktopEngineGetPluginRegistrar(engine_.get(), "Plugin"));
  FlutterDesktopPluginRegistrarSetDestructionHandler(
      registrar, [](FlutterDesktopPluginRegistrarRef) { ++destroyed_calls; });
  FlutterStandinShutDownEngine(engine_.get());
  FlutterStandinShutDownEngine(engine_.get());
  engine_.Destroy();
  EXPECT_EQ(destroyed_calls, 1);
  EXPECT_EQ(ViolationsOf(
                [&] { FlutterDesktopPluginRegistrarGetMessenger(registrar); }),
            1u);
}

TEST_F(StandinTest, EngineWithoutItsProgramDoesNotStart) {
  const std::wstring data = StandinEngine::DataDirectory();
  const std::wstring assets = data + L"\\flutter_assets";
  const std::wstring icu = data + L"\\icudtl.dat";
  const std::wstring aot = data + L"\\app.so";
  const std::wstring missing = data + L"\\missing";
  const struct {
    const char* name;
    const std::wstring* assets;
    const std::wstring* icu;
    const std::wstring* aot;
  } cases[] = {
      {"no assets", &missing, &icu, &aot},
      {"assets not a directory", &icu, &icu, &aot},
      {"no ICU data", &assets, &missing, &aot},
      {"no program", &assets, &icu, &missing},
      {"program not a script", &assets, &icu, &icu},
  };
  for (const auto& c : cases) {
    FlutterDesktopEngineProperties properties{};
    properties.assets_path = c.assets->c_str();
    properties.icu_data_path = c.icu->c_str();
    properties.aot_library_path = c.aot->c_str();
    properties.dart_entrypoint = "";
    EXPECT_EQ(FlutterDesktopEngineCreate(&properties), nullptr) << c.name;
  }
}

}  // namespace
