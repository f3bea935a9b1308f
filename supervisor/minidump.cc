#include "minidump.h"

#include <string>

namespace {

template <typename Function>
void Find(HMODULE module, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

bool SetRemovedOnClose(HANDLE file, bool removed) {
  FILE_DISPOSITION_INFO disposition = {removed};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                    sizeof(disposition));
}

}  // namespace

MinidumpWriter::MinidumpWriter() {
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  const std::wstring path = std::wstring(system, length) + L"\\dbghelp.dll";
  dbghelp_ = firebase::UniqueModule(LoadLibraryW(path.c_str()));
  if (!dbghelp_) return;
  Find(dbghelp_.get(), "MiniDumpWriteDump", &write_dump_);
  Find(dbghelp_.get(), "SymSetOptions", &set_options_);
  Find(dbghelp_.get(), "SymInitializeW", &initialize_);
}

DWORD MinidumpWriter::Write(HANDLE process, DWORD process_id,
                            const wchar_t* path, DWORD thread_id,
                            EXCEPTION_POINTERS* exception,
                            bool in_dumped_process, const char* comment) const {
  if (!write_dump_) return ERROR_PROC_NOT_FOUND;
  firebase::UniqueFileHandle file(CreateFileW(path, GENERIC_WRITE | DELETE, 0,
                                              nullptr, CREATE_ALWAYS,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return GetLastError();
  // Removed when its handle closes until it is whole, so that a process
  // ended inside the writer leaves no part of a dump behind.
  const bool removed_on_close = SetRemovedOnClose(file.get(), true);
  // Without the process known to dbghelp beforehand, and known without
  // its modules' symbols, Wine's dbghelp reads every module's debug
  // information first: half a minute for the till. Windows' does not need
  // it, and it costs nothing there.
  if (set_options_ && initialize_) {
    set_options_(SYMOPT_DEFERRED_LOADS);
    initialize_(process, nullptr, FALSE);
  }
  MINIDUMP_EXCEPTION_INFORMATION information = {thread_id, exception,
                                                in_dumped_process};
  MINIDUMP_USER_STREAM comment_stream = {
      CommentStreamA,
      comment ? static_cast<ULONG>(std::char_traits<char>::length(comment) + 1)
              : 0,
      const_cast<char*>(comment)};
  MINIDUMP_USER_STREAM_INFORMATION user_streams = {1, &comment_stream};
  if (!write_dump_(process, process_id, file.get(), MiniDumpNormal,
                   exception ? &information : nullptr,
                   comment ? &user_streams : nullptr, nullptr)) {
    const DWORD error = GetLastError();
    return error ? error : ERROR_WRITE_FAULT;
  }
  if (removed_on_close && !SetRemovedOnClose(file.get(), false)) {
    return GetLastError();
  }
  return 0;
}
