// Planning of strided and mapped calls (see mapped_plan.h).
#include "libsrc/mapped_plan.h"

#include <algorithm>
#include <limits>

namespace telvar {

int check_strides(const std::ptrdiff_t *stride, std::size_t ndims) {
  if (stride == nullptr) return TL_OK;
  for (std::size_t d = 0; d < ndims; ++d) {
    // The cast turns a negative stride into a huge value, so the upper bound below refuses it too.
    const auto s = static_cast<std::size_t>(stride[d]);
    if (s == 0 || s >= static_cast<std::size_t>(X_INT_MAX)) return TL_ERR_STRIDE;
  }
  return TL_OK;
}

bool any_zero(const std::size_t *count, std::size_t ndims) {
  return count && std::find(count, count + ndims, std::size_t{0}) != count + ndims;
}

int describe_mapped(const TL &tl, const TL_var &var, const std::size_t *start,
                    const std::size_t *count, const std::ptrdiff_t *stride,
                    const std::ptrdiff_t *imap, BoxDim *dims) {
  for (std::size_t d = 0; d < var.ndims; ++d) {
    const std::size_t first = start ? start[d] : 0;
    const std::size_t length = dimension_length(tl, var, d);
    dims[d].start = first;
    // A start at or past the end gives a count of 0, where the bare unsigned subtraction could
    // wrap.
    dims[d].count = count ? count[d] : (length > first ? length - first : 0);
    dims[d].stride = stride ? static_cast<std::size_t>(stride[d]) : 1;
  }
  std::ptrdiff_t natural = 1;
  // Runs from the last dimension inward: counts 2, 3, 4 give maps 12, 4, 1. The product over
  // dimension 0 is never formed, so it cannot cause a refusal.
  for (std::size_t d = var.ndims; d-- > 0;) {
    dims[d].map = imap ? imap[d] : natural;
    if (!imap && d > 0 && __builtin_mul_overflow(natural, dims[d].count, &natural))
      return TL_ERR_INVALID_ARG;
  }
  return TL_OK;
}

int precheck_mapped(TL &tl, const TL_var &var, const BoxDim *dims, Access access) {
  const bool record = IS_RECVAR(var);
  if (access == Access::write) {
    for (std::size_t d = record ? 1 : 0; d + 1 < var.ndims; ++d) {
      if (dims[d].start > var.shape[d]) return TL_ERR_INDEX_BOUND;
      // The check above keeps this subtraction from wrapping; testing start + count instead could
      // overflow.
      if (dims[d].count > var.shape[d] - dims[d].start) return TL_ERR_EDGE;
    }
    return TL_OK;
  }
  if (record) TL_TRY(refresh_numrecs(tl, saturating_add(dims[0].start, dims[0].count)));
  for (std::size_t d = 0; d < var.ndims; ++d) {
    const std::size_t length = dimension_length(tl, var, d);
    // Stricter than for writes: a start equal to the length is refused even when the count is 0.
    if (dims[d].start >= length) return TL_ERR_INDEX_BOUND;
    if (dims[d].count > length - dims[d].start) return TL_ERR_EDGE;
  }
  return TL_OK;
}

std::size_t positions_below(const BoxDim &dim, std::size_t limit) {
  if (dim.start >= limit) return 0;
  // With start 2, stride 3 and limit 10, 7 / 3 + 1 = 3 positions: 2, 5 and 8. The stride must be
  // nonzero.
  return std::min(dim.count, (limit - dim.start - 1) / dim.stride + 1);
}

int count_valid(TL &tl, const TL_var &var, const BoxDim *dims, Access access, std::size_t *valid) {
  for (std::size_t d = 0; d < var.ndims; ++d) {
    std::size_t limit = var.shape[d];
    if (d == 0 && IS_RECVAR(var)) {
      if (access == Access::write) {
        limit = kMaxRecordIndex + 1;
      } else {
        if (positions_below(dims[0], tl.numrecs) < dims[0].count)
          TL_TRY(refresh_numrecs(tl, std::numeric_limits<std::size_t>::max()));
        // Read after the refresh, which may have changed the record count.
        limit = tl.numrecs;
      }
    }
    valid[d] = positions_below(dims[d], limit);
  }
  return TL_OK;
}

MappedOutcome classify(const BoxDim *dims, const std::size_t *valid, std::size_t ndims) {
  // Needs ndims of at least 1, or this wraps.
  const std::size_t last = ndims - 1;
  const bool whole_rows = dims[last].stride == 1 && dims[last].map == 1;
  MappedOutcome outcome;
  bool empty = false;
  for (std::size_t d = 0; d < ndims; ++d) {
    empty = empty || valid[d] == 0;
    if (valid[d] == dims[d].count) continue;
    // Length 10, start 8, count 4 leaves 2 valid: the row starts inside but runs over. With none
    // valid, its start is itself outside.
    if (d == last && whole_rows && valid[d] > 0)
      outcome.rows_refused = true;
    else
      outcome.outside = true;
  }
  // Positions outside do not stop the valid ones, but every row shares the last dimension's range,
  // so one refused row means all are.
  outcome.moves = !empty && !outcome.rows_refused;
  return outcome;
}

}  // namespace telvar
