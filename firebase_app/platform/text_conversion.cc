#include "platform/text_conversion.h"

#include <windows.h>

namespace firebase {
namespace {

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Both directions: ask for the size, convert into a buffer one longer than
// that, and accept the result only if the count is in range and the extra
// element is untouched.
template <typename Output, typename Convert>
Output ConvertText(Convert convert, const char* name, const char* function,
                   std::string* error) {
  const int needed = convert(nullptr, 0);
  if (needed <= 0) {
    SetError(error, std::string(name) + " failed with code " +
                        std::to_string(GetLastError()));
    return Output();
  }
  Output output(static_cast<size_t>(needed) + 1, 0);
  int converted = convert(&output[0], needed);
  if (converted > 0 && converted <= needed && output[needed] == 0) {
    output.resize(converted);
    return output;
  }
  SetError(error, std::string(name) + " failed: " + function + " returned " +
                      std::to_string(converted));
  return Output();
}

}  // namespace

std::string NativeToUtf8(const wchar_t* text, int length, std::string* error) {
  if (length == 0) return std::string();
  auto convert = [text, length](char* out, int size) {
    return WideCharToMultiByte(CP_UTF8, 0, text, length, out, size, nullptr,
                               nullptr);
  };
  return ConvertText<std::string>(convert, "NativeToUtf8",
                                  "WideCharToMultiByte", error);
}

std::string NativeToUtf8(const std::wstring& text, std::string* error) {
  return NativeToUtf8(text.c_str(), static_cast<int>(text.size()), error);
}

std::wstring Utf8ToNative(const std::string& text, std::string* error) {
  if (text.empty()) return std::wstring();
  const int length = static_cast<int>(text.size());
  auto convert = [&text, length](wchar_t* out, int size) {
    // Invalid UTF-8 is refused rather than turned into replacement
    // characters, which would make two different texts one path.
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                               length, out, size);
  };
  return ConvertText<std::wstring>(convert, "Utf8ToNative",
                                   "MultiByteToWideChar", error);
}

}  // namespace firebase
