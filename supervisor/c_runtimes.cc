/*
 * Fills one table of function pointers per C runtime, so that the same calls can act on the host's
 * streams and handlers and on ucrtbase's. The host's table wraps the functions this program is
 * linked with; the other is looked up by name in a ucrtbase that is already loaded. Each table is
 * a function-local static, built on the first call and constant afterwards. Unbuffering goes
 * through both tables for stdout and stderr.
 */
#include "c_runtimes.h"

#include <windows.h>

#include <io.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <initializer_list>

namespace {

FILE* AsFile(void* stream) { return static_cast<FILE*>(stream); }

// Stores the result even when the lookup fails, so a missing optional function leaves its member
// null. The step through void (*)() avoids GCC's warning about casts between unlike function
// types.
template <typename Function>
bool Find(HMODULE module, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
  return *function != nullptr;
}

// Wine's ucrtbase is its msvcrt built again: the same stream structure,
// and, like msvcrt, it will not reopen a stream that started without a
// handle. Windows' ucrtbase reopens such a stream.
bool RunningOnWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

CRuntime LoadUniversalRuntime() {
  CRuntime runtime = {};
  // Neither loads the module nor adds a reference to it.
  HMODULE ucrtbase = GetModuleHandleW(L"ucrtbase.dll");
  if (!ucrtbase) return runtime;
  const bool found =
      Find(ucrtbase, "_open_osfhandle", &runtime.open_osfhandle) &&
      Find(ucrtbase, "_dup2", &runtime.dup2) &&
      Find(ucrtbase, "_close", &runtime.close) &&
      Find(ucrtbase, "_get_osfhandle", &runtime.get_osfhandle) &&
      Find(ucrtbase, "__acrt_iob_func", &runtime.stream) &&
      Find(ucrtbase, "_fileno", &runtime.fileno) &&
      Find(ucrtbase, "fflush", &runtime.fflush) &&
      Find(ucrtbase, "clearerr", &runtime.clearerr) &&
      Find(ucrtbase, "setvbuf", &runtime.setvbuf) &&
      Find(ucrtbase, "freopen_s", &runtime.freopen_s) &&
      Find(ucrtbase, "signal", &runtime.signal);
  // A fresh table, not the partly filled one: if only signal were missing, dup2 would already be
  // set, and UniversalRuntime takes a non-null dup2 as success.
  if (!found) return CRuntime{};
  // Its crash paths are taken over where it has them; its streams are
  // taken over either way.
  Find(ucrtbase, "_set_invalid_parameter_handler",
       &runtime.set_invalid_parameter_handler);
  Find(ucrtbase, "_set_purecall_handler", &runtime.set_purecall_handler);
  Find(ucrtbase, "set_terminate", &runtime.set_terminate);
  runtime.msvcrt_streams = RunningOnWine();
  return runtime;
}

}  // namespace

const CRuntime& HostRuntime() {
  // The entries are matched to CRuntime's fields by position. The last two handlers share a type,
  // so swapping them would still compile.
  static const CRuntime runtime = {
    [](intptr_t handle, int flags) { return _open_osfhandle(handle, flags); },
    [](int from, int to) { return _dup2(from, to); },
    [](int descriptor) { return _close(descriptor); },
    [](int descriptor) { return _get_osfhandle(descriptor); },
    [](unsigned descriptor) -> void* {
      return descriptor == 1 ? stdout : stderr;
    },
    [](void* stream) { return _fileno(AsFile(stream)); },
    [](void* stream) { return std::fflush(AsFile(stream)); },
    [](void* stream) { std::clearerr(AsFile(stream)); },
    [](void* stream, char* buffer, int mode, size_t size) {
      return std::setvbuf(AsFile(stream), buffer, mode, size);
    },
    [](void** reopened, const char* path, const char* mode, void* stream) {
      FILE* file = nullptr;
      const int error = freopen_s(&file, path, mode, AsFile(stream));
      *reopened = file;
      return static_cast<int>(error);
    },
    [](int number, CRuntime::SignalHandler handler) {
      return std::signal(number, handler);
    },
    [](CRuntime::InvalidParameterHandler handler) {
      return _set_invalid_parameter_handler(handler);
    },
    [](CRuntime::CrashHandler handler) {
      return _set_purecall_handler(handler);
    },
    [](CRuntime::CrashHandler handler) { return std::set_terminate(handler); },
#if defined(__MINGW32__) && !defined(_UCRT)
    true,
#else
    false,
#endif
  };
  return runtime;
}

const CRuntime* UniversalRuntime() {
  // The first call settles the answer: a ucrtbase loaded later goes unnoticed.
  static const CRuntime runtime = LoadUniversalRuntime();
  return runtime.dup2 ? &runtime : nullptr;
}

void UnbufferStandardStreams() {
  for (unsigned descriptor : {1u, 2u}) {
    const CRuntime& host = HostRuntime();
    // With _IONBF the runtime ignores the buffer and size arguments.
    host.setvbuf(host.stream(descriptor), nullptr, _IONBF, 0);
    if (const CRuntime* universal = UniversalRuntime()) {
      universal->setvbuf(universal->stream(descriptor), nullptr, _IONBF, 0);
    }
  }
}
