#include "log_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/app_data_dir.h"
#include "platform/text_conversion.h"

namespace {

// Big enough that a line never waits for the draining thread.
constexpr DWORD kPipeBytes = 64 * 1024;
// Stamped text waiting for a slow disk, beyond which output is dropped
// rather than the writing threads held up.
constexpr size_t kPendingLimitBytes = 4 * 1024 * 1024;
// The copy's pieces when a held file is rotated.
constexpr size_t kWriteBytes = 64 * 1024;
// Marks the end when a finish is asked for; nothing else writes it to a
// text stream.
constexpr char kFinishMark = '\0';

// Named in the session's namespace, as the one-till guard is.
constexpr wchar_t kLogFolderClaim[] = L"Local\\tillvo-log-folder";

// Moved here first, so that the oldest goes only after tillvo.log moved.
constexpr int kStagedNumber = 0;

// The process's writer: made once at start and never freed, since a crash
// can come until the very end.
LogWriter* g_writer = nullptr;

// tillvo.log, then tillvo.<number>.log.
constexpr int kCurrent = -1;

std::wstring LogPath(const std::wstring& folder, int number) {
  if (number == kCurrent) return folder + L"\\tillvo.log";
  return folder + L"\\tillvo." + std::to_wstring(number) + L".log";
}

std::string SystemError(const char* what, const std::wstring& path) {
  const DWORD code = GetLastError();
  return std::string(what) + firebase::NativeToUtf8(path) + " (error " +
         std::to_string(code) + ")";
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

uint64_t FileSize(HANDLE file) {
  LARGE_INTEGER size;
  return GetFileSizeEx(file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
}

bool WriteWhole(HANDLE file, const char* data, size_t size) {
  DWORD written = 0;
  return WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) &&
         written == size;
}

// For a tillvo.log that another program holds open without allowing a
// rename: a copy at `staged`, then tillvo.log emptied through the same
// handle, so that nothing appended in between is lost.
bool CopyAndEmpty(const std::wstring& current, const std::wstring& staged) {
  firebase::UniqueFileHandle source(
      CreateFileW(current.c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!source) return false;
  firebase::UniqueFileHandle copy(CreateFileW(staged.c_str(), GENERIC_WRITE, 0,
                                              nullptr, CREATE_NEW,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!copy) return false;
  std::vector<char> buffer(kWriteBytes);
  bool copied = true;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(source.get(), buffer.data(), kWriteBytes, &read, nullptr)) {
      copied = false;
      break;
    }
    if (read == 0) break;
    if (!WriteWhole(copy.get(), buffer.data(), read)) {
      copied = false;
      break;
    }
  }
  LARGE_INTEGER start = {};
  const bool emptied =
      copied && SetFilePointerEx(source.get(), start, nullptr, FILE_BEGIN) &&
      SetEndOfFile(source.get());
  copy.reset();
  if (!emptied) DeleteFileW(staged.c_str());
  return emptied;
}

// Each move only onto a free name, so that no file replaces another: the
// oldest goes only when every number is taken, and a gap left by an
// earlier rotation is filled instead. A move that fails leaves the staged
// file for the next rotation.
void MoveOlderUp(const std::wstring& folder) {
  int free = kStagedNumber + 1;
  while (free <= kKeptOlderLogFiles && Exists(LogPath(folder, free))) ++free;
  if (free > kKeptOlderLogFiles) {
    free = kKeptOlderLogFiles;
    DeleteFileW(LogPath(folder, free).c_str());
  }
  for (int number = free - 1; number >= kStagedNumber; --number) {
    MoveFileExW(LogPath(folder, number).c_str(),
                LogPath(folder, number + 1).c_str(), 0);
  }
}

firebase::UniqueFileHandle OpenForAppending(const std::wstring& path) {
  // Appends land whole at the end, also when two runs share the file; a
  // later run may rotate it away while this one writes.
  return firebase::UniqueFileHandle(
      CreateFileW(path.c_str(), FILE_APPEND_DATA,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

void AppendStamp(const SYSTEMTIME& utc, std::string* text) {
  char stamp[32];
  const int length = std::snprintf(stamp, sizeof(stamp),
                                   "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ ",
                                   utc.wYear, utc.wMonth, utc.wDay, utc.wHour,
                                   utc.wMinute, utc.wSecond, utc.wMilliseconds);
  text->append(stamp, static_cast<size_t>(length));
}

std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace

std::wstring LocalDataFolder(const char* path, std::string* error) {
  std::wstring folder =
      firebase::Utf8ToNative(firebase::AppDataDir(path, true, error));
  std::replace(folder.begin(), folder.end(), L'/', L'\\');
  return folder;
}

LogFolder ClaimLogFolder(const std::wstring& install_key, std::string* error) {
  LogFolder folder;
  folder.claim = firebase::UniqueHandle(
      CreateEventW(nullptr, TRUE, FALSE, kLogFolderClaim));
  // Without the object no one can claim the folder: it is taken.
  const bool claimed = folder.claim && GetLastError() != ERROR_ALREADY_EXISTS;
  if (!claimed) {
    folder.claim.reset();
    folder.path = LocalDataFolder(
        ("tillvo/logs/" + firebase::NativeToUtf8(install_key)).c_str(), error);
    return folder;
  }
  folder.path = LocalDataFolder("tillvo/logs", error);
  return folder;
}

bool RotateLogFiles(const std::wstring& folder) {
  const std::wstring current = LogPath(folder, kCurrent);
  const std::wstring staged = LogPath(folder, kStagedNumber);
  // A staged file is what an earlier rotation could not move on.
  const bool moved =
      !Exists(staged) && (MoveFileExW(current.c_str(), staged.c_str(), 0) ||
                          CopyAndEmpty(current, staged));
  if (Exists(staged)) MoveOlderUp(folder);
  return moved;
}

void LineStamper::Add(const char* text, size_t size, const SYSTEMTIME& utc,
                      std::string* stamped) {
  for (size_t i = 0; i < size; ++i) {
    const char c = text[i];
    if (c == '\0') continue;
    if (at_line_start_) {
      AppendStamp(utc, stamped);
      at_line_start_ = false;
    }
    if (c == '\n') {
      if (last_ != '\r') *stamped += '\r';
      at_line_start_ = true;
    }
    *stamped += c;
    last_ = c;
  }
}

LogWriter::LogWriter(const std::wstring& folder, uint64_t rotate_bytes)
    : folder_(folder), rotate_bytes_(rotate_bytes) {}

std::unique_ptr<LogWriter> LogWriter::Start(
    const std::wstring& folder, uint64_t rotate_bytes, std::string* error,
    firebase::UniqueHandle folder_claim) {
  std::unique_ptr<LogWriter> writer(new LogWriter(folder, rotate_bytes));
  writer->folder_claim_ = std::move(folder_claim);
  if (!writer->OpenFile(error)) return nullptr;
  if (writer->file_size_ > rotate_bytes) {
    writer->file_.reset();
    RotateLogFiles(folder);
    if (!writer->OpenFile(error)) return nullptr;
  }
  if (!CreatePipe(writer->pipe_read_.put(), writer->pipe_write_.put(), nullptr,
                  kPipeBytes)) {
    *error =
        "cannot make a pipe (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  writer->draining_ = std::thread(&LogWriter::Drain, writer.get());
  writer->writing_ = std::thread(&LogWriter::WriteToFile, writer.get());
  return writer;
}

LogWriter::~LogWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // The draining thread's read ends once no write end is left.
  pipe_write_.reset();
  if (draining_.joinable()) draining_.join();
  if (writing_.joinable()) writing_.join();
}

bool LogWriter::OpenFile(std::string* error) {
  const std::wstring path = LogPath(folder_, kCurrent);
  file_ = OpenForAppending(path);
  if (!file_) {
    *error = SystemError("cannot open ", path);
    return false;
  }
  file_size_ = FileSize(file_.get());
  // A file over the limit is one that could not be moved: tried again once
  // it has grown by the limit once more.
  rotate_at_ =
      file_size_ <= rotate_bytes_ ? rotate_bytes_ : file_size_ + rotate_bytes_;
  return true;
}

void LogWriter::Finish(DWORD timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!finish_asked_) {
    finish_asked_ = true;
    lock.unlock();
    // Behind everything written before: the draining thread reaches the
    // end of the log there.
    WriteWhole(pipe_write_.get(), &kFinishMark, 1);
    lock.lock();
  }
  changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                    [this] { return finished_; });
}

// Blocks in the pipe's read while nothing is written.
void LogWriter::Drain() {
  LineStamper stamper;
  std::vector<char> buffer_space(kPipeBytes);
  char* buffer = buffer_space.data();
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(pipe_read_.get(), buffer, kPipeBytes, &read, nullptr)) {
      return;
    }
    SYSTEMTIME now;
    GetSystemTime(&now);
    std::lock_guard<std::mutex> lock(mutex_);
    if (finish_reached_) continue;
    size_t size = read;
    if (finish_asked_) {
      const char* mark =
          static_cast<const char*>(std::memchr(buffer, kFinishMark, read));
      if (mark) {
        size = static_cast<size_t>(mark - buffer);
        finish_reached_ = true;
      }
    }
    if (pending_.size() + size > kPendingLimitBytes) {
      lost_bytes_ += size;
    } else {
      if (lost_bytes_ > 0) {
        const std::string note =
            "tillvo: " + std::to_string(lost_bytes_) +
            " bytes of output lost: the log file did not keep up\n";
        stamper.Add(note.data(), note.size(), now, &pending_);
        lost_bytes_ = 0;
      }
      stamper.Add(buffer, size, now, &pending_);
    }
    changed_.notify_all();
  }
}

// Waits while there is nothing to write.
void LogWriter::WriteToFile() {
  for (;;) {
    std::string text;
    bool finish_reached = false;
    bool stopping = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] {
        return !pending_.empty() || stopping_ ||
               (finish_reached_ && !finished_);
      });
      if (pending_.empty() && stopping_ && incomplete_.empty()) return;
      text.swap(pending_);
      finish_reached = finish_reached_;
      stopping = stopping_;
    }
    WriteAll(text, finish_reached || stopping);
    if (finish_reached) {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
      changed_.notify_all();
    }
  }
}

