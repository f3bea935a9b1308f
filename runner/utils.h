// Start-up helpers of the process entry: where the standard streams go,
// command line, text. Stateless; called on the entry thread.
#ifndef RUNNER_UTILS_H_
#define RUNNER_UTILS_H_

#include <windows.h>

#include <string>
#include <vector>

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

// Decides and applies the routes for this process. `version` goes into the
// log file's first line.
void SetUpStandardStreams(const char* version);

// The command-line arguments after the program name, as UTF-8, in order;
// one that does not convert is kept as an empty string.
std::vector<std::string> GetCommandLineArguments();

// UTF-8 of a zero-terminated UTF-16 text; empty for null or invalid text.
std::string Utf8FromUtf16(const wchar_t* utf16_string);

// "error N: <the system's text for N>", the text without its line break;
// "no Windows error" for 0, which a failing call may leave.
std::string WindowsErrorText(DWORD error);

// Why the run cannot start: "tillvo: cannot make <what> (<error text>)" on
// standard error, which is in the log when the run has one.
void ReportStartFailure(const char* what, DWORD error);

#endif  // RUNNER_UTILS_H_
