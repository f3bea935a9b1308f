/*
 * Converts the options and response objects to and from positional lists and supplies the codec
 * that carries them. When writing, the serializer puts a type byte before the object's list; when
 * reading, that byte selects the class to rebuild from the list. The positions are the wire
 * format, so the methods that read and write them must stay in step with each other and with the
 * Dart side. Values of other types go to the standard serializer. The error lists sent as replies
 * are built here too.
 */
#include "messages.h"

namespace firebase_core_windows {
namespace {

using flutter::BadVariantAccess;
using flutter::CustomEncodableValue;

// A list form shorter than the positions read from it is refused like an
// element of the wrong kind.
void RequireLength(const EncodableList& list, size_t length) {
  // Only a lower bound: surplus elements are accepted and ignored.
  if (list.size() < length) throw BadVariantAccess();
}

// Null is the one accepted alternative to a string; a value of another kind is refused by Get, not
// treated as absent.
std::optional<std::string> OptionalString(const EncodableValue& value) {
  if (value.IsNull()) return std::nullopt;
  return value.Get<std::string>();
}

EncodableValue ToEncodable(const std::optional<std::string>& value) {
  return value ? EncodableValue(*value) : EncodableValue();
}

}  // namespace

CoreFirebaseOptions::CoreFirebaseOptions(std::string api_key,
                                         std::string app_id,
                                         std::string messaging_sender_id,
                                         std::string project_id)
    : api_key_(std::move(api_key)),
      app_id_(std::move(app_id)),
      messaging_sender_id_(std::move(messaging_sender_id)),
      project_id_(std::move(project_id)) {}

// Entry i is the field at list position i + 4, after the four required ones: storage_bucket_ is
// entry 2 and so position 6, tracking_id_ is entry 4 and position 8. Reordering entries changes
// the wire format.
CoreFirebaseOptions::Optional CoreFirebaseOptions::*const
    CoreFirebaseOptions::kOptionalFields[10] = {
        &CoreFirebaseOptions::extra_4_,
        &CoreFirebaseOptions::database_url_,
        &CoreFirebaseOptions::storage_bucket_,
        &CoreFirebaseOptions::extra_7_,
        &CoreFirebaseOptions::tracking_id_,
        &CoreFirebaseOptions::extra_9_,
        &CoreFirebaseOptions::extra_10_,
        &CoreFirebaseOptions::extra_11_,
        &CoreFirebaseOptions::extra_12_,
        &CoreFirebaseOptions::extra_13_};

const CoreFirebaseOptions::Optional& CoreFirebaseOptions::extra(
    size_t position) const {
  // The position is that in the whole list, so it must lie between 4 and 13; it is not checked
  // here.
  return this->*kOptionalFields[position - 4];
}

void CoreFirebaseOptions::set_extra(size_t position, Optional value) {
  this->*kOptionalFields[position - 4] = std::move(value);
}

CoreFirebaseOptions CoreFirebaseOptions::FromEncodableList(
    const EncodableList& list) {
  RequireLength(list, kFieldCount);
  // All four required fields are checked before anything is built.
  for (size_t position = 0; position < 4; ++position) {
    // The value is discarded; the call is made for the exception that a wrong kind raises, in list
    // order.
    list[position].Get<std::string>();
  }
  CoreFirebaseOptions options(
      list[0].Get<std::string>(), list[1].Get<std::string>(),
      list[2].Get<std::string>(), list[3].Get<std::string>());
  // The table has ten entries, so kFieldCount must not exceed 14; position 13 reads the last one.
  for (size_t position = 4; position < kFieldCount; ++position) {
    options.*kOptionalFields[position - 4] = OptionalString(list[position]);
  }
  return options;
}

EncodableList CoreFirebaseOptions::ToEncodableList() const {
  // Must keep the order in which FromEncodableList reads: API key, app ID, sender ID, project ID.
  EncodableList list{api_key_, app_id_, messaging_sender_id_, project_id_};
  for (size_t position = 4; position < kFieldCount; ++position) {
    // Absent fields are written as null rather than left out, because a shorter list would shift
    // later positions and fail the length check on reading.
    list.push_back(ToEncodable(this->*kOptionalFields[position - 4]));
  }
  return list;
}

CoreInitializeResponse CoreInitializeResponse::FromEncodableList(
    const EncodableList& list) {
  RequireLength(list, 4);
  const EncodableMap& extras = list[3].Get<EncodableMap>();
  // The nested options carry a type byte of their own, so they have already been decoded into an
  // object by the time this list is read. The reference stays valid because the constructor call
  // below uses it while the list still exists.
  const CoreFirebaseOptions& options =
      list[1].Get<CustomEncodableValue>().Cast<CoreFirebaseOptions>();
  CoreInitializeResponse response(list[0].Get<std::string>(), options, extras);
  // Null leaves the flag unset, which is distinct from false.
  if (!list[2].IsNull()) {
    response.set_is_automatic_data_collection_enabled(list[2].Get<bool>());
  }
  return response;
}

EncodableList CoreInitializeResponse::ToEncodableList() const {
  return EncodableList{
      name_, CustomEncodableValue(options_),
      is_automatic_data_collection_enabled_
          ? EncodableValue(*is_automatic_data_collection_enabled_)
          : EncodableValue(),
      extras_};
}

EncodableList WrapError(const FlutterError& error) {
  return EncodableList{error.code(), error.message(), error.details()};
}

EncodableList WrapError(std::string_view error_message) {
  // The text takes the code's place and "Error" the message's, so a refused name gives
  // "app_name_arg unexpectedly null.", "Error" and null.
  return EncodableList{std::string(error_message), "Error", EncodableValue()};
}

const PigeonInternalCodecSerializer&
PigeonInternalCodecSerializer::GetInstance() {
  // Static because the codec is given this object's address in GetCodec and goes on using it after
  // that call.
  static const PigeonInternalCodecSerializer instance;
  return instance;
}

void PigeonInternalCodecSerializer::WriteValue(
    const EncodableValue& value, flutter::ByteStreamWriter* stream) const {
  if (const auto* custom = value.GetIf<CustomEncodableValue>()) {
    if (custom->Holds<CoreFirebaseOptions>()) {
      stream->WriteByte(kOptionsType);
      WriteValue(custom->Cast<CoreFirebaseOptions>().ToEncodableList(), stream);
      return;
    }
    if (custom->Holds<CoreInitializeResponse>()) {
      stream->WriteByte(kResponseType);
      // This list contains a wrapped options object, so its elements must come back through this
      // override to get their own type byte.
      WriteValue(custom->Cast<CoreInitializeResponse>().ToEncodableList(),
                 stream);
      return;
    }
  }
  // Reached also by a custom value that holds neither class.
  flutter::StandardCodecSerializer::WriteValue(value, stream);
}

EncodableValue PigeonInternalCodecSerializer::ReadValueOfType(
    uint8_t type, flutter::ByteStreamReader* stream) const {
  switch (type) {
    case kOptionsType:
      // The type byte has been consumed already, so ReadValue starts at the list itself. The
      // temporary holding that list lives until the whole expression ends, long enough for the
      // fields to be copied out.
      return CustomEncodableValue(CoreFirebaseOptions::FromEncodableList(
          ReadValue(stream).Get<EncodableList>()));
    case kResponseType:
      return CustomEncodableValue(CoreInitializeResponse::FromEncodableList(
          ReadValue(stream).Get<EncodableList>()));
    default:
      return flutter::StandardCodecSerializer::ReadValueOfType(type, stream);
  }
}

const flutter::StandardMessageCodec& GetCodec() {
  return flutter::StandardMessageCodec::GetInstance(
      &PigeonInternalCodecSerializer::GetInstance());
}

}  // namespace firebase_core_windows
