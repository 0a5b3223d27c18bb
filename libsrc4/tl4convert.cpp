// One conversion template over every pair of atomic numeric types.
#include "libsrc4/tl4convert.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "libsrc/atomic_types.h"

namespace telvar {
namespace {

// Whether an integer fits To.
template <class To, class From>
constexpr bool fits_integer(From v) {
  return std::in_range<To>(v);
}

// Whether a floating value lies within To's range (NaN never does).  The
// bounds are compared on the value itself, so a fraction beyond a bound
// (127.5 for a byte) is out of range.
template <class To>
bool fits_floating(double v) {
  using Limits = std::numeric_limits<To>;
  constexpr double lo = static_cast<double>(Limits::min());
  if constexpr (Limits::digits <= std::numeric_limits<double>::digits) {
    constexpr double hi = static_cast<double>(Limits::max());
    return v >= lo && v <= hi;
  } else {
    // The largest value is no double; 2^digits is the first one past it.
    constexpr double past_hi = 2.0 * static_cast<double>(Limits::max() / 2 + 1);
    return v >= lo && v < past_hi;
  }
}

// Truncates toward zero and keeps the low-order bits of the target, as the
// classic engine does: NaN gives 0, values beyond the 64-bit range
// saturate to its bounds first (unsigned 64-bit targets to their own).
template <class To>
To truncate(double v) {
  if (std::isnan(v)) return To{0};
  if constexpr (std::is_unsigned_v<To> && sizeof(To) == 8) {
    if (v >= 0x1p64) return std::numeric_limits<To>::max();
    if (v >= 0x1p63) return static_cast<To>(v);
  }
  if (v >= 0x1p63) return static_cast<To>(std::numeric_limits<std::int64_t>::max());
  if (v <= -0x1p63) return static_cast<To>(std::numeric_limits<std::int64_t>::min());
  return static_cast<To>(static_cast<std::int64_t>(v));
}

template <class From, class To>
To convert_one(From v, bool &out_of_range) {
  if constexpr (std::is_same_v<From, To>) {
    return v;
  } else if constexpr (std::is_integral_v<From> && std::is_integral_v<To>) {
    out_of_range = !fits_integer<To>(v);
    return static_cast<To>(v);
  } else if constexpr (std::is_integral_v<To>) {
    const double d = static_cast<double>(v);
    out_of_range = !fits_floating<To>(d);
    return truncate<To>(d);
  } else if constexpr (std::is_integral_v<From>) {
    return static_cast<To>(v);
  } else if constexpr (sizeof(To) < sizeof(From)) {
    constexpr double max = std::numeric_limits<float>::max();
    // The infinities count too, as in the classic engine.
    out_of_range = v > max || v < -max;
    return static_cast<To>(v);
  } else {
    return static_cast<To>(v);
  }
}

template <class From, class To>
std::size_t convert_run(const void *src, void *dst, std::size_t count, bool forgive) {
  std::size_t errors = 0;
  const auto *in = static_cast<const unsigned char *>(src);
  auto *out = static_cast<unsigned char *>(dst);
  for (std::size_t i = 0; i < count; ++i) {
    From v;
    std::memcpy(&v, in + i * sizeof(From), sizeof v);
    bool out_of_range = false;
    const To w = convert_one<From, To>(v, out_of_range);
    std::memcpy(out + i * sizeof(To), &w, sizeof w);
    errors += out_of_range && !forgive;
  }
  return errors;
}

template <class T>
constexpr bool kIsNumber = std::is_arithmetic_v<T> && !std::is_same_v<T, char>;

bool is_number(int code) { return is_atomic_type(code) && code != TL_CHAR && code != TL_STRING; }

}  // namespace

bool tl4_can_convert(int src_type, int dst_type) {
  if (src_type == dst_type) return true;
  return is_number(src_type) && is_number(dst_type);
}

int tl4_convert_type(const void *src, void *dst, std::size_t count, const tl4_conversion &how,
                     std::size_t *range_errors) {
  *range_errors = 0;
  if (how.src_type == TL_CHAR && how.dst_type == TL_CHAR) {
    if (count) std::memmove(dst, src, count);
    return TL_OK;
  }
  if (!is_number(how.src_type) || !is_number(how.dst_type)) return TL_ERR_BAD_TYPE;
  // A classic-model file keeps the bits of a byte between its two meanings.
  const bool byte_pair = (how.src_type == TL_UBYTE && how.dst_type == TL_BYTE) ||
                         (how.src_type == TL_BYTE && how.dst_type == TL_UBYTE);
  const bool forgive = how.classic_model && byte_pair;
  return visit_memory_type(how.src_type, how.src_long, [&](auto from) {
    using From = typename decltype(from)::type;
    return visit_memory_type(how.dst_type, how.dst_long, [&](auto to) {
      using To = typename decltype(to)::type;
      if constexpr (kIsNumber<From> && kIsNumber<To>) {
        *range_errors = convert_run<From, To>(src, dst, count, forgive);
        return TL_OK;
      } else {
        return TL_ERR_BAD_TYPE;
      }
    });
  });
}

}  // namespace telvar