// Whole lines only, each rotation decided by the whole next line against
// the room left, so that a line never spans two files and one longer than
// the limit goes whole into a fresh file. A line without its end yet waits
// for it, or for `ended`, or is written once it reaches kLongestLogLine. A
// write the disk refuses is dropped: the run goes on.
void LogWriter::WriteAll(const std::string& text, bool ended) {
  incomplete_ += text;
  size_t complete = incomplete_.rfind('\n');
  complete = complete == std::string::npos ? 0 : complete + 1;
  if (ended || incomplete_.size() - complete >= kLongestLogLine) {
    complete = incomplete_.size();
  }
  size_t batch = 0;
  size_t offset = 0;
  while (offset < complete) {
    const size_t line_end =
        std::min(incomplete_.find('\n', offset), complete - 1) + 1;
    const uint64_t size_before = file_size_ + (offset - batch);
    if (size_before > 0 && size_before + (line_end - offset) > rotate_at_) {
      WriteBatch(batch, offset);
      batch = offset;
      Rotate();
    }
    offset = line_end;
  }
  WriteBatch(batch, complete);
  incomplete_.erase(0, complete);
}

void LogWriter::WriteBatch(size_t from, size_t to) {
  if (to > from && file_ &&
      WriteWhole(file_.get(), incomplete_.data() + from, to - from)) {
    file_size_ += to - from;
  }
}

