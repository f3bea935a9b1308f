// The host side of the six Firebase core channels. An API object implements
// the operations; SetUp installs, for each of its channels, a handler that
// takes the request apart, refuses bad arguments with fixed error replies,
// calls the operation and turns its outcome into the reply. The API object
// must outlive its installed handlers. Platform thread only; an operation may
// call its result callback later, from any thread, at most once.
#ifndef FIREBASE_CORE_PLUGIN_HOST_API_H_
#define FIREBASE_CORE_PLUGIN_HOST_API_H_

#include <functional>
#include <optional>
#include <string>

#include "flutter/binary_messenger.h"
#include "messages.h"

namespace firebase_core_windows {

class FirebaseCoreHostApi {
 public:
  virtual ~FirebaseCoreHostApi() = default;

  virtual void InitializeApp(
      const std::string& app_name,
      const CoreFirebaseOptions& initialize_app_request,
      std::function<void(ErrorOr<CoreInitializeResponse> reply)> result) = 0;
  virtual void InitializeCore(
      std::function<void(ErrorOr<EncodableList> reply)> result) = 0;
  virtual void OptionsFromResource(
      std::function<void(ErrorOr<CoreFirebaseOptions> reply)> result) = 0;

  // Installs the three handlers bound to `api`, or removes them when `api`
  // is null. A non-empty suffix is appended to each name after a dot.
  static void SetUp(flutter::BinaryMessenger* binary_messenger,
                    FirebaseCoreHostApi* api,
                    const std::string& message_channel_suffix = "");
};

class FirebaseAppHostApi {
 public:
  virtual ~FirebaseAppHostApi() = default;

  virtual void SetAutomaticDataCollectionEnabled(
      const std::string& app_name, bool enabled,
      std::function<void(std::optional<FlutterError> reply)> result) = 0;
  virtual void SetAutomaticResourceManagementEnabled(
      const std::string& app_name, bool enabled,
      std::function<void(std::optional<FlutterError> reply)> result) = 0;
  virtual void Delete(
      const std::string& app_name,
      std::function<void(std::optional<FlutterError> reply)> result) = 0;

  static void SetUp(flutter::BinaryMessenger* binary_messenger,
                    FirebaseAppHostApi* api,
                    const std::string& message_channel_suffix = "");
};

}  // namespace firebase_core_windows

#endif  // FIREBASE_CORE_PLUGIN_HOST_API_H_
