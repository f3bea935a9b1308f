// Byte-level reading and writing for the message codec. A reader or writer
// serves one message on one thread; it does not own the bytes it works on,
// which must outlive it.
#ifndef FLUTTER_BYTE_STREAMS_H_
#define FLUTTER_BYTE_STREAMS_H_

#include <cstddef>
#include <cstdint>
#include <limits>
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
  // How many bytes are left to read; readers that cannot tell say there is
  // no limit. The codec never sets up room for more than this.
  virtual size_t RemainingBytes() const {
    return std::numeric_limits<size_t>::max();
  }
};

class ByteStreamWriter {
 public:
  virtual ~ByteStreamWriter() = default;
  virtual void WriteByte(uint8_t byte) = 0;
  virtual void WriteBytes(const uint8_t* source, size_t length) = 0;
  virtual void WriteAlignment(uint8_t alignment) = 0;
};

// Reads a message held in memory. A read past the end writes one line to
// the standard error stream, yields nothing and leaves the position.
class ByteBufferStreamReader : public ByteStreamReader {
 public:
  ByteBufferStreamReader(const uint8_t* bytes, size_t size)
      : bytes_(bytes), size_(size) {}

  uint8_t ReadByte() override;
  void ReadBytes(uint8_t* destination, size_t length) override;
  void ReadAlignment(uint8_t alignment) override;
  size_t RemainingBytes() const override;

 private:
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

// Writes the line that every failed read reports.
void ReportInvalidRead();

}  // namespace flutter

#endif  // FLUTTER_BYTE_STREAMS_H_
