// The stand-in engine's Dart side: a script, read from the file the host
// names as the AOT library, that talks to the host over its channels once
// the first frame is drawn, and a transcript of what was said, written to
// standard output, to a file (TILLVO_STANDIN_TRANSCRIPT, or
// tillvo-standin-transcript.txt in the temporary folder) and into the view.
// With TILLVO_STANDIN_CLOSE_AFTER_MS set, the main window is closed that
// long after the script's end. Platform thread only.
//
// Script lines (blank lines and lines starting with "#" are skipped):
//   send <channel> <value>   deliver the value, standard codec encoded
//   raw <channel> <hex>      deliver these bytes as they are
//   window                   note the main window's place and state
//   resize <width> <height>  resize the main window
//   dpichange <l> <t> <r> <b>  send WM_DPICHANGED suggesting this rectangle
//   fontchange               send the main window WM_FONTCHANGE
//   themechange              send it WM_DWMCOLORIZATIONCOLORCHANGED
//   close                    close the main window
// A channel starting with "core." or "app." stands for the Firebase core
// or app host API prefix. Values: null, true, false, integers, decimals,
// "texts", [lists], {maps: with, key: value}, and @<type> <value> for a
// custom type byte in front of a value.
#ifndef ENGINE_STANDIN_STANDIN_SCRIPT_H_
#define ENGINE_STANDIN_STANDIN_SCRIPT_H_

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

struct FlutterDesktopEngine;

namespace standin {

class Script {
 public:
  // Null when the file does not hold a script.
  static std::unique_ptr<Script> Load(const std::wstring& path);

  // Starts at the first frame; later steps come through the view's timers.
  void Start(FlutterDesktopEngine* engine, HWND view);
  // The view's WM_TIMER messages land here.
  void OnTimer(UINT_PTR timer);

  const std::wstring& transcript_text() const { return transcript_text_; }

 private:
  explicit Script(std::vector<std::string> lines);
  void Step();
  void Note(const std::string& line);
  void RunLine(const std::string& line);
  // True once the awaited reply came or will not come.
  bool CollectReply();
  void Finish();

  std::vector<std::string> lines_;
  size_t next_line_ = 0;
  FlutterDesktopEngine* engine_ = nullptr;
  HWND view_ = nullptr;
  uint64_t waiting_for_ = 0;
  ULONGLONG waiting_since_ = 0;
  bool finished_ = false;
  std::wstring transcript_file_;
  std::wstring transcript_text_;
};

}  // namespace standin

#endif  // ENGINE_STANDIN_STANDIN_SCRIPT_H_
