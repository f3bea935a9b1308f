// The engine and view controller wrappers against the stand-in engine,
// whose views are real windows: this test runs with a display.
#include "flutter/flutter_engine.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "flutter/flutter_view_controller.h"
#include "flutter_standin_engine.h"
#include "standin_rules_test.h"

namespace flutter {
namespace {

// With no arguments given the list stays empty, which the first test below expects to reach the
// engine as a null argv.
DartProject Project(std::vector<std::string> arguments = {}) {
  DartProject project(StandinEngine::DataDirectory());
  project.set_dart_entrypoint_arguments(std::move(arguments));
  return project;
}

using FlutterEngineTest = StandinRulesTest;

TEST_F(FlutterEngineTest, ArgumentsReachTheEngineAsGiven) {
  {
    // Each engine lives in its own block, so the first is gone before the second is created and
    // FlutterStandinLastEngine names the one under test.
    FlutterEngine engine(Project());
    FlutterStandinLaunch launch{};
    ASSERT_TRUE(FlutterStandinGetLaunch(FlutterStandinLastEngine(), &launch));
    EXPECT_EQ(launch.argc, 0);
    EXPECT_TRUE(launch.argv_was_null);
    EXPECT_STREQ(launch.dart_entrypoint, "");
    EXPECT_EQ(std::wstring(launch.aot_library_path),
              StandinEngine::DataDirectory() + L"\\app.so");
  }
  {
    // The second argument holds a space and must stay whole: argc is 2 with "Kassa 2" at index 1,
    // where splitting on spaces would give 3.
    FlutterEngine engine(Project({"--till=3", "Kassa 2"}));
    FlutterDesktopEngineRef handle = FlutterStandinLastEngine();
    FlutterStandinLaunch launch{};
    ASSERT_TRUE(FlutterStandinGetLaunch(handle, &launch));
    EXPECT_EQ(launch.argc, 2);
    EXPECT_FALSE(launch.argv_was_null);
    EXPECT_STREQ(FlutterStandinGetEntrypointArgument(handle, 0), "--till=3");
    EXPECT_STREQ(FlutterStandinGetEntrypointArgument(handle, 1), "Kassa 2");
  }
  // Both engines were destroyed by their owners.
  EXPECT_EQ(FlutterStandinLastEngine(), nullptr);
}

TEST_F(FlutterEngineTest, NextFrameCallbackRunsOnceAndTheLatestWins) {
  FlutterEngine engine(Project());
  FlutterDesktopEngineRef handle = FlutterStandinLastEngine();
  std::vector<int> runs;
  // Both callbacks are set before any frame, so the second replaces the first. The first frame
  // runs it and uses it up, and the second frame finds none: keeping both would give {1, 2},
  // keeping the last one set would give {2, 2}.
  engine.SetNextFrameCallback([&runs] { runs.push_back(1); });
  engine.SetNextFrameCallback([&runs] { runs.push_back(2); });
  FlutterStandinRenderFrame(handle);
  FlutterStandinRenderFrame(handle);
  EXPECT_EQ(runs, std::vector<int>{2});
}

TEST_F(FlutterEngineTest, EngineThatDidNotStartHasNoRegistrars) {
  FlutterEngine engine(DartProject(L"C:\\no-such-data"));
  // Capturing starts after the constructor, so the text compared below comes from the registrar
  // request alone.
  testing::internal::CaptureStderr();
  EXPECT_EQ(engine.GetRegistrarForPlugin("AnyPlugin"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Cannot get plugin registrar on an engine that isn't running; "
            "call Run first.\n");
}

TEST_F(FlutterEngineTest, ViewControllerShowsTheEngineInAChildWindow) {
  FlutterViewController controller(800, 600, Project());
  ASSERT_NE(controller.view(), nullptr);
  HWND view = controller.view()->GetNativeWindow();
  ASSERT_TRUE(IsWindow(view));
  RECT client;
  GetClientRect(view, &client);
  EXPECT_EQ(client.right - client.left, 800);
  EXPECT_EQ(client.bottom - client.top, 600);

  // The engine is the controller's now; registrars still come from it.
  EXPECT_NE(controller.engine()->GetRegistrarForPlugin("AnyPlugin"), nullptr);

  // The callback is set before any messages are pumped here, so a frame drawn during the pumping
  // finds it in place.
  bool first_frame = false;
  controller.engine()->SetNextFrameCallback([&] { first_frame = true; });
  EXPECT_TRUE(PumpMessagesUntil([&] { return first_frame; }));

  // The first callback was used up by its frame, so the redraw needs one of its own, set before
  // ForceRedraw asks for the frame.
  bool redrawn = false;
  controller.engine()->SetNextFrameCallback([&] { redrawn = true; });
  controller.ForceRedraw();
  EXPECT_TRUE(PumpMessagesUntil([&] { return redrawn; }));

  FlutterDesktopEngineRef engine = FlutterStandinLastEngine();
  controller.engine()->ReloadSystemFonts();
  EXPECT_EQ(FlutterStandinReloadSystemFontsCount(engine), 1);
}

TEST_F(FlutterEngineTest, EngineMayConsumeTopLevelMessages) {
  FlutterViewController controller(100, 100, Project());
  ASSERT_NE(controller.view(), nullptr);
  // STATIC is a class the system registers itself, so the host needs no window class of its own.
  // Without WS_VISIBLE it stays hidden, and without a parent it is a top-level window.
  HWND host = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 10, 10,
                              nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(host, nullptr);
  // Only WM_FONTCHANGE is set up to be consumed, with 7 as its result. An empty optional for
  // WM_SIZE tells the caller to go on handling the message, which a plain 0 could not, since 0 is
  // also a valid result.
  FlutterStandinConsumeTopLevelMessage(WM_FONTCHANGE, 7);
  EXPECT_EQ(controller.HandleTopLevelWindowProc(host, WM_FONTCHANGE, 0, 0),
            std::optional<LRESULT>(7));
  EXPECT_EQ(controller.HandleTopLevelWindowProc(host, WM_SIZE, 0, 0),
            std::nullopt);
  DestroyWindow(host);
}

// A failed creation leaves nothing to destroy: the engine went with the
// refusal, and the destructor calls no destroy function. Nothing uses the
// ended engine afterwards (the fixture fails on any call into it).
TEST_F(FlutterEngineTest, FailedViewControllerDestroysNothingTwice) {
  const struct {
    const char* name;
    bool refuse;
    DartProject project;
  } cases[] = {
      {"refused by the engine", true, Project()},
      {"engine without its data", false, DartProject(L"C:\\no-such-data")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The count is taken before the creation, so finding the same number afterwards means that the
    // engine made for this controller is gone, whichever way the creation failed.
    const size_t engines_before = FlutterStandinLiveEngineCount();
    if (c.refuse) FlutterStandinRefuseNextViewController();
    testing::internal::CaptureStderr();
    // Held by pointer so that reset() below can run the destructor inside the loop, with the count
    // checked once more after it.
    auto controller =
        std::make_unique<FlutterViewController>(10, 10, c.project);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to create view controller.\n");
    EXPECT_EQ(controller->view(), nullptr);
    EXPECT_EQ(FlutterStandinLiveEngineCount(), engines_before);
    EXPECT_EQ(controller->HandleTopLevelWindowProc(nullptr, WM_SIZE, 0, 0),
              std::nullopt);
    // These two calls give nothing to compare; they must simply return on a controller whose
    // engine has ended.
    controller->engine()->ReloadSystemFonts();
    controller->engine()->SetNextFrameCallback([] {});
    testing::internal::CaptureStderr();
    EXPECT_EQ(controller->engine()->GetRegistrarForPlugin("AnyPlugin"),
              nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cannot get plugin registrar on an engine that isn't running; "
              "call Run first.\n");
    controller.reset();
    EXPECT_EQ(FlutterStandinLiveEngineCount(), engines_before);
  }
}

}  // namespace
}  // namespace flutter
