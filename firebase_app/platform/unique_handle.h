// Sole owners of Win32 resources: each closes or frees what it holds in its
// destructor and can only be moved. Not thread-safe; an owner belongs to one
// object at a time.
#ifndef FIREBASE_APP_PLATFORM_UNIQUE_HANDLE_H_
#define FIREBASE_APP_PLATFORM_UNIQUE_HANDLE_H_

#include <windows.h>

#include <objbase.h>

#include <utility>

namespace firebase {

template <typename T, typename Traits>
class UniqueResource {
 public:
  UniqueResource() = default;
  explicit UniqueResource(T value) : value_(value) {}
  ~UniqueResource() { reset(); }
  UniqueResource(UniqueResource&& other) noexcept
      : value_(std::exchange(other.value_, Traits::Invalid())) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = std::exchange(other.value_, Traits::Invalid());
    }
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;

  T get() const { return value_; }
  explicit operator bool() const { return value_ != Traits::Invalid(); }
  // For functions that return the resource through a pointer.
  T* put() {
    reset();
    return &value_;
  }
  void reset() {
    if (value_ != Traits::Invalid()) Traits::Free(value_);
    value_ = Traits::Invalid();
  }
  // Hands the resource to a new owner that frees it its own way.
  T release() { return std::exchange(value_, Traits::Invalid()); }

 private:
  T value_ = Traits::Invalid();
};

struct KernelHandleTraits {
  static HANDLE Invalid() { return nullptr; }
  static void Free(HANDLE handle) { CloseHandle(handle); }
};

struct ModuleTraits {
  static HMODULE Invalid() { return nullptr; }
  static void Free(HMODULE module) { FreeLibrary(module); }
};

template <typename T>
struct LocalMemTraits {
  static T Invalid() { return nullptr; }
  static void Free(T memory) { LocalFree(memory); }
};

template <typename T>
struct CoTaskMemTraits {
  static T Invalid() { return nullptr; }
  static void Free(T memory) { CoTaskMemFree(memory); }
};

// Files fail as INVALID_HANDLE_VALUE rather than null.
struct FileHandleTraits {
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static void Free(HANDLE handle) { CloseHandle(handle); }
};

// Searches fail as INVALID_HANDLE_VALUE and end with FindClose.
struct FindHandleTraits {
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static void Free(HANDLE search) { FindClose(search); }
};

struct RegistryKeyTraits {
  static HKEY Invalid() { return nullptr; }
  static void Free(HKEY key) { RegCloseKey(key); }
};

struct MappedViewTraits {
  static void* Invalid() { return nullptr; }
  static void Free(void* view) { UnmapViewOfFile(view); }
};

struct WindowTraits {
  static HWND Invalid() { return nullptr; }
  static void Free(HWND window) { DestroyWindow(window); }
};

// A kernel object handle that fails as null: mutex, semaphore, process,
// thread, pipe.
using UniqueHandle = UniqueResource<HANDLE, KernelHandleTraits>;

// A handle from CreateFile, which fails as INVALID_HANDLE_VALUE.
using UniqueFileHandle = UniqueResource<HANDLE, FileHandleTraits>;

// A search from FindFirstFile.
using UniqueFindHandle = UniqueResource<HANDLE, FindHandleTraits>;

// An open registry key.
using UniqueRegistryKey = UniqueResource<HKEY, RegistryKeyTraits>;

// A view of a file mapping, from MapViewOfFile.
using UniqueMappedView = UniqueResource<void*, MappedViewTraits>;

// A window this code created, destroyed on the thread that owns it.
using UniqueWindow = UniqueResource<HWND, WindowTraits>;

// A library loaded with LoadLibrary.
using UniqueModule = UniqueResource<HMODULE, ModuleTraits>;

// A buffer the system allocated with LocalAlloc.
template <typename T>
using UniqueLocalMem = UniqueResource<T, LocalMemTraits<T>>;

// A buffer the system allocated with CoTaskMemAlloc.
template <typename T>
using UniqueCoTaskMem = UniqueResource<T, CoTaskMemTraits<T>>;

}  // namespace firebase

#endif  // FIREBASE_APP_PLATFORM_UNIQUE_HANDLE_H_
