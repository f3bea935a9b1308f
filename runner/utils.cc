#include "utils.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>
#include <iterator>

#include "c_runtimes.h"
#include "flutter_windows.h"
#include "log_file.h"
#include "platform/unique_handle.h"

namespace {

// Points a stream that started without a descriptor at `descriptor`: a
// runtime that reopens it gets a new descriptor, made to write where
// `descriptor` does; msvcrt (and Wine's ucrtbase) keep such a stream apart
// from every descriptor and will not reopen it, so there it is tied to the
// descriptor in its public structure.
void TieStream(const CRuntime& runtime, void* stream, int descriptor) {
  void* reopened = nullptr;
  // MinGW's freopen_s over msvcrt reports success with no stream.
  if (runtime.freopen_s(&reopened, "NUL", "w", stream) == 0 && reopened) {
    runtime.dup2(descriptor, runtime.fileno(stream));
    return;
  }
#if defined(__MINGW32__) && !defined(_UCRT)
  if (runtime.msvcrt_streams) static_cast<FILE*>(stream)->_file = descriptor;
#endif
}

// Points the runtime's descriptor and stream at `target`, unbuffered, so
// that every line is there as soon as it is written. The descriptor owns
// its own duplicate of the target. `mode` is _O_TEXT or _O_BINARY.
bool Reconnect(const CRuntime& runtime, int descriptor, HANDLE target,
               int mode) {
  firebase::UniqueHandle duplicate;
  if (!DuplicateHandle(GetCurrentProcess(), target, GetCurrentProcess(),
                       duplicate.put(), 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return false;
  }
  const int opened =
      runtime.open_osfhandle(reinterpret_cast<intptr_t>(duplicate.get()), mode);
  if (opened < 0) return false;
  duplicate.release();  // the descriptor owns it now
  void* stream = runtime.stream(static_cast<unsigned>(descriptor));
  runtime.fflush(stream);
  const bool moved = runtime.dup2(opened, descriptor) == 0;
  runtime.close(opened);
  if (!moved) return false;
  if (runtime.fileno(stream) != descriptor) {
    TieStream(runtime, stream, descriptor);
  }
  runtime.clearerr(stream);
  runtime.setvbuf(stream, nullptr, _IONBF, 0);
  return true;
}

// The host's runtime, the process's standard handle, and the universal C
// runtime's when a module loaded it, so that what modules built with MSVC
// write goes there too.
void ReconnectEveryRuntime(int descriptor, DWORD standard_handle, HANDLE target,
                           int mode) {
  const CRuntime& host = HostRuntime();
  if (Reconnect(host, descriptor, target, mode)) {
    SetStdHandle(standard_handle,
                 reinterpret_cast<HANDLE>(host.get_osfhandle(descriptor)));
  }
  if (const CRuntime* universal = UniversalRuntime()) {
    Reconnect(*universal, descriptor, target, mode);
  }
}

// The log's pipe for the streams, with the run's first line written; an
// invalid handle when the run has no log.
firebase::UniqueHandle KeepLog(std::unique_ptr<LogWriter> writer,
                               const char* version) {
  if (!writer) return firebase::UniqueHandle();
  SYSTEMTIME now;
  GetSystemTime(&now);
  std::string error;
  firebase::UniqueHandle pipe =
      KeepLogWriter(std::move(writer),
                    RunStartLine(now, version, GetCurrentProcessId(),
                                 GetCommandLineArguments()),
                    &error);
  // Nowhere else to say it: the streams have no target.
  if (!pipe) OutputDebugStringA(("tillvo: no log file: " + error).c_str());
  return pipe;
}

}  // namespace

void SetUpStandardStreams(const char* version,
                          const std::wstring& install_key) {
  ProcessStreams streams(install_key);
  const StreamRoutes routes = DecideStreamRoutes(streams);
  const firebase::UniqueHandle log_pipe = KeepLog(streams.TakeLog(), version);
  firebase::UniqueFileHandle console;
  if (routes.output == StreamRoute::kConsole ||
      routes.error == StreamRoute::kConsole) {
    console = firebase::UniqueFileHandle(
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    0, nullptr));
    if (!console) return;
  }
  // Windows text streams end lines with CR LF, the console's and files';
  // the log's writer ends each line so itself.
  const auto reconnect = [&](StreamRoute route, int descriptor,
                             DWORD standard_handle) {
    if (route == StreamRoute::kConsole) {
      ReconnectEveryRuntime(descriptor, standard_handle, console.get(),
                            _O_TEXT);
    } else if (route == StreamRoute::kLogFile) {
      ReconnectEveryRuntime(descriptor, standard_handle, log_pipe.get(),
                            _O_BINARY);
    }
  };
  reconnect(routes.output, 1, STD_OUTPUT_HANDLE);
  reconnect(routes.error, 2, STD_ERROR_HANDLE);
  std::ios::sync_with_stdio();
  if (routes.resync_engine) FlutterDesktopResyncOutputStreams();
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

std::string WindowsErrorText(DWORD error) {
  if (error == ERROR_SUCCESS) return "no Windows error";
  wchar_t text[512] = L"";
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, text, static_cast<DWORD>(std::size(text)), nullptr);
  while (length > 0 &&
         (text[length - 1] == L'\r' || text[length - 1] == L'\n' ||
          text[length - 1] == L' ')) {
    text[--length] = L'\0';
  }
  std::string described = Utf8FromUtf16(text);
  return "error " + std::to_string(error) +
         (described.empty() ? std::string() : ": " + described);
}

void ReportStartFailure(const char* what, DWORD error) {
  std::fprintf(stderr, "tillvo: cannot make %s (%s)\n", what,
               WindowsErrorText(error).c_str());
  std::fflush(stderr);
}
