// Where a standard stream of a run goes, decided once at start by the
// process that owns the streams: the supervisor, or a till that runs alone.
// Stateless.
#ifndef SUPERVISOR_STREAM_ROUTES_H_
#define SUPERVISOR_STREAM_ROUTES_H_

#include <windows.h>

// Where a standard stream goes for the run.
enum class StreamRoute {
  kKept,     // the target the process was started with, or none
  kConsole,  // the parent's console, or a new one under a debugger
  kLogFile,  // the log file
};

struct StreamRoutes {
  StreamRoute output = StreamRoute::kKept;
  StreamRoute error = StreamRoute::kKept;
  // The engine's resync reopens its streams on the console, so it is asked
  // for only when a stream went there.
  bool resync_engine = false;
};

// What deciding the routes asks of the system: the process's own answers in
// the program, faked ones in tests.
class StreamQuestions {
 public:
  virtual ~StreamQuestions() = default;
  // Whether the stream was started with a target: a console, file or pipe.
  // `standard_handle` is STD_OUTPUT_HANDLE or STD_ERROR_HANDLE.
  virtual bool HasTarget(DWORD standard_handle) = 0;
  // Attaches to the parent's console, or opens one under a debugger; true
  // when the process then has a console.
  virtual bool AttachConsole() = 0;
  // Opens the log file and writes the run's first line; false when either
  // fails.
  virtual bool OpenLogFile() = 0;
};

// A stream started with a target keeps it; the others go to a console when
// one can be had, else to the log file, else nowhere as before. Targets are
// asked for before attaching, since attaching gives a process without
// standard handles the console's; nothing is attached or opened when both
// streams have targets.
StreamRoutes DecideStreamRoutes(StreamQuestions& questions);

// The process's own answer to StreamQuestions::HasTarget.
bool StandardHandleHasTarget(DWORD standard_handle);

// The process's own answer to StreamQuestions::AttachConsole.
bool AttachParentConsole();

#endif  // SUPERVISOR_STREAM_ROUTES_H_
