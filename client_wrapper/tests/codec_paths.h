// The codec's two ways through a message, for tests and fuzz targets that
// compare them: the buffer reader and writer, which the serializer drives
// directly, and readers and writers derived from them, which it drives
// through their virtual operations. Both ways must make the same of the
// same bytes. Also an extension that reads in every way an extension may,
// to take both ways through extension code. Single-threaded: what the codec
// reports is caught by swapping the standard error stream's buffer.
#ifndef FLUTTER_TESTS_CODEC_PATHS_H_
#define FLUTTER_TESTS_CODEC_PATHS_H_

#include <algorithm>
#include <exception>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "flutter/standard_codec_serializer.h"

namespace flutter {
namespace codec_paths {

using Bytes = std::vector<uint8_t>;

// Derived without overriding anything, so that the serializer takes every
// byte through the stream's virtual operations instead of the buffer's own
// path.
class DerivedReader : public ByteBufferStreamReader {
 public:
  using ByteBufferStreamReader::ByteBufferStreamReader;
};
class DerivedWriter : public ByteBufferStreamWriter {
 public:
  using ByteBufferStreamWriter::ByteBufferStreamWriter;
};

// What one read of a message gave: the value, settled (see Settled) and
// written again through a derived writer by the serializer that read it
// (empty when the read threw), what was written to the standard error
// stream, the bytes left unread and the text of what was thrown (empty for
// nothing). Custom values compare by identity, so outcomes compare by the
// value's bytes.
struct ReadOutcome {
  Bytes rewritten;
  std::string lines;
  size_t remaining = 0;
  std::string thrown;

  bool operator==(const ReadOutcome& other) const {
    return rewritten == other.rewritten && lines == other.lines &&
           remaining == other.remaining && thrown == other.thrown;
  }
};

// Collects what is written to the standard error stream while it lives.
class CapturedErrors {
 public:
  CapturedErrors() : previous_(std::cerr.rdbuf(captured_.rdbuf())) {}
  ~CapturedErrors() { std::cerr.rdbuf(previous_); }
  CapturedErrors(const CapturedErrors&) = delete;
  CapturedErrors& operator=(const CapturedErrors&) = delete;

  std::string text() const { return captured_.str(); }

