/*
 * Implements the locks on kernel objects, with every wait going through Signalled.
 */
#include "platform/mutex.h"

#include "log.h"

namespace firebase {
namespace {

HANDLE CreateKernelLock(Mutex::Mode mode) {
  // A kernel mutex counts re-entry by its owning thread; the semaphore below, with a maximum of 1,
  // has no owner, so any thread may release it.
  if (mode == Mutex::Recursive) return CreateMutexA(nullptr, FALSE, nullptr);
  return CreateSemaphoreA(nullptr, 1, 1, nullptr);
}

// A time-out, a failed wait and an abandoned mutex all give false.
bool Signalled(HANDLE handle, DWORD milliseconds) {
  return WaitForSingleObject(handle, milliseconds) == WAIT_OBJECT_0;
}

}  // namespace

// Uses the parameter, since handle_ is initialized before mode_.
Mutex::Mutex(Mode mode) : handle_(CreateKernelLock(mode)), mode_(mode) {}

void Mutex::Acquire() {
  if (!Signalled(handle_.get(), INFINITE)) {
    LogAssert("ret == ((((DWORD )0x00000000L) ) + 0 )");
  }
}

void Mutex::Release() {
  if (mode_ == Recursive) {
    ReleaseMutex(handle_.get());
  } else {
    ReleaseSemaphore(handle_.get(), 1, nullptr);
  }
}

Semaphore::Semaphore(int initial_count)
    : handle_(CreateSemaphoreA(nullptr, initial_count, 0x7FFFFFFF, nullptr)) {}

void Semaphore::Post() { ReleaseSemaphore(handle_.get(), 1, nullptr); }

void Semaphore::Wait() { Signalled(handle_.get(), INFINITE); }

bool Semaphore::TryWait() { return Signalled(handle_.get(), 0); }

// A value of -1 would convert to INFINITE.
bool Semaphore::TimedWait(int milliseconds) {
  return Signalled(handle_.get(), static_cast<DWORD>(milliseconds));
}

// Manual reset keeps the event signalled after a wait, so one waiter cannot consume the signal
// meant for others.
StopSignal::StopSignal()
    : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

void StopSignal::Raise() { SetEvent(event_.get()); }

bool StopSignal::WaitMs(int milliseconds) const {
  return Signalled(event_.get(), static_cast<DWORD>(milliseconds));
}

}  // namespace firebase
