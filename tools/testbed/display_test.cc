// The test bed gives window tests a display: a window can be created and
// the screen has the size the harness asked for.
#include <windows.h>

#include <gtest/gtest.h>

namespace {

TEST(DisplayTest, WindowsCanBeCreatedOnTheTestScreen) {
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
  HWND window = CreateWindowExW(0, L"STATIC", L"tillvo", WS_OVERLAPPEDWINDOW, 0,
                                0, 640, 480, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(DestroyWindow(window));
}

}  // namespace
