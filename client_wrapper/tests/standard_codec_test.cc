#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "codec_paths.h"
#include "flutter/standard_message_codec.h"

namespace flutter {
namespace {

using codec_paths::Bytes;
using codec_paths::DerivedReader;
using codec_paths::Probe;
using codec_paths::ProbeSerializer;
using codec_paths::ReadDerived;
using codec_paths::ReadDirect;
using codec_paths::ReadOutcome;
using codec_paths::WriteDerived;

const StandardMessageCodec& Codec() {
  return StandardMessageCodec::GetInstance();
}

Bytes Encode(const EncodableValue& value) {
  return *Codec().EncodeMessage(value);
}

EncodableValue Decode(const Bytes& bytes) {
  return *Codec().DecodeMessage(bytes.data(), bytes.size());
}

// Decodes while capturing what the codec writes to standard error.
EncodableValue DecodeCapturing(const Bytes& bytes, std::string* errors) {
  testing::internal::CaptureStderr();
  EncodableValue value = Decode(bytes);
  *errors = testing::internal::GetCapturedStderr();
  return value;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

constexpr char kInvalidRead[] =
    "Invalid read in StandardCodecByteStreamReader\n";

struct WireCase {
  const char* name;
  EncodableValue value;
  Bytes bytes;
};

TEST(StandardCodecTest, ValuesEncodeToTheirExactBytesAndBack) {
  const Bytes one_point_five = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
  const WireCase cases[] = {
      {"null", EncodableValue(), {0x00}},
      {"true", true, {0x01}},
      {"false", false, {0x02}},
      {"int32", int32_t{5}, {0x03, 5, 0, 0, 0}},
      {"negative int32", int32_t{-2}, {0x03, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"int64", int64_t{5}, {0x04, 5, 0, 0, 0, 0, 0, 0, 0}},
      {"double alone is padded to offset 8", 1.5,
       Concat({{0x06, 0, 0, 0, 0, 0, 0, 0}, one_point_five})},
      {"double inside a list is aligned to the message",
       EncodableList{true, 1.5},
       Concat({{0x0C, 0x02, 0x01, 0x06, 0, 0, 0, 0}, one_point_five})},
      {"string", "abc", {0x07, 0x03, 'a', 'b', 'c'}},
      {"empty string", "", {0x07, 0x00}},
      {"uint8 list", std::vector<uint8_t>{1, 255}, {0x08, 0x02, 1, 255}},
      {"int32 list", std::vector<int32_t>{1}, {0x09, 0x01, 0, 0, 1, 0, 0, 0}},
      {"int64 list",
       std::vector<int64_t>{-1},
       {0x0A, 0x01, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF}},
      {"float64 list", std::vector<double>{1.5},
       Concat({{0x0B, 0x01, 0, 0, 0, 0, 0, 0}, one_point_five})},
      {"float32 list",
       std::vector<float>{1.0f},
       {0x0E, 0x01, 0, 0, 0x00, 0x00, 0x80, 0x3F}},
      // Empty typed lists carry their padding, as readers expect it.
      {"empty int32 list", std::vector<int32_t>{}, {0x09, 0x00, 0x00, 0x00}},
      {"empty int32 list between values",
       EncodableList{true, std::vector<int32_t>{}, int32_t{3}},
       {0x0C, 0x03, 0x01, 0x09, 0x00, 0x00, 0x00, 0x00, 0x03, 0x03, 0x00, 0x00,
        0x00}},
      {"empty float64 list",
       std::vector<double>{},
       {0x0B, 0x00, 0, 0, 0, 0, 0, 0}},
      {"map keys in kind order, then by value",
       EncodableMap{{"b", int32_t{2}}, {int32_t{1}, int32_t{1}}, {"a", true}},
       {0x0D, 0x03, 0x03, 1,    0,    0,    0,   0x03, 1, 0, 0, 0,
        0x07, 0x01, 'a',  0x01, 0x07, 0x01, 'b', 0x03, 2, 0, 0, 0}},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encode(c.value), c.bytes);
    EXPECT_EQ(Decode(c.bytes), c.value);
  }
}

TEST(StandardCodecTest, SizesUseTheirThreeForms) {
  struct SizeCase {
    size_t length;
    Bytes prefix;
  };
  const SizeCase cases[] = {
      {253, {0x07, 0xFD}},
      {254, {0x07, 0xFE, 0xFE, 0x00}},
      {65535, {0x07, 0xFE, 0xFF, 0xFF}},
      {65536, {0x07, 0xFF, 0x00, 0x00, 0x01, 0x00}},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string text(c.length, 'x');
    Bytes bytes = Encode(text);
    ASSERT_EQ(bytes.size(), c.prefix.size() + c.length);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + c.prefix.size()), c.prefix);
    EXPECT_EQ(Decode(bytes), EncodableValue(text));
  }
}

TEST(StandardCodecTest, ReaderAcceptsWhatPeersMaySend) {
  std::string errors;
  struct ReadCase {
    const char* name;
    Bytes bytes;
    EncodableValue value;
  };
  const ReadCase cases[] = {
      // Written without padding, the empty list makes the reader skip into
      // the next value: the reader aligns whatever the count.
      {"empty int32 list read at an unaligned offset",
       {0x0C, 0x03, 0x01, 0x09, 0x00, 0x03, 0x03, 0x00, 0x00, 0x00},
       EncodableList{true, std::vector<int32_t>{}, EncodableValue()}},
      {"type 5 reads as a string", {0x05, 0x02, '1', '2'}, "12"},
      {"first of duplicate keys wins",
       {0x0D, 0x02, 0x07, 0x01, 'a', 0x03, 1, 0, 0, 0, 0x07, 0x01, 'a', 0x03, 2,
        0, 0, 0},
       EncodableMap{{"a", int32_t{1}}}},
      {"bytes after the first value are ignored", {0x01, 0xFF, 0x07}, true},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeCapturing(c.bytes, &errors), c.value);
    EXPECT_EQ(errors, "");
  }
}

