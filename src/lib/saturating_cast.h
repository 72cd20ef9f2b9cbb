#pragma once
// Conversion to an integer type that never wraps or overflows: out-of-range values stick to the
// nearest end, a floating-point value is truncated toward zero and not-a-number becomes 0.
#include <limits>
#include <type_traits>
#include <utility>

namespace vistelo {

template <class To, class From>
constexpr To saturating_cast(From value) {
  static_assert(std::is_integral_v<To> && !std::is_same_v<To, bool>, "an integer type to convert to");
  static_assert(std::is_arithmetic_v<From> && !std::is_same_v<From, bool>, "a number to convert from");
  constexpr To lowest = std::numeric_limits<To>::min();
  constexpr To highest = std::numeric_limits<To>::max();
  if constexpr (std::is_floating_point_v<From>) {
    if (value != value) return 0;  // not a number
    // Both ends are compared as From; a far end that From cannot hold exactly rounds up to the next
    // power of two, which is already out of range, so the cast below only ever sees values that fit.
    if (value <= static_cast<From>(lowest)) return lowest;
    if (value >= static_cast<From>(highest)) return highest;
    return static_cast<To>(value);
  } else {
    if (std::cmp_less(value, lowest)) return lowest;
    if (std::cmp_greater(value, highest)) return highest;
    return static_cast<To>(value);
  }
}

}  // namespace vistelo
