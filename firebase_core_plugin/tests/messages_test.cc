#include "messages.h"

#include <gtest/gtest.h>

#include <vector>

namespace firebase_core_windows {
namespace {

using flutter::CustomEncodableValue;
using Bytes = std::vector<uint8_t>;

Bytes Encode(const EncodableValue& value) {
  return *GetCodec().EncodeMessage(value);
}

EncodableValue Decode(const Bytes& bytes) {
  return *GetCodec().DecodeMessage(bytes);
}

Bytes StringBytes(const std::string& text) {
  Bytes bytes = {0x07, static_cast<uint8_t>(text.size())};
  for (char c : text) bytes.push_back(static_cast<uint8_t>(c));
  return bytes;
}

CoreFirebaseOptions EmptyOptions() {
  return CoreFirebaseOptions("", "", "", "");
}

CoreFirebaseOptions FullOptions() {
  CoreFirebaseOptions options("key", "app", "sender", "project");
  options.set_database_url("https://db");
  options.set_storage_bucket("bucket");
  options.set_tracking_id("UA-1");
  for (size_t position : {4, 7, 9, 10, 11, 12, 13}) {
    options.set_extra(position, "x" + std::to_string(position));
  }
  return options;
}

// The Dart side reads options and responses as lists, position by position.
TEST(MessagesTest, OptionsTravelAsFourteenPositions) {
  Bytes expected = {0x81, 0x0C, 0x0E};
  for (int i = 0; i < 4; ++i) expected.insert(expected.end(), {0x07, 0x00});
  expected.insert(expected.end(), 10, 0x00);
  EXPECT_EQ(Encode(CustomEncodableValue(EmptyOptions())), expected);
  EXPECT_EQ(expected.size(), 21u);

  CoreFirebaseOptions full = FullOptions();
  EncodableValue decoded = Decode(Encode(CustomEncodableValue(full)));
  const auto& options =
      decoded.Get<CustomEncodableValue>().Cast<CoreFirebaseOptions>();
  EXPECT_EQ(options.ToEncodableList(), full.ToEncodableList());
  EXPECT_EQ(*options.database_url(), "https://db");
  EXPECT_EQ(*options.extra(13), "x13");

  // A present but empty optional stays a string.
  CoreFirebaseOptions empty_bucket = EmptyOptions();
  empty_bucket.set_storage_bucket("");
  EXPECT_EQ(empty_bucket.ToEncodableList()[6], EncodableValue(""));
}

TEST(MessagesTest, OptionsListsAreCheckedBeforeUse) {
  EncodableList valid = FullOptions().ToEncodableList();

  EncodableList longer = valid;
  longer.push_back(int32_t{1});
  EXPECT_EQ(CoreFirebaseOptions::FromEncodableList(longer).ToEncodableList(),
            valid);

  struct BadList {
    const char* name;
    EncodableList list;
  };
  EncodableList null_required = valid;
  null_required[2] = EncodableValue();
  EncodableList wrong_optional = valid;
  wrong_optional[5] = int32_t{1};
  const BadList cases[] = {
      {"required field null", null_required},
      {"optional field of another kind", wrong_optional},
      {"too short", EncodableList(valid.begin(), valid.begin() + 13)},
      {"empty", EncodableList{}},
  };
  for (const BadList& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      CoreFirebaseOptions::FromEncodableList(c.list);
      ADD_FAILURE() << "accepted";
    } catch (const std::bad_variant_access& e) {
      EXPECT_STREQ(e.what(), "bad variant access");
    }
  }
}

TEST(MessagesTest, ResponseTravelsWithItsOptionsInside) {
  CoreInitializeResponse response("app", EmptyOptions(), EncodableMap{});
  Bytes expected = {0x82, 0x0C, 0x04};
  Bytes name = StringBytes("app");
  expected.insert(expected.end(), name.begin(), name.end());
  Bytes options = Encode(CustomEncodableValue(EmptyOptions()));
  expected.insert(expected.end(), options.begin(), options.end());
  expected.insert(expected.end(), {0x00, 0x0D, 0x00});
  EXPECT_EQ(Encode(CustomEncodableValue(response)), expected);

  response.set_is_automatic_data_collection_enabled(true);
  EncodableValue decoded = Decode(Encode(CustomEncodableValue(response)));
  const auto& back =
      decoded.Get<CustomEncodableValue>().Cast<CoreInitializeResponse>();
  EXPECT_EQ(back.name(), "app");
  EXPECT_EQ(back.is_automatic_data_collection_enabled(), true);
  EXPECT_EQ(back.options().ToEncodableList(), EmptyOptions().ToEncodableList());
}

TEST(MessagesTest, ResponseListsAreCheckedBeforeUse) {
  const EncodableValue options = CustomEncodableValue(EmptyOptions());
  struct BadList {
    const char* name;
    EncodableList list;
    const char* text;
  };
  const BadList cases[] = {
      {"options as a plain list",
       {"app", EmptyOptions().ToEncodableList(), EncodableValue(),
        EncodableMap{}},
       "bad variant access"},
      {"custom value of another type",
       {"app", CustomEncodableValue(1), EncodableValue(), EncodableMap{}},
       "Bad any_cast"},
      {"extras not a map",
       {"app", options, EncodableValue(), int32_t{0}},
       "bad variant access"},
      {"flag of another kind",
       {"app", options, "yes", EncodableMap{}},
       "bad variant access"},
      {"too short", {"app", options, EncodableValue()}, "bad variant access"},
  };
  for (const BadList& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      CoreInitializeResponse::FromEncodableList(c.list);
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

TEST(MessagesTest, ErrorRepliesHaveThreeElements) {
  Bytes refusal = Encode(WrapError("app_name_arg unexpectedly null."));
  Bytes expected = {0x0C, 0x03};
  for (const char* text : {"app_name_arg unexpectedly null.", "Error"}) {
    Bytes part = StringBytes(text);
    expected.insert(expected.end(), part.begin(), part.end());
  }
  expected.push_back(0x00);
  EXPECT_EQ(refusal, expected);
  EXPECT_EQ(refusal.size(), 43u);

  EXPECT_EQ(
      EncodableValue(WrapError(FlutterError("code", "message", int32_t{1}))),
      EncodableValue(EncodableList{"code", "message", int32_t{1}}));
}

TEST(MessagesTest, OneCodecForAllChannels) {
  EXPECT_EQ(&GetCodec(), &GetCodec());
  EXPECT_NE(&GetCodec(), &flutter::StandardMessageCodec::GetInstance());
}

}  // namespace
}  // namespace firebase_core_windows
