#include "utils.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>

#include "flutter_windows.h"
#include "log_file.h"
#include "platform/unique_handle.h"

namespace {

// The process's own answers. The log file it opens stays with it until the
// streams have their own handles to it.
class ProcessStreams : public StreamQuestions {
 public:
  explicit ProcessStreams(const char* version) : version_(version) {}

  bool HasTarget(DWORD standard_handle) override {
    HANDLE handle = GetStdHandle(standard_handle);
    return handle && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN;
  }

  bool AttachConsole() override {
    if (::AttachConsole(ATTACH_PARENT_PROCESS)) return true;
    // Already attached: Wine attaches a program to the console of the
    // console program that started it.
    if (GetLastError() == ERROR_ACCESS_DENIED) return true;
    return IsDebuggerPresent() && AllocConsole();
  }

  bool OpenLogFile() override {
    std::string error;
    const std::wstring folder = LocalDataFolder("tillvo/logs", &error);
    if (!folder.empty()) {
      SYSTEMTIME now;
      GetSystemTime(&now);
      log_file_ =
          ::OpenLogFile(folder,
                        RunStartLine(now, version_, GetCurrentProcessId(),
                                     GetCommandLineArguments()),
                        &error);
    }
    if (log_file_) return true;
    // Nowhere else to say it: the streams have no target.
    OutputDebugStringA(("tillvo: no log file: " + error).c_str());
    return false;
  }

  HANDLE log_file() const { return log_file_.get(); }

 private:
  const char* version_;
  firebase::UniqueFileHandle log_file_;
};

#if defined(__MINGW32__) && !defined(_UCRT)
// msvcrt keeps a stream that started without a handle apart from every
// descriptor and will not reopen it (Wine's does neither); its stream
// structure is public, so the stream is tied to the descriptor directly.
void TieStream(FILE* stream, int descriptor) { stream->_file = descriptor; }
#else
// The universal C runtime reopens such a stream; its new descriptor then
// writes where `descriptor` does.
void TieStream(FILE* stream, int descriptor) {
  FILE* reopened = nullptr;
  if (freopen_s(&reopened, "NUL", "w", stream) == 0) {
    _dup2(descriptor, _fileno(stream));
  }
}
#endif

// Points the runtime's stream, its descriptor and the process's standard
// handle at `target`, unbuffered, so that every line is there as soon as
// it is written. The descriptor owns its own duplicate of the target.
void Reconnect(FILE* stream, int descriptor, DWORD standard_handle,
               HANDLE target) {
  firebase::UniqueHandle duplicate;
  if (!DuplicateHandle(GetCurrentProcess(), target, GetCurrentProcess(),
                       duplicate.put(), 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return;
  }
  // Windows text streams end lines with CR LF, the console's and files'.
  const int opened =
      _open_osfhandle(reinterpret_cast<intptr_t>(duplicate.get()), _O_TEXT);
  if (opened < 0) return;
  duplicate.release();  // the descriptor owns it now
  std::fflush(stream);
  const bool moved = _dup2(opened, descriptor) == 0;
  _close(opened);
  if (!moved) return;
  if (_fileno(stream) != descriptor) TieStream(stream, descriptor);
  std::clearerr(stream);
  std::setvbuf(stream, nullptr, _IONBF, 0);
  SetStdHandle(standard_handle,
               reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)));
}

}  // namespace

StreamRoutes DecideStreamRoutes(StreamQuestions& questions) {
  const bool output_has_target = questions.HasTarget(STD_OUTPUT_HANDLE);
  const bool error_has_target = questions.HasTarget(STD_ERROR_HANDLE);
  StreamRoutes routes;
  if (output_has_target && error_has_target) return routes;
  StreamRoute untargeted = StreamRoute::kKept;
  if (questions.AttachConsole()) {
    untargeted = StreamRoute::kConsole;
  } else if (questions.OpenLogFile()) {
    untargeted = StreamRoute::kLogFile;
  }
  if (!output_has_target) routes.output = untargeted;
  if (!error_has_target) routes.error = untargeted;
  routes.resync_engine = untargeted == StreamRoute::kConsole;
  return routes;
}

void SetUpStandardStreams(const char* version) {
  ProcessStreams streams(version);
  const StreamRoutes routes = DecideStreamRoutes(streams);
  firebase::UniqueFileHandle console;
  if (routes.output == StreamRoute::kConsole ||
      routes.error == StreamRoute::kConsole) {
    console = firebase::UniqueFileHandle(
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    0, nullptr));
    if (!console) return;
  }
  const auto target = [&](StreamRoute route) {
    return route == StreamRoute::kConsole ? console.get() : streams.log_file();
  };
  if (routes.output != StreamRoute::kKept) {
    Reconnect(stdout, 1, STD_OUTPUT_HANDLE, target(routes.output));
  }
  if (routes.error != StreamRoute::kKept) {
    Reconnect(stderr, 2, STD_ERROR_HANDLE, target(routes.error));
  }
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
