// Quantization of enhanced variables (libsrc/common/quantize.h): what a
// variable's attributes record, read when its values are written.
#pragma once

#include "libsrc/common/quantize.h"
#include "libsrc4/tl4internal.h"

namespace telvar {

Quantize tl4_recorded_quantize(const tl4_var &var);
// The variable's fill value (its own, or its type's default), which
// quantization leaves as it is; for TL_FLOAT and TL_DOUBLE variables.
double tl4_quantize_fill(const tl4_var &var);

}  // namespace telvar
