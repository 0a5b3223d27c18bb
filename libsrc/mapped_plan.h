// Planning of strided and mapped calls.  Such a call first settles, per
// dimension, which positions lie inside the variable; its status is what
// one box call per position would have returned, and the valid positions
// then move as one box.
#pragma once

#include <cstddef>

#include "libsrc/box_plan.h"

namespace telvar {

// Every stride nonzero and, read as an unsigned number, below X_INT_MAX.
[[nodiscard]] int check_strides(const std::ptrdiff_t *stride, std::size_t ndims);
// Whether a given count vector has a zero entry.
bool any_zero(const std::size_t *count, std::size_t ndims);

// Start, count, stride and map of every dimension with their defaults.
[[nodiscard]] int describe_mapped(const TL &tl, const TL_var &var, const std::size_t *start,
                                  const std::size_t *count, const std::ptrdiff_t *stride,
                                  const std::ptrdiff_t *imap, BoxDim *dims);

// The refusals made before any position is looked at; the stride is not
// taken into account.  Reads check every dimension against its length,
// writes only the dimensions between the record dimension and the last.
[[nodiscard]] int precheck_mapped(TL &tl, const TL_var &var, const BoxDim *dims, Access access);

// How many leading positions start, start + stride, ... lie below limit.
std::size_t positions_below(const BoxDim &dim, std::size_t limit);

// The valid leading positions of every dimension: below the length, for
// the record dimension below the record count (reads) or up to the largest
// record index (writes).
[[nodiscard]] int count_valid(TL &tl, const TL_var &var, const BoxDim *dims, Access access,
                              std::size_t *valid);

// What one box call per position would have reported.  The calls run in
// odometer order and the last one sits at the last position of every
// dimension, so any position outside its dimension makes the result
// TL_ERR_INDEX_BOUND.  With whole rows (last stride 1, map 1) a row is one
// call: its start must lie inside the dimension, and a row reaching past
// the end is refused whole with TL_ERR_EDGE.
struct MappedOutcome {
  bool outside = false;  // some position outside its dimension
  bool rows_refused = false;
  bool moves = false;  // some position transfers
};

MappedOutcome classify(const BoxDim *dims, const std::size_t *valid, std::size_t ndims);

}  // namespace telvar
