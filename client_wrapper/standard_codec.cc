#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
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
  void WriteTypeSizeAndBytes(uint8_t type, const uint8_t* bytes,
                             size_t length) {
    WriteTypeAndSize(type, length);
    if (length > 0) WriteBytes(bytes, length);
  }
  void WriteDouble(double value) {
    WriteByte(kFloat64);
    WriteAlignment(8);
    WriteBytes(reinterpret_cast<const uint8_t*>(&value), sizeof(value));
  }

  // Every byte is in the stream as soon as it is written.
  void Pause() {}
  void Resume() {}

 private:
  ByteStreamWriter* stream_;
};

// Appends a whole value to a message vector with inline writes. While it
// works, the vector holds some room past what is written, zero-filled by
// the vector, and a cursor marks the end of what is written; growing is the
// only call out of line. The room comes in chunks that grow with what this
// value has written so far, up to kLargestChunk: the cost of a value
// follows the bytes it writes, never the capacity the vector had or gets,
// and no more pages are touched than the message fills. Its destructor cuts
// the vector back to what was written, also when an allocation fails
// half-way. Alignment counts from the first byte of the vector, as the
// stream writer's does.
class BufferSink {
 public:
  explicit BufferSink(std::vector<uint8_t>* buffer)
      : buffer_(buffer), first_(buffer->size()) {
    Resume();
  }
  ~BufferSink() {
    if (!paused_) buffer_->resize(Written());
  }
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

  // A string or byte list with one check for room when it fits.
  void WriteTypeSizeAndBytes(uint8_t type, const uint8_t* bytes,
                             size_t length) {
    if (Room() < 1 + kMaxSizeBytes || Room() - 1 - kMaxSizeBytes < length) {
      WriteTypeAndSize(type, length);
      if (length > 0) WriteBytes(bytes, length);
      return;
    }
    cursor_[0] = type;
    cursor_ += 1 + PutSize(length, cursor_ + 1);
    CopyBytes(cursor_, bytes, length);
    cursor_ += length;
  }

  // The type byte, the padding to a multiple of 8 and the value, with one
  // check for room.
  void WriteDouble(double value) {
    constexpr size_t kMost = 1 + 7 + sizeof(value);
    if (Room() < kMost) Grow(kMost, nullptr);
    cursor_[0] = kFloat64;
    const size_t padding = 7 - Written() % 8;  // after the type byte
    std::memset(cursor_ + 1, 0, 8);
    std::memcpy(cursor_ + 1 + padding, &value, sizeof(value));
    cursor_ += 1 + padding + sizeof(value);
  }

  // Hands the vector, cut back to what is written, to others that append
  // to it, and takes it up again where they left it.
  void Pause() {
    buffer_->resize(Written());
    paused_ = true;
  }
  void Resume() {
    cursor_ = end_ = buffer_->data() + buffer_->size();
    paused_ = false;
  }

 private:
  static constexpr size_t kFirstChunk = 64;
  static constexpr size_t kLargestChunk = 16 * 1024;

  size_t Written() const { return cursor_ - buffer_->data(); }
  size_t Room() const { return end_ - cursor_; }

  // Makes room for `length` more bytes and appends them from `source`
  // unless it is null. A block larger than the chunk goes in by insertion,
  // so it is copied once and never zero-filled first.
  void Grow(size_t length, const uint8_t* source) {
    const size_t written = Written();
    const size_t chunk =
        std::clamp(written - first_, kFirstChunk, kLargestChunk);
    if (source && length >= chunk) {
      buffer_->resize(written);
      buffer_->insert(buffer_->end(), source, source + length);
      cursor_ = end_ = buffer_->data() + buffer_->size();
      return;
    }
    buffer_->resize(written + std::max(length, chunk));
    cursor_ = buffer_->data() + written;
    end_ = buffer_->data() + buffer_->size();
    if (source) {
      CopyBytes(cursor_, source, length);
      cursor_ += length;
    }
  }

  std::vector<uint8_t>* buffer_;
  const size_t first_;  // where this value starts
  uint8_t* cursor_;
  uint8_t* end_;
  bool paused_ = false;
};

