// Reading and writing classic variable data: single values, boxes, whole
// variables, strided and mapped boxes, in every memory type, plus variable
// copy between datasets.
//
// Mem is one of char (text, TL_CHAR variables only), signed char,
// unsigned char, short, int, long, float, double.  Every operation returns
// TL_OK, TL_ERR_RANGE (all data transferred, some value out of range), a
// negative error, or an operating-system error number from the file layer.
//
// Reads need existing records: a record index at or past the record count
// is TL_ERR_INDEX_BOUND, a box ending past it TL_ERR_EDGE (in share mode
// after reading the count again).  Writes accept record indexes up to
// 2147483647 and grow the record count to the end of what they write,
// prefilling the new records when fill mode is on.  An offset beyond the
// 64-bit file range is EFBIG.
#pragma once

#include <cstddef>

#include "libsrc/records.h"

namespace telvar {

// Makes numrecs at least n, prefilling the new records when fill mode is
// on; in share mode the new count reaches the file at once.
int grow_records(TL &tl, std::size_t n);

namespace tl3 {

template <class Mem>
int put_var1(int id, int varid, const std::size_t *index, const Mem *value);
template <class Mem>
int get_var1(int id, int varid, const std::size_t *index, Mem *value);
template <class Mem>
int put_vara(int id, int varid, const std::size_t *start, const std::size_t *count,
             const Mem *values);
template <class Mem>
int get_vara(int id, int varid, const std::size_t *start, const std::size_t *count, Mem *values);
template <class Mem>
int put_var(int id, int varid, const Mem *values);
template <class Mem>
int get_var(int id, int varid, Mem *values);
// Strided and mapped calls (null start: zeros; null count: to the end of
// each dimension; null stride: ones; null imap: row-major in count).  A
// zero count returns TL_OK at once.  Positions that a stride carries
// beyond a dimension are not transferred and make the result
// TL_ERR_INDEX_BOUND; all other positions still are.  A row of a write with
// last stride 1 and map 1 that reaches past the end of its dimension is
// refused whole (TL_ERR_EDGE).
template <class Mem>
int put_vars(int id, int varid, const std::size_t *start, const std::size_t *count,
             const std::ptrdiff_t *stride, const Mem *values);
template <class Mem>
int get_vars(int id, int varid, const std::size_t *start, const std::size_t *count,
             const std::ptrdiff_t *stride, Mem *values);
// imap is in elements of Mem.
template <class Mem>
int put_varm(int id, int varid, const std::size_t *start, const std::size_t *count,
             const std::ptrdiff_t *stride, const std::ptrdiff_t *imap, const Mem *values);
template <class Mem>
int get_varm(int id, int varid, const std::size_t *start, const std::size_t *count,
             const std::ptrdiff_t *stride, const std::ptrdiff_t *imap, Mem *values);

// In the memory type that matches the variable's external type; the imap
// of the mapped forms is in bytes.
int put_var1_untyped(int id, int varid, const std::size_t *index, const void *value);
int get_var1_untyped(int id, int varid, const std::size_t *index, void *value);
int put_vara_untyped(int id, int varid, const std::size_t *start, const std::size_t *count,
                     const void *values);
int get_vara_untyped(int id, int varid, const std::size_t *start, const std::size_t *count,
                     void *values);
int put_vars_untyped(int id, int varid, const std::size_t *start, const std::size_t *count,
                     const std::ptrdiff_t *stride, const void *values);
int get_vars_untyped(int id, int varid, const std::size_t *start, const std::size_t *count,
                     const std::ptrdiff_t *stride, void *values);
int put_varm_untyped(int id, int varid, const std::size_t *start, const std::size_t *count,
                     const std::ptrdiff_t *stride, const std::ptrdiff_t *imap, const void *values);
int get_varm_untyped(int id, int varid, const std::size_t *start, const std::size_t *count,
                     const std::ptrdiff_t *stride, const std::ptrdiff_t *imap, void *values);

// Copies the data of variable varid of id_in into the variable of the same
// name in id_out, without conversion; both must have the same type, rank
// kind and size in bytes (TL_ERR_INVALID_ARG otherwise).  Record variables
// copy all source records, growing the target's record count; records the
// target has beyond them stay.  A variable copied onto itself is TL_OK.
int copy_var(int id_in, int varid, int id_out);

}  // namespace tl3
}  // namespace telvar
