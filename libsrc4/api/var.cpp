// Public variable calls: definitions, storage properties, inquiries,
// renames, copies between datasets and chunk caches.  Classic datasets are
// served by the classic engine (the storage properties exist only in
// enhanced files), enhanced ones by the enhanced engine.
#include <algorithm>
#include <type_traits>
#include <vector>

#include "libsrc/common/atomic_types.h"
#include "libsrc/common/names.h"
#include "libsrc/tl3.h"
#include "libsrc4/api/registry.h"
#include "libsrc4/tl4.h"

namespace telvar {
namespace {

// Turns flat public calls into one routed request per dataset. Storage setters point the members
// of a tl4_var_settings at their arguments and leave the rest null, and most inquiries do the same
// with a tl4_var_answers, so one settings path and one inquiry path serve many entries. route then
// picks the engine from the tlid: not_tl4 answers where a classic dataset has no such call, while
// inq_var_classic makes up answers for it. Copying a variable stands apart: it goes back through
// public calls, defining the variable and its attributes first, then moving the data in bounded
// boxes through a single buffer.
[[nodiscard]] int def_var_settings(int tlid, int varid, const tl4_var_settings &x) {
  return route(tlid, not_tl4,
               [&](const EnhancedGroup &t) { return tl4_def_var_settings(t, varid, x); });
}

// The fill value of a classic variable: its "_FillValue" attribute, else
// the default of its type.
[[nodiscard]] int classic_fill(int id, int varid, int type, void *out) {
  // A missing attribute is no error here. One of another type, or with more than one value, is
  // passed over too, because out has room for just one value of the variable's type.
  int att_type = 0;
  std::size_t len = 0;
  if (tl3::inq_att(id, varid, kFillValueAttribute, &att_type, &len) == TL_OK && att_type == type &&
      len == 1)
    return tl3::get_att_untyped(id, varid, kFillValueAttribute, out);
  return default_fill_value(type, out);
}

// Answers the whole inquiry for a classic variable: real metadata comes from the classic engine,
// and the properties it does not have get fixed values, so callers need not know the format.
[[nodiscard]] int inq_var_classic(int id, int varid, const tl4_var_answers &a) {
  int type = 0;
  // The type goes to a local even when the caller did not ask for it, since the fill value below
  // depends on it.
  TL_TRY(tl3::inq_var(id, varid, a.name, &type, a.ndims, a.dimids, a.natts));
  set_optional(a.xtype, type);
  for (int *zero : {a.shuffle, a.deflate, a.deflate_level, a.fletcher32, a.endianness,
                    a.options_mask, a.pixels_per_block, a.no_fill})
    set_optional(zero, 0);
  set_optional(a.contiguous, 1);
  // TL_GLOBAL has neither dimensions nor a fill value, so both of these answers are skipped for
  // it.
  if (a.chunksizes && varid != TL_GLOBAL) {
    int ndims = 0;
    // Asked again into a local, because a.ndims may be null. The caller's chunksizes array must
    // hold one entry per dimension, and each is set to 0.
    TL_TRY(tl3::inq_var(id, varid, nullptr, nullptr, &ndims, nullptr, nullptr));
    std::fill(a.chunksizes, a.chunksizes + ndims, 0);
  }
  if (a.fill_value && varid != TL_GLOBAL) TL_TRY(classic_fill(id, varid, type, a.fill_value));
  return TL_OK;
}

[[nodiscard]] int inq_var_all(int tlid, int varid, const tl4_var_answers &a) {
  return route(
      tlid, [&](int id) { return inq_var_classic(id, varid, a); },
      [&](const EnhancedGroup &t) { return tl4_inq_var(t, varid, a); });
}

// Gathers into locals first, so the caller's outputs are written only once the engine has
// succeeded. The classic branch never touches filters, which gives a filter count of 0.
[[nodiscard]] int inq_var_storage(int tlid, int varid, unsigned long long *stored_bytesp,
                                  int *nfiltersp, unsigned int *filter_idsp) {
  std::uint64_t bytes = 0;
  std::vector<unsigned> filters;
  TL_TRY(route(
      tlid, [&](int id) { return tl3::inq_var_stored_bytes(id, varid, &bytes); },
      [&](const EnhancedGroup &t) { return tl4_inq_var_storage(t, varid, &bytes, &filters); }));
  set_optional(stored_bytesp, static_cast<unsigned long long>(bytes));
  set_optional(nfiltersp, static_cast<int>(filters.size()));
  // Copies every id with no bound check: filter_idsp must have room for the count reported in
  // nfiltersp, which a first call with a null filter_idsp can fetch.
  if (filter_idsp) std::copy(filters.begin(), filters.end(), filter_idsp);
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Copies between datasets, through the public calls
// ---------------------------------------------------------------------------

// A box of values of type CType through the typed get and put of its
// memory type; strings are the caller's copies, released after the put.
template <class CType, class Get, class Put>
[[nodiscard]] int copy_typed_box(Get get, Put put, int tlid_in, int varid_in, int tlid_out,
                                 int varid_out, const size_t *start, const size_t *count,
                                 std::size_t values, void *buffer) {
  auto *typed = static_cast<CType *>(buffer);
  TL_TRY(get(tlid_in, varid_in, start, count, typed));
  // For strings the buffer holds char pointers that the get filled in. The cast is needed because
  // char ** does not convert to const char ** by itself.
  if constexpr (std::is_same_v<CType, char *>) {
    // The status is kept rather than returned at once, so that the strings are released whether or
    // not the put succeeded.
    const int status = put(tlid_out, varid_out, start, count, const_cast<const char **>(typed));
    (void)tl_free_string(values, typed);
    return status;
  } else {
    (void)values;
    return put(tlid_out, varid_out, start, count, typed);
  }
}

// A box of values in the memory type of a variable type.
[[nodiscard]] int copy_box(int tlid_in, int varid_in, int tlid_out, int varid_out, int type,
                           const size_t *start, const size_t *count, std::size_t values,
                           void *buffer) {
  // The type table expands to one case per atomic type, pasting its suffix into the names of the
  // get and put. Both sides use the same memory type. User-defined types have no case and end in
  // TL_ERR_BAD_TYPE.
  switch (type) {
#define TL_COPY_BOX(code, text, CType, classic, fill, suffix, ...)                              \
  case code:                                                                                    \
    return copy_typed_box<CType>(tl_get_vara_##suffix, tl_put_vara_##suffix, tlid_in, varid_in, \
                                 tlid_out, varid_out, start, count, values, buffer);
    TL_ATOMIC_TYPES_ALL(TL_COPY_BOX)
#undef TL_COPY_BOX
    default:
      return TL_ERR_BAD_TYPE;
  }
}

// 4 << 20 is 4194304 bytes, or 524288 values of 8 bytes.
constexpr std::size_t kCopyBufferBytes = std::size_t{4} << 20;

// Copies the data in boxes of at most kCopyBufferBytes: whole trailing
// dimensions where they fit, pieces of the first one that does not.
[[nodiscard]] int copy_var_data(int tlid_in, int varid, int tlid_out, int varid_out, int type,
                                int ndims, const int *dimids) {
  std::size_t element = 0;
  TL_TRY(tl_inq_type(tlid_in, type, nullptr, &element));
  // Keeps the division for the budget below from dividing by zero.
  element = std::max<std::size_t>(element, 1);
  std::vector<size_t> lengths(static_cast<std::size_t>(ndims));
  for (int i = 0; i < ndims; ++i) {
    TL_TRY(tl_inq_dimlen(tlid_in, dimids[i], &lengths[static_cast<std::size_t>(i)]));
    // With a dimension of length 0, such as an unlimited one without records, there is nothing to
    // copy, and the variable stays defined but empty.
    if (lengths[static_cast<std::size_t>(i)] == 0) return TL_OK;
  }
  const std::size_t budget = std::max<std::size_t>(kCopyBufferBytes / element, 1);
  // Trailing dimensions copied whole, and how much of the next one.
  std::vector<size_t> count(lengths.size(), 1);
  // Values in one box so far; it never exceeds budget. Comparing len with budget / box instead of
  // multiplying first avoids overflow on huge dimensions.
  std::size_t box = 1;
  int split = ndims - 1;
  // Works from the last dimension, the fastest varying, towards the first. Example with 8-byte
  // values and lengths 10, 1000, 1000: the last fits whole, so box is 1000; the middle one gets
  // 524288 / 1000 = 524, so box is 524000 and split is 1. The first dimension keeps a count of 1.
  for (; split >= 0; --split) {
    const std::size_t len = lengths[static_cast<std::size_t>(split)];
    if (len > budget / box) {
      count[static_cast<std::size_t>(split)] = std::max<std::size_t>(budget / box, 1);
      box *= count[static_cast<std::size_t>(split)];
      break;
    }
    count[static_cast<std::size_t>(split)] = len;
    box *= len;
  }
  // Sized for the largest box and reused for every piece, as pieces at the edges are only smaller.
  std::vector<unsigned char> buffer(box * element);
  std::vector<size_t> start(lengths.size(), 0), piece(count);
  // A scalar is a single value without start or count. It must leave here, because the loop below
  // would index axis 0 of empty vectors.
  if (ndims == 0)
    return copy_box(tlid_in, varid, tlid_out, varid_out, type, nullptr, nullptr, 1, buffer.data());
  // Axes after split are copied whole and so never move. When everything fits, split is -1 and
  // axis 0 is used instead: its first step reaches the end and the loop stops after one box.
  const int odometer_last = std::max(split, 0);
  for (;;) {
    std::size_t values = 1;
    for (int i = 0; i < ndims; ++i) {
      const auto d = static_cast<std::size_t>(i);
      // Trims the last piece along an axis. In the example the middle dimension is copied as 524
      // and then 476, which makes 20 boxes in all.
      piece[d] = std::min(count[d], lengths[d] - start[d]);
      values *= piece[d];
    }
    TL_TRY(copy_box(tlid_in, varid, tlid_out, varid_out, type, start.data(), piece.data(), values,
                    buffer.data()));
    // Steps like an odometer: the split axis advances by its count, and on reaching its length
    // goes back to 0 and carries to the axis before it. A carry past axis 0 leaves d at -1, which
    // means all boxes are done.
    int d = odometer_last;
    for (; d >= 0; --d) {
      const auto axis = static_cast<std::size_t>(d);
      start[axis] += count[axis];
      if (start[axis] < lengths[axis]) break;
      start[axis] = 0;
    }
    if (d < 0) return TL_OK;
  }
}

// Defines the variable in the output under the same name and type, copies its attributes, then its
// data. The checks on formats come before tl_redef, so a refused type leaves the output as it was.
[[nodiscard]] int copy_var(int tlid_in, int varid, int tlid_out) {
  char name[TL_MAX_NAME + 1];
  int type = 0, ndims = 0, natts = 0;
  // Sized for the largest possible rank, since the inquiry returns ndims and the ids together.
  std::vector<int> dimids(TL_MAX_VAR_DIMS);
  TL_TRY(tl_inq_var(tlid_in, varid, name, &type, &ndims, dimids.data(), &natts));
  int format_in = 0, format_out = 0;
  TL_TRY(tl_inq_format(tlid_in, &format_in));
  TL_TRY(tl_inq_format(tlid_out, &format_out));
  // Types beyond TL_DOUBLE cannot be stored in these classic formats.
  if (format_out <= TL_FORMAT_OFFSET64 && format_in == TL_FORMAT_ENHANCED && type > TL_DOUBLE)
    return TL_ERR_NOT_TL4;
  // An output already in define mode is fine; any other failure ends the copy.
  if (const int s = tl_redef(tlid_out); s != TL_OK && s != TL_ERR_IN_DEFINE) return s;
  int varid_out = -1;
  // The input's dimension ids are used unchanged, so the output must already have matching
  // dimensions under the same ids.
  TL_TRY(tl_def_var(tlid_out, name, type, ndims, dimids.data(), &varid_out));
  for (int i = 0; i < natts; ++i) {
    char att[TL_MAX_NAME + 1];
    TL_TRY(tl_inq_attname(tlid_in, varid, i, att));
    TL_TRY(tl_copy_att(tlid_in, varid, att, tlid_out, varid_out));
  }
  // Definitions must be finished before data is written. The output is therefore left in data
  // mode, even if the caller passed it in define mode.
  TL_TRY(tl_enddef(tlid_out));
  TL_TRY(tl_sync(tlid_out));
  return copy_var_data(tlid_in, varid, tlid_out, varid_out, type, ndims, dimids.data());
}

// NaN fails both comparisons and is refused too.
bool valid_preemption(float preemption) { return preemption >= 0.0f && preemption <= 1.0f; }

}  // namespace
}  // namespace telvar

// ---------------------------------------------------------------------------
// Exported entries
// ---------------------------------------------------------------------------
using namespace telvar;

TL_API int tl_def_var(int tlid, const char *name, int xtype, int ndims, const int *dimidsp,
                      int *varidp) {
  // Refused before the dataset is looked up. A scalar may pass a null dimidsp.
  if (ndims > 0 && dimidsp == nullptr) return TL_ERR_INVALID_ARG;
  TL_FORWARD(route(
      tlid, [&](int id) { return tl3::def_var(id, name, xtype, ndims, dimidsp, varidp); },
      [&](const EnhancedGroup &t) { return tl4_def_var(t, name, xtype, ndims, dimidsp, varidp); }));
}

// The settings hold addresses of this call's own parameters, which is enough because they are used
// before it returns.
TL_API int tl_def_var_deflate(int tlid, int varid, int shuffle, int deflate, int deflate_level) {
  tl4_var_settings x;
  x.shuffle = &shuffle;
  x.deflate = &deflate;
  x.deflate_level = &deflate_level;
  TL_FORWARD(def_var_settings(tlid, varid, x));
}
TL_API int tl_def_var_fletcher32(int tlid, int varid, int fletcher32) {
  tl4_var_settings x;
  x.fletcher32 = &fletcher32;
  TL_FORWARD(def_var_settings(tlid, varid, x));
}
// Any nonzero storage means contiguous and 0 means chunked. Chunked with null chunksizesp asks for
// the default lengths.
TL_API int tl_def_var_chunking(int tlid, int varid, int storage, const size_t *chunksizesp) {
  tl4_var_settings x;
  x.contiguous = storage != 0;
  x.chunked = storage == 0;
  x.chunksizes = chunksizesp;
  TL_FORWARD(def_var_settings(tlid, varid, x));
}
// A null fill_value leaves the value alone and sets only the no_fill flag.
TL_API int tl_def_var_fill(int tlid, int varid, int no_fill, const void *fill_value) {
  tl4_var_settings x;
  x.no_fill = &no_fill;
  x.fill_value = fill_value;
  TL_FORWARD(def_var_settings(tlid, varid, x));
}
TL_API int tl_def_var_endian(int tlid, int varid, int endianness) {
  tl4_var_settings x;
  x.endianness = &endianness;
  TL_FORWARD(def_var_settings(tlid, varid, x));
}
TL_API int tl_var_par_access(int tlid, int varid, int access) {
  // The call is collective, so a bad access is not simply returned: the refusal is passed on for
  // the other processes of a parallel file to learn of it.
  if (access != TL_INDEPENDENT && access != TL_COLLECTIVE)
    TL_FORWARD(refuse_collective(tlid, TL_ERR_INVALID_ARG));
  TL_FORWARD(route(tlid, not_tl4,
                   [&](const EnhancedGroup &t) { return tl4_var_par_access(t, varid, access); }));
}
TL_API int tl_set_var_chunk_cache(int tlid, int varid, size_t size, size_t nelems,
                                  float preemption) {
  if (!valid_preemption(preemption)) return TL_ERR_INVALID_ARG;
  TL_FORWARD(route(tlid, not_tl4, [&](const EnhancedGroup &t) {
    return tl4_set_var_chunk_cache(t, varid, size, nelems, preemption);
  }));
}
TL_API int tl_get_var_chunk_cache(int tlid, int varid, size_t *sizep, size_t *nelemsp,
                                  float *preemptionp) {
  TL_FORWARD(route(tlid, not_tl4, [&](const EnhancedGroup &t) {
    return tl4_get_var_chunk_cache(t, varid, sizep, nelemsp, preemptionp);
  }));
}

// Takes no tlid: this sets the process-wide default used for files created or opened, while
// tl_set_var_chunk_cache changes one variable.
TL_API int tl_set_chunk_cache(size_t size, size_t nelems, float preemption) {
  if (!valid_preemption(preemption)) return TL_ERR_INVALID_ARG;
  tl4_set_default_chunk_cache(size, nelems, preemption);
  return TL_OK;
}
TL_API int tl_get_chunk_cache(size_t *sizep, size_t *nelemsp, float *preemptionp) {
  tl4_get_default_chunk_cache(sizep, nelemsp, preemptionp);
  return TL_OK;
}

TL_API int tl_inq_var(int tlid, int varid, char *name, int *xtypep, int *ndimsp, int *dimidsp,
                      int *nattsp) {
  tl4_var_answers a;
  a.name = name;
  a.xtype = xtypep;
  a.ndims = ndimsp;
  a.dimids = dimidsp;
  a.natts = nattsp;
  TL_FORWARD(inq_var_all(tlid, varid, a));
}
TL_API int tl_inq_varname(int tlid, int varid, char *name) {
  return tl_inq_var(tlid, varid, name, nullptr, nullptr, nullptr, nullptr);
}
TL_API int tl_inq_vartype(int tlid, int varid, int *xtypep) {
  return tl_inq_var(tlid, varid, nullptr, xtypep, nullptr, nullptr, nullptr);
}
TL_API int tl_inq_varndims(int tlid, int varid, int *ndimsp) {
  return tl_inq_var(tlid, varid, nullptr, nullptr, ndimsp, nullptr, nullptr);
}
TL_API int tl_inq_vardimid(int tlid, int varid, int *dimidsp) {
  return tl_inq_var(tlid, varid, nullptr, nullptr, nullptr, dimidsp, nullptr);
}
// Has its own classic call instead of going through inq_var_all. For TL_GLOBAL the enhanced engine
// answers with the group's attribute count.
TL_API int tl_inq_varnatts(int tlid, int varid, int *nattsp) {
  TL_FORWARD(route(
      tlid, [&](int id) { return tl3::inq_varnatts(id, varid, nattsp); },
      [&](const EnhancedGroup &t) {
        tl4_var_answers a;
        a.natts = nattsp;
        return tl4_inq_var(t, varid, a);
      }));
}
TL_API int tl_inq_var_deflate(int tlid, int varid, int *shufflep, int *deflatep,
                              int *deflate_levelp) {
  tl4_var_answers a;
  a.shuffle = shufflep;
  a.deflate = deflatep;
  a.deflate_level = deflate_levelp;
  TL_FORWARD(inq_var_all(tlid, varid, a));
}
TL_API int tl_inq_var_szip(int tlid, int varid, int *options_maskp, int *pixels_per_blockp) {
  tl4_var_answers a;
  a.options_mask = options_maskp;
  a.pixels_per_block = pixels_per_blockp;
  TL_FORWARD(inq_var_all(tlid, varid, a));
}
TL_API int tl_inq_var_fletcher32(int tlid, int varid, int *fletcher32p) {
  tl4_var_answers a;
  a.fletcher32 = fletcher32p;
  TL_FORWARD(inq_var_all(tlid, varid, a));
}
// A classic variable answers storage 1, contiguous, with every chunk length 0.
TL_API int tl_inq_var_chunking(int tlid, int varid, int *storagep, size_t *chunksizesp) {
  tl4_var_answers a;
  a.contiguous = storagep;
  a.chunksizes = chunksizesp;
  TL_FORWARD(inq_var_all(tlid, varid, a));
}
// A classic variable always answers 0 for no_fill. fill_valuep must have room for one value of the
// variable's type.
TL_API int tl_inq_var_fill(int tlid, int varid, int *no_fillp, void *fill_valuep) {
  tl4_var_answers a;
  a.no_fill = no_fillp;
  a.fill_value = fill_valuep;
  TL_FORWARD(inq_var_all(tlid, varid, a));
}
TL_API int tl_inq_var_storage(int tlid, int varid, unsigned long long *stored_bytesp,
                              int *nfiltersp, unsigned int *filter_idsp) {
  TL_FORWARD(inq_var_storage(tlid, varid, stored_bytesp, nfiltersp, filter_idsp));
}
TL_API int tl_inq_var_endian(int tlid, int varid, int *endiannessp) {
  tl4_var_answers a;
  a.endianness = endiannessp;
  TL_FORWARD(inq_var_all(tlid, varid, a));
}
TL_API int tl_inq_varid(int tlid, const char *name, int *varidp) {
  if (name == nullptr) return TL_ERR_INVALID_ARG;
  // With nowhere to put the id the name is not looked up, so TL_OK here does not show that the
  // variable exists.
  if (varidp == nullptr) return TL_OK;
  TL_FORWARD(route(
      tlid, [&](int id) { return tl3::inq_varid(id, name, varidp); },
      [&](const EnhancedGroup &t) { return tl4_inq_varid(t, name, varidp); }));
}
TL_API int tl_rename_var(int tlid, int varid, const char *name) {
  TL_FORWARD(route(
      tlid, [&](int id) { return tl3::rename_var(id, varid, name); },
      [&](const EnhancedGroup &t) { return tl4_rename_var(t, varid, name); }));
}

// Built on the public calls, so it works between any two open datasets.
TL_API int tl_copy_var(int tlid_in, int varid, int tlid_out) {
  TL_FORWARD(copy_var(tlid_in, varid, tlid_out));
}
