// Internal interface of the classic engine: the header codec and the
// dataset life cycle that the definition, attribute and data units use.
#pragma once

#include <cstddef>
#include <vector>

#include "libsrc/records.h"

namespace telvar {

// ---------------------------------------------------------------------------
// Header codec
// ---------------------------------------------------------------------------

// Exact header size in bytes for the current definitions; sizeof_off_t is
// 4 or 8 (0 only while there are no variables).
std::size_t tlx_len_TL(const TL &tl, std::size_t sizeof_off_t);

// Writes the header.  With a null region it goes through tlio from file
// offset 0; otherwise into the region of extent bytes that tlio handed out
// for the file bytes at offset.
int tlx_put_TL(const TL &tl, void *region, off64 offset, std::size_t extent);

// The header's bytes for the current definitions.
int tlx_encode_TL(const TL &tl, std::vector<unsigned char> *bytes);
// Copies n bytes to the file at offset through tlio regions of at most
// block bytes.
int write_through_tlio(tlio *io, std::size_t block, off64 offset, const unsigned char *bytes,
                       std::size_t n);

// Reads the header of the record's file into the record, whose lists must
// be empty; sets xsz, numrecs, TL_OFFSET64 and the layout.  A file that is
// not a classic file, or whose header cannot be honoured, gives
// TL_ERR_NOT_TELVAR; the record must then be discarded.
int tlx_get_TL(TL &tl);

// Recomputes every variable's shape and begin_var, begin_rec, recsize from
// the stored begin offsets.
int derive_layout(TL &tl);

}  // namespace telvar

namespace telvar {

// ---------------------------------------------------------------------------
// Process-wide settings shared with the public layer
// ---------------------------------------------------------------------------

// The format given to new datasets (TL_FORMAT_CLASSIC .. TL_FORMAT_ENHANCED_CLASSIC).
int &default_format();

// ---------------------------------------------------------------------------
// Dataset life cycle, for the other classic units
// ---------------------------------------------------------------------------

// The open classic dataset whose file descriptor is id; TL_ERR_BAD_ID.
int find_classic_dataset(int id, TL **tlp);
// Reads / writes the record count at offset 4 (data mode only).
int read_numrecs(TL &tl);
int write_numrecs(TL &tl);
// Writes the header, or only the record count, when either is dirty.
int sync_header(TL &tl);
int write_header(TL &tl);
// Reads the definitions again from the file; on failure the record keeps
// what it had.
int reread_header(TL &tl);
// Writes the variable's fill value over nbytes of it (of record recno for a
// record variable).
int fill_TL_var(TL &tl, const TL_var &var, std::size_t nbytes, std::size_t recno);
// Makes numrecs n, filling the new records of every record variable; the
// count covers the records completed when a fill fails.
int fill_new_records(TL &tl, std::size_t n);

// Copies a stored name out: nchars bytes, zero padded, and a terminating
// zero at position nchars (the buffer holds at least TL_MAX_NAME + 1 bytes).
void copy_name_out(const TL_string &name, char *out);

// ---------------------------------------------------------------------------
// Whole-dataset operations (the tl3_ calls)
// ---------------------------------------------------------------------------
namespace tl3 {

int create(const char *path, int mode, std::size_t initialsz, int basepe,
           std::size_t *chunksizehintp, int *idp);
int open(const char *path, int mode, int basepe, std::size_t *chunksizehintp, int *idp);
int redef(int id);
int enddef(int id, std::size_t h_minfree, std::size_t v_align, std::size_t v_minfree,
           std::size_t r_align);
int sync(int id);
int abort(int id);
int close(int id);
int delete_file(const char *path, int basepe);
int set_fill(int id, int fillmode, int *old_modep);
int inq(int id, int *ndimsp, int *nvarsp, int *nattsp, int *unlimdimidp);
int inq_format(int id, int *formatp);

// Dimensions
int def_dim(int id, const char *name, std::size_t len, int *dimidp);
int inq_dimid(int id, const char *name, int *dimidp);
int inq_dim(int id, int dimid, char *name, std::size_t *lenp);
int rename_dim(int id, int dimid, const char *newname);
// Renames a dimension's or variable's stored name (define or data mode).
int rename_in_place(TL &tl, TL_string_ptr &current, const char *newname);

// Variables
int def_var(int id, const char *name, int type, int ndims, const int *dimids, int *varidp);
int inq_varid(int id, const char *name, int *varidp);
int inq_var(int id, int varid, char *name, int *typep, int *ndimsp, int *dimidsp, int *nattsp);
int inq_varnatts(int id, int varid, int *nattsp);
int rename_var(int id, int varid, const char *newname);

// Attributes.  Mem is one of signed char, unsigned char, short, int, long,
// float, double.
template <class Mem>
int put_att(int id, int varid, const char *name, int xtype, std::size_t n, const Mem *values);
int put_att_text(int id, int varid, const char *name, std::size_t n, const char *chars);
template <class Mem>
int get_att(int id, int varid, const char *name, Mem *values);
int get_att_text(int id, int varid, const char *name, char *chars);
// In the memory type that matches the external type.
int put_att_untyped(int id, int varid, const char *name, int xtype, std::size_t n,
                    const void *values);
int get_att_untyped(int id, int varid, const char *name, void *values);
int inq_att(int id, int varid, const char *name, int *typep, std::size_t *lenp);
int inq_attid(int id, int varid, const char *name, int *attnump);
int inq_attname(int id, int varid, int attnum, char *name);
int rename_att(int id, int varid, const char *name, const char *newname);
int copy_att(int id_in, int varid_in, const char *name, int id_out, int varid_out);
int del_att(int id, int varid, const char *name);

}  // namespace tl3
}  // namespace telvar
