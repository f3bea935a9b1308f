// The Windows sink of the log: shared buffers under the log mutex, each
// accepted line to standard output, in one write, and to the debugger
// output.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "platform/mutex.h"

namespace firebase {
namespace {

const char* const kPrefixes[] = {
    "VERBOSE: ", "DEBUG: ", "INFO: ", "WARNING: ", "ERROR: ", "ASSERT: "};

// Both locks live for the whole process, so that a thread still logging
// while the process exits never meets a closed handle.
Mutex& LogMutex() {
  static Mutex* mutex = new Mutex(Mutex::Recursive);
  return *mutex;
}

Mutex& PlatformMutex() {
  static Mutex* mutex = new Mutex(Mutex::Recursive);
  return *mutex;
}

// Created before the entry point, so that the first log line from any
// thread finds them there.
const bool g_log_mutexes_created = (LogMutex(), PlatformMutex(), true);

char g_message[512];
// The longest prefix, the message and the line end.
char g_output_line[16 + sizeof(g_message)];
char g_debugger_line[1024];

void WriteToDebugger(const char* prefix, const char* message) {
  MutexLock lock(PlatformMutex());
  size_t prefix_length = std::strlen(prefix);
  std::memcpy(g_debugger_line, prefix, prefix_length);
  std::snprintf(g_debugger_line + prefix_length,
                sizeof(g_debugger_line) - 1 - prefix_length, "%s", message);
  g_debugger_line[sizeof(g_debugger_line) - 1] = '\0';
  OutputDebugStringA(g_debugger_line);
}

// One write per line: another thread's output on the same stream can come
// between two writes, never inside one.
void WriteToOutput(const char* prefix, const char* message) {
  const int length = std::snprintf(g_output_line, sizeof(g_output_line),
                                   "%s%s\n", prefix, message);
  std::fwrite(g_output_line, 1, static_cast<size_t>(length), stdout);
  std::fflush(stdout);
}

void PlatformSink(LogLevel level, const char* message) {
  const char* prefix = kPrefixes[level];
  WriteToOutput(prefix, message);
  WriteToDebugger(prefix, message);
  if (level == kLogLevelAssert) std::abort();
}

}  // namespace

void LogMessageV(LogLevel level, const char* format, va_list args) {
  MutexLock lock(LogMutex());
  if (level < GetLogLevel()) return;
  std::vsnprintf(g_message, sizeof(g_message) - 1, format, args);
  PlatformSink(level, g_message);
}

}  // namespace firebase