TEST(StandardCodecTest, BadInputEndsInAValueAndOneLine) {
  struct BadCase {
    const char* name;
    Bytes bytes;
    EncodableValue value;
    std::string errors;
  };
  const BadCase cases[] = {
      {"unknown type byte",
       {200, 0x01},
       EncodableValue(),
       "Unknown type in StandardCodecSerializer::ReadValueOfType: 200\n"},
      {"int32 cut short", {0x03, 0x01, 0x00}, int32_t{0}, kInvalidRead},
      {"double cut short", {0x06, 0, 0, 0, 0, 0, 0, 0, 1}, 0.0, kInvalidRead},
      {"missing size", {0x07}, "", kInvalidRead},
      {"string longer than the message",
       {0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 'a'},
       "",
       kInvalidRead},
      {"float64 list longer than the message",
       {0x0B, 0xFE, 0xFF, 0xFF, 0, 0, 0, 0},
       std::vector<double>{},
       kInvalidRead},
      {"list count larger than the message",
       {0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
       EncodableList{true},
       kInvalidRead},
      {"list ends where the message ends",
       {0x0C, 0x02, 0x00},
       EncodableList{EncodableValue()},
       kInvalidRead},
      {"map count larger than the message",
       {0x0D, 0xFE, 0xFF, 0xFF, 0x00, 0x01},
       EncodableMap{{EncodableValue(), true}},
       kInvalidRead},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string errors;
    EXPECT_EQ(DecodeCapturing(c.bytes, &errors), c.value);
    EXPECT_EQ(errors, c.errors);
    // The same through the reader's virtual operations.
    DerivedReader reader(c.bytes.data(), c.bytes.size());
    testing::internal::CaptureStderr();
    EXPECT_EQ(StandardCodecSerializer::GetInstance().ReadValue(&reader),
              c.value);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors);
  }
}

TEST(StandardCodecTest, EmptyMessages) {
  testing::internal::CaptureStderr();
  EXPECT_TRUE(Codec().DecodeMessage(nullptr, 0)->IsNull());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  const uint8_t byte = 0x01;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(Codec().DecodeMessage(&byte, 0)->IsNull());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kInvalidRead);
}

TEST(StandardCodecTest, DeepNestingEndsTheReadInsteadOfTheStack) {
  Bytes bytes;
  for (int i = 0; i < 100000; ++i) bytes.insert(bytes.end(), {0x0C, 0x01});
  bytes.push_back(0x01);
  std::string errors;
  EncodableValue value = DecodeCapturing(bytes, &errors);
  EXPECT_EQ(errors, "Nesting too deep in StandardCodecSerializer::ReadValue\n");

  // Lists down to the deepest level allowed, the last one left empty.
  int depth = 0;
  for (const EncodableValue* v = &value; v;) {
    const auto& list = v->Get<EncodableList>();
    ++depth;
    v = list.empty() ? nullptr : &list[0];
  }
  EXPECT_EQ(depth, StandardCodecSerializer::kMaxNestingDepth);
  // What was read survives encoding and decoding unchanged.
  EXPECT_EQ(DecodeCapturing(Encode(value), &errors), value);
  EXPECT_EQ(errors, "");

  // The next message on the same thread reads normally.
  EXPECT_EQ(DecodeCapturing({0x0C, 0x01, 0x01}, &errors),
            EncodableValue(EncodableList{true}));
  EXPECT_EQ(errors, "");
}

