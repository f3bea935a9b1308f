#include "till_handover.h"

#include <windows.h>

#include <cwchar>

namespace {

// Set once the block is mapped, for the process-exit callback.
tillvo::HandoverBlock* g_handover = nullptr;

// Both are called when the process begins its orderly end (ExitProcess,
// which exit() also ends in), never after TerminateProcess, so that the
// supervisor tells a module's exit from an end by another process. Windows
// calls the executable's callback whichever thread exits; Wine calls only
// the fiber data's, for the exiting thread, which the platform thread is
// when a plugin exits from a message it handles. The platform thread ends
// only with the process.
void NTAPI OnProcessDetach(void*, DWORD reason, void*) {
  if (reason == DLL_PROCESS_DETACH && g_handover) {
    g_handover->process_exiting = 1;
  }
}

void NTAPI OnPlatformThreadEnd(void* handover) {
  static_cast<tillvo::HandoverBlock*>(handover)->process_exiting = 1;
}

}  // namespace

// The callback sits in the executable's thread-local storage callbacks,
// which the loader calls as it calls a library's entry.
#ifdef _MSC_VER
#pragma comment(linker, "/INCLUDE:_tls_used")
#pragma comment(linker, "/INCLUDE:tillvo_process_detach")
#pragma const_seg(".CRT$XLT")
extern "C" const PIMAGE_TLS_CALLBACK tillvo_process_detach = OnProcessDetach;
#pragma const_seg()
#else
extern "C" __attribute__((section(".CRT$XLT"), used))
const PIMAGE_TLS_CALLBACK tillvo_process_detach = OnProcessDetach;
#endif

tillvo::HandoverBlock* TakeHandover() {
  wchar_t value[32];
  const DWORD length =
      GetEnvironmentVariableW(tillvo::kHandoverVariable, value, 32);
  if (length == 0 || length >= 32) return nullptr;
  SetEnvironmentVariableW(tillvo::kHandoverVariable, nullptr);
  wchar_t* end = nullptr;
  const unsigned long long handle = std::wcstoull(value, &end, 16);
  if (*end != L'\0') return nullptr;
  // Kept until the process ends, with the view: see the header.
  void* view = MapViewOfFile(reinterpret_cast<HANDLE>(handle),
                             FILE_MAP_READ | FILE_MAP_WRITE, 0, 0,
                             sizeof(tillvo::HandoverBlock));
  auto* block = static_cast<tillvo::HandoverBlock*>(view);
  if (!block) return nullptr;
  if (block->magic != tillvo::kHandoverMagic ||
      block->version != tillvo::kHandoverVersion ||
      block->size != sizeof(tillvo::HandoverBlock)) {
    UnmapViewOfFile(view);
    return nullptr;
  }
  g_handover = block;
  // Kept until the process ends, as the block.
  const DWORD slot = FlsAlloc(OnPlatformThreadEnd);
  if (slot != FLS_OUT_OF_INDEXES) FlsSetValue(slot, block);
  return block;
}

bool ShouldSupervise() {
  if (IsDebuggerPresent()) return false;
  wchar_t value[4];
  const DWORD length =
      GetEnvironmentVariableW(tillvo::kUnsupervisedVariable, value, 4);
  return !(length == 1 && value[0] == L'1');
}

void AwaitSupervisorEnd(const tillvo::HandoverBlock* handover) {
  if (!handover) return;
  WaitForSingleObject(reinterpret_cast<HANDLE>(handover->supervisor_process),
                      INFINITE);
}
