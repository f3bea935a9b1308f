// The stand-in engine keeps the real engine's rules and reports a host that
// breaks them, so that host tests against it mean something.
#include <gtest/gtest.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "flutter_standin_engine.h"

namespace {

// What the host's callback saw. The handle is that of the latest message and stays null until one
// is delivered.
struct Captured {
  int calls = 0;
  const FlutterDesktopMessageResponseHandle* handle = nullptr;
};

// Keeps the handle instead of answering, so that a test can answer later, twice, or from a thread
// of its choice.
void CaptureHandle(FlutterDesktopMessengerRef,
                   const FlutterDesktopMessage* message, void* user_data) {
  auto* captured = static_cast<Captured*>(user_data);
  ++captured->calls;
  captured->handle = message->response_handle;
}

// Each test gets a new engine with a callback on channel "c", and runs on the thread that made the
// engine, its platform thread.
class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FlutterDesktopMessengerSetCallback(engine_.messenger(), "c", CaptureHandle,
                                       &captured_);
  }

  // How many rule breaches `action` caused.
  template <typename Action>
  size_t ViolationsOf(Action action) {
    // The count belongs to no single engine, so only the difference tells what the action did. An
    // action that starts a thread must join it before it returns, or a breach made there could be
    // missed.
    size_t before = FlutterStandinProtocolViolationCount();
    action();
    return FlutterStandinProtocolViolationCount() - before;
  }

  StandinEngine engine_;
  Captured captured_;
};

TEST_F(StandinTest, MessagesReachTheHostOnlyOnThePlatformThread) {
  // Starts at 1, so that the 0 expected below can only come from the refused delivery.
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

// The second answer is a breach and also has no effect: the recorded response stays 7 and does not
// become 8.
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

// The engine forgets a delivery once its answer reached the Dart side; a
// late second answer, or a handle the engine never gave out, is still seen.
TEST_F(StandinTest, ResponseHandlesAreCheckedAfterTheirDeliveryIsForgotten) {
  uint64_t delivery = engine_.Deliver("c", {1});
  ASSERT_EQ(captured_.calls, 1);
  const uint8_t answer = 7;
  FlutterDesktopMessengerSendResponse(engine_.messenger(), captured_.handle,
                                      &answer, 1);
  ASSERT_EQ(engine_.ResponseTo(delivery), StandinEngine::Bytes{7});
  // From here the delivery has no recorded response any more, yet the handle must still be told
  // apart as used, not unknown. The two texts checked below keep these cases separate.
  FlutterStandinRetireDelivery(engine_.get(), delivery);
  EXPECT_EQ(engine_.ResponseTo(delivery), std::nullopt);

  EXPECT_EQ(ViolationsOf([&] {
              FlutterDesktopMessengerSendResponse(engine_.messenger(),
                                                  captured_.handle, &answer, 1);
            }),
            1u);
  EXPECT_NE(StandinEngine::LastViolation().find("used twice"),
            std::string::npos);

  // Any address the engine did not hand out.
  auto* unknown =
      reinterpret_cast<const FlutterDesktopMessageResponseHandle*>(&answer);
  EXPECT_EQ(ViolationsOf([&] {
              FlutterDesktopMessengerSendResponse(engine_.messenger(), unknown,
                                                  &answer, 1);
            }),
            1u);
  EXPECT_NE(StandinEngine::LastViolation().find("unknown handle"),
            std::string::npos);
}

// The host's own reference keeps the messenger callable after the engine is gone, but it is no
// longer available. A late answer through it is one breach, and the release at the end pays back
// the reference taken here.
TEST_F(StandinTest, ShutdownEndsTheMessengerButNotItsReferences) {
  FlutterDesktopMessengerRef messenger =
      FlutterDesktopMessengerAddRef(engine_.messenger());
  // This message is left unanswered, so the breach below comes from the ended engine and not from
  // a handle used twice.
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
  // Only an availability check made under the same lock hold counts.
  auto respond_checked_before_locking = [&] {
    // Between this check and the lock the platform thread could end the engine, so the answer
    // below is a breach although the lock is held.
    if (!FlutterDesktopMessengerIsAvailable(messenger)) return;
    FlutterDesktopMessengerRef locked = FlutterDesktopMessengerLock(messenger);
    FlutterDesktopMessengerSendResponse(locked, captured_.handle, &answer, 1);
    FlutterDesktopMessengerUnlock(locked);
  };
  // The right order: lock, check, answer, unlock. The unlock lies outside the condition, so the
  // lock is given back also when the messenger is no longer available.
  auto respond_checked_under_lock = [&] {
    FlutterDesktopMessengerRef locked = FlutterDesktopMessengerLock(messenger);
    if (FlutterDesktopMessengerIsAvailable(locked)) {
      FlutterDesktopMessengerSendResponse(locked, captured_.handle, &answer, 1);
    }
    FlutterDesktopMessengerUnlock(locked);
  };

  // One handle serves all three attempts, because a refused answer does not use it up. The
  // accepted one has to come last, or the others would be breaches for a second reason.
  uint64_t delivery = engine_.Deliver("c", {1});
  EXPECT_EQ(ViolationsOf([&] { std::thread(respond_unlocked).join(); }), 1u);
  EXPECT_EQ(
      ViolationsOf([&] { std::thread(respond_checked_before_locking).join(); }),
      1u);
  // Neither refused answer was recorded.
  EXPECT_FALSE(engine_.ResponseTo(delivery));
  EXPECT_EQ(
      ViolationsOf([&] { std::thread(respond_checked_under_lock).join(); }),
      0u);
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
         // Uses "d" because SetUp already installed a callback on "c"; the check after the loop
         // can then tell whether the refused call installed anything.
         FlutterDesktopMessengerSetCallback(messenger, "d", CaptureHandle,
                                            &captured_);
       }},
  };
  for (const auto& c : platform_only) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ViolationsOf([&] { std::thread(c.call).join(); }), 1u);
  }
  // A refused call is reported and then dropped: no message is counted as sent and no callback is
  // installed.
  EXPECT_EQ(FlutterStandinSentMessageCount(engine_.get()), 0u);
  EXPECT_FALSE(engine_.HasCallback("d"));
}

