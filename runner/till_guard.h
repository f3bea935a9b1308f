// One till per session and install folder. The first start takes a named
// block of shared memory in the session's namespace, named after the
// folder of its program (so that the product and a stand-in install each
// run one), and holds it while it runs; it publishes there the window that
// takes a later start's notice. A later start finds the block, tells that
// window (which writes the line in the log and brings the till's window to
// the front: the log keeps one writer) and ends. Take and Listen on the
// thread whose message loop serves the notices; the block is the holder's
// until its guard is destroyed.
#ifndef RUNNER_TILL_GUARD_H_
#define RUNNER_TILL_GUARD_H_

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/unique_handle.h"

// What names the install of the program at `program_path`: a hash of its
// folder's path, taken without regard to case, as the file system takes
// it, in 16 hexadecimal digits.
std::wstring InstallKey(const std::wstring& program_path);

// The guard's name for the program at `program_path`: "Local\tillvo-" and
// its install key.
std::wstring TillGuardName(const std::wstring& program_path);

// The path of the running program as the file system names it, whatever
// name it was started by (a short name, a different case), or as it was
// started when that cannot be had.
std::wstring ProgramPath();

// Restores `window` when it is minimised and puts it in front.
void BringToFront(HWND window);

// The log's line for a later start, process `process_id`, that found the
// till running and ended; it ends in a line break.
std::string LaterStartLine(DWORD process_id);

class TillGuard {
 public:
  // The guard `name` for this process; null when another process holds it
  // and was told of this start, or held it for ten seconds without a
  // window to tell. When the block cannot be made at all, a guard that
  // guards nothing, so that the till still runs.
  static std::unique_ptr<TillGuard> Take(const std::wstring& name);
  ~TillGuard();
  TillGuard(const TillGuard&) = delete;
  TillGuard& operator=(const TillGuard&) = delete;

  // From now on a later start's notice runs `on_later_start` with that
  // start's process id, on this thread's message loop. It must not throw.
  void Listen(std::function<void(DWORD)> on_later_start);

 private:
  TillGuard(firebase::UniqueHandle mapping, firebase::UniqueMappedView view);
  static LRESULT CALLBACK NoticeProc(HWND window, UINT message, WPARAM wparam,
                                     LPARAM lparam);

  firebase::UniqueHandle mapping_;
  firebase::UniqueMappedView view_;  // the shared block; null when unguarded
  std::function<void(DWORD)> on_later_start_;
  firebase::UniqueWindow notice_window_;
};

#endif  // RUNNER_TILL_GUARD_H_
