// The classic data operations: single values, boxes, whole variables,
// strided and mapped boxes, in every memory type and in the variable's own
// type, and the growth of the record count that writes cause.
//
// Each operation checks its dataset, variable and coordinates, plans the
// box it names (box_plan.h, mapped_plan.h) and moves it (box_move.h); a box
// that is one line of the file goes straight to the line mover
// (line_move.h), and a write of whole records that lie back to back takes
// the lean path of appends (record_run.h).  Reads and writes are one
// template over the direction.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <type_traits>

#include "libsrc/box_move.h"
#include "libsrc/box_plan.h"
#include "libsrc/line_move.h"
#include "libsrc/mapped_plan.h"
#include "libsrc/record_run.h"
#include "libsrc/tl3internal.h"
#include "libsrc/transfer.h"

namespace telvar {

namespace {

// ---------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------

// Text goes with TL_CHAR variables only, numbers with every other type.
template <class Mem>
[[nodiscard]] int check_type_rule(const TL_var &var) {
  return kIsText<Mem> == (var.type == TL_CHAR) ? TL_OK : TL_ERR_CHAR;
}

// The dataset and variable of a data call, after the checks that every
// call makes before it looks at coordinates.  Inline: every call starts
// here, and the lean path of appends should not pay a call for it.
template <class Mem>
[[nodiscard, gnu::always_inline]] inline int find_variable(int id, int varid, Access access,
                                                           TL **tlp, TL_var **varp) {
  TL_TRY(find_classic_dataset(id, tlp));
  if (access == Access::write && TL_readonly(**tlp)) return TL_ERR_READ_ONLY;
  if (TL_indef(**tlp)) return TL_ERR_IN_DEFINE;
  *varp = tl_lookup_var(**tlp, varid);
  if (*varp == nullptr) return TL_ERR_NO_VAR;
  if (access == Access::write) refresh_quantize(**tlp, **varp);
  return check_type_rule<Mem>(**varp);
}

// The box ends inside every dimension but the record dimension.
[[nodiscard]] int check_edges(const TL_var &var, const std::size_t *start,
                              const std::size_t *count) {
  for (std::size_t d = IS_RECVAR(var) ? 1 : 0; d < var.ndims; ++d)
    if (count[d] > var.shape[d] || start[d] > var.shape[d] - count[d]) return TL_ERR_EDGE;
  return TL_OK;
}

// A box read must end at an existing record, a box write at the largest
// record index.  start is a checked coordinate.
[[nodiscard]] int check_record_extent(TL &tl, std::size_t start, std::size_t count, Access access) {
  if (access == Access::write) return count > kMaxRecordIndex + 1 - start ? TL_ERR_EDGE : TL_OK;
  TL_TRY(refresh_numrecs(tl, saturating_add(start, count)));
  return count > tl.numrecs - start ? TL_ERR_EDGE : TL_OK;
}

// ---------------------------------------------------------------------------
// Boxes
// ---------------------------------------------------------------------------

template <class Mem, Access access>
[[nodiscard]] int move_box(TL &tl, const TL_var &var, const BoxDim *dims,
                           Values<Mem, access> values) {
  PlannedBox box(var.ndims);
  TL_TRY(plan_box(tl, var, dims, box));
  return move_planned<Mem, access>(tl, var, box, values);
}

// A variable without dimensions has no coordinates to check and no records to grow, so its single
// value is moved straight from or to var.begin. The step passed is immaterial, since no second
// element follows.
template <class Mem, Access access>
int move_scalar(TL &tl, const TL_var &var, Values<Mem, access> values) {
  return move_line<Mem, access>(tl, var, var.begin, 1, var.xsz, values);
}

// ---------------------------------------------------------------------------
// Strided and mapped calls
// ---------------------------------------------------------------------------

// Writes grow the record count once, to the last record any position
// names.  If growth fails part way, the positions in records that exist
// move and the others fail as their own calls would.
template <class Mem, Access access>
[[nodiscard]] int move_valid_positions(TL &tl, const TL_var &var, BoxDim *dims,
                                       const std::size_t *valid, Values<Mem, access> values) {
  for (std::size_t d = 0; d < var.ndims; ++d) dims[d].count = valid[d];
  // Planned before any record is made, so that a box beyond the range of
  // file offsets creates none.
  PlannedBox box(var.ndims);
  TL_TRY(plan_box(tl, var, dims, box));
  int growth = TL_OK;
  if (access == Access::write && IS_RECVAR(var)) {
    growth = grow_records(tl, dims[0].start + (dims[0].count - 1) * dims[0].stride + 1, false);
    if (growth != TL_OK) {
      dims[0].count = positions_below(dims[0], tl.numrecs);
      TL_TRY(plan_box(tl, var, dims, box));
    }
  }
  int moved = move_planned<Mem, access>(tl, var, box, values);
  if (access == Access::write && IS_RECVAR(var)) moved = publish_records(tl, moved);
  return growth != TL_OK ? growth : moved;
}

template <class Mem, Access access>
[[nodiscard]] int varm(int id, int varid, const std::size_t *start, const std::size_t *count,
                       const std::ptrdiff_t *stride, const std::ptrdiff_t *imap,
                       Values<Mem, access> values) {
  TL *tl = nullptr;
  TL_var *var = nullptr;
  TL_TRY(find_variable<Mem>(id, varid, access, &tl, &var));
  if (var->ndims == 0) return move_scalar<Mem, access>(*tl, *var, values);
  const std::size_t ndims = var->ndims;
  TL_TRY(check_strides(stride, ndims));
  if (any_zero(count, ndims)) return TL_OK;
  SmallVector<BoxDim> dims(ndims, ndims);
  TL_TRY(describe_mapped(*tl, *var, start, count, stride, imap, dims.data()));
  TL_TRY(precheck_mapped(*tl, *var, dims.data(), access));
  for (const BoxDim &dim : dims)
    if (dim.count == 0) return TL_OK;
  SmallVector<std::size_t> valid(ndims, ndims);
  TL_TRY(count_valid(*tl, *var, dims.data(), access, valid.data()));
  const MappedOutcome outcome = classify(dims.data(), valid.data(), ndims);
  const int moved = outcome.moves ? move_valid_positions<Mem, access>(*tl, *var, dims.data(),
                                                                      valid.data(), values)
                                  : TL_OK;
  if (outcome.outside) return TL_ERR_INDEX_BOUND;
  if (outcome.rows_refused) return TL_ERR_EDGE;
  return moved;
}

// ---------------------------------------------------------------------------
// Single values, boxes, whole variables
// ---------------------------------------------------------------------------

// A box whose counts are 1 in every dimension but the last is one line of
// the file, which needs no planning (appending one record at a time, for
// one).
bool is_single_line(const TL_var &var, const std::size_t *count) {
  // Writing d + 1 < ndims avoids the wrap that ndims - 1 would have at zero. Counts {1, 1, 50}
  // qualify and {1, 2, 50} do not; a one-dimensional variable always does. The last count is not
  // examined and may be 0.
  for (std::size_t d = 0; d + 1 < var.ndims; ++d)
    if (count[d] != 1) return false;
  return true;
}

template <class Mem, Access access>
[[nodiscard]] int move_single_line(TL &tl, const TL_var &var, const std::size_t *start,
                                   const std::size_t *count, Values<Mem, access> values) {
  const std::size_t last = var.ndims - 1;
  const std::size_t n = count[last];
  const std::uint64_t step = dimension_step(tl, var, last);
  off64 offset = 0;
  TL_TRY(var_offset(tl, var, start, &offset));
  off64 end = offset;
  if (n > 0 && !(add_product(end, n - 1, step) && add_product(end, 1, var.xsz))) return EFBIG;
  const bool grows = access == Access::write && IS_RECVAR(var);
  if (grows)
    TL_TRY(grow_records(tl, start[0] + count[0], covers_new_records(tl, var, start, count)));
  if (n == 0) return grows ? publish_records(tl, TL_OK) : TL_OK;
  const int moved = move_line<Mem, access>(tl, var, offset, n, step, values);
  return grows ? publish_records(tl, moved) : moved;
}

// Offsets are computed before a write creates records, so that a write
// beyond the range of file offsets creates none.  Out of line, with the
// box calls below, so that the lean path of appends does not pay for the
// general one's frame.
template <class Mem, Access access>
[[nodiscard, gnu::noinline]] int var1_found(TL *tl, TL_var *var, const std::size_t *index,
                                            Values<Mem, access> value) {
  TL_TRY(check_coords(*tl, *var, index, access));
  off64 offset = 0;
  TL_TRY(var_offset(*tl, *var, index, &offset));
  if (access != Access::write || !IS_RECVAR(*var))
    return move_line<Mem, access>(*tl, *var, offset, 1, var->xsz, value);
  // One value covers a new record when it is all of a lone record variable's record.
  const bool covered = var->products[0] == 1 && tl->recsize == static_cast<off64>(var->xsz) &&
                       index[0] <= tl->numrecs;
  TL_TRY(grow_records(*tl, index[0] + 1, covered));
  return publish_records(*tl, move_line<Mem, access>(*tl, *var, offset, 1, var->xsz, value));
}

template <class Mem, Access access>
[[nodiscard]] int var1(int id, int varid, const std::size_t *index, Values<Mem, access> value) {
  TL *tl = nullptr;
  TL_var *var = nullptr;
  TL_TRY(find_variable<Mem>(id, varid, access, &tl, &var));
  if constexpr (access == Access::write) {
    RecordRun run;
    if (value_is_record_run(*tl, *var, index, &run))
      return write_record_run<Mem>(*tl, *var, index[0], 1, run, value);
  }
  return var1_found<Mem, access>(tl, var, index, value);
}

template <class Mem, Access access>
[[nodiscard, gnu::noinline]] int vara_found(TL *tl, TL_var *var, const std::size_t *start,
                                            const std::size_t *count, Values<Mem, access> values);

template <class Mem, Access access>
[[nodiscard]] int vara(int id, int varid, const std::size_t *start, const std::size_t *count,
                       Values<Mem, access> values) {
  TL *tl = nullptr;
  TL_var *var = nullptr;
  TL_TRY(find_variable<Mem>(id, varid, access, &tl, &var));
  if constexpr (access == Access::write) {
    RecordRun run;
    if (box_is_record_run(*tl, *var, start, count, &run))
      return write_record_run<Mem>(*tl, *var, start[0], count[0], run, values);
  }
  return vara_found<Mem, access>(tl, var, start, count, values);
}

template <class Mem, Access access>
int vara_found(TL *tl, TL_var *var, const std::size_t *start, const std::size_t *count,
               Values<Mem, access> values) {
  TL_TRY(check_coords(*tl, *var, start, access));
  TL_TRY(check_edges(*var, start, count));
  if (var->ndims == 0) return move_scalar<Mem, access>(*tl, *var, values);
  const bool record = IS_RECVAR(*var);
  if (record) TL_TRY(check_record_extent(*tl, start[0], count[0], access));
  if (is_single_line(*var, count))
    return move_single_line<Mem, access>(*tl, *var, start, count, values);
  SmallVector<BoxDim> dims(var->ndims, var->ndims);
  TL_TRY(natural_box(*var, start, count, dims.data()));
  PlannedBox box(var->ndims);
  TL_TRY(plan_box(*tl, *var, dims.data(), box));
  if (access != Access::write || !record) return move_planned<Mem, access>(*tl, *var, box, values);
  TL_TRY(grow_records(*tl, start[0] + count[0], covers_new_records(*tl, *var, start, count)));
  return publish_records(*tl, move_planned<Mem, access>(*tl, *var, box, values));
}

// All current records of a record variable; the record count never changes.
template <class Mem, Access access>
[[nodiscard]] int var_whole(int id, int varid, Values<Mem, access> values) {
  TL *tl = nullptr;
  TL_var *var = nullptr;
  TL_TRY(find_variable<Mem>(id, varid, access, &tl, &var));
  if (var->ndims == 0) return move_scalar<Mem, access>(*tl, *var, values);
  SmallVector<std::size_t> start(var->ndims, var->ndims);
  std::fill(start.begin(), start.end(), 0);
  SmallVector<std::size_t> count(var->ndims, var->ndims);
  std::copy(var->shape.begin(), var->shape.end(), count.begin());
  if (IS_RECVAR(*var)) count[0] = tl->numrecs;
  SmallVector<BoxDim> dims(var->ndims, var->ndims);
  TL_TRY(natural_box(*var, start.data(), count.data(), dims.data()));
  return move_box<Mem, access>(*tl, *var, dims.data(), values);
}

// ---------------------------------------------------------------------------
// Untyped access: the memory type that matches the variable's external type
// ---------------------------------------------------------------------------

template <Access access>
using Untyped = std::conditional_t<access == Access::write, const void *, void *>;

// Calls body(std::type_identity<Mem>{}, type) with the variable's type and
// the memory type that matches it.
template <class Body>
[[nodiscard]] int with_own_type(int id, int varid, Body body, int *ndimsp = nullptr) {
  int type = 0;
  TL_TRY(tl3::inq_var(id, varid, nullptr, &type, ndimsp, nullptr, nullptr));
  return visit_classic_type(type, [&](auto atomic) {
    return body(std::type_identity<typename decltype(atomic)::type>{}, type);
  });
}

// The byte map in elements of the variable's type.
[[nodiscard]] int map_in_elements(const std::ptrdiff_t *imap, std::size_t ndims, int type,
                                  SmallVector<std::ptrdiff_t> &elements) {
  const auto size = static_cast<std::ptrdiff_t>(tlx_szof(type));
  if (size == 0) return TL_ERR_BAD_TYPE;
  for (std::size_t d = 0; d < ndims; ++d) {
    if (imap[d] % size != 0) return TL_ERR_INVALID_ARG;
    elements.push_back(imap[d] / size);
  }
  return TL_OK;
}

// The untyped calls convert nothing themselves: they cast the caller's pointer to the memory type
// matching the variable and run the typed operation. The caller's array must therefore hold values
// of exactly that type.
template <Access access>
int var1_untyped(int id, int varid, const std::size_t *index, Untyped<access> value) {
  return with_own_type(id, varid, [&]<class Mem>(std::type_identity<Mem>, int) {
    return var1<Mem, access>(id, varid, index, static_cast<Values<Mem, access>>(value));
  });
}

template <Access access>
int vara_untyped(int id, int varid, const std::size_t *start, const std::size_t *count,
                 Untyped<access> values) {
  return with_own_type(id, varid, [&]<class Mem>(std::type_identity<Mem>, int) {
    return vara<Mem, access>(id, varid, start, count, static_cast<Values<Mem, access>>(values));
  });
}

template <Access access>
[[nodiscard]] int varm_untyped(int id, int varid, const std::size_t *start,
                               const std::size_t *count, const std::ptrdiff_t *stride,
                               const std::ptrdiff_t *imap, Untyped<access> values) {
  int ndims = 0;
  return with_own_type(
      id, varid,
      [&]<class Mem>(std::type_identity<Mem>, int type) {
        const auto rank = static_cast<std::size_t>(ndims);
        SmallVector<std::ptrdiff_t> elements(rank);
        const bool mapped = imap != nullptr && rank > 0;
        if (mapped) TL_TRY(map_in_elements(imap, rank, type, elements));
        return varm<Mem, access>(id, varid, start, count, stride,
                                 mapped ? elements.data() : nullptr,
                                 static_cast<Values<Mem, access>>(values));
      },
      &ndims);
}

}  // namespace

// ---------------------------------------------------------------------------
// Record count and coordinates
// ---------------------------------------------------------------------------

int refresh_numrecs(TL &tl, std::size_t needed) {
  // TL_OK does not promise that the records exist: outside share mode, or with an unwritten count
  // of our own, nothing is read. Callers have to compare against tl.numrecs again afterwards.
  if (tl.numrecs >= needed || !(tl.flags & TL_NUMRECS_SYNC) || (tl.flags & TL_NUMRECS_DIRTY))
    return TL_OK;
  return read_numrecs(tl);
}

// For writes the record coordinate may lie beyond numrecs; growing is left to the caller. The
// other dimensions have fixed lengths and are tested alike in both directions.
int check_coords(TL &tl, const TL_var &var, const std::size_t *coord, Access access) {
  std::size_t first = 0;
  if (IS_RECVAR(var)) {
    // This limit applies to reads as well and comes first, so that coord[0] + 1 below cannot wrap.
    if (coord[0] > kMaxRecordIndex) return TL_ERR_INDEX_BOUND;
    if (access == Access::read) {
      TL_TRY(refresh_numrecs(tl, coord[0] + 1));
      if (coord[0] >= tl.numrecs) return TL_ERR_INDEX_BOUND;
    }
    first = 1;
  }
  for (std::size_t d = first; d < var.ndims; ++d)
    if (coord[d] >= var.shape[d]) return TL_ERR_INDEX_BOUND;
  return TL_OK;
}

int grow_records_filling(TL &tl, std::size_t n, bool covered) {
  if (!covered) return fill_new_records(tl, n);
  // A bad fill value refuses the growth even where the write leaves no
  // byte to fill.
  TL_TRY(prepare_record_fill(tl));
  tl.numrecs = n;
  return TL_OK;
}

bool covers_new_records(const TL &tl, const TL_var &var, const std::size_t *start,
                        const std::size_t *count) {
  if (tl.recsize != static_cast<off64>(var.products[0] * var.xsz) || start[0] > tl.numrecs)
    return false;
  for (std::size_t d = 1; d < var.ndims; ++d)
    if (start[d] != 0 || count[d] != var.shape[d]) return false;
  return true;
}

namespace tl3 {

// The public typed calls only fix the direction. Arrays passed to put calls are const, and Values
// carries that constness down to the movers.
template <class Mem>
int put_var1(int id, int varid, const std::size_t *index, const Mem *value) {
  return var1<Mem, Access::write>(id, varid, index, value);
}
template <class Mem>
int get_var1(int id, int varid, const std::size_t *index, Mem *value) {
  return var1<Mem, Access::read>(id, varid, index, value);
}
template <class Mem>
int put_vara(int id, int varid, const std::size_t *start, const std::size_t *count,
             const Mem *values) {
  return vara<Mem, Access::write>(id, varid, start, count, values);
}
template <class Mem>
int get_vara(int id, int varid, const std::size_t *start, const std::size_t *count, Mem *values) {
  return vara<Mem, Access::read>(id, varid, start, count, values);
}
template <class Mem>
int put_var(int id, int varid, const Mem *values) {
  return var_whole<Mem, Access::write>(id, varid, values);
}
template <class Mem>
int get_var(int id, int varid, Mem *values) {
  return var_whole<Mem, Access::read>(id, varid, values);
}
// Strided calls are mapped calls with a null imap, so they share varm's partial moves and its
// ranking of errors.
template <class Mem>
int put_vars(int id, int varid, const std::size_t *start, const std::size_t *count,
             const std::ptrdiff_t *stride, const Mem *values) {
  return varm<Mem, Access::write>(id, varid, start, count, stride, nullptr, values);
}
template <class Mem>
int get_vars(int id, int varid, const std::size_t *start, const std::size_t *count,
             const std::ptrdiff_t *stride, Mem *values) {
  return varm<Mem, Access::read>(id, varid, start, count, stride, nullptr, values);
}
template <class Mem>
int put_varm(int id, int varid, const std::size_t *start, const std::size_t *count,
             const std::ptrdiff_t *stride, const std::ptrdiff_t *imap, const Mem *values) {
  return varm<Mem, Access::write>(id, varid, start, count, stride, imap, values);
}
template <class Mem>
int get_varm(int id, int varid, const std::size_t *start, const std::size_t *count,
             const std::ptrdiff_t *stride, const std::ptrdiff_t *imap, Mem *values) {
  return varm<Mem, Access::read>(id, varid, start, count, stride, imap, values);
}

// The template bodies live in this unit, so other units can link only to the instances made here;
// a memory type left out of the list would fail at link time. The suffix argument is required by
// the list macro and unused here.
#define PUTGET_INSTANTIATE(suffix, MEM)                                                        \
  template int put_var1<MEM>(int, int, const std::size_t *, const MEM *);                      \
  template int get_var1<MEM>(int, int, const std::size_t *, MEM *);                            \
  template int put_vara<MEM>(int, int, const std::size_t *, const std::size_t *, const MEM *); \
  template int get_vara<MEM>(int, int, const std::size_t *, const std::size_t *, MEM *);       \
  template int put_var<MEM>(int, int, const MEM *);                                            \
  template int get_var<MEM>(int, int, MEM *);                                                  \
  template int put_vars<MEM>(int, int, const std::size_t *, const std::size_t *,               \
                             const std::ptrdiff_t *, const MEM *);                             \
  template int get_vars<MEM>(int, int, const std::size_t *, const std::size_t *,               \
                             const std::ptrdiff_t *, MEM *);                                   \
  template int put_varm<MEM>(int, int, const std::size_t *, const std::size_t *,               \
                             const std::ptrdiff_t *, const std::ptrdiff_t *, const MEM *);     \
  template int get_varm<MEM>(int, int, const std::size_t *, const std::size_t *,               \
                             const std::ptrdiff_t *, const std::ptrdiff_t *, MEM *);
TL_CLASSIC_MEMORY_TYPES(PUTGET_INSTANTIATE)
#undef PUTGET_INSTANTIATE

int put_var1_untyped(int id, int varid, const std::size_t *index, const void *value) {
  return var1_untyped<Access::write>(id, varid, index, value);
}
int get_var1_untyped(int id, int varid, const std::size_t *index, void *value) {
  return var1_untyped<Access::read>(id, varid, index, value);
}
int put_vara_untyped(int id, int varid, const std::size_t *start, const std::size_t *count,
                     const void *values) {
  return vara_untyped<Access::write>(id, varid, start, count, values);
}
int get_vara_untyped(int id, int varid, const std::size_t *start, const std::size_t *count,
                     void *values) {
  return vara_untyped<Access::read>(id, varid, start, count, values);
}
// As in the typed calls, the null imap selects plain strided access, and no conversion from bytes
// to elements takes place.
int put_vars_untyped(int id, int varid, const std::size_t *start, const std::size_t *count,
                     const std::ptrdiff_t *stride, const void *values) {
  return varm_untyped<Access::write>(id, varid, start, count, stride, nullptr, values);
}
int get_vars_untyped(int id, int varid, const std::size_t *start, const std::size_t *count,
                     const std::ptrdiff_t *stride, void *values) {
  return varm_untyped<Access::read>(id, varid, start, count, stride, nullptr, values);
}
// An imap entry that is not a multiple of the element size gives TL_ERR_INVALID_ARG before varm
// runs, and so before its read-only and define mode checks.
int put_varm_untyped(int id, int varid, const std::size_t *start, const std::size_t *count,
                     const std::ptrdiff_t *stride, const std::ptrdiff_t *imap, const void *values) {
  return varm_untyped<Access::write>(id, varid, start, count, stride, imap, values);
}
int get_varm_untyped(int id, int varid, const std::size_t *start, const std::size_t *count,
                     const std::ptrdiff_t *stride, const std::ptrdiff_t *imap, void *values) {
  return varm_untyped<Access::read>(id, varid, start, count, stride, imap, values);
}

}  // namespace tl3
}  // namespace telvar