// Writes one value to `sink`; the elements of lists and maps, and the keys
// and values of maps, go to `write_nested`, custom values to `write_custom`.
template <typename Sink, typename WriteNested, typename WriteCustom>
void WriteEncodable(const EncodableValue& value, Sink& sink,
                    const WriteNested& write_nested,
                    const WriteCustom& write_custom) {
  auto write_block = [&sink](uint8_t type, const auto& block) {
    using Element = typename std::decay_t<decltype(block)>::value_type;
    if constexpr (sizeof(Element) == 1) {
      return sink.WriteTypeSizeAndBytes(
          type, reinterpret_cast<const uint8_t*>(block.data()), block.size());
    }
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
      sink.WriteDouble(held);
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
      write_custom(value);
    }
  });
}

// Writes a value and every standard value nested in it without a virtual
// call. A nested custom value goes to the serializer's WriteValue, and so to
// the extension that knows it, through the stream.
template <typename Sink>
class TreeWriter {
 public:
  TreeWriter(const StandardCodecSerializer& serializer,
             ByteStreamWriter* stream, Sink* sink)
      : serializer_(serializer), stream_(stream), sink_(sink) {}

  void Write(const EncodableValue& value) const {
    WriteEncodable(
        value, *sink_, [this](const EncodableValue& nested) { Write(nested); },
        [this](const EncodableValue& custom) {
          sink_->Pause();
          serializer_.WriteValue(custom, stream_);
          sink_->Resume();
        });
  }

 private:
  const StandardCodecSerializer& serializer_;
  ByteStreamWriter* stream_;
  Sink* sink_;
};

// The type bytes the standard serializer reads itself; extensions use
// others.
bool IsStandardType(uint8_t type) { return type <= kFloat32List; }

void ReportUnknownType(uint8_t type) {
  std::cerr << "Unknown type in StandardCodecSerializer::ReadValueOfType: "
            << static_cast<int>(type) << std::endl;
}

}  // namespace

// Reads through the virtual operations of any reader.
class StandardCodecSerializer::StreamSource {
 public:
  using Stream = ByteStreamReader;
  explicit StreamSource(ByteStreamReader* stream) : stream_(stream) {}
  StreamSource(const StreamSource&) = delete;
  StreamSource& operator=(const StreamSource&) = delete;

  uint8_t ReadByte() { return stream_->ReadByte(); }
  void ReadBytes(uint8_t* destination, size_t length) {
    stream_->ReadBytes(destination, length);
  }
  void ReadAlignment(uint8_t alignment) { stream_->ReadAlignment(alignment); }
  size_t RemainingBytes() const { return stream_->RemainingBytes(); }
  ByteStreamReader::Nesting& nesting() { return stream_->nesting_; }

  // Others read from the stream itself, which is always up to date.
  ByteStreamReader* Pause() { return stream_; }
  void Resume() {}

  // Only a buffer can be looked into.
  bool TakeShortString(std::string_view*) { return false; }

  // The caller has checked that the rest of the message holds the block.
  template <typename Container>
  Container ReadBlock(size_t count) {
    using Element = typename Container::value_type;
    Container block(count, Element{});
    ReadBytes(reinterpret_cast<uint8_t*>(block.data()),
              count * sizeof(Element));
    return block;
  }

 private:
  ByteStreamReader* stream_;
};

// Reads a message held in memory through a copy of the buffer reader: its
// own inline operations and bounds checks, on a position held here rather
// than behind a pointer. The reader is brought up to date whenever others
// read from it in between, and at the end.
class StandardCodecSerializer::BufferSource {
 public:
  using Stream = ByteBufferStreamReader;
  explicit BufferSource(ByteBufferStreamReader* stream)
      : stream_(stream), reader_(*stream) {}
  ~BufferSource() { Pause(); }
  BufferSource(const BufferSource&) = delete;
  BufferSource& operator=(const BufferSource&) = delete;

  uint8_t ReadByte() { return reader_.ByteBufferStreamReader::ReadByte(); }
  void ReadBytes(uint8_t* destination, size_t length) {
    reader_.ByteBufferStreamReader::ReadBytes(destination, length);
  }
  void ReadAlignment(uint8_t alignment) {
    reader_.ByteBufferStreamReader::ReadAlignment(alignment);
  }
  size_t RemainingBytes() const {
    return reader_.ByteBufferStreamReader::RemainingBytes();
  }
  ByteStreamReader::Nesting& nesting() { return reader_.nesting_; }

  // Hands the reader, up to date, to others, and takes it up again where
  // they left it.
  ByteStreamReader* Pause() {
    stream_->position_ = reader_.position_;
    stream_->nesting_ = reader_.nesting_;
    return stream_;
  }
  void Resume() {
    reader_.position_ = stream_->position_;
    reader_.nesting_ = stream_->nesting_;
  }

