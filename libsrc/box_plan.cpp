// Planning of classic data transfers (see box_plan.h).
#include "libsrc/box_plan.h"

#include <algorithm>
#include <cerrno>
#include <limits>

namespace telvar {

namespace {

// External bytes of the rows that one pass of a mapped box gathers.
constexpr std::size_t kPackedBytes = std::size_t{1024} << 10;
// Converted values of the tile they pass through on the way to memory.
constexpr std::size_t kTileBytes = std::size_t{16} << 10;

// Whether `outer` steps exactly over the whole of `inner`, in the file and
// in memory, so that the two are one longer axis.
bool continues(const Axis &outer, const Axis &inner) {
  off64 file_span;
  std::ptrdiff_t mem_span;
  return !__builtin_mul_overflow(static_cast<off64>(inner.count), inner.file_step, &file_span) &&
         !__builtin_mul_overflow(static_cast<std::ptrdiff_t>(inner.count), inner.mem_step,
                                 &mem_span) &&
         file_span == outer.file_step && mem_span == outer.mem_step;
}

void merge_axes(Axes &axes) {
  std::size_t kept = 0;
  for (const Axis &axis : axes) {
    if (kept > 0 && continues(axes[kept - 1], axis))
      axes[kept - 1] = {axes[kept - 1].count * axis.count, axis.file_step, axis.mem_step};
    else
      axes[kept++] = axis;
  }
  axes.resize(kept);
}

// Whether no two positions of the box share a memory location, by the
// sufficient test that every memory distance exceeds the span of all the
// smaller ones.
bool distinct_in_memory(const Axes &axes) {
  Axes sorted(axes.size(), axes.size());
  std::copy(axes.begin(), axes.end(), sorted.begin());
  std::sort(sorted.begin(), sorted.end(), [](const Axis &a, const Axis &b) {
    return magnitude(a.mem_step) < magnitude(b.mem_step);
  });
  std::uint64_t span = 0;
  for (const Axis &axis : sorted) {
    if (magnitude(axis.mem_step) <= span) return false;
    span += (axis.count - 1) * magnitude(axis.mem_step);
  }
  return true;
}

// Several rows per pass pay off when neighbouring rows are closer in
// memory than neighbouring elements of a row (a transposing map): each
// pass over the columns then stores a run of neighbours.  A read may only
// reorder its stores when no two positions share a memory location.
std::size_t rows_per_tile(const Axes &axes, std::size_t segment, std::size_t xsz,
                          std::size_t value_size, Access access) {
  const Axis &inner = axes.back();
  if (inner.mem_step == 1 || axes.size() < 2 || segment < inner.count) return 1;
  const Axis &row = axes[axes.size() - 2];
  if (magnitude(row.mem_step) >= magnitude(inner.mem_step)) return 1;
  if (access == Access::read && !distinct_in_memory(axes)) return 1;
  const std::size_t by_packed = kPackedBytes / (inner.count * xsz);
  return std::clamp<std::size_t>(std::min(by_packed, kTileBytes / value_size), 1, row.count);
}

}  // namespace

// ---------------------------------------------------------------------------
// Dimensions and file offsets
// ---------------------------------------------------------------------------

std::size_t dimension_length(const TL &tl, const TL_var &var, std::size_t d) {
  return d == 0 && IS_RECVAR(var) ? tl.numrecs : var.shape[d];
}

int var_offset(const TL &tl, const TL_var &var, const std::size_t *coord, off64 *offsetp) {
  off64 offset = var.begin;
  for (std::size_t d = 0; d < var.ndims; ++d)
    if (!add_product(offset, coord[d], dimension_step(tl, var, d))) return EFBIG;
  if (!add_product(offset, 1, var.xsz)) return EFBIG;
  *offsetp = offset - static_cast<off64>(var.xsz);
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Boxes
// ---------------------------------------------------------------------------

std::uint64_t magnitude(std::ptrdiff_t value) {
  return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

int plan_box(const TL &tl, const TL_var &var, const BoxDim *dims, PlannedBox &box) {
  Axes &axes = box.axes;
  axes.resize(0);
  box.empty = std::any_of(dims, dims + var.ndims, [](const BoxDim &d) { return d.count == 0; });
  if (box.empty) return TL_OK;
  off64 origin = var.begin;
  off64 extent = 0;
  std::uint64_t mem_extent = 0;
  for (std::size_t d = 0; d < var.ndims; ++d) {
    const std::uint64_t step = dimension_step(tl, var, d);
    if (!add_product(origin, dims[d].start, step)) return EFBIG;
    if (dims[d].count == 1) continue;
    std::uint64_t file_step;
    if (__builtin_mul_overflow(step, dims[d].stride, &file_step) ||
        !add_product(extent, dims[d].count - 1, file_step))
      return EFBIG;
    std::uint64_t mem_span;
    if (__builtin_mul_overflow(dims[d].count - 1, magnitude(dims[d].map), &mem_span) ||
        __builtin_add_overflow(mem_extent, mem_span, &mem_extent) ||
        mem_extent > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()))
      return TL_ERR_INVALID_ARG;
    axes.push_back({dims[d].count, static_cast<off64>(file_step), dims[d].map});
  }
  if (!add_product(extent, 1, var.xsz) || __builtin_add_overflow(origin, extent, &extent))
    return EFBIG;
  if (axes.size() == 0) axes.push_back({1, static_cast<off64>(var.xsz), 1});
  merge_axes(axes);
  box.origin = origin;
  return TL_OK;
}

int natural_box(const TL_var &var, const std::size_t *start, const std::size_t *count,
                BoxDim *dims) {
  std::ptrdiff_t map = 1;
  for (std::size_t d = var.ndims; d-- > 0;) {
    dims[d] = {start[d], count[d], 1, map};
    // An overflow here means the box itself cannot fit the file.
    if (d > 0 && __builtin_mul_overflow(map, count[d], &map)) return EFBIG;
  }
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Tiles
// ---------------------------------------------------------------------------

TileShape plan_tiles(const Axes &axes, std::size_t xsz, std::size_t value_size, Access access) {
  const Axis &inner = axes.back();
  const Axis row = axes.size() >= 2 ? axes[axes.size() - 2] : Axis{1, 0, 0};
  TileShape shape{};
  shape.segment = std::min(inner.count, kPackedBytes / xsz);
  shape.rows = rows_per_tile(axes, shape.segment, xsz, value_size, access);
  shape.columns = std::clamp<std::size_t>(kTileBytes / (shape.rows * value_size), 1, shape.segment);
  shape.adjacent_rows = shape.rows > 1 && static_cast<std::size_t>(inner.file_step) == xsz &&
                        static_cast<std::size_t>(row.file_step) == inner.count * xsz;
  return shape;
}

}  // namespace telvar
