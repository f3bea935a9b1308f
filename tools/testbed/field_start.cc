// Starts a program as Windows starts a GUI program from the Start menu or
// from a console shell: detached from this program's console, with no
// standard handles (standard error only, to a file, with --stderr FILE).
// Waits for it, prints its whole 32-bit exit code in hexadecimal on
// standard output and exits with it. With --screen FILE it then writes the
// text of this program's console, one trimmed line per row, to FILE: run
// from a terminal (under `script`), the program can attach to that console.
// With --hold FILE it keeps FILE open while the program runs, as a log
// viewer does: others may read and write it, not rename or delete it.
//
//   field_start.exe [--stderr FILE] [--screen FILE] [--hold FILE] PROGRAM
//                   [ARGUMENT...]
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "platform/text_conversion.h"
#include "platform/unique_handle.h"
#include "tests/child_process.h"

namespace {

constexpr char kUsage[] =
    "usage: field_start [--stderr FILE] [--screen FILE] [--hold FILE] "
    "PROGRAM [ARGUMENT...]\n";

bool AsksForHelp(const wchar_t* argument) {
  return std::wcscmp(argument, L"--help") == 0 ||
         std::wcscmp(argument, L"-h") == 0;
}

firebase::UniqueFileHandle CreateOutputFile(const wchar_t* path,
                                            bool inheritable) {
  SECURITY_ATTRIBUTES security = {sizeof(security), nullptr, inheritable};
  return firebase::UniqueFileHandle(
      CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, &security,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::wstring Quoted(const wchar_t* argument) {
  return std::wstring(L"\"") + argument + L"\"";
}

bool WriteScreen(const wchar_t* path) {
  firebase::UniqueFileHandle console(CreateFileW(
      L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!console || !GetConsoleScreenBufferInfo(console.get(), &info)) {
    std::fprintf(stderr, "field_start: no console to read\n");
    return false;
  }
  std::string text;
  std::wstring row(info.dwSize.X, L' ');
  for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
    DWORD read = 0;
    ReadConsoleOutputCharacterW(console.get(), &row[0], info.dwSize.X, {0, y},
                                &read);
    std::wstring line = row.substr(0, read);
    line.erase(line.find_last_not_of(L' ') + 1);
    text += firebase::NativeToUtf8(line) + "\n";
  }
  firebase::UniqueFileHandle file = CreateOutputFile(path, false);
  DWORD written = 0;
  return file && WriteFile(file.get(), text.data(),
                           static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Only in front: after PROGRAM, --help is the program's argument.
  if (argc > 1 && AsksForHelp(argv[1])) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const wchar_t* error_path = nullptr;
  const wchar_t* screen_path = nullptr;
  const wchar_t* held_path = nullptr;
  int first = 1;
  for (; first + 1 < argc; first += 2) {
    if (std::wcscmp(argv[first], L"--stderr") == 0) {
      error_path = argv[first + 1];
    } else if (std::wcscmp(argv[first], L"--screen") == 0) {
      screen_path = argv[first + 1];
    } else if (std::wcscmp(argv[first], L"--hold") == 0) {
      held_path = argv[first + 1];
    } else {
      break;
    }
  }
  if (first >= argc || argv[first][0] == L'-') {
    if (first < argc) {
      std::fprintf(stderr, "field_start: unknown option %ls\n", argv[first]);
    }
    std::fputs(kUsage, stderr);
    return 2;
  }
  firebase::UniqueFileHandle held;
  if (held_path) {
    held = firebase::UniqueFileHandle(
        CreateFileW(held_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!held) {
      std::fprintf(stderr, "field_start: cannot hold %ls\n", held_path);
      return 2;
    }
  }
  std::wstring command_line = Quoted(argv[first]);
  for (int i = first + 1; i < argc; ++i) command_line += L" " + Quoted(argv[i]);

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  firebase::UniqueFileHandle error_file;
  if (error_path) {
    error_file = CreateOutputFile(error_path, true);
    if (!error_file) {
      std::fprintf(stderr, "field_start: cannot create %ls\n", error_path);
      return 2;
    }
    startup.hStdError = error_file.get();
  }
  firebase::ChildProcess child;
  if (DWORD error = firebase::StartChildProcess(
          argv[first], command_line, static_cast<bool>(error_file),
          DETACHED_PROCESS, &startup, &child)) {
    std::fprintf(stderr, "field_start: cannot start %ls (error %lu)\n",
                 argv[first], error);
    return 2;
  }
  error_file.reset();
  WaitForSingleObject(child.process.get(), INFINITE);
  DWORD exit_code = 0;
  GetExitCodeProcess(child.process.get(), &exit_code);
  std::printf("exit code 0x%08lX\n", exit_code);
  std::fflush(stdout);
  if (screen_path && !WriteScreen(screen_path)) return 2;
  return static_cast<int>(exit_code);
}