// The controller owns the engine once it has it. Destroying the engine directly returns false,
// counts as a breach and leaves it running, so the controller can still end it properly.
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

// Asking twice for the same plugin name gives the same registrar. The engine is ended three times
// below, and the destruction handler must run just once.
TEST_F(StandinTest, RegistrarsEndOnceWithTheEngine) {
  // Static because the handler is a plain function that cannot capture a local. The assignment
  // that follows clears it when the test is repeated in one process.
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
  // The registrar reference is still held after the engine's end, and using it is reported.
  EXPECT_EQ(ViolationsOf(
                [&] { FlutterDesktopPluginRegistrarGetMessenger(registrar); }),
            1u);
}

// Each row gets one path wrong and keeps the other two right, so a failure points at the check for
// that path. The ICU file serves twice as a wrong path that exists: it is neither a directory nor
// a script.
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

// The engine and the plugins it ends release COM objects of their thread.
TEST_F(StandinTest, EngineEndedAfterComIsABreach) {
  // S_OK means that this call started COM on the thread. With S_FALSE it would have been running
  // already, and the single CoUninitialize below would leave it running.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  StandinEngine engine;
  // COM goes before the engine here, which is the order under test.
  CoUninitialize();
  EXPECT_EQ(ViolationsOf([&] { engine.Destroy(); }), 1u);
}

TEST_F(StandinTest, EveryBreachIsOneLineOnStandardError) {
  // The captured text is compared as a whole, so a second line or a missing line feed fails too.
  // The thread is joined first, so its report is complete when it is read.
  testing::internal::CaptureStderr();
  std::thread([&] { FlutterDesktopEngineGetMessenger(engine_.get()); }).join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "engine rule broken: FlutterDesktopEngineGetMessenger: called off "
            "the platform thread\n");
}

