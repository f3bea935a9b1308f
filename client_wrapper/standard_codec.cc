#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <typeinfo>

#include "flutter/standard_codec_serializer.h"
#include "flutter/standard_message_codec.h"

namespace flutter {
namespace {

// Type bytes of the standard binary form.
enum : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kLargeInt = 5,  // read as a string, never written
  kFloat64 = 6,
  kString = 7,
  kUInt8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};

// Numbers travel little-endian, the byte order of every Windows target, so
// they are copied as they lie in memory.
template <typename T>
T ReadNumber(ByteStreamReader* stream) {
  T value{};
  stream->ReadBytes(reinterpret_cast<uint8_t*>(&value), sizeof(value));
  return value;
}

// The longest size form: byte 255 and 32 bits.
constexpr size_t kMaxSizeBytes = 1 + sizeof(uint32_t);

// Puts `size` in its shortest form at `out`, which has room for
// kMaxSizeBytes; returns how many bytes it took.
size_t PutSize(size_t size, uint8_t* out) {
  if (size < 254) {
    out[0] = static_cast<uint8_t>(size);
    return 1;
  }
  if (size <= 0xffff) {
    const auto value = static_cast<uint16_t>(size);
    out[0] = 254;
    std::memcpy(out + 1, &value, sizeof(value));
    return 1 + sizeof(value);
  }
  const auto value = static_cast<uint32_t>(size);
  out[0] = 255;
  std::memcpy(out + 1, &value, sizeof(value));
  return 1 + sizeof(value);
}

// A type byte with what directly follows it (a number or a size), gathered
// so that it reaches a stream in one call.
class Header {
 public:
  explicit Header(uint8_t type) { bytes_[length_++] = type; }

  template <typename T>
  Header& Number(T value) {
    std::memcpy(bytes_ + length_, &value, sizeof(value));
    length_ += sizeof(value);
    return *this;
  }

  Header& Size(size_t size) {
    length_ += PutSize(size, bytes_ + length_);
    return *this;
  }

  void WriteTo(ByteStreamWriter* stream) const {
    stream->WriteBytes(bytes_, length_);
  }

  // Without the type byte.
  void WriteTailTo(ByteStreamWriter* stream) const {
    stream->WriteBytes(bytes_ + 1, length_ - 1);
  }

 private:
  uint8_t bytes_[1 + sizeof(uint64_t)];
  size_t length_ = 0;
};

// memcpy, with the short copies of map keys and most strings done inline:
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

// Hands the bytes of a value to any writer, through its virtual operations.
class StreamSink {
 public:
  explicit StreamSink(ByteStreamWriter* stream) : stream_(stream) {}

  void WriteByte(uint8_t byte) { stream_->WriteByte(byte); }
  void WriteBytes(const uint8_t* source, size_t length) {
    stream_->WriteBytes(source, length);
  }
  void WriteAlignment(uint8_t alignment) { stream_->WriteAlignment(alignment); }
  template <typename T>
  void WriteTypeAndNumber(uint8_t type, T number) {
    Header(type).Number(number).WriteTo(stream_);
  }
  void WriteTypeAndSize(uint8_t type, size_t size) {
    Header(type).Size(size).WriteTo(stream_);
  }

 private:
  ByteStreamWriter* stream_;
};

// Appends a whole value to a message vector with inline writes. While it
// works, the vector is kept at its full capacity and a cursor marks the end
// of what is written; growing is the only call out of line. Its destructor
// cuts the vector back to what was written, also when an allocation fails
// half-way. Alignment counts from the first byte of the vector, as the
// stream writer's does.
class BufferSink {
 public:
  explicit BufferSink(std::vector<uint8_t>* buffer) : buffer_(buffer) {
    size_t written = buffer_->size();
    buffer_->resize(buffer_->capacity());
    Track(written);
  }
  ~BufferSink() { buffer_->resize(Written()); }
  BufferSink(const BufferSink&) = delete;
  BufferSink& operator=(const BufferSink&) = delete;

  void WriteByte(uint8_t byte) {
    if (cursor_ == end_) Grow(1, nullptr);
    *cursor_++ = byte;
  }

  void WriteBytes(const uint8_t* source, size_t length) {
    if (length > Room()) return Grow(length, source);
    CopyBytes(cursor_, source, length);
    cursor_ += length;
  }