 private:
  std::ostringstream captured_;
  std::streambuf* previous_;
};

// `value` written after `prefix` through a derived writer.
inline Bytes WriteDerived(const StandardCodecSerializer& serializer,
                          const EncodableValue& value, Bytes prefix = {}) {
  DerivedWriter writer(&prefix);
  serializer.WriteValue(value, &writer);
  return prefix;
}

// `value` written after `prefix` through the buffer writer, into a vector
// with `spare` bytes of room past the prefix.
inline Bytes WriteDirect(const StandardCodecSerializer& serializer,
                         const EncodableValue& value, const Bytes& prefix,
                         size_t spare) {
  Bytes bytes;
  bytes.reserve(prefix.size() + spare);
  bytes.insert(bytes.end(), prefix.begin(), prefix.end());
  ByteBufferStreamWriter writer(&bytes);
  serializer.WriteValue(value, &writer);
  return bytes;
}

// A custom value of the probing extension: its type byte, the values it
// read and the bytes it took straight from the stream.
struct Probe {
  uint8_t type;
  EncodableList values;
  Bytes raw;
};

// Gives the values inside a custom value of a kind that the caller knows,
// as a list; false for others.
using CustomParts =
    std::function<bool(const CustomEncodableValue&, EncodableList*)>;

// A copy of `value` that writes the same bytes whichever read made it:
// custom values order by identity, so a map with custom keys, at any
// depth, holds its entries in an order that differs from read to read.
// Maps become lists of their keys and values, in the order of the entries'
// bytes (keys of equal bytes may be custom values of different identity);
// the values inside probes and inside custom values that `parts` knows are
// settled too.
inline EncodableValue Settled(const StandardCodecSerializer& serializer,
                              const EncodableValue& value,
                              const CustomParts& parts) {
  auto settle_all = [&](const EncodableList& values) {
    EncodableList settled;
    for (const EncodableValue& v : values) {
      settled.push_back(Settled(serializer, v, parts));
    }
    return settled;
  };
  if (const auto* list = value.GetIf<EncodableList>()) return settle_all(*list);
  if (const auto* map = value.GetIf<EncodableMap>()) {
    std::vector<std::pair<Bytes, EncodableList>> entries;
    for (const auto& [key, held] : *map) {
      EncodableList entry = {Settled(serializer, key, parts),
                             Settled(serializer, held, parts)};
      Bytes entry_bytes = WriteDerived(serializer, entry);
      entries.push_back({std::move(entry_bytes), std::move(entry)});
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    EncodableList settled;
    for (auto& entry : entries) {
      settled.insert(settled.end(), entry.second.begin(), entry.second.end());
    }
    return settled;
  }
  const auto* custom = value.GetIf<CustomEncodableValue>();
  if (!custom) return value;
  if (custom->Holds<Probe>()) {
    Probe probe = custom->Cast<Probe>();
    probe.values = settle_all(probe.values);
    return CustomEncodableValue(std::move(probe));
  }
  EncodableList inside;
  if (parts && parts(*custom, &inside)) return settle_all(inside);
  return value;
}

// Reads one value from `reader`, which is either path, into `value`.
inline ReadOutcome ReadOne(const StandardCodecSerializer& serializer,
                           ByteStreamReader* reader, EncodableValue* value,
                           const CustomParts& parts) {
  ReadOutcome outcome;
  CapturedErrors errors;
  try {
    *value = serializer.ReadValue(reader);
    outcome.rewritten =
        WriteDerived(serializer, Settled(serializer, *value, parts));
  } catch (const std::exception& e) {
    outcome.thrown = e.what();
  }
  outcome.lines = errors.text();
  outcome.remaining = reader->RemainingBytes();
  return outcome;
}

// `value`, when given, receives what was read.
inline ReadOutcome ReadDirect(const StandardCodecSerializer& serializer,
                              const Bytes& bytes,
                              const CustomParts& parts = nullptr,
                              EncodableValue* value = nullptr) {
  ByteBufferStreamReader reader(bytes.data(), bytes.size());
  EncodableValue read;
  return ReadOne(serializer, &reader, value ? value : &read, parts);
}

inline ReadOutcome ReadDerived(const StandardCodecSerializer& serializer,
                               const Bytes& bytes,
                               const CustomParts& parts = nullptr) {
  DerivedReader reader(bytes.data(), bytes.size());
  EncodableValue read;
  return ReadOne(serializer, &reader, &read, parts);
}

// An extension that reads as extensions may: through ReadValue, one value
// or two in a row, straight from the stream, and catching the throw of a
// nested read to go on with the next value. It writes a probe back as its
// type byte, its values, then its raw bytes if any.
class ProbeSerializer : public StandardCodecSerializer {
 public:
  enum : uint8_t {
    kOne = 0xA0,       // a value
    kTwo = 0xA1,       // two values
    kRaw = 0xA2,       // a value, then a size, padding to 4, that many bytes
    kInt32 = 0xA3,     // a value that must be an int32, or it throws
    kRecover = 0xA4,   // a value; if its read throws, the text and the next
    kRecovered = 0xA5  // the text and a value, as a recovered read gives
  };

  void WriteValue(const EncodableValue& value,
                  ByteStreamWriter* stream) const override {
    const auto* custom = value.GetIf<CustomEncodableValue>();
    if (!custom || !custom->Holds<Probe>()) {
      return StandardCodecSerializer::WriteValue(value, stream);
    }
    const Probe& probe = custom->Cast<Probe>();
    stream->WriteByte(probe.type);
    for (const EncodableValue& nested : probe.values)
      WriteValue(nested, stream);
    if (probe.type == kRaw) {
      WriteSize(probe.raw.size(), stream);
      stream->WriteAlignment(4);
      if (!probe.raw.empty()) {
        stream->WriteBytes(probe.raw.data(), probe.raw.size());
      }
    }
  }

 protected:
  EncodableValue ReadValueOfType(uint8_t type,
                                 ByteStreamReader* stream) const override {
    switch (type) {
      case kOne:
        return Make(type, {ReadValue(stream)});
      case kTwo:
      case kRecovered: {
        EncodableValue first = ReadValue(stream);
        return Make(type, {std::move(first), ReadValue(stream)});
      }
      case kRaw: {
        EncodableValue value = ReadValue(stream);
        const size_t size = ReadSize(stream);
        stream->ReadAlignment(4);
        if (size > stream->RemainingBytes()) {
          throw std::length_error("raw block past the end");
        }
        Probe probe{type, {std::move(value)}, Bytes(size)};
        stream->ReadBytes(probe.raw.data(), size);
        return CustomEncodableValue(std::move(probe));
      }
      case kInt32:
        return Make(type, {ReadValue(stream).Get<int32_t>()});
      case kRecover:
        try {
          return Make(type, {ReadValue(stream)});
        } catch (const std::exception& e) {
          return Make(kRecovered, {std::string(e.what()), ReadValue(stream)});
        }
      default:
        return StandardCodecSerializer::ReadValueOfType(type, stream);
    }
  }

 private:
  static EncodableValue Make(uint8_t type, EncodableList values) {
    return CustomEncodableValue(Probe{type, std::move(values), {}});
  }
};

}  // namespace codec_paths
}  // namespace flutter

#endif  // FLUTTER_TESTS_CODEC_PATHS_H_
