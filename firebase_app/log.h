// Diagnostics of the application core: six levels, one process-wide
// threshold (Info unless changed), and a sink that writes each accepted line
// to standard output and to the debugger output. An Assert message ends the
// process after it is written. Any thread may log; lines never interleave.
// Logging allocates nothing per message.
#ifndef FIREBASE_APP_LOG_H_
#define FIREBASE_APP_LOG_H_

#include <cstdarg>
#include <cstdint>

namespace firebase {

enum LogLevel : int32_t {
  kLogLevelVerbose = 0,
  kLogLevelDebug = 1,
  kLogLevelInfo = 2,
  kLogLevelWarning = 3,
  kLogLevelError = 4,
  kLogLevelAssert = 5,
};

void SetLogLevel(LogLevel level);
LogLevel GetLogLevel();

// printf-style formats; at most 510 characters of a message are written.
void LogDebug(const char* format, ...);
void LogInfo(const char* format, ...);
void LogWarning(const char* format, ...);
void LogError(const char* format, ...);
void LogAssert(const char* format, ...);
void LogMessage(LogLevel level, const char* format, ...);
void LogMessageV(LogLevel level, const char* format, va_list args);

// A logger object: the LogX family first tests the object's own threshold,
// then hands the message to LogMessageImplV.
class LoggerBase {
 public:
  virtual ~LoggerBase() = default;
  virtual void SetLogLevel(LogLevel level) = 0;
  virtual LogLevel GetLogLevel() const = 0;
  virtual void LogMessageImplV(LogLevel level, const char* format,
                               va_list args) const = 0;

  void LogDebug(const char* format, ...) const;
  void LogInfo(const char* format, ...) const;
  void LogWarning(const char* format, ...) const;
  void LogError(const char* format, ...) const;
  void LogAssert(const char* format, ...) const;
  void LogMessage(LogLevel level, const char* format, ...) const;
  void LogMessageV(LogLevel level, const char* format, va_list args) const;
};

// The process-wide logger: its threshold is the process-wide one.
class SystemLogger : public LoggerBase {
 public:
  static SystemLogger& Get();

  void SetLogLevel(LogLevel level) override;
  LogLevel GetLogLevel() const override;
  void LogMessageImplV(LogLevel level, const char* format,
                       va_list args) const override;
};

// A logger with its own threshold that passes accepted messages up to its
// parent, which must outlive it.
class Logger : public LoggerBase {
 public:
  explicit Logger(const LoggerBase* parent, LogLevel level = kLogLevelVerbose)
      : parent_(parent), level_(level) {}

  void SetLogLevel(LogLevel level) override { level_ = level; }
  LogLevel GetLogLevel() const override { return level_; }
  void LogMessageImplV(LogLevel level, const char* format,
                       va_list args) const override;

 private:
  const LoggerBase* parent_;
  LogLevel level_;
};

}  // namespace firebase

#endif  // FIREBASE_APP_LOG_H_
