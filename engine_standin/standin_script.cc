// Reading a script and running it line by line: loading, the steps driven
// by the view's timers, requests and their replies, the end.
#include "standin_script.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "standin_internal.h"
#include "standin_script_internal.h"
#include "standin_script_values.h"

namespace standin {

// Runs a script in steps driven by the view's timers: awaiting a reply means arming a timer and
// returning to the message loop, so the host can go on working on the same thread. Load consumes
// the first line as the mark and parses the rest; a file that cannot be read fails the same test.
// Step runs lines until it must wait, a batch ends or the script does, and Finish then arms the
// optional close timer.
std::unique_ptr<Script> Script::Load(const std::wstring& path) {
  std::ifstream file(path.c_str(), std::ios::binary);
  std::string line;
  if (!std::getline(file, line) || !IsScriptFirstLine(line)) {
    std::fprintf(stderr,
                 "tillvo stand-in engine: %s is not a script: its first line "
                 "must be %s\n",
                 Narrow(path).c_str(), kScriptMark);
    std::fflush(stderr);
    return nullptr;
  }
  return std::unique_ptr<Script>(new Script(ReadScriptLines(file)));
}

Script::Script(std::vector<ScriptLine> lines) : lines_(std::move(lines)) {}

Script::~Script() = default;

void Script::Step() {
  // A window timer repeats until killed, so each step stops it and arms it again only if there is
  // more to wait for.
  KillTimer(view_, kScriptTimer);
  if (finished_) return;
  for (;;) {
    if (waiting_for_ && !CollectReply()) {
      SetTimer(view_, kScriptTimer, 10, nullptr);
      return;
    }
    // A batch also ends with the script, so one that expects more lines than remain still
    // completes.
    if (batch_ && (batch_->lines_left == 0 || next_line_ >= lines_.size())) {
      if (!CollectBatchReplies()) {
        SetTimer(view_, kScriptTimer, 10, nullptr);
        return;
      }
      batch_.reset();
      // The message loop turns between batches, as between Dart frames.
      SetTimer(view_, kScriptTimer, 0, nullptr);
      return;
    }
    if (next_line_ >= lines_.size()) break;
    // The index moves on before the line runs, so the step after a wait resumes at the following
    // line.
    const ScriptLine& line = lines_[next_line_++];
    if (batch_) {
      RunBatchLine(line);
    } else {
      RunLine(line);
    }
  }
  Finish();
}

bool Script::TakeReply(uint64_t delivery, Bytes* reply) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (!FlutterStandinGetResponse(engine_, delivery, &data, &size)) {
    return false;
  }
  reply->assign(data, data + size);
  // Long scripts run in constant memory: an answer taken is forgotten.
  FlutterStandinRetireDelivery(engine_, delivery);
  return true;
}

bool Script::CollectReply() {
  Bytes reply;
  // The reply is looked for before the time limit, so one that is already there is taken however
  // late this step runs.
  if (TakeReply(waiting_for_, &reply)) {
    Note("  reply: " + Describe(reply));
    Note("  reply bytes: " + Hex(reply));
  } else if (GetTickCount64() - waiting_since_ > kReplyPatienceMs) {
    Note("  no reply");
  } else {
    return false;
  }
  waiting_for_ = 0;
  return true;
}

uint64_t Script::Deliver(const std::string& channel, const Bytes& message) {
  return FlutterStandinDeliverMessage(engine_, ExpandChannel(channel).c_str(),
                                      message.data(), message.size());
}

void Script::NoteError(const ScriptLine& line, const LineError& error) {
  Note("  " + ScriptErrorText(line.number, error));
}

void Script::Finish() {
  finished_ = true;
  Note("end of script");
  ArmCloseTimer();
}

bool Script::ArmCloseTimer() {
  wchar_t value[32];
  DWORD length =
      GetEnvironmentVariableW(L"TILLVO_STANDIN_CLOSE_AFTER_MS", value, 32);
  // 0 means unset or empty; 32 or more means the value did not fit the buffer, which holds 31
  // characters and a terminator. A value of "500" asks for the close after 500 ms.
  if (length == 0 || length >= 32) return false;
  SetTimer(view_, kCloseTimer, static_cast<UINT>(_wtoi(value)), nullptr);
  return true;
}

void Script::OnTimer(UINT_PTR timer) {
  if (timer == kScriptTimer) {
    Step();
  } else if (timer == kCloseTimer) {
    // Stopped first so that the close is requested once, not at every interval.
    KillTimer(view_, kCloseTimer);
    PostMessageW(GetAncestor(view_, GA_ROOT), WM_CLOSE, 0, 0);
  }
}

}  // namespace standin
