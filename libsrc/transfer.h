// Internals of the classic data access, shared by its units (putget,
// line_move, box_plan, box_move, mapped_plan, var_copy) and with the life
// cycle.  The data operations themselves are declared in libsrc/tl3.h.
//
// Every transfer has a direction; the units write each step once, as a
// template over it, so that reads and writes cannot drift apart.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "libsrc/common/atomic_types.h"
#include "libsrc/records.h"
#include "libsrc/tl3internal.h"
#include "libsrc/tlx.h"

namespace telvar {

// The part of grow_records that fills: the new records, or only the
// image of a record's fill values when the write covers them.
[[nodiscard]] int grow_records_filling(TL &tl, std::size_t n, bool covered);

// Makes numrecs at least n, prefilling the new records when fill mode is
// on and the write does not cover them (covered); the new count reaches
// the file later (publish_records, sync or close).  Inline: most appends
// cover their record, or have no fill to make.
[[nodiscard]] inline int grow_records(TL &tl, std::size_t n, bool covered) {
  if (n <= tl.numrecs) return TL_OK;
  tl.flags |= TL_NUMRECS_DIRTY | TL_LAYOUT_OWNED;
  if (TL_dofill(tl) && (!covered || tl.record_fill_version != tl.definitions_version))
    return grow_records_filling(tl, n, covered);
  tl.numrecs = n;
  return TL_OK;
}

// Whether a write of the box [start, start + count) fills every byte of
// the records it creates (a lone record variable written whole), so that
// they need no fill values first.
bool covers_new_records(const TL &tl, const TL_var &var, const std::size_t *start,
                        const std::size_t *count);

// After the data of a write that grew the record count is in place: in
// share mode the new count goes to the file now, after the data it covers.
// Returns moved (the status of the data move), or the count's failure.
[[nodiscard]] inline int publish_records(TL &tl, int moved) {
  if (moved != TL_OK && moved != TL_ERR_RANGE) return moved;
  if ((tl.flags & TL_NUMRECS_SYNC) && (tl.flags & TL_NUMRECS_DIRTY)) TL_TRY(write_numrecs(tl));
  return moved;
}

enum class Access { read, write };

// In share mode another process may have appended records since the count
// was last read, so a refusal waits for a fresh count.  A count this
// process changed and has not yet written is the newer one and stays.
[[nodiscard]] int refresh_numrecs(TL &tl, std::size_t needed);

// Every coordinate inside its dimension.  Reads need an existing record;
// writes may name any record up to kMaxRecordIndex.
[[nodiscard]] int check_coords(TL &tl, const TL_var &var, const std::size_t *coord, Access access);

inline std::size_t saturating_add(std::size_t a, std::size_t b) {
  std::size_t sum;
  return __builtin_add_overflow(a, b, &sum) ? static_cast<std::size_t>(-1) : sum;
}

// The caller's array: read from by writes, written to by reads.
template <class Mem, Access access>
using Values = std::conditional_t<access == Access::write, const Mem *, Mem *>;
// External bytes on the file's side of a step (written by writes) and
// bytes on the memory side (read by writes), and the reverse for reads.
template <Access access>
using FileBytes =
    std::conditional_t<access == Access::write, unsigned char *, const unsigned char *>;
template <Access access>
using MemoryBytes =
    std::conditional_t<access == Access::write, const unsigned char *, unsigned char *>;

// Copies n bytes the way the data moves: memory to file for writes, file
// to memory for reads.
template <Access access>
void copy_across(FileBytes<access> file, MemoryBytes<access> memory, std::size_t n) {
  if constexpr (access == Access::write)
    std::memcpy(file, memory, n);
  else
    std::memcpy(memory, file, n);
}

// Writes may create records up to this index.
inline constexpr std::size_t kMaxRecordIndex = static_cast<std::size_t>(X_INT_MAX);
// Runs of at least this many bytes bypass the window.
inline constexpr std::size_t kDirectRunBytes = std::size_t{64} << 10;
// Data of a direct run passes through a buffer of this size.
inline constexpr std::size_t kScratchBytes = std::size_t{1} << 20;

// Range reports accumulate in `range`; any other status is returned at once.
#define PUTGET_TRY_RANGE(range, ...)                               \
  do {                                                             \
    if (const int putget_status_ = (__VA_ARGS__);                  \
        putget_status_ != TL_OK && putget_status_ != TL_ERR_RANGE) \
      return putget_status_;                                       \
    else                                                           \
      (range) &= putget_status_;                                   \
  } while (0)

// X(Mem, access) for every classic memory type and both directions: the
// instances the units define for each other.
#define PUTGET_TRANSFER_ROW(X, suffix, Mem) X(Mem, Access::read) X(Mem, Access::write)
#define PUTGET_FOR_EACH_TRANSFER(X) TL_CLASSIC_MEMORY_TYPE_ROWS(PUTGET_TRANSFER_ROW, X)

}  // namespace telvar
