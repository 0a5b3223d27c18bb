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
#include "libsrc/common/range_rules.h"

namespace telvar {
namespace {

// The range and truncation rules (libsrc/common/range_rules.h); a NaN
// counts as out of an integer type's range.
using range::kFloatMax;
using range::outside_float;
using range::truncate_to_integer;

// The value stored for v.
template <class From, class To>
To converted(From v) {
  if constexpr (std::is_integral_v<To> && !std::is_integral_v<From>)
    return truncate_to_integer<To>(static_cast<double>(v));
  else
    return static_cast<To>(v);
}

// Whether v counts as out of To's range.
template <class From, class To>
bool outside(From v) {
  if constexpr (std::is_same_v<From, To>) {
    return false;
  } else if constexpr (std::is_integral_v<From> && std::is_integral_v<To>) {
    return range::outside_integer<To>(v);
  } else if constexpr (std::is_integral_v<To>) {
    return range::outside_integer<To, range::Nan::out_of_range>(static_cast<double>(v));
  } else if constexpr (!std::is_integral_v<From> && sizeof(To) < sizeof(From)) {
    // The infinities count too, as in the classic engine.
    return outside_float(v);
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

}  // namespace

bool tl4_can_convert(int src_type, int dst_type) {
  if (src_type == dst_type) return true;
  return is_number_type(src_type) && is_number_type(dst_type);
}

int tl4_convert_type(const void *src, void *dst, std::size_t count, const tl4_conversion &how,
                     std::size_t *range_errors) {
  *range_errors = 0;
  if (how.src_type == TL_CHAR && how.dst_type == TL_CHAR) {
    if (count) std::memmove(dst, src, count);
    return TL_OK;
  }
  if (!is_number_type(how.src_type) || !is_number_type(how.dst_type)) return TL_ERR_BAD_TYPE;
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
