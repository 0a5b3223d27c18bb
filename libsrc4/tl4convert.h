// Conversion of values between the atomic types in memory, with the count
// of values that do not fit their target.
//
// Integers to integers keep the low-order bits; floating values to integers
// truncate toward zero, saturate beyond the 64-bit range and give 0 for
// NaN; integers to floating values round to nearest; double to float rounds
// to nearest (an infinity beyond the float range).  A value counts as out
// of range when the target cannot hold it: an integer outside the target's
// range, a floating value beyond its bounds (127.5 for a byte), NaN into
// any integer, a double beyond the float range (the infinities too).
// TL_UBYTE into TL_BYTE keeps its bits without counting in a classic-model
// file.  Characters convert only
// to characters; strings and user-defined types never convert.
#pragma once

#include <cstddef>

#include "libsrc/common/status.h"

namespace telvar {

struct tl4_conversion {
  int src_type = 0;
  int dst_type = 0;
  bool src_long = false;  // TL_INT values are `long` (64 bits)
  bool dst_long = false;
  bool classic_model = false;
};

// Whether values of one type can be converted to the other.
bool tl4_can_convert(int src_type, int dst_type);

// Converts count values; *range_errors receives the number of values that
// did not fit.  TL_ERR_BAD_TYPE for a pair that does not convert, before
// anything is written.
[[nodiscard]] int tl4_convert_type(const void *src, void *dst, std::size_t count,
                                   const tl4_conversion &how, std::size_t *range_errors);

}  // namespace telvar