// A map's keys count toward the depth limit like any value: a map at the
// deepest level allowed reads no key and keeps no entry, one level higher
// it reads its entry whole.
TEST(StandardCodecTest, MapKeysCountTowardTheNestingLimit) {
  const int deepest = StandardCodecSerializer::kMaxNestingDepth;
  struct DepthCase {
    int map_depth;
    EncodableMap map;
    std::string errors;
    size_t unread;
  } cases[] = {
      {deepest - 1, EncodableMap{{"k", true}}, "", 0},
      {deepest, EncodableMap{},
       "Nesting too deep in StandardCodecSerializer::ReadValue\n", 4},
  };
  for (const DepthCase& c : cases) {
    SCOPED_TRACE(c.map_depth);
    Bytes bytes;
    for (int i = 1; i < c.map_depth; ++i) bytes.insert(bytes.end(), {0x0C, 1});
    bytes.insert(bytes.end(), {0x0D, 0x01, 0x07, 0x01, 'k', 0x01});
    ByteBufferStreamReader reader(bytes.data(), bytes.size());
    testing::internal::CaptureStderr();
    const EncodableValue value =
        StandardCodecSerializer::GetInstance().ReadValue(&reader);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors);
    EXPECT_EQ(reader.RemainingBytes(), c.unread);
    const EncodableValue* inner = &value;
    for (int i = 1; i < c.map_depth; ++i) {
      const auto& list = inner->Get<EncodableList>();
      ASSERT_EQ(list.size(), 1u);
      inner = &list[0];
    }
    EXPECT_EQ(inner->Get<EncodableMap>(), c.map);
  }
}

TEST(StandardCodecTest, CustomValueNeedsAnExtension) {
  testing::internal::CaptureStderr();
  Bytes bytes = Encode(EncodableList{CustomEncodableValue(7)});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unhandled custom type in StandardCodecSerializer::WriteValue. "
            "Custom types require codec extensions.\n");
  EXPECT_EQ(bytes, (Bytes{0x0C, 0x01, 0x00}));
}

// Records of 32 bytes each, starting at multiples of 8, written out in full;
// the buffer grows several times while they are written.
TEST(StandardCodecWriterTest, RecordsKeepTheirBytesWhileTheBufferGrows) {
  constexpr int kRecords = 200;
  EncodableList list{int32_t{3}, true};
  Bytes expected = {0x0C, 2 + kRecords, 0x03, 3, 0, 0, 0, 0x01};
  for (int i = 0; i < kRecords; ++i) {
    list.push_back(EncodableList{int32_t{i}, 1.5, "ab", std::vector<double>{},
                                 std::vector<int32_t>{i}});
    const auto low = static_cast<uint8_t>(i);
    const auto high = static_cast<uint8_t>(i >> 8);
    expected.insert(expected.end(),
                    {0x0C, 0x05,                // list of 5
                     0x03, low,  high, 0,   0,  // int32 i
                     0x06, 0,    0,    0,   0,   0,    0, 0xF8, 0x3F,  // 1.5
                     0x07, 0x02, 'a',  'b',                            // "ab"
                     0x0B, 0x00, 0,    0,                       // no doubles
                     0x09, 0x01, 0,    0,   low, high, 0, 0});  // {i}
  }
  ASSERT_EQ(expected.size(), 8u + 32u * kRecords);
  EXPECT_EQ(Encode(list), expected);
}

// A value written after bytes already in the vector is aligned to the
// vector's first byte, whether or not the vector has room to spare.
TEST(StandardCodecWriterTest, AlignmentCountsFromTheStartOfTheVector) {
  const Bytes one_point_five = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
  struct AppendCase {
    const char* name;
    size_t prefix_length;
    EncodableValue value;
    Bytes bytes;  // prefix included
  };
  const AppendCase cases[] = {
      {"double after three bytes", 3, 1.5,
       Concat({{0xAA, 0xBB, 0xCC, 0x06, 0, 0, 0, 0}, one_point_five})},
      {"double after seven bytes needs no padding", 7, 1.5,
       Concat({{1, 2, 3, 4, 5, 6, 7, 0x06}, one_point_five})},
      {"int32 list after seven bytes",
       7,
       std::vector<int32_t>{1},
       {1, 2, 3, 4, 5, 6, 7, 0x09, 0x01, 0, 0, 0, 1, 0, 0, 0}},
  };
  for (const AppendCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t spare : {0, 1000}) {
      SCOPED_TRACE(spare);
      Bytes bytes;
      bytes.reserve(c.prefix_length + spare);
      bytes.insert(bytes.end(), c.bytes.begin(),
                   c.bytes.begin() + c.prefix_length);
      ByteBufferStreamWriter writer(&bytes);
      StandardCodecSerializer::GetInstance().WriteValue(c.value, &writer);
      EXPECT_EQ(bytes, c.bytes);
    }
  }
}

