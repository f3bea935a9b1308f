// Conversion between UTF-8, used everywhere inside the application core,
// and the UTF-16 that Win32 takes. Stateless; any thread. Failures return an
// empty text and describe themselves in `error` when it is not null.
#ifndef FIREBASE_APP_PLATFORM_TEXT_CONVERSION_H_
#define FIREBASE_APP_PLATFORM_TEXT_CONVERSION_H_

#include <string>

namespace firebase {

std::string NativeToUtf8(const wchar_t* text, int length,
                         std::string* error = nullptr);
std::string NativeToUtf8(const std::wstring& text,
                         std::string* error = nullptr);
std::wstring Utf8ToNative(const std::string& text,
                          std::string* error = nullptr);

}  // namespace firebase

#endif  // FIREBASE_APP_PLATFORM_TEXT_CONVERSION_H_
