#include "flutter/encodable_value.h"

#include <cmath>
#include <type_traits>

namespace flutter {
namespace {

// Three-way comparison, so that comparing nested values visits each element
// pair once; two-sided `<` tests would double the work at every level.
template <typename T>
int CompareScalars(const T& a, const T& b) {
  if (a < b) return -1;
  if (b < a) return 1;
  return 0;
}

// Values are map keys, so their order must be total. A NaN is neither before
// nor after any number under `<`, so NaNs are put after every number and
// are equal to each other whatever their payload; every other pair of
// numbers keeps its usual order.
template <typename T>
int CompareFloatingPoint(T a, T b) {
  bool a_nan = std::isnan(a);
  bool b_nan = std::isnan(b);
  if (a_nan || b_nan) return CompareScalars(a_nan, b_nan);
  return CompareScalars(a, b);
}

int CompareHeld(std::monostate, std::monostate) { return 0; }

int CompareHeld(const std::string& a, const std::string& b) {
  return CompareStrings(a, b);
}

int CompareHeld(const CustomEncodableValue& a, const CustomEncodableValue& b) {
  return CompareScalars<const void*>(&a, &b);
}

int CompareHeld(const EncodableMap::value_type& a,
                const EncodableMap::value_type& b) {
  int order = Compare(a.first, b.first);
  return order != 0 ? order : Compare(a.second, b.second);
}

int CompareHeld(const EncodableValue& a, const EncodableValue& b) {
  return Compare(a, b);
}

template <typename T>
std::enable_if_t<std::is_arithmetic_v<T>, int> CompareHeld(T a, T b) {
  if constexpr (std::is_floating_point_v<T>) {
    return CompareFloatingPoint(a, b);
  } else {
    return CompareScalars(a, b);
  }
}

// Lists and maps: element by element, a proper prefix first.
template <typename Sequence>
auto CompareHeld(const Sequence& a, const Sequence& b)
    -> decltype(a.begin(), a.size(), 0) {
  auto x = a.begin();
  auto y = b.begin();
  for (; x != a.end() && y != b.end(); ++x, ++y) {
    int order = CompareHeld(*x, *y);
    if (order != 0) return order;
  }
  return CompareScalars(a.size(), b.size());
}

}  // namespace

int Compare(const EncodableValue& a, const EncodableValue& b) {
  if (a.index() != b.index()) return CompareScalars(a.index(), b.index());
  // Strings, the usual map keys, without the visit.
  if (const auto* string = a.GetIf<std::string>()) {
    return CompareStrings(*string, *b.GetIf<std::string>());
  }
  return a.Visit([&b](const auto& held) {
    using T = std::decay_t<decltype(held)>;
    return CompareHeld(held, *b.GetIf<T>());
  });
}

}  // namespace flutter
