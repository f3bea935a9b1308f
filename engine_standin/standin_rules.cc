// The stand-in engine's record of the host's breaches of its rules, and the
// thread rule that most of its functions check first.
#include <cstdio>
#include <cstring>

#include "standin_internal.h"

namespace {

// Counts breaches and keeps the text of the latest, both behind this mutex because reports can
// come from any thread. The engine and messenger overloads of OnPlatformThread check that their
// object is still usable and then hand over to the one that compares thread ids, so a failed check
// makes a single report.
std::mutex g_violation_mutex;
size_t g_violation_count = 0;
std::string g_last_violation;

}  // namespace

namespace standin {

void ReportViolation(const char* function, const std::string& rule) {
  std::lock_guard<std::mutex> lock(g_violation_mutex);
  ++g_violation_count;
  g_last_violation = std::string(function) + ": " + rule;
  std::fprintf(stderr, "engine rule broken: %s\n", g_last_violation.c_str());
  std::fflush(stderr);
}

bool OnPlatformThread(DWORD platform_thread, const char* function) {
  if (GetCurrentThreadId() == platform_thread) return true;
  ReportViolation(function, "called off the platform thread");
  return false;
}

bool OnPlatformThread(FlutterDesktopEngine* engine, const char* function) {
  if (!engine) {
    ReportViolation(function, "called without an engine");
    return false;
  }
  // Tested before the thread, so a destroyed engine is reported as such whichever thread calls.
  if (engine->destroyed) {
    ReportViolation(function, "called on a destroyed engine");
    return false;
  }
  return OnPlatformThread(engine->platform_thread, function);
}

bool OnPlatformThread(FlutterDesktopMessengerRef messenger,
                      const char* function) {
  if (!Referenced(messenger, function)) return false;
  return OnPlatformThread(messenger->platform_thread, function);
}

}  // namespace standin

extern "C" {

size_t FlutterStandinProtocolViolationCount(void) {
  std::lock_guard<std::mutex> lock(g_violation_mutex);
  return g_violation_count;
}

void FlutterStandinLastProtocolViolation(char* buffer, size_t capacity) {
  // Without room for the terminator nothing is written, and capacity - 1 below would wrap around.
  if (capacity == 0) return;
  std::lock_guard<std::mutex> lock(g_violation_mutex);
  // Longer text is cut: a capacity of 8 gives at most 7 characters and the terminator.
  size_t length = std::min(capacity - 1, g_last_violation.size());
  std::memcpy(buffer, g_last_violation.data(), length);
  buffer[length] = '\0';
}

}  // extern "C"
