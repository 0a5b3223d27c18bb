// The classic engine's own exported interface: thin entries over the
// tl3:: operations.
#include "libsrc/common/atomic_types.h"
#include "libsrc/common/capi.h"
#include "libsrc/common/default_format.h"
#include "libsrc/tl3.h"

using namespace telvar;

namespace {

// The classic engine's own create calls honour a default format of
// version 2 as the public ones do.
int with_default_offset(int mode) {
  // The flag is or'ed in, so the other bits of mode survive and a mode that already carries
  // TL_OFFSET64 comes out unchanged. With any default format other than TL_FORMAT_OFFSET64 the
  // caller's mode passes through as it is. tl3::create takes the mode as given, so each create
  // entry below has to make this call itself; a new one that left it out would ignore the default.
  return default_format() == TL_FORMAT_OFFSET64 ? mode | TL_OFFSET64 : mode;
}

}  // namespace

// The plain form fixes the initial size and basepe at 0 and passes a null chunk size hint.
TL_API int tl3_create(const char *path, int mode, int *idp) {
  TL_FORWARD(tl3::create(path, with_default_offset(mode), 0, 0, nullptr, idp));
}
TL_API int tl3__create(const char *path, int mode, size_t initialsz, size_t *chunksizehintp,
                       int *idp) {
  TL_FORWARD(tl3::create(path, with_default_offset(mode), initialsz, 0, chunksizehintp, idp));
}
// Of the three create entries only this one lets the caller choose basepe; the other two pass 0.
TL_API int tl3__create_mp(const char *path, int mode, size_t initialsz, int basepe,
                          size_t *chunksizehintp, int *idp) {
  TL_FORWARD(tl3::create(path, with_default_offset(mode), initialsz, basepe, chunksizehintp, idp));
}
// Unlike the create entries, the open entries hand mode on untouched: the default format concerns
// new datasets, while an existing file already has its format.
TL_API int tl3_open(const char *path, int mode, int *idp) {
  TL_FORWARD(tl3::open(path, mode, 0, nullptr, idp));
}
TL_API int tl3__open(const char *path, int mode, size_t *chunksizehintp, int *idp) {
  TL_FORWARD(tl3::open(path, mode, 0, chunksizehintp, idp));
}
TL_API int tl3__open_mp(const char *path, int mode, int basepe, size_t *chunksizehintp, int *idp) {
  TL_FORWARD(tl3::open(path, mode, basepe, chunksizehintp, idp));
}
TL_API int tl3_redef(int id) { TL_FORWARD(tl3::redef(id)); }
// All four sizes are size_t, and minimums alternate with alignments, so two swapped arguments
// would still compile. Keep the order the same here, in tl3::enddef and in the call below.
TL_API int tl3__enddef(int id, size_t h_minfree, size_t v_align, size_t v_minfree, size_t r_align) {
  TL_FORWARD(tl3::enddef(id, h_minfree, v_align, v_minfree, r_align));
}
// Asks for no spare space (both minimums 0) and for alignment 1, which every offset satisfies, so
// the layout gets no padding on account of these arguments.
TL_API int tl3_enddef(int id) { TL_FORWARD(tl3::enddef(id, 0, 1, 0, 1)); }
TL_API int tl3_sync(int id) { TL_FORWARD(tl3::sync(id)); }
TL_API int tl3_abort(int id) {
  // tl3::abort reports through this flag whether the dataset is gone. The C signature has no place
  // for it, so the caller receives the status alone.
  bool released = false;
  TL_FORWARD(tl3::abort(id, &released));
}
TL_API int tl3_close(int id) {
  // The flag is needed for the call and then dropped, as in tl3_abort. A failed close may or may
  // not have released the id, and the status is all that the caller sees.
  bool released = false;
  TL_FORWARD(tl3::close(id, &released));
}
TL_API int tl3_delete_mp(const char *path, int basepe) {
  TL_FORWARD(tl3::delete_file(path, basepe));
}
TL_API int tl3_set_fill(int id, int fillmode, int *old_modep) {
  TL_FORWARD(tl3::set_fill(id, fillmode, old_modep));
}
// The four single-value inquiries below go through this entry with null for every result they
// don't want, so tl3::inq must keep accepting null for each of its output pointers.
TL_API int tl3_inq(int id, int *ndimsp, int *nvarsp, int *nattsp, int *unlimdimidp) {
  TL_FORWARD(tl3::inq(id, ndimsp, nvarsp, nattsp, unlimdimidp));
}
TL_API int tl3_inq_ndims(int id, int *ndimsp) {
  return tl3_inq(id, ndimsp, nullptr, nullptr, nullptr);
}
TL_API int tl3_inq_nvars(int id, int *nvarsp) {
  return tl3_inq(id, nullptr, nvarsp, nullptr, nullptr);
}
TL_API int tl3_inq_natts(int id, int *nattsp) {
  return tl3_inq(id, nullptr, nullptr, nattsp, nullptr);
}
TL_API int tl3_inq_unlimdim(int id, int *unlimdimidp) {
  return tl3_inq(id, nullptr, nullptr, nullptr, unlimdimidp);
}
TL_API int tl3_inq_format(int id, int *formatp) { TL_FORWARD(tl3::inq_format(id, formatp)); }
// Both arguments are ignored, so the result is TL_OK even for an id that names no open dataset.
TL_API int tl3_set_base_pe(int id, int pe) {
  (void)id, (void)pe;
  return TL_OK;
}
TL_API int tl3_inq_base_pe(int id, int *pep) {
  (void)id;
  // The answer is 0 whatever was passed to tl3_set_base_pe or to the _mp calls, and the id is not
  // looked up. A null pep is allowed and simply gets no answer.
  if (pep) *pep = 0;
  return TL_OK;
}

