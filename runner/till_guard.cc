#include "till_guard.h"

#include <cstdio>
#include <cwchar>
#include <utility>

namespace {

// How long a later start waits for a first one that is still starting to
// publish its window, and how long it gives that window to take the notice.
constexpr ULONGLONG kWaitForHolderMs = 10000;
constexpr DWORD kPollMs = 100;
constexpr UINT kNoticeTimeoutMs = 5000;

constexpr wchar_t kNoticeWindowClass[] = L"tillvo later start";

// The notice a later start sends: wParam is its process id.
UINT LaterStartMessage() {
  static const UINT message = RegisterWindowMessageW(L"tillvo.later-start");
  return message;
}

// 64-bit FNV-1a over the UTF-16 code units.
uint64_t HashOf(const std::wstring& text) {
  uint64_t hash = 14695981039346656037ull;
  for (wchar_t unit : text) {
    hash ^= static_cast<uint16_t>(unit);
    hash *= 1099511628211ull;
  }
  return hash;
}

// The shared block. The holder writes both fields, plain stores; later
// starts only read them.
struct GuardBlock {
  volatile uint32_t holder_process_id;
  uint32_t reserved;
  volatile uint64_t notice_window;  // the HWND taking notices; 0 until then
};

// Tells the holder's notice window of this start, and lets the holder's
// process put its window in front, which Windows allows the process the
// user just started. False while the holder has no window to tell.
bool TellHolder(const GuardBlock& block) {
  HWND window = reinterpret_cast<HWND>(block.notice_window);
  const DWORD holder = block.holder_process_id;
  DWORD owner = 0;
  if (!window || !GetWindowThreadProcessId(window, &owner) || owner != holder) {
    return false;
  }
  AllowSetForegroundWindow(holder);
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(window, LaterStartMessage(), GetCurrentProcessId(), 0,
                      SMTO_ABORTIFHUNG, kNoticeTimeoutMs, &answer);
  return true;
}

}  // namespace

std::wstring InstallKey(const std::wstring& program_path) {
  std::wstring folder = program_path.substr(0, program_path.rfind(L'\\'));
  // Upper case as the file system compares names: by the invariant table.
  const int size = LCMapStringEx(
      LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, folder.c_str(),
      static_cast<int>(folder.size()), nullptr, 0, nullptr, nullptr, 0);
  std::wstring upper(size > 0 ? size : 0, L'\0');
  if (size > 0) {
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, folder.c_str(),
                  static_cast<int>(folder.size()), &upper[0], size, nullptr,
                  nullptr, 0);
  }
  wchar_t key[24];
  std::swprintf(key, 24, L"%016llx",
                static_cast<unsigned long long>(HashOf(upper)));
  return key;
}

std::wstring TillGuardName(const std::wstring& program_path) {
  return L"Local\\tillvo-" + InstallKey(program_path);
}

std::wstring ProgramPath() {
  wchar_t started[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, started, MAX_PATH);
  firebase::UniqueFileHandle file(CreateFileW(
      started, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, 0, nullptr));
  if (file) {
    wchar_t final_path[MAX_PATH];
    const DWORD final_length = GetFinalPathNameByHandleW(
        file.get(), final_path, MAX_PATH, FILE_NAME_NORMALIZED);
    if (final_length > 0 && final_length < MAX_PATH) {
      return std::wstring(final_path, final_length);
    }
  }
  return std::wstring(started, length);
}

std::string LaterStartLine(DWORD process_id) {
  return "---- tillvo started again, process " + std::to_string(process_id) +
         ": the running till brought to the front, the new start ended with "
         "exit code 0\n";
}

void BringToFront(HWND window) {
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(window);
}

std::unique_ptr<TillGuard> TillGuard::Take(const std::wstring& name) {
  const ULONGLONG deadline = GetTickCount64() + kWaitForHolderMs;
  for (;;) {
    firebase::UniqueHandle mapping(
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                           sizeof(GuardBlock), name.c_str()));
    const bool held_elsewhere = GetLastError() == ERROR_ALREADY_EXISTS;
    firebase::UniqueMappedView view;
    if (mapping) {
      *view.put() = MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE,
                                  0, 0, sizeof(GuardBlock));
    }
    if (!view) {
      OutputDebugStringA("tillvo: no guard against a second till\n");
      return std::unique_ptr<TillGuard>(new TillGuard({}, {}));
    }
    auto* block = static_cast<GuardBlock*>(view.get());
    if (!held_elsewhere) {
      block->holder_process_id = GetCurrentProcessId();
      return std::unique_ptr<TillGuard>(
          new TillGuard(std::move(mapping), std::move(view)));
    }
    if (TellHolder(*block) || GetTickCount64() >= deadline) return nullptr;
    // Let go, so that a holder that has ended takes the block with it.
    view.reset();
    mapping.reset();
    Sleep(kPollMs);
  }
}

TillGuard::TillGuard(firebase::UniqueHandle mapping,
                     firebase::UniqueMappedView view)
    : mapping_(std::move(mapping)), view_(std::move(view)) {}

TillGuard::~TillGuard() = default;

void TillGuard::Listen(std::function<void(DWORD)> on_later_start) {
  if (!view_) return;
  on_later_start_ = std::move(on_later_start);
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = NoticeProc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kNoticeWindowClass;
  RegisterClassW(&window_class);
  // Message-only: found through the block alone, and left out of what
  // the system asks of top-level windows (a session's end).
  notice_window_ = firebase::UniqueWindow(
      CreateWindowW(kNoticeWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                    nullptr, window_class.hInstance, this));
  if (!notice_window_) return;
  static_cast<GuardBlock*>(view_.get())->notice_window =
      reinterpret_cast<uint64_t>(notice_window_.get());
}

LRESULT CALLBACK TillGuard::NoticeProc(HWND window, UINT message, WPARAM wparam,
                                       LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (message == LaterStartMessage()) {
    auto* guard =
        reinterpret_cast<TillGuard*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (guard) guard->on_later_start_(static_cast<DWORD>(wparam));
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}