void LogWriter::Rotate() {
  file_.reset();
  RotateLogFiles(folder_);
  std::string error;
  if (!OpenFile(&error)) return;
  // Not moved: tried again once it has grown by the limit once more.
  if (file_size_ > 0) rotate_at_ = file_size_ + rotate_bytes_;
}

firebase::UniqueHandle KeepLogWriter(std::unique_ptr<LogWriter> writer,
                                     const std::string& first_line,
                                     std::string* error) {
  firebase::UniqueHandle streams;
  if (!DuplicateHandle(GetCurrentProcess(), writer->pipe(), GetCurrentProcess(),
                       streams.put(), 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    *error = "cannot share the log's pipe (error " +
             std::to_string(GetLastError()) + ")";
    return streams;
  }
  WriteWhole(writer->pipe(), first_line.data(), first_line.size());
  g_writer = writer.release();
  return streams;
}

void FinishLog() {
  if (g_writer) g_writer->Finish(kLogFinishTimeoutMs);
}

int LogRunEnd(int exit_code) {
  if (g_writer) {
    SYSTEMTIME now;
    GetSystemTime(&now);
    const std::string line = RunEndLine(now, GetCurrentProcessId(),
                                        static_cast<DWORD>(exit_code), nullptr);
    WriteWhole(g_writer->pipe(), line.data(), line.size());
    FinishLog();
  }
  return exit_code;
}

std::string RunStartLine(const SYSTEMTIME& utc, const char* version,
                         DWORD process_id,
                         const std::vector<std::string>& arguments) {
  char time[32];
  std::snprintf(time, sizeof(time), "%04u-%02u-%02u %02u:%02u:%02u UTC",
                utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute,
                utc.wSecond);
  std::string line = std::string("---- tillvo ") + version + " started " +
                     time + ", process " + std::to_string(process_id) +
                     ", arguments [";
  for (size_t i = 0; i < arguments.size(); ++i) {
    line += (i ? ", " : "") + Quoted(arguments[i]);
  }
  return line + "]\r\n";
}

std::string RunEndLine(const SYSTEMTIME& utc, DWORD process_id, DWORD exit_code,
                       const char* cause) {
  char code[16];
  std::snprintf(code, sizeof(code), exit_code < 0x10000 ? "%lu" : "0x%08lX",
                static_cast<unsigned long>(exit_code));
  char line[256];
  std::snprintf(line, sizeof(line),
                "---- tillvo ended %04u-%02u-%02u %02u:%02u:%02u UTC, process "
                "%lu, exit code %s%s%s\r\n",
                utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute,
                utc.wSecond, static_cast<unsigned long>(process_id), code,
                cause ? ": " : "", cause ? cause : "");
  return line;
}
