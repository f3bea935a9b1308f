// The six operations against the real app registry, through the channels
// and the stand-in engine, with the replies compared as whole byte strings.
#include "firebase_core_plugin.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flutter/binary_messenger_impl.h"
#include "flutter_standin_engine.h"
#include "heartbeat/heartbeat_storage.h"
#include "heartbeat/tests/heartbeat_test_support.h"
#include "tests/fresh_process.h"
#include "tests/test_files.h"

namespace firebase_core_windows {
namespace {

using Bytes = std::vector<uint8_t>;
using flutter::CustomEncodableValue;

const std::string kCore =
    "dev.flutter.pigeon.firebase_core_platform_interface.FirebaseCoreHostApi.";
const std::string kApp =
    "dev.flutter.pigeon.firebase_core_platform_interface.FirebaseAppHostApi.";

// Wire pieces, written out: a short string, and the null of an absent field.
Bytes Str(const std::string& text) {
  Bytes bytes(text.begin(), text.end());
  bytes.insert(bytes.begin(), {0x07, static_cast<uint8_t>(text.size())});
  return bytes;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}
const Bytes kNull = {0x00};

struct ExpectedOptions {
  std::string api_key, app_id, sender, project;
  std::optional<std::string> database_url, storage_bucket;
};

Bytes OptionalStr(const std::optional<std::string>& text) {
  return text ? Str(*text) : kNull;
}

// A response inside a list: 130, its four fields, the options under 129
// with their fourteen positions, no data collection flag, empty extras.
Bytes ResponseBytes(const std::string& name, const ExpectedOptions& options) {
  return Cat({{0x82, 0x0C, 0x04},
              Str(name),
              {0x81, 0x0C, 0x0E},
              Str(options.api_key),
              Str(options.app_id),
              Str(options.sender),
              Str(options.project),
              kNull,  // 4
              OptionalStr(options.database_url),
              OptionalStr(options.storage_bucket),
              kNull,  // 7
              kNull,  // 8, the tracking ID, always absent
              {0x00, 0x00, 0x00, 0x00, 0x00},
              kNull,           // is_automatic_data_collection_enabled
              {0x0D, 0x00}});  // extras
}

Bytes Success(const Bytes& value) { return Cat({{0x0C, 0x01}, value}); }

CoreFirebaseOptions Request(const std::string& suffix) {
  return CoreFirebaseOptions("key-" + suffix, "app-" + suffix,
                             "sender-" + suffix, "project-" + suffix);
}

ExpectedOptions Required(const std::string& suffix) {
  return {"key-" + suffix,     "app-" + suffix, "sender-" + suffix,
          "project-" + suffix, std::nullopt,    std::nullopt};
}

class FirebaseCorePluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(engine_.get(), nullptr);
    messenger_ =
        std::make_unique<flutter::BinaryMessengerImpl>(engine_.messenger());
    FirebaseCoreHostApi::SetUp(messenger_.get(), &plugin_);
    FirebaseAppHostApi::SetUp(messenger_.get(), &plugin_);
    violations_before_ = FlutterStandinProtocolViolationCount();
  }
  void TearDown() override {
    EXPECT_EQ(FlutterStandinProtocolViolationCount(), violations_before_)
        << StandinEngine::LastViolation();
  }

  Bytes Call(const std::string& channel, const EncodableValue& message) {
    uint64_t delivery =
        engine_.Deliver(channel, *GetCodec().EncodeMessage(message));
    EXPECT_NE(delivery, 0u) << channel;
    return engine_.ResponseTo(delivery).value_or(Bytes{0xEE});
  }

  Bytes InitializeApp(const std::string& name,
                      const CoreFirebaseOptions& options) {
    return Call(kCore + "initializeApp",
                EncodableList{name, CustomEncodableValue(options)});
  }
  Bytes InitializeCore() {
    return Call(kCore + "initializeCore", EncodableValue());
  }

  StandinEngine engine_;
  std::unique_ptr<flutter::BinaryMessengerImpl> messenger_;
  FirebaseCorePlugin plugin_;
  size_t violations_before_ = 0;
};

// Scenarios that need an empty registry run in a process of their own.
TEST_F(FirebaseCorePluginTest, InitializeCoreBeforeAnyApp) {
  EXPECT_IN_FRESH_PROCESS([this] {
    EXPECT_EQ(InitializeCore(), (Bytes{0x0C, 0x01, 0x0C, 0x00}));
  });
}

TEST_F(FirebaseCorePluginTest, InitializeCoreListsTheDefaultAppLast) {
  EXPECT_IN_FRESH_PROCESS([this] {
    InitializeApp("[DEFAULT]-less", Request("x"));
    InitializeApp("__FIRAPP_DEFAULT", Request("d"));
    InitializeApp("Beta", Request("b"));
    EXPECT_EQ(InitializeCore(),
              Success(Cat({{0x0C, 0x03},
                           ResponseBytes("Beta", Required("b")),
                           ResponseBytes("[DEFAULT]-less", Required("x")),
                           ResponseBytes("__FIRAPP_DEFAULT", Required("d"))})));
  });
}

TEST_F(FirebaseCorePluginTest, RequiredFieldsOnlyGiveTenNulls) {
  EXPECT_EQ(InitializeApp("plain", Request("p")),
            Success(ResponseBytes("plain", Required("p"))));
}

