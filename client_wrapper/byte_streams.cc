/*
 * Appends encoded bytes to a caller's vector, zero-padding by its total size.
 */
#include "flutter/byte_streams.h"

#include <iostream>

namespace flutter {

void ReportInvalidRead() {
  std::cerr << "Invalid read in StandardCodecByteStreamReader" << std::endl;
}

void ByteBufferStreamWriter::WriteByte(uint8_t byte) {
  buffer_->push_back(byte);
}

// `source` must not point into the vector itself; insert forbids that.
void ByteBufferStreamWriter::WriteBytes(const uint8_t* source, size_t length) {
  buffer_->insert(buffer_->end(), source, source + length);
}

void ByteBufferStreamWriter::WriteAlignment(uint8_t alignment) {
  // Size 13 with alignment 8 gives 5, so three zeros bring it to 16.
  size_t misalignment = buffer_->size() % alignment;
  if (misalignment == 0) return;
  for (size_t i = misalignment; i < alignment; ++i) WriteByte(0);
}

}  // namespace flutter
