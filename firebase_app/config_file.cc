/*
 * Reads a file with one call into a buffer sized beforehand, refusing oversized files before
 * memory is set aside.
 */
#include "config_file.h"

#include <windows.h>

#include "platform/text_conversion.h"
#include "platform/unique_handle.h"

namespace firebase {

bool ReadConfigFile(const char* path, std::vector<char>* text) {
  UniqueFileHandle file(CreateFileW(Utf8ToNative(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
  LARGE_INTEGER size;
  if (!file || !GetFileSizeEx(file.get(), &size) ||
      size.QuadPart > kMaxConfigBytes) {
    return false;
  }
  // A 10-byte file gets 11 bytes, so index `read` stays in range when all 10 arrive; an empty file
  // yields just the zero.
  text->assign(static_cast<size_t>(size.QuadPart) + 1, '\0');
  DWORD read = 0;
  if (!ReadFile(file.get(), text->data(), static_cast<DWORD>(size.QuadPart),
                &read, nullptr)) {
    return false;
  }
  (*text)[read] = '\0';
  return true;
}

}  // namespace firebase
