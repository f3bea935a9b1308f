#include "platform/file_lock.h"

#include <windows.h>

namespace firebase {
namespace {

// The one byte locked; a lock beyond the end of the file is allowed.
bool LockFirstByte(HANDLE file, FileLock::Kind kind) {
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY;
  if (kind == FileLock::Exclusive) flags |= LOCKFILE_EXCLUSIVE_LOCK;
  OVERLAPPED at_start{};
  return LockFileEx(file, flags, 0, 1, 0, &at_start);
}

// Polling keeps the wait bounded; a blocking LockFileEx has no time-out.
constexpr DWORD kPollMs = 2;

}  // namespace

FileLock::~FileLock() {
  if (!file_) return;
  OVERLAPPED at_start{};
  UnlockFileEx(file_.get(), 0, 1, 0, &at_start);
}

FileLock::Result FileLock::Acquire(const std::wstring& lock_path, Kind kind,
                                   uint64_t deadline_ms) {
  UniqueFileHandle file(
      CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return Failed;
  while (!LockFirstByte(file.get(), kind)) {
    if (GetLastError() != ERROR_LOCK_VIOLATION) return Failed;
    if (GetTickCount64() >= deadline_ms) return TimedOut;
    Sleep(kPollMs);
  }
  file_ = std::move(file);
  return Acquired;
}

}  // namespace firebase