// The messenger stays, marked, after the last reference to it is gone: a
// call through it then, or a release the host does not owe, is reported
// rather than let loose on freed memory.
TEST_F(StandinTest, MessengerAfterItsLastReleaseIsReported) {
  const uint8_t byte = 1;
  const struct {
    const char* name;
    // Takes the messenger as an argument because it is made only after this table.
    std::function<void(FlutterDesktopMessengerRef)> call;
  } calls[] = {
      {"add a reference", [](auto m) { FlutterDesktopMessengerAddRef(m); }},
      {"release", [](auto m) { FlutterDesktopMessengerRelease(m); }},
      {"lock", [](auto m) { FlutterDesktopMessengerLock(m); }},
      {"unlock", [](auto m) { FlutterDesktopMessengerUnlock(m); }},
      {"availability", [](auto m) { FlutterDesktopMessengerIsAvailable(m); }},
      {"send", [&](auto m) { FlutterDesktopMessengerSend(m, "c", &byte, 1); }},
      {"respond",
       [&](auto m) {
         // No message was delivered in this test, so the handle is null. One breach is still the
         // right count, as the call is refused for its messenger.
         FlutterDesktopMessengerSendResponse(m, captured_.handle, &byte, 1);
       }},
      {"set callback",
       [](auto m) {
         FlutterDesktopMessengerSetCallback(m, "c", nullptr, nullptr);
       }},
  };
  StandinEngine engine;
  // Taken before the engine ends, so that the host's reference is the last one left.
  FlutterDesktopMessengerRef messenger =
      FlutterDesktopMessengerAddRef(engine.messenger());
  engine.Destroy();
  // This release is owed and therefore no breach. After it, each call in the table must be
  // reported exactly once, also the second release.
  EXPECT_EQ(ViolationsOf([&] { FlutterDesktopMessengerRelease(messenger); }),
            0u);
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ViolationsOf([&] { c.call(messenger); }), 1u);
  }
}

// The first release pays back the reference just taken. One more would eat into the engine's own
// hold, so it must be reported and leave the messenger available.
TEST_F(StandinTest, ReleaseWithoutAReferenceIsABreach) {
  FlutterDesktopMessengerRef messenger =
      FlutterDesktopMessengerAddRef(engine_.messenger());
  FlutterDesktopMessengerRelease(messenger);
  EXPECT_EQ(ViolationsOf([&] { FlutterDesktopMessengerRelease(messenger); }),
            1u);
  // The engine's own hold was not taken by it.
  EXPECT_EQ(ViolationsOf([&] {
              EXPECT_TRUE(FlutterDesktopMessengerIsAvailable(messenger));
            }),
            0u);
}

// A host ends the engine while its window is being destroyed, when the view
// still exists.
TEST_F(StandinTest, ViewControllerDestroyedAfterItsViewIsABreach) {
  StandinEngine engine;
  FlutterDesktopViewControllerRef controller =
      engine.HandToViewController(100, 100);
  ASSERT_NE(controller, nullptr);
  // Destroying the window makes the view's procedure clear the engine's window handle on
  // WM_NCDESTROY, so the controller ends with no view left.
  DestroyWindow(FlutterDesktopViewGetHWND(
      FlutterDesktopViewControllerGetView(controller)));
  EXPECT_EQ(
      ViolationsOf([&] { FlutterDesktopViewControllerDestroy(controller); }),
      1u);
}

// Windows may end the process once the host's window has handled the
// session's end: by then the engine must be shut down.
TEST_F(StandinTest, EngineRunningAfterItsWindowHandledTheSessionEndIsABreach) {
  // Static because the window procedure can reach no local of the test. While it is null, the host
  // ignores the end of the session.
  static FlutterDesktopViewControllerRef ended_at_session_end = nullptr;
  struct Host {
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam,
                                      LPARAM lparam) {
      // A zero wparam means that the session goes on after all. The controller ends inside the
      // handler because the engine's hook looks as soon as this procedure returns. Clearing the
      // pointer before the destroy keeps a repeated message from destroying it twice.
      if (message == WM_ENDSESSION && wparam && ended_at_session_end) {
        FlutterDesktopViewControllerDestroy(
            std::exchange(ended_at_session_end, nullptr));
      }
      return DefWindowProcW(window, message, wparam, lparam);
    }
  };
  WNDCLASSW host_class = {};
  host_class.lpfnWndProc = Host::Procedure;
  host_class.hInstance = GetModuleHandleW(nullptr);
  host_class.lpszClassName = L"SESSION_END_HOST";
  ASSERT_NE(RegisterClassW(&host_class), 0);
  // Gives an engine a view inside a new host window. Either result may be null, so callers check
  // both before use.
  auto host_with_view = [](StandinEngine* engine) {
    FlutterDesktopViewControllerRef controller =
        engine->HandToViewController(100, 100);
    HWND host = CreateWindowExW(0, L"SESSION_END_HOST", L"", WS_OVERLAPPED, 0,
                                0, 10, 10, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (controller && host) {
      // Moves the view out of its hidden parking window. The hook finds the host as the view's
      // root window, and without this step would take no host for the view's own.
      SetParent(FlutterDesktopViewGetHWND(
                    FlutterDesktopViewControllerGetView(controller)),
                host);
    }
    return std::make_pair(controller, host);
  };
  // A message sent to a window of the same thread is handled before the call returns, the hook
  // included, so the count is complete when it is read.
  auto end_session = [&](HWND window, BOOL ending) {
    return ViolationsOf([&] {
      SendMessageW(window, WM_ENDSESSION, ending, ENDSESSION_CLOSEAPP);
    });
  };

  StandinEngine ignoring;
  auto [controller, host] = host_with_view(&ignoring);
  ASSERT_TRUE(controller && host);
  HWND other = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 10, 10,
                               nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(end_session(host, FALSE), 0u);  // called off
  EXPECT_EQ(end_session(other, TRUE), 0u);  // not the view's window
  EXPECT_EQ(end_session(host, TRUE), 1u);   // the engine still runs
  EXPECT_NE(StandinEngine::LastViolation().find("end of the session"),
            std::string::npos);
  FlutterDesktopViewControllerDestroy(controller);
  EXPECT_EQ(end_session(host, TRUE), 0u);  // nothing left to end

  StandinEngine ending;
  auto [ended, ending_host] = host_with_view(&ending);
  ASSERT_TRUE(ended && ending_host);
  // Set only now, so that the first host really did ignore its messages above.
  ended_at_session_end = ended;
  EXPECT_EQ(end_session(ending_host, TRUE), 0u);
  // Null proves that the handler ran and ended the engine; the zero count alone would also fit a
  // message that never arrived.
  EXPECT_EQ(ended_at_session_end, nullptr);

  // The windows go before their class, since a class with a window left cannot be unregistered.
  // Unregistering it lets the test register the name again when repeated.
  DestroyWindow(host);
  DestroyWindow(ending_host);
  DestroyWindow(other);
  UnregisterClassW(L"SESSION_END_HOST", GetModuleHandleW(nullptr));
}

