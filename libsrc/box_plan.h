// Planning of classic data transfers: file offsets and boxes.
//
// Every access becomes a box: the file offset of its first element and,
// per dimension, a count of positions, their distance in the file (bytes)
// and their distance in the caller's memory (elements).  Dimensions of
// count 1 drop out and neighbours that continue each other in the file and
// in memory merge, so a box covering whole inner dimensions, a whole
// fixed-size variable or all records of a lone record variable is a single
// line.  A box whose rows lie apart in memory also gets the shape of the
// tiles its values pass through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "libsrc/common/small_vector.h"
#include "libsrc/transfer.h"

namespace telvar {

// ---------------------------------------------------------------------------
// Dimensions and file offsets
// ---------------------------------------------------------------------------

// The length of dimension d: the record count for the record dimension.
std::size_t dimension_length(const TL &tl, const TL_var &var, std::size_t d);

// acc += a * b, false when the result leaves the range of file offsets.
// Inline, with dimension_step: every single-value call uses them.
inline bool add_product(off64 &acc, std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return true;
  std::uint64_t product;
  if (__builtin_mul_overflow(a, b, &product) ||
      product > static_cast<std::uint64_t>(std::numeric_limits<off64>::max()))
    return false;
  return !__builtin_add_overflow(acc, static_cast<off64>(product), &acc);
}

// Bytes from one position to the next along dimension d; the largest value
// when that does not fit 64 bits (no position past 0 is then reachable).
inline std::uint64_t dimension_step(const TL &tl, const TL_var &var, std::size_t d) {
  if (d == 0 && IS_RECVAR(var)) return static_cast<std::uint64_t>(tl.recsize);
  if (d + 1 == var.ndims) return var.xsz;
  std::uint64_t step;
  if (__builtin_mul_overflow(var.products[d + 1], var.xsz, &step))
    return std::numeric_limits<std::uint64_t>::max();
  return step;
}
// File offset of the element at coord; EFBIG when the element would end
// beyond the range of file offsets.
[[nodiscard]] int var_offset(const TL &tl, const TL_var &var, const std::size_t *coord,
                             off64 *offsetp);

// ---------------------------------------------------------------------------
// Boxes
// ---------------------------------------------------------------------------

// One dimension of a box as the caller gives it.
struct BoxDim {
  std::size_t start;
  std::size_t count;
  std::size_t stride;
  std::ptrdiff_t map;  // memory distance between neighbours, in elements
};

// One dimension of a planned box.
struct Axis {
  std::size_t count;
  off64 file_step;          // bytes
  std::ptrdiff_t mem_step;  // elements
};
using Axes = SmallVector<Axis>;

// A box ready to move: the file offset of its first element and its axes,
// slowest first; empty when some count is 0.
struct PlannedBox {
  explicit PlannedBox(std::size_t ndims) : axes(ndims) {}
  off64 origin = 0;
  Axes axes;
  bool empty = false;
};

std::uint64_t magnitude(std::ptrdiff_t value);

// Plans a box of checked coordinates.  A box reaching beyond the range of
// file offsets gives EFBIG, one whose memory distances leave the address
// range TL_ERR_INVALID_ARG.
[[nodiscard]] int plan_box(const TL &tl, const TL_var &var, const BoxDim *dims, PlannedBox &box);

// A box laid out in memory in the natural row-major order of its counts.
[[nodiscard]] int natural_box(const TL_var &var, const std::size_t *start, const std::size_t *count,
                              BoxDim *dims);

// ---------------------------------------------------------------------------
// Tiles
// ---------------------------------------------------------------------------

// How a planned box whose last axis is apart in memory passes through the
// packed buffer of external bytes and the tile of converted values: rows
// of `segment` elements, `rows` of them per pass, converted `columns` at a
// time.  Several rows per pass pay off under a transposing map, where
// every column then stores a run of neighbours.
struct TileShape {
  std::size_t segment;
  std::size_t rows;
  std::size_t columns;
  bool adjacent_rows;  // the rows of a pass are one run in the file
};

// For a box of nonempty axes, external elements of xsz bytes and memory
// values of value_size bytes.
TileShape plan_tiles(const Axes &axes, std::size_t xsz, std::size_t value_size, Access access);

}  // namespace telvar
