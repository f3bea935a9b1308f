#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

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

// A type byte with what directly follows it (a number or a size), gathered
// so that it reaches the writer in one call.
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
    if (size < 254) return Number(static_cast<uint8_t>(size));
    if (size <= 0xffff) {
      return Number(uint8_t{254}).Number(static_cast<uint16_t>(size));
    }
    return Number(uint8_t{255}).Number(static_cast<uint32_t>(size));
  }

  void WriteTo(ByteStreamWriter* stream) const {
    stream->WriteBytes(bytes_, length_);
  }

  // Without the type byte.
  void WriteTailTo(ByteStreamWriter* stream) const {
    stream->WriteBytes(bytes_ + 1, length_ - 1);
  }

 private:
  uint8_t bytes_[1 + 1 + sizeof(uint64_t)];
  size_t length_ = 0;
};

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
  auto write_block = [stream](uint8_t type, const auto& block) {
    using Element = typename std::decay_t<decltype(block)>::value_type;
    Header(type).Size(block.size()).WriteTo(stream);
    // Padding is written for an empty block too: readers align before the
    // elements whatever the count, and the next value must start where they
    // expect it.
    if (sizeof(Element) > 1) stream->WriteAlignment(sizeof(Element));
    if (!block.empty()) {
      stream->WriteBytes(reinterpret_cast<const uint8_t*>(block.data()),
                         block.size() * sizeof(Element));
    }
  };
  value.Visit([&](const auto& held) {
    using T = std::decay_t<decltype(held)>;
    if constexpr (std::is_same_v<T, std::monostate>) {
      stream->WriteByte(kNull);
    } else if constexpr (std::is_same_v<T, bool>) {
      stream->WriteByte(held ? kTrue : kFalse);
    } else if constexpr (std::is_same_v<T, int32_t>) {
      Header(kInt32).Number(held).WriteTo(stream);
    } else if constexpr (std::is_same_v<T, int64_t>) {
      Header(kInt64).Number(held).WriteTo(stream);
    } else if constexpr (std::is_same_v<T, double>) {
      stream->WriteByte(kFloat64);
      stream->WriteAlignment(8);
      stream->WriteBytes(reinterpret_cast<const uint8_t*>(&held), sizeof(held));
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
      Header(kList).Size(held.size()).WriteTo(stream);
      for (const EncodableValue& element : held) WriteValue(element, stream);
    } else if constexpr (std::is_same_v<T, EncodableMap>) {
      Header(kMap).Size(held.size()).WriteTo(stream);
      for (const auto& entry : held) {
        WriteValue(entry.first, stream);
        WriteValue(entry.second, stream);
      }
    } else {
      static_assert(std::is_same_v<T, CustomEncodableValue>);
      stream->WriteByte(kNull);
      std::cerr << "Unhandled custom type in StandardCodecSerializer::"
                   "WriteValue. "
                << "Custom types require codec extensions." << std::endl;
    }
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