TEST_F(StandinTest, WindowHandlesGivenToTheEngineMustBeTheRightOnes) {
  const POINT origin = {0, 0};
  // Falling back to the primary monitor gives a real handle, so this call must pass, while the
  // null one below is a breach.
  EXPECT_EQ(ViolationsOf([&] {
              FlutterDesktopGetDpiForMonitor(
                  MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY));
            }),
            0u);
  EXPECT_EQ(ViolationsOf([] { FlutterDesktopGetDpiForMonitor(nullptr); }), 1u);

  StandinEngine engine;
  FlutterDesktopViewControllerRef controller =
      engine.HandToViewController(100, 100);
  ASSERT_NE(controller, nullptr);
  HWND view = FlutterDesktopViewGetHWND(
      FlutterDesktopViewControllerGetView(controller));
  // Such a window has no parent and is its own root, which the engine asks of a host window.
  auto top_level = [] {
    return CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 10, 10,
                           nullptr, nullptr, nullptr, nullptr);
  };
  HWND host = top_level();
  HWND other = top_level();
  ASSERT_TRUE(host && other);
  // Only the breaches count here; what the engine answers to the message is ignored.
  auto offer = [&](HWND window) {
    LRESULT result = 0;
    return ViolationsOf([&] {
      FlutterDesktopViewControllerHandleTopLevelWindowProc(
          controller, window, WM_SIZE, 0, 0, &result);
    });
  };
  // Before the view is embedded, any top-level window of the thread.
  EXPECT_EQ(offer(host), 0u);
  EXPECT_EQ(offer(nullptr), 1u);
  // The view is a child of the parking window, so it is not its own root and cannot be a host.
  EXPECT_EQ(offer(view), 1u);
  SetParent(view, host);
  EXPECT_EQ(offer(host), 0u);
  // This window would have passed before the view was embedded. Now only the root above the view
  // is accepted.
  EXPECT_EQ(offer(other), 1u);
  // The controller goes first: destroying the host would take the child view with it, and ending
  // the controller after its view is a breach.
  FlutterDesktopViewControllerDestroy(controller);
  DestroyWindow(host);
  DestroyWindow(other);
}

// A pixel-buffer texture of one pixel whose copies record their thread.
struct OnePixelTexture {
  // Runs on the engine's thread. The list needs no lock, because the engine joins that thread
  // before its own call returns to the test. The frame returned is a member, so the texture has to
  // outlive its copies.
  static const FlutterDesktopPixelBuffer* Copy(size_t, size_t, void* self) {
    auto* texture = static_cast<OnePixelTexture*>(self);
    texture->copy_threads.push_back(GetCurrentThreadId());
    return &texture->frame;
  }
  FlutterDesktopTextureInfo Info() {
    FlutterDesktopTextureInfo info{};
    info.type = kFlutterDesktopPixelBufferTexture;
    info.pixel_buffer_config.callback = Copy;
    // The engine keeps this address, so the object must stay in place while it is registered.
    info.pixel_buffer_config.user_data = this;
    return info;
  }

