/*
 * Opens a run's log and builds the line that heads it. OpenLogFile rotates by size first, then
 * opens tillvo.log for appending and writes the caller's first line, so the handle it returns is
 * valid only if that line went in whole. The size is looked at only there, so a file can grow past
 * the limit while a run writes. Nothing is kept between calls.
 */
#include "log_file.h"

#include <algorithm>
#include <cstdio>

#include "platform/app_data_dir.h"
#include "platform/text_conversion.h"

namespace {

std::wstring LogPath(const std::wstring& folder, int number) {
  if (number == 0) return folder + L"\\tillvo.log";
  return folder + L"\\tillvo." + std::to_wstring(number) + L".log";
}

// Takes the error code before any string work can change it, so it must directly follow the call
// that failed.
std::string SystemError(const char* what, const std::wstring& path) {
  const DWORD code = GetLastError();
  return std::string(what) + firebase::NativeToUtf8(path) + " (error " +
         std::to_string(code) + ")";
}

// A rotation step that fails leaves the files as they are; the run then
// appends to whatever tillvo.log is.
void RotateIfFull(const std::wstring& folder) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(LogPath(folder, 0).c_str(), GetFileExInfoStandard,
                            &data)) {
    return;
  }
  const uint64_t size =
      (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  // A file of exactly 1048576 bytes stays; one byte more rotates it.
  if (size <= kLogRotateBytes) return;
  DeleteFileW(LogPath(folder, kKeptOlderLogFiles).c_str());
  // From the highest number down, so that each target has already moved on: 4 to 5, 3 to 4, at
  // last tillvo.log to 1. Counting up, each move would overwrite the next older file before it was
  // saved.
  for (int number = kKeptOlderLogFiles - 1; number >= 0; --number) {
    MoveFileExW(LogPath(folder, number).c_str(),
                LogPath(folder, number + 1).c_str(), MOVEFILE_REPLACE_EXISTING);
  }
}

std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would count as below 0x20 and be escaped;
    // unsigned, they pass unchanged.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace

std::wstring LocalDataFolder(const char* path, std::string* error) {
  std::wstring folder =
      firebase::Utf8ToNative(firebase::AppDataDir(path, true, error));
  std::replace(folder.begin(), folder.end(), L'/', L'\\');
  return folder;
}

firebase::UniqueFileHandle OpenLogFile(const std::wstring& folder,
                                       const std::string& first_line,
                                       std::string* error) {
  RotateIfFull(folder);
  const std::wstring path = LogPath(folder, 0);
  // Appends land whole at the end, also when two runs share the file; a
  // later run may rotate it away while this one writes.
  firebase::UniqueFileHandle file(
      CreateFileW(path.c_str(), FILE_APPEND_DATA,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    *error = SystemError("cannot open ", path);
    return file;
  }
  DWORD written = 0;
  if (!WriteFile(file.get(), first_line.data(),
                 static_cast<DWORD>(first_line.size()), &written, nullptr) ||
      written != first_line.size()) {
    *error = SystemError("cannot write ", path);
    // Closed only after the message is built, since closing can change the last error. The file
    // itself stays, perhaps with part of the line.
    file.reset();
  }
  return file;
}

std::string RunStartLine(const SYSTEMTIME& utc, const char* version,
                         DWORD process_id,
                         const std::vector<std::string>& arguments) {
  char time[32];
  std::snprintf(time, sizeof(time), "%04u-%02u-%02u %02u:%02u:%02u UTC",
                utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute,
                utc.wSecond);
  std::string line = std::string("---- tillvo ") + version + " started " +
                     time + ", process " + std::to_string(process_id) +
                     ", arguments [";
  for (size_t i = 0; i < arguments.size(); ++i) {
    // The quotes keep the list unambiguous: the two arguments a and b, c come out as ["a", "b,
    // c"].
    line += (i ? ", " : "") + Quoted(arguments[i]);
  }
  return line + "]\r\n";
}
