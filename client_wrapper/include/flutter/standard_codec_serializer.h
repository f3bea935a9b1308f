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
