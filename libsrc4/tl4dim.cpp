// Dimensions of an enhanced file: a dimension belongs to a group and is
// visible there and in every group below it.
#include <cstring>
#include <limits>

#include "libsrc/common/names.h"
#include "libsrc4/tl4.h"
#include "libsrc4/tl4internal.h"
#include "libsrc4/tl4meta.h"

namespace telvar {
namespace {

// Enters define mode for a definition made in data mode (full model only).
[[nodiscard]] int enter_define_mode(tl4_file &file) {
  return file.in_define_mode() ? TL_OK : tl4_redef(file);
}

}  // namespace

int tl4_def_dim(const tl4_target &t, const char *name, std::size_t len, int *dimidp) {
  tl4_file &file = t.file;
  tl4_group &grp = t.group;
  if (file.read_only) return TL_ERR_READ_ONLY;
  if (file.classic_model()) {
    if (len == TL_UNLIMITED)
      for (const auto &dim : grp.dims)
        if (dim->unlimited) return TL_ERR_UNLIMIT;
    if (!file.in_define_mode()) return TL_ERR_NOT_IN_DEFINE;
  }
  TL_TRY(enter_define_mode(file));
  std::string nfc;
  TL_TRY(tl_check_stored_name(name, &nfc));
  if (file.classic_model() && len > 2147483647u) return TL_ERR_DIM_SIZE;
  if (grp.dim_by_name.contains(nfc)) return TL_ERR_NAME_IN_USE;
  TL_TRY(tl4_scale_name_free(grp, nfc));
  // A variable of that name stored under it needs another dataset name so
  // that the dimension's scale can take it; it must still fit.
  if (const tl4_var *var = grp.var_by_name.find(nfc, nullptr);
      var != nullptr && var->hdf_name.empty() &&
      std::strlen(kNonCoordPrefix) + nfc.size() > TL_MAX_NAME)
    return TL_ERR_MAX_NAME;
  // Ids of a file read in may have reached the last int.
  if (file.next_dim_id == std::numeric_limits<int>::max()) return TL_ERR_MAX_DIMS;
  tl4_dim &dim = tl4_add_dim(grp, nfc, file.next_dim_id++);
  dim.len = len;
  dim.unlimited = len == TL_UNLIMITED;
  dim.dirty = true;
  if (dimidp) *dimidp = dim.dimid;
  return TL_OK;
}

int tl4_inq_dimid(const tl4_target &t, const char *name, int *dimidp) {
  std::string key;
  TL_TRY(tl_name_lookup_key(name, &key));
  for (const tl4_group *g = &t.group; g != nullptr; g = g->parent)
    if (const tl4_dim *dim = g->dim_by_name.find(key, nullptr)) {
      if (dimidp) *dimidp = dim->dimid;
      return TL_OK;
    }
  return TL_ERR_BAD_DIM;
}

int tl4_inq_dim(const tl4_target &t, int dimid, char *name, std::size_t *lenp) {
  tl4_dim *dim = nullptr;
  TL_TRY(tl4_find_dim(t.group, dimid, &dim));
  if (name) std::memcpy(name, dim->name.c_str(), dim->name.size() + 1);
  if (lenp == nullptr) return TL_OK;
  if (dim->len_overflow) {
    *lenp = 4294967295u;
    return TL_ERR_DIM_SIZE;
  }
  *lenp = dim->len;
  return TL_OK;
}

// A dimension with a coordinate variable is renamed together with it: the
// variable's dataset is the dimension's scale and carries its name.
namespace {
int rename_dim(const tl4_target &t, int dimid, const char *name);
}  // namespace

int tl4_rename_dim(const tl4_target &t, int dimid, const char *name) {
  return tl4_gated(t.file, tl4_call_digest(par::Call::rename_dim, t.group, dimid, name),
                   [&] { return rename_dim(t, dimid, name); });
}

namespace {

int rename_dim(const tl4_target &t, int dimid, const char *name) {
  tl4_file &file = t.file;
  tl4_group &grp = t.group;
  if (file.read_only) return TL_ERR_READ_ONLY;
  std::string nfc;
  TL_TRY(tl_check_stored_name(name, &nfc));
  if (grp.dim_by_name.contains(nfc)) return TL_ERR_NAME_IN_USE;
  tl4_dim *dim = nullptr;
  if (tl4_find_dim(grp, dimid, &dim) != TL_OK || dim->group != &grp) return TL_ERR_BAD_DIM;
  tl4_var *coord = grp.var_by_name.find(dim->name, nullptr);
  if (coord != nullptr && coord->dimscale) return tl4_rename_coordinate_pair(*coord, *dim, nfc);
  TL_TRY(tl4_scale_name_free(grp, nfc));
  if (const tl4_var *var = grp.var_by_name.find(nfc, nullptr);
      var != nullptr && var->hdf_name.empty() &&
      std::strlen(kNonCoordPrefix) + nfc.size() > TL_MAX_NAME)
    return TL_ERR_MAX_NAME;
  if (dim->has_own_scale) return tl4_rename_scale(grp, *dim, nfc);
  if (dim->old_name.empty() && !dim->dirty) dim->old_name = dim->name;
  tl4_rename_dim_record(*dim, nfc);
  return TL_OK;
}

}  // namespace

int tl4_inq_unlimdim(const tl4_target &t, int *dimidp) {
  int found = -1;
  for (const tl4_group *g = &t.group; g != nullptr && found < 0; g = g->parent)
    for (auto it = g->dims.rbegin(); it != g->dims.rend(); ++it)
      if ((*it)->unlimited) {
        found = (*it)->dimid;
        break;
      }
  if (dimidp) *dimidp = found;
  return TL_OK;
}

int tl4_inq_unlimdims(const tl4_target &t, int *countp, int *dimidsp) {
  int count = 0;
  const tl4_group &grp = t.group;
  for (auto it = grp.dims.rbegin(); it != grp.dims.rend(); ++it)
    if ((*it)->unlimited) {
      if (dimidsp) dimidsp[count] = (*it)->dimid;
      ++count;
    }
  if (countp) *countp = count;
  return TL_OK;
}

}  // namespace telvar
