// The transcript: opened at the first frame with the host's arguments and
// registrars, then one line per note, to standard output, its file and the
// view.
#include <cstdio>
#include <fstream>

#include "standin_internal.h"
#include "standin_script.h"
#include "standin_script_internal.h"
#include "standin_script_values.h"

namespace standin {

std::wstring Widen(const std::string& text) {
  // The first call only measures, the second converts. The length is passed in, so no closing zero
  // is counted or written; empty text gives size 0 and an empty result.
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                 static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(size, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      &wide[0], size);
  return wide;
}

std::string Narrow(const std::wstring& text) {
  // Measured and then converted, as in `Widen`, with the same result for empty text.
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(),
                                 static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string narrow(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      &narrow[0], size, nullptr, nullptr);
  return narrow;
}

void Script::Start(FlutterDesktopEngine* engine, HWND view) {
  // Both members and the file's name must be set before the first `Note`, which writes to the file
  // and invalidates the view.
  engine_ = engine;
  view_ = view;
  wchar_t path[MAX_PATH];
  DWORD length =
      GetEnvironmentVariableW(L"TILLVO_STANDIN_TRANSCRIPT", path, MAX_PATH);
  std::wstring transcript;
  // The call returns 0 for an unset or empty variable and the size it needs, at least MAX_PATH,
  // for a value too long. Either way the temporary folder is used.
  if (length > 0 && length < MAX_PATH) {
    transcript.assign(path, length);
  } else {
    wchar_t temporary[MAX_PATH];
    DWORD temporary_length = GetTempPathW(MAX_PATH, temporary);
    // The path from `GetTempPathW` ends in a backslash, so the file name follows directly.
    transcript = std::wstring(temporary, temporary_length) +
                 L"tillvo-standin-transcript.txt";
  }
  transcript_file_ = transcript;
  // Empties the file left by an earlier run and closes it at once; `Note` opens it again to
  // append.
  std::ofstream(transcript_file_.c_str(), std::ios::trunc);
  Note("tillvo stand-in engine: the Dart side's transcript");
  std::string arguments;
  for (const std::string& argument : engine->entrypoint_arguments) {
    arguments += (arguments.empty() ? "" : ", ") + Quote(argument);
  }
  Note("arguments: [" + arguments + "]");
  for (const std::string& request : engine->registrar_requests) {
    Note("registrar: " + request);
  }
  Note(std::string("first frame: main window ") +
       (engine->visible_before_first_frame ? "visible" : "hidden") +
       " before it");
  // Comes last, so that whatever it notes stands below the opening lines.
  Step();
}

void Script::Note(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Flushed here, and the file closed again after each line, so that the transcript is complete up
  // to the last note when a `crash` or `abort` line ends the process.
  std::fflush(stdout);
  std::ofstream(transcript_file_.c_str(), std::ios::app) << line << "\n";
  transcript_text_ += Widen(line) + L"\r\n";
  InvalidateRect(view_, nullptr, FALSE);
}

}  // namespace standin
