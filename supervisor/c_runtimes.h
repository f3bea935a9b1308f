// The C runtimes whose standard streams and crash handlers the host takes
// over: its own, and the universal C runtime (ucrtbase.dll) that modules
// built with MSVC's dynamic runtime use, which keeps descriptors, streams,
// signal handlers and crash handlers of its own. Each runtime's functions are
// looked up once, on the first call; called on the entry thread at start.
#ifndef SUPERVISOR_C_RUNTIMES_H_
#define SUPERVISOR_C_RUNTIMES_H_

#include <cstddef>
#include <cstdint>

// The functions of one runtime that taking over its streams and its crash
// paths needs. Streams are opaque: the runtimes' stream structures differ.
struct CRuntime {
  using SignalHandler = void (*)(int);
  using InvalidParameterHandler = void (*)(const wchar_t* expression,
                                           const wchar_t* function,
                                           const wchar_t* file, unsigned line,
                                           uintptr_t reserved);
  using CrashHandler = void (*)();
  int (*open_osfhandle)(intptr_t handle, int flags);
  int (*dup2)(int from, int to);
  int (*close)(int descriptor);
  intptr_t (*get_osfhandle)(int descriptor);
  // stdout for 1, stderr for 2.
  void* (*stream)(unsigned descriptor);
  int (*fileno)(void* stream);
  int (*fflush)(void* stream);
  void (*clearerr)(void* stream);
  int (*setvbuf)(void* stream, char* buffer, int mode, size_t size);
  int (*freopen_s)(void** reopened, const char* path, const char* mode,
                   void* stream);
  SignalHandler (*signal)(int number, SignalHandler handler);
  // Null where the runtime has no such function. The invalid parameter and
  // pure call handlers are the whole process's; the terminate handler is
  // the calling thread's in the universal runtime.
  InvalidParameterHandler (*set_invalid_parameter_handler)(
      InvalidParameterHandler handler);
  CrashHandler (*set_purecall_handler)(CrashHandler handler);
  CrashHandler (*set_terminate)(CrashHandler handler);
  // Whether the streams have msvcrt's public structure, so that a stream
  // the runtime will not reopen can be tied to a descriptor directly.
  bool msvcrt_streams;
};

const CRuntime& HostRuntime();

// Null when no module loaded ucrtbase.dll. When the host's own runtime is
// the universal one, this is the same runtime reached a second way.
const CRuntime* UniversalRuntime();

// Makes standard output and error unbuffered in the host's runtime and in
// ucrtbase when a module loaded it (both buffer them fully when they write
// into a pipe): each write reaches the stream's target at once, and a line
// written just before a crash is not lost in a buffer. Before anything is
// written.
void UnbufferStandardStreams();

#endif  // SUPERVISOR_C_RUNTIMES_H_
