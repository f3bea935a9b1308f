// The Firebase core channels' message types, the codec extension that
// carries them and the shapes of channel replies. Message values are plain
// data; the serializer is stateless and its one instance may be used from
// any thread. The positions of each list form are the wire format shared
// with the Dart side.
#ifndef FIREBASE_CORE_PLUGIN_MESSAGES_H_
#define FIREBASE_CORE_PLUGIN_MESSAGES_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "flutter/encodable_value.h"
#include "flutter/standard_message_codec.h"

namespace firebase_core_windows {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

// An error reported to the Dart side.
class FlutterError {
 public:
  explicit FlutterError(std::string code, std::string message = "",
                        EncodableValue details = EncodableValue())
      : code_(std::move(code)),
        message_(std::move(message)),
        details_(std::move(details)) {}

  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  const EncodableValue& details() const { return details_; }

 private:
  std::string code_;
  std::string message_;
  EncodableValue details_;
};

// Either a value or a FlutterError, never both.
template <typename T>
class ErrorOr {
 public:
  ErrorOr(const T& value) : outcome_(value) {}
  ErrorOr(T&& value) : outcome_(std::move(value)) {}
  ErrorOr(const FlutterError& error) : outcome_(error) {}
  ErrorOr(FlutterError&& error) : outcome_(std::move(error)) {}

  bool has_error() const {
    return std::holds_alternative<FlutterError>(outcome_);
  }
  const T& value() const { return *std::get_if<T>(&outcome_); }
  const FlutterError& error() const {
    return *std::get_if<FlutterError>(&outcome_);
  }

 private:
  std::variant<T, FlutterError> outcome_;
};

// The options of one Firebase app: four required fields, ten optional ones.
class CoreFirebaseOptions {
 public:
  static constexpr size_t kFieldCount = 14;

  CoreFirebaseOptions(std::string api_key, std::string app_id,
                      std::string messaging_sender_id, std::string project_id);

  const std::string& api_key() const { return api_key_; }
  void set_api_key(std::string value) { api_key_ = std::move(value); }
  const std::string& app_id() const { return app_id_; }
  void set_app_id(std::string value) { app_id_ = std::move(value); }
  const std::string& messaging_sender_id() const {
    return messaging_sender_id_;
  }
  void set_messaging_sender_id(std::string value) {
    messaging_sender_id_ = std::move(value);
  }
  const std::string& project_id() const { return project_id_; }
  void set_project_id(std::string value) { project_id_ = std::move(value); }

  using Optional = std::optional<std::string>;
  const Optional& database_url() const { return database_url_; }
  void set_database_url(Optional value) { database_url_ = std::move(value); }
  const Optional& storage_bucket() const { return storage_bucket_; }
  void set_storage_bucket(Optional value) {
    storage_bucket_ = std::move(value);
  }
  const Optional& tracking_id() const { return tracking_id_; }
  void set_tracking_id(Optional value) { tracking_id_ = std::move(value); }
  // Accepted from the Dart side and passed back unchanged; this platform has
  // no use for them.
  const Optional& extra(size_t position) const;
  void set_extra(size_t position, Optional value);

  // Throws BadVariantAccess for a list shorter than fourteen elements or an
  // element of the wrong kind; elements after the fourteenth are ignored.
  static CoreFirebaseOptions FromEncodableList(const EncodableList& list);
  EncodableList ToEncodableList() const;

 private:
  // Positions 4 to 13 of the list form, in order.
  static Optional CoreFirebaseOptions::*const kOptionalFields[10];

  std::string api_key_;
  std::string app_id_;
  std::string messaging_sender_id_;
  std::string project_id_;
  Optional extra_4_;
  Optional database_url_;
  Optional storage_bucket_;
  Optional extra_7_;
  Optional tracking_id_;
  Optional extra_9_;
  Optional extra_10_;
  Optional extra_11_;
  Optional extra_12_;
  Optional extra_13_;
};

// What the Dart side learns about one initialized app.
class CoreInitializeResponse {
 public:
  CoreInitializeResponse(std::string name, CoreFirebaseOptions options,
                         EncodableMap extras)
      : name_(std::move(name)),
        options_(std::move(options)),
        extras_(std::move(extras)) {}

  const std::string& name() const { return name_; }
  const CoreFirebaseOptions& options() const { return options_; }
  const std::optional<bool>& is_automatic_data_collection_enabled() const {
    return is_automatic_data_collection_enabled_;
  }
  void set_is_automatic_data_collection_enabled(std::optional<bool> value) {
    is_automatic_data_collection_enabled_ = value;
  }
  const EncodableMap& extras() const { return extras_; }

  // Throws BadVariantAccess for a short list or an element of the wrong
  // kind, BadAnyCast when position 1 holds a custom value of another type.
  static CoreInitializeResponse FromEncodableList(const EncodableList& list);
  EncodableList ToEncodableList() const;

 private:
  std::string name_;
  CoreFirebaseOptions options_;
  std::optional<bool> is_automatic_data_collection_enabled_;
  EncodableMap extras_;
};

// The reply shapes: [code, message, details] and [text, "Error", null].
EncodableList WrapError(const FlutterError& error);
EncodableList WrapError(std::string_view error_message);

// Carries the two message types under type bytes 129 and 130, at any depth.
class PigeonInternalCodecSerializer : public flutter::StandardCodecSerializer {
 public:
  static constexpr uint8_t kOptionsType = 129;
  static constexpr uint8_t kResponseType = 130;

  static const PigeonInternalCodecSerializer& GetInstance();

  void WriteValue(const EncodableValue& value,
                  flutter::ByteStreamWriter* stream) const override;

 protected:
  EncodableValue ReadValueOfType(
      uint8_t type, flutter::ByteStreamReader* stream) const override;
};

// The one codec shared by the six Firebase channels.
const flutter::StandardMessageCodec& GetCodec();

}  // namespace firebase_core_windows

#endif  // FIREBASE_CORE_PLUGIN_MESSAGES_H_
