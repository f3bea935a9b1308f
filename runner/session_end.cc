#include "session_end.h"

#include <windows.h>

#include "app.h"

namespace {

// Neither a crash nor a hang: a crashing till restarted in a loop helps no
// one, and a hung one is for its user to restart.
constexpr DWORD kRestartFlags = RESTART_NO_CRASH | RESTART_NO_HANG;

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

std::wstring ArgumentsOfCommandLine(const wchar_t* command_line) {
  if (!command_line) return std::wstring();
  const wchar_t* rest = command_line;
  if (*rest == L'"') {
    ++rest;
    while (*rest && *rest != L'"') ++rest;
    if (*rest) ++rest;
  } else {
    while (*rest && !IsBlank(*rest)) ++rest;
  }
  while (IsBlank(*rest)) ++rest;
  return rest;
}

bool RegisterForRestart() {
  const std::wstring arguments = ArgumentsOfCommandLine(GetCommandLineW());
  // The system refuses arguments longer than it keeps
  // (RESTART_MAX_CMD_LINE): no restart then, rather than one with a cut
  // command line.
  const HRESULT result = RegisterApplicationRestart(
      arguments.empty() ? nullptr : arguments.c_str(), kRestartFlags);
  if (FAILED(result)) {
    OutputDebugStringW(
        L"tillvo: not registered for restart after an installer closes it: "
        L"the system refused the command line\n");
    return false;
  }
  return true;
}

void EndBackgroundWork() { firebase::App::ShutdownHeartbeats(); }
