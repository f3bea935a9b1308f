// The top-level and host windows against the stand-in engine, at the
// display's 96 DPI.
#include "win32_window.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "flutter_standin_engine.h"
#include "flutter_window.h"
#include "standin_rules_test.h"

namespace {

constexpr wchar_t kClassName[] = L"FLUTTER_RUNNER_WIN32_WINDOW";

bool ClassRegistered() {
  WNDCLASSW window_class;
  return GetClassInfoW(GetModuleHandleW(nullptr), kClassName, &window_class) !=
         FALSE;
}

RECT OuterRect(HWND window) {
  RECT rect;
  GetWindowRect(window, &rect);
  return rect;
}

TEST(Win32WindowTest, ScaledHiddenUntilShownAndTheClassLivesWithTheObjects) {
  EXPECT_FALSE(ClassRegistered());
  {
    Win32Window first;
    ASSERT_TRUE(first.Create(L"first", Win32Window::Point(10, 10),
                             Win32Window::Size(1280, 720)));
    RECT outer = OuterRect(first.GetHandle());
    EXPECT_EQ(outer.left, 10);
    EXPECT_EQ(outer.top, 10);
    EXPECT_EQ(outer.right - outer.left, 1280);
    EXPECT_EQ(outer.bottom - outer.top, 720);
    EXPECT_FALSE(IsWindowVisible(first.GetHandle()));
    first.Show();
    EXPECT_TRUE(IsWindowVisible(first.GetHandle()));
    {
      Win32Window second;
      ASSERT_TRUE(second.Create(L"second", Win32Window::Point(0, 0),
                                Win32Window::Size(100, 100)));
    }
    EXPECT_TRUE(ClassRegistered());  // the first object still exists
  }
  EXPECT_FALSE(ClassRegistered());
  Win32Window again;
  EXPECT_TRUE(again.Create(L"again", Win32Window::Point(0, 0),
                           Win32Window::Size(100, 100)));
  EXPECT_TRUE(ClassRegistered());
}

TEST(Win32WindowTest, ChildFollowsTheClientAreaAndDpiChangesTakeTheSuggestion) {
  Win32Window window;
  ASSERT_TRUE(window.Create(L"child", Win32Window::Point(0, 0),
                            Win32Window::Size(400, 300)));
  HWND child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 1, 1,
                               window.GetHandle(), nullptr, nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  window.SetChildContent(child);
  SetWindowPos(window.GetHandle(), nullptr, 0, 0, 640, 480,
               SWP_NOMOVE | SWP_NOZORDER);
  RECT client = window.GetClientArea();
  RECT child_rect;
  GetClientRect(child, &child_rect);
  EXPECT_EQ(child_rect.right, client.right);
  EXPECT_EQ(child_rect.bottom, client.bottom);

  RECT suggested = {30, 40, 930, 640};
  SendMessageW(window.GetHandle(), WM_DPICHANGED, MAKEWPARAM(144, 144),
               reinterpret_cast<LPARAM>(&suggested));
  RECT outer = OuterRect(window.GetHandle());
  EXPECT_EQ(outer.left, 30);
  EXPECT_EQ(outer.top, 40);
  EXPECT_EQ(outer.right, 930);
  EXPECT_EQ(outer.bottom, 640);
}

// Default processing gets the message's own window, also while the window
// is being destroyed and the stored handle is already cleared.
TEST(Win32WindowTest, DefaultProcessingWhileTheWindowIsDestroyed) {
  class TitleReader : public Win32Window {
   public:
    std::wstring title_while_destroyed = L"(not read)";

   protected:
    bool OnCreate() override {
      native_ = GetHandle();
      return true;
    }
    void OnDestroy() override {
      if (GetHandle() || !native_) return;
      wchar_t title[32] = L"";
      GetWindowTextW(native_, title, 32);  // WM_GETTEXT
      title_while_destroyed = title;
    }

   private:
    HWND native_ = nullptr;
  };
  TitleReader window;
  ASSERT_TRUE(window.Create(L"kassa", Win32Window::Point(0, 0),
                            Win32Window::Size(100, 100)));
  DestroyWindow(window.GetHandle());
  EXPECT_EQ(window.title_while_destroyed, L"kassa");
}

class FlutterWindowTest : public StandinRulesTest {
 protected:
  flutter::DartProject project_{StandinEngine::DataDirectory()};
};

TEST_F(FlutterWindowTest, ShownAtTheFirstFrameAndEngineSeesMessagesFirst) {
  FlutterWindow window(project_);
  ASSERT_TRUE(window.Create(L"tillvo", Win32Window::Point(10, 10),
                            Win32Window::Size(1280, 720)));
  FlutterDesktopEngineRef engine = FlutterStandinLastEngine();
  ASSERT_NE(engine, nullptr);
  EXPECT_FALSE(IsWindowVisible(window.GetHandle()));
  ASSERT_TRUE(
      PumpMessagesUntil([&] { return IsWindowVisible(window.GetHandle()); }));
  EXPECT_GE(FlutterStandinFrameCount(engine), 1);

  // The view was made at the client area's size and fills it.
  HWND view = GetWindow(window.GetHandle(), GW_CHILD);
  ASSERT_NE(view, nullptr);
  RECT client = window.GetClientArea();
  RECT view_rect;
  GetClientRect(view, &view_rect);
  EXPECT_EQ(view_rect.right, client.right);
  EXPECT_EQ(view_rect.bottom, client.bottom);

  SendMessageW(window.GetHandle(), WM_FONTCHANGE, 0, 0);
  EXPECT_EQ(FlutterStandinReloadSystemFontsCount(engine), 1);

  // A message the engine consumes never reaches the window's own handling:
  // a consumed WM_SIZE leaves the view at its old size.
  FlutterStandinConsumeTopLevelMessage(WM_SIZE, 0);
  SetWindowPos(window.GetHandle(), nullptr, 0, 0, 500, 400,
               SWP_NOMOVE | SWP_NOZORDER);
  RECT unchanged;
  GetClientRect(view, &unchanged);
  EXPECT_EQ(unchanged.right, view_rect.right);
  EXPECT_EQ(unchanged.bottom, view_rect.bottom);
}

TEST_F(FlutterWindowTest, ClosingEndsTheEngineBeforeTheObject) {
  auto window = std::make_unique<FlutterWindow>(project_);
  ASSERT_TRUE(window->Create(L"tillvo", Win32Window::Point(10, 10),
                             Win32Window::Size(640, 480)));
  ASSERT_NE(FlutterStandinLastEngine(), nullptr);
  DestroyWindow(window->GetHandle());
  EXPECT_EQ(FlutterStandinLastEngine(), nullptr);
  window.reset();
}

// The view goes with the engine; the window keeps no handle of it.
TEST_F(FlutterWindowTest, ViewIsForgottenWhenItGoes) {
  FlutterWindow window(project_);
  ASSERT_TRUE(window.Create(L"tillvo", Win32Window::Point(10, 10),
                            Win32Window::Size(640, 480)));
  HWND view = GetWindow(window.GetHandle(), GW_CHILD);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(window.GetChildContent(), view);
  window.Destroy();
  EXPECT_FALSE(IsWindow(view));
  EXPECT_EQ(window.GetChildContent(), nullptr);
}

// After a failed start the window has no engine to use: font changes and
// everything else reach no ended engine (the fixture fails on any call into
// one).
TEST_F(FlutterWindowTest, FailedStartLeavesNoEngineToUse) {
  // The second line names what could not be made, and the Windows error
  // the failing call left (whose text is the system's).
  const struct {
    const char* name;
    bool refuse;
    flutter::DartProject project;
    const char* lines;
  } cases[] = {
      {"view controller refused", true, project_,
       "Failed to create view controller.\n"
       "tillvo: cannot make the engine's view (no Windows error)\n"},
      {"project without data", false, flutter::DartProject(L"C:\\no-such-data"),
       "Failed to create view controller.\n"
       "tillvo: cannot make the engine (error 3: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlutterWindow window(c.project);
    if (c.refuse) FlutterStandinRefuseNextViewController();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(window.Create(L"tillvo", Win32Window::Point(10, 10),
                               Win32Window::Size(640, 480)));
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::StartsWith(c.lines));
    SendMessageW(window.GetHandle(), WM_FONTCHANGE, 0, 0);
    SendMessageW(window.GetHandle(), WM_SIZE, 0, 0);
  }
}

// Windows asks, then ends the session: the window agrees, and at the end
// goes as at a user's close (the fixture fails on an engine still running
// when the message's handling returns), and only then runs the handler.
TEST_F(FlutterWindowTest, SessionEndClosesBeforeItsHandlingReturns) {
  FlutterWindow window(project_);
  ASSERT_TRUE(window.Create(L"tillvo", Win32Window::Point(10, 10),
                            Win32Window::Size(640, 480)));
  window.SetQuitOnClose(true);
  HWND native = window.GetHandle();
  int handler_runs = 0;
  bool gone_before_handler = false;
  window.SetSessionEndHandler([&] {
    ++handler_runs;
    gone_before_handler =
        !IsWindow(native) && FlutterStandinLastEngine() == nullptr;
  });

  EXPECT_EQ(SendMessageW(native, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP),
            TRUE);
  // Called off: everything stays.
  SendMessageW(native, WM_ENDSESSION, FALSE, ENDSESSION_CLOSEAPP);
  EXPECT_TRUE(IsWindow(native));
  EXPECT_NE(FlutterStandinLastEngine(), nullptr);
  EXPECT_EQ(handler_runs, 0);

  SendMessageW(native, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP);
  EXPECT_FALSE(IsWindow(native));
  EXPECT_EQ(FlutterStandinLastEngine(), nullptr);
  EXPECT_EQ(handler_runs, 1);
  EXPECT_TRUE(gone_before_handler);
  // The message loop is told to end, as after a close.
  MSG quit;
  EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(FlutterWindowTest, WithoutAnEngineTheWindowIsRefused) {
  FlutterWindow window(flutter::DartProject(L"C:\\no-such-data"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(window.Create(L"tillvo", Win32Window::Point(10, 10),
                             Win32Window::Size(640, 480)));
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              testing::StartsWith("Failed to create view controller.\n"
                                  "tillvo: cannot make the engine (error 3: "));
  EXPECT_FALSE(IsWindowVisible(window.GetHandle()));
}

}  // namespace
