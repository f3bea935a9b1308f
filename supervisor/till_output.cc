/*
 * Reads a pipe with overlapped reads and, separately, cuts bytes into lines. Create starts the
 * first read; from then on an open reader has one read under way between calls, and Collect and
 * Drain take its bytes and start the next. While pending_ is set, buffer_ and overlapped_ are in
 * use by the system and must not be touched. Once closed_ is set it stays set, and no further read
 * starts.
 */
#include "till_output.h"

#include <algorithm>

#include "log_file.h"

namespace {

// The pipe holds this much before a writer in the till waits: lines reach
// the supervisor without it holding the till up.
constexpr DWORD kPipeBytes = 64 * 1024;

std::wstring PipeName(unsigned stream) {
  return L"\\\\.\\pipe\\tillvo-" + std::to_wstring(GetCurrentProcessId()) +
         L"-" + std::to_wstring(GetTickCount64()) + L"-" +
         std::to_wstring(stream);
}

}  // namespace

void LineAssembler::Add(const char* data, size_t size, std::string* lines) {
  for (size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (c == '\0') continue;
    partial_ += c;
    // A piece cut for its length gets an LF of its own, so whatever is given out ends in LF.
    if (c == '\n' || partial_.size() >= kLongestLogLine) {
      if (c != '\n') partial_ += '\n';
      lines->append(partial_);
      partial_.clear();
    }
  }
}

void LineAssembler::Close(std::string* lines) {
  if (partial_.empty()) return;
  lines->append(partial_);
  lines->append("\n");
  partial_.clear();
}

bool StreamReader::Create(unsigned stream, firebase::UniqueFileHandle* till_end,
                          std::string* error) {
  const std::wstring name = PipeName(stream);
  // The first instance, and the only one: no other process can have made
  // the name first and be read instead.
  pipe_ = firebase::UniqueFileHandle(
      CreateNamedPipeW(name.c_str(),
                       PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                           FILE_FLAG_FIRST_PIPE_INSTANCE,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT |
                           PIPE_REJECT_REMOTE_CLIENTS,
                       1, 0, kPipeBytes, 0, nullptr));
  // Manual reset: the event stays signalled after a wait, until ReadFile clears it for the next
  // read or Collect resets it at the end.
  event_ = firebase::UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!pipe_ || !event_) {
    *error =
        "cannot make a pipe (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  *till_end = firebase::UniqueFileHandle(
      CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                  &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!*till_end) {
    *error =
        "cannot open a pipe (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  // Sized before the first read and not again, since resizing could move the memory a pending read
  // writes to.
  buffer_.resize(kPipeBytes);
  return StartRead();
}

StreamReader::~StreamReader() {
  std::string unused;
  EndRead(&unused);
}

void StreamReader::EndRead(std::string* bytes) {
  if (!pending_) return;
  pending_ = false;
  // Cancelling is only a request. The waiting GetOverlappedResult below returns once the system
  // has let go of the buffer; a read that finished before the cancel still succeeds there, and its
  // bytes are kept.
  CancelIoEx(pipe_.get(), &overlapped_);
  DWORD read = 0;
  if (GetOverlappedResult(pipe_.get(), &overlapped_, &read, TRUE)) {
    bytes->append(buffer_.data(), read);
  } else if (GetLastError() != ERROR_OPERATION_ABORTED) {
    closed_ = true;
  }
}

void StreamReader::Drain(std::string* bytes) {
  if (!open()) return;
  EndRead(bytes);
  // What is there now, and no more: a grandchild that inherited the pipe
  // may write on.
  DWORD available = 0;
  if (!closed_ &&
      !PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &available, nullptr)) {
    closed_ = true;
  }
  // With bytes known to be in the pipe, each read completes without waiting for a writer. A read
  // may return more than was counted: with 10 left and 15 read, std::min brings the count to 0
  // instead of wrapping below it.
  while (!closed_ && available > 0 && StartRead()) {
    DWORD read = 0;
    pending_ = false;
    if (!GetOverlappedResult(pipe_.get(), &overlapped_, &read, TRUE)) {
      closed_ = true;
      return;
    }
    bytes->append(buffer_.data(), read);
    available -= std::min(available, read);
  }
  if (!closed_) StartRead();
}

bool StreamReader::StartRead() {
  overlapped_ = {};
  overlapped_.hEvent = event_.get();
  // A read that completes at once is treated like one still under way: its result is also fetched
  // through overlapped_, so both count as pending.
  if (ReadFile(pipe_.get(), buffer_.data(), kPipeBytes, nullptr,
               &overlapped_) ||
      GetLastError() == ERROR_IO_PENDING) {
    pending_ = true;
    return true;
  }
  closed_ = true;
  // No read is left to signal the event, so it is set by hand; a waiter then wakes and learns of
  // the end from Collect.
  SetEvent(event_.get());
  return false;
}

bool StreamReader::Collect(std::string* bytes) {
  while (pending_) {
    DWORD read = 0;
    if (!GetOverlappedResult(pipe_.get(), &overlapped_, &read, FALSE)) {
      // The read has nothing yet. It stays pending, and its completion will signal the event.
      if (GetLastError() == ERROR_IO_INCOMPLETE) return true;
      pending_ = false;
      closed_ = true;
      break;
    }
    pending_ = false;
    bytes->append(buffer_.data(), read);
    if (!StartRead()) break;
  }
  // Left signalled, the event would wake a waiting loop again and again for a pipe that has
  // nothing more to give.
  if (closed_) ResetEvent(event_.get());
  return !closed_;
}
