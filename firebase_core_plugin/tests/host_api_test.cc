#include "host_api.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "flutter/binary_messenger_impl.h"
#include "flutter_standin_engine.h"

namespace firebase_core_windows {
namespace {

using flutter::CustomEncodableValue;
using Bytes = std::vector<uint8_t>;

const std::string kCore =
    "dev.flutter.pigeon.firebase_core_platform_interface.FirebaseCoreHostApi.";
const std::string kApp =
    "dev.flutter.pigeon.firebase_core_platform_interface.FirebaseAppHostApi.";
const std::string kInitializeApp = kCore + "initializeApp";
const std::string kInitializeCore = kCore + "initializeCore";
const std::string kOptionsFromResource = kCore + "optionsFromResource";
const std::string kSetDataCollection =
    kApp + "setAutomaticDataCollectionEnabled";
const std::string kSetResourceManagement =
    kApp + "setAutomaticResourceManagementEnabled";
const std::string kDelete = kApp + "delete";

Bytes Encode(const EncodableValue& value) {
  return *GetCodec().EncodeMessage(value);
}

CoreFirebaseOptions TestOptions() {
  return CoreFirebaseOptions("key", "app-id", "sender", "project");
}

// Records every call as a line and answers as the test says.
class RecordingApi : public FirebaseCoreHostApi, public FirebaseAppHostApi {
 public:
  std::vector<std::string> calls;
  std::optional<FlutterError> error;  // answered instead of success
  bool throw_instead = false;

  void InitializeApp(
      const std::string& app_name, const CoreFirebaseOptions& options,
      std::function<void(ErrorOr<CoreInitializeResponse>)> result) override {
    Record("InitializeApp " + app_name + " " + options.api_key());
    if (error) return result(*error);
    result(CoreInitializeResponse(app_name, options, EncodableMap{}));
  }
  void InitializeCore(
      std::function<void(ErrorOr<EncodableList>)> result) override {
    Record("InitializeCore");
    if (error) return result(*error);
    result(EncodableList{});
  }
  void OptionsFromResource(
      std::function<void(ErrorOr<CoreFirebaseOptions>)> result) override {
    Record("OptionsFromResource");
    if (error) return result(*error);
    result(TestOptions());
  }
  void SetAutomaticDataCollectionEnabled(
      const std::string& app_name, bool enabled,
      std::function<void(std::optional<FlutterError>)> result) override {
    Record("SetAutomaticDataCollectionEnabled " + app_name + " " +
           (enabled ? "true" : "false"));
    result(error);
  }
  void SetAutomaticResourceManagementEnabled(
      const std::string& app_name, bool enabled,
      std::function<void(std::optional<FlutterError>)> result) override {
    Record("SetAutomaticResourceManagementEnabled " + app_name + " " +
           (enabled ? "true" : "false"));
    result(error);
  }
  void Delete(
      const std::string& app_name,
      std::function<void(std::optional<FlutterError>)> result) override {
    Record("Delete " + app_name);
    result(error);
  }

 private:
  void Record(std::string call) {
    calls.push_back(std::move(call));
    if (throw_instead) throw std::runtime_error("operation failed");
  }
};

class HostApiChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    messenger_ =
        std::make_unique<flutter::BinaryMessengerImpl>(engine_.messenger());
    FirebaseCoreHostApi::SetUp(messenger_.get(), &api_);
    FirebaseAppHostApi::SetUp(messenger_.get(), &api_);
  }

  // Delivers the bytes and returns the reply bytes, which must exist.
  Bytes Request(const std::string& channel, const Bytes& message) {
    uint64_t delivery = engine_.Deliver(channel, message);
    EXPECT_NE(delivery, 0u) << channel;
    std::optional<Bytes> reply = engine_.ResponseTo(delivery);
    EXPECT_TRUE(reply) << channel;
    return reply.value_or(Bytes{});
  }

  StandinEngine engine_;
  std::unique_ptr<flutter::BinaryMessengerImpl> messenger_;
  RecordingApi api_;
};

