// The process entry of tillvo.exe: console, COM, the Dart project and its
// arguments, the main window and the message loop, on the one thread that
// enters the process.
#include <windows.h>

#include <objbase.h>

#include "flutter/dart_project.h"
#include "flutter_window.h"
#include "utils.h"

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  // Output goes to the console of a parent shell, or to a new one when run
  // under a debugger.
  if (!AttachToParentConsole() && IsDebuggerPresent()) {
    CreateAndAttachConsole();
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  flutter::DartProject project(L"data");
  project.set_dart_entrypoint_arguments(GetCommandLineArguments());

  FlutterWindow window(project);
  if (!window.Create(L"tillvo", Win32Window::Point(10, 10),
                     Win32Window::Size(1280, 720))) {
    return EXIT_FAILURE;
  }
  window.SetQuitOnClose(true);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // WM_QUIT may come from elsewhere than the window's close (a plugin
  // library can post it): the window, the engine and the plugins go while
  // COM is still there for them.
  window.Destroy();
  CoUninitialize();
  return EXIT_SUCCESS;
}
