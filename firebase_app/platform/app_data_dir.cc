/*
 * Builds the path of an application's directory under the user's local application data folder
 * and, on request, creates it. AppDataDir checks the name, asks the shell for the base folder,
 * then appends the name. When creating, it goes piece by piece, because CreateDirectoryW makes
 * only the last level of a path.
 */
#include "platform/app_data_dir.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cstring>

#include "platform/text_conversion.h"
#include "platform/unique_handle.h"

namespace firebase {
namespace {

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// The local application data folder, or an empty path with `error` set.
std::wstring LocalAppDataFolder(std::string* error) {
  UniqueCoTaskMem<PWSTR> folder;
  HRESULT result =
      SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, folder.put());
  if (FAILED(result)) {
    SetError(error,
             "Failed to find the local application data directory (error "
             "code: " +
                 std::to_string(static_cast<long>(result)) + ")");
    return std::wstring();
  }
  // Constructing a wstring from a null pointer is undefined, so a null folder becomes an empty
  // path.
  return folder ? std::wstring(folder.get()) : std::wstring();
}

}  // namespace

// Runs of delimiters yield no empty pieces. For "/a//b" the starts are 1 and 4, giving "a" and
// "b"; the last search for an end returns npos, which substr clamps and which ends the loop.
std::vector<std::string> SplitString(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  size_t start = text.find_first_not_of(delimiter);
  while (start != std::string::npos) {
    size_t end = text.find(delimiter, start);
    pieces.push_back(text.substr(start, end - start));
    start = text.find_first_not_of(delimiter, end);
  }
  return pieces;
}

// Tries to create first and looks at the failure afterwards, so a directory that another process
// makes in the meantime still counts as success.
bool CreateDirectoryIfMissing(const std::wstring& path, std::string* error) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  const DWORD attributes = GetLastError() == ERROR_ALREADY_EXISTS
                               ? GetFileAttributesW(path.c_str())
                               : INVALID_FILE_ATTRIBUTES;
  const bool something_there = attributes != INVALID_FILE_ATTRIBUTES;
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so it must be ruled out
  // before the bit is tested.
  if (something_there && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
  if (error) {
    *error = "Could not create directory " + NativeToUtf8(path);
    if (something_there) *error += ": non-directory already exists";
  }
  return false;
}

std::string AppDataDir(const char* app_name, bool should_create,
                       std::string* error) {
  if (!app_name || !*app_name) {
    SetError(error, "AppDataDir failed: no app_name provided");
    return std::string();
  }
  if (std::strchr(app_name, '\\')) {
    SetError(error,
             "AppDataDir failed: app_name should not contain backward slashes");
    return std::string();
  }
  std::wstring path = LocalAppDataFolder(error);
  if (path.empty()) return std::string();

  if (should_create) {
    for (const std::string& piece : SplitString(app_name, '/')) {
      path += L"/" + Utf8ToNative(piece);
      // A failure here leaves the levels already created in place.
      if (!CreateDirectoryIfMissing(path, error)) return std::string();
    }
  } else {
    std::wstring name = Utf8ToNative(app_name, error);
    if (name.empty()) return std::string();
    path += L"/" + name;
  }
  return NativeToUtf8(path);
}

}  // namespace firebase
