// A stand-in for the system's dbghelp.dll whose dump writer fails the way
// a real one can in a crashed process, for the tests of the crash handling:
// put into a test prefix's system32 and loaded there through Wine's DLL
// overrides (dbghelp=n). TILLVO_TEST_DBGHELP picks what MiniDumpWriteDump
// does:
//   fault            raises exception 0xE0000001 on the calling thread
//   fault-elsewhere  has a thread of its own raise 0xE0000002 and waits
//                    for that thread
//   hang             never returns
//   write            writes "MDMP" into the file and succeeds
// Before that it creates the file named by TILLVO_TEST_DBGHELP_MARK, whose
// time tells the test when the dump began. Never shipped.
#include <windows.h>

#include <cstring>

namespace {

constexpr DWORD kFaultHere = 0xE0000001;
constexpr DWORD kFaultElsewhere = 0xE0000002;

DWORD WINAPI RaiseElsewhere(void*) {
  RaiseException(kFaultElsewhere, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  return 0;
}

void MarkStart() {
  wchar_t path[MAX_PATH];
  const DWORD length =
      GetEnvironmentVariableW(L"TILLVO_TEST_DBGHELP_MARK", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  CloseHandle(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

extern "C" {

__declspec(dllexport) DWORD WINAPI SymSetOptions(DWORD options) {
  return options;
}

__declspec(dllexport) BOOL WINAPI SymInitializeW(HANDLE, PCWSTR, BOOL) {
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI
    MiniDumpWriteDump(HANDLE, DWORD, HANDLE file, int, void*, void*, void*) {
  MarkStart();
  char mode[32] = "";
  GetEnvironmentVariableA("TILLVO_TEST_DBGHELP", mode, sizeof(mode));
  if (std::strcmp(mode, "fault") == 0) {
    RaiseException(kFaultHere, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  } else if (std::strcmp(mode, "fault-elsewhere") == 0) {
    HANDLE thread =
        CreateThread(nullptr, 0, RaiseElsewhere, nullptr, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  } else if (std::strcmp(mode, "hang") == 0) {
    Sleep(INFINITE);
  } else if (std::strcmp(mode, "write") == 0) {
    DWORD written = 0;
    return WriteFile(file, "MDMP", 4, &written, nullptr);
  }
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

}  // extern "C"