// A writer built on the buffer writer still gets every byte through its
// own operations.
TEST(StandardCodecWriterTest, DerivedBufferWriterSeesEveryByte) {
  class CountingWriter : public ByteBufferStreamWriter {
   public:
    using ByteBufferStreamWriter::ByteBufferStreamWriter;
    void WriteByte(uint8_t byte) override {
      ++count;
      ByteBufferStreamWriter::WriteByte(byte);
    }
    void WriteBytes(const uint8_t* source, size_t length) override {
      count += length;
      ByteBufferStreamWriter::WriteBytes(source, length);
    }
    size_t count = 0;
  };
  Bytes bytes;
  CountingWriter writer(&bytes);
  StandardCodecSerializer::GetInstance().WriteValue(
      EncodableList{true, 1.5, "abc"}, &writer);
  EXPECT_EQ(bytes,
            (Bytes{0x0C, 0x03, 0x01, 0x06, 0,    0,    0,    0,   0,   0,  0,
                   0,    0,    0,    0xF8, 0x3F, 0x07, 0x03, 'a', 'b', 'c'}));
  EXPECT_EQ(writer.count, bytes.size());
}

// Every kind, every size form, aligned kinds at every offset, blocks larger
// than the buffer at the time, traffic-shaped records and deep nesting.
EncodableValue LargeMixedTree() {
  auto text = [](size_t length) {
    std::string s(length, ' ');
    for (size_t i = 0; i < length; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
  };
  EncodableList values;
  for (int shift = 0; shift < 8; ++shift) {
    const size_t n = static_cast<size_t>(shift);
    values.insert(
        values.end(),
        {text(n), EncodableValue(), true, false, int32_t{-7 * shift},
         int64_t{1} << (40 + shift), 2.5 * shift, std::vector<uint8_t>(n, 9),
         std::vector<int32_t>(n, -3), std::vector<int64_t>(n, int64_t{5} << 33),
         std::vector<double>(n, -0.25), std::vector<float>(n, 1.5f),
         EncodableMap{{"k", shift}, {shift, EncodableList{shift}}}});
  }
  for (size_t length :
       {0, 1, 3, 4, 7, 8, 15, 16, 17, 253, 254, 65535, 65536, 70001}) {
    values.push_back(text(length));
  }
  std::vector<double> doubles(40000);
  for (size_t i = 0; i < doubles.size(); ++i) doubles[i] = i * 0.125;
  values.push_back(std::move(doubles));
  values.push_back(std::vector<uint8_t>(300000, 0x5A));
  EncodableMap records;
  for (int32_t i = 0; i < 300; ++i) {
    records.emplace("line-" + std::to_string(i),
                    EncodableMap{{"sku", text(10 + i % 7)},
                                 {"quantity", i % 17},
                                 {"price", 1.25 * i},
                                 {"taxable", i % 3 == 0},
                                 {"barcode", int64_t{4006381333931LL + i}},
                                 {"tags", EncodableList{"food", "fresh", i}}});
  }
  values.push_back(std::move(records));
  EncodableValue nested = int32_t{1};
  for (int i = 0; i < 50; ++i) nested = EncodableList{nested, text(i % 9)};
  values.push_back(std::move(nested));
  return values;
}

// Large byte strings compare with the first difference in the message
// instead of every byte.
testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected) {
  const auto mismatch = std::mismatch(actual.begin(), actual.end(),
                                      expected.begin(), expected.end());
  if (mismatch.first == actual.end() && mismatch.second == expected.end()) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "sizes " << actual.size() << " and " << expected.size()
         << ", first difference at offset "
         << (mismatch.first - actual.begin());
}

TEST(StandardCodecWriterTest, LargeMixedTreeHasTheSameBytesOnEveryPath) {
  const StandardCodecSerializer& serializer =
      StandardCodecSerializer::GetInstance();
  const EncodableValue tree = LargeMixedTree();
  const Bytes through_stream = WriteDerived(serializer, tree);
  EXPECT_TRUE(SameBytes(Encode(tree), through_stream));
  EXPECT_EQ(Decode(through_stream), tree);

  // After bytes already in the vector, at every offset.
  for (uint8_t prefix = 1; prefix < 8; ++prefix) {
    SCOPED_TRACE(static_cast<int>(prefix));
    Bytes direct(prefix, 0xEE);
    ByteBufferStreamWriter direct_writer(&direct);
    serializer.WriteValue(tree, &direct_writer);
    EXPECT_TRUE(
        SameBytes(direct, WriteDerived(serializer, tree, Bytes(prefix, 0xEE))));
  }
}

// Every kind of header and block starts at every offset around the first
// points where the buffer grows.
TEST(StandardCodecWriterTest, WritesAcrossTheEndOfTheBuffer) {
  const StandardCodecSerializer& serializer =
      StandardCodecSerializer::GetInstance();
  const EncodableValue probe = EncodableList{std::string(300, 'p'),
                                             int32_t{-1},
                                             int64_t{-2},
                                             0.5,
                                             std::vector<int32_t>(300, 7),
                                             std::vector<uint8_t>(70000, 1),
                                             EncodableMap{{"m", true}}};
  for (size_t lead = 0; lead < 1100; ++lead) {
    const EncodableValue message = EncodableList{std::string(lead, 'x'), probe};
    EXPECT_TRUE(SameBytes(Encode(message), WriteDerived(serializer, message)))
        << "after " << lead << " bytes";
  }
}

