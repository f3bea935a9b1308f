// Where a standard stream of a run goes, decided once at start by the
// process that owns the streams: the supervisor, or a till that runs alone.
// The decision is stateless; the process's own answers (ProcessStreams)
// hold the log writer they started until the caller takes it. Entry thread.
#ifndef SUPERVISOR_STREAM_ROUTES_H_
#define SUPERVISOR_STREAM_ROUTES_H_

#include <windows.h>

#include <memory>
#include <string>

#include "log_file.h"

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
  // Opens the log file; false when it fails.
  virtual bool OpenLogFile() = 0;
};

// A stream started with a target keeps it; the others go to a console when
// one can be had, else to the log file, else nowhere as before. Targets are
// asked for before attaching, since attaching gives a process without
// standard handles the console's; nothing is attached or opened when both
// streams have targets.
StreamRoutes DecideStreamRoutes(StreamQuestions& questions);

// The process's own answers: its standard handles, its parent's console,
// and a log writer started in the log folder of the install `install_key`
// names (see ClaimLogFolder), which the caller takes (the run's first line
// is the caller's to write).
class ProcessStreams : public StreamQuestions {
 public:
  explicit ProcessStreams(std::wstring install_key)
      : install_key_(std::move(install_key)) {}

  bool HasTarget(DWORD standard_handle) override;
  bool AttachConsole() override;
  bool OpenLogFile() override;

  std::unique_ptr<LogWriter> TakeLog() { return std::move(log_); }

 private:
  const std::wstring install_key_;
  std::unique_ptr<LogWriter> log_;
};

#endif  // SUPERVISOR_STREAM_ROUTES_H_
