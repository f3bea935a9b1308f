/*
 * Settles one shared fallback for whichever streams lack a target, then puts the questions to
 * Windows; a log writer started on the way waits in log_ for TakeLog.
 */
#include "stream_routes.h"

#include <string>

StreamRoutes DecideStreamRoutes(StreamQuestions& questions) {
  const bool output_has_target = questions.HasTarget(STD_OUTPUT_HANDLE);
  const bool error_has_target = questions.HasTarget(STD_ERROR_HANDLE);
  StreamRoutes routes;
  if (output_has_target && error_has_target) return routes;
  StreamRoute untargeted = StreamRoute::kKept;
  if (questions.AttachConsole()) {
    untargeted = StreamRoute::kConsole;
  } else if (questions.OpenLogFile()) {
    untargeted = StreamRoute::kLogFile;
  }
  // With output piped and error bare, only error takes the fallback, and a console there is enough
  // to set resync_engine.
  if (!output_has_target) routes.output = untargeted;
  if (!error_has_target) routes.error = untargeted;
  routes.resync_engine = untargeted == StreamRoute::kConsole;
  return routes;
}

bool ProcessStreams::HasTarget(DWORD standard_handle) {
  HANDLE handle = GetStdHandle(standard_handle);
  // A nonzero handle may still refer to nothing usable; GetFileType then gives FILE_TYPE_UNKNOWN.
  return handle && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

bool ProcessStreams::AttachConsole() {
  if (::AttachConsole(ATTACH_PARENT_PROCESS)) return true;
  // Already attached: Wine attaches a program to the console of the
  // console program that started it.
  if (GetLastError() == ERROR_ACCESS_DENIED) return true;
  // AllocConsole fails in a process that already has a console, so it comes after both attached
  // cases.
  return IsDebuggerPresent() && AllocConsole();
}

bool ProcessStreams::OpenLogFile() {
  std::string error;
  LogFolder folder = ClaimLogFolder(install_key_, &error);
  if (!folder.path.empty()) {
    log_ = LogWriter::Start(folder.path, kLogRotateBytes, &error,
                            std::move(folder.claim));
  }
  if (log_) return true;
  // Nowhere else to say it: the streams have no target.
  OutputDebugStringA(("tillvo: no log file: " + error).c_str());
  return false;
}