  void WriteAlignment(uint8_t alignment) {
    static constexpr uint8_t kZeros[8] = {};
    size_t misalignment = Written() % alignment;
    if (misalignment != 0) WriteBytes(kZeros, alignment - misalignment);
  }

  // Headers are stored straight into the buffer: gathering them first and
  // copying them as a block costs a stalled load per value.
  template <typename T>
  void WriteTypeAndNumber(uint8_t type, T number) {
    if (Room() < 1 + sizeof(T)) Grow(1 + sizeof(T), nullptr);
    cursor_[0] = type;
    std::memcpy(cursor_ + 1, &number, sizeof(T));
    cursor_ += 1 + sizeof(T);
  }

  void WriteTypeAndSize(uint8_t type, size_t size) {
    if (Room() < 1 + kMaxSizeBytes) Grow(1 + kMaxSizeBytes, nullptr);
    cursor_[0] = type;
    cursor_ += 1 + PutSize(size, cursor_ + 1);
  }

 private:
  size_t Written() const { return cursor_ - buffer_->data(); }
  size_t Room() const { return end_ - cursor_; }

  void Track(size_t written) {
    cursor_ = buffer_->data() + written;
    end_ = buffer_->data() + buffer_->size();
  }

  // Makes room for `length` more bytes, at least doubling the capacity, and
  // appends them from `source` unless it is null. The bytes go in by
  // insertion into reserved room, so a large block is copied once and never
  // zero-filled first.
  void Grow(size_t length, const uint8_t* source) {
    constexpr size_t kFirstCapacity = 256;
    size_t written = Written();
    buffer_->resize(written);
    buffer_->reserve(
        std::max({written + length, 2 * buffer_->capacity(), kFirstCapacity}));
    if (source) {
      buffer_->insert(buffer_->end(), source, source + length);
      written += length;
    }
    buffer_->resize(buffer_->capacity());
    Track(written);
  }

  std::vector<uint8_t>* buffer_;
  uint8_t* cursor_;
  uint8_t* end_;
};

// Writes one value to `sink`; the elements of lists and maps, and the keys
// and values of maps, go to `write_nested`.
template <typename Sink, typename WriteNested>
void WriteEncodable(const EncodableValue& value, Sink& sink,
                    const WriteNested& write_nested) {
  auto write_block = [&sink](uint8_t type, const auto& block) {
    using Element = typename std::decay_t<decltype(block)>::value_type;
    sink.WriteTypeAndSize(type, block.size());
    // Padding is written for an empty block too: readers align before the
    // elements whatever the count, and the next value must start where they
    // expect it.
    if (sizeof(Element) > 1) sink.WriteAlignment(sizeof(Element));
    if (!block.empty()) {
      sink.WriteBytes(reinterpret_cast<const uint8_t*>(block.data()),
                      block.size() * sizeof(Element));
    }
  };
  value.Visit([&](const auto& held) {
    using T = std::decay_t<decltype(held)>;
    if constexpr (std::is_same_v<T, std::monostate>) {
      sink.WriteByte(kNull);
    } else if constexpr (std::is_same_v<T, bool>) {
      sink.WriteByte(held ? kTrue : kFalse);
    } else if constexpr (std::is_same_v<T, int32_t>) {
      sink.WriteTypeAndNumber(kInt32, held);
    } else if constexpr (std::is_same_v<T, int64_t>) {
      sink.WriteTypeAndNumber(kInt64, held);
    } else if constexpr (std::is_same_v<T, double>) {
      sink.WriteByte(kFloat64);
      sink.WriteAlignment(8);
      sink.WriteBytes(reinterpret_cast<const uint8_t*>(&held), sizeof(held));
    } else if constexpr (std::is_same_v<T, std::string>) {
      write_block(kString, held);
    } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
      write_block(kUInt8List, held);
    } else if constexpr (std::is_same_v<T, std::vector<int32_t>>) {
      write_block(kInt32List, held);
    } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
      write_block(kInt64List, held);
    } else if constexpr (std::is_same_v<T, std::vector<double>>) {
      write_block(kFloat64List, held);
    } else if constexpr (std::is_same_v<T, std::vector<float>>) {
      write_block(kFloat32List, held);
    } else if constexpr (std::is_same_v<T, EncodableList>) {
      sink.WriteTypeAndSize(kList, held.size());
      for (const EncodableValue& element : held) write_nested(element);
    } else if constexpr (std::is_same_v<T, EncodableMap>) {
      sink.WriteTypeAndSize(kMap, held.size());
      for (const auto& entry : held) {
        write_nested(entry.first);
        write_nested(entry.second);
      }
    } else {
      static_assert(std::is_same_v<T, CustomEncodableValue>);
      sink.WriteByte(kNull);
      std::cerr << "Unhandled custom type in StandardCodecSerializer::"
                   "WriteValue. "
                << "Custom types require codec extensions." << std::endl;
    }
  });
}

