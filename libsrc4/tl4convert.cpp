// One conversion template over every pair of atomic numeric types.
#include "libsrc4/tl4convert.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "libsrc/common/atomic_types.h"

namespace telvar {
namespace {

// The range tests and conversions below are written without branches (two
// comparisons joined by `|`, selections instead of early returns) so that
// the compiler vectorises the loops over whole blocks.

// Whether an integer lies outside To's range.
template <class To, class From>
constexpr bool outside_integer(From v) {
  using Limits = std::numeric_limits<To>;
  return static_cast<int>(std::cmp_less(v, Limits::min())) |
         static_cast<int>(std::cmp_greater(v, Limits::max()));
}

// Whether a floating value lies outside To's range (NaN always does).  The
// bounds are compared on the value itself, so a fraction beyond a bound
// (127.5 for a byte) is out of range.
template <class To>
bool outside_floating(double v) {
  using Limits = std::numeric_limits<To>;
  constexpr double lo = static_cast<double>(Limits::min());
  if constexpr (Limits::digits <= std::numeric_limits<double>::digits) {
    constexpr double hi = static_cast<double>(Limits::max());
    return !((v >= lo) & (v <= hi));
  } else {
    // The largest value is no double; 2^digits is the first one past it.
    constexpr double past_hi = 2.0 * static_cast<double>(Limits::max() / 2 + 1);
    return !((v >= lo) & (v < past_hi));
  }
}

// Truncates toward zero and keeps the low-order bits of the target, as the
// classic engine does: NaN gives 0, values beyond the 64-bit range
// saturate to its bounds first (unsigned 64-bit targets to their own).
template <class To>
To truncate(double v) {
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

constexpr double kFloatMax = std::numeric_limits<float>::max();

// The value stored for v.
template <class From, class To>
To converted(From v) {
  if constexpr (std::is_integral_v<To> && !std::is_integral_v<From>)
    return truncate<To>(static_cast<double>(v));
  else
    return static_cast<To>(v);
}

// Whether v counts as out of To's range.
template <class From, class To>
bool outside(From v) {
  if constexpr (std::is_same_v<From, To>) {
    return false;
  } else if constexpr (std::is_integral_v<From> && std::is_integral_v<To>) {
    return outside_integer<To>(v);
  } else if constexpr (std::is_integral_v<To>) {
    return outside_floating<To>(static_cast<double>(v));
  } else if constexpr (!std::is_integral_v<From> && sizeof(To) < sizeof(From)) {
    // The infinities count too, as in the classic engine.
    return (v > kFloatMax) | (v < -kFloatMax);
  } else {
    return false;
  }
}

// Flags of one step of a run: an unsigned type as wide as the source, so
// that each comparison and its flag share a vector lane (GCC vectorises
// the loop of a step then, and not one that adds flags of another width).
template <class From>
using StepFlag = std::conditional_t<
    sizeof(From) == 1, std::uint8_t,
    std::conditional_t<sizeof(From) == 2, std::uint16_t,
                       std::conditional_t<sizeof(From) == 4, std::uint32_t, std::uint64_t>>>;
constexpr std::size_t kStep = 64;

// Double into float, the conversion of bulk writes from double arrays, two
// values at a time in SSE2 registers: GCC does not vectorise the count of
// values beyond the float range on its own.
std::size_t doubles_to_floats(const double *in, float *out, std::size_t count) {
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
  const __m128d float_max = _mm_set1_pd(kFloatMax);
  __m128i beyond = _mm_setzero_si128();  // minus the count of each lane
  std::size_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const __m128d v = _mm_loadu_pd(in + i);
    _mm_storel_pi(reinterpret_cast<__m64 *>(out + i), _mm_cvtpd_ps(v));
    // |v| > FLT_MAX: true for the infinities, false for NaN.
    beyond =
        _mm_add_epi64(beyond, _mm_castpd_si128(_mm_cmpgt_pd(_mm_and_pd(v, magnitude), float_max)));
  }
  alignas(16) std::int64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i *>(lanes), beyond);
  std::size_t errors = static_cast<std::size_t>(-(lanes[0] + lanes[1]));
  for (; i < count; ++i) {
    out[i] = static_cast<float>(in[i]);
    errors += outside<double, float>(in[i]);
  }
  return errors;
}

// Source and target are arrays of their own types (the caller's memory and
// the transfer's buffers are), so they are read and written as such.  Each
// step converts, then tests the same values: two loops that vectorise
// where one doing both does not.
template <class From, class To>
std::size_t convert_run(const void *src, void *dst, std::size_t count) {
  if constexpr (std::is_same_v<From, double> && std::is_same_v<To, float>)
    return doubles_to_floats(static_cast<const double *>(src), static_cast<float *>(dst), count);
  using Flag = StepFlag<From>;
  const From *__restrict in = static_cast<const From *>(src);
  To *__restrict out = static_cast<To *>(dst);
  std::size_t errors = 0;
  for (std::size_t i = 0; i < count; i += kStep) {
    const std::size_t n = std::min(kStep, count - i);
    for (std::size_t j = 0; j < n; ++j) out[i + j] = converted<From, To>(in[i + j]);
    Flag step = 0;
    for (std::size_t j = 0; j < n; ++j)
      step = static_cast<Flag>(step + static_cast<Flag>(outside<From, To>(in[i + j])));
    errors += step;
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
        const std::size_t errors = convert_run<From, To>(src, dst, count);
        *range_errors = forgive ? 0 : errors;
        return TL_OK;
      } else {
        return TL_ERR_BAD_TYPE;
      }
    });
  });
}

}  // namespace telvar
