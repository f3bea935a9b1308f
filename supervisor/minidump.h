// Minidumps through the system's dbghelp.dll, loaded once by full path (never
// a dbghelp.dll from the application's folder or the current one): the
// thread and module lists, and the exception stream with the code and the
// faulting thread. Used by the supervisor for the till it supervises, and
// by a till whose supervisor is gone for itself. Write allocates nothing,
// so that a crashed process can call it; one thread at a time.
#ifndef SUPERVISOR_MINIDUMP_H_
#define SUPERVISOR_MINIDUMP_H_

#include <windows.h>

#include <dbghelp.h>

#include "platform/unique_handle.h"

class MinidumpWriter {
 public:
  // Loads dbghelp.dll; a writer without it writes nothing.
  MinidumpWriter();

  // Writes the dump of `process` into a new file at `path`, with the
  // exception at `exception` on thread `thread_id` (none when `exception`
  // is null); `exception` is an address in `process` when
  // `in_dumped_process`. A `comment`, when not null, goes into the dump's
  // comment stream. A dump cut off, by a failure or by the end of the
  // writing process, leaves no file. 0, or the error that stopped it.
  DWORD Write(HANDLE process, DWORD process_id, const wchar_t* path,
              DWORD thread_id, EXCEPTION_POINTERS* exception,
              bool in_dumped_process, const char* comment = nullptr) const;

 private:
  using WriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                          PMINIDUMP_EXCEPTION_INFORMATION,
                                          PMINIDUMP_USER_STREAM_INFORMATION,
                                          PMINIDUMP_CALLBACK_INFORMATION);
  using SetOptionsFunction = DWORD(WINAPI*)(DWORD);
  using InitializeFunction = BOOL(WINAPI*)(HANDLE, PCWSTR, BOOL);

  firebase::UniqueModule dbghelp_;
  WriteDumpFunction write_dump_ = nullptr;
  SetOptionsFunction set_options_ = nullptr;
  InitializeFunction initialize_ = nullptr;
};

#endif  // SUPERVISOR_MINIDUMP_H_
