// The figures of a `sample` line: private bytes and handles, counted the
// same way on Windows and under Wine.
#include <windows.h>

#include <winternl.h>

#include <cstddef>
#include <vector>

#include "standin_script_internal.h"

namespace standin {
namespace {

// The system's handle table, as NtQuerySystemInformation lists it.
constexpr ULONG kExtendedHandleInformation = 64;
struct HandleTableEntry {
  void* object;
  ULONG_PTR process_id;
  ULONG_PTR handle;
  ULONG access;
  USHORT back_trace;
  USHORT type;
  ULONG attributes;
  ULONG reserved;
};
struct HandleTable {
  ULONG_PTR count;
  ULONG_PTR reserved;
  HandleTableEntry entries[1];
};

// This process's entries in the system's handle table, or 0.
size_t HandlesInSystemTable() {
  using Query = NTSTATUS(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
  // Through a generic function pointer, as the system hands it out.
  auto query =
      reinterpret_cast<Query>(reinterpret_cast<void (*)()>(GetProcAddress(
          GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return 0;
  constexpr NTSTATUS kLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
  std::vector<ULONG_PTR> buffer(8192);
  for (;;) {
    ULONG size = static_cast<ULONG>(buffer.size() * sizeof(ULONG_PTR));
    NTSTATUS status =
        query(kExtendedHandleInformation, buffer.data(), size, nullptr);
    if (status == kLengthMismatch && buffer.size() < (size_t{1} << 24)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (status != 0) return 0;
    break;
  }
  const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
  size_t fits =
      (buffer.size() * sizeof(ULONG_PTR) - offsetof(HandleTable, entries)) /
      sizeof(HandleTableEntry);
  size_t count = 0;
  for (size_t i = 0; i < table->count && i < fits; ++i) {
    if (table->entries[i].process_id == GetCurrentProcessId()) ++count;
  }
  return count;
}

}  // namespace

// Committed memory that belongs to this process alone, as the system counts
// a process's private bytes; walked region by region, which works the same
// on Windows and under Wine (whose process counters leave it at zero).
size_t PrivateBytes() {
  size_t total = 0;
  MEMORY_BASIC_INFORMATION region;
  const char* at = nullptr;
  while (VirtualQuery(at, &region, sizeof(region)) == sizeof(region)) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
      total += region.RegionSize;
    }
    at = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
  }
  return total;
}

// Wine answers GetProcessHandleCount with zero; its system handle table
// does list each process's handles.
size_t HandleCount() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) {
    return count;
  }
  return HandlesInSystemTable();
}

}  // namespace standin
