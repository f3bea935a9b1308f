#include "supervisor.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "crash_dump.h"
#include "handover.h"
#include "log_file.h"
#include "minidump.h"
#include "platform/text_conversion.h"
#include "platform/unique_handle.h"
#include "stream_routes.h"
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

// What ended the till: the one place where its end is told apart, and where
// the supervisor decides what comes after it.
enum class TillEnd {
  kClosed,              // its entry returned after the message loop
  kModuleExit,          // exit() or ExitProcess from elsewhere
  kCrash,               // a crash it handed over
  kUnhandledException,  // an exception's code, no handler ran: a fast-fail
  kSessionEnd,          // ended by Windows after the end of the session
  kEndedFromOutside,    // ended by another process
};

TillEnd ClassifyEnd(const HandoverBlock& block, DWORD exit_code,
                    bool crash_handled) {
  if (crash_handled) return TillEnd::kCrash;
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
  DWORD error;
};

DWORD WINAPI WriteDumpOfJob(void* parameter) {
  auto& job = *static_cast<DumpJob*>(parameter);
  job.error = job.writer->Write(job.process, job.process_id, job.path,
                                job.thread_id, job.exception, true);
  return 0;
}

class Supervisor {
 public:
  Supervisor(const char* version, std::vector<std::string> arguments)
      : version_(version), arguments_(std::move(arguments)) {}

  bool Start();
  void MakeWindow();
  int Run();
  void NoteLaterStart(const std::string& line, void (*bring_to_front)(HWND));

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam,
                                     LPARAM lparam) noexcept;
  bool MakeBlock();
  bool StartTill(HANDLE input, HANDLE output, HANDLE error);
  void CollectOutput();
  void CloseLines();
  void WriteLog(const std::string& text);
  void HandleCrash();
  void EndForSession();
  int FinishRun();

  const char* version_;
  const std::vector<std::string> arguments_;
  StreamRoutes routes_;
  std::unique_ptr<LogWriter> log_;
  StreamReader readers_[2];
  LineAssembler lines_[2];

  firebase::UniqueHandle mapping_;
  firebase::UniqueMappedView view_;
  HandoverBlock* block_ = nullptr;
  firebase::UniqueHandle own_process_;
  firebase::UniqueHandle crash_event_;
  firebase::UniqueWindow window_;

  firebase::UniqueHandle till_;
  DWORD till_id_ = 0;
  bool crash_handled_ = false;
};

bool Supervisor::Start() {
  ProcessStreams streams;
  routes_ = DecideStreamRoutes(streams);
  log_ = streams.TakeLog();
  firebase::UniqueHandle console;
  if (routes_.output == StreamRoute::kConsole ||
      routes_.error == StreamRoute::kConsole) {
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    console = firebase::UniqueHandle(
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                    OPEN_EXISTING, 0, nullptr));
  }
  // The till's end of each stream: the supervisor's own target, the
  // console, or a pipe to the log.
  firebase::UniqueHandle kept[2];
  firebase::UniqueFileHandle piped[2];
  HANDLE till_ends[2] = {};
  const StreamRoute routes[2] = {routes_.output, routes_.error};
  const DWORD standard[2] = {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 2; ++i) {
    std::string error;
    if (routes[i] == StreamRoute::kConsole) {
      till_ends[i] = console.get();
    } else if (routes[i] == StreamRoute::kLogFile &&
               readers_[i].Create(i + 1, &piped[i], &error)) {
      till_ends[i] = piped[i].get();
    } else if (routes[i] == StreamRoute::kKept) {
      kept[i] = InheritableCopy(GetStdHandle(standard[i]));
      till_ends[i] = kept[i].get();
    }
  }
  firebase::UniqueHandle input =
      InheritableCopy(GetStdHandle(STD_INPUT_HANDLE));
  return MakeBlock() && StartTill(input.get(), till_ends[0], till_ends[1]);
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
  if (!view_ || !crash_event_ ||
      !DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(),
                       GetCurrentProcess(), own_process_.put(), SYNCHRONIZE,
                       TRUE, 0)) {
    return false;
  }
  block_ = static_cast<HandoverBlock*>(view_.get());
  block_->magic = tillvo::kHandoverMagic;
  block_->version = tillvo::kHandoverVersion;
  block_->size = sizeof(HandoverBlock);
  block_->supervisor_process_id = GetCurrentProcessId();
  block_->supervisor_process = reinterpret_cast<uintptr_t>(own_process_.get());
  block_->crash_event = reinterpret_cast<uintptr_t>(crash_event_.get());
  return true;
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

