// The classic engine's face: the operations the dispatch layer and the
// classic engine's own exported calls (tl3_*) reach it through.
//
// A classic dataset is named by its id, the descriptor of its open file.
// Every operation returns TL_OK, a negative library code, or a positive
// operating-system error number from the file layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libsrc/common/status.h"

namespace telvar::tl3 {

// ---------------------------------------------------------------------------
// Whole datasets
// ---------------------------------------------------------------------------

// The mode is taken as given: the caller has added the process-wide
// default format to it.
[[nodiscard]] int create(const char *path, int mode, std::size_t initialsz, int basepe,
                         std::size_t *chunksizehintp, int *idp);
[[nodiscard]] int open(const char *path, int mode, int basepe, std::size_t *chunksizehintp,
                       int *idp);
[[nodiscard]] int redef(int id);
[[nodiscard]] int enddef(int id, std::size_t h_minfree, std::size_t v_align, std::size_t v_minfree,
                         std::size_t r_align);
[[nodiscard]] int sync(int id);
// Close and abort report through *released whether the dataset is gone
// (true also after most failures: a failure while leaving define mode
// aborts the dataset, a failing close of the descriptor releases it).
// When it stays (a failure while writing the final state of a dataset in
// data mode), the call may be repeated.
[[nodiscard]] int abort(int id, bool *released);
[[nodiscard]] int close(int id, bool *released);
[[nodiscard]] int delete_file(const char *path, int basepe);
[[nodiscard]] int recover(const char *path);
[[nodiscard]] int set_fill(int id, int fillmode, int *old_modep);
[[nodiscard]] int inq(int id, int *ndimsp, int *nvarsp, int *nattsp, int *unlimdimidp);
[[nodiscard]] int inq_format(int id, int *formatp);

// ---------------------------------------------------------------------------
// Dimensions and variables
// ---------------------------------------------------------------------------

[[nodiscard]] int def_dim(int id, const char *name, std::size_t len, int *dimidp);
[[nodiscard]] int inq_dimid(int id, const char *name, int *dimidp);
[[nodiscard]] int inq_dim(int id, int dimid, char *name, std::size_t *lenp);
[[nodiscard]] int rename_dim(int id, int dimid, const char *newname);

[[nodiscard]] int def_var(int id, const char *name, int type, int ndims, const int *dimids,
                          int *varidp);
[[nodiscard]] int inq_varid(int id, const char *name, int *varidp);
[[nodiscard]] int inq_var(int id, int varid, char *name, int *typep, int *ndimsp, int *dimidsp,
                          int *nattsp);
[[nodiscard]] int inq_varnatts(int id, int varid, int *nattsp);
// The bytes of a variable's values in the layout (every record's of a
// record variable).
[[nodiscard]] int inq_var_stored_bytes(int id, int varid, std::uint64_t *bytesp);
[[nodiscard]] int rename_var(int id, int varid, const char *newname);
// Quantization (libsrc/common/quantize.h): whether the variable may be
// quantized so now (its attributes are the public layer's to write), and
// what its attributes record.
[[nodiscard]] int check_quantize_definable(int id, int varid, int mode, int nsd);
[[nodiscard]] int inq_var_quantize(int id, int varid, int *modep, int *nsdp);

// ---------------------------------------------------------------------------
// Attributes.  Mem is one of signed char, unsigned char, short, int, long,
// float, double.
// ---------------------------------------------------------------------------

template <class Mem>
[[nodiscard]] int put_att(int id, int varid, const char *name, int xtype, std::size_t n,
                          const Mem *values);
[[nodiscard]] int put_att_text(int id, int varid, const char *name, std::size_t n,
                               const char *chars);
template <class Mem>
[[nodiscard]] int get_att(int id, int varid, const char *name, Mem *values);
[[nodiscard]] int get_att_text(int id, int varid, const char *name, char *chars);
// In the memory type that matches the external type.
[[nodiscard]] int put_att_untyped(int id, int varid, const char *name, int xtype, std::size_t n,
                                  const void *values);
[[nodiscard]] int get_att_untyped(int id, int varid, const char *name, void *values);
[[nodiscard]] int inq_att(int id, int varid, const char *name, int *typep, std::size_t *lenp);
[[nodiscard]] int inq_attid(int id, int varid, const char *name, int *attnump);
[[nodiscard]] int inq_attname(int id, int varid, int attnum, char *name);
[[nodiscard]] int rename_att(int id, int varid, const char *name, const char *newname);
[[nodiscard]] int copy_att(int id_in, int varid_in, const char *name, int id_out, int varid_out);
[[nodiscard]] int del_att(int id, int varid, const char *name);

// ---------------------------------------------------------------------------
// Variable data: single values, boxes, whole variables, strided and mapped
// boxes, in every memory type.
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
// ---------------------------------------------------------------------------

template <class Mem>
[[nodiscard]] int put_var1(int id, int varid, const std::size_t *index, const Mem *value);
template <class Mem>
[[nodiscard]] int get_var1(int id, int varid, const std::size_t *index, Mem *value);
template <class Mem>
[[nodiscard]] int put_vara(int id, int varid, const std::size_t *start, const std::size_t *count,
                           const Mem *values);
template <class Mem>
[[nodiscard]] int get_vara(int id, int varid, const std::size_t *start, const std::size_t *count,
                           Mem *values);
template <class Mem>
[[nodiscard]] int put_var(int id, int varid, const Mem *values);
template <class Mem>
[[nodiscard]] int get_var(int id, int varid, Mem *values);
// Strided and mapped calls (null start: zeros; null count: to the end of
// each dimension; null stride: ones; null imap: row-major in count).  A
// zero count returns TL_OK at once.  Positions that a stride carries
// beyond a dimension are not transferred and make the result
// TL_ERR_INDEX_BOUND; all other positions still are.  A row of a write with
// last stride 1 and map 1 that reaches past the end of its dimension is
// refused whole (TL_ERR_EDGE).
template <class Mem>
[[nodiscard]] int put_vars(int id, int varid, const std::size_t *start, const std::size_t *count,
                           const std::ptrdiff_t *stride, const Mem *values);
template <class Mem>
[[nodiscard]] int get_vars(int id, int varid, const std::size_t *start, const std::size_t *count,
                           const std::ptrdiff_t *stride, Mem *values);
// imap is in elements of Mem.
template <class Mem>
[[nodiscard]] int put_varm(int id, int varid, const std::size_t *start, const std::size_t *count,
                           const std::ptrdiff_t *stride, const std::ptrdiff_t *imap,
                           const Mem *values);
template <class Mem>
[[nodiscard]] int get_varm(int id, int varid, const std::size_t *start, const std::size_t *count,
                           const std::ptrdiff_t *stride, const std::ptrdiff_t *imap, Mem *values);

// In the memory type that matches the variable's external type; the imap
// of the mapped forms is in bytes.
[[nodiscard]] int put_var1_untyped(int id, int varid, const std::size_t *index, const void *value);
[[nodiscard]] int get_var1_untyped(int id, int varid, const std::size_t *index, void *value);
[[nodiscard]] int put_vara_untyped(int id, int varid, const std::size_t *start,
                                   const std::size_t *count, const void *values);
[[nodiscard]] int get_vara_untyped(int id, int varid, const std::size_t *start,
                                   const std::size_t *count, void *values);
[[nodiscard]] int put_vars_untyped(int id, int varid, const std::size_t *start,
                                   const std::size_t *count, const std::ptrdiff_t *stride,
                                   const void *values);
[[nodiscard]] int get_vars_untyped(int id, int varid, const std::size_t *start,
                                   const std::size_t *count, const std::ptrdiff_t *stride,
                                   void *values);
[[nodiscard]] int put_varm_untyped(int id, int varid, const std::size_t *start,
                                   const std::size_t *count, const std::ptrdiff_t *stride,
                                   const std::ptrdiff_t *imap, const void *values);
[[nodiscard]] int get_varm_untyped(int id, int varid, const std::size_t *start,
                                   const std::size_t *count, const std::ptrdiff_t *stride,
                                   const std::ptrdiff_t *imap, void *values);

// Copies the data of variable varid of id_in into the variable of the same
// name in id_out, without conversion; both must have the same type, rank
// kind and size in bytes (TL_ERR_INVALID_ARG otherwise).  Record variables
// copy all source records, growing the target's record count; records the
// target has beyond them stay.  A variable copied onto itself is TL_OK.
[[nodiscard]] int copy_var(int id_in, int varid, int id_out);

}  // namespace telvar::tl3