TL_API int tl3_def_dim(int id, const char *name, size_t len, int *dimidp) {
  TL_FORWARD(tl3::def_dim(id, name, len, dimidp));
}
TL_API int tl3_inq_dimid(int id, const char *name, int *dimidp) {
  TL_FORWARD(tl3::inq_dimid(id, name, dimidp));
}
// Also serves tl3_inq_dimname and tl3_inq_dimlen, which pass null for the half they leave out.
TL_API int tl3_inq_dim(int id, int dimid, char *name, size_t *lenp) {
  TL_FORWARD(tl3::inq_dim(id, dimid, name, lenp));
}
// No buffer size is passed, so the caller must supply room for the longest name it may meet.
TL_API int tl3_inq_dimname(int id, int dimid, char *name) {
  return tl3_inq_dim(id, dimid, name, nullptr);
}
TL_API int tl3_inq_dimlen(int id, int dimid, size_t *lenp) {
  return tl3_inq_dim(id, dimid, nullptr, lenp);
}
TL_API int tl3_rename_dim(int id, int dimid, const char *name) {
  TL_FORWARD(tl3::rename_dim(id, dimid, name));
}

TL_API int tl3_def_var(int id, const char *name, int xtype, int ndims, const int *dimidsp,
                       int *varidp) {
  TL_FORWARD(tl3::def_var(id, name, xtype, ndims, dimidsp, varidp));
}
TL_API int tl3_inq_varid(int id, const char *name, int *varidp) {
  TL_FORWARD(tl3::inq_varid(id, name, varidp));
}
// The name, type, rank and dimension id inquiries below each call this with a single non-null
// result pointer.
TL_API int tl3_inq_var(int id, int varid, char *name, int *xtypep, int *ndimsp, int *dimidsp,
                       int *nattsp) {
  TL_FORWARD(tl3::inq_var(id, varid, name, xtypep, ndimsp, dimidsp, nattsp));
}
TL_API int tl3_inq_varname(int id, int varid, char *name) {
  return tl3_inq_var(id, varid, name, nullptr, nullptr, nullptr, nullptr);
}
TL_API int tl3_inq_vartype(int id, int varid, int *xtypep) {
  return tl3_inq_var(id, varid, nullptr, xtypep, nullptr, nullptr, nullptr);
}
TL_API int tl3_inq_varndims(int id, int varid, int *ndimsp) {
  return tl3_inq_var(id, varid, nullptr, nullptr, ndimsp, nullptr, nullptr);
}
// The array has no length argument: it needs one int per dimension, so callers get the rank from
// tl3_inq_varndims first.
TL_API int tl3_inq_vardimid(int id, int varid, int *dimidsp) {
  return tl3_inq_var(id, varid, nullptr, nullptr, nullptr, dimidsp, nullptr);
}
// Has its own engine operation, unlike the neighbouring inquiries that go through tl3_inq_var.
TL_API int tl3_inq_varnatts(int id, int varid, int *nattsp) {
  TL_FORWARD(tl3::inq_varnatts(id, varid, nattsp));
}
TL_API int tl3_rename_var(int id, int varid, const char *name) {
  TL_FORWARD(tl3::rename_var(id, varid, name));
}

