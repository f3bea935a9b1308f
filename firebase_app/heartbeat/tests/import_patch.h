// Test support: replaces, for the calls this program makes itself, one
// function it imports from a system library, by rewriting the program's
// import address table, and puts the original back when the object goes.
// Lets a test watch or steer system calls that product code makes, which
// Wine cannot be told to fail or to report. Create and destroy on the
// test's thread, while no other thread makes the replaced call.
#ifndef FIREBASE_APP_HEARTBEAT_TESTS_IMPORT_PATCH_H_
#define FIREBASE_APP_HEARTBEAT_TESTS_IMPORT_PATCH_H_

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

namespace firebase {

class ImportPatch {
 public:
  // Replaces `function` of `library` (a name such as "kernel32.dll") with
  // `replacement`; fails the test when the program does not import it.
  ImportPatch(const char* library, const char* function, void* replacement) {
    slot_ = FindSlot(library, function);
    if (!slot_) {
      ADD_FAILURE() << "no import of " << function << " from " << library;
      return;
    }
    original_ = Swap(replacement);
  }
  ~ImportPatch() {
    if (slot_) Swap(original_);
  }
  ImportPatch(const ImportPatch&) = delete;
  ImportPatch& operator=(const ImportPatch&) = delete;

  // The function the program called before.
  template <typename Function>
  Function original() const {
    return reinterpret_cast<Function>(original_);
  }

 private:
  static void** FindSlot(const char* library, const char* function) {
    auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    auto* descriptor = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(
        base + imports.VirtualAddress);
    for (; descriptor->Name; ++descriptor) {
      if (_stricmp(reinterpret_cast<char*>(base + descriptor->Name), library)) {
        continue;
      }
      auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
          base + descriptor->OriginalFirstThunk);
      auto* slots =
          reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
      for (; names->u1.AddressOfData; ++names, ++slots) {
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
        auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(
            base + names->u1.AddressOfData);
        if (std::strcmp(reinterpret_cast<char*>(by_name->Name), function) ==
            0) {
          return reinterpret_cast<void**>(&slots->u1.Function);
        }
      }
    }
    return nullptr;
  }

  void* Swap(void* function) {
    DWORD protection = 0;
    VirtualProtect(slot_, sizeof(*slot_), PAGE_READWRITE, &protection);
    void* previous = *slot_;
    *slot_ = function;
    VirtualProtect(slot_, sizeof(*slot_), protection, &protection);
    return previous;
  }

  void** slot_ = nullptr;
  void* original_ = nullptr;
};

}  // namespace firebase

#endif  // FIREBASE_APP_HEARTBEAT_TESTS_IMPORT_PATCH_H_
