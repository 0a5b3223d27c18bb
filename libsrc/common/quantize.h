// Quantization of floating-point values before they are stored, for both
// engines: the three methods, their limits, and the attributes of the CF
// conventions (1.12) that record the method in a file.
//
// A variable is quantized when its attributes say so: "quantization" names
// a container variable of its group whose "algorithm" is "bitgroom",
// "granular_bitround" or "bitround", and "quantization_nsd" (the first
// two) or "quantization_nsb" (bitround) holds the digits or bits kept.
// The public layer writes these attributes (tl_def_var_quantize); each
// engine reads them back through quantize_of and quantizes what it writes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "telvar.h"

namespace telvar {

struct Quantize {
  int mode = TL_NOQUANTIZE;
  int nsd = 0;  // significant decimal digits, or bits for TL_QUANTIZE_BITROUND
  bool operator==(const Quantize &) const = default;
};

inline constexpr const char *kQuantizationAttribute = "quantization";
inline constexpr const char *kQuantizeNsdAttribute = "quantization_nsd";
inline constexpr const char *kQuantizeNsbAttribute = "quantization_nsb";
inline constexpr const char *kAlgorithmAttribute = "algorithm";
inline constexpr const char *kImplementationAttribute = "implementation";

// TL_OK when a variable of type xtype may be quantized so (TL_NOQUANTIZE
// always), else TL_ERR_INVALID_ARG.
[[nodiscard]] int check_quantize(int xtype, int mode, int nsd);
// The CF name of a mode's algorithm and of the container variable that
// records it ("bitround", "quantization_bitround"), for modes 1-3.
const char *quantize_algorithm(int mode);
std::string quantize_container(int mode);
// The attribute that holds nsd for a mode.
const char *quantize_nsd_attribute(int mode);

// How an engine shows quantize_of a variable's attributes: the text of an
// attribute of the variable (container null) or of the variable of that
// name beside it, and the one integer of an attribute of the variable;
// false when there is no such attribute of that kind.
struct QuantizeLookups {
  std::function<bool(const std::string *container, const char *name, std::string *text)> text;
  std::function<bool(const char *name, long long *value)> integer;
};
// The quantization the attributes of a variable of type xtype record; none
// when they record none, or one that is not valid for the type.
Quantize quantize_of(int xtype, const QuantizeLookups &lookups);

// Quantizes n values in place.  Values equal to fill (bit for bit), NaN,
// the infinities and zeros stay as they are.  `first` is the position of
// values[0] in the whole transfer: BitGroom shaves and sets bits of
// alternate positions.
void quantize_values(float *values, std::size_t n, const Quantize &q, float fill,
                     std::size_t first = 0);
void quantize_values(double *values, std::size_t n, const Quantize &q, double fill,
                     std::size_t first = 0);

}  // namespace telvar