TEST(ByteBufferStreamTest, FailedReadLeavesPositionAndDestination) {
  const uint8_t bytes[] = {1, 2, 3};
  ByteBufferStreamReader reader(bytes, sizeof(bytes));
  uint8_t destination[4] = {9, 9, 9, 9};
  testing::internal::CaptureStderr();
  reader.ReadBytes(destination, 4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kInvalidRead);
  EXPECT_EQ(Bytes(destination, destination + 4), (Bytes{9, 9, 9, 9}));
  EXPECT_EQ(reader.ReadByte(), 1);
  reader.ReadAlignment(8);
  EXPECT_EQ(reader.RemainingBytes(), 0u);
}

// An extension with one custom type, to show that custom values reach it at
// any depth in both directions.
struct Point {
  int32_t x;
  int32_t y;
};

class PointSerializer : public StandardCodecSerializer {
 public:
  static constexpr uint8_t kPointType = 128;

  void WriteValue(const EncodableValue& value,
                  ByteStreamWriter* stream) const override {
    const auto* custom = value.GetIf<CustomEncodableValue>();
    if (custom && custom->Holds<Point>()) {
      const Point& point = custom->Cast<Point>();
      stream->WriteByte(kPointType);
      StandardCodecSerializer::WriteValue(EncodableList{point.x, point.y},
                                          stream);
      return;
    }
    StandardCodecSerializer::WriteValue(value, stream);
  }

 protected:
  EncodableValue ReadValueOfType(uint8_t type,
                                 ByteStreamReader* stream) const override {
    if (type != kPointType) {
      return StandardCodecSerializer::ReadValueOfType(type, stream);
    }
    EncodableValue fields = ReadValue(stream);
    const auto& list = fields.Get<EncodableList>();
    return CustomEncodableValue(Point{ElementAt(list, 0).Get<int32_t>(),
                                      ElementAt(list, 1).Get<int32_t>()});
  }
};

TEST(StandardCodecTest, ExtensionSeesCustomValuesAtAnyDepth) {
  static const PointSerializer serializer;
  const StandardMessageCodec& codec =
      StandardMessageCodec::GetInstance(&serializer);
  EXPECT_EQ(&codec, &StandardMessageCodec::GetInstance(&serializer));
  EXPECT_NE(&codec, &Codec());
  EXPECT_EQ(&Codec(), &StandardMessageCodec::GetInstance(
                          &StandardCodecSerializer::GetInstance()));

  EncodableValue message = EncodableMap{
      {"points", EncodableList{CustomEncodableValue(Point{1, 2})}}};
  Bytes bytes = *codec.EncodeMessage(message);
  EXPECT_EQ(bytes, (Bytes{0x0D, 0x01, 0x07, 0x06, 'p',  'o',  'i',  'n', 't',
                          's',  0x0C, 0x01, 128,  0x0C, 0x02, 0x03, 1,   0,
                          0,    0,    0x03, 2,    0,    0,    0}));
  EncodableValue decoded = *codec.DecodeMessage(bytes);
  const EncodableValue& point_value =
      decoded.Get<EncodableMap>().at("points").Get<EncodableList>()[0];
  const Point& point = point_value.Get<CustomEncodableValue>().Cast<Point>();
  EXPECT_EQ(point.x, 1);
  EXPECT_EQ(point.y, 2);
}

// Random values of every kind, custom values among them (points, or the
// probing extension's values), nested a few levels deep; now and then a
// block around a size-form boundary or past 64 KiB.
class RandomValues {
 public:
  explicit RandomValues(uint32_t seed, bool probes = false)
      : random_(seed), probes_(probes) {}

  EncodableValue Next(int depth) {
    switch (Below(depth > 0 ? 14 : 12)) {
      case 0:
        return EncodableValue();
      case 1:
        return Below(2) == 0;
      case 2:
        return static_cast<int32_t>(random_());
      case 3:
        return static_cast<int64_t>(random_()) << Below(32);
      case 4:
        return std::uniform_real_distribution<double>(-1e6, 1e6)(random_);
      case 5:
        return std::string(Length(), static_cast<char>('a' + Below(26)));
      case 6:
        return std::vector<uint8_t>(Length(), static_cast<uint8_t>(random_()));
      case 7:
        return std::vector<int32_t>(Length() / 4, -3);
      case 8:
        return std::vector<int64_t>(Length() / 8, int64_t{5} << 40);
      case 9:
        return std::vector<double>(Length() / 8, 0.25);
      case 10:
        return std::vector<float>(Length() / 4, 1.5f);
      case 11:
        if (probes_) return NextProbe(depth);
        return CustomEncodableValue(Point{static_cast<int32_t>(random_()),
                                          static_cast<int32_t>(Below(9))});
      case 12: {
        EncodableList list;
        for (size_t n = Below(7); n > 0; --n) list.push_back(Next(depth - 1));
        return list;
      }
      default: {
        // Keys that compare by value, so that a decoded map keeps its order.
        EncodableMap map;
        for (size_t n = Below(7); n > 0; --n) {
          EncodableValue key = Below(2) ? EncodableValue(std::to_string(n))
                                        : EncodableValue(int32_t(Below(1000)));
          map.emplace(std::move(key), Next(depth - 1));
        }
        return map;
      }
    }
  }