  // Passes over a string of fewer than 254 bytes, held whole by the
  // message, when one comes next; false, having read nothing, for anything
  // else, which takes the usual way with its checks and reports.
  bool TakeShortString(std::string_view* text) {
    const size_t position = reader_.position_;
    const size_t remaining = RemainingBytes();
    if (remaining < 2 || reader_.bytes_[position] != kString) return false;
    const size_t length = reader_.bytes_[position + 1];
    if (length >= 254 || length > remaining - 2) return false;
    *text = {reinterpret_cast<const char*>(reader_.bytes_ + position + 2),
             length};
    reader_.position_ = position + 2 + length;
    return true;
  }

  // Built from the message bytes in one copy, without zero-filling first.
  // The caller has checked that the message holds the block, so only an
  // empty one is not there.
  template <typename Container>
  Container ReadBlock(size_t count) {
    using Element = typename Container::value_type;
    const uint8_t* bytes = reader_.Take(count * sizeof(Element));
    if (!bytes) return Container();
    if constexpr (std::is_same_v<Container, std::string>) {
      return Container(reinterpret_cast<const char*>(bytes), count);
    } else if constexpr (sizeof(Element) == 1) {
      return Container(bytes, bytes + count);
    } else {
      Container block(count);
      std::memcpy(block.data(), bytes, count * sizeof(Element));
      return block;
    }
  }

 private:
  ByteBufferStreamReader* stream_;
  ByteBufferStreamReader reader_;
};

// Reads a value and every standard value nested in it from one source. A
// type byte of none of the standard kinds goes to the serializer's
// ReadValueOfType, and so to the extension that knows it.
//
// What a value holds is handed to a place, which builds the value where it
// belongs (a list's next element, a map's new entry) straight from it and
// returns it, so that a list or map is filled in where it lies. Built from
// what it holds, an element or entry takes no visit of the variant, which
// moving, assigning or destroying a built value would take.
template <typename Source>
class StandardCodecSerializer::TreeReader {
 public:
  TreeReader(const StandardCodecSerializer& serializer,
             typename Source::Stream* stream)
      : serializer_(serializer), source_(stream), nesting_(source_.nesting()) {}

  // Reads a value into `out`.
  void ReadInto(EncodableValue* out) { Read(PlaceIn(out)); }

  // `type` is a standard one.
  void ReadOfTypeInto(uint8_t type, EncodableValue* out) {
    ReadOfType(type, PlaceIn(out));
  }

  size_t ReadSize() {
    uint8_t first = source_.ReadByte();
    if (first < 254) return first;
    if (first == 254) return ReadNumber<uint16_t>();
    return ReadNumber<uint32_t>();
  }

 private:
  class NestingScope {
   public:
    explicit NestingScope(ByteStreamReader::Nesting* nesting)
        : nesting_(nesting) {
      ++nesting_->depth;
    }
    ~NestingScope() {
      if (--nesting_->depth == 0) nesting_->abandoned = false;
    }
    NestingScope(const NestingScope&) = delete;
    NestingScope& operator=(const NestingScope&) = delete;

   private:
    ByteStreamReader::Nesting* nesting_;
  };

  // The stream, handed to an extension for as long as this lives and taken
  // up again where the extension left it on every way out, a throw
  // included, so that whoever catches the throw finds the stream where the
  // extension's reads left it, as on the operations' path. Made after the
  // nesting scope, so that the scope closes on what was taken up.
  class Handover {
   public:
    explicit Handover(Source* source)
        : source_(source), stream_(source->Pause()) {}
    ~Handover() { source_->Resume(); }
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;

    ByteStreamReader* stream() const { return stream_; }

   private:
    Source* source_;
    ByteStreamReader* stream_;
  };

  // Replaces what `out` holds.
  static auto PlaceIn(EncodableValue* out) {
    return [out](auto&& held) {
      *out = EncodableValue(std::forward<decltype(held)>(held));
      return out;
    };
  }

