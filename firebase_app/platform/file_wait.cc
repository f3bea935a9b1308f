/*
 * Retries a file open that others block by sharing, pausing between tries until the deadline or
 * the stop signal ends the wait.
 */
#include "platform/file_wait.h"

#include <algorithm>

namespace firebase {

bool FileWait::Pause(uint32_t pause_ms) const {
  if (stop_.raised()) return false;
  const uint64_t now = GetTickCount64();
  // Also keeps the unsigned subtraction below from wrapping. With 1 ms left, a 2 ms pause is cut
  // to 1 ms, and the caller still gets a last try.
  if (now >= deadline_ms_) return false;
  const uint64_t pause = std::min<uint64_t>(pause_ms, deadline_ms_ - now);
  return !stop_.WaitMs(static_cast<int>(pause));
}

// A raised signal wins when the deadline has passed as well.
WaitOutcome FileWait::Ended() const {
  return stop_.raised() ? WaitOutcome::Stopped : WaitOutcome::TimedOut;
}

UniqueFileHandle OpenFileWaiting(const std::wstring& path, DWORD access,
                                 DWORD share, DWORD disposition,
                                 const FileWait& wait, WaitOutcome* outcome) {
  for (;;) {
    UniqueFileHandle file(CreateFileW(path.c_str(), access, share, nullptr,
                                      disposition, FILE_ATTRIBUTE_NORMAL,
                                      nullptr));
    if (file) {
      *outcome = WaitOutcome::Done;
      return file;
    }
    // Only a sharing violation can clear up by waiting; other errors end the loop at once.
    if (GetLastError() != ERROR_SHARING_VIOLATION) {
      *outcome = WaitOutcome::Failed;
      return file;
    }
    if (!wait.Pause(kFileRetryPauseMs)) {
      *outcome = wait.Ended();
      return file;
    }
  }
}

}  // namespace firebase
