/*
 * Turns Google services JSON into AppOptions and fills gaps in options a caller has partly set.
 * FillRequiredFromDefaults goes through LoadDefault and LoadFromFile to ParseJsonConfig, which
 * parses the text against a built-in schema into a FlatBuffer, verifies that buffer and lets
 * ReadConfig copy its fields out. Project fields are copied before a client is chosen, so a failed
 * read can leave the options partly written.
 */
#include "app_options.h"

#include <vector>

#include "config_file.h"
#include "flatbuffers/idl.h"
#include "google_services_generated.h"
#include "google_services_schema.h"
#include "log.h"

namespace firebase {
namespace {

// In order of preference: LoadDefault stops at the first file that loads.
const char* const kConfigFileNames[] = {"google-services-desktop.json",
                                        "google-services.json"};

// A null value means the field is absent, and the option then keeps what it had. A field present
// as an empty string does overwrite it.
void SetIfPresent(const flatbuffers::String* value, AppOptions* options,
                  void (AppOptions::*setter)(std::string)) {
  if (value) (options->*setter)(value->str());
}

void ReadProjectInfo(const fbs::ProjectInfo& project, AppOptions* options) {
  SetIfPresent(project.firebase_url(), options, &AppOptions::set_database_url);
  SetIfPresent(project.project_number(), options,
               &AppOptions::set_messaging_sender_id);
  SetIfPresent(project.storage_bucket(), options,
               &AppOptions::set_storage_bucket);
  SetIfPresent(project.project_id(), options, &AppOptions::set_project_id);
}

// The first client whose client_info names an Android package.
const fbs::Client* ChooseClient(const fbs::GoogleServices& config) {
  if (!config.client()) return nullptr;
  for (const fbs::Client* client : *config.client()) {
    const fbs::ClientInfo* info = client->client_info();
    if (info && info->android_client_info() &&
        info->android_client_info()->package_name()) {
      return client;
    }
  }
  return nullptr;
}

void ReadClient(const fbs::Client& client, AppOptions* options) {
  // ChooseClient has already found client_info, android_client_info and the package name non-null;
  // the unchecked dereferences here depend on that.
  const fbs::ClientInfo& info = *client.client_info();
  options->set_package_name(info.android_client_info()->package_name()->str());
  if (client.api_key()) {
    for (const fbs::ApiKey* key : *client.api_key()) {
      // Entries without a current_key are skipped and the first one with it wins: for keys (none),
      // "A", "B" the result is "A".
      if (key->current_key()) {
        options->set_api_key(key->current_key()->str());
        break;
      }
    }
  }
  SetIfPresent(info.mobilesdk_app_id(), options, &AppOptions::set_app_id);
  const fbs::Services* services = client.services();
  if (services && services->analytics_service() &&
      services->analytics_service()->analytics_property()) {
    SetIfPresent(
        services->analytics_service()->analytics_property()->tracking_id(),
        options, &AppOptions::set_tracking_id);
  }
}

// Only logs; a missing field here does not make the parse fail. The table holds references into
// `options`, so no strings are copied.
void WarnAboutMissingFields(const AppOptions& options) {
  const struct {
    const std::string& value;
    const char* label;
  } fields[] = {
      {options.database_url(), "Database URL"},
      {options.storage_bucket(), "Storage bucket"},
      {options.project_id(), "Project ID"},
      {options.api_key(), "API key"},
      {options.app_id(), "App ID"},
  };
  for (const auto& field : fields) {
    if (field.value.empty()) {
      LogWarning("%s not set in the Firebase config.", field.label);
    }
  }
}

// Reads the configuration into `options`; false when a part the options
// need is missing.
bool ReadConfig(const fbs::GoogleServices& config, AppOptions* options) {
  if (!config.project_info()) {
    LogError("'project_info' not found in Firebase config.");
    return false;
  }
  ReadProjectInfo(*config.project_info(), options);
  const fbs::Client* client = ChooseClient(config);
  if (!client) {
    LogError(
        "'client' data (oauth client ID, API key etc.) not found in Firebase "
        "config.");
    return false;
  }
  ReadClient(*client, options);
  return true;
}

}  // namespace

AppOptions* AppOptions::ParseJsonConfig(const char* config,
                                        AppOptions* options) {
  flatbuffers::IDLOptions parser_options;
  // Without this, a key that the schema does not declare would make the whole parse fail.
  parser_options.skip_unexpected_fields_in_json = true;
  flatbuffers::Parser parser(parser_options);
  // The schema has to go in first, through the same parser, because it defines the types the JSON
  // is then matched against.
  if (!parser.Parse(kGoogleServicesSchema)) {
    LogError("parse_schema_ok");
    LogAssert("Failed to load Firebase resource schema: %s.",
              parser.error_.c_str());
  }
  // JSON only: the schema language's statements (include, root_type, table
  // definitions) are not accepted from a configuration file.
  if (!parser.ParseJson(config)) {
    LogError(
        "Failed to parse Firebase config: %s. Check the config string passed "
        "to App::CreateFromJsonConfig()",
        parser.error_.c_str());
    return nullptr;
  }
  // Verified before any field is read, since the generated accessors follow offsets in the buffer
  // without checking them.
  flatbuffers::Verifier verifier(parser.builder_.GetBufferPointer(),
                                 parser.builder_.GetSize());
  if (!fbs::VerifyGoogleServicesBuffer(verifier)) {
    LogError(
        "Failed to parse Firebase config: integrity check failed. Check the "
        "config string passed to App::CreateFromJsonConfig()");
    return nullptr;
  }
  // The parser owns the buffer, so ReadConfig copies each string into `options` before the parser
  // goes out of scope.
  bool read = ReadConfig(
      *fbs::GetGoogleServices(parser.builder_.GetBufferPointer()), options);
  // Runs even when ReadConfig failed, and looks at the final options, so a value set before the
  // call suppresses its warning.
  WarnAboutMissingFields(*options);
  return read ? options : nullptr;
}

bool AppOptions::LoadFromFile(const char* path, AppOptions* options) {
  std::vector<char> text;
  // ParseJsonConfig gets no length, so the text must end in a null character. A failed read skips
  // parsing.
  return ReadConfigFile(path, &text) &&
         ParseJsonConfig(text.data(), options) != nullptr;
}

AppOptions* AppOptions::LoadDefault(AppOptions* options) {
  std::string tried;
  for (const char* name : kConfigFileNames) {
    if (LoadFromFile(name, options)) return options;
    if (!tried.empty()) tried += ", ";
    tried += name;
  }
  LogError(
      "Unable to load Firebase app options ([%s] are missing or malformed)",
      tried.c_str());
  return nullptr;
}

bool AppOptions::FillRequiredFromDefaults() {
  auto all_set = [this] {
    return !app_id_.empty() && !api_key_.empty() && !project_id_.empty();
  };
  if (!all_set()) {
    // Loaded into a separate object so that the caller's own values are not overwritten. With app
    // ID and project ID set and the API key empty, only the API key is taken from the file; its
    // other fields, such as the storage bucket, are dropped.
    AppOptions defaults;
    if (!LoadDefault(&defaults)) {
      LogError(
          "Failed to load default options when attempting to populate missing "
          "fields");
    } else {
      for (std::string AppOptions::*field :
           {&AppOptions::app_id_, &AppOptions::api_key_,
            &AppOptions::project_id_}) {
        if ((this->*field).empty()) this->*field = defaults.*field;
      }
    }
  }
  // Checked again because the load may have failed, or succeeded with a file that lacks one of the
  // three.
  if (all_set()) return true;
  LogError("App ID, API key, and Project ID must be specified in App options.");
  return false;
}

}  // namespace firebase