TEST_F(FirebaseCorePluginTest, SecondInitializeDescribesTheFirstApp) {
  CoreFirebaseOptions first = Request("1");
  first.set_database_url("https://db-1");
  first.set_storage_bucket("bucket-1");
  ExpectedOptions expected = Required("1");
  expected.database_url = "https://db-1";
  expected.storage_bucket = "bucket-1";
  EXPECT_EQ(InitializeApp("repeated", first),
            Success(ResponseBytes("repeated", expected)));
  testing::internal::CaptureStdout();
  EXPECT_EQ(InitializeApp("repeated", Request("2")),
            Success(ResponseBytes("repeated", expected)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR: App repeated already created, options will not be "
            "applied.\n");
}

TEST_F(FirebaseCorePluginTest, TrackingIdIsKeptButNotReported) {
  CoreFirebaseOptions request = Request("t");
  request.set_tracking_id("UA-7");
  EXPECT_EQ(InitializeApp("tracked", request),
            Success(ResponseBytes("tracked", Required("t"))));
  EXPECT_EQ(firebase::App::GetInstance("tracked")->options().tracking_id(),
            "UA-7");
}

TEST_F(FirebaseCorePluginTest, EmptyDatabaseUrlIsReportedAbsent) {
  CoreFirebaseOptions request = Request("e");
  request.set_database_url("");
  EXPECT_EQ(InitializeApp("empty-url", request),
            Success(ResponseBytes("empty-url", Required("e"))));
  EXPECT_EQ(firebase::App::GetInstance("empty-url")->options().database_url(),
            "");
}

TEST_F(FirebaseCorePluginTest, TextEndsAtAnEmbeddedNul) {
  CoreFirebaseOptions request = Request("n");
  request.set_api_key(std::string("key\0tail", 8));
  ExpectedOptions expected = Required("n");
  expected.api_key = "key";
  EXPECT_EQ(InitializeApp(std::string("cut\0name", 8), request),
            Success(ResponseBytes("cut", expected)));
  EXPECT_NE(firebase::App::GetInstance("cut"), nullptr);
}

TEST_F(FirebaseCorePluginTest, SettersAndDeleteSucceedAndChangeNothing) {
  const Bytes success_without_value = {0x0C, 0x01, 0x00};
  EXPECT_EQ(Call(kApp + "setAutomaticDataCollectionEnabled",
                 EncodableList{"nobody", true}),
            success_without_value);
  EXPECT_EQ(Call(kApp + "setAutomaticResourceManagementEnabled",
                 EncodableList{"nobody", false}),
            success_without_value);
  EXPECT_EQ(Call(kApp + "delete", EncodableList{"nobody"}),
            success_without_value);
  EXPECT_EQ(firebase::App::GetInstance("nobody"), nullptr);
}

TEST_F(FirebaseCorePluginTest, OptionsFromResourceIsAnError) {
  EXPECT_EQ(Call(kCore + "optionsFromResource", EncodableValue()),
            Cat({{0x0C, 0x03},
                 Str("unsupported"),
                 Str("Firebase options from a resource are not available on "
                     "Windows."),
                 kNull}));
}

// The reply names what is still missing once the services file was
// applied, not what the request lacked.
TEST_F(FirebaseCorePluginTest, UnusableOptionsAreAnErrorAndCreateNothing) {
  // A services file that gives a project ID but no API key.
  const char* project_only = R"({
    "project_info": {"project_id": "from-file"},
    "client": [{"client_info": {"android_client_info": {"package_name": "p"}}}]
  })";
  const struct {
    const char* name;
    const char* services_file;  // null: none
    const char* missing;
  } cases[] = {
      {"no-file", nullptr, "API key, project ID"},
      {"project-from-file", project_only, "API key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    firebase::ScopedWorkingDirectory directory;
    if (c.services_file) {
      directory.Write(L"google-services.json", c.services_file);
    }
    CoreFirebaseOptions request = Request("u");
    request.set_api_key("");
    request.set_project_id("");
    testing::internal::CaptureStdout();  // the registry's reasons
    Bytes reply = InitializeApp(c.name, request);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(reply, Cat({{0x0C, 0x03},
                          Str("invalid-options"),
                          Str(std::string("Required options missing from the "
                                          "request and not completed from "
                                          "the services file: ") +
                              c.missing),
                          kNull}));
    EXPECT_EQ(firebase::App::GetInstance(c.name), nullptr);
  }
}

// From the channel bytes to the file: the new app's first heartbeat is
// stored under today's date and the user-agent text of that moment.
TEST_F(FirebaseCorePluginTest, InitializeAppRecordsTheFirstHeartbeat) {
  const std::string name = "e2e-" + std::to_string(GetCurrentProcessId());
  firebase::Logger logger(&firebase::SystemLogger::Get());
  const std::wstring path =
      firebase::heartbeat::HeartbeatStorage("." + name, logger).path();
  DeleteFileW(path.c_str());
  InitializeApp(name, Request("h"));
  const std::string agent = firebase::App::GetUserAgent();
  EXPECT_NE(agent.find("fire-cpp-os/windows"), std::string::npos) << agent;

  firebase::heartbeat::HeartbeatStorage storage("." + name, logger);
  firebase::heartbeat::HeartbeatRecord record =
      firebase::heartbeat::ReadOnceRecorded(storage);
  const std::string today =
      firebase::heartbeat::DateProviderImpl().CurrentDate();
  EXPECT_EQ(record.latest_date, today);
  EXPECT_EQ(record.dates_by_agent[agent], std::vector<std::string>{today});
  DeleteFileW(path.c_str());
}

}  // namespace
}  // namespace firebase_core_windows