// Writes a value and everything nested in it without a virtual call.
void WriteTree(const EncodableValue& value, BufferSink& sink) {
  WriteEncodable(value, sink, [&sink](const EncodableValue& nested) {
    WriteTree(nested, sink);
  });
}

// Reads `count` elements as one block. A count that the rest of the message
// cannot hold is a failed read: nothing is set up for it and the result is
// empty.
template <typename Container>
Container ReadBlock(size_t count, ByteStreamReader* stream) {
  using Element = typename Container::value_type;
  if (count > stream->RemainingBytes() / sizeof(Element)) {
    ReportInvalidRead();
    return Container();
  }
  Container block(count, Element{});
  stream->ReadBytes(reinterpret_cast<uint8_t*>(block.data()),
                    count * sizeof(Element));
  return block;
}

template <typename Element>
std::vector<Element> ReadAlignedBlock(size_t count, ByteStreamReader* stream) {
  stream->ReadAlignment(sizeof(Element));
  return ReadBlock<std::vector<Element>>(count, stream);
}

// True when the next element of a list or map cannot be there: every value
// takes at least its type byte.
bool OutOfBytes(ByteStreamReader* stream) {
  if (stream->RemainingBytes() > 0) return false;
  ReportInvalidRead();
  return true;
}

// Nesting of the values being read on this thread. Once a read has gone too
// deep, the rest of the outermost read is abandoned: every later read is
// refused, and lists and maps keep only the elements read before.
struct NestingState {
  int depth = 0;
  bool abandoned = false;
  bool last_read_refused = false;
};
thread_local NestingState t_nesting;

class NestingScope {
 public:
  NestingScope() { ++t_nesting.depth; }
  ~NestingScope() {
    if (--t_nesting.depth == 0) t_nesting.abandoned = false;
  }
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;
};

}  // namespace

const StandardCodecSerializer& StandardCodecSerializer::GetInstance() {
  static const StandardCodecSerializer* instance = new StandardCodecSerializer;
  return *instance;
}

EncodableValue StandardCodecSerializer::ReadValue(
    ByteStreamReader* stream) const {
  NestingScope scope;
  if (!t_nesting.abandoned && t_nesting.depth > kMaxNestingDepth) {
    std::cerr << "Nesting too deep in StandardCodecSerializer::ReadValue"
              << std::endl;
    t_nesting.abandoned = true;
  }
  t_nesting.last_read_refused = t_nesting.abandoned;
  if (t_nesting.abandoned) return EncodableValue();
  EncodableValue value = ReadValueOfType(stream->ReadByte(), stream);
  t_nesting.last_read_refused = false;
  return value;
}

