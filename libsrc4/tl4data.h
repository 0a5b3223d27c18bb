// Moving variable data between a caller's memory and the HDF5 datasets of
// an enhanced file.
//
// The memory type is a type code (TL_NOTYPE: the variable's own type) and
// a long flag (the caller's TL_INT values are `long`).  Writes beyond the
// end of an unlimited dimension extend the dataset; reads beyond the data a
// variable has along an unlimited dimension deliver its fill value, at the
// positions the caller asked for.  Values that do not fit are converted all
// the same and reported as TL_ERR_RANGE after the whole transfer.
#pragma once

#include <cstddef>

#include "libsrc4/tl4.h"

namespace telvar {

struct tl4_var;

struct tl4_memory {
  int type = TL_NOTYPE;
  bool is_long = false;
};

[[nodiscard]] int tl4_put_vara(const tl4_target &target, int varid, const std::size_t *start,
                               const std::size_t *count, tl4_memory memory, const void *data);
[[nodiscard]] int tl4_get_vara(const tl4_target &target, int varid, const std::size_t *start,
                               const std::size_t *count, tl4_memory memory, void *data);
// Strided and mapped access (null stride: 1; null map: the caller's array
// is row-major in count; for the untyped form the map is in bytes).
[[nodiscard]] int tl4_put_get_vars(bool write, const tl4_target &target, int varid,
                                   const std::size_t *start, const std::size_t *count,
                                   const std::ptrdiff_t *stride, const std::ptrdiff_t *map,
                                   tl4_memory memory, void *data);
// One element, and the whole variable as its dimensions are long now.
[[nodiscard]] int tl4_put_var1(const tl4_target &target, int varid, const std::size_t *index,
                               tl4_memory memory, const void *data);
[[nodiscard]] int tl4_get_var1(const tl4_target &target, int varid, const std::size_t *index,
                               tl4_memory memory, void *data);
[[nodiscard]] int tl4_put_var(const tl4_target &target, int varid, tl4_memory memory,
                              const void *data);
[[nodiscard]] int tl4_get_var(const tl4_target &target, int varid, tl4_memory memory, void *data);

// Appends of whole records in a variable's own type to its next records,
// within one row of chunks, are gathered in memory and handed to HDF5 in
// one write when the row is full, and before anything else looks at the
// variable's dataset: a read or another write of it (through any handle
// on the file in the process), a sync, a redef, a close, a new chunk
// cache, an inquiry of its storage, an open of any file.  A failed hand-
// over is reported there and by every later sync and close.
[[nodiscard]] int tl4_flush_records(tl4_var &var);
[[nodiscard]] int tl4_flush_file_records(tl4_file &file);
// Those of every handle of the process.
[[nodiscard]] int tl4_flush_all_records();
// Drops what a file record gathered, as it goes.
void tl4_forget_records(tl4_file &file);

}  // namespace telvar
