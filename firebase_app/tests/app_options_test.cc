/*
 * Checks how app options are read from JSON text, loaded from a file and completed from default
 * files. Most cases run the call inside LogLinesOf and compare both the resulting fields and the
 * captured log lines, so the wording and order of messages are part of what is pinned. The
 * file-based cases first create a ScopedWorkingDirectory and write their own files there, because
 * the paths under test are relative. The options object belongs to the test, and several cases
 * read it again after a refusal to see what was left in it.
 */
#include "app_options.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text_conversion.h"
#include "tests/log_lines.h"
#include "tests/test_files.h"

namespace firebase {
namespace {

// Builds the expected lines in the order of the labels. The callers compare whole vectors, so the
// labels must follow the order in which the parser reports them. For example, {"API key"} gives
// the single line "WARNING: API key not set in the Firebase config."
std::vector<std::string> Warnings(std::initializer_list<const char*> labels) {
  std::vector<std::string> lines;
  for (const char* label : labels) {
    lines.push_back(std::string("WARNING: ") + label +
                    " not set in the Firebase config.");
  }
  return lines;
}

TEST(ParseJsonConfigTest, CompleteFileFillsEverythingButTrackingQuietly) {
  AppOptions options;
  AppOptions* result = nullptr;
  auto lines = LogLinesOf([&] {
    result = AppOptions::ParseJsonConfig(ReadFixture("complete.json").c_str(),
                                         &options);
  });
  // Success hands back the caller's own object, not a new one.
  EXPECT_EQ(result, &options);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(options.package_name(), "se.tillvo.pos");
  EXPECT_EQ(options.api_key(), "AIza-complete");
  EXPECT_EQ(options.app_id(), "1:123456789:android:abc");
  EXPECT_EQ(options.database_url(), "https://tillvo-demo.firebaseio.com");
  EXPECT_EQ(options.messaging_sender_id(), "123456789");
  EXPECT_EQ(options.storage_bucket(), "tillvo-demo.appspot.com");
  EXPECT_EQ(options.project_id(), "tillvo-demo");
  // The tracking ID stays empty although the log above is empty too: its absence is not worth a
  // warning, unlike that of the API key in the next test.
  EXPECT_EQ(options.tracking_id(), "");
}

TEST(ParseJsonConfigTest, ClientAndKeySelection) {
  struct Case {
    const char* fixture;
    const char* package_name;
    const char* app_id;
    const char* api_key;
    const char* tracking_id;
    std::vector<std::string> log;
  };
  // The values are named after their origin, so a mix of two clients would show. In the first case
  // all four fields must come from the second client: "second", "app-second", "key-second" and
  // "UA-2".
  const Case cases[] = {
      {"second_client_usable.json",
       "second",
       "app-second",
       "key-second",
       "UA-2",
       {}},
      // The second client is never read, not even for the missing key.
      {"first_client_wins.json", "first", "app-first", "", "",
       Warnings({"API key"})},
      {"second_api_key.json", "pkg", "app", "key-two", "", {}},
      {"extra_field.json", "pkg", "app", "key", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    AppOptions options;
    AppOptions* result = nullptr;
    auto lines = LogLinesOf([&] {
      result =
          AppOptions::ParseJsonConfig(ReadFixture(c.fixture).c_str(), &options);
    });
    EXPECT_EQ(result, &options);
    // An empty expected log demands silence, so an unexpected warning fails the case as well.
    EXPECT_EQ(lines, c.log);
    EXPECT_EQ(options.package_name(), c.package_name);
    EXPECT_EQ(options.app_id(), c.app_id);
    EXPECT_EQ(options.api_key(), c.api_key);
    EXPECT_EQ(options.tracking_id(), c.tracking_id);
  }
}

// Three refusals that end at different depths. Without project_info the parser still goes on and
// reports the other gaps, text that does not fit the schema stops at one line, and a missing
// client is noticed after the project fields were stored.
TEST(ParseJsonConfigTest, RefusedConfigurationsSayWhy) {
  AppOptions options;
  auto lines = LogLinesOf([&] {
    EXPECT_EQ(AppOptions::ParseJsonConfig(
                  ReadFixture("no_project_info.json").c_str(), &options),
              nullptr);
  });
  // The error comes first, then the warnings in reading order: project fields before client
  // fields.
  std::vector<std::string> expected = {
      "ERROR: 'project_info' not found in Firebase config."};
  for (const std::string& warning :
       Warnings({"Database URL", "Storage bucket", "Project ID", "API key",
                 "App ID"})) {
    expected.push_back(warning);
  }
  EXPECT_EQ(lines, expected);

  lines = LogLinesOf([&] {
    // A number stands where the schema wants an object, so parsing itself fails and no warnings
    // about unset fields follow.
    EXPECT_EQ(AppOptions::ParseJsonConfig("{ \"project_info\": 5 }", &options),
              nullptr);
  });
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 tests for a prefix. The parser's own explanation between this prefix and
  // the closing advice is deliberately not compared.
  EXPECT_EQ(lines[0].rfind("ERROR: Failed to parse Firebase config: ", 0), 0u)
      << lines[0];
  EXPECT_NE(lines[0].find(". Check the config string passed to "
                          "App::CreateFromJsonConfig()"),
            std::string::npos);

  lines = LogLinesOf([&] {
    EXPECT_EQ(AppOptions::ParseJsonConfig(
                  "{ \"project_info\": { \"project_id\": \"p\" } }", &options),
              nullptr);
  });
  // Just the first line is compared here; warnings may follow it.
  EXPECT_EQ(lines.front(),
            "ERROR: 'client' data (oauth client ID, API key etc.) not found in "
            "Firebase config.");
  EXPECT_EQ(options.project_id(), "p");  // what was read stays written
}

// A configuration file is JSON only: statements of the schema language in
// front of the object are refused, and an include never opens its file.
TEST(ParseJsonConfigTest, SchemaStatementsAreRefused) {
  ScopedWorkingDirectory directory;
  // Would be found and parsed if includes were followed; the parser would
  // then name it in its error.
  directory.Write(L"other.fbs", "not a schema\n");
  const std::string complete = ReadFixture("complete.json");
  // Behind the include and the table stands a configuration that is accepted by itself, so the
  // refusal must come from the statement. The root_type case pairs its statement with an object
  // that has the shape of the named table, which would parse if the statement took effect.
  const struct {
    const char* name;
    std::string config;
  } cases[] = {
      {"include", "include \"other.fbs\";\n" + complete},
      {"table", "table Extra { a:int; }\n" + complete},
      {"root_type",
       "root_type firebase.fbs.ProjectInfo;\n{ \"project_id\": \"p\" }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppOptions options;
    auto lines = LogLinesOf([&] {
      EXPECT_EQ(AppOptions::ParseJsonConfig(c.config.c_str(), &options),
                nullptr);
    });
    // Must stop the test when empty, since the checks below index lines[0].
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.size(), 1u) << lines[0];
    EXPECT_EQ(lines[0].rfind("ERROR: Failed to parse Firebase config: ", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find(". Check the config string passed to "
                            "App::CreateFromJsonConfig()"),
              std::string::npos);
    // The file name in the message would show that the include had been followed.
    EXPECT_EQ(lines[0].find("other.fbs"), std::string::npos) << lines[0];
    EXPECT_EQ(options.project_id(), "");
  }
}

TEST(ParseJsonConfigTest, BufferBeyondTheVerifierLimitsIsRefused) {
  // More tables than the verifier accepts by default (1000000).
  std::string config = "{ \"client\": [ { \"api_key\": [ {}";
  // Together with the table already opened above, this makes 1000001 entries in api_key, before
  // the tables around them are counted.
  for (int i = 0; i < 1000000; ++i) config += ",{}";
  config += "] } ] }";
  AppOptions options;
  auto lines = LogLinesOf([&] {
    EXPECT_EQ(AppOptions::ParseJsonConfig(config.c_str(), &options), nullptr);
  });
  // The text is well-formed, so the failure comes from the check of the built buffer. Being the
  // sole line, it also shows that no field was read afterwards.
  EXPECT_EQ(lines, std::vector<std::string>{
                       "ERROR: Failed to parse Firebase config: integrity "
                       "check failed. Check the config string passed to "
                       "App::CreateFromJsonConfig()"});
}

TEST(LoadFromFileTest, ReadsFilesUpTo512000Bytes) {
  ScopedWorkingDirectory directory;
  std::string text = ReadFixture("complete.json");
  // Trailing spaces are valid JSON, so padding brings the file to exactly 512000 bytes without
  // changing its content. The fixture must be smaller than that, or the unsigned subtraction
  // wraps.
  std::string at_limit = text + std::string(512000 - text.size(), ' ');
  directory.Write(L"at_limit.json", at_limit);
  // One byte more than the limit.
  directory.Write(L"over_limit.json", at_limit + " ");

  AppOptions options;
  EXPECT_TRUE(AppOptions::LoadFromFile("at_limit.json", &options));
  EXPECT_EQ(options.project_id(), "tillvo-demo");

  AppOptions untouched;
  auto lines = LogLinesOf([&] {
    EXPECT_FALSE(AppOptions::LoadFromFile("over_limit.json", &untouched));
    EXPECT_FALSE(AppOptions::LoadFromFile("missing.json", &untouched));
  });
  // LoadFromFile reports these failures by its result alone; the message about missing files
  // appears when FillRequiredFromDefaults has tried its candidates, as the next test shows.
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(untouched.project_id(), "");
}

TEST(FillRequiredFromDefaultsTest, NoFileAnywhere) {
  ScopedWorkingDirectory directory;
  AppOptions options;
  // One required field is not enough to skip the search for default files.
  options.set_app_id("app");
  auto lines =
      LogLinesOf([&] { EXPECT_FALSE(options.FillRequiredFromDefaults()); });
  // The lines run from the inner step to the outer: no file loaded, nothing to fill from, and then
  // the final check of the required fields.
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "ERROR: Unable to load Firebase app options "
                "([google-services-desktop.json, google-services.json] are "
                "missing or malformed)",
                "ERROR: Failed to load default options when attempting to "
                "populate missing fields",
                "ERROR: App ID, API key, and Project ID must be specified in "
                "App options."}));
}

TEST(FillRequiredFromDefaultsTest, TakesOnlyTheMissingRequiredFields) {
  ScopedWorkingDirectory directory;
  directory.Write(L"google-services.json", ReadFixture("complete.json"));
  AppOptions options;
  options.set_app_id("own-app");
  auto lines =
      LogLinesOf([&] { EXPECT_TRUE(options.FillRequiredFromDefaults()); });
  EXPECT_TRUE(lines.empty());
  // The file has an app ID as well, but a value already set wins.
  EXPECT_EQ(options.app_id(), "own-app");
  EXPECT_EQ(options.api_key(), "AIza-complete");
  EXPECT_EQ(options.project_id(), "tillvo-demo");
  EXPECT_EQ(options.database_url(), "");  // not a required field
}

TEST(FillRequiredFromDefaultsTest, DesktopFileComesFirst) {
  ScopedWorkingDirectory directory;
  directory.Write(L"google-services-desktop.json",
                  ReadFixture("second_api_key.json"));
  directory.Write(L"google-services.json", ReadFixture("complete.json"));
  AppOptions options;
  EXPECT_TRUE(options.FillRequiredFromDefaults());
  // The two files carry different keys, so the value tells which one was used: "key-two" from the
  // desktop file, "AIza-complete" from the other.
  EXPECT_EQ(options.api_key(), "key-two");
}

TEST(FillRequiredFromDefaultsTest, CompleteOptionsOpenNoFile) {
  ScopedWorkingDirectory directory;
  // A file that would fail loudly if anything read it.
  directory.Write(L"google-services-desktop.json", "not json");
  directory.Write(L"google-services.json", "not json");
  AppOptions options;
  // With all three required fields present there is nothing to look up.
  options.set_app_id("a");
  options.set_api_key("k");
  options.set_project_id("p");
  auto lines =
      LogLinesOf([&] { EXPECT_TRUE(options.FillRequiredFromDefaults()); });
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace firebase