// Attributes, one member per classic memory type.
#define TL3_ATT_CALLS(suffix, Mem)                                                            \
  TL_API int tl3_put_att_##suffix(int id, int varid, const char *name, int xtype, size_t len, \
                                  const Mem *op) {                                            \
    TL_FORWARD(tl3::put_att<Mem>(id, varid, name, xtype, len, op));                           \
  }                                                                                           \
  TL_API int tl3_get_att_##suffix(int id, int varid, const char *name, Mem *ip) {             \
    TL_FORWARD(tl3::get_att<Mem>(id, varid, name, ip));                                       \
  }
// Each type in the list yields one put and one get, with the suffix pasted into the exported name
// and Mem given as the explicit template argument. The header only declares these templates, so a
// type added to the list also needs its put_att and get_att instantiated in the engine, or linking
// fails.
TL_CLASSIC_NUMERIC_MEMORY_TYPES(TL3_ATT_CALLS)
#undef TL3_ATT_CALLS

TL_API int tl3_put_att_text(int id, int varid, const char *name, size_t len, const char *op) {
  // Takes no external type, unlike the numeric puts, which is why text is written out by hand and
  // not made by the macro.
  TL_FORWARD(tl3::put_att_text(id, varid, name, len, op));
}
TL_API int tl3_get_att_text(int id, int varid, const char *name, char *ip) {
  TL_FORWARD(tl3::get_att_text(id, varid, name, ip));
}
// The values are read in the memory type that matches xtype, so op must point to len elements of
// that type.
TL_API int tl3_put_att(int id, int varid, const char *name, int xtype, size_t len, const void *op) {
  TL_FORWARD(tl3::put_att_untyped(id, varid, name, xtype, len, op));
}
// Neither type nor length is passed, so the caller sizes the buffer from tl3_inq_att beforehand.
TL_API int tl3_get_att(int id, int varid, const char *name, void *ip) {
  TL_FORWARD(tl3::get_att_untyped(id, varid, name, ip));
}
TL_API int tl3_inq_att(int id, int varid, const char *name, int *xtypep, size_t *lenp) {
  TL_FORWARD(tl3::inq_att(id, varid, name, xtypep, lenp));
}
TL_API int tl3_inq_atttype(int id, int varid, const char *name, int *xtypep) {
  return tl3_inq_att(id, varid, name, xtypep, nullptr);
}
TL_API int tl3_inq_attlen(int id, int varid, const char *name, size_t *lenp) {
  return tl3_inq_att(id, varid, name, nullptr, lenp);
}
// Maps a name to its attribute number; tl3_inq_attname goes the other way.
TL_API int tl3_inq_attid(int id, int varid, const char *name, int *attnump) {
  TL_FORWARD(tl3::inq_attid(id, varid, name, attnump));
}
TL_API int tl3_inq_attname(int id, int varid, int attnum, char *name) {
  TL_FORWARD(tl3::inq_attname(id, varid, attnum, name));
}
TL_API int tl3_rename_att(int id, int varid, const char *name, const char *newname) {
  TL_FORWARD(tl3::rename_att(id, varid, name, newname));
}
// The source pair comes first and the target pair last; all four are ints, so the compiler won't
// notice a swap.
TL_API int tl3_copy_att(int id_in, int varid_in, const char *name, int id_out, int varid_out) {
  TL_FORWARD(tl3::copy_att(id_in, varid_in, name, id_out, varid_out));
}
TL_API int tl3_del_att(int id, int varid, const char *name) {
  TL_FORWARD(tl3::del_att(id, varid, name));
}
