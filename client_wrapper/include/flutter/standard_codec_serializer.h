// Writes and reads one EncodableValue in the standard binary form shared
// with the Dart side. Extensions derive from it, handle their own custom
// values in WriteValue and their own type bytes in ReadValueOfType, and hand
// everything else back. Custom values reach the extension at any depth, and
// whatever it hands back or writes itself is written by this class; the
// standard kinds, nested ones included, are written and read here without a
// virtual call per value when the stream is the plain byte buffer one, so
// an extension costs nothing on messages without custom values. Serializers
// are stateless and may be used from any thread.
//
// Bad input never throws out of the standard serializer: it writes a line to
// the standard error stream and ends in a value. A declared count larger
// than what is left of the message is refused before anything is set up for
// it, and nesting deeper than kMaxNestingDepth ends the read.
//
// For extension writers, in ReadValueOfType:
// - The stream may be read straight, with its operations and ReadSize, and
//   through ReadValue; all of them go on from where the last one stopped.
//   Ask the stream's RemainingBytes before setting up room for a count read
//   from the message.
// - A null from ReadValue is either a null in the message or a refused
//   read: once a value nests too deep, that ReadValue and every later one
//   of the message gives null and consumes nothing, and straight reads take
//   bytes of the refused value. Whatever ReadValueOfType returns from a read
//   in which that happened is dropped, as are the list elements and map
//   entries after it, so an extension that keeps such a null or reads on
//   builds nothing that reaches the decoded value.
// - ReadValueOfType may throw. The throw leaves the stream where the reads
//   before it left it, on the buffer's path as through the operations, so
//   an extension that catches the throw of a nested ReadValue goes on from
//   there.
#ifndef FLUTTER_STANDARD_CODEC_SERIALIZER_H_
#define FLUTTER_STANDARD_CODEC_SERIALIZER_H_

#include <cstddef>

#include "flutter/byte_streams.h"
#include "flutter/encodable_value.h"

namespace flutter {

class StandardCodecSerializer {
 public:
  // Values nested deeper than this are not read; far above any
  // message the Dart side sends, far below what would exhaust the stack.
  static constexpr int kMaxNestingDepth = 128;

  StandardCodecSerializer() = default;
  virtual ~StandardCodecSerializer() = default;
  StandardCodecSerializer(const StandardCodecSerializer&) = delete;
  StandardCodecSerializer& operator=(const StandardCodecSerializer&) = delete;

  // The default serializer, kept for the life of the process.
  static const StandardCodecSerializer& GetInstance();

  EncodableValue ReadValue(ByteStreamReader* stream) const;
  virtual void WriteValue(const EncodableValue& value,
                          ByteStreamWriter* stream) const;

 protected:
  virtual EncodableValue ReadValueOfType(uint8_t type,
                                         ByteStreamReader* stream) const;

  size_t ReadSize(ByteStreamReader* stream) const;
  void WriteSize(size_t size, ByteStreamWriter* stream) const;

 private:
  // Reads a whole value with everything nested in it, from a kind of
  // source chosen once per value asked for.
  class StreamSource;
  class BufferSource;
  template <typename Source>
  class TreeReader;
};

}  // namespace flutter

#endif  // FLUTTER_STANDARD_CODEC_SERIALIZER_H_
