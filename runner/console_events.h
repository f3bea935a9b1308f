// The host's answer to console control events, for a run attached to a
// console (its parent's, or one opened under a debugger): Ctrl+C and
// Ctrl+Break are meant for the shell's own programs, not for a till, and
// are ignored; the console's close, a logoff or a shutdown ends the host the
// orderly way before Windows ends the process. Install once, at start, on
// the platform thread; the system calls the handler on a thread of its own.
#ifndef RUNNER_CONSOLE_EVENTS_H_
#define RUNNER_CONSOLE_EVENTS_H_

#include <windows.h>

// Windows ends a process five seconds after a close, logoff or shutdown
// event reached it; the handler keeps the process for its orderly end
// until shortly before.
constexpr DWORD kConsoleEndWaitMs = 4500;

// Installs OnConsoleEvent for the process, ending on `platform_thread_id`.
void InstallConsoleEventHandler(DWORD platform_thread_id);

// The installed handler. On a close, logoff or shutdown it ends the
// background work at once and posts WM_QUIT to the platform thread, whose
// top-level loop then closes the window, the engine and the plugins
// (nested loops end at WM_QUIT too); it returns only after
// kConsoleEndWaitMs, since Windows ends the process once it returns.
BOOL WINAPI OnConsoleEvent(DWORD event) noexcept;

#endif  // RUNNER_CONSOLE_EVENTS_H_
