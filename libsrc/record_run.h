// Writes of whole records that lie back to back in the file: one record of
// a record variable (an append, most often), or several records of a lone
// record variable, whose records follow each other without gaps.
//
// Such a write is the common case of a writer that appends as it goes, and
// needs none of the general planning: its coordinates check in one pass,
// its bytes start at the variable's offset plus the first record times the
// record size, and when they fit the window they are converted straight
// into it.  What it does to the dataset is what the general path does with
// the same box (putget.cpp): the record count grows first, filling the new
// records when the write leaves bytes of them to other variables, the data
// goes through the window (or the line mover when the window must move),
// and the count reaches the file at the same points as ever (at once in
// share mode, otherwise at sync, redef or close).
#pragma once

#include <cstddef>
#include <cstdint>

#include "libsrc/line_move.h"
#include "libsrc/posixio.h"

namespace telvar {

// The records [first, first + n) of var as one run in the file: its offset
// and length in bytes.
struct RecordRun {
  off64 offset;
  std::size_t bytes;
  std::size_t values;        // elements of the variable in it
  std::size_t record_bytes;  // of one record of the variable
};

// Whether the records [first, first + n) of the record variable var form
// one run of bytes in the file that a write may create (n at least 1, the
// last record index at most kMaxRecordIndex, all of it inside the range of
// file offsets); if so, *run is that run.  Every other write takes the
// general path, which reports what is wrong with it.
inline bool find_record_run(const TL &tl, const TL_var &var, std::size_t first, std::size_t n,
                            RecordRun *run) {
  const std::size_t record_bytes = var.products[0] * var.xsz;
  const bool adjacent = n == 1 || tl.recsize == static_cast<off64>(record_bytes);
  if (n == 0 || !adjacent || first > kMaxRecordIndex || n > kMaxRecordIndex + 1 - first)
    return false;
  // A run past the range of file offsets is left to the general path,
  // which refuses it (EFBIG) before it makes any record.
  std::uint64_t skip = 0;
  std::uint64_t bytes = 0;
  std::uint64_t end = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(first),
                             static_cast<std::uint64_t>(tl.recsize), &skip) ||
      __builtin_mul_overflow(static_cast<std::uint64_t>(n), record_bytes, &bytes) ||
      __builtin_add_overflow(skip, bytes, &end) ||
      __builtin_add_overflow(end, static_cast<std::uint64_t>(var.begin), &end) ||
      end > static_cast<std::uint64_t>(INT64_MAX))
    return false;
  *run = {var.begin + static_cast<off64>(skip), static_cast<std::size_t>(bytes),
          n * var.products[0], record_bytes};
  return true;
}

// Whether the box [start, start + count) of var names whole records (every
// dimension but the record dimension whole) that form one run; see
// find_record_run.
inline bool box_is_record_run(const TL &tl, const TL_var &var, const std::size_t *start,
                              const std::size_t *count, RecordRun *run) {
  if (!IS_RECVAR(var)) return false;
  for (std::size_t d = 1; d < var.ndims; ++d)
    if (start[d] != 0 || count[d] != var.shape[d]) return false;
  return find_record_run(tl, var, start[0], count[0], run);
}

// Whether the value at index of var is a whole record (a record variable
// of one value per record) that forms one run; see find_record_run.
inline bool value_is_record_run(const TL &tl, const TL_var &var, const std::size_t *index,
                                RecordRun *run) {
  if (!IS_RECVAR(var) || var.products[0] != 1) return false;
  for (std::size_t d = 1; d < var.ndims; ++d)
    if (index[d] != 0) return false;
  return find_record_run(tl, var, index[0], 1, run);
}

// Writes the values of the records [first, first + n) of var, which form
// the run (find_record_run), with the statuses of the general path.
template <class Mem>
[[nodiscard, gnu::always_inline]] inline int write_record_run(TL &tl, const TL_var &var,
                                                              std::size_t first, std::size_t n,
                                                              const RecordRun &run,
                                                              const Mem *values) {
  if (first + n > tl.numrecs) {
    // The run covers the new records unless other variables share them or
    // records before the run are new as well.
    const bool covered = tl.recsize == static_cast<off64>(run.record_bytes) && first <= tl.numrecs;
    TL_TRY(grow_records(tl, first + n, covered));
  }
  int moved;
  unsigned char *window = run.bytes <= tl.chunk && run.bytes < kDirectRunBytes
                              ? tlio_overwrite_in_window(tl.tliop, run.offset, run.bytes)
                              : nullptr;
  if (window != nullptr)
    moved = convert_values<Mem, Access::write>(window, run.values, values, var);
  else
    moved = move_line<Mem, Access::write>(tl, var, run.offset, run.values, var.xsz, values);
  return publish_records(tl, moved);
}

}  // namespace telvar
