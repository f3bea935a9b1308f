/*
 * Judges a till's published handling by its age and probes its window, keeping no state between
 * calls.
 */
#include "hang_watch.h"

#include <algorithm>
#include <cstdio>

HandlingSeen ReadHandling(const tillvo::HandoverBlock& block) {
  // Volatile forces the second load of the start; merged with the first, the check could never
  // fail.
  const volatile tillvo::HandoverBlock& shared = block;
  const uint64_t since = shared.handling_since_tick;
  const uint32_t message = shared.handling_message;
  if (shared.handling_since_tick != since) return {0, 0};
  return {since, message};
}

DWORD LookIntervalMs(uint32_t limit_seconds) {
  return std::max<DWORD>(kShortestLookIntervalMs, limit_seconds * 1000 / 2);
}

bool OverLimit(const HandlingSeen& handling, uint64_t now_tick,
               uint32_t limit_seconds) {
  // A start after now_tick would wrap the unsigned difference into a huge age.
  return handling.since_tick != 0 && now_tick > handling.since_tick &&
         now_tick - handling.since_tick > uint64_t{limit_seconds} * 1000;
}

bool AnswersNot(HWND window) {
  DWORD_PTR answer = 0;
  // The send also fails for a destroyed window, which IsWindow keeps from counting as a hang.
  return !SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL,
                              kHangAnswerTimeoutMs, &answer) &&
         IsWindow(window);
}

std::string HangLine(uint32_t message, uint64_t seconds) {
  char line[96];
  std::snprintf(line, sizeof(line),
                "hang: the platform thread has handled message 0x%04X for "
                "%llu s\r\n",
                static_cast<unsigned>(message),
                static_cast<unsigned long long>(seconds));
  return line;
}
