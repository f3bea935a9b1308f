#include "utils.h"

#include <windows.h>

#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>

#include "flutter_windows.h"
#include "platform/unique_handle.h"

namespace {

// A GUI process has no standard handle of its own unless its parent gave it
// one (a pipe or a file).
bool Redirected(DWORD standard_handle) {
  HANDLE handle = GetStdHandle(standard_handle);
  return handle && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Routes the streams that are not redirected to the process's console.
void ReconnectOutputStreams(bool keep_redirected) {
  FILE* unused;
  if (!(keep_redirected && Redirected(STD_OUTPUT_HANDLE)) &&
      freopen_s(&unused, "CONOUT$", "w", stdout)) {
    _dup2(_fileno(stdout), 1);
  }
  if (!(keep_redirected && Redirected(STD_ERROR_HANDLE)) &&
      freopen_s(&unused, "CONOUT$", "w", stderr)) {
    _dup2(_fileno(stdout), 2);
  }
  std::ios::sync_with_stdio();
  FlutterDesktopResyncOutputStreams();
}

}  // namespace

void CreateAndAttachConsole() {
  if (!AllocConsole()) return;
  ReconnectOutputStreams(false);
}

bool AttachToParentConsole() {
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
  ReconnectOutputStreams(true);
  return true;
}

std::vector<std::string> GetCommandLineArguments() {
  int count = 0;
  firebase::UniqueLocalMem<wchar_t**> arguments(
      CommandLineToArgvW(GetCommandLineW(), &count));
  if (!arguments) return {};
  std::vector<std::string> utf8_arguments;
  // The program name at index 0 is not the Dart program's business.
  for (int i = 1; i < count; ++i) {
    utf8_arguments.push_back(Utf8FromUtf16(arguments.get()[i]));
  }
  return utf8_arguments;
}

std::string Utf8FromUtf16(const wchar_t* utf16_string) {
  if (!utf16_string) return std::string();
  const int measured =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16_string, -1,
                          nullptr, 0, nullptr, nullptr);
  const unsigned int target_length = static_cast<unsigned int>(measured) - 1;
  if (measured == 0 || target_length == 0) return std::string();
  const int input_length = static_cast<int>(wcslen(utf16_string));
  std::string utf8_string(target_length, '\0');
  const int converted = WideCharToMultiByte(
      CP_UTF8, WC_ERR_INVALID_CHARS, utf16_string, input_length,
      &utf8_string[0], static_cast<int>(target_length), nullptr, nullptr);
  if (converted == 0) return std::string();
  return utf8_string;
}