  // Reads a value and hands it to `place`. False, with nothing placed,
  // when the read was refused for being too deep, for being part of a read
  // that was, or for being a custom value in whose read one was.
  template <typename Place>
  bool Read(const Place& place) {
    NestingScope scope(&nesting_);
    if (!MayRead(nesting_.depth)) {
      if (!nesting_.abandoned) {
        std::cerr << "Nesting too deep in StandardCodecSerializer::ReadValue"
                  << std::endl;
        nesting_.abandoned = true;
      }
      return false;
    }
    if (std::string_view text; source_.TakeShortString(&text)) {
      place(std::string(text));
      return true;
    }
    const uint8_t type = source_.ReadByte();
    if (IsStandardType(type)) {
      ReadOfType(type, place);
      return true;
    }
    EncodableValue custom;
    {
      Handover handover(&source_);
      custom = serializer_.ReadValueOfType(type, handover.stream());
    }
    // The extension may have kept a refused read's null, which would read
    // back as a value, or as a refusal at another place.
    if (nesting_.abandoned) return false;
    place(std::move(custom));
    return true;
  }

  // `type` is a standard one.
  template <typename Place>
  void ReadOfType(uint8_t type, const Place& place) {
    switch (type) {
      case kNull:
        place(std::monostate());
        return;
      case kTrue:
        place(true);
        return;
      case kFalse:
        place(false);
        return;
      case kInt32:
        place(ReadNumber<int32_t>());
        return;
      case kInt64:
        place(ReadNumber<int64_t>());
        return;
      case kFloat64:
        source_.ReadAlignment(8);
        place(ReadNumber<double>());
        return;
      case kLargeInt:
      case kString:
        place(ReadBlock<std::string>(ReadSize()));
        return;
      case kUInt8List:
        place(ReadBlock<std::vector<uint8_t>>(ReadSize()));
        return;
      case kInt32List:
        place(ReadAlignedBlock<int32_t>(ReadSize()));
        return;
      case kInt64List:
        place(ReadAlignedBlock<int64_t>(ReadSize()));
        return;
      case kFloat64List:
        place(ReadAlignedBlock<double>(ReadSize()));
        return;
      case kFloat32List:
        place(ReadAlignedBlock<float>(ReadSize()));
        return;
      case kList: {
        const size_t count = ReadSize();
        ReadListInto(count,
                     place(EncodableList())->template GetIf<EncodableList>());
        return;
      }
      default: {
        const size_t count = ReadSize();
        ReadMapInto(count,
                    place(EncodableMap())->template GetIf<EncodableMap>());
        return;
      }
    }
  }

  // Numbers travel little-endian, the byte order of every Windows target,
  // so they are copied as they lie in memory.
  template <typename T>
  T ReadNumber() {
    T value{};
    source_.ReadBytes(reinterpret_cast<uint8_t*>(&value), sizeof(value));
    return value;
  }

  // Reads `count` elements as one block. A count that the rest of the
  // message cannot hold is a failed read: nothing is set up for it and the
  // block stays empty.
  template <typename Container>
  Container ReadBlock(size_t count) {
    using Element = typename Container::value_type;
    if (count > source_.RemainingBytes() / sizeof(Element)) {
      ReportInvalidRead();
      return Container();
    }
    return source_.template ReadBlock<Container>(count);
  }

  template <typename Element>
  std::vector<Element> ReadAlignedBlock(size_t count) {
    source_.ReadAlignment(sizeof(Element));
    return ReadBlock<std::vector<Element>>(count);
  }

  // True when the next element of a list or map cannot be there: every
  // value takes at least its type byte.
  bool OutOfBytes() {
    if (source_.RemainingBytes() > 0) return false;
    ReportInvalidRead();
    return true;
  }

  // No more room is reserved than a few elements: the list grows with the
  // elements actually read, so a header that promises more than the
  // message holds costs next to nothing, at any depth. Short lists, the
  // most common by far, get their room at once: at most 4 elements, 56
  // bytes each, for a header of 2 bytes.
  void ReadListInto(size_t count, EncodableList* list) {
    list->reserve(std::min<size_t>(count, 4));
    const auto place = [list](auto&& held) {
      return &list->emplace_back(std::forward<decltype(held)>(held));
    };
    for (size_t i = 0; i < count; ++i) {
      if (OutOfBytes() || !Read(place)) break;
    }
  }

  // Keys usually arrive in order, which the hint makes cheap. String keys,
  // the usual ones, are built in their entries.
  void ReadMapInto(size_t count, EncodableMap* map) {
    for (size_t i = 0; i < count; ++i) {
      if (OutOfBytes()) break;
      if (std::string_view key; ReadStringKey(&key)) {
        if (!ReadEntry(std::string(key), map)) break;
        continue;
      }
      EncodableValue key;
      if (!Read(PlaceIn(&key)) || !ReadEntry(std::move(key), map)) break;
    }
  }

