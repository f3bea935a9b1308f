#include "supervisor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crash_dump.h"
#include "handover.h"
#include "hang_watch.h"
#include "log_file.h"
#include "minidump.h"
#include "platform/text_conversion.h"
#include "platform/unique_handle.h"
#include "restart_budget.h"
#include "stream_routes.h"
#include "supervision_policy.h"
#include "till_output.h"

namespace {

using tillvo::CrashCause;
using tillvo::HandoverBlock;

constexpr wchar_t kWindowClass[] = L"tillvo supervisor";
// Windows ends processes of higher levels first; the till has the default,
// 0x280, and the supervisor goes after it, to record its end.
constexpr DWORD kShutdownLevel = 0x180;
// What Windows leaves a process after the end of its session.
constexpr DWORD kSessionEndWaitMs = 4500;
// A dump writer stuck in the crashed process's state does not keep the
// till from ending.
constexpr DWORD kDumpLimitMs = 60000;
constexpr DWORD kDumpThreadStack = 256 * 1024;
// Between a till's end and its restart: a till that fails at once does not
// spin, and what ended it has let go of its files.
constexpr DWORD kRestartPauseMs = 1000;

// What ended the till: the one place where its end is told apart, and where
// the supervisor decides what comes after it.
enum class TillEnd {
  kClosed,              // its entry returned after the message loop
  kModuleExit,          // exit() or ExitProcess from elsewhere
  kCrash,               // a crash it handed over
  kHang,                // ended by the supervisor as hung
  kUnhandledException,  // an exception's code, no handler ran: a fast-fail
  kSessionEnd,          // ended by Windows after the end of the session
  kEndedFromOutside,    // ended by another process
};

TillEnd ClassifyEnd(const HandoverBlock& block, DWORD exit_code,
                    bool crash_handled, bool hung) {
  if (crash_handled) return TillEnd::kCrash;
  if (hung) return TillEnd::kHang;
  if (block.loop_ended) return TillEnd::kClosed;
  if (block.process_exiting) return TillEnd::kModuleExit;
  if (block.session_ending) return TillEnd::kSessionEnd;
  if ((exit_code & 0xF0000000u) == 0xC0000000u) {
    return TillEnd::kUnhandledException;
  }
  return TillEnd::kEndedFromOutside;
}

const char* EndCause(TillEnd end) {
  switch (end) {
    case TillEnd::kClosed:
      return "closed";
    case TillEnd::kModuleExit:
      return "exit code set by a module";
    case TillEnd::kCrash:
      return "crashed";
    case TillEnd::kHang:
      return "ended as hung";
    case TillEnd::kUnhandledException:
      return "ended by an exception that no handler saw";
    case TillEnd::kSessionEnd:
      return "ended by Windows after the end of the session";
    case TillEnd::kEndedFromOutside:
      return "ended by another process";
  }
  return "";
}

const char* CrashCauseText(CrashCause cause) {
  switch (cause) {
    case CrashCause::kAbort:
      return "abort()";
    case CrashCause::kInvalidParameter:
      return "invalid parameter";
    case CrashCause::kPureCall:
      return "pure call";
    case CrashCause::kTerminate:
      return "terminate";
    default:
      return "exception";
  }
}

bool WriteWhole(HANDLE file, const std::string& text) {
  DWORD written = 0;
  return WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written,
                   nullptr) &&
         written == text.size();
}

firebase::UniqueHandle InheritableCopy(HANDLE handle) {
  firebase::UniqueHandle copy;
  if (handle && handle != INVALID_HANDLE_VALUE) {
    DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(),
                    copy.put(), 0, TRUE, DUPLICATE_SAME_ACCESS);
  }
  return copy;
}

// What a dump's thread writes with.
struct DumpJob {
  const MinidumpWriter* writer;
  HANDLE process;
  DWORD process_id;
  const wchar_t* path;
  DWORD thread_id;
  EXCEPTION_POINTERS* exception;
  const char* comment;
  DWORD error;
};

DWORD WINAPI WriteDumpOfJob(void* parameter) {
  auto& job = *static_cast<DumpJob*>(parameter);
  job.error =
      job.writer->Write(job.process, job.process_id, job.path, job.thread_id,
                        job.exception, true, job.comment);
  return 0;
}

