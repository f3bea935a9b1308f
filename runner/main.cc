// The process entry of tillvo.exe. Started without a hand-over, it takes
// the supervisor's role and starts itself again as the till; the till (or
// tillvo.exe alone, under a debugger or with the developers' switch) then
// sets up library search, crash handling, console events, standard streams,
// COM, the Dart project and its arguments, the main window and the message
// loop, on the one thread that enters the process.
#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <memory>

#include "c_runtimes.h"
#include "console_events.h"
#include "crash_dump.h"
#include "flutter/dart_project.h"
#include "flutter_window.h"
#include "log_file.h"
#include "message_loop.h"
#include "session_end.h"
#include "supervisor.h"
#include "till_guard.h"
#include "till_handover.h"
#include "utils.h"
#include "version.h"

namespace {

// A crash on another thread that is still being handled ends the run
// instead, with its own line last. The supervisor learns that the entry
// returned after its loop.
int EndRun(tillvo::HandoverBlock* handover, int exit_code) {
  AwaitCrashHandling();
  if (handover) {
    handover->loop_exit_code = exit_code;
    handover->loop_ended = 1;
  }
  return LogRunEnd(exit_code);
}

}  // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  // Before anything can load a library at run time: only the application
  // folder and the system folders are searched, never the current folder
  // or PATH. The engine and the plugins are load-time imports from the
  // application folder, found before this runs.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  tillvo::HandoverBlock* handover = TakeHandover();
  // Before anything writes the log or prunes dumps, by the process that
  // writes the log: a till already running from this folder is brought to
  // the front and keeps the log to itself.
  // The supervised till needs neither: its supervisor holds both.
  std::wstring install_key;  // names the install's log folder
  std::unique_ptr<TillGuard> guard;
  if (!handover) {
    const std::wstring program = ProgramPath();
    install_key = InstallKey(program);
    guard = TillGuard::Take(TillGuardName(program));
    if (!guard) return EXIT_SUCCESS;
  }
  if (!handover && ShouldSupervise()) {
    int exit_code = 0;
    if (SuperviseTill(
            TILLVO_VERSION_TEXT, GetCommandLineArguments(), install_key,
            [&guard] {
              // The Restart Manager restarts the process it registered:
              // the supervisor, which starts the till again.
              RegisterForRestart();
              // A later start waits for the notice window.
              guard->Listen([](DWORD process_id) {
                NoteLaterStart(LaterStartLine(process_id), BringToFront);
              });
            },
            &exit_code)) {
      return exit_code;
    }
  }
  // Then, so that a crash anywhere after it leaves a dump.
  InstallCrashDumps(CrashDumpFolder(), handover);
  // Before a console is attached, so that no Ctrl+C finds the default
  // handler, which ends the process on the spot.
  InstallConsoleEventHandler(GetCurrentThreadId());
  // A supervised till has its real standard handles from the start.
  if (handover) {
    UnbufferStandardStreams();
  } else {
    SetUpStandardStreams(TILLVO_VERSION_TEXT, install_key);
    RegisterForRestart();
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  flutter::DartProject project(L"data");
  project.set_dart_entrypoint_arguments(GetCommandLineArguments());

  FlutterWindow window(project);
  // Before the window exists: a session may end while the engine starts
  // and the plugins register, which can take messages. An end by Windows
  // that follows is then recorded as the session's.
  window.SetQuitOnClose(true);
  window.SetSessionEndHandler([handover] {
    if (handover) handover->session_ending = 1;
    EndBackgroundWork();
  });
  if (handover) handover->platform_thread_id = GetCurrentThreadId();
  if (!window.Create(L"tillvo", Win32Window::Point(10, 10),
                     Win32Window::Size(1280, 720))) {
    return EndRun(handover, EXIT_FAILURE);
  }
  if (handover) {
    handover->main_window = reinterpret_cast<uintptr_t>(window.GetHandle());
  }

  // Supervised, the handling goes where the supervisor watches for hangs.
  uint64_t own_since_tick = 0;
  uint32_t own_message = 0;
  PublishedHandling published = {&own_since_tick, &own_message};
  if (handover) {
    published = {&handover->handling_since_tick, &handover->handling_message,
                 &handover->watch_asleep,
                 reinterpret_cast<HANDLE>(
                     static_cast<uintptr_t>(handover->watch_wake_event))};
  }
  if (guard) {
    guard->Listen([&window](DWORD process_id) {
      std::fputs(LaterStartLine(process_id).c_str(), stderr);
      BringToFront(window.GetHandle());
    });
  }

  RunMessageLoop(published);
  // WM_QUIT may come from elsewhere than the window's close (a plugin
  // library can post it): the window, the engine and the plugins go while
  // COM is still there for them.
  window.Destroy();
  CoUninitialize();
  return EndRun(handover, EXIT_SUCCESS);
}
