#include "log.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/mutex.h"

namespace firebase {
namespace {

const char* const kPrefixes[] = {
    "VERBOSE: ", "DEBUG: ", "INFO: ", "WARNING: ", "ERROR: ", "ASSERT: "};

std::atomic<LogLevel> g_threshold{kLogLevelInfo};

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

void PlatformSink(LogLevel level, const char* message) {
  const char* prefix = kPrefixes[level];
  std::fputs(prefix, stdout);
  std::printf("%s", message);
  std::fputs("\n", stdout);
  std::fflush(stdout);
  WriteToDebugger(prefix, message);
  if (level == kLogLevelAssert) std::abort();
}

}  // namespace

void SetLogLevel(LogLevel level) { g_threshold = level; }

LogLevel GetLogLevel() { return g_threshold; }

void LogMessageV(LogLevel level, const char* format, va_list args) {
  MutexLock lock(LogMutex());
  if (level < g_threshold) return;
  std::vsnprintf(g_message, sizeof(g_message) - 1, format, args);
  PlatformSink(level, g_message);
}

#define FIREBASE_FORWARD_LOG(call, level) \
  va_list args;                           \
  va_start(args, format);                 \
  call(level, format, args);              \
  va_end(args)

void LogMessage(LogLevel level, const char* format, ...) {
  FIREBASE_FORWARD_LOG(LogMessageV, level);
}
void LogDebug(const char* format, ...) {
  FIREBASE_FORWARD_LOG(LogMessageV, kLogLevelDebug);
}
void LogInfo(const char* format, ...) {
  FIREBASE_FORWARD_LOG(LogMessageV, kLogLevelInfo);
}
void LogWarning(const char* format, ...) {
  FIREBASE_FORWARD_LOG(LogMessageV, kLogLevelWarning);
}
void LogError(const char* format, ...) {
  FIREBASE_FORWARD_LOG(LogMessageV, kLogLevelError);
}
void LogAssert(const char* format, ...) {
  FIREBASE_FORWARD_LOG(LogMessageV, kLogLevelAssert);
}

void LoggerBase::LogMessageV(LogLevel level, const char* format,
                             va_list args) const {
  if (level < GetLogLevel()) return;
  LogMessageImplV(level, format, args);
}

void LoggerBase::LogMessage(LogLevel level, const char* format, ...) const {
  FIREBASE_FORWARD_LOG(LogMessageV, level);
}
void LoggerBase::LogDebug(const char* format, ...) const {
  FIREBASE_FORWARD_LOG(LogMessageV, kLogLevelDebug);
}
void LoggerBase::LogInfo(const char* format, ...) const {
  FIREBASE_FORWARD_LOG(LogMessageV, kLogLevelInfo);
}
void LoggerBase::LogWarning(const char* format, ...) const {
  FIREBASE_FORWARD_LOG(LogMessageV, kLogLevelWarning);
}
void LoggerBase::LogError(const char* format, ...) const {
  FIREBASE_FORWARD_LOG(LogMessageV, kLogLevelError);
}
void LoggerBase::LogAssert(const char* format, ...) const {
  FIREBASE_FORWARD_LOG(LogMessageV, kLogLevelAssert);
}

#undef FIREBASE_FORWARD_LOG

SystemLogger& SystemLogger::Get() {
  static SystemLogger logger;
  return logger;
}

void SystemLogger::SetLogLevel(LogLevel level) { firebase::SetLogLevel(level); }

LogLevel SystemLogger::GetLogLevel() const { return firebase::GetLogLevel(); }

void SystemLogger::LogMessageImplV(LogLevel level, const char* format,
                                   va_list args) const {
  firebase::LogMessageV(level, format, args);
}

void Logger::LogMessageImplV(LogLevel level, const char* format,
                             va_list args) const {
  if (level < parent_->GetLogLevel()) return;
  parent_->LogMessageImplV(level, format, args);
}

}  // namespace firebase
