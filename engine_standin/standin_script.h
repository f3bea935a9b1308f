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
//   batch <count>            run the next <count> lines, all send or raw,
//                            one after the other without waiting for their
//                            replies in between; the transcript gets one
//                            line for the whole batch, counting its replies
//   sample                   note the process's private bytes and handles
// A channel starting with "core." or "app." stands for the Firebase core
// or app host API prefix. Values: null, true, false, integers, decimals,
// "texts", [lists], {maps: with, key: value}, and @<type> <value> for a
// custom type byte in front of a value.
#ifndef ENGINE_STANDIN_STANDIN_SCRIPT_H_
#define ENGINE_STANDIN_STANDIN_SCRIPT_H_

#include <windows.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

struct FlutterDesktopEngine;

namespace standin {

struct Delivery;

class Script {
 public:
  // Null when the file does not hold a script.
  static std::unique_ptr<Script> Load(const std::wstring& path);
  ~Script();

  // Starts at the first frame; later steps come through the view's timers.
  void Start(FlutterDesktopEngine* engine, HWND view);
  // The view's WM_TIMER messages land here.
  void OnTimer(UINT_PTR timer);

  const std::wstring& transcript_text() const { return transcript_text_; }

 private:
  explicit Script(std::vector<std::string> lines);
  // What a batch has seen so far; the transcript line that ends it.
  struct Batch {
    size_t lines_left = 0;
    size_t requests = 0;
    size_t values = 0;
    size_t errors = 0;
    size_t empty = 0;
    size_t other = 0;
    size_t without_reply = 0;
    size_t without_handler = 0;
    size_t script_errors = 0;
    size_t rules_broken_before = 0;
    std::vector<uint64_t> pending;
    ULONGLONG sent_at = 0;  // 0 until every request went out
  };

  void Step();
  void Note(const std::string& line);
  void RunLine(const std::string& line);
  void RunBatchLine(const std::string& line);
  // Builds the request of a send or raw line; false, with `error` set,
  // when the line holds none.
  bool ParseRequest(const std::string& line, std::string* channel,
                    std::vector<uint8_t>* message, std::string* error);
  uint64_t Deliver(const std::string& channel,
                   const std::vector<uint8_t>& message);
  // The reply to a delivery, once the host gave one; the engine then
  // forgets the delivery.
  bool TakeReply(uint64_t delivery, std::vector<uint8_t>* reply);
  // True once the awaited reply came or will not come.
  bool CollectReply();
  // True once every reply of the batch came or will not come.
  bool CollectBatchReplies();
  void CountReply(const std::vector<uint8_t>& reply);
  void NoteProcessFigures();
  void Finish();
  // Closes the main window after TILLVO_STANDIN_CLOSE_AFTER_MS; false when
  // that is not set.
  bool ArmCloseTimer();

  std::vector<std::string> lines_;
  size_t next_line_ = 0;
  FlutterDesktopEngine* engine_ = nullptr;
  HWND view_ = nullptr;
  uint64_t waiting_for_ = 0;
  ULONGLONG waiting_since_ = 0;
  bool finished_ = false;
  std::unique_ptr<Batch> batch_;
  // Answered deliveries whose replies were taken, kept a while so that a
  // late second answer to one still finds its handle and is reported;
  // bounded, so that long scripts run in constant memory.
  std::deque<std::unique_ptr<Delivery>> retired_;
  std::wstring transcript_file_;
  std::wstring transcript_text_;
};

}  // namespace standin

#endif  // ENGINE_STANDIN_STANDIN_SCRIPT_H_
