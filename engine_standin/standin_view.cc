// The stand-in engine's view: a real child window that the engine "renders"
// into. Frames are produced through the view's own message queue, so they
// arrive on the platform thread whether or not the window is shown yet, as
// a real engine renders before its host window appears.
#include <windows.h>

#include <algorithm>
#include <utility>

#include "standin_internal.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace standin {
namespace {

constexpr wchar_t kViewClass[] = L"FLUTTER_STANDIN_VIEW";
constexpr UINT kFrameMessage = WM_APP + 1;

HINSTANCE ThisModule() { return reinterpret_cast<HINSTANCE>(&__ImageBase); }

FlutterDesktopEngine* EngineOf(HWND window) {
  return reinterpret_cast<FlutterDesktopEngine*>(
      GetWindowLongPtrW(window, GWLP_USERDATA));
}

void Paint(HWND window, const std::wstring& transcript) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  HBRUSH background = CreateSolidBrush(RGB(0xF4, 0xF1, 0xEA));
  FillRect(dc, &client, background);
  DeleteObject(background);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0x22, 0x2B, 0x33));
  RECT text = {client.left + 16, client.top + 16, client.right - 16,
               client.bottom - 16};
  const std::wstring shown =
      transcript.empty() ? L"tillvo (stand-in engine)" : transcript;
  // The latest lines stay in sight: a text taller than the view is drawn
  // from above its top edge, by whole lines, so that the first line shown
  // is not cut.
  RECT measured = text;
  DrawTextW(dc, shown.c_str(), -1, &measured,
            DT_LEFT | DT_NOPREFIX | DT_CALCRECT);
  LONG overflow = (measured.bottom - measured.top) - (text.bottom - text.top);
  if (overflow > 0) {
    TEXTMETRICW metrics = {};
    GetTextMetricsW(dc, &metrics);
    const LONG line = metrics.tmHeight + metrics.tmExternalLeading;
    if (line > 0) overflow = (overflow + line - 1) / line * line;
    IntersectClipRect(dc, text.left, text.top, text.right, text.bottom);
    text.top -= overflow;
  }
  DrawTextW(dc, shown.c_str(), -1, &text, DT_LEFT | DT_TOP | DT_NOPREFIX);
  EndPaint(window, &paint);
}

LRESULT CALLBACK ViewProc(HWND window, UINT message, WPARAM wparam,
                          LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case kFrameMessage:
      if (FlutterDesktopEngine* engine = EngineOf(window)) {
        RenderFrame(engine);
      }
      return 0;
    case WM_TIMER:
      if (FlutterDesktopEngine* engine = EngineOf(window)) {
        if (engine->script) engine->script->OnTimer(wparam);
      }
      return 0;
    case WM_SIZE:
      RequestFrame(window);
      break;
    case WM_NCDESTROY:
      // Its engine forgets the window before destroying it; anyone else
      // destroyed it under the engine, which then has no view.
      if (FlutterDesktopEngine* engine = EngineOf(window)) {
        if (engine->view && engine->view->window == window) {
          engine->view->window = nullptr;
        }
      }
      break;
    case WM_PAINT: {
      FlutterDesktopEngine* engine = EngineOf(window);
      Paint(window, engine && engine->script ? engine->script->transcript_text()
                                             : std::wstring());
      return 0;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Views wait here, hidden, until the host makes them its window's child.
HWND ParkingWindow() {
  static HWND parking = nullptr;
  if (!parking) {
    parking = CreateWindowExW(0, kViewClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                              nullptr, ThisModule(), nullptr);
  }
  return parking;
}

bool RegisterViewClass() {
  static bool registered = false;
  if (registered) return true;
  WNDCLASSW view_class = {};
  view_class.lpfnWndProc = ViewProc;
  view_class.hInstance = ThisModule();
  view_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  view_class.lpszClassName = kViewClass;
  registered = RegisterClassW(&view_class) != 0;
  return registered;
}

}  // namespace

HWND CreateViewWindow(FlutterDesktopEngine* engine, int width, int height) {
  if (!RegisterViewClass() || !ParkingWindow()) return nullptr;
  return CreateWindowExW(
      0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, width,
      height, ParkingWindow(), nullptr, ThisModule(), engine);
}

bool IsHostWindow(HWND view_window, HWND window) {
  if (!IsWindow(window) || GetAncestor(window, GA_ROOT) != window) {
    return false;
  }
  if (GetParent(view_window) == ParkingWindow()) {
    return GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
  }
  return GetAncestor(view_window, GA_ROOT) == window;
}

namespace {

// Runs after each window procedure of the platform thread returns.
LRESULT CALLBACK AfterWindowProcedure(int code, WPARAM wparam, LPARAM lparam) {
  const auto* call = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
  if (code == HC_ACTION && call->message == WM_ENDSESSION && call->wParam) {
    for (FlutterDesktopViewController* controller :
         controls().live_controllers) {
      // Under a nested loop's frames the engine stays for them; the host
      // ends it once back in its top-level loop.
      HWND view = controller->view.window;
      if (view && GetAncestor(view, GA_ROOT) == call->hwnd &&
          controller->engine->nested_loops == 0) {
        ReportViolation("WM_ENDSESSION",
                        "engine still running after its window handled the "
                        "end of the session");
      }
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace

void WatchSessionEnd(FlutterDesktopViewController* controller) {
  Controls& all = controls();
  all.live_controllers.push_back(controller);
  if (!all.session_end_hook) {
    all.session_end_hook =
        SetWindowsHookExW(WH_CALLWNDPROCRET, AfterWindowProcedure, ThisModule(),
                          GetCurrentThreadId());
  }
}

void StopWatchingSessionEnd(FlutterDesktopViewController* controller) {
  Controls& all = controls();
  auto& live = all.live_controllers;
  live.erase(std::remove(live.begin(), live.end(), controller), live.end());
  if (live.empty() && all.session_end_hook) {
    UnhookWindowsHookEx(std::exchange(all.session_end_hook, nullptr));
  }
}

void RequestFrame(HWND view_window) {
  if (view_window) PostMessageW(view_window, kFrameMessage, 0, 0);
}

void RenderFrame(FlutterDesktopEngine* engine) {
  ++engine->frame_count;
  DrawTextures(engine);
  HWND view = engine->view ? engine->view->window : nullptr;
  if (view) InvalidateRect(view, nullptr, FALSE);
  const bool first_scripted =
      engine->frame_count == 1 && engine->script && view;
  if (first_scripted) {
    engine->visible_before_first_frame =
        IsWindowVisible(GetAncestor(view, GA_ROOT)) != FALSE;
  }
  FlutterDesktopOnNextFrameCallback callback = engine->next_frame;
  engine->next_frame = nullptr;
  if (callback) callback(engine->next_frame_user_data);
  // The Dart side starts talking once its first frame is out.
  if (first_scripted) engine->script->Start(engine, view);
}

}  // namespace standin
