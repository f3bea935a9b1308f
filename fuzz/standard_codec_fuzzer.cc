// Decodes arbitrary bytes with the standard codec. Whatever the input, the
// decoder must end in a value without crashing, and that value must survive
// encode and decode unchanged.
#include <cstdlib>
#include <iostream>

#include "flutter/standard_message_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Bad input is reported line by line; the lines would only slow the run.
  static const bool quiet = (std::cerr.setstate(std::ios::badbit), true);
  (void)quiet;

  const auto& codec = flutter::StandardMessageCodec::GetInstance();
  auto value = codec.DecodeMessage(data, size);
  auto encoded = codec.EncodeMessage(*value);
  auto decoded = codec.DecodeMessage(*encoded);
  if (!(*decoded == *value)) std::abort();
  if (*codec.EncodeMessage(*decoded) != *encoded) std::abort();
  return 0;
}
