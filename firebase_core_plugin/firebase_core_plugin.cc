/*
 * Answers the Firebase core channel operations by translating between channel messages and the app
 * registry. An initialize request becomes AppOptions, App::Create makes or refuses the app, and
 * the app's own options are mapped back into the response. InitializeCore uses the same mapping
 * for every registered app, so both operations describe an app alike. The setters and Delete share
 * one helper that replies with success, and each operation here calls its result callback exactly
 * once before it returns.
 */
#include "firebase_core_plugin.h"

#include <memory>
#include <string>
#include <vector>

namespace firebase_core_windows {
namespace {

// Values reach the app core as NUL-terminated text, so an embedded NUL
// ends them.
std::string CutAtNul(const std::string& text) {
  // The constructor reads up to the first NUL, so the five bytes 'a', 'b', NUL, 'c', 'd' become
  // "ab". Text without a NUL is copied whole.
  return std::string(text.c_str());
}

// The app core holds an unset option as empty text, while the channel expresses it as null; this
// turns the one into the other.
std::optional<std::string> NonEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The required options that are empty.
std::string MissingRequiredOptions(const firebase::AppOptions& options) {
  // The order of these checks is the order in the error message. The messaging sender ID is not
  // among them, so an empty one is not reported.
  std::vector<const char*> missing;
  if (options.app_id().empty()) missing.push_back("app ID");
  if (options.api_key().empty()) missing.push_back("API key");
  if (options.project_id().empty()) missing.push_back("project ID");
  std::string text;
  for (const char* name : missing) {
    // The separator goes before every name but the first: a missing app ID and project ID give
    // "app ID, project ID", and nothing missing gives an empty string, which InitializeApp tests
    // for.
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

void SucceedWithoutValue(
    const std::string& app_name,
    const std::function<void(std::optional<FlutterError>)>& result) {
  // The lookup's result is not used, so a name without an app gets the same success reply as a
  // known one.
  firebase::App::GetInstance(CutAtNul(app_name).c_str());
  result(std::nullopt);
}

// The library's name in the user-agent text; built before the entry point.
const std::string kLibraryName = "flutter-fire-core";

}  // namespace

void FirebaseCorePlugin::RegisterWithRegistrar(
    flutter::PluginRegistrarWindows* registrar) {
  auto plugin = std::make_unique<FirebaseCorePlugin>();
  // The handlers keep this raw pointer, so both SetUp calls must come before the move below
  // empties the unique_ptr. The move changes the owner, not the object's address, so the pointers
  // stay good for as long as the registrar keeps the plugin.
  FirebaseCoreHostApi::SetUp(registrar->messenger(), plugin.get());
  FirebaseAppHostApi::SetUp(registrar->messenger(), plugin.get());
  registrar->AddPlugin(std::move(plugin));
  // Registering the plugin on a further registrar repeats the same name and version, which
  // RegisterLibrary ignores without a warning.
  firebase::App::RegisterLibrary(kLibraryName.c_str(), "3.15.2");
}

firebase::AppOptions AppOptionsFromRequest(const CoreFirebaseOptions& request) {
  firebase::AppOptions options;
  options.set_api_key(CutAtNul(request.api_key()));
  options.set_app_id(CutAtNul(request.app_id()));
  // An absent optional field is left unset rather than set to empty text; the test also guards the
  // dereference.
  if (request.database_url()) {
    options.set_database_url(CutAtNul(*request.database_url()));
  }
  if (request.tracking_id()) {
    options.set_tracking_id(CutAtNul(*request.tracking_id()));
  }
  options.set_messaging_sender_id(CutAtNul(request.messaging_sender_id()));
  options.set_project_id(CutAtNul(request.project_id()));
  if (request.storage_bucket()) {
    options.set_storage_bucket(CutAtNul(*request.storage_bucket()));
  }
  return options;
}

CoreInitializeResponse ResponseFromApp(const firebase::App& app) {
  // Reads the options the app really holds, not those of the request, so values completed during
  // creation reach the Dart side.
  const firebase::AppOptions& options = app.options();
  CoreFirebaseOptions response_options(options.api_key(), options.app_id(),
                                       options.messaging_sender_id(),
                                       options.project_id());
  response_options.set_database_url(NonEmpty(options.database_url()));
  response_options.set_storage_bucket(NonEmpty(options.storage_bucket()));
  // The data collection flag is not set here and therefore goes out as null; the extras go out as
  // an empty map, since that position must hold a map.
  return CoreInitializeResponse(app.name(), std::move(response_options),
                                EncodableMap{});
}

void FirebaseCorePlugin::InitializeApp(
    const std::string& app_name,
    const CoreFirebaseOptions& initialize_app_request,
    std::function<void(ErrorOr<CoreInitializeResponse> reply)> result) {
  // Receives the options as they stood after completion, so that a failure can be explained by
  // what was still empty then.
  firebase::AppOptions completed;
  firebase::App* app =
      firebase::App::Create(AppOptionsFromRequest(initialize_app_request),
                            CutAtNul(app_name).c_str(), &completed);
  if (!app) {
    // The registry's log says why in full; the Dart side learns which
    // required options neither its request nor the services file gave.
    const std::string missing = MissingRequiredOptions(completed);
    // With no required option empty, the cause lies elsewhere and is reported as "unavailable". If
    // only the API key is empty, the reply is "invalid-options" with a message ending in "services
    // file: API key".
    if (missing.empty()) {
      result(FlutterError("unavailable",
                          "No thread could be started for the app; try "
                          "again later."));
    } else {
      result(FlutterError("invalid-options",
                          "Required options missing from the request and "
                          "not completed from the services file: " +
                              missing));
    }
    // Leaving here keeps the null app from being dereferenced below and the result from being
    // called twice.
    return;
  }
  result(ResponseFromApp(*app));
}

void FirebaseCorePlugin::InitializeCore(
    std::function<void(ErrorOr<EncodableList> reply)> result) {
  EncodableList responses;
  for (const firebase::App* app : firebase::App::GetApps()) {
    // Wrapped as a custom value so that the codec writes it with the response type byte. With no
    // apps the reply carries an empty list, which is a success.
    responses.emplace_back(
        flutter::CustomEncodableValue(ResponseFromApp(*app)));
  }
  result(std::move(responses));
}

void FirebaseCorePlugin::OptionsFromResource(
    std::function<void(ErrorOr<CoreFirebaseOptions> reply)> result) {
  result(FlutterError("unsupported",
                      "Firebase options from a resource are not available on "
                      "Windows."));
}

// The flag's value is ignored, yet the channel handler still refuses a request in which it is
// null.
void FirebaseCorePlugin::SetAutomaticDataCollectionEnabled(
    const std::string& app_name, bool,
    std::function<void(std::optional<FlutterError> reply)> result) {
  SucceedWithoutValue(app_name, result);
}

void FirebaseCorePlugin::SetAutomaticResourceManagementEnabled(
    const std::string& app_name, bool,
    std::function<void(std::optional<FlutterError> reply)> result) {
  SucceedWithoutValue(app_name, result);
}

void FirebaseCorePlugin::Delete(
    const std::string& app_name,
    std::function<void(std::optional<FlutterError> reply)> result) {
  // The app stays registered, so a later InitializeCore still lists it.
  SucceedWithoutValue(app_name, result);
}

}  // namespace firebase_core_windows
