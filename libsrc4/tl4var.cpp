// Public variable calls: definitions, storage properties (chunking,
// filters, fill value, byte order), inquiries, renames, copies between
// datasets and chunk caches.  Classic datasets are served by the classic
// engine; the storage properties exist only in enhanced files, where they
// can be set until the variable's dataset is made at the next enddef or
// sync.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "libsrc/atomic_types.h"
#include "libsrc/tl3.h"
#include "libsrc4/dispatch.h"
#include "libsrc4/tl4.h"
#include "libsrc4/tl4internal.h"
#include "libsrc4/tl4meta.h"

namespace telvar {
namespace {

using hdf::check;

// HDF5 keeps at most this many dimensions in a dataspace.
constexpr int kMaxHdf5Rank = 32;
constexpr double kDefaultChunkBytes = 4194304;

bool is_unlimited(const tl4_var &var) {
  return std::any_of(var.dim.begin(), var.dim.end(), [](const tl4_dim *d) { return d->unlimited; });
}

// Default chunk lengths: about 4 MiB a chunk, the factor shared evenly by
// the fixed dimensions, 1 along unlimited ones; never 0.
void default_chunksizes(const tl4_file &file, tl4_var &var) {
  if (var.contiguous) return;
  std::size_t size = 4;
  if (var.xtype != TL_STRING) tl4_get_type_size(file, var.xtype, false, &size);
  if (size == 0) size = 4;
  double product = 1;
  int zeros = 0;
  for (const tl4_dim *dim : var.dim) {
    if (dim->len == 0)
      ++zeros;
    else
      product *= static_cast<double>(dim->len);
  }
  const int fixed = var.ndims - zeros;
  const double factor =
      fixed > 0 ? std::pow(kDefaultChunkBytes / (static_cast<double>(size) * product), 1.0 / fixed)
                : 1;
  for (int d = 0; d < var.ndims; ++d) {
    const auto axis = static_cast<std::size_t>(d);
    const tl4_dim &dim = *var.dim[axis];
    double chunk = 1;
    if (!dim.unlimited)
      chunk = std::min(std::floor(factor * static_cast<double>(dim.len) + 0.5),
                       static_cast<double>(dim.len));
    var.chunksizes[axis] = static_cast<std::size_t>(std::max(chunk, 1.0));
  }
}

int enter_define_mode(tl4_file &file) {
  if (file.in_define_mode()) return TL_OK;
  if (file.classic_model()) return TL_ERR_NOT_IN_DEFINE;
  return tl4_redef(file);
}

// The checks of a definition, all made before anything is added.
int check_var_definition(const EnhancedGroup &t, const std::string &name, int xtype, int ndims,
                         const int *dimids, std::vector<tl4_dim *> *dims) {
  tl4_file &file = t.file;
  tl4_group &grp = t.group;
  if (xtype <= TL_NOTYPE) return TL_ERR_BAD_TYPE;
  if (file.classic_model() && xtype > TL_DOUBLE) return TL_ERR_STRICT_TL3;
  if (xtype > TL_LAST_ATOMIC && tl4_find_type_by_id(file, xtype) == nullptr) return TL_ERR_BAD_TYPE;
  if (ndims < 0) return TL_ERR_INVALID_ARG;
  if (ndims > kMaxHdf5Rank) return TL_ERR_MAX_DIMS;
  if (file.classic_model() && grp.nvars() >= TL_MAX_VARS) return TL_ERR_MAX_VARS;
  TL_TRY(tl4_name_in_use(grp, name));
  if (file.read_only) return TL_ERR_READ_ONLY;
  for (int i = 0; i < ndims; ++i) {
    tl4_dim *dim = nullptr;
    TL_TRY(tl4_find_dim(grp, dimids[i], &dim));
    dims->push_back(dim);
  }
  const tl4_dim *same_name = grp.dim_by_name.find(name, nullptr);
  if (same_name != nullptr && std::find(dims->begin(), dims->end(), same_name) == dims->end() &&
      std::strlen(kNonCoordPrefix) + name.size() > TL_MAX_NAME)
    return TL_ERR_MAX_NAME;
  return TL_OK;
}

int def_var(const EnhancedGroup &t, const char *name, int xtype, int ndims, const int *dimids,
            int *varidp) {
  tl4_file &file = t.file;
  tl4_group &grp = t.group;
  TL_TRY(enter_define_mode(file));
  std::string nfc;
  TL_TRY(tl4_check_name(name, &nfc));
  std::vector<tl4_dim *> dims;
  TL_TRY(check_var_definition(t, nfc, xtype, ndims, dimids, &dims));

  tl4_var &var = tl4_add_var(grp, nfc);
  var.xtype = xtype;
  var.type_info = tl4_find_type_by_id(file, xtype);
  var.ndims = ndims;
  var.dirty = true;
  var.dim = dims;
  var.dimids.assign(dimids, dimids + ndims);
  var.chunksizes.assign(static_cast<std::size_t>(ndims), 0);
  var.extents.assign(static_cast<std::size_t>(ndims), 0);
  var.contiguous = !is_unlimited(var);
  for (tl4_dim *dim : dims)
    if (dim->name == nfc && dim->group == &grp) {
      var.dimscale = true;
      dim->coord_var = &var;
      dim->coord_in_grp = true;
    }
  default_chunksizes(file, var);
  TL_TRY(tl4_adjust_var_cache(var));
  if (const tl4_dim *same_name = grp.dim_by_name.find(nfc, nullptr);
      same_name != nullptr && !var.dimscale)
    var.hdf_name = kNonCoordPrefix + nfc;
  if (!var.dimscale && ndims > 0) var.scale_attached.assign(static_cast<std::size_t>(ndims), 0);
  if (varidp) *varidp = var.varid;
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Storage properties
// ---------------------------------------------------------------------------

// What a storage-property call sets; a null member leaves that property.
struct VarExtra {
  const int *shuffle = nullptr;
  const int *deflate = nullptr;
  const int *deflate_level = nullptr;
  const int *fletcher32 = nullptr;
  bool contiguous = false;
  const std::size_t *chunksizes = nullptr;
  const int *no_fill = nullptr;
  const void *fill_value = nullptr;
  const int *endianness = nullptr;
  bool szip = false;
};

bool is_vlen(const tl4_var &var) {
  return var.type_info != nullptr && var.type_info->type_class == TL_VLEN;
}

int check_chunks(const tl4_file &file, const tl4_var &var, const std::size_t *chunks) {
  std::size_t size = 0;
  if (is_vlen(var))
    size = sizeof(tl_vlen_t);
  else
    TL_TRY(tl4_get_type_size(file, var.xtype, false, &size));
  std::uint64_t bytes = std::max<std::size_t>(size, 1);
  for (int d = 0; d < var.ndims; ++d) {
    const std::size_t chunk = chunks[d];
    if (chunk == 0) return TL_ERR_BAD_CHUNK;
    if (__builtin_mul_overflow(bytes, chunk, &bytes) || bytes >= 4294967296u)
      return TL_ERR_BAD_CHUNK;
  }
  return TL_OK;
}

// The variable's "_FillValue" attribute and fill value, from one value of
// its type (copied deeply).
int set_fill_attribute(tl4_file &file, tl4_var &var, const void *value) {
  tl4_values copy;
  TL_TRY(tl4_copy_values(file, var.xtype, 1, value, &copy));
  tl4_att *att = var.att.find(kFillValueAttribute);
  if (att == nullptr) {
    auto added = std::make_unique<tl4_att>();
    added->name = kFillValueAttribute;
    att = &var.att.append(std::move(added));
  }
  tl4_values second;
  TL_TRY(tl4_copy_values(file, var.xtype, 1, value, &second));
  tl4_release_values(file, att->value);
  att->value = std::move(copy);
  att->xtype = var.xtype;
  att->len = 1;
  att->att_class = var.type_info ? var.type_info->type_class : 0;
  att->dirty = true;
  tl4_release_values(file, var.fill_value);
  var.fill_value = std::move(second);
  return TL_OK;
}

int def_var_extra(const EnhancedGroup &t, int varid, const VarExtra &x) {
  tl4_file &file = t.file;
  tl4_var *var = t.group.var(varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  if (x.contiguous && (x.deflate || x.fletcher32 || x.szip)) return TL_ERR_INVALID_ARG;
  if (var->created) return TL_ERR_LATE_DEF;
  if (x.deflate && x.szip) return TL_ERR_INVALID_ARG;
  if ((x.deflate != nullptr) != (x.deflate_level != nullptr)) return TL_ERR_INVALID_ARG;
  if (x.szip) return TL_ERR_INVALID_ARG;
  if (x.deflate) {
    if (*x.deflate && (*x.deflate_level < 0 || *x.deflate_level > 9)) return TL_ERR_INVALID_ARG;
    if (var->szip_options_mask || var->ndims == 0) return TL_ERR_INVALID_ARG;
  }
  // Filters need chunks, which a scalar dataset cannot have, and HDF5
  // refuses to make a dataset of values of variable length with a filter it
  // may not skip (the checksum; deflate and shuffle are optional).
  if (x.fletcher32 && *x.fletcher32 &&
      (var->ndims == 0 || var->xtype == TL_STRING || is_vlen(*var)))
    return TL_ERR_INVALID_ARG;
  if (x.contiguous &&
      (var->deflate || var->fletcher32 || var->shuffle || var->szip_options_mask ||
       (x.deflate && *x.deflate) || (x.shuffle && *x.shuffle) || is_unlimited(*var)))
    return TL_ERR_INVALID_ARG;
  if (!x.contiguous && x.chunksizes) TL_TRY(check_chunks(file, *var, x.chunksizes));
  if (x.endianness && (*x.endianness < 0 || *x.endianness > 2)) return TL_ERR_INVALID_ARG;
  const bool fill = x.fill_value != nullptr && !(x.no_fill ? *x.no_fill : var->no_fill);
  if (fill && !is_atomic_type(var->xtype) && var->type_info == nullptr) return TL_ERR_BAD_TYPE;

  if (x.deflate) {
    var->contiguous = false;
    var->deflate = *x.deflate != 0;
    if (var->deflate) var->deflate_level = *x.deflate_level;
  }
  if (x.shuffle) {
    var->shuffle = *x.shuffle != 0;
    var->contiguous = false;
  }
  if (x.fletcher32) {
    var->fletcher32 = *x.fletcher32 != 0;
    var->contiguous = false;
  }
  if (x.contiguous) var->contiguous = true;
  if (!x.contiguous && x.chunksizes) {
    var->contiguous = false;
    var->chunksizes.assign(x.chunksizes, x.chunksizes + var->ndims);
  }
  if (!var->contiguous && (x.chunksizes || x.deflate)) {
    if (var->ndims > 0 && var->chunksizes[0] == 0) default_chunksizes(file, *var);
    TL_TRY(tl4_adjust_var_cache(*var));
  }
  if (x.no_fill) var->no_fill = *x.no_fill != 0;
  if (fill) TL_TRY(set_fill_attribute(file, *var, x.fill_value));
  if (x.endianness) var->endianness = *x.endianness;
  return TL_OK;
}

int def_var_extra_routed(int tlid, int varid, const VarExtra &x) {
  return route(tlid, not_tl4, [&](const EnhancedGroup &t) { return def_var_extra(t, varid, x); });
}

// ---------------------------------------------------------------------------
// Inquiries
// ---------------------------------------------------------------------------

struct VarAnswers {
  char *name = nullptr;
  int *xtype = nullptr;
  int *ndims = nullptr;
  int *dimids = nullptr;
  int *natts = nullptr;
  int *shuffle = nullptr;
  int *deflate = nullptr;
  int *deflate_level = nullptr;
  int *fletcher32 = nullptr;
  int *contiguous = nullptr;
  std::size_t *chunksizes = nullptr;
  int *no_fill = nullptr;
  void *fill_value = nullptr;
  int *endianness = nullptr;
  int *options_mask = nullptr;
  int *pixels_per_block = nullptr;
};

template <class T>
void put(T *out, T value) {
  if (out) *out = value;
}

// The fill value of a classic variable: its "_FillValue" attribute, else
// the default of its type.
int classic_fill(int id, int varid, int type, void *out) {
  int att_type = 0;
  std::size_t len = 0;
  if (tl3::inq_att(id, varid, kFillValueAttribute, &att_type, &len) == TL_OK && att_type == type &&
      len == 1)
    return tl3::get_att_untyped(id, varid, kFillValueAttribute, out);
  return tl4_default_fill(type, out);
}

int inq_var_classic(int id, int varid, const VarAnswers &a) {
  int type = 0;
  TL_TRY(tl3::inq_var(id, varid, a.name, &type, a.ndims, a.dimids, a.natts));
  put(a.xtype, type);
  for (int *zero : {a.shuffle, a.deflate, a.deflate_level, a.fletcher32, a.endianness,
                    a.options_mask, a.pixels_per_block, a.no_fill})
    put(zero, 0);
  put(a.contiguous, 1);
  if (a.chunksizes && varid != TL_GLOBAL) {
    int ndims = 0;
    TL_TRY(tl3::inq_var(id, varid, nullptr, nullptr, &ndims, nullptr, nullptr));
    std::fill(a.chunksizes, a.chunksizes + ndims, 0);
  }
  if (a.fill_value && varid != TL_GLOBAL) TL_TRY(classic_fill(id, varid, type, a.fill_value));
  return TL_OK;
}

int inq_var_enhanced(const EnhancedGroup &t, int varid, const VarAnswers &a) {
  if (varid == TL_GLOBAL) {
    put(a.natts, static_cast<int>(t.group.att.size()));
    return TL_OK;
  }
  const tl4_var *var = t.group.var(varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  if (a.name) std::memcpy(a.name, var->name.c_str(), var->name.size() + 1);
  put(a.xtype, var->xtype);
  put(a.ndims, var->ndims);
  if (a.dimids) std::copy(var->dimids.begin(), var->dimids.end(), a.dimids);
  put(a.natts, static_cast<int>(var->att.size()));
  if (a.chunksizes) std::copy(var->chunksizes.begin(), var->chunksizes.end(), a.chunksizes);
  put(a.contiguous, var->contiguous ? 1 : 0);
  put(a.deflate, var->deflate ? 1 : 0);
  put(a.deflate_level, var->deflate_level);
  put(a.shuffle, var->shuffle ? 1 : 0);
  put(a.fletcher32, var->fletcher32 ? 1 : 0);
  put(a.options_mask, var->szip_options_mask);
  put(a.pixels_per_block, var->szip_pixels_per_block);
  put(a.no_fill, var->no_fill ? 1 : 0);
  put(a.endianness, var->endianness);
  if (a.fill_value && !var->no_fill) {
    // Strings and variable-length values are handed out as the caller's
    // own copies.
    if (!var->fill_value.empty())
      return tl4_copy_values_out(t.file, var->xtype, 1, var->fill_value.data(), a.fill_value);
    if (var->xtype == TL_STRING) {
      const char empty = '\0';
      const char *text = &empty;
      return tl4_copy_values_out(t.file, TL_STRING, 1, &text, a.fill_value);
    }
    return tl4_default_fill(var->xtype, a.fill_value);
  }
  return TL_OK;
}

int inq_var_all(int tlid, int varid, const VarAnswers &a) {
  return route(
      tlid, [&](int id) { return inq_var_classic(id, varid, a); },
      [&](const EnhancedGroup &t) { return inq_var_enhanced(t, varid, a); });
}

int inq_var_storage(int tlid, int varid, unsigned long long *stored_bytesp, int *nfiltersp,
                    unsigned int *filter_idsp) {
  std::uint64_t bytes = 0;
  std::vector<unsigned> filters;
  TL_TRY(route(
      tlid, [&](int id) { return tl3::inq_var_stored_bytes(id, varid, &bytes); },
      [&](const EnhancedGroup &t) {
        tl4_var *var = t.group.var(varid);
        return var ? tl4_stored_bytes_and_filters(*var, &bytes, &filters) : TL_ERR_NO_VAR;
      }));
  if (stored_bytesp) *stored_bytesp = bytes;
  if (nfiltersp) *nfiltersp = static_cast<int>(filters.size());
  if (filter_idsp) std::copy(filters.begin(), filters.end(), filter_idsp);
  return TL_OK;
}

int inq_varid(const EnhancedGroup &t, const char *name, int *varidp) {
  std::string key;
  TL_TRY(tl4_normalize_name(name, &key));
  const tl4_var *var = t.group.var_by_name.find(key, nullptr);
  if (var == nullptr) return TL_ERR_NO_VAR;
  *varidp = var->varid;
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Renames
// ---------------------------------------------------------------------------

int move_link(tl4_group &grp, const std::string &from, const std::string &to) {
  return check(H5Lmove(grp.hdf_grpid.get(), from.c_str(), grp.hdf_grpid.get(), to.c_str(),
                       H5P_DEFAULT, H5P_DEFAULT));
}

int rename_var(const EnhancedGroup &t, int varid, const char *name) {
  tl4_file &file = t.file;
  tl4_group &grp = t.group;
  if (name == nullptr) return TL_ERR_INVALID_ARG;
  if (std::strlen(name) > TL_MAX_NAME) return TL_ERR_MAX_NAME;
  if (file.read_only) return TL_ERR_READ_ONLY;
  std::string nfc;
  TL_TRY(tl4_check_name(name, &nfc));
  TL_TRY(tl4_name_in_use(grp, nfc));
  tl4_var *var = grp.var(varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  if (!file.in_define_mode() && file.classic_model() && nfc.size() > var->name.size())
    return TL_ERR_NOT_IN_DEFINE;
  if (var->dimscale) {
    tl4_dim *dim = grp.dim_by_name.find(var->name, nullptr);
    if (dim != nullptr) return tl4_rename_coordinate_pair(*var, *dim, nfc);
  }
  // A variable may not take the name of a dimension it uses: it would
  // become that dimension's coordinate variable, whose dataset is the
  // dimension's scale.
  const tl4_dim *same_name = grp.dim_by_name.find(nfc, nullptr);
  if (same_name != nullptr &&
      std::find(var->dim.begin(), var->dim.end(), same_name) != var->dim.end())
    return TL_ERR_NAME_IN_USE;
  const std::string stored = same_name != nullptr ? kNonCoordPrefix + nfc : std::string();
  if ((stored.empty() ? nfc : stored).size() > TL_MAX_NAME) return TL_ERR_MAX_NAME;
  if (var->created) TL_TRY(move_link(grp, var->dataset_name(), stored.empty() ? nfc : stored));
  tl4_rename_var(*var, nfc);
  var->hdf_name = stored;
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Copies between datasets, through the public calls
// ---------------------------------------------------------------------------

// A box of values in the memory type of a variable type.
int copy_box(int tlid_in, int varid_in, int tlid_out, int varid_out, int type, const size_t *start,
             const size_t *count, std::size_t values, void *buffer) {
  switch (type) {
#define TL_COPY_BOX(code, suffix, Mem)                                                         \
  case code:                                                                                   \
    TL_TRY(tl_get_vara_##suffix(tlid_in, varid_in, start, count, static_cast<Mem *>(buffer))); \
    return tl_put_vara_##suffix(tlid_out, varid_out, start, count, static_cast<Mem *>(buffer));
    TL_COPY_BOX(TL_BYTE, schar, signed char)
    TL_COPY_BOX(TL_CHAR, text, char)
    TL_COPY_BOX(TL_SHORT, short, short)
    TL_COPY_BOX(TL_INT, int, int)
    TL_COPY_BOX(TL_FLOAT, float, float)
    TL_COPY_BOX(TL_DOUBLE, double, double)
    TL_COPY_BOX(TL_UBYTE, ubyte, unsigned char)
    TL_COPY_BOX(TL_USHORT, ushort, unsigned short)
    TL_COPY_BOX(TL_UINT, uint, unsigned int)
    TL_COPY_BOX(TL_INT64, longlong, long long)
    TL_COPY_BOX(TL_UINT64, ulonglong, unsigned long long)
#undef TL_COPY_BOX
    case TL_STRING: {
      auto **strings = static_cast<char **>(buffer);
      TL_TRY(tl_get_vara_string(tlid_in, varid_in, start, count, strings));
      const int status =
          tl_put_vara_string(tlid_out, varid_out, start, count, const_cast<const char **>(strings));
      tl_free_string(values, strings);
      return status;
    }
    default:
      return TL_ERR_BAD_TYPE;
  }
}

constexpr std::size_t kCopyBufferBytes = std::size_t{4} << 20;

// Copies the data in boxes of at most kCopyBufferBytes: whole trailing
// dimensions where they fit, pieces of the first one that does not.
int copy_var_data(int tlid_in, int varid, int tlid_out, int varid_out, int type, int ndims,
                  const int *dimids) {
  std::size_t element = 0;
  TL_TRY(tl_inq_type(tlid_in, type, nullptr, &element));
  element = std::max<std::size_t>(element, 1);
  std::vector<size_t> lengths(static_cast<std::size_t>(ndims));
  for (int i = 0; i < ndims; ++i) {
    TL_TRY(tl_inq_dimlen(tlid_in, dimids[i], &lengths[static_cast<std::size_t>(i)]));
    if (lengths[static_cast<std::size_t>(i)] == 0) return TL_OK;
  }
  const std::size_t budget = std::max<std::size_t>(kCopyBufferBytes / element, 1);
  // Trailing dimensions copied whole, and how much of the next one.
  std::vector<size_t> count(lengths.size(), 1);
  std::size_t box = 1;
  int split = ndims - 1;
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
  std::vector<unsigned char> buffer(box * element);
  std::vector<size_t> start(lengths.size(), 0), piece(count);
  if (ndims == 0)
    return copy_box(tlid_in, varid, tlid_out, varid_out, type, nullptr, nullptr, 1, buffer.data());
  const int odometer_last = std::max(split, 0);
  for (;;) {
    std::size_t values = 1;
    for (int i = 0; i < ndims; ++i) {
      const auto d = static_cast<std::size_t>(i);
      piece[d] = std::min(count[d], lengths[d] - start[d]);
      values *= piece[d];
    }
    TL_TRY(copy_box(tlid_in, varid, tlid_out, varid_out, type, start.data(), piece.data(), values,
                    buffer.data()));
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

int copy_var(int tlid_in, int varid, int tlid_out) {
  char name[TL_MAX_NAME + 1];
  int type = 0, ndims = 0, natts = 0;
  std::vector<int> dimids(TL_MAX_VAR_DIMS);
  TL_TRY(tl_inq_var(tlid_in, varid, name, &type, &ndims, dimids.data(), &natts));
  int format_in = 0, format_out = 0;
  TL_TRY(tl_inq_format(tlid_in, &format_in));
  TL_TRY(tl_inq_format(tlid_out, &format_out));
  if (format_out <= TL_FORMAT_OFFSET64 && format_in == TL_FORMAT_ENHANCED && type > TL_DOUBLE)
    return TL_ERR_NOT_TL4;
  if (const int s = tl_redef(tlid_out); s != TL_OK && s != TL_ERR_IN_DEFINE) return s;
  int varid_out = -1;
  TL_TRY(tl_def_var(tlid_out, name, type, ndims, dimids.data(), &varid_out));
  for (int i = 0; i < natts; ++i) {
    char att[TL_MAX_NAME + 1];
    TL_TRY(tl_inq_attname(tlid_in, varid, i, att));
    TL_TRY(tl_copy_att(tlid_in, varid, att, tlid_out, varid_out));
  }
  TL_TRY(tl_enddef(tlid_out));
  TL_TRY(tl_sync(tlid_out));
  return copy_var_data(tlid_in, varid, tlid_out, varid_out, type, ndims, dimids.data());
}

// ---------------------------------------------------------------------------
// Chunk caches
// ---------------------------------------------------------------------------

bool valid_preemption(float preemption) { return preemption >= 0.0f && preemption <= 1.0f; }

int set_var_chunk_cache(const EnhancedGroup &t, int varid, std::size_t size, std::size_t nelems,
                        float preemption) {
  tl4_var *var = t.group.var(varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  var->cache_size = size;
  var->cache_nelems = nelems;
  var->cache_preemption = preemption;
  return tl4_apply_var_cache(*var);
}

int get_var_chunk_cache(const EnhancedGroup &t, int varid, std::size_t *sizep, std::size_t *nelemsp,
                        float *preemptionp) {
  const tl4_var *var = t.group.var(varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  put(sizep, var->cache_size);
  put(nelemsp, var->cache_nelems);
  put(preemptionp, var->cache_preemption);
  return TL_OK;
}

}  // namespace

int tl4_rename_coordinate_pair(tl4_var &var, tl4_dim &dim, const std::string &name) {
  tl4_group &grp = *var.group;
  if (grp.dim_by_name.contains(name)) return TL_ERR_NAME_IN_USE;
  TL_TRY(tl4_name_in_use(grp, name));
  // Until the variable's dataset is made, the dimension's written
  // dimension-only scale carries the name; it moves now.
  if (var.created)
    TL_TRY(move_link(grp, var.dataset_name(), name));
  else if (dim.own_scale)
    TL_TRY(tl4_rename_scale(grp, dim, name));
  tl4_rename_var(var, name);
  var.hdf_name.clear();
  tl4_rename_dim(dim, name);
  dim.old_name.clear();
  return TL_OK;
}

}  // namespace telvar

// ---------------------------------------------------------------------------
// Exported entries
// ---------------------------------------------------------------------------
using namespace telvar;

TL_API int tl_def_var(int tlid, const char *name, int xtype, int ndims, const int *dimidsp,
                      int *varidp) {
  if (ndims > 0 && dimidsp == nullptr) return TL_ERR_INVALID_ARG;
  TL_FORWARD(route(
      tlid, [&](int id) { return tl3::def_var(id, name, xtype, ndims, dimidsp, varidp); },
      [&](const EnhancedGroup &t) { return def_var(t, name, xtype, ndims, dimidsp, varidp); }));
}

TL_API int tl_def_var_deflate(int tlid, int varid, int shuffle, int deflate, int deflate_level) {
  VarExtra x;
  x.shuffle = &shuffle;
  x.deflate = &deflate;
  x.deflate_level = &deflate_level;
  TL_FORWARD(def_var_extra_routed(tlid, varid, x));
}
TL_API int tl_def_var_fletcher32(int tlid, int varid, int fletcher32) {
  VarExtra x;
  x.fletcher32 = &fletcher32;
  TL_FORWARD(def_var_extra_routed(tlid, varid, x));
}
TL_API int tl_def_var_chunking(int tlid, int varid, int storage, const size_t *chunksizesp) {
  VarExtra x;
  x.contiguous = storage != 0;
  x.chunksizes = chunksizesp;
  TL_FORWARD(def_var_extra_routed(tlid, varid, x));
}
TL_API int tl_def_var_fill(int tlid, int varid, int no_fill, const void *fill_value) {
  VarExtra x;
  x.no_fill = &no_fill;
  x.fill_value = fill_value;
  TL_FORWARD(def_var_extra_routed(tlid, varid, x));
}
TL_API int tl_def_var_endian(int tlid, int varid, int endianness) {
  VarExtra x;
  x.endianness = &endianness;
  TL_FORWARD(def_var_extra_routed(tlid, varid, x));
}
TL_API int tl_var_par_access(int tlid, int varid, int access) {
  (void)varid;
  if (access != 0 && access != 1) return TL_ERR_INVALID_ARG;
  // No create or open of this library opens a file for parallel access.
  TL_FORWARD(route(tlid, not_tl4, [](const EnhancedGroup &) { return TL_ERR_NO_PAR; }));
}
TL_API int tl_set_var_chunk_cache(int tlid, int varid, size_t size, size_t nelems,
                                  float preemption) {
  if (!valid_preemption(preemption)) return TL_ERR_INVALID_ARG;
  TL_FORWARD(route(tlid, not_tl4, [&](const EnhancedGroup &t) {
    return set_var_chunk_cache(t, varid, size, nelems, preemption);
  }));
}
TL_API int tl_get_var_chunk_cache(int tlid, int varid, size_t *sizep, size_t *nelemsp,
                                  float *preemptionp) {
  TL_FORWARD(route(tlid, not_tl4, [&](const EnhancedGroup &t) {
    return get_var_chunk_cache(t, varid, sizep, nelemsp, preemptionp);
  }));
}

TL_API int tl_set_chunk_cache(size_t size, size_t nelems, float preemption) {
  if (!valid_preemption(preemption)) return TL_ERR_INVALID_ARG;
  tl4_default_chunk_cache() = {size, nelems, preemption};
  return TL_OK;
}
TL_API int tl_get_chunk_cache(size_t *sizep, size_t *nelemsp, float *preemptionp) {
  const tl4_chunk_cache &cache = tl4_default_chunk_cache();
  if (sizep) *sizep = cache.size;
  if (nelemsp) *nelemsp = cache.nelems;
  if (preemptionp) *preemptionp = cache.preemption;
  return TL_OK;
}

TL_API int tl_inq_var(int tlid, int varid, char *name, int *xtypep, int *ndimsp, int *dimidsp,
                      int *nattsp) {
  VarAnswers a;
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
TL_API int tl_inq_varnatts(int tlid, int varid, int *nattsp) {
  TL_FORWARD(route(
      tlid, [&](int id) { return tl3::inq_varnatts(id, varid, nattsp); },
      [&](const EnhancedGroup &t) {
        VarAnswers a;
        a.natts = nattsp;
        return inq_var_enhanced(t, varid, a);
      }));
}
TL_API int tl_inq_var_deflate(int tlid, int varid, int *shufflep, int *deflatep,
                              int *deflate_levelp) {
  VarAnswers a;
  a.shuffle = shufflep;
  a.deflate = deflatep;
  a.deflate_level = deflate_levelp;
  TL_FORWARD(inq_var_all(tlid, varid, a));
}
TL_API int tl_inq_var_szip(int tlid, int varid, int *options_maskp, int *pixels_per_blockp) {
  VarAnswers a;
  a.options_mask = options_maskp;
  a.pixels_per_block = pixels_per_blockp;
  TL_FORWARD(inq_var_all(tlid, varid, a));
}
TL_API int tl_inq_var_fletcher32(int tlid, int varid, int *fletcher32p) {
  VarAnswers a;
  a.fletcher32 = fletcher32p;
  TL_FORWARD(inq_var_all(tlid, varid, a));
}
TL_API int tl_inq_var_chunking(int tlid, int varid, int *storagep, size_t *chunksizesp) {
  VarAnswers a;
  a.contiguous = storagep;
  a.chunksizes = chunksizesp;
  TL_FORWARD(inq_var_all(tlid, varid, a));
}
TL_API int tl_inq_var_fill(int tlid, int varid, int *no_fillp, void *fill_valuep) {
  VarAnswers a;
  a.no_fill = no_fillp;
  a.fill_value = fill_valuep;
  TL_FORWARD(inq_var_all(tlid, varid, a));
}
TL_API int tl_inq_var_endian(int tlid, int varid, int *endiannessp) {
  VarAnswers a;
  a.endianness = endiannessp;
  TL_FORWARD(inq_var_all(tlid, varid, a));
}
TL_API int tl_inq_var_storage(int tlid, int varid, unsigned long long *stored_bytesp,
                              int *nfiltersp, unsigned int *filter_idsp) {
  TL_FORWARD(inq_var_storage(tlid, varid, stored_bytesp, nfiltersp, filter_idsp));
}

TL_API int tl_inq_varid(int tlid, const char *name, int *varidp) {
  if (name == nullptr) return TL_ERR_INVALID_ARG;
  if (varidp == nullptr) return TL_OK;
  TL_FORWARD(route(
      tlid, [&](int id) { return tl3::inq_varid(id, name, varidp); },
      [&](const EnhancedGroup &t) { return inq_varid(t, name, varidp); }));
}
TL_API int tl_rename_var(int tlid, int varid, const char *name) {
  TL_FORWARD(route(
      tlid, [&](int id) { return tl3::rename_var(id, varid, name); },
      [&](const EnhancedGroup &t) { return rename_var(t, varid, name); }));
}

// Built on the public calls, so it works between any two open datasets.
TL_API int tl_copy_var(int tlid_in, int varid, int tlid_out) {
  TL_FORWARD(copy_var(tlid_in, varid, tlid_out));
}