EncodableValue StandardCodecSerializer::ReadValueOfType(
    uint8_t type, ByteStreamReader* stream) const {
  switch (type) {
    case kNull:
      return EncodableValue();
    case kTrue:
      return true;
    case kFalse:
      return false;
    case kInt32:
      return ReadNumber<int32_t>(stream);
    case kInt64:
      return ReadNumber<int64_t>(stream);
    case kFloat64:
      stream->ReadAlignment(8);
      return ReadNumber<double>(stream);
    case kLargeInt:
    case kString:
      return ReadBlock<std::string>(ReadSize(stream), stream);
    case kUInt8List:
      return ReadBlock<std::vector<uint8_t>>(ReadSize(stream), stream);
    case kInt32List:
      return ReadAlignedBlock<int32_t>(ReadSize(stream), stream);
    case kInt64List:
      return ReadAlignedBlock<int64_t>(ReadSize(stream), stream);
    case kFloat64List:
      return ReadAlignedBlock<double>(ReadSize(stream), stream);
    case kFloat32List:
      return ReadAlignedBlock<float>(ReadSize(stream), stream);
    case kList: {
      // No room is reserved from the declared count: the list grows with
      // the elements actually read, so a header that promises more than the
      // message holds costs nothing, at any depth.
      size_t count = ReadSize(stream);
      EncodableList list;
      for (size_t i = 0; i < count; ++i) {
        if (OutOfBytes(stream)) break;
        EncodableValue element = ReadValue(stream);
        if (t_nesting.last_read_refused) break;
        list.push_back(std::move(element));
      }
      return list;
    }
    case kMap: {
      size_t count = ReadSize(stream);
      EncodableMap map;
      for (size_t i = 0; i < count; ++i) {
        if (OutOfBytes(stream)) break;
        EncodableValue key = ReadValue(stream);
        if (t_nesting.last_read_refused) break;
        EncodableValue value = ReadValue(stream);
        if (t_nesting.last_read_refused) break;
        // Keys usually arrive in order, which the hint makes cheap; a
        // duplicate key is not inserted, so the first one wins.
        map.emplace_hint(map.end(), std::move(key), std::move(value));
      }
      return map;
    }
    default:
      std::cerr << "Unknown type in StandardCodecSerializer::ReadValueOfType: "
                << static_cast<int>(type) << std::endl;
      return EncodableValue();
  }
}

size_t StandardCodecSerializer::ReadSize(ByteStreamReader* stream) const {
  uint8_t first = stream->ReadByte();
  if (first < 254) return first;
  if (first == 254) return ReadNumber<uint16_t>(stream);
  return ReadNumber<uint32_t>(stream);
}

void StandardCodecSerializer::WriteSize(size_t size,
                                        ByteStreamWriter* stream) const {
  Header(0).Size(size).WriteTailTo(stream);
}

void StandardCodecSerializer::WriteValue(const EncodableValue& value,
                                         ByteStreamWriter* stream) const {
  // When this is the standard serializer itself writing into a buffer, no
  // override can be waiting for the nested values and no other writer for
  // the bytes, so the whole value goes straight into the vector. Extensions
  // and other writers get every nested value and every byte through the
  // virtual operations.
  if (typeid(*this) == typeid(StandardCodecSerializer) &&
      typeid(*stream) == typeid(ByteBufferStreamWriter)) {
    BufferSink sink(static_cast<ByteBufferStreamWriter*>(stream)->buffer_);
    WriteTree(value, sink);
    return;
  }
  StreamSink sink(stream);
  WriteEncodable(value, sink, [this, stream](const EncodableValue& nested) {
    WriteValue(nested, stream);
  });
}

const StandardMessageCodec& StandardMessageCodec::GetInstance(
    const StandardCodecSerializer* serializer) {
  if (!serializer) serializer = &StandardCodecSerializer::GetInstance();
  // Codecs are handed out by reference for the life of the process.
  static auto* codecs = new std::map<const StandardCodecSerializer*,
                                     std::unique_ptr<StandardMessageCodec>>;
  static std::mutex* codecs_mutex = new std::mutex;
  std::lock_guard<std::mutex> lock(*codecs_mutex);
  std::unique_ptr<StandardMessageCodec>& codec = (*codecs)[serializer];
  if (!codec) codec.reset(new StandardMessageCodec(serializer));
  return *codec;
}

std::unique_ptr<EncodableValue> StandardMessageCodec::DecodeMessageInternal(
    const uint8_t* message, size_t message_size) const {
  if (!message) return std::make_unique<EncodableValue>();
  ByteBufferStreamReader stream(message, message_size);
  return std::make_unique<EncodableValue>(serializer_->ReadValue(&stream));
}

std::unique_ptr<std::vector<uint8_t>>
StandardMessageCodec::EncodeMessageInternal(
    const EncodableValue& message) const {
  auto encoded = std::make_unique<std::vector<uint8_t>>();
  ByteBufferStreamWriter stream(encoded.get());
  serializer_->WriteValue(message, &stream);
  return encoded;
}

}  // namespace flutter
