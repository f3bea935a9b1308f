// The hand-over between the supervisor and the till it starts: one block of
// shared memory, made by the supervisor before the till starts and mapped
// by the till at the top of its entry, and the names both sides use to find
// each other. Both sides include this header and nothing else of the other.
//
// Ownership: the supervisor owns the mapping, the crash event and the
// handle to its own process, and lets the till inherit exactly these (and
// the standard handles); their values in the till are the supervisor's.
// The till maps the block once and keeps the view until it ends.
//
// Threads: every field has one writer, named beside it. The till writes its
// fields with plain stores of naturally aligned values, never with a system
// call, so that its message loop and crash paths stay cheap and safe; the
// supervisor only reads them, and only when it has reason to look. The
// crash fields are written once, by the one crashing thread that won the
// till's own claim, and published by setting crash_claimed.
#ifndef SUPERVISOR_HANDOVER_H_
#define SUPERVISOR_HANDOVER_H_

#include <cstdint>

namespace tillvo {

// In the till's environment: the mapping's handle value, in hexadecimal.
// The till removes it at once, so that nothing the till starts sees it.
constexpr wchar_t kHandoverVariable[] = L"TILLVO_SUPERVISOR_BLOCK";
// For developers: set to 1, tillvo.exe runs as the till alone, unsupervised,
// as it also does under a debugger.
constexpr wchar_t kUnsupervisedVariable[] = L"TILLVO_UNSUPERVISED";

constexpr uint32_t kHandoverMagic = 0x564C4954;  // "TILV"
constexpr uint32_t kHandoverVersion = 2;

// What ended the till through a crash path, for the supervisor's line.
enum class CrashCause : uint32_t {
  kNone = 0,
  kException = 1,         // an unhandled exception, on any thread
  kAbort = 2,             // abort(), in the host's runtime or ucrtbase
  kInvalidParameter = 3,  // a runtime function given an invalid parameter
  kPureCall = 4,          // a pure virtual function called
  kTerminate = 5,         // std::terminate
};

struct HandoverBlock {
  // Written by the supervisor before the till starts; read-only after.
  uint32_t magic;
  uint32_t version;
  uint32_t size;  // sizeof(HandoverBlock) as the supervisor built it
  uint32_t supervisor_process_id;
  // Inherited handle values: the supervisor's own process (SYNCHRONIZE),
  // signalled when the supervisor is gone, and the auto-reset event the
  // till sets once it has filled in the crash fields.
  uint64_t supervisor_process;
  uint64_t crash_event;
  // Inherited handle value: the auto-reset event the till's loop sets when
  // it begins a handling and watch_asleep was 1.
  uint64_t watch_wake_event;

  // Written by the till on its platform thread, plain stores; read by the
  // supervisor (hang detection). 0 until set.
  uint32_t platform_thread_id;
  uint32_t handling_message;  // the message id being handled
  uint64_t main_window;       // the main window's HWND
  // GetTickCount64() at which the top-level message loop began handling
  // the message it took; 0 while the loop waits in GetMessage.
  uint64_t handling_since_tick;

  // Written by the till, plain stores, read by the supervisor when the till
  // has ended, to say what ended it.
  // 1 once the till took WM_ENDSESSION ending the session: an end by
  // Windows that follows is the session's end, not a kill.
  uint32_t session_ending;
  // 1 once the entry returns after its loop; its exit code beside it.
  uint32_t loop_ended;
  int32_t loop_exit_code;
  // 1 once the process began an orderly exit (ExitProcess, which exit()
  // also ends in): the loop's own end, or a module's exit.
  uint32_t process_exiting;

  // The crash hand-over, written by the first crashing thread of the till,
  // which then sets crash_claimed to 1 (interlocked), sets crash_event and
  // waits for the supervisor; the supervisor reads them once crash_claimed
  // is 1, writes the line and the dump and ends the till with
  // crash_exit_code.
  volatile long crash_claimed;
  uint32_t crash_thread_id;
  uint32_t crash_exit_code;
  CrashCause crash_cause;
  uint32_t crash_exception_code;
  uint32_t reserved;
  // The address, in the till, of the crashed thread's EXCEPTION_POINTERS.
  uint64_t crash_exception_pointers;

  // Set to 1 (interlocked) by the supervisor before it stops looking at an
  // idle till; set back to 0 (interlocked) by the till's loop, which then
  // sets watch_wake_event, as its next handling begins.
  volatile long watch_asleep;
  uint32_t reserved_end;
};

}  // namespace tillvo

#endif  // SUPERVISOR_HANDOVER_H_
