// Decodes arbitrary bytes with the standard codec. Whatever the input, the
// decoder must end in a value without crashing, that value must survive
// encode and decode unchanged, and what the decoder allocates must follow
// the bytes it read, never the counts the input declares.
#include <sanitizer/allocator_interface.h>

#include <cstdlib>
#include <iostream>

#include "flutter/standard_message_codec.h"

namespace {

// Bytes requested while a decode runs; the fuzzer runs one input at a time.
size_t g_requested_bytes = 0;
bool g_counting = false;

void CountAllocation(const volatile void*, size_t size) {
  if (g_counting) g_requested_bytes += size;
}
void IgnoreFree(const volatile void*) {}

// An element takes 56 bytes and at least one message byte; a vector that
// grows by doubling asks for at most four times its content in all.
constexpr size_t kBytesPerMessageByte = 256;
constexpr size_t kFixedBytes = 4096;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(CountAllocation, IgnoreFree);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Bad input is reported line by line; the lines would only slow the run.
  static const bool quiet = (std::cerr.setstate(std::ios::badbit), true);
  (void)quiet;

  const auto& codec = flutter::StandardMessageCodec::GetInstance();
  g_requested_bytes = 0;
  g_counting = true;
  auto value = codec.DecodeMessage(data, size);
  g_counting = false;
  if (g_requested_bytes > kBytesPerMessageByte * size + kFixedBytes) {
    std::abort();
  }
  auto encoded = codec.EncodeMessage(*value);
  auto decoded = codec.DecodeMessage(*encoded);
  if (!(*decoded == *value)) std::abort();
  if (*codec.EncodeMessage(*decoded) != *encoded) std::abort();
  return 0;
}
