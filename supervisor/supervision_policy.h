// The machine's policy for watching over the till: whether a till that
// crashed or hung is started again, and how long a handling may take
// before the till counts as hung. Administrators set it (the installer's
// properties write it) under HKLM\SOFTWARE\tillvo; it is read once, at
// start. Any thread.
#ifndef SUPERVISOR_SUPERVISION_POLICY_H_
#define SUPERVISOR_SUPERVISION_POLICY_H_

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The machine-wide key, under HKEY_LOCAL_MACHINE.
constexpr wchar_t kPolicyKey[] = L"SOFTWARE\\tillvo";

// The hang limits accepted, in seconds: below two, ordinary work (a plugin
// reading a device) would count as a hang; above an hour, a till would
// stay frozen for most of a shop's day.
constexpr uint32_t kMinHangLimitSeconds = 2;
constexpr uint32_t kMaxHangLimitSeconds = 3600;

struct SupervisionPolicy {
  bool restart_after_crash = true;
  uint32_t hang_limit_seconds = 10;
};

// The policy under `root`\`path`, the 64-bit view. A missing key or value
// leaves its default; a value of the wrong type or out of range leaves it
// too, and adds a line to `problems` naming the value, what it held and
// what is used instead.
SupervisionPolicy ReadSupervisionPolicy(HKEY root, const wchar_t* path,
                                        std::vector<std::string>* problems);

#endif  // SUPERVISOR_SUPERVISION_POLICY_H_