  // One pixel takes 1 * 1 * 4 = 4 bytes, which is what the engine copies. It is declared before
  // the frame, whose initializer points at it.
  const uint8_t pixel[4] = {0x11, 0x22, 0x33, 0x44};
  FlutterDesktopPixelBuffer frame{pixel, 1, 1, nullptr, nullptr};
  std::vector<DWORD> copy_threads;
};

class StandinTextureTest : public StandinTest {
 protected:
  // The plugin name is the same at each call, so repeated calls reach the same registrar.
  FlutterDesktopTextureRegistrarRef Textures() {
    return FlutterDesktopRegistrarGetTextureRegistrar(
        FlutterDesktopEngineGetPluginRegistrar(engine_.get(), "Textures"));
  }
};

TEST_F(StandinTextureTest, FramesAreCopiedOnAThreadOfTheEngine) {
  OnePixelTexture texture;
  const FlutterDesktopTextureInfo info = texture.Info();
  const int64_t id =
      FlutterDesktopTextureRegistrarRegisterExternalTexture(Textures(), &info);
  ASSERT_GT(id, 0);
  // This path hands back the callback's own pointer, not a copy, so the addresses can be compared.
  // It is the first of the two copies counted below.
  EXPECT_EQ(FlutterStandinCopyPixelBuffer(engine_.get(), id, 1, 1),
            &texture.frame);
  // Marked from another thread; drawn at the next frame.
  FlutterDesktopTextureRegistrarRef textures = Textures();
  bool marked = false;
  // Marking is the one registrar call allowed off the platform thread. The join makes the result
  // readable here.
  std::thread([&] {
    marked = FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable(
        textures, id);
  }).join();
  EXPECT_TRUE(marked);
  FlutterStandinRenderFrame(engine_.get());
  EXPECT_EQ(engine_.CopiedFrame(id),
            (StandinEngine::Bytes{0x11, 0x22, 0x33, 0x44}));
  // One copy came from the direct request and one from the rendered frame.
  ASSERT_EQ(texture.copy_threads.size(), 2u);
  for (DWORD thread : texture.copy_threads) {
    EXPECT_NE(thread, GetCurrentThreadId());
  }
  // No texture has the next id, so the mark is refused without counting as a breach.
  EXPECT_FALSE(FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable(
      Textures(), id + 1));
  // Later marks are now refused, so no further frame is copied from the local texture, which ends
  // before the fixture's engine. A null callback is allowed: the completion is then skipped.
  FlutterDesktopTextureRegistrarUnregisterExternalTexture(Textures(), id,
                                                          nullptr, nullptr);
}

// The engine lets go of an unregistered texture only at its next frame,
// after a frame in flight may still have been copied from it.
TEST_F(StandinTextureTest, UnregistrationCompletesAtTheNextFrame) {
  OnePixelTexture texture;
  const FlutterDesktopTextureInfo info = texture.Info();
  const int64_t id =
      FlutterDesktopTextureRegistrarRegisterExternalTexture(Textures(), &info);
  // Marked before it is unregistered, which makes this the frame in flight: the next frame still
  // copies it.
  FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable(Textures(),
                                                                  id);
  // Static because the completion is a plain function without captures, and cleared for repeated
  // runs.
  static std::vector<DWORD> completions;
  completions.clear();
  FlutterDesktopTextureRegistrarUnregisterExternalTexture(
      Textures(), id,
      [](void*) { completions.push_back(GetCurrentThreadId()); }, nullptr);
  EXPECT_TRUE(completions.empty());
  // The registrar still holds the texture at this point, but takes no new frame for it.
  EXPECT_FALSE(FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable(
      Textures(), id));
  // Rendering first copies the marked frames on the engine's thread, then takes out the
  // unregistered textures and runs their completions on the calling thread. The checks below
  // follow that order.
  FlutterStandinRenderFrame(engine_.get());
  EXPECT_EQ(texture.copy_threads.size(), 1u);  // the frame in flight
  EXPECT_EQ(completions, std::vector<DWORD>{GetCurrentThreadId()});
  EXPECT_EQ(FlutterStandinTextureCount(engine_.get()), 0u);
}

