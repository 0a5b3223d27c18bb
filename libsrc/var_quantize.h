// Quantization of a classic variable's values as they are written (see
// libsrc/common/quantize.h): the variable record keeps what its
// attributes say, remade whenever the definitions have changed since.
#pragma once

#include <cstddef>

#include "libsrc/records.h"

namespace telvar {

// Brings var.quantize up to the dataset's definitions (remade only when
// they have changed, so that every write may ask).
void remake_quantize(const TL &tl, TL_var &var);
inline void refresh_quantize(const TL &tl, TL_var &var) {
  if (var.quantize_version != tl.definitions_version) remake_quantize(tl, var);
}
// What the attributes of the variable record, read now.
Quantize recorded_quantize(const TL &tl, const TL_var &var);
// Quantizes n values of the variable in external form in place, when its
// record says to.
void quantize_external(unsigned char *external, std::size_t n, const TL_var &var);

}  // namespace telvar