// The cause a restart names, or null when the end calls for none.
const char* RestartCause(TillEnd end) {
  switch (end) {
    case TillEnd::kCrash:
    case TillEnd::kUnhandledException:
      return "a crash";
    case TillEnd::kHang:
      return "a hang";
    default:
      return nullptr;
  }
}

class Supervisor {
 public:
  Supervisor(const char* version, std::vector<std::string> arguments)
      : version_(version), arguments_(std::move(arguments)) {}

  bool Start(const std::wstring& install_key);
  void MakeWindow();
  int Run();
  void NoteLaterStart(const std::string& line, void (*bring_to_front)(HWND));

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam,
                                     LPARAM lparam) noexcept;
  bool MakeBlock();
  void PrepareBlock();
  bool StartTill();
  void WatchTill();
  uint64_t LookForHang();
  void HandleHang(const HandlingSeen& handling, uint64_t now_tick);
  void PumpMessages();
  void CollectOutput();
  void CloseLines();
  void WriteLog(const std::string& text);
  void Say(const std::string& text);
  void HandleCrash();
  void DumpTill(const std::wstring& path, DWORD thread_id,
                EXCEPTION_POINTERS* exception, const char* comment,
                DWORD exit_code);
  void EndForSession();
  TillEnd RecordEnd();
  bool RestartAfter(TillEnd end);
  bool PauseBeforeRestart();
  int FinishRun();

  const char* version_;
  const std::vector<std::string> arguments_;
  SupervisionPolicy policy_;
  RestartBudget restarts_;
  StreamRoutes routes_;
  // The till's standard input, output and error, the same for every start,
  // and what holds them.
  HANDLE till_streams_[3] = {};
  firebase::UniqueHandle input_;
  firebase::UniqueHandle console_;
  firebase::UniqueHandle kept_[2];
  firebase::UniqueFileHandle piped_[2];
  std::unique_ptr<LogWriter> log_;
  StreamReader readers_[2];
  LineAssembler lines_[2];

  firebase::UniqueHandle mapping_;
  firebase::UniqueMappedView view_;
  HandoverBlock* block_ = nullptr;
  firebase::UniqueHandle own_process_;
  firebase::UniqueHandle crash_event_;
  firebase::UniqueHandle watch_wake_;
  firebase::UniqueWindow window_;
  // Set by a session's end or an installer's close.
  bool restarts_stopped_ = false;

  // The till of this run.
  firebase::UniqueHandle till_;
  DWORD till_id_ = 0;
  bool crash_handled_ = false;
  bool hung_ = false;
  bool end_recorded_ = false;
  DWORD exit_code_ = 0;
};

bool Supervisor::Start(const std::wstring& install_key) {
  ProcessStreams streams(install_key);
  routes_ = DecideStreamRoutes(streams);
  log_ = streams.TakeLog();
  if (routes_.output == StreamRoute::kConsole ||
      routes_.error == StreamRoute::kConsole) {
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    console_ = firebase::UniqueHandle(
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                    OPEN_EXISTING, 0, nullptr));
  }
  // The till's end of each stream: the supervisor's own target, the
  // console, or a pipe to the log. Kept open for the till's restarts.
  const StreamRoute routes[2] = {routes_.output, routes_.error};
  const DWORD standard[2] = {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 2; ++i) {
    std::string error;
    if (routes[i] == StreamRoute::kConsole) {
      till_streams_[i + 1] = console_.get();
    } else if (routes[i] == StreamRoute::kLogFile &&
               readers_[i].Create(i + 1, &piped_[i], &error)) {
      till_streams_[i + 1] = piped_[i].get();
    } else if (routes[i] == StreamRoute::kKept) {
      kept_[i] = InheritableCopy(GetStdHandle(standard[i]));
      till_streams_[i + 1] = kept_[i].get();
    }
  }
  input_ = InheritableCopy(GetStdHandle(STD_INPUT_HANDLE));
  till_streams_[0] = input_.get();
  if (!MakeBlock() || !StartTill()) return false;
  // Once the till starts: its start does not wait for the registry.
  std::vector<std::string> policy_problems;
  policy_ =
      ReadSupervisionPolicy(HKEY_LOCAL_MACHINE, kPolicyKey, &policy_problems);
  for (const std::string& problem : policy_problems) {
    Say("tillvo: policy: " + problem + "\r\n");
  }
  return true;
}