  Bytes Prefix() { return Bytes(Below(20), 0xEE); }

 private:
  size_t Below(size_t limit) { return random_() % limit; }

  EncodableValue NextProbe(int depth) {
    static constexpr uint8_t kTypes[] = {
        ProbeSerializer::kOne,     ProbeSerializer::kTwo,
        ProbeSerializer::kRaw,     ProbeSerializer::kInt32,
        ProbeSerializer::kRecover, ProbeSerializer::kRecovered};
    Probe probe{kTypes[Below(std::size(kTypes))], {}, {}};
    switch (probe.type) {
      case ProbeSerializer::kInt32:
        probe.values = {static_cast<int32_t>(random_())};
        break;
      case ProbeSerializer::kRecovered:
        probe.values = {"bad variant access", Next(depth - 1)};
        break;
      case ProbeSerializer::kTwo:
        probe.values = {Next(depth - 1), Next(depth - 1)};
        break;
      default:
        probe.values = {Next(depth - 1)};
        break;
    }
    if (probe.type == ProbeSerializer::kRaw) probe.raw = Bytes(Below(9), 0x7E);
    return CustomEncodableValue(std::move(probe));
  }

  size_t Length() {
    switch (Below(40)) {
      case 0:
        return 250 + Below(10);  // one- and three-byte sizes
      case 1:
        return 65530 + Below(4000);  // three- and five-byte sizes
      default:
        return Below(24);
    }
  }

  std::mt19937 random_;
  bool probes_;
};

// The buffer's fast path, with custom values handed to the extension at any
// depth, writes exactly what the stream's virtual operations get; after
// bytes already in the vector and whatever room the vector has to spare.
// Both readers read the bytes back to values that write them again.
TEST(StandardCodecWriterTest, FastPathMatchesTheStreamPathOnRandomValues) {
  static const PointSerializer serializer;
  RandomValues random(20261216);
  const size_t spares[] = {0, 1, 7, 100, 4096, 65535, 65536 + 4096, 300000};
  for (int round = 0; round < 80; ++round) {
    SCOPED_TRACE(round);
    const EncodableValue value = random.Next(3);
    const Bytes prefix = random.Prefix();
    const size_t spare = spares[round % std::size(spares)];
    Bytes fast;
    fast.reserve(prefix.size() + spare);
    fast.insert(fast.end(), prefix.begin(), prefix.end());
    ASSERT_EQ(fast.capacity() - fast.size(), spare);
    ByteBufferStreamWriter writer(&fast);
    serializer.WriteValue(value, &writer);
    ASSERT_TRUE(SameBytes(fast, WriteDerived(serializer, value, prefix)));

    // Read after the prefix too, since padding counts from the first byte.
    ByteBufferStreamReader direct_reader(fast.data(), fast.size());
    DerivedReader stream_reader(fast.data(), fast.size());
    for (ByteStreamReader* reader : std::initializer_list<ByteStreamReader*>{
             &direct_reader, &stream_reader}) {
      Bytes skipped(prefix.size());
      reader->ReadBytes(skipped.data(), skipped.size());
      EXPECT_TRUE(SameBytes(
          WriteDerived(serializer, serializer.ReadValue(reader), prefix),
          fast));
      EXPECT_EQ(reader->RemainingBytes(), 0u);
    }
  }
}

// Tells which part of two outcomes differs.
testing::AssertionResult SameOutcome(const ReadOutcome& actual,
                                     const ReadOutcome& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  testing::AssertionResult failure = testing::AssertionFailure();
  if (actual.rewritten != expected.rewritten) {
    failure << "values differ, "
            << SameBytes(actual.rewritten, expected.rewritten).message()
            << "; ";
  }
  return failure << "lines \"" << actual.lines << "\" and \"" << expected.lines
                 << "\", bytes left " << actual.remaining << " and "
                 << expected.remaining << ", thrown \"" << actual.thrown
                 << "\" and \"" << expected.thrown << "\"";
}