TEST_F(StandinTextureTest, TextureRegistrarOutlivingItsEngineIsABreach) {
  OnePixelTexture texture;
  const FlutterDesktopTextureInfo info = texture.Info();
  FlutterDesktopTextureRegistrarRef textures = Textures();
  // Registered while the engine lives, so the breaches after its end are not about an unknown id.
  const int64_t id =
      FlutterDesktopTextureRegistrarRegisterExternalTexture(textures, &info);
  EXPECT_EQ(ViolationsOf([&] {
              std::thread([&] {
                FlutterDesktopTextureRegistrarRegisterExternalTexture(textures,
                                                                      &info);
              }).join();
            }),
            1u);
  engine_.Destroy();
  // The registrar looks for its ended engine before it checks the thread or the id and returns at
  // once, so each call gives one breach, not several.
  const struct {
    const char* name;
    std::function<void()> call;
  } calls[] = {
      {"register",
       [&] {
         FlutterDesktopTextureRegistrarRegisterExternalTexture(textures, &info);
       }},
      {"mark",
       [&] {
         FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable(
             textures, id);
       }},
      {"unregister",
       [&] {
         FlutterDesktopTextureRegistrarUnregisterExternalTexture(
             textures, id, nullptr, nullptr);
       }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ViolationsOf(c.call), 1u);
  }
}

// A script's hang keeps the platform thread from every message for its
// whole time, also from those another thread sends, which a nested loop
// would answer: the host sees it as a hung handler.
TEST(StandinScriptTest, HangKeepsThePlatformThreadFromEveryMessage) {
  // The script sits in a directory of its own, apart from the data other tests use.
  const std::wstring data =
      StandinEngine::DataDirectory(L"standin-data-hang", "hang 1500\n");
  const std::wstring transcript = data + L"\\transcript.txt";
  SetEnvironmentVariableW(L"TILLVO_STANDIN_TRANSCRIPT", transcript.c_str());
  // An old transcript could already hold "end of script" and would end the wait below at once.
  DeleteFileW(transcript.c_str());
  StandinEngine engine(data);
  FlutterDesktopViewControllerRef controller =
      engine.HandToViewController(100, 100);
  ASSERT_NE(controller, nullptr);
  HWND view = FlutterDesktopViewGetHWND(
      FlutterDesktopViewControllerGetView(controller));

  // Another thread asks the view every 50 ms, as a watchdog would.
  std::atomic<bool> stop{false};
  std::atomic<bool> stopped{false};
  // A plain number is enough: only the asking thread writes it, and it is read after the join.
  ULONGLONG longest_wait_ms = 0;
  std::thread asker([&] {
    while (!stop) {
      const ULONGLONG asked = GetTickCount64();
      DWORD_PTR result = 0;
      // The limit of 5000 ms is well above the hang of 1500 ms, so the wait measured is the hang
      // and not the timeout.
      SendMessageTimeoutW(view, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result);
      longest_wait_ms = std::max(longest_wait_ms, GetTickCount64() - asked);
      Sleep(50);
    }
    stopped = true;
  });
  // Reads the file anew at each call, as the script is still adding to it.
  const auto transcript_text = [&] {
    std::ifstream file(transcript.c_str());
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  // The script starts when the first frame is out, and frames come through the view's message
  // queue, so nothing would happen without pumping.
  const bool ended = PumpMessagesUntil([&] {
    return transcript_text().find("end of script") != std::string::npos;
  });
  stop = true;
  // The asking thread may be inside a send that only this thread can answer. Joining without
  // pumping could hold both until the 5000 ms timeout.
  PumpMessagesUntil([&] { return stopped.load(); });
  asker.join();
  FlutterDesktopViewControllerDestroy(controller);
  // The cleanup comes before the assertions: a failed one returns at once and would leave the
  // variable set for later tests.
  SetEnvironmentVariableW(L"TILLVO_STANDIN_TRANSCRIPT", nullptr);

  ASSERT_TRUE(ended);
  EXPECT_NE(transcript_text().find("> hang 1500\n"
                                   "  platform thread blocked for 1500 ms\n"
                                   "end of script\n"),
            std::string::npos)
      << transcript_text();
  // The 100 ms of slack cover the late start of a question: up to about 50 ms of sleep may pass
  // after the hang begins, and the tick count moves in steps of 10 to 16 ms. That leaves about
  // 1434 ms.
  EXPECT_GE(longest_wait_ms, 1400u);
}

}  // namespace
