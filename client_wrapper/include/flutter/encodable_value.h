// The value exchanged with the Dart side over channels: a tagged union of
// fourteen kinds, copied deeply, ordered so that it can key a map. Values
// are plain data with no shared state; distinct values may be used on
// distinct threads.
//
// Asking a value for a kind it does not hold throws BadVariantAccess, and a
// custom value asked for another type throws BadAnyCast. Their texts are
// part of what the Dart side sees in error replies, so they are fixed here
// rather than left to the standard library.
#ifndef FLUTTER_ENCODABLE_VALUE_H_
#define FLUTTER_ENCODABLE_VALUE_H_

#include <any>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

namespace flutter {

class BadVariantAccess : public std::bad_variant_access {
 public:
  const char* what() const noexcept override { return "bad variant access"; }
};

class BadAnyCast : public std::bad_any_cast {
 public:
  const char* what() const noexcept override { return "Bad any_cast"; }
};

// A list index out of range, as reported to the Dart side.
class InvalidSubscript : public std::out_of_range {
 public:
  InvalidSubscript() : std::out_of_range("invalid vector subscript") {}
};

// Bounds-checked element access whose failure carries the fixed text.
template <typename List>
const typename List::value_type& ElementAt(const List& list, size_t index) {
  if (index >= list.size()) throw InvalidSubscript();
  return list[index];
}

// A value of any copyable type, carried through channels by codec
// extensions. Custom values are ordered by the address of the value object,
// so two distinct custom values never compare equal.
class CustomEncodableValue {
 public:
  template <typename T>
  explicit CustomEncodableValue(T value) : value_(std::move(value)) {}

  const std::type_info& type() const noexcept { return value_.type(); }

  template <typename T>
  bool Holds() const noexcept {
    return std::any_cast<T>(&value_) != nullptr;
  }

  template <typename T>
  const T& Cast() const {
    const T* held = std::any_cast<T>(&value_);
    if (!held) throw BadAnyCast();
    return *held;
  }

  bool operator<(const CustomEncodableValue& other) const {
    return std::less<const void*>()(this, &other);
  }

 private:
  std::any value_;
};

class EncodableValue;
using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

class EncodableValue;
// Negative, zero or positive as `a` sorts before, with or after `b`.
int Compare(const EncodableValue& a, const EncodableValue& b);

// Byte-wise, unsigned. Map keys are mostly short, and for them a loop beats
// a call to memcmp; maps compare keys on every insertion and lookup, so this
// is small enough to be inlined there.
inline int CompareStrings(const std::string& a, const std::string& b) {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  const auto* x = reinterpret_cast<const unsigned char*>(a.data());
  const auto* y = reinterpret_cast<const unsigned char*>(b.data());
  for (size_t i = 0; i < common; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

class EncodableValue {
 public:
  // The order of the alternatives is the kind index.
  using Variant =
      std::variant<std::monostate, bool, int32_t, int64_t, double, std::string,
                   std::vector<uint8_t>, std::vector<int32_t>,
                   std::vector<int64_t>, std::vector<double>, EncodableList,
                   EncodableMap, CustomEncodableValue, std::vector<float>>;

  EncodableValue() = default;
  template <typename T, typename = std::enable_if_t<
                            std::is_constructible_v<Variant, T&&> &&
                            !std::is_same_v<std::decay_t<T>, EncodableValue>>>
  EncodableValue(T&& value) : value_(std::forward<T>(value)) {}
  EncodableValue(const char* string) : value_(std::string(string)) {}

  size_t index() const noexcept { return value_.index(); }
  bool IsNull() const noexcept { return value_.index() == 0; }

  template <typename T>
  bool Holds() const noexcept {
    return std::holds_alternative<T>(value_);
  }
  template <typename T>
  const T* GetIf() const noexcept {
    return std::get_if<T>(&value_);
  }
  template <typename T>
  T* GetIf() noexcept {
    return std::get_if<T>(&value_);
  }
  template <typename T>
  const T& Get() const {
    if (const T* held = GetIf<T>()) return *held;
    throw BadVariantAccess();
  }
  template <typename T>
  T& Get() {
    if (T* held = GetIf<T>()) return *held;
    throw BadVariantAccess();
  }

  template <typename Visitor>
  decltype(auto) Visit(Visitor&& visitor) const {
    return std::visit(std::forward<Visitor>(visitor), value_);
  }

  // Lower kind index first, then by the held values: false before true,
  // numbers by value, strings byte-wise, lists and maps element by element
  // (a proper prefix first), custom values by identity.
  friend int Compare(const EncodableValue& a, const EncodableValue& b);
  // Two strings, the usual map keys, without a call.
  friend bool operator<(const EncodableValue& a, const EncodableValue& b) {
    const auto* a_string = a.GetIf<std::string>();
    const auto* b_string = b.GetIf<std::string>();
    if (a_string && b_string) return CompareStrings(*a_string, *b_string) < 0;
    return Compare(a, b) < 0;
  }
  friend bool operator==(const EncodableValue& a, const EncodableValue& b) {
    return Compare(a, b) == 0;
  }
  friend bool operator!=(const EncodableValue& a, const EncodableValue& b) {
    return Compare(a, b) != 0;
  }

 private:
  // The decoder builds values in place.
  friend class StandardCodecSerializer;

  Variant value_;
};

}  // namespace flutter

#endif  // FLUTTER_ENCODABLE_VALUE_H_
