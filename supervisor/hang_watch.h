// Tells a hung till from a busy one. The supervisor looks at the handling
// the till's top-level loop publishes in the hand-over block, no more often
// than every few seconds and only then; a handling older than the limit
// is asked for a sign of life (WM_NULL sent to the main window, with a time
// limit), so that a handling that still takes messages in a nested loop (a
// plugin's modal dialog, a COM call's wait) is no hang. Supervisor's
// thread only.
#ifndef SUPERVISOR_HANG_WATCH_H_
#define SUPERVISOR_HANG_WATCH_H_

#include <windows.h>

#include <cstdint>
#include <string>

#include "handover.h"

// The exit code the supervisor ends a hung till with, the one Windows
// gives a program it ends as not responding.
constexpr DWORD kHangExitCode = 0xCFFFFFFF;
// How long the main window has to answer.
constexpr UINT kHangAnswerTimeoutMs = 5000;
// The shortest time between two looks.
constexpr DWORD kShortestLookIntervalMs = 5000;

// A handling the till published: when it began (GetTickCount64(), 0 while
// the loop waits) and its message.
struct HandlingSeen {
  uint64_t since_tick;
  uint32_t message;
};

// The handling as one consistent pair: the start, the message and the start
// again; a start that changed in between reads as waiting.
HandlingSeen ReadHandling(const tillvo::HandoverBlock& block);

// How long the supervisor sleeps between looks at a till whose hang limit
// is `limit_seconds`: half the limit, never under five seconds, so that a
// hang is seen within one and a half times the limit, or the limit and
// five seconds.
DWORD LookIntervalMs(uint32_t limit_seconds);

// True when `handling` began longer than `limit_seconds` before `now_tick`.
bool OverLimit(const HandlingSeen& handling, uint64_t now_tick,
               uint32_t limit_seconds);

// True when `window` does not answer WM_NULL within the time limit.
bool AnswersNot(HWND window);

// The log's line for a hang: "hang: the platform thread has handled message
// 0x0401 for 12 s", with a line break.
std::string HangLine(uint32_t message, uint64_t seconds);

#endif  // SUPERVISOR_HANG_WATCH_H_
