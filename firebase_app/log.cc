/*
 * Routes messages from the free functions and from logger objects towards the free LogMessageV. A
 * logger object tests its own threshold first; its LogMessageImplV then climbs to the parent or,
 * in SystemLogger, enters the free function. A message must therefore pass the threshold of each
 * logger on its way.
 */
#include "log.h"

#include <atomic>

namespace firebase {
namespace {

// Atomic because loggers read it without a lock while another thread may be setting it.
std::atomic<LogLevel> g_threshold{kLogLevelInfo};

}  // namespace

void SetLogLevel(LogLevel level) { g_threshold = level; }

LogLevel GetLogLevel() { return g_threshold; }

// Expects the last named parameter to be called format. LogMessageV is looked up where the macro
// expands: the free function above, the member inside LoggerBase.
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

// The qualification matters: the plain name would find this method again and recurse without end.
void SystemLogger::SetLogLevel(LogLevel level) { firebase::SetLogLevel(level); }

LogLevel SystemLogger::GetLogLevel() const { return firebase::GetLogLevel(); }

void SystemLogger::LogMessageImplV(LogLevel level, const char* format,
                                   va_list args) const {
  firebase::LogMessageV(level, format, args);
}

void Logger::LogMessageImplV(LogLevel level, const char* format,
                             va_list args) const {
  // Calling the parent's LogMessageImplV bypasses the test in its LogMessageV, so the test is made
  // here. With this logger at Debug (1) and the parent at Info (2), a Debug message gets this far
  // and is dropped.
  if (level < parent_->GetLogLevel()) return;
  parent_->LogMessageImplV(level, format, args);
}

}  // namespace firebase
