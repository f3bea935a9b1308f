// What the stand-in script's translation units share: its timers, its
// patience, text conversions and the process figures of a sample. Platform
// thread only, like the script.
#ifndef ENGINE_STANDIN_STANDIN_SCRIPT_INTERNAL_H_
#define ENGINE_STANDIN_STANDIN_SCRIPT_INTERNAL_H_

#include <windows.h>

#include <cstddef>
#include <string>

namespace standin {

constexpr ULONGLONG kReplyPatienceMs = 5000;
constexpr UINT_PTR kScriptTimer = 1;
constexpr UINT_PTR kCloseTimer = 2;

std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

// Committed memory that belongs to this process alone.
size_t PrivateBytes();
// The process's open handles.
size_t HandleCount();

}  // namespace standin

#endif  // ENGINE_STANDIN_STANDIN_SCRIPT_INTERNAL_H_
