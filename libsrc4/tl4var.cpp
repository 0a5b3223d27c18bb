// Variables of an enhanced file: definitions, storage properties (chunking,
// filters, fill value, byte order), inquiries, renames and chunk caches.
// The storage properties can be set until the variable's dataset is made
// at the next enddef or sync.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "libsrc/common/atomic_types.h"
#include "libsrc/common/capi.h"
#include "libsrc/common/names.h"
#include "libsrc4/tl4.h"
#include "libsrc4/tl4data.h"
#include "libsrc4/tl4filter.h"
#include "libsrc4/tl4internal.h"
#include "libsrc4/tl4meta.h"
#include "libsrc4/tl4plist.h"

namespace telvar {
namespace {

// HDF5 keeps at most this many dimensions in a dataspace.
constexpr int kMaxHdf5Rank = 32;
constexpr double kDefaultChunkBytes = 4194304;
// A chunk of one step along the unlimited axes that is smaller than this
// grows along them to kRecordChunkBytes: with chunks of a record or a few,
// every append pays HDF5's price per chunk, whole reads one per record, and
// each chunk's index entry outweighs its data.  Appends and reads of 1-D
// and 3-D record variables gain little past 64 KiB, while the last chunk,
// stored whole however few records it holds, costs up to that much.
constexpr std::size_t kSmallChunkBytes = 4096;
constexpr double kRecordChunkBytes = 65536;

// False for a scalar, since any_of over no dimensions is false; a scalar therefore starts out
// contiguous in def_var.
bool is_unlimited(const tl4_var &var) {
  return std::any_of(var.dim.begin(), var.dim.end(), [](const tl4_dim *d) { return d->unlimited; });
}

// Grows small chunks of a record variable along its unlimited axes, the
// factor shared evenly by them.
void grow_along_unlimited(tl4_var &var, std::size_t value_size) {
  double bytes = static_cast<double>(value_size);
  int unlimited = 0;
  for (int d = 0; d < var.ndims; ++d) {
    bytes *= static_cast<double>(var.chunksizes[static_cast<std::size_t>(d)]);
    unlimited += var.dim[static_cast<std::size_t>(d)]->unlimited ? 1 : 0;
  }
  if (unlimited == 0 || bytes >= kSmallChunkBytes) return;
  const double steps = std::floor(std::pow(kRecordChunkBytes / bytes, 1.0 / unlimited));
  for (int d = 0; d < var.ndims; ++d)
    if (var.dim[static_cast<std::size_t>(d)]->unlimited)
      var.chunksizes[static_cast<std::size_t>(d)] = static_cast<std::size_t>(std::max(steps, 1.0));
}

// Whether a filter of the variable changes the size of a chunk.  HDF5
// stores such a chunk anew wherever it is rewritten and frees its old space
// first, so a rewrite that fails loses what the chunk held before.
bool chunks_change_size(const tl4_var &var) {
  return var.deflate || var.szip_options_mask != 0 || !var.other_filters.empty();
}

// Default chunk lengths: about 4 MiB a chunk, the factor shared evenly by
// the fixed dimensions, 1 along unlimited ones unless that makes the chunk
// small (grow_along_unlimited); never 0.  Chunks whose size filters change
// stay one step long along unlimited axes: appends then fill chunks of
// their own, and records synced once are never rewritten with later ones.
void default_chunksizes(const tl4_file &file, tl4_var &var) {
  if (var.contiguous) return;
  var.default_chunks = true;
  std::size_t size = 4;
  if (var.xtype != TL_STRING) (void)tl4_get_type_size(file, var.xtype, false, &size);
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
  if (!chunks_change_size(var)) grow_along_unlimited(var, size);
}

[[nodiscard]] int enter_define_mode(tl4_file &file) {
  if (file.in_define_mode()) return TL_OK;
  if (file.classic_model()) return TL_ERR_NOT_IN_DEFINE;
  return tl4_redef(file);
}

// The checks of a definition, all made before anything is added.
[[nodiscard]] int check_var_definition(const tl4_target &t, const std::string &name, int xtype,
                                       int ndims, const int *dimids, std::vector<tl4_dim *> *dims) {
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

}  // namespace

int tl4_def_var(const tl4_target &t, const char *name, int xtype, int ndims, const int *dimids,
                int *varidp) {
  tl4_file &file = t.file;
  tl4_group &grp = t.group;
  TL_TRY(enter_define_mode(file));
  std::string nfc;
  TL_TRY(tl_check_stored_name(name, &nfc));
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
  // The dataset's fill mode holds for the fixed-size atomic types; strings
  // and user-defined types keep theirs, so that no unwritten value reads
  // as a null pointer or bytes never set.
  var.no_fill = file.fill_mode == TL_NOFILL && xtype <= TL_LAST_ATOMIC && xtype != TL_STRING;
  if (file.parallel()) tl4_default_par_access(var);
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

namespace {
// Does not cover TL_STRING, which callers have to test for separately.
bool is_vlen(const tl4_var &var) {
  return var.type_info != nullptr && var.type_info->type_class == TL_VLEN;
}

[[nodiscard]] int check_chunks(const tl4_file &file, const tl4_var &var,
                               const std::size_t *chunks) {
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
[[nodiscard]] int set_fill_attribute(tl4_file &file, tl4_var &var, const void *value) {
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

}  // namespace

namespace {

// Whether the call gives the variable a fill value (its fill stays on).
bool gives_fill(const tl4_var &var, const tl4_var_settings &x) {
  return x.fill_value != nullptr && !(x.no_fill ? *x.no_fill : var.no_fill);
}

// The checks of a storage-property call, all made before anything changes.
[[nodiscard]] int check_settings(const tl4_file &file, const tl4_var &var,
                                 const tl4_var_settings &x) {
  if (x.contiguous && (x.deflate || x.fletcher32 || x.szip)) return TL_ERR_INVALID_ARG;
  if (var.created) return TL_ERR_LATE_DEF;
  if (x.deflate && x.szip) return TL_ERR_INVALID_ARG;
  if ((x.deflate != nullptr) != (x.deflate_level != nullptr)) return TL_ERR_INVALID_ARG;
  if (x.szip) return TL_ERR_INVALID_ARG;
  if (x.deflate) {
    if (*x.deflate && (*x.deflate_level < 0 || *x.deflate_level > 9)) return TL_ERR_INVALID_ARG;
    if (var.szip_options_mask || var.ndims == 0) return TL_ERR_INVALID_ARG;
  }
  // Filters need chunks, which a scalar dataset cannot have, and HDF5
  // refuses to make a dataset of values of variable length with a filter it
  // may not skip (the checksum; deflate and shuffle are optional).
  if (x.fletcher32 && *x.fletcher32 && (var.ndims == 0 || var.xtype == TL_STRING || is_vlen(var)))
    return TL_ERR_INVALID_ARG;
  if (x.contiguous && (var.deflate || var.fletcher32 || var.shuffle || var.szip_options_mask ||
                       !var.other_filters.empty() || (x.deflate && *x.deflate) ||
                       (x.shuffle && *x.shuffle) || is_unlimited(var)))
    return TL_ERR_INVALID_ARG;
  // (Like the checksum, a filter needs chunks.)
  if (x.filter && var.ndims == 0) return TL_ERR_INVALID_ARG;
  if (!x.contiguous && x.chunksizes) TL_TRY(check_chunks(file, var, x.chunksizes));
  if (x.endianness && (*x.endianness < 0 || *x.endianness > 2)) return TL_ERR_INVALID_ARG;
  if (gives_fill(var, x) && !is_atomic_type(var.xtype) && var.type_info == nullptr)
    return TL_ERR_BAD_TYPE;
  return TL_OK;
}

// The filters and the layout a call sets: a filter asks for chunks, whose
// lengths (when none are set) and cache follow.
[[nodiscard]] int apply_storage(const tl4_file &file, tl4_var &var, const tl4_var_settings &x) {
  // A filter by id is checked as it is made, first: nothing changes when
  // it is refused, and nothing below can fail.
  if (x.filter) {
    TL_TRY(tl4_define_filter(var, x.filter->id, x.filter->params));
    var.contiguous = false;
  }
  if (x.deflate) {
    var.contiguous = false;
    var.deflate = *x.deflate != 0;
    if (var.deflate) var.deflate_level = *x.deflate_level;
  }
  if (x.shuffle) {
    var.shuffle = *x.shuffle != 0;
    var.contiguous = false;
  }
  if (x.fletcher32) {
    var.fletcher32 = *x.fletcher32 != 0;
    var.contiguous = false;
  }
  if (x.contiguous) var.contiguous = true;
  if (!x.contiguous && x.chunksizes) {
    var.contiguous = false;
    var.chunksizes.assign(x.chunksizes, x.chunksizes + var.ndims);
    var.default_chunks = false;
  }
  if (x.chunked && var.ndims > 0) var.contiguous = false;
  if (var.contiguous || !(x.chunksizes || x.deflate || x.filter || x.chunked)) return TL_OK;
  // Default lengths follow the filters (default_chunksizes).
  if (var.ndims > 0 && (var.chunksizes[0] == 0 || var.default_chunks)) default_chunksizes(file, var);
  return tl4_adjust_var_cache(var);
}

}  // namespace

int tl4_def_var_settings(const tl4_target &t, int varid, const tl4_var_settings &x) {
  tl4_file &file = t.file;
  tl4_var *var = t.group.var(varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  TL_TRY(check_settings(file, *var, x));
  const bool fill = gives_fill(*var, x);
  TL_TRY(apply_storage(file, *var, x));
  if (x.no_fill) var->no_fill = *x.no_fill != 0;
  if (fill) TL_TRY(set_fill_attribute(file, *var, x.fill_value));
  if (x.endianness) var->endianness = *x.endianness;
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Inquiries
// ---------------------------------------------------------------------------

int tl4_inq_var(const tl4_target &t, int varid, const tl4_var_answers &a) {
  if (varid == TL_GLOBAL) {
    set_optional(a.natts, static_cast<int>(t.group.att.size()));
    return TL_OK;
  }
  const tl4_var *var = t.group.var(varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  if (a.name) std::memcpy(a.name, var->name.c_str(), var->name.size() + 1);
  set_optional(a.xtype, var->xtype);
  set_optional(a.ndims, var->ndims);
  if (a.dimids) std::copy(var->dimids.begin(), var->dimids.end(), a.dimids);
  set_optional(a.natts, static_cast<int>(var->att.size()));
  if (a.chunksizes) std::copy(var->chunksizes.begin(), var->chunksizes.end(), a.chunksizes);
  set_optional(a.contiguous, var->contiguous ? 1 : 0);
  set_optional(a.deflate, var->deflate ? 1 : 0);
  set_optional(a.deflate_level, var->deflate_level);
  set_optional(a.shuffle, var->shuffle ? 1 : 0);
  set_optional(a.fletcher32, var->fletcher32 ? 1 : 0);
  set_optional(a.options_mask, var->szip_options_mask);
  set_optional(a.pixels_per_block, var->szip_pixels_per_block);
  set_optional(a.no_fill, var->no_fill ? 1 : 0);
  set_optional(a.endianness, var->endianness);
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
    return default_fill_value(var->xtype, a.fill_value);
  }
  return TL_OK;
}

int tl4_inq_var_storage(const tl4_target &t, int varid, std::uint64_t *bytes,
                        std::vector<unsigned> *filters) {
  tl4_var *var = t.group.var(varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  if (!var->created) {  // the filters enddef will give it
    *bytes = 0;
    tl4_pipeline_ids(*var, filters);
    return TL_OK;
  }
  TL_TRY(tl4_flush_records(*var));
  hid_t dataset = 0;
  TL_TRY(tl4_open_var_dataset(*var, &dataset));
  *bytes = hdf::h5d::get_storage_size(dataset);
  Hid dcpl;
  TL_TRY(hdf::h5d::get_create_plist(dataset, &dcpl));
  return tl4_read_filter_ids(dcpl.get(), filters);
}

int tl4_inq_var_filters(const tl4_target &t, int varid, std::vector<tl4_filter> *filters) {
  tl4_var *var = t.group.var(varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  Pipeline pipeline;
  TL_TRY(tl4_var_pipeline(*var, &pipeline));
  filters->clear();
  for (hdf::Filter &filter : pipeline) filters->push_back({filter.id, std::move(filter.params)});
  return TL_OK;
}

int tl4_inq_filter_avail(unsigned id) { return tl4_filter_available(id); }

int tl4_inq_varid(const tl4_target &t, const char *name, int *varidp) {
  std::string key;
  TL_TRY(tl_name_lookup_key(name, &key));
  const tl4_var *var = t.group.var_by_name.find(key, nullptr);
  if (var == nullptr) return TL_ERR_NO_VAR;
  *varidp = var->varid;
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Renames
// ---------------------------------------------------------------------------

namespace {

int move_link(tl4_group &grp, const std::string &from, const std::string &to) {
  TL_TRY(tl4_before_change(*grp.info));
  return hdf::h5l::move(grp.hdf_grpid.get(), from.c_str(), to.c_str());
}

int rename_var(const tl4_target &t, int varid, const char *name);

}  // namespace

int tl4_rename_var(const tl4_target &t, int varid, const char *name) {
  return tl4_gated(t.file, tl4_call_digest(par::Call::rename_var, t.group, varid, name),
                   [&] { return rename_var(t, varid, name); });
}

namespace {

int rename_var(const tl4_target &t, int varid, const char *name) {
  tl4_file &file = t.file;
  tl4_group &grp = t.group;
  if (name == nullptr) return TL_ERR_INVALID_ARG;
  if (std::strlen(name) > TL_MAX_NAME) return TL_ERR_MAX_NAME;
  if (file.read_only) return TL_ERR_READ_ONLY;
  std::string nfc;
  TL_TRY(tl_check_stored_name(name, &nfc));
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
  tl4_rename_var_record(*var, nfc);
  var->hdf_name = stored;
  return TL_OK;
}

}  // namespace

int tl4_var_par_access(const tl4_target &t, int varid, int access) {
  if (!t.file.parallel()) return TL_ERR_NO_PAR;
  tl4_var *var = t.group.var(varid);
  int status = access != TL_COLLECTIVE && access != TL_INDEPENDENT ? TL_ERR_INVALID_ARG : TL_OK;
  if (status == TL_OK && var == nullptr) status = TL_ERR_NO_VAR;
  // The processes switch together: one left independent while the others
  // wait in a collective transfer would hang them.
  TL_TRY(par::agree(*t.file.comm, status,
                    par::Digest(par::Call::access)
                        .add(static_cast<std::uint64_t>(t.group.grp_id))
                        .add(static_cast<std::uint64_t>(varid))
                        .add(static_cast<std::uint64_t>(access))));
  if (var->parallel_access == access) return TL_OK;
  var->parallel_access = access;
  // The transfer list is made again, in the new mode.
  return var->transfer_list.close();
}

// ---------------------------------------------------------------------------
// Chunk caches
// ---------------------------------------------------------------------------

int tl4_set_var_chunk_cache(const tl4_target &t, int varid, std::size_t size, std::size_t nelems,
                            float preemption) {
  tl4_var *var = t.group.var(varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  var->cache_size = size;
  var->cache_nelems = nelems;
  var->cache_preemption = preemption;
  return tl4_apply_var_cache(*var);
}

int tl4_get_var_chunk_cache(const tl4_target &t, int varid, std::size_t *sizep,
                            std::size_t *nelemsp, float *preemptionp) {
  const tl4_var *var = t.group.var(varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  set_optional(sizep, var->cache_size);
  set_optional(nelemsp, var->cache_nelems);
  set_optional(preemptionp, var->cache_preemption);
  return TL_OK;
}

int tl4_rename_coordinate_pair(tl4_var &var, tl4_dim &dim, const std::string &name) {
  tl4_group &grp = *var.group;
  if (grp.dim_by_name.contains(name)) return TL_ERR_NAME_IN_USE;
  TL_TRY(tl4_name_in_use(grp, name));
  // Until the variable's dataset is made, the dimension's written
  // dimension-only scale carries the name; it moves now.
  if (var.created)
    TL_TRY(move_link(grp, var.dataset_name(), name));
  else if (dim.has_own_scale)
    TL_TRY(tl4_rename_scale(grp, dim, name));
  tl4_rename_var_record(var, name);
  var.hdf_name.clear();
  tl4_rename_dim_record(dim, name);
  dim.old_name.clear();
  return TL_OK;
}

}  // namespace telvar
