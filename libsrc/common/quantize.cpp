// The quantization methods (see quantize.h).
//
// Each works on the bits of the IEEE value: it clears (or, for BitGroom,
// sets) the low bits of the mantissa that carry no information, so that
// the compressors after it find long runs.  With z low bits dropped from
// a value of magnitude in [2^e, 2^(e+1)):
//   BitGroom keeps ceil(nsd log2 10) + 1 mantissa bits, shaving (clearing)
//     them at even positions and setting them at odd ones, so that the
//     errors do not add up to a bias: relative error below 10^-nsd / 2;
//   Granular BitRound keeps, value by value, the bits down to the largest
//     power of two not above the unit of its nsd-th significant decimal
//     digit, rounding to nearest: absolute error at most half that unit;
//   BitRound keeps nsb mantissa bits, rounding to nearest (ties to even):
//     relative error at most 2^-(nsb+1).
// A value that would round to an infinity is left as it is.
#include "libsrc/common/quantize.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace telvar {
namespace {

template <class Float>
struct Layout;
template <>
struct Layout<float> {
  using Bits = std::uint32_t;
  static constexpr int kMantissa = 23;
  static constexpr int kMaxDigits = 7;
  static constexpr Bits kExponent = 0x7F800000u;
};
template <>
struct Layout<double> {
  using Bits = std::uint64_t;
  static constexpr int kMantissa = 52;
  static constexpr int kMaxDigits = 15;
  static constexpr Bits kExponent = 0x7FF0000000000000ull;
};

constexpr double kBitsPerDigit = 3.321928094887362;  // log2(10)

template <class Float>
int max_nsd(int mode) {
  return mode == TL_QUANTIZE_BITROUND ? Layout<Float>::kMantissa : Layout<Float>::kMaxDigits;
}

// The low bits (z of them, at least 1) of a magnitude cleared, rounding to
// nearest, ties to even.
template <class Bits>
Bits round_low_bits(Bits bits, int z) {
  if (z <= 0) return bits;
  const Bits low = (Bits{1} << z) - 1;
  const Bits half = Bits{1} << (z - 1);
  return (bits + (half - 1) + ((bits >> z) & 1)) & ~low;
}

// Mantissa bits below 2^p in a value whose lowest mantissa bit is 2^lsb.
template <class Float>
int bits_below(int p, int lsb) {
  const int z = p - lsb;
  return z < 0 ? 0 : (z > Layout<Float>::kMantissa ? Layout<Float>::kMantissa : z);
}

// The exponent of the lowest mantissa bit of a finite nonzero value.
template <class Float>
int lowest_bit_exponent(typename Layout<Float>::Bits bits) {
  using L = Layout<Float>;
  const int field = static_cast<int>((bits & L::kExponent) >> L::kMantissa);
  constexpr int bias = (1 << (sizeof(Float) * 8 - L::kMantissa - 2)) - 1;
  return (field == 0 ? 1 : field) - bias - L::kMantissa;
}

// The power of two p of the granule of Granular BitRound: the largest not
// above the unit of the nsd-th significant digit of |x|.
int granule_exponent(double magnitude, int nsd) {
  int digit = static_cast<int>(std::floor(std::log10(magnitude)));
  if (std::pow(10.0, digit) > magnitude) --digit;
  if (std::pow(10.0, digit + 1) <= magnitude) ++digit;
  const int unit = digit + 1 - nsd;  // the unit is 10^unit
  int p = static_cast<int>(std::floor(unit * kBitsPerDigit));
  const double ten_to_unit = std::pow(10.0, unit);
  while (std::ldexp(1.0, p) > ten_to_unit) --p;
  while (std::ldexp(1.0, p + 1) <= ten_to_unit) ++p;
  return p;
}

// Runs over the values with `quantized(bits, position)` giving each one's
// new bits; a value equal to the fill value, NaN and the infinities stay,
// and so does one whose new bits would be an infinity.  Written without
// branches, so that the loops vectorise.
template <class Float, class Quantized>
void quantize_each(Float *values, std::size_t n, Float fill, Quantized quantized) {
  using L = Layout<Float>;
  using Bits = typename L::Bits;
  const Bits fill_bits = std::bit_cast<Bits>(fill);
  for (std::size_t i = 0; i < n; ++i) {
    const Bits bits = std::bit_cast<Bits>(values[i]);
    const Bits changed = quantized(bits, i);
    const bool keep = (bits == fill_bits) | ((bits & L::kExponent) == L::kExponent) |
                      ((changed & L::kExponent) == L::kExponent);
    values[i] = std::bit_cast<Float>(keep ? bits : changed);
  }
}

template <class Float>
void quantize(Float *values, std::size_t n, const Quantize &q, Float fill, std::size_t first) {
  using L = Layout<Float>;
  using Bits = typename L::Bits;
  constexpr Bits kMagnitude = ~(Bits{1} << (sizeof(Bits) * 8 - 1));
  switch (q.mode) {
    case TL_QUANTIZE_BITGROOM: {
      const int kept = static_cast<int>(std::ceil(q.nsd * kBitsPerDigit)) + 1;
      const int z = L::kMantissa - kept;
      if (z <= 0) return;
      const Bits low = (Bits{1} << z) - 1;
      // Zeros stay zeros: set bits would make them tiny numbers.
      quantize_each(values, n, fill, [=](Bits bits, std::size_t i) {
        const bool set = ((first + i) & 1) & ((bits & kMagnitude) != 0);
        return set ? bits | low : bits & ~low;
      });
      return;
    }
    case TL_QUANTIZE_GRANULARBR:
      quantize_each(values, n, fill, [&](Bits bits, std::size_t i) {
        if ((bits & kMagnitude) == 0 || (bits & L::kExponent) == L::kExponent) return bits;
        const int p = granule_exponent(std::fabs(static_cast<double>(values[i])), q.nsd);
        return round_low_bits(bits, bits_below<Float>(p, lowest_bit_exponent<Float>(bits)));
      });
      return;
    case TL_QUANTIZE_BITROUND: {
      const int z = L::kMantissa - q.nsd;
      if (z <= 0) return;
      // (Zero rounds to zero.)
      quantize_each(values, n, fill, [=](Bits bits, std::size_t) { return round_low_bits(bits, z); });
      return;
    }
    default:
      return;
  }
}

int mode_of_algorithm(const std::string &name) {
  for (int mode : {TL_QUANTIZE_BITGROOM, TL_QUANTIZE_GRANULARBR, TL_QUANTIZE_BITROUND})
    if (name == quantize_algorithm(mode)) return mode;
  return TL_NOQUANTIZE;
}

}  // namespace