TEST_F(HostApiChannelsTest, GoodRequestsReachTheirOperations) {
  struct Case {
    std::string channel;
    EncodableValue message;
    std::string call;
    EncodableValue reply;
  };
  const EncodableValue options = CustomEncodableValue(TestOptions());
  const Case cases[] = {
      {kInitializeApp, EncodableList{"app", options, "ignored"},
       "InitializeApp app key",
       EncodableList{CustomEncodableValue(
           CoreInitializeResponse("app", TestOptions(), EncodableMap{}))}},
      {kInitializeCore, EncodableValue(), "InitializeCore",
       EncodableList{EncodableList{}}},
      {kInitializeCore, int32_t{7}, "InitializeCore",
       EncodableList{EncodableList{}}},
      {kOptionsFromResource, "anything", "OptionsFromResource",
       EncodableList{options}},
      {kSetDataCollection, EncodableList{"app", true},
       "SetAutomaticDataCollectionEnabled app true",
       EncodableList{EncodableValue()}},
      {kSetResourceManagement, EncodableList{"app", false},
       "SetAutomaticResourceManagementEnabled app false",
       EncodableList{EncodableValue()}},
      {kDelete, EncodableList{"app"}, "Delete app",
       EncodableList{EncodableValue()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    api_.calls.clear();
    EXPECT_EQ(Request(c.channel, Encode(c.message)), Encode(c.reply));
    EXPECT_EQ(api_.calls, std::vector<std::string>{c.call});
  }
  // Without a value: exactly [null].
  EXPECT_EQ(Request(kDelete, Encode(EncodableList{"app"})),
            (Bytes{0x0C, 0x01, 0x00}));
}

TEST_F(HostApiChannelsTest, BadRequestsAreRefusedWithFixedTexts) {
  struct Case {
    const char* name;
    std::string channel;
    EncodableValue message;
    const char* text;
  };
  const EncodableValue options = CustomEncodableValue(TestOptions());
  const EncodableValue response = CustomEncodableValue(
      CoreInitializeResponse("app", TestOptions(), EncodableMap{}));
  const Case cases[] = {
      {"delete, not a list", kDelete, EncodableValue(), "bad variant access"},
      {"delete, empty list", kDelete, EncodableList{},
       "invalid vector subscript"},
      {"delete, null name", kDelete, EncodableList{EncodableValue()},
       "app_name_arg unexpectedly null."},
      {"delete, name not a string", kDelete, EncodableList{int32_t{1}},
       "bad variant access"},
      {"setter, null name first", kSetDataCollection,
       EncodableList{EncodableValue(), EncodableValue()},
       "app_name_arg unexpectedly null."},
      {"setter, null flag", kSetDataCollection,
       EncodableList{"app", EncodableValue()},
       "enabled_arg unexpectedly null."},
      {"setter, flag an integer", kSetResourceManagement,
       EncodableList{"app", int32_t{1}}, "bad variant access"},
      {"setter, flag missing", kSetResourceManagement, EncodableList{"app"},
       "invalid vector subscript"},
      {"initializeApp, null name", kInitializeApp,
       EncodableList{EncodableValue(), options},
       "app_name_arg unexpectedly null."},
      {"initializeApp, null options", kInitializeApp,
       EncodableList{"app", EncodableValue()},
       "initialize_app_request_arg unexpectedly null."},
      {"initializeApp, options as a plain list", kInitializeApp,
       EncodableList{"app", TestOptions().ToEncodableList()},
       "bad variant access"},
      {"initializeApp, a response instead of options", kInitializeApp,
       EncodableList{"app", response}, "Bad any_cast"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Request(c.channel, Encode(c.message)), Encode(WrapError(c.text)));
  }
  EXPECT_TRUE(api_.calls.empty());

  // The exact bytes of one refusal: 43 of them.
  const Bytes refusal = {0x0C, 0x03, 0x07, 0x1F, 'a', 'p', 'p', '_', 'n',
                         'a',  'm',  'e',  '_',  'a', 'r', 'g', ' ', 'u',
                         'n',  'e',  'x',  'p',  'e', 'c', 't', 'e', 'd',
                         'l',  'y',  ' ',  'n',  'u', 'l', 'l', '.', 0x07,
                         0x05, 'E',  'r',  'r',  'o', 'r', 0x00};
  EXPECT_EQ(Request(kDelete, Encode(EncodableList{EncodableValue()})), refusal);
}

TEST_F(HostApiChannelsTest, MessageWithoutDataIsNull) {
  EXPECT_EQ(Request(kInitializeCore, {}),
            Encode(EncodableList{EncodableList{}}));
  EXPECT_EQ(Request(kDelete, {}), Encode(WrapError("bad variant access")));
}

TEST_F(HostApiChannelsTest, OperationErrorsAndExceptionsBecomeReplies) {
  api_.error = FlutterError("no-app", "No such app", "details");
  EXPECT_EQ(Request(kDelete, Encode(EncodableList{"app"})),
            Encode(EncodableList{"no-app", "No such app", "details"}));
  EXPECT_EQ(Request(kOptionsFromResource, Encode(EncodableValue())),
            Encode(EncodableList{"no-app", "No such app", "details"}));

  api_.error.reset();
  api_.throw_instead = true;
  EXPECT_EQ(Request(kInitializeCore, Encode(EncodableValue())),
            Encode(WrapError("operation failed")));
}

TEST_F(HostApiChannelsTest, UndecodableMessagesGetAnEmptyReply) {
  // Options whose messaging sender ID is null, and options cut to two fields.
  Bytes null_field = {0x0C, 0x02, 0x07, 0x01, 'a', 0x81, 0x0C, 0x0E};
  for (int i = 0; i < 14; ++i) {
    if (i == 2) {
      null_field.push_back(0x00);
    } else {
      null_field.insert(null_field.end(), {0x07, 0x00});
    }
  }
  const Bytes short_options = {0x0C, 0x02, 0x07, 0x01, 'a',
                               0x81, 0x0C, 0x01, 0x07, 0x00};
  for (const Bytes& message : {null_field, short_options}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(Request(kInitializeApp, message), Bytes{});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unable to decode message on channel " + kInitializeApp + "\n");
  }
  EXPECT_TRUE(api_.calls.empty());
}

TEST_F(HostApiChannelsTest, SetUpWithoutAnApiRemovesTheHandlers) {
  const std::string channels[] = {kInitializeApp,         kInitializeCore,
                                  kOptionsFromResource,   kSetDataCollection,
                                  kSetResourceManagement, kDelete};
  for (const std::string& channel : channels) {
    EXPECT_TRUE(engine_.HasCallback(channel)) << channel;
  }
  FirebaseCoreHostApi::SetUp(messenger_.get(), nullptr);
  FirebaseAppHostApi::SetUp(messenger_.get(), nullptr);
  for (const std::string& channel : channels) {
    EXPECT_FALSE(engine_.HasCallback(channel)) << channel;
  }
}

TEST_F(HostApiChannelsTest, SuffixExtendsTheChannelNames) {
  FirebaseAppHostApi::SetUp(messenger_.get(), &api_, "second");
  EXPECT_EQ(Request(kDelete + ".second", Encode(EncodableList{"b"})),
            Encode(EncodableList{EncodableValue()}));
  EXPECT_EQ(api_.calls, std::vector<std::string>{"Delete b"});
}

}  // namespace
}  // namespace firebase_core_windows
