// The log file of a run whose standard streams had no target at start:
// tillvo.log in tillvo\logs under the user's local application data, where
// each run appends, starting with a line that names it and ending with one
// that gives its exit code. Whoever writes the log (the supervisor, or a
// till that runs alone) writes into a pipe; one thread drains it, starting
// each line with its UTC time to the millisecond, and another writes the
// result to the file, so a slow or full disk never holds up the threads
// that write. The file is rotated at start when over the limit, and during
// the run before a whole line that would take it over: it becomes
// tillvo.1.log and the older ones move up one number, five kept.
//
// The supervisor owns its writer; a till that runs alone has at most one,
// started on the entry thread and kept until the process ends, for which
// FinishLog and LogRunEnd may be called from any thread.
#ifndef SUPERVISOR_LOG_FILE_H_
#define SUPERVISOR_LOG_FILE_H_

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_handle.h"

constexpr uint64_t kLogRotateBytes = 1024 * 1024;
constexpr int kKeptOlderLogFiles = 5;
// How long a finish waits for the file.
constexpr DWORD kLogFinishTimeoutMs = 2000;
// A line without its end yet is written as one once it is this long, so
// that output without line ends cannot take all memory.
constexpr size_t kLongestLogLine = 8 * 1024 * 1024;

// The folder of `path` ("tillvo/logs") under the user's local application
// data, created level by level, with backslashes; empty with `error` set
// when it cannot be had.
std::wstring LocalDataFolder(const char* path, std::string* error);

// The folder a process writes its log into, and its claim on it: a log
// folder has one writer. tillvo\logs is the folder of the first writer to
// claim it; while another install's till writes there, a till writes into
// a folder of its own install in it, named `install_key` (one till runs per
// install). The claim is a named object in the session's namespace that
// lasts as long as its handle; `claim` is empty in the install's folder,
// which needs none. `path` is empty, with `error` set, when no folder can
// be had.
struct LogFolder {
  std::wstring path;
  firebase::UniqueHandle claim;
};
LogFolder ClaimLogFolder(const std::wstring& install_key, std::string* error);

// Moves tillvo.log of `folder` aside and the older files up one number.
// The oldest is deleted only once tillvo.log has moved: by renaming it, or,
// while another program holds it open without allowing that, by copying
// it and emptying it. A step that fails leaves the files as they are,
// tillvo.log included, and the next rotation takes up the rest. True when
// tillvo.log has moved.
bool RotateLogFiles(const std::wstring& folder);

// Starts each line with its UTC time to the millisecond
// ("2026-12-16T14:40:05.123Z ") and ends it with CR LF, whether it came
// with LF or CR LF; zero bytes are dropped. Lines may come in pieces.
class LineStamper {
 public:
  void Add(const char* text, size_t size, const SYSTEMTIME& utc,
           std::string* stamped);

 private:
  bool at_line_start_ = true;
  char last_ = '\0';
};

// The writer of one log folder: owns the file, the pipe the streams write
// into and the two threads that drain it. Destroy it only after every
// handle to the pipe's write end is closed.
class LogWriter {
 public:
  // Rotates a file over `rotate_bytes`, opens tillvo.log for appending and
  // starts the threads; null, with `error` set, when the file cannot be
  // opened. The writer keeps `folder_claim` (see ClaimLogFolder) until it
  // is destroyed.
  static std::unique_ptr<LogWriter> Start(
      const std::wstring& folder, uint64_t rotate_bytes, std::string* error,
      firebase::UniqueHandle folder_claim = firebase::UniqueHandle());
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // The pipe's write end; duplicate it for each stream.
  HANDLE pipe() const { return pipe_write_.get(); }

  // Everything written into the pipe before the call is in the file when
  // it returns, or after `timeout_ms` at the latest; nothing written later
  // reaches the file, so that the line written just before is the last.
  void Finish(DWORD timeout_ms);

 private:
  LogWriter(const std::wstring& folder, uint64_t rotate_bytes);
  bool OpenFile(std::string* error);
  void Drain();
  void WriteToFile();
  void WriteAll(const std::string& text, bool ended);
  void WriteBatch(size_t from, size_t to);
  void Rotate();

  const std::wstring folder_;
  const uint64_t rotate_bytes_;
  firebase::UniqueHandle folder_claim_;
  firebase::UniqueHandle pipe_read_;
  firebase::UniqueHandle pipe_write_;
  firebase::UniqueFileHandle file_;  // the writing thread's
  uint64_t file_size_ = 0;
  uint64_t rotate_at_ = 0;
  std::string incomplete_;  // the writing thread's: text not yet written

  std::mutex mutex_;
  std::condition_variable changed_;
  // Stamped text the writing thread has yet to write; guarded by mutex_.
  std::string pending_;
  uint64_t lost_bytes_ = 0;
  bool finish_asked_ = false;
  bool finish_reached_ = false;  // everything up to the finish is pending
  bool finished_ = false;        // and written
  bool stopping_ = false;

  std::thread draining_;
  std::thread writing_;
};

// Keeps `writer` as the process's log writer until the process ends and
// writes `first_line` (which ends in a line break) as its first line. A
// handle of its own to the pipe's write end, for the standard streams, or
// an invalid handle with `error` set and the writer gone.
firebase::UniqueHandle KeepLogWriter(std::unique_ptr<LogWriter> writer,
                                     const std::string& first_line,
                                     std::string* error);

// What the process's streams wrote until now is in the log file, and
// nothing after: for the crash handling, after its line. Waits two seconds
// at most. Does nothing when the run has no log file.
void FinishLog();

// Writes the run's last line, with the time and `exit_code`, to the log
// file when the run has one, and finishes the log; returns `exit_code`.
int LogRunEnd(int exit_code);

// The line a run's log starts with: the time in UTC, the version, the
// process id and the arguments after the program name, each quoted, with
// quotes, backslashes and control characters escaped; it ends in CR LF.
std::string RunStartLine(const SYSTEMTIME& utc, const char* version,
                         DWORD process_id,
                         const std::vector<std::string>& arguments);

// The line a run's log ends with: the time in UTC, the process id, the
// exit code (in hexadecimal from 0x10000 on, as exception codes are
// written) and, when given, what ended the run; it ends in CR LF.
std::string RunEndLine(const SYSTEMTIME& utc, DWORD process_id, DWORD exit_code,
                       const char* cause);

#endif  // SUPERVISOR_LOG_FILE_H_
