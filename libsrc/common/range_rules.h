// The range and truncation rules of value conversions between the numeric
// types, shared by the classic engine's external representation (tlx.cpp,
// which keeps the byte order to itself) and the enhanced engine's
// conversions (tl4convert.cpp).  Each engine chooses which rule a pair of
// types follows; the rules themselves are written once, here.
//
// The tests are written without branches (two comparisons joined by `|`,
// selections instead of early returns) so that the compiler vectorises the
// loops over whole runs that call them.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace telvar::range {

// Whether an integer lies outside To's range.
template <class To, std::integral From>
constexpr bool outside_integer(From v) {
  using Limits = std::numeric_limits<To>;
  return static_cast<int>(std::cmp_less(v, Limits::min())) |
         static_cast<int>(std::cmp_greater(v, Limits::max()));
}

// How a NaN counts when it is converted to an integer: the classic format
// never reports it, the enhanced engine counts it as out of range.
enum class Nan { in_range, out_of_range };

// Whether a floating value lies outside the integer type To's range.  The
// bounds are compared on the value itself, so that a fraction beyond a
// bound (127.5 for a byte) is out of range.
template <class To, Nan nan>
constexpr bool outside_integer(double v) {
  using Limits = std::numeric_limits<To>;
  constexpr double lo = static_cast<double>(Limits::min());
  // The largest value of a 64-bit type is no double; 2^digits, the first
  // value past it, is.
  constexpr bool exact = Limits::digits <= std::numeric_limits<double>::digits;
  constexpr double hi =
      exact ? static_cast<double>(Limits::max()) : 2.0 * static_cast<double>(Limits::max() / 2 + 1);
  if constexpr (nan == Nan::in_range) {
    if constexpr (exact)
      return (v < lo) | (v > hi);
    else
      return (v < lo) | (v >= hi);
  } else {
    if constexpr (exact)
      return !((v >= lo) & (v <= hi));
    else
      return !((v >= lo) & (v < hi));
  }
}

// Truncates toward zero and keeps the low-order bits of the integer type
// To, defined for every input: NaN gives 0, values beyond the 64-bit range
// saturate to its bounds (unsigned 64-bit targets to their own) before the
// target's width is taken.
template <class To>
To truncate_to_integer(double v) {
  const double number = v == v ? v : 0.0;
  if constexpr (std::is_unsigned_v<To> && sizeof(To) == 8) {
    const double bounded = std::clamp(number, -0x1p63, 0x1.fffffffffffffp63);
    const bool high = bounded >= 0x1p63;
    const auto above = static_cast<std::uint64_t>(high ? bounded : 0.0);
    const auto below = static_cast<std::uint64_t>(static_cast<std::int64_t>(high ? 0.0 : bounded));
    const std::uint64_t result = number >= 0x1p64 ? std::numeric_limits<std::uint64_t>::max()
                                 : high           ? above
                                                  : below;
    return static_cast<To>(result);
  } else {
    const double bounded = std::clamp(number, -0x1p63, 0x1.fffffffffffffp62);
    const std::int64_t truncated = number >= 0x1p63 ? std::numeric_limits<std::int64_t>::max()
                                                    : static_cast<std::int64_t>(bounded);
    return static_cast<To>(truncated);
  }
}

inline constexpr double kFloatMax = std::numeric_limits<float>::max();

// Whether a double lies beyond the float range (the infinities do, NaN
// does not).
constexpr bool outside_float(double v) { return (v > kFloatMax) | (v < -kFloatMax); }

// A double as the nearest float, held to the finite float range.
inline float clamp_to_float(double v) {
  return static_cast<float>(v > kFloatMax ? kFloatMax : (v < -kFloatMax ? -kFloatMax : v));
}

}  // namespace telvar::range
