/*
 * Connects the message channels to the two API interfaces. Where an operation takes arguments, its
 * handler reads them by position from the request list, then calls the API object with a callback
 * that encodes the outcome. Success goes out as a one-element list and an error as the
 * three-element list from WrapError. Handler bodies run inside Guarded, so refusals and other
 * standard exceptions become error replies as well. SetUp installs an interface's channels
 * together or, given a null API, removes them together.
 */
#include "host_api.h"

#include <any>
#include <exception>
#include <stdexcept>
#include <variant>

#include "flutter/message_channel.h"

namespace firebase_core_windows {
namespace {

using flutter::CustomEncodableValue;
using flutter::MessageChannel;
using flutter::MessageHandler;
using flutter::MessageReply;

// Channel names must match the Dart side character for character. Both prefixes end in a dot, so
// the operation name is appended directly.
constexpr char kCoreApiPrefix[] =
    "dev.flutter.pigeon.firebase_core_platform_interface.FirebaseCoreHostApi.";
constexpr char kAppApiPrefix[] =
    "dev.flutter.pigeon.firebase_core_platform_interface.FirebaseAppHostApi.";

// Installs the handlers of one API's channels, or removes them when the API
// is absent.
class ChannelSet {
 public:
  ChannelSet(flutter::BinaryMessenger* messenger, const char* prefix,
             const std::string& suffix, bool api_present)
      : messenger_(messenger),
        prefix_(prefix),
        suffix_(suffix),
        api_present_(api_present) {}

  void Install(const char* operation, MessageHandler handler) const {
    // With the suffix "x", "initializeCore" becomes the prefix followed by "initializeCore.x";
    // without a suffix no trailing dot is added.
    std::string name = prefix_ + operation;
    if (!suffix_.empty()) name += "." + suffix_;
    // The channel object is a temporary, so the handler lives on in the messenger. A null handler
    // removes whatever was installed under that name.
    MessageChannel(messenger_, name, &GetCodec())
        .SetMessageHandler(api_present_ ? std::move(handler) : nullptr);
  }