int check_quantize(int xtype, int mode, int nsd) {
  if (mode == TL_NOQUANTIZE) return TL_OK;
  if (mode < TL_QUANTIZE_BITGROOM || mode > TL_QUANTIZE_BITROUND) return TL_ERR_INVALID_ARG;
  if (xtype != TL_FLOAT && xtype != TL_DOUBLE) return TL_ERR_INVALID_ARG;
  const int limit = xtype == TL_FLOAT ? max_nsd<float>(mode) : max_nsd<double>(mode);
  return nsd >= 1 && nsd <= limit ? TL_OK : TL_ERR_INVALID_ARG;
}

const char *quantize_algorithm(int mode) {
  switch (mode) {
    case TL_QUANTIZE_BITGROOM:
      return "bitgroom";
    case TL_QUANTIZE_GRANULARBR:
      return "granular_bitround";
    case TL_QUANTIZE_BITROUND:
      return "bitround";
    default:
      return "";
  }
}

std::string quantize_container(int mode) {
  return std::string("quantization_") + quantize_algorithm(mode);
}

const char *quantize_nsd_attribute(int mode) {
  return mode == TL_QUANTIZE_BITROUND ? kQuantizeNsbAttribute : kQuantizeNsdAttribute;
}

Quantize quantize_of(int xtype, const QuantizeLookups &lookups) {
  if (xtype != TL_FLOAT && xtype != TL_DOUBLE) return {};
  std::string container, algorithm;
  if (!lookups.text(nullptr, kQuantizationAttribute, &container)) return {};
  if (!lookups.text(&container, kAlgorithmAttribute, &algorithm)) return {};
  const int mode = mode_of_algorithm(algorithm);
  long long nsd = 0;
  if (mode == TL_NOQUANTIZE || !lookups.integer(quantize_nsd_attribute(mode), &nsd)) return {};
  if (nsd < 1 || nsd > 64 || check_quantize(xtype, mode, static_cast<int>(nsd)) != TL_OK) return {};
  return {mode, static_cast<int>(nsd)};
}

void quantize_values(float *values, std::size_t n, const Quantize &q, float fill,
                     std::size_t first) {
  quantize(values, n, q, fill, first);
}
void quantize_values(double *values, std::size_t n, const Quantize &q, double fill,
                     std::size_t first) {
  quantize(values, n, q, fill, first);
}

}  // namespace telvar