bool Supervisor::MakeBlock() {
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  mapping_ = firebase::UniqueHandle(
      CreateFileMappingW(INVALID_HANDLE_VALUE, &inheritable, PAGE_READWRITE, 0,
                         sizeof(HandoverBlock), nullptr));
  if (!mapping_) return false;
  view_ = firebase::UniqueMappedView(
      MapViewOfFile(mapping_.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0,
                    sizeof(HandoverBlock)));
  crash_event_ =
      firebase::UniqueHandle(CreateEventW(&inheritable, FALSE, FALSE, nullptr));
  watch_wake_ =
      firebase::UniqueHandle(CreateEventW(&inheritable, FALSE, FALSE, nullptr));
  if (!view_ || !crash_event_ || !watch_wake_ ||
      !DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(),
                       GetCurrentProcess(), own_process_.put(), SYNCHRONIZE,
                       TRUE, 0)) {
    return false;
  }
  block_ = static_cast<HandoverBlock*>(view_.get());
  return true;
}

// A block as a new till finds it: nothing of an earlier till's left, and
// the watch asleep until the till's first handling.
void Supervisor::PrepareBlock() {
  std::memset(block_, 0, sizeof(HandoverBlock));
  block_->magic = tillvo::kHandoverMagic;
  block_->version = tillvo::kHandoverVersion;
  block_->size = sizeof(HandoverBlock);
  block_->supervisor_process_id = GetCurrentProcessId();
  block_->supervisor_process = reinterpret_cast<uintptr_t>(own_process_.get());
  block_->crash_event = reinterpret_cast<uintptr_t>(crash_event_.get());
  block_->watch_wake_event = reinterpret_cast<uintptr_t>(watch_wake_.get());
  block_->watch_asleep = 1;
  ResetEvent(crash_event_.get());
  ResetEvent(watch_wake_.get());
}

void Supervisor::MakeWindow() {
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kWindowClass;
  RegisterClassW(&window_class);
  window_ = firebase::UniqueWindow(
      CreateWindowExW(0, kWindowClass, kWindowClass, WS_OVERLAPPED, 0, 0, 0, 0,
                      nullptr, nullptr, GetModuleHandleW(nullptr), this));
  // Without a window (no desktop) the till is still supervised.
  SetProcessShutdownParameters(kShutdownLevel, 0);
}

