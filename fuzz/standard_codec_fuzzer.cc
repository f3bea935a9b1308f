// Decodes arbitrary bytes with the standard codec. Whatever the input, the
// decoder must end in a value without crashing, that value must survive
// encode and decode unchanged, and what the decoder allocates must follow
// the bytes it read, never the counts the input declares.
#include <cstdlib>
#include <iostream>
#include <memory>

#include "allocation_bound.h"
#include "flutter/standard_message_codec.h"

namespace {

// An element takes 56 bytes and at least one message byte; a vector that
// grows by doubling asks for at most four times its content in all.
constexpr size_t kBytesPerMessageByte = 256;
constexpr size_t kFixedBytes = 4096;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  allocation_bound::Install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Bad input is reported line by line; the lines would only slow the run.
  static const bool quiet = (std::cerr.setstate(std::ios::badbit), true);
  (void)quiet;

  const auto& codec = flutter::StandardMessageCodec::GetInstance();
  std::unique_ptr<flutter::EncodableValue> value;
  allocation_bound::Check(size, kBytesPerMessageByte, kFixedBytes,
                          [&] { value = codec.DecodeMessage(data, size); });
  auto encoded = codec.EncodeMessage(*value);
  auto decoded = codec.DecodeMessage(*encoded);
  if (!(*decoded == *value)) std::abort();
  if (*codec.EncodeMessage(*decoded) != *encoded) std::abort();
  return 0;
}
