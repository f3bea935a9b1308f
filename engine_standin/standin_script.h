// The stand-in engine's Dart side: a script, read from the file the host
// names as the AOT library (data\app.so), that talks to the host over its
// channels once the first frame is drawn, and the transcript of what was
// said. The script's language and the transcript's lines are described in
// engine_standin/SCRIPT.md. Platform thread only.
#ifndef ENGINE_STANDIN_STANDIN_SCRIPT_H_
#define ENGINE_STANDIN_STANDIN_SCRIPT_H_

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "standin_script_lines.h"

struct FlutterDesktopEngine;

namespace standin {

class Script {
 public:
  // Null, with a message on standard error naming the file, when it does
  // not hold a script.
  static std::unique_ptr<Script> Load(const std::wstring& path);
  ~Script();

  // Starts at the first frame; later steps come through the view's timers.
  void Start(FlutterDesktopEngine* engine, HWND view);
  // The view's WM_TIMER messages land here.
  void OnTimer(UINT_PTR timer);

  const std::wstring& transcript_text() const { return transcript_text_; }

 private:
  explicit Script(std::vector<ScriptLine> lines);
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
  void RunLine(const ScriptLine& line);
  void RunBatchLine(const ScriptLine& line);
  // "script error: line N[, column C]: reason" in the transcript.
  void NoteError(const ScriptLine& line, const LineError& error);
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

  std::vector<ScriptLine> lines_;
  size_t next_line_ = 0;
  FlutterDesktopEngine* engine_ = nullptr;
  HWND view_ = nullptr;
  uint64_t waiting_for_ = 0;
  ULONGLONG waiting_since_ = 0;
  bool finished_ = false;
  std::unique_ptr<Batch> batch_;
  std::wstring transcript_file_;
  std::wstring transcript_text_;
};

}  // namespace standin

#endif  // ENGINE_STANDIN_STANDIN_SCRIPT_H_
