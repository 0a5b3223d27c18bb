// Which pointers a data call must be given (include/telvar.h): the values,
// unless the call moves none; an index, start or count, unless the variable
// has no dimensions.  The strided and mapped shapes take a null start
// (zeros), count (to the end of each dimension), stride (ones) and map (the
// row-major layout of count).  A pointer missing where it is needed is
// TL_ERR_INVALID_ARG, before anything moves.
//
// The check costs two comparisons while every pointer is given; only a null
// one asks for the variable's current lengths.
#pragma once

#include <cstddef>
#include <vector>

#include "libsrc/common/status.h"

namespace telvar {

enum class DataShape : unsigned char { var1, vara, vars, varm, var };

struct DataPointers {
  DataShape shape = DataShape::var;
  const std::size_t *start = nullptr;  // the index of var1
  const std::size_t *count = nullptr;
  const void *values = nullptr;
};

namespace pointer_rules {

// Whether the shape needs the positions it was not given.
inline bool positions_missing(const DataPointers &p) {
  switch (p.shape) {
    case DataShape::var1:
      return p.start == nullptr;
    case DataShape::vara:
      return p.start == nullptr || p.count == nullptr;
    default:
      return false;
  }
}

// Whether the call moves a value from or to the caller's memory.
inline bool moves_values(const DataPointers &p, const std::vector<std::size_t> &lengths) {
  if (p.shape == DataShape::var1) return true;
  for (std::size_t d = 0; d < lengths.size(); ++d) {
    std::size_t n = lengths[d];
    if (p.shape != DataShape::var && p.count != nullptr) {
      n = p.count[d];
    } else if (p.start != nullptr) {
      n = p.start[d] < lengths[d] ? lengths[d] - p.start[d] : 0;
    }
    if (n == 0) return false;
  }
  return true;
}

// The check of a call with a null pointer, out of the way of the calls
// with all of theirs.
template <class Lengths>
[[nodiscard, gnu::cold, gnu::noinline]] int check_null_pointers(const DataPointers &p,
                                                                Lengths &lengths) {
  const bool missing = positions_missing(p);
  std::vector<std::size_t> current;
  if (lengths(&current) != TL_OK) return TL_OK;
  if (missing && !current.empty()) return TL_ERR_INVALID_ARG;
  if (p.values == nullptr && moves_values(p, current)) return TL_ERR_INVALID_ARG;
  return TL_OK;
}

}  // namespace pointer_rules

// Whether the call was given every pointer it could need: then nothing is
// asked, and the callers test this inline before they make the call below.
inline bool all_pointers_given(const DataPointers &p) {
  return !pointer_rules::positions_missing(p) && p.values != nullptr;
}

// TL_OK when the call has every pointer it needs.  lengths(&v) gives the
// variable's current lengths (none for a variable without dimensions), or
// fails when the dataset or variable cannot be asked about: the call itself
// then says what is wrong, in its own order of checks, before it reads a
// pointer.
template <class Lengths>
[[nodiscard]] inline int check_data_pointers(const DataPointers &p, Lengths &&lengths) {
  if (all_pointers_given(p)) [[likely]] return TL_OK;
  return pointer_rules::check_null_pointers(p, lengths);
}

}  // namespace telvar
