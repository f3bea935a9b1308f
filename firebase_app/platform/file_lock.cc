#include "platform/file_lock.h"

namespace firebase {
namespace {

OVERLAPPED At(DWORD offset) {
  OVERLAPPED at{};
  at.Offset = offset;
  return at;
}

// Takes one byte, trying again after pauses while another holder has it.
// A blocking LockFileEx has no time-out, and the overlapped one that would
// have one is not carried out by Wine 8 (it reports the wait as pending
// and neither takes the lock nor signals), so the bound comes from polling;
// the gate makes the polling fair.
WaitOutcome LockByte(HANDLE file, DWORD offset, bool exclusive,
                     const FileWait& wait) {
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY;
  if (exclusive) flags |= LOCKFILE_EXCLUSIVE_LOCK;
  for (;;) {
    OVERLAPPED at = At(offset);
    if (LockFileEx(file, flags, 0, 1, 0, &at)) return WaitOutcome::Done;
    if (GetLastError() != ERROR_LOCK_VIOLATION) return WaitOutcome::Failed;
    if (!wait.Pause(kFileRetryPauseMs)) return wait.Ended();
  }
}

void UnlockByte(HANDLE file, DWORD offset) {
  OVERLAPPED at = At(offset);
  UnlockFileEx(file, 0, 1, 0, &at);
}

}  // namespace

FileLock::~FileLock() {
  if (file_) UnlockByte(file_.get(), kLockByte);
}

WaitOutcome FileLock::Acquire(const std::wstring& lock_path, Kind kind,
                              const FileWait& wait) {
  // Without delete sharing: a lock file removed while held would let the
  // next taker create a fresh one and hold "the lock" as well. Windows
  // refuses to delete or rename it while any holder has it open.
  WaitOutcome outcome = WaitOutcome::Failed;
  UniqueFileHandle file = OpenFileWaiting(
      lock_path, GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS, wait, &outcome);
  if (outcome != WaitOutcome::Done) return outcome;
  outcome = LockByte(file.get(), kGateByte, true, wait);
  if (outcome != WaitOutcome::Done) return outcome;
  outcome = LockByte(file.get(), kLockByte, kind == Exclusive, wait);
  // Kept only while waiting: holders of the lock do not hold the gate, so
  // shared holders can join one another.
  UnlockByte(file.get(), kGateByte);
  if (outcome == WaitOutcome::Done) file_ = std::move(file);
  return outcome;
}

}  // namespace firebase
