#include "supervision_policy.h"

#include <optional>

#include "platform/unique_handle.h"

namespace {

// The policy's values, REG_DWORD each; their names are ASCII.
constexpr char kRestartAfterCrash[] = "RestartAfterCrash";
constexpr char kHangLimitSeconds[] = "HangLimitSeconds";

// The REG_DWORD `name` of `key`: nothing when it is missing, and also when
// it cannot be read as one, which `fault` then says ("is not a REG_DWORD").
std::optional<DWORD> ReadDword(HKEY key, const char* name, std::string* fault) {
  const std::wstring wide_name(name,
                               name + std::char_traits<char>::length(name));
  DWORD type = REG_NONE;
  DWORD value = 0;
  DWORD size = sizeof(value);
  const LSTATUS result =
      RegQueryValueExW(key, wide_name.c_str(), nullptr, &type,
                       reinterpret_cast<BYTE*>(&value), &size);
  if (result == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (result == ERROR_SUCCESS && type == REG_DWORD && size == sizeof(value)) {
    return value;
  }
  *fault = result == ERROR_SUCCESS || result == ERROR_MORE_DATA
               ? "is not a REG_DWORD"
               : "cannot be read (error " + std::to_string(result) + ")";
  return std::nullopt;
}

// `name`'s value of `key` when it is present and `accepted`; otherwise
// `fallback`, with a line in `problems` when the value was there.
template <typename Accepted>
DWORD ReadSetting(HKEY key, const char* name, const char* expected,
                  Accepted accepted, DWORD fallback, const char* fallback_text,
                  std::vector<std::string>* problems) {
  std::string fault;
  const std::optional<DWORD> value = ReadDword(key, name, &fault);
  if (value && accepted(*value)) return *value;
  if (value) fault = "is " + std::to_string(*value) + ", " + expected;
  if (!fault.empty()) {
    problems->push_back(std::string(name) + " " + fault + ": " + fallback_text);
  }
  return fallback;
}

}  // namespace

SupervisionPolicy ReadSupervisionPolicy(HKEY root, const wchar_t* path,
                                        std::vector<std::string>* problems) {
  SupervisionPolicy policy;
  firebase::UniqueRegistryKey key;
  if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                    key.put()) != ERROR_SUCCESS) {
    return policy;
  }
  policy.restart_after_crash =
      ReadSetting(
          key.get(), kRestartAfterCrash, "not 0 (off) or 1 (on)",
          [](DWORD value) { return value <= 1; }, 1, "restarts stay on",
          problems) == 1;
  const std::string limit_range = "outside " +
                                  std::to_string(kMinHangLimitSeconds) +
                                  " to " + std::to_string(kMaxHangLimitSeconds);
  const std::string limit_fallback = "the hang limit stays " +
                                     std::to_string(policy.hang_limit_seconds) +
                                     " s";
  policy.hang_limit_seconds = ReadSetting(
      key.get(), kHangLimitSeconds, limit_range.c_str(),
      [](DWORD value) {
        return value >= kMinHangLimitSeconds && value <= kMaxHangLimitSeconds;
      },
      policy.hang_limit_seconds, limit_fallback.c_str(), problems);
  return policy;
}