bool Supervisor::StartTill() {
  PrepareBlock();
  crash_handled_ = false;
  hung_ = false;
  end_recorded_ = false;
  // Only what the till needs is inherited.
  std::vector<HANDLE> inherited = {mapping_.get(), own_process_.get(),
                                   crash_event_.get(), watch_wake_.get()};
  for (HANDLE handle : till_streams_) {
    if (handle && std::find(inherited.begin(), inherited.end(), handle) ==
                      inherited.end()) {
      inherited.push_back(handle);
    }
  }
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes_space(size);
  auto* attributes =
      reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_space.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return false;
  const bool listed = UpdateProcThreadAttribute(
      attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
      inherited.size() * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOW own = {};
  own.cb = sizeof(own);
  GetStartupInfoW(&own);
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags =
      STARTF_USESTDHANDLES | (own.dwFlags & STARTF_USESHOWWINDOW);
  startup.StartupInfo.wShowWindow = own.wShowWindow;
  startup.StartupInfo.hStdInput = till_streams_[0];
  startup.StartupInfo.hStdOutput = till_streams_[1];
  startup.StartupInfo.hStdError = till_streams_[2];
  startup.lpAttributeList = attributes;

  wchar_t program[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::wstring command_line = GetCommandLineW();
  wchar_t handle_value[32];
  std::swprintf(handle_value, 32, L"%llx",
                static_cast<unsigned long long>(
                    reinterpret_cast<uintptr_t>(mapping_.get())));
  // In the environment the till inherits, and only for its start.
  SetEnvironmentVariableW(tillvo::kHandoverVariable, handle_value);
  PROCESS_INFORMATION started = {};
  const bool created =
      listed && length > 0 && length < MAX_PATH &&
      CreateProcessW(program, &command_line[0], nullptr, nullptr, TRUE,
                     EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                     &startup.StartupInfo, &started);
  SetEnvironmentVariableW(tillvo::kHandoverVariable, nullptr);
  DeleteProcThreadAttributeList(attributes);
  if (!created) return false;
  till_ = firebase::UniqueHandle(started.hProcess);
  firebase::UniqueHandle thread(started.hThread);
  till_id_ = started.dwProcessId;
  // A restarted till's window comes up in front, as the first one's did.
  AllowSetForegroundWindow(till_id_);
  if (log_) {
    SYSTEMTIME now;
    GetSystemTime(&now);
    WriteLog(RunStartLine(now, version_, till_id_, arguments_));
  }
  return true;
}

LRESULT CALLBACK Supervisor::WindowProc(HWND window, UINT message,
                                        WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* supervisor =
      reinterpret_cast<Supervisor*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_QUERYENDSESSION:
      // Also an installer's request to close (ENDSESSION_CLOSEAPP): the
      // till is not started again.
      if (supervisor) supervisor->restarts_stopped_ = true;
      return TRUE;
    case WM_ENDSESSION:
      if (!supervisor) return 0;
      if (wparam) supervisor->EndForSession();
      // A session end called off allows restarts again.
      supervisor->restarts_stopped_ = wparam != 0;
      return 0;
    case WM_CLOSE:
      // The supervisor ends when the till has, which is not started again.
      if (supervisor) supervisor->restarts_stopped_ = true;
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Windows may end this process once the handling returns: the till's end,
// which comes first, is recorded here.
void Supervisor::EndForSession() {
  if (WaitForSingleObject(till_.get(), kSessionEndWaitMs) != WAIT_OBJECT_0) {
    return;
  }
  ExitProcess(static_cast<UINT>(FinishRun()));
}

void Supervisor::WriteLog(const std::string& text) {
  if (log_ && !text.empty()) WriteWhole(log_->pipe(), text);
}

// A line of the supervisor's own: where the till's errors go.
void Supervisor::Say(const std::string& text) {
  if (routes_.error == StreamRoute::kLogFile && log_) {
    WriteLog(text);
  } else {
    WriteWhole(GetStdHandle(STD_ERROR_HANDLE), text);
  }
}

void Supervisor::PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    DispatchMessageW(&message);
  }
}

void Supervisor::CollectOutput() {
  for (int i = 0; i < 2; ++i) {
    if (!readers_[i].open()) continue;
    std::string bytes;
    readers_[i].Collect(&bytes);
    std::string lines;
    lines_[i].Add(bytes.data(), bytes.size(), &lines);
    WriteLog(lines);
  }
}

// Before a line of the supervisor's own: what the till wrote up to now,
// its open lines ended.
void Supervisor::CloseLines() {
  for (int i = 0; i < 2; ++i) {
    std::string bytes;
    readers_[i].Drain(&bytes);
    std::string lines;
    lines_[i].Add(bytes.data(), bytes.size(), &lines);
    lines_[i].Close(&lines);
    WriteLog(lines);
  }
}

void Supervisor::NoteLaterStart(const std::string& line,
                                void (*bring_to_front)(HWND)) {
  CloseLines();
  WriteLog(line);
  bring_to_front(
      reinterpret_cast<HWND>(static_cast<uintptr_t>(block_->main_window)));
}

// The line, then the dump, then the till's end with the crash's code.
void Supervisor::HandleCrash() {
  if (InterlockedCompareExchange(&block_->crash_claimed, 0, 0) != 1) return;
  crash_handled_ = true;
  CloseLines();
  SYSTEMTIME now;
  GetSystemTime(&now);
  const std::wstring folder = CrashDumpFolder();
  const std::wstring name = CrashDumpName(now, till_id_);
  char line[1024];
  FormatCrashLine(
      line, sizeof(line), CrashCauseText(block_->crash_cause),
      block_->crash_exception_code, block_->crash_thread_id,
      firebase::NativeToUtf8(folder).c_str(),
      folder.empty() ? nullptr : firebase::NativeToUtf8(name).c_str());
  Say(line);
  if (!folder.empty()) {
    DumpTill(folder + L"\\" + name, block_->crash_thread_id,
             reinterpret_cast<EXCEPTION_POINTERS*>(
                 static_cast<uintptr_t>(block_->crash_exception_pointers)),
             nullptr, block_->crash_exit_code);
  }
  TerminateProcess(till_.get(), block_->crash_exit_code);
}

// The line, then a dump of the whole process with the platform thread named
// in its comment (a hang has no exception to point at it), then the till's
// end with the hang's code.
void Supervisor::HandleHang(const HandlingSeen& handling, uint64_t now_tick) {
  hung_ = true;
  CloseLines();
  const std::string line =
      HangLine(handling.message, (now_tick - handling.since_tick) / 1000);
  Say(line);
  const std::string comment =
      line.substr(0, line.find_last_not_of("\r\n") + 1) + " (platform thread " +
      std::to_string(block_->platform_thread_id) + ")";
  SYSTEMTIME now;
  GetSystemTime(&now);
  const std::wstring folder = CrashDumpFolder();
  if (!folder.empty()) {
    DumpTill(folder + L"\\" + CrashDumpName(now, till_id_), 0, nullptr,
             comment.c_str(), kHangExitCode);
  }
  TerminateProcess(till_.get(), kHangExitCode);
}

// Writes the till's dump at `path` on a thread of its own: a writer stuck in
// the till's state ends the till with `exit_code` after kDumpLimitMs, and
// the supervisor with it.
void Supervisor::DumpTill(const std::wstring& path, DWORD thread_id,
                          EXCEPTION_POINTERS* exception, const char* comment,
                          DWORD exit_code) {
  MinidumpWriter writer;
  DumpJob job = {&writer,   till_.get(), till_id_, path.c_str(),
                 thread_id, exception,   comment,  ERROR_TIMEOUT};
  firebase::UniqueHandle thread(
      CreateThread(nullptr, kDumpThreadStack, WriteDumpOfJob, &job,
                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread ||
      WaitForSingleObject(thread.get(), kDumpLimitMs) != WAIT_OBJECT_0) {
    // The job stays with the stuck thread until the process ends.
    TerminateProcess(till_.get(), exit_code);
    Say("tillvo: no crash dump: the writer did not finish\r\n");
    ExitProcess(static_cast<UINT>(FinishRun()));
  }
  if (job.error != 0) {
    Say("tillvo: no crash dump (error " + std::to_string(job.error) + ")\r\n");
  }
}

int Supervisor::Run() {
  while (true) {
    WatchTill();
    if (!RestartAfter(RecordEnd())) break;
  }
  return FinishRun();
}

// Until the till has ended: its output, its crash, and a look for a hang
// every LookIntervalMs while it handles a message, none while it idles.
void Supervisor::WatchTill() {
  uint64_t next_look_tick = 0;  // 0: until the till's loop wakes the watch
  for (;;) {
    HANDLE waits[5] = {till_.get(), watch_wake_.get(), crash_event_.get()};
    DWORD count = crash_handled_ || hung_ ? 2 : 3;
    for (StreamReader& reader : readers_) {
      if (reader.open()) waits[count++] = reader.event();
    }
    DWORD timeout = INFINITE;
    if (next_look_tick != 0) {
      const uint64_t now = GetTickCount64();
      timeout =
          now < next_look_tick ? static_cast<DWORD>(next_look_tick - now) : 0;
    }
    const DWORD woken = MsgWaitForMultipleObjectsEx(
        count, waits, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED) return;
    if (woken == WAIT_TIMEOUT) {
      next_look_tick = hung_ ? 0 : LookForHang();
    } else if (woken == WAIT_OBJECT_0 + 1) {
      if (next_look_tick == 0 && !hung_) {
        next_look_tick =
            GetTickCount64() + LookIntervalMs(policy_.hang_limit_seconds);
      }
    } else if (woken == WAIT_OBJECT_0 + count) {
      PumpMessages();
    } else if (woken == WAIT_OBJECT_0 + 2 && count > 2 && !crash_handled_ &&
               !hung_) {
      HandleCrash();
    } else {
      CollectOutput();
    }
  }
}

// The tick of the next look, or 0 when the till idles: the watch then
// sleeps until the till's next handling wakes it.
uint64_t Supervisor::LookForHang() {
  // Before the handling is read: see the block.
  InterlockedExchange(&block_->watch_asleep, 1);
  const HandlingSeen handling = ReadHandling(*block_);
  if (handling.since_tick == 0) return 0;
  const uint32_t limit = policy_.hang_limit_seconds;
  if (OverLimit(handling, GetTickCount64(), limit) &&
      AnswersNot(reinterpret_cast<HWND>(
          static_cast<uintptr_t>(block_->main_window))) &&
      ReadHandling(*block_).since_tick == handling.since_tick) {
    HandleHang(handling, GetTickCount64());
    return 0;
  }
  return GetTickCount64() + LookIntervalMs(limit);
}

// The till's end, its cause in the run's last line. What is in the pipes is
// taken, without waiting for whatever else holds them open (the till's own
// children).
TillEnd Supervisor::RecordEnd() {
  WaitForSingleObject(till_.get(), INFINITE);
  GetExitCodeProcess(till_.get(), &exit_code_);
  const TillEnd end = ClassifyEnd(*block_, exit_code_, crash_handled_, hung_);
  if (log_ && !end_recorded_) {
    CloseLines();
    SYSTEMTIME now;
    GetSystemTime(&now);
    WriteLog(RunEndLine(now, till_id_, exit_code_, EndCause(end)));
  }
  end_recorded_ = true;
  return end;
}

// Starts the till again after a crash or a hang, when the policy allows it,
// no session end or installer asked it to close, and the restarts of the
// last ten minutes leave room; each says why, and so does the refusal.
bool Supervisor::RestartAfter(TillEnd end) {
  const char* cause = RestartCause(end);
  if (!cause || !policy_.restart_after_crash || restarts_stopped_ ||
      block_->session_ending) {
    return false;
  }
  const int attempt = restarts_.Take(GetTickCount64());
  char line[256];
  if (attempt == 0) {
    std::snprintf(line, sizeof(line),
                  "---- tillvo not restarting the till after %s: it was "
                  "restarted %d times within %d minutes; ending with exit "
                  "code 0x%08lX\r\n",
                  cause, kRestartsWithinWindow,
                  static_cast<int>(kRestartWindowMs / 60000),
                  static_cast<unsigned long>(exit_code_));
    Say(line);
    return false;
  }
  if (!PauseBeforeRestart()) return false;
  std::snprintf(line, sizeof(line),
                "---- tillvo restarting the till after %s (attempt %d of %d "
                "within %d minutes)\r\n",
                cause, attempt, kRestartsWithinWindow,
                static_cast<int>(kRestartWindowMs / 60000));
  Say(line);
  if (StartTill()) return true;
  Say("---- tillvo could not restart the till (error " +
      std::to_string(GetLastError()) + ")\r\n");
  return false;
}

// Takes the window's messages meanwhile: a session's end or an installer's
// close in the pause calls the restart off.
bool Supervisor::PauseBeforeRestart() {
  const uint64_t until = GetTickCount64() + kRestartPauseMs;
  for (uint64_t now = GetTickCount64(); now < until && !restarts_stopped_;
       now = GetTickCount64()) {
    if (MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(until - now),
                                    QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE) == WAIT_OBJECT_0) {
      PumpMessages();
    }
  }
  return !restarts_stopped_;
}

// The last till's end recorded, the log written out; the last till's code.
int Supervisor::FinishRun() {
  RecordEnd();
  if (log_) log_->Finish(kLogFinishTimeoutMs);
  return static_cast<int>(exit_code_);
}

// The one running, for the answer to a later start.
Supervisor* g_supervisor = nullptr;

}  // namespace

void NoteLaterStart(const std::string& line, void (*bring_to_front)(HWND)) {
  if (g_supervisor) g_supervisor->NoteLaterStart(line, bring_to_front);
}

bool SuperviseTill(const char* version, std::vector<std::string> arguments,
                   const std::wstring& install_key,
                   const std::function<void()>& while_till_starts,
                   int* exit_code) {
  Supervisor supervisor(version, std::move(arguments));
  if (!supervisor.Start(install_key)) return false;
  g_supervisor = &supervisor;
  while_till_starts();
  supervisor.MakeWindow();
  *exit_code = supervisor.Run();
  g_supervisor = nullptr;
  return true;
}
