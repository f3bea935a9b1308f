// The process entry of tillvo.exe: library search, crash dumps, console
// events, standard streams, COM, restart registration, the Dart project and
// its arguments, the main window and the message loop, on the one thread
// that enters the process.
#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <memory>

#include "console_events.h"
#include "crash_dump.h"
#include "flutter/dart_project.h"
#include "flutter_window.h"
#include "log_file.h"
#include "message_loop.h"
#include "session_end.h"
#include "till_guard.h"
#include "utils.h"
#include "version.h"

namespace {

// A crash on another thread that is still being handled ends the run
// instead, with its own line last.
int EndRun(int exit_code) {
  AwaitCrashHandling();
  return LogRunEnd(exit_code);
}

}  // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  // Before anything can load a library at run time: only the application
  // folder and the system folders are searched, never the current folder
  // or PATH. The engine and the plugins are load-time imports from the
  // application folder, found before this runs.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  // Before anything writes the log or prunes dumps: a till already running
  // from this folder is brought to the front and keeps the log to itself.
  std::unique_ptr<TillGuard> guard =
      TillGuard::Take(TillGuardName(ProgramPath()));
  if (!guard) return EXIT_SUCCESS;
  // Then, so that a crash anywhere after it leaves a dump.
  InstallCrashDumps(CrashDumpFolder());
  // Before a console is attached, so that no Ctrl+C finds the default
  // handler, which ends the process on the spot.
  InstallConsoleEventHandler(GetCurrentThreadId());
  SetUpStandardStreams(TILLVO_VERSION_TEXT);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  RegisterForRestart();

  flutter::DartProject project(L"data");
  project.set_dart_entrypoint_arguments(GetCommandLineArguments());

  FlutterWindow window(project);
  // Before the window exists: a session may end while the engine starts
  // and the plugins register, which can take messages.
  window.SetQuitOnClose(true);
  window.SetSessionEndHandler(EndBackgroundWork);
  if (!window.Create(L"tillvo", Win32Window::Point(10, 10),
                     Win32Window::Size(1280, 720))) {
    return EndRun(EXIT_FAILURE);
  }

  uint64_t handling_since_tick = 0;
  uint32_t handling_message = 0;
  guard->Listen([&window](DWORD process_id) {
    std::fputs(LaterStartLine(process_id).c_str(), stderr);
    BringToFront(window.GetHandle());
  });

  RunMessageLoop({&handling_since_tick, &handling_message});
  // WM_QUIT may come from elsewhere than the window's close (a plugin
  // library can post it): the window, the engine and the plugins go while
  // COM is still there for them.
  window.Destroy();
  CoUninitialize();
  return EndRun(EXIT_SUCCESS);
}