bool Supervisor::StartTill(HANDLE input, HANDLE output, HANDLE error) {
  // Only what the till needs is inherited.
  std::vector<HANDLE> inherited = {mapping_.get(), own_process_.get(),
                                   crash_event_.get()};
  for (HANDLE handle : {input, output, error}) {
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
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error;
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
      return TRUE;
    case WM_ENDSESSION:
      if (wparam && supervisor) supervisor->EndForSession();
      return 0;
    case WM_CLOSE:
      // The supervisor ends when the till has.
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
  const std::wstring path = folder + L"\\" + name;
  char line[1024];
  FormatCrashLine(
      line, sizeof(line), CrashCauseText(block_->crash_cause),
      block_->crash_exception_code, block_->crash_thread_id,
      firebase::NativeToUtf8(folder).c_str(),
      folder.empty() ? nullptr : firebase::NativeToUtf8(name).c_str());
  const bool to_log = routes_.error == StreamRoute::kLogFile && log_;
  const auto say = [&](const std::string& text) {
    if (to_log) {
      WriteLog(text);
    } else {
      DWORD written = 0;
      WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(),
                static_cast<DWORD>(text.size()), &written, nullptr);
    }
  };
  say(line);
  if (!folder.empty()) {
    MinidumpWriter writer;
    DumpJob job = {&writer,
                   till_.get(),
                   till_id_,
                   path.c_str(),
                   block_->crash_thread_id,
                   reinterpret_cast<EXCEPTION_POINTERS*>(static_cast<uintptr_t>(
                       block_->crash_exception_pointers)),
                   ERROR_TIMEOUT};
    firebase::UniqueHandle thread(
        CreateThread(nullptr, kDumpThreadStack, WriteDumpOfJob, &job,
                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread ||
        WaitForSingleObject(thread.get(), kDumpLimitMs) != WAIT_OBJECT_0) {
      // The job stays with the stuck thread until the process ends.
      TerminateProcess(till_.get(), block_->crash_exit_code);
      say("tillvo: no crash dump: the writer did not finish\r\n");
      ExitProcess(static_cast<UINT>(FinishRun()));
    }
    if (job.error != 0) {
      say("tillvo: no crash dump (error " + std::to_string(job.error) +
          ")\r\n");
    }
  }
  TerminateProcess(till_.get(), block_->crash_exit_code);
}

int Supervisor::Run() {
  for (;;) {
    HANDLE waits[4] = {till_.get(), crash_event_.get()};
    DWORD count = crash_handled_ ? 1 : 2;
    for (StreamReader& reader : readers_) {
      if (reader.open()) waits[count++] = reader.event();
    }
    const DWORD woken = MsgWaitForMultipleObjectsEx(
        count, waits, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woken == WAIT_OBJECT_0) break;
    if (woken == WAIT_OBJECT_0 + count) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&message);
      }
    } else if (woken == WAIT_OBJECT_0 + 1 && !crash_handled_) {
      HandleCrash();
    } else if (woken == WAIT_FAILED) {
      break;
    } else {
      CollectOutput();
    }
  }
  return FinishRun();
}

// What is in the pipes is taken, without waiting for whatever else holds
// them open (the till's own children), then the last line.
int Supervisor::FinishRun() {
  WaitForSingleObject(till_.get(), INFINITE);
  DWORD exit_code = 0;
  GetExitCodeProcess(till_.get(), &exit_code);
  if (log_) {
    CloseLines();
    SYSTEMTIME now;
    GetSystemTime(&now);
    const TillEnd end = ClassifyEnd(*block_, exit_code, crash_handled_);
    WriteLog(RunEndLine(now, till_id_, exit_code, EndCause(end)));
    log_->Finish(kLogFinishTimeoutMs);
  }
  return static_cast<int>(exit_code);
}

// The one running, for the answer to a later start.
Supervisor* g_supervisor = nullptr;

}  // namespace

void NoteLaterStart(const std::string& line, void (*bring_to_front)(HWND)) {
  if (g_supervisor) g_supervisor->NoteLaterStart(line, bring_to_front);
}

bool SuperviseTill(const char* version, std::vector<std::string> arguments,
                   const std::function<void()>& while_till_starts,
                   int* exit_code) {
  Supervisor supervisor(version, std::move(arguments));
  if (!supervisor.Start()) return false;
  g_supervisor = &supervisor;
  while_till_starts();
  supervisor.MakeWindow();
  *exit_code = supervisor.Run();
  g_supervisor = nullptr;
  return true;
}
