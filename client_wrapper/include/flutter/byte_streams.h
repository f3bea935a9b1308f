// Byte-level reading and writing for the message codec. A reader or writer
// serves one message on one thread; it does not own the bytes it works on,
// which must outlive it. A reader also carries how deep the serializer is in
// the value it reads, so that the depth limit counts per message.
#ifndef FLUTTER_BYTE_STREAMS_H_
#define FLUTTER_BYTE_STREAMS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace flutter {

class StandardCodecSerializer;

class ByteStreamReader {
 public:
  virtual ~ByteStreamReader() = default;
  virtual uint8_t ReadByte() = 0;
  virtual void ReadBytes(uint8_t* destination, size_t length) = 0;
  // Skips to the next multiple of `alignment`, counted from the first byte
  // of the message.
  virtual void ReadAlignment(uint8_t alignment) = 0;
  // How many bytes are left to read. The codec never sets up room for more
  // than this, and ends a list or map where it reaches 0. Every reader must
  // say: reads past the end only report a line, so a count in a damaged
  // message is all the codec could go by otherwise, up to 2^32 elements or
  // 32 GiB of room.
  virtual size_t RemainingBytes() const = 0;

 private:
  friend class StandardCodecSerializer;

  // Nesting of the values being read from this stream. Once a read has gone
  // too deep, the rest of the outermost read is abandoned: every later read
  // is refused, and lists and maps keep only the elements read before.
  struct Nesting {
    int depth = 0;
    bool abandoned = false;
  };
  Nesting nesting_;
};

class ByteStreamWriter {
 public:
  virtual ~ByteStreamWriter() = default;
  virtual void WriteByte(uint8_t byte) = 0;
  virtual void WriteBytes(const uint8_t* source, size_t length) = 0;
  virtual void WriteAlignment(uint8_t alignment) = 0;
};

// Writes the line that every failed read reports.
void ReportInvalidRead();

// memcpy, with short copies (map keys, most strings, numbers) done inline:
// a call costs more than the copy. Reads and writes stay within the
// `length` bytes.
inline void CopyBytes(uint8_t* destination, const uint8_t* source,
                      size_t length) {
  auto copy_ends = [destination, source, length](auto word) {
    constexpr size_t kWord = sizeof(word);
    std::memcpy(&word, source, kWord);
    std::memcpy(destination, &word, kWord);
    std::memcpy(&word, source + length - kWord, kWord);
    std::memcpy(destination + length - kWord, &word, kWord);
  };
  if (length > 16) {
    std::memcpy(destination, source, length);
  } else if (length >= 8) {
    copy_ends(uint64_t{});
  } else if (length >= 4) {
    copy_ends(uint32_t{});
  } else if (length > 0) {
    destination[0] = source[0];
    destination[length / 2] = source[length / 2];
    destination[length - 1] = source[length - 1];
  }
}

// Reads a message held in memory. A read past the end writes one line to
// the standard error stream, yields nothing and leaves the position. The
// operations are inline so that the standard serializer, which reads from
// this reader without the virtual calls, gets them inlined.
class ByteBufferStreamReader : public ByteStreamReader {
 public:
  ByteBufferStreamReader(const uint8_t* bytes, size_t size)
      : bytes_(bytes), size_(size) {}

  uint8_t ReadByte() override {
    if (position_ >= size_) {
      ReportInvalidRead();
      return 0;
    }
    return bytes_[position_++];
  }

  void ReadBytes(uint8_t* destination, size_t length) override {
    if (const uint8_t* source = Take(length)) {
      CopyBytes(destination, source, length);
    }
  }

  void ReadAlignment(uint8_t alignment) override {
    size_t misalignment = position_ % alignment;
    if (misalignment != 0) position_ += alignment - misalignment;
  }

  size_t RemainingBytes() const override {
    return position_ < size_ ? size_ - position_ : 0;
  }

 private:
  // The standard serializer builds strings and lists straight from the
  // message.
  friend class StandardCodecSerializer;

  // The next `length` bytes, passed over; null for none, or when fewer are
  // left, which is a failed read. The bounds are the buffer's own, whatever
  // a derived reader reports, so they are taken without a virtual call.
  const uint8_t* Take(size_t length) {
    if (length > ByteBufferStreamReader::RemainingBytes()) {
      ReportInvalidRead();
      return nullptr;
    }
    if (length == 0) return nullptr;
    const uint8_t* taken = bytes_ + position_;
    position_ += length;
    return taken;
  }

  const uint8_t* bytes_;
  size_t size_;
  size_t position_ = 0;
};

// Appends to a byte vector.
class ByteBufferStreamWriter : public ByteStreamWriter {
 public:
  explicit ByteBufferStreamWriter(std::vector<uint8_t>* buffer)
      : buffer_(buffer) {}

  void WriteByte(uint8_t byte) override;
  void WriteBytes(const uint8_t* source, size_t length) override;
  void WriteAlignment(uint8_t alignment) override;

 private:
  // The standard serializer appends whole values to the vector directly.
  friend class StandardCodecSerializer;

  std::vector<uint8_t>* buffer_;
};

}  // namespace flutter

#endif  // FLUTTER_BYTE_STREAMS_H_
