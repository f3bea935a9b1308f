#include "flutter/byte_streams.h"

#include <cstring>
#include <iostream>

namespace flutter {

void ReportInvalidRead() {
  std::cerr << "Invalid read in StandardCodecByteStreamReader" << std::endl;
}

uint8_t ByteBufferStreamReader::ReadByte() {
  if (position_ >= size_) {
    ReportInvalidRead();
    return 0;
  }
  return bytes_[position_++];
}

void ByteBufferStreamReader::ReadBytes(uint8_t* destination, size_t length) {
  if (length > RemainingBytes()) {
    ReportInvalidRead();
    return;
  }
  if (length == 0) return;
  std::memcpy(destination, bytes_ + position_, length);
  position_ += length;
}

void ByteBufferStreamReader::ReadAlignment(uint8_t alignment) {
  size_t misalignment = position_ % alignment;
  if (misalignment != 0) position_ += alignment - misalignment;
}

size_t ByteBufferStreamReader::RemainingBytes() const {
  return position_ < size_ ? size_ - position_ : 0;
}

void ByteBufferStreamWriter::WriteByte(uint8_t byte) {
  buffer_->push_back(byte);
}

void ByteBufferStreamWriter::WriteBytes(const uint8_t* source, size_t length) {
  buffer_->insert(buffer_->end(), source, source + length);
}

void ByteBufferStreamWriter::WriteAlignment(uint8_t alignment) {
  size_t misalignment = buffer_->size() % alignment;
  if (misalignment == 0) return;
  for (size_t i = misalignment; i < alignment; ++i) WriteByte(0);
}

}  // namespace flutter
