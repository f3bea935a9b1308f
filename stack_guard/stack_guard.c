/* The stack protector's runtime, linked into every image the MinGW
 * toolchain builds (executables and libraries alike, each with its own
 * copy): the guard value that protected functions put into their frames and
 * compare before they return, and the end of the process when a comparison,
 * or a checked copy, finds the frame overwritten. It takes the place of
 * the compiler's own runtime, whose seeding opens and closes a crypto
 * provider in every image: under Wine that loads and unloads the system's
 * crypto libraries each time, about 20 ms per image, paid at every start by
 * the supervisor and again by the till.
 *
 * The guard is seeded once per image by its C runtime's start-up, on the
 * thread that loads the image, before any constructor or DllMain of the
 * image runs. This file is compiled without the protector: the seeding
 * function is on the stack while the guard changes, and the failure paths
 * must not depend on the frame they report. Any thread may fail.
 *
 * Build support for GCC's MinGW toolchain only (MSVC's /GS brings its own),
 * hence the GCC forms for the fast fail and the initializer's section. */
#include <windows.h>

#include <ntsecapi.h>
#include <stdint.h>

/* Until the seeding, the same constant /GS starts from: protected code that
 * runs before it (there is none in the image's C runtime) still checks
 * against a value. */
uintptr_t __stack_chk_guard = (uintptr_t)0x00002B992DDFA232ull;

/* Ends the process at once with STATUS_STACK_BUFFER_OVERRUN, as /GS does:
 * no handler, no C runtime, nothing that trusts the damaged stack. Under
 * Wine and on Windows the process's exit code is then 0xC0000409. */
__attribute__((noreturn)) static void FastFail(unsigned int code) {
  __asm__ volatile("int $0x29" : : "c"(code) : "memory");
  __builtin_unreachable();
}

/* A protected function's frame was overwritten. */
void __stack_chk_fail(void) { FastFail(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE); }

/* A checked copy (_FORTIFY_SOURCE) would have written past its buffer. */
void __chk_fail(void) { FastFail(FAST_FAIL_RANGE_CHECK_FAILURE); }

/* The system's random bytes (RtlGenRandom, which needs no crypto provider
 * and costs no library load under Wine), mixed with what /GS mixes when
 * those fail: the time, the performance counter, the process and thread
 * and an address, which differs per image and per start under ASLR. The
 * lowest byte is zero, so that a string copy running over a frame stops at
 * the guard instead of reproducing it. */
static int SeedStackGuard(void) {
  uint64_t seed = 0;
  if (!RtlGenRandom(&seed, sizeof(seed))) seed = 0;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  seed ^= (uint64_t)now.dwHighDateTime << 32 | now.dwLowDateTime;
  seed ^= (uint64_t)counter.QuadPart;
  seed ^= (uint64_t)GetCurrentProcessId() << 32 | GetCurrentThreadId();
  seed ^= (uint64_t)(uintptr_t)&seed;
  seed &= ~(uint64_t)0xFF;
  if (seed != 0) __stack_chk_guard = (uintptr_t)seed;
  return 0;
}

/* The C runtime calls the functions in .CRT$XI* ("C initializers") from
 * the image's entry, before the C++ constructors (.CRT$XC* and the
 * compiler's constructor list) and before DllMain. */
__attribute__((section(".CRT$XIB"), used)) static int (*const seed_stack_guard)(
    void) = SeedStackGuard;