// Cut short or with bytes changed, a message reads the same on the
// buffer's direct path as through the reader's virtual operations: the same
// value, the same lines reported, the same bytes left, the same throw;
// read by the standard serializer and by extensions, which meet the damage
// in their own values too.
TEST(StandardCodecTest, DamagedMessagesReadAlikeOnBothPaths) {
  static const PointSerializer points;
  static const ProbeSerializer probes;
  const StandardCodecSerializer& standard =
      StandardCodecSerializer::GetInstance();
  for (const StandardCodecSerializer* extension :
       std::initializer_list<const StandardCodecSerializer*>{&points,
                                                             &probes}) {
    SCOPED_TRACE(extension == &probes ? "probes" : "points");
    RandomValues random(16122026, extension == &probes);
    std::mt19937 damage(7);
    for (int round = 0; round < 300; ++round) {
      SCOPED_TRACE(round);
      Bytes bytes = WriteDerived(*extension, random.Next(3));
      if (round % 2 == 0) bytes.resize(damage() % (bytes.size() + 1));
      for (int i = round % 3; i > 0 && !bytes.empty(); --i) {
        bytes[damage() % bytes.size()] = static_cast<uint8_t>(damage());
      }
      for (const StandardCodecSerializer* serializer : {&standard, extension}) {
        EXPECT_TRUE(SameOutcome(ReadDirect(*serializer, bytes),
                                ReadDerived(*serializer, bytes)));
      }
    }
  }
}

// An extension that throws leaves the stream where its reads left it, on
// both paths, whether the throw leaves the codec or a nested read's throw
// is caught by another extension that reads on.
TEST(StandardCodecTest, ExtensionThrowLeavesTheStreamWhereItsReadsLeftIt) {
  static const ProbeSerializer probes;
  const std::string thrown = "bad variant access";
  const struct {
    const char* name;
    Bytes bytes;
    ReadOutcome outcome;
  } cases[] = {
      {"throw leaves the codec after the value the extension read",
       {ProbeSerializer::kInt32, 0x07, 0x03, 'a', 'b', 'c', 0x01},
       {{}, "", 1, thrown}},
      {"caught throw of a nested read, then the next value",
       {ProbeSerializer::kRecover, ProbeSerializer::kInt32, 0x01, 0x03, 1, 0, 0,
        0},
       {Concat({{ProbeSerializer::kRecovered, 0x07, 18},
                Bytes(thrown.begin(), thrown.end()),
                {0x03, 1, 0, 0, 0}}),
        "", 0, ""}},
      {"throw inside a list",
       {0x0C, 0x02, 0x01, ProbeSerializer::kInt32, 0x00, 0x02},
       {{}, "", 1, thrown}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(SameOutcome(ReadDirect(probes, c.bytes), c.outcome));
    EXPECT_TRUE(SameOutcome(ReadDerived(probes, c.bytes), c.outcome));
  }
}

// A read refused for nesting too deep gives the extension a null, and
// leaves the refused value's bytes unread. An extension that keeps the null
// and reads on from the stream must not leave a value that reads back as
// another: what it returns is dropped, as a list's elements after a refused
// one are.
TEST(StandardCodecTest, ValueOfAnExtensionWithARefusedReadIsDropped) {
  static const ProbeSerializer probes;
  const int deepest = StandardCodecSerializer::kMaxNestingDepth;
  Bytes bytes;
  for (int i = 1; i < deepest; ++i) bytes.insert(bytes.end(), {0x0C, 0x01});
  // At the deepest level: a value, which is refused, then a size and that
  // many bytes, which the extension takes from the refused value's bytes.
  bytes.insert(bytes.end(),
               {ProbeSerializer::kRaw, 0x07, 0x01, 'x', 0x00, 0, 0, 0, 0});
  Bytes expected;
  for (int i = 1; i < deepest - 1; ++i) {
    expected.insert(expected.end(), {0x0C, 0x01});
  }
  expected.insert(expected.end(), {0x0C, 0x00});
  const std::string too_deep =
      "Nesting too deep in StandardCodecSerializer::ReadValue\n";
  const struct {
    const char* name;
    const Bytes* message;
    std::string lines;
  } reads[] = {{"message", &bytes, too_deep},
               {"what was read, written again", &expected, ""}};
  for (const auto& read : reads) {
    SCOPED_TRACE(read.name);
    const ReadOutcome outcome{expected, read.lines, 0, ""};
    EXPECT_TRUE(SameOutcome(ReadDirect(probes, *read.message), outcome));
    EXPECT_TRUE(SameOutcome(ReadDerived(probes, *read.message), outcome));
  }
}

// Every reader says how much is left, so that no count in a damaged
// message is taken on trust: one with only the reading operations cannot
// be made.
struct ReaderWithoutItsBounds : ByteStreamReader {
  uint8_t ReadByte() override { return 0; }
  void ReadBytes(uint8_t*, size_t) override {}
  void ReadAlignment(uint8_t) override {}
};
static_assert(std::is_abstract_v<ReaderWithoutItsBounds>,
              "a reader must say how many bytes are left");

TEST(EncodableValueTest, OrderingWithinAndAcrossKinds) {
  const EncodableValue ascending[] = {
      EncodableValue(),
      false,
      true,
      int32_t{-1},
      int32_t{2},
      int64_t{-5},  // a higher kind than every int32
      -1.5,
      2.0,
      std::numeric_limits<double>::infinity(),
      std::nan(""),  // after every number, before the next kind
      "",
      "a",
      std::string(20, 'a'),  // longer than the short comparison
      std::string(20, 'a') + "\x80",
      "ab",
      "b",
      "\x80",  // bytes compare unsigned
      std::vector<uint8_t>{1},
      std::vector<uint8_t>{200},
      std::vector<int32_t>{-1},
      std::vector<int32_t>{-1, 0},
      std::vector<double>{1.0},
      std::vector<double>{std::nan("")},
      EncodableList{int32_t{1}},
      EncodableList{int32_t{1}, EncodableValue()},
      EncodableList{"a"},
      EncodableMap{{int32_t{1}, false}},
      EncodableMap{{int32_t{1}, true}},
      EncodableMap{{int32_t{2}, false}},
  };
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(ascending[i] < ascending[i + 1]);
    EXPECT_FALSE(ascending[i + 1] < ascending[i]);
    EXPECT_NE(ascending[i], ascending[i + 1]);
  }
  EXPECT_NE(EncodableValue(int32_t{5}), EncodableValue(int64_t{5}));
}