  // Reads the value for `key` and adds the entry. A duplicate key is not
  // added, so the first one wins; its value is read and dropped.
  template <typename Key>
  bool ReadEntry(Key&& key, EncodableMap* map) {
    // Made only for a duplicate, so that an entry costs no value to destroy.
    std::optional<EncodableValue> dropped;
    return Read([&key, map, &dropped](auto&& held) {
      using Held = std::decay_t<decltype(held)>;
      const size_t size_before = map->size();
      auto entry = map->emplace_hint(
          map->end(), std::piecewise_construct,
          std::forward_as_tuple(std::move(key)),
          std::forward_as_tuple(std::forward<decltype(held)>(held)));
      if (map->size() > size_before) return &entry->second;
      return &dropped.emplace(Held());
    });
  }

  // Reads a short string key into `key` when one comes next and may be
  // read at this depth; false, having read nothing, for anything else.
  bool ReadStringKey(std::string_view* key) {
    return MayRead(nesting_.depth + 1) && source_.TakeShortString(key);
  }

  // Whether a value at `depth` may be read: not too deep, and not part of
  // a read that was refused.
  bool MayRead(int depth) const {
    return !nesting_.abandoned && depth <= kMaxNestingDepth;
  }

  const StandardCodecSerializer& serializer_;
  Source source_;
  ByteStreamReader::Nesting& nesting_;
};

const StandardCodecSerializer& StandardCodecSerializer::GetInstance() {
  static const StandardCodecSerializer* instance = new StandardCodecSerializer;
  return *instance;
}

// The reader is chosen once per value asked for: the buffer reader is read
// without virtual calls, any other reader, derived ones included, through
// its own operations.
EncodableValue StandardCodecSerializer::ReadValue(
    ByteStreamReader* stream) const {
  EncodableValue value;
  if (typeid(*stream) == typeid(ByteBufferStreamReader)) {
    auto* buffer_stream = static_cast<ByteBufferStreamReader*>(stream);
    TreeReader<BufferSource>(*this, buffer_stream).ReadInto(&value);
  } else {
    TreeReader<StreamSource>(*this, stream).ReadInto(&value);
  }
  return value;
}

EncodableValue StandardCodecSerializer::ReadValueOfType(
    uint8_t type, ByteStreamReader* stream) const {
  if (!IsStandardType(type)) {
    ReportUnknownType(type);
    return EncodableValue();
  }
  EncodableValue value;
  if (typeid(*stream) == typeid(ByteBufferStreamReader)) {
    auto* buffer_stream = static_cast<ByteBufferStreamReader*>(stream);
    TreeReader<BufferSource>(*this, buffer_stream).ReadOfTypeInto(type, &value);
  } else {
    TreeReader<StreamSource>(*this, stream).ReadOfTypeInto(type, &value);
  }
  return value;
}

size_t StandardCodecSerializer::ReadSize(ByteStreamReader* stream) const {
  return TreeReader<StreamSource>(*this, stream).ReadSize();
}

void StandardCodecSerializer::WriteSize(size_t size,
                                        ByteStreamWriter* stream) const {
  Header(0).Size(size).WriteTailTo(stream);
}

// The sink is chosen once per value handed in: the buffer writer gets whole
// values straight into its vector, any other writer, derived ones included,
// every byte through its own operations. A custom value handed in here has
// been passed on by every extension, so no one knows it.
void StandardCodecSerializer::WriteValue(const EncodableValue& value,
                                         ByteStreamWriter* stream) const {
  if (value.Holds<CustomEncodableValue>()) {
    stream->WriteByte(kNull);
    std::cerr << "Unhandled custom type in StandardCodecSerializer::"
                 "WriteValue. "
              << "Custom types require codec extensions." << std::endl;
    return;
  }
  if (typeid(*stream) == typeid(ByteBufferStreamWriter)) {
    BufferSink sink(static_cast<ByteBufferStreamWriter*>(stream)->buffer_);
    TreeWriter<BufferSink>(*this, stream, &sink).Write(value);
    return;
  }
  StreamSink sink(stream);
  TreeWriter<StreamSink>(*this, stream, &sink).Write(value);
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
