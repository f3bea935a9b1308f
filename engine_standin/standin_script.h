// The stand-in engine's Dart side: a script, read from the file the host
// names as the AOT library (data\app.so), that talks to the host over its
// channels once the first frame is drawn, and a transcript of what was
// said, written to standard output, to a file (TILLVO_STANDIN_TRANSCRIPT, or
// tillvo-standin-transcript.txt in the temporary folder) and into the view
// (as many of its latest lines as fit).
// With TILLVO_STANDIN_CLOSE_AFTER_MS set, the main window is closed that
// long after the script's end, or after a `close` line. Platform thread
// only.
//
// The file's first line is "#!tillvo-standin-script"; a file without it is
// no program: the engine names it on standard error and does not start.
// Then one command a line (blank lines and lines starting with "#" are
// skipped):
//   send <channel> <value>   deliver the value, standard codec encoded
//   raw <channel> <hex>      deliver these bytes as they are ("0c 02 07")
//   window                   note the main window's place and state
//   resize <width> <height>  resize the main window (pixels, above 0)
//   dpichange <l> <t> <r> <b> [<dpi>]
//                            send WM_DPICHANGED suggesting this rectangle
//                            (pixels) for a monitor of <dpi> (96 to 480,
//                            144 when left out)
//   fontchange               send the main window WM_FONTCHANGE
//   themechange              send it WM_DWMCOLORIZATIONCOLORCHANGED
//   close                    close the main window
//   batch <count>            run the next <count> lines, all send or raw,
//                            one after the other without waiting for their
//                            replies in between; the transcript gets one
//                            line for the whole batch, counting its replies
//   sample                   note the process's private bytes and handles
//   quit                     post WM_QUIT, as a plugin library may
//   crash [thread | stack <KiB>]
//                            an access violation (a write to address 8) on
//                            the platform thread, or on a thread of its own,
//                            or on the platform thread with only <KiB> (4 to
//                            512) of its stack left; the transcript first
//                            names the thread
//   abort                    abort(), as the Assert level ends the process
//   modal <ms>               run a nested message loop, as a plugin's
//                            modal dialog does, until WM_QUIT (posted
//                            again for the loops outside it) or for <ms>
//                            milliseconds (above 0)
// A line that does not fit its command is noted as "script error: line N:
// <reason>" (N counts every line of the file, the first one included; a
// bad value is named as "line N, column C: <reason>", C counting
// characters from 1; an unknown command's reason lists the commands), and
// the script goes on; in a batch such a line counts as a script error.
//
// Channels: "core." and "app." stand for the Firebase core and app host
// API prefixes. The six Firebase channels and their requests:
//   core.initializeApp [name, @129 options]   create an app, or get the one
//                                             of that name unchanged
//   core.initializeCore null                  list every app
//   core.optionsFromResource null             an "unsupported" error
//   app.setAutomaticDataCollectionEnabled [name, bool]
//   app.setAutomaticResourceManagementEnabled [name, bool]
//   app.delete [name]
// The last three answer [null] and change nothing: by design an app stays
// in the list after delete. Each plugin library answers any value on
// "tillvo/plugins/<plugin name>" with "<plugin name> ready".
// @129 (options) is a list of fourteen texts or nulls, by slot number:
//   0 API key, 1 app ID, 2 messaging sender ID, 3 project ID (0 to 3
//   required), 4 unused, 5 database URL, 6 storage bucket, 7 unused,
//   8 tracking ID, 9 to 13 unused.
// Replies carry slots 0 to 3, 5 and 6; the other eight (4 and 7 to 13)
// always come back null, the tracking ID (8) included.
// @130 (an app in a reply) is a list of four: name, @129 options, null (the
// data-collection flag, never sent) and {} (extras, always empty).
//
// Values: null, true, false, integers, decimals, "texts", [lists],
// {maps: with, key: value}, and @<type> <value> for a custom type byte
// (128 to 255) in front of a value.
//
// The transcript: "arguments: [...]" lists the entry-point arguments;
// "registrar: <plugin> (firebase channels: N)" is each plugin registrar the
// host asked for, in order, with the number of the six Firebase channels
// already in place (0 before the Firebase core plugin registered, 6
// after); "first frame: main window hidden before it" tells whether the
// window was shown before the engine's first frame (the host shows it
// after). Then each script line as "> line", followed by "request bytes",
// "reply" (decoded) and "reply bytes", or "no reply" after 5 s, or "no
// handler on the channel". "window: visible, outer (x, y, w, h), client
// (0, 0, w, h), view (x, y, w, h)" gives the main window's rectangle on the
// screen, its client area, and the engine's view within the client area.
// A batch ends with "batch: R requests, N replies (V values, E errors, M
// empty, O other), W without reply, H without handler, S script errors, B
// engine rules broken": values are one-element replies, errors
// three-element ones, empty ones are what undecodable messages get.
// "process: private bytes P, handles H" is a sample; "crashing on thread
// T" comes before a crash; "modal loop for N ms" starts a modal loop and
// "modal loop ended by WM_QUIT after N ms" (or "by its time after") ends
// it. "end of script" ends
// it.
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