// A NaN key must not break the map's order: the keys stay distinct, the
// content does not depend on the order of arrival, and a round trip is
// stable.
TEST(EncodableValueTest, NanMapKeysAreOrderedAfterNumbers) {
  const Bytes nan = {0, 0, 0, 0, 0, 0, 0xF8, 0x7F};
  const Bytes other_nan = {1, 0, 0, 0, 0, 0, 0xF8, 0x7F};
  const Bytes one = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  const Bytes two = {0, 0, 0, 0, 0, 0, 0x00, 0x40};
  const Bytes nan_first = Concat({{0x0D, 0x03, 0x06, 0, 0, 0, 0, 0},
                                  nan,
                                  {0x00, 0x06, 0, 0, 0, 0, 0, 0},
                                  one,
                                  {0x01, 0x06, 0, 0, 0, 0, 0, 0},
                                  two,
                                  {0x02}});
  const Bytes in_order = Concat({{0x0D, 0x03, 0x06, 0, 0, 0, 0, 0},
                                 one,
                                 {0x01, 0x06, 0, 0, 0, 0, 0, 0},
                                 two,
                                 {0x02, 0x06, 0, 0, 0, 0, 0, 0},
                                 nan,
                                 {0x00}});
  EncodableValue decoded = Decode(nan_first);
  const EncodableMap& map = decoded.Get<EncodableMap>();
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at(1.0), EncodableValue(true));
  EXPECT_EQ(map.at(2.0), EncodableValue(false));
  EXPECT_TRUE(std::isnan(std::prev(map.end())->first.Get<double>()));

  EXPECT_EQ(Encode(decoded), in_order);
  EXPECT_EQ(Decode(in_order), decoded);
  EXPECT_EQ(Encode(Decode(in_order)), in_order);

  // NaNs are one key whatever their payload: the first one wins.
  const Bytes two_nans = Concat({{0x0D, 0x02, 0x06, 0, 0, 0, 0, 0},
                                 nan,
                                 {0x01, 0x06, 0, 0, 0, 0, 0, 0},
                                 other_nan,
                                 {0x02}});
  EncodableValue nans = Decode(two_nans);
  ASSERT_EQ(nans.Get<EncodableMap>().size(), 1u);
  EXPECT_EQ(nans.Get<EncodableMap>().begin()->second, EncodableValue(true));
}

TEST(EncodableValueTest, DeepEqualValuesCompareInLinearTime) {
  // Two-sided element tests would make this 2^100 comparisons.
  EncodableValue nested;
  for (int i = 0; i < 100; ++i) {
    nested = EncodableList{EncodableMap{{int32_t{i}, nested}}};
  }
  EncodableValue copy = nested;
  EXPECT_EQ(nested, copy);
  EXPECT_FALSE(nested < copy);
}

TEST(EncodableValueTest, CustomValuesCompareByIdentity) {
  EncodableValue a = CustomEncodableValue(1);
  EncodableValue copy = a;
  EXPECT_EQ(a, a);
  EXPECT_NE(a, copy);
  EXPECT_TRUE(a < EncodableValue(std::vector<float>{}));
}

TEST(EncodableValueTest, WrongAccessThrowsTheWireTexts) {
  EncodableValue number = int32_t{1};
  try {
    number.Get<std::string>();
    FAIL();
  } catch (const std::bad_variant_access& e) {
    EXPECT_STREQ(e.what(), "bad variant access");
  }
  CustomEncodableValue custom(1);
  try {
    custom.Cast<std::string>();
    FAIL();
  } catch (const std::bad_any_cast& e) {
    EXPECT_STREQ(e.what(), "Bad any_cast");
  }
  try {
    ElementAt(EncodableList{}, 0);
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "invalid vector subscript");
  }
}

}  // namespace
}  // namespace flutter