 private:
  flutter::BinaryMessenger* messenger_;
  std::string prefix_;
  std::string suffix_;
  bool api_present_;
};

// The text of an exception as the Dart side knows it; the standard library's
// own texts for these differ between toolchains.
std::string WireText(const std::exception& error) {
  // The pointer form of dynamic_cast gives null on a mismatch instead of throwing, so the checks
  // can simply follow one another. The text returned here becomes the code of the error reply.
  if (dynamic_cast<const std::bad_variant_access*>(&error)) {
    return "bad variant access";
  }
  if (dynamic_cast<const std::bad_any_cast*>(&error)) return "Bad any_cast";
  return error.what();
}

// Runs a handler body; a refusal or any other standard exception becomes
// the error-from-text reply.
template <typename Body>
void Guarded(const MessageReply& reply, Body body) {
  // Covers only what the operation does before it returns; a result callback called later runs
  // outside this try. An operation must not throw after calling its result, since the handler
  // would then send a second reply.
  try {
    body();
  } catch (const std::exception& error) {
    reply(WrapError(WireText(error)));
  }
}

// A refused argument; its text is the reply.
class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Returns a reference into the request's list, not a copy, so it is good only while the message
// is. The refusal text reaches the Dart side through Guarded.
const EncodableValue& NonNullArgument(const EncodableList& arguments,
                                      size_t position, const char* refusal) {
  const EncodableValue& argument = flutter::ElementAt(arguments, position);
  if (argument.IsNull()) throw Refusal(refusal);
  return argument;
}

// A value that is present but not a string is refused by Get, with a different text from the one
// for null.
const std::string& AppNameArgument(const EncodableList& arguments) {
  return NonNullArgument(arguments, 0, "app_name_arg unexpectedly null.")
      .Get<std::string>();
}

bool EnabledArgument(const EncodableList& arguments) {
  return NonNullArgument(arguments, 1, "enabled_arg unexpectedly null.")
      .Get<bool>();
}

// These overloads let ValueResult treat its result types alike. The two message classes are
// wrapped as custom values so that the codec recognises them; a list needs no wrapping of its own.
EncodableValue ToReplyValue(const CoreInitializeResponse& response) {
  return CustomEncodableValue(response);
}
EncodableValue ToReplyValue(const CoreFirebaseOptions& options) {
  return CustomEncodableValue(options);
}
EncodableValue ToReplyValue(const EncodableList& list) { return list; }

template <typename T>
std::function<void(ErrorOr<T>)> ValueResult(const MessageReply& reply) {
  // The reply is captured by value because the operation may call its result after the handler,
  // and the reference passed to it, are gone.
  return [reply](ErrorOr<T> outcome) {
    if (outcome.has_error()) {
      reply(WrapError(outcome.error()));
    } else {
      reply(EncodableList{ToReplyValue(outcome.value())});
    }
  };
}

std::function<void(std::optional<FlutterError>)> EmptyResult(
    const MessageReply& reply) {
  return [reply](std::optional<FlutterError> error) {
    // Success without a value is a list holding one null, not an empty list: the element count
    // tells success (one) from error (three).
    reply(error ? WrapError(*error) : EncodableList{EncodableValue()});
  };
}

// A handler that reads the app name and one flag, for both setters.
using FlagOperation = void (FirebaseAppHostApi::*)(
    const std::string&, bool, std::function<void(std::optional<FlutterError>)>);

// The api pointer may be null here, because SetUp builds the handler even when removing channels.
// Install then drops it, so it never runs with a null pointer.
MessageHandler FlagHandler(FirebaseAppHostApi* api, FlagOperation operation) {
  return [api, operation](const EncodableValue& message,
                          const MessageReply& reply) {
    Guarded(reply, [&] {
      const auto& arguments = message.Get<EncodableList>();
      // The name is read before the flag, so a request of two nulls is answered with "app_name_arg
      // unexpectedly null."
      const std::string& app_name = AppNameArgument(arguments);
      bool enabled = EnabledArgument(arguments);
      (api->*operation)(app_name, enabled, EmptyResult(reply));
    });
  };
}

}  // namespace

void FirebaseCoreHostApi::SetUp(flutter::BinaryMessenger* binary_messenger,
                                FirebaseCoreHostApi* api,
                                const std::string& message_channel_suffix) {
  ChannelSet channels(binary_messenger, kCoreApiPrefix, message_channel_suffix,
                      api != nullptr);
  // Capturing the raw pointer does not keep the API object alive; the handlers must be removed, by
  // a SetUp call with null, before it is destroyed.
  channels.Install("initializeApp", [api](const EncodableValue& message,
                                          const MessageReply& reply) {
    Guarded(reply, [&] {
      const auto& arguments = message.Get<EncodableList>();
      const std::string& app_name = AppNameArgument(arguments);
      // Three things can be refused here: a null, a value that is not a custom one, and a custom
      // value of another class. The reference points into the message, so an operation that
      // replies later must copy what it needs.
      const auto& options =
          NonNullArgument(arguments, 1,
                          "initialize_app_request_arg unexpectedly null.")
              .Get<CustomEncodableValue>()
              .Cast<CoreFirebaseOptions>();
      api->InitializeApp(app_name, options,
                         ValueResult<CoreInitializeResponse>(reply));
    });
  });
  // The operation takes no arguments, so the message is ignored whatever it holds.
  channels.Install("initializeCore",
                   [api](const EncodableValue&, const MessageReply& reply) {
                     Guarded(reply, [&] {
                       api->InitializeCore(ValueResult<EncodableList>(reply));
                     });
                   });
  channels.Install("optionsFromResource", [api](const EncodableValue&,
                                                const MessageReply& reply) {
    Guarded(reply, [&] {
      api->OptionsFromResource(ValueResult<CoreFirebaseOptions>(reply));
    });
  });
}

void FirebaseAppHostApi::SetUp(flutter::BinaryMessenger* binary_messenger,
                               FirebaseAppHostApi* api,
                               const std::string& message_channel_suffix) {
  // The suffix must be the one used at installation, or removal addresses other channel names and
  // leaves the old handlers in place.
  ChannelSet channels(binary_messenger, kAppApiPrefix, message_channel_suffix,
                      api != nullptr);
  channels.Install(
      "setAutomaticDataCollectionEnabled",
      FlagHandler(api, &FirebaseAppHostApi::SetAutomaticDataCollectionEnabled));
  channels.Install(
      "setAutomaticResourceManagementEnabled",
      FlagHandler(api,
                  &FirebaseAppHostApi::SetAutomaticResourceManagementEnabled));
  channels.Install("delete", [api](const EncodableValue& message,
                                   const MessageReply& reply) {
    Guarded(reply, [&] {
      // Only the app name is read; further elements are ignored.
      const auto& arguments = message.Get<EncodableList>();
      api->Delete(AppNameArgument(arguments), EmptyResult(reply));
    });
  });
}

}  // namespace firebase_core_windows
