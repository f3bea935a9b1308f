// What a fuzz target's process asks the allocator for while one input is
// handled, so that the target can check that the cost follows the input's
// length, never a count that the input declares. libFuzzer handles one
// input at a time on one thread; Install is called from
// LLVMFuzzerInitialize.
#ifndef TILLVO_FUZZ_ALLOCATION_BOUND_H_
#define TILLVO_FUZZ_ALLOCATION_BOUND_H_

#include <sanitizer/allocator_interface.h>

#include <cstddef>
#include <cstdlib>

namespace allocation_bound {

inline size_t g_requested_bytes = 0;
inline bool g_counting = false;

inline void CountAllocation(const volatile void*, size_t size) {
  if (g_counting) g_requested_bytes += size;
}
inline void IgnoreFree(const volatile void*) {}

inline void Install() {
  __sanitizer_install_malloc_and_free_hooks(CountAllocation, IgnoreFree);
}

// Runs `handle` and ends the process when it asked for more than
// `per_input_byte` bytes per input byte plus `fixed` bytes.
template <typename Handle>
void Check(size_t input_size, size_t per_input_byte, size_t fixed,
           const Handle& handle) {
  g_requested_bytes = 0;
  g_counting = true;
  handle();
  g_counting = false;
  if (g_requested_bytes > per_input_byte * input_size + fixed) std::abort();
}

}  // namespace allocation_bound

#endif  // TILLVO_FUZZ_ALLOCATION_BOUND_H_
