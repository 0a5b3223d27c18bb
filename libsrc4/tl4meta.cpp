// Writing the tree into the HDF5 file at enddef, sync and close.
//
// Two walks over the groups: the first creates groups and commits types,
// the second writes each group's attributes, its dimensions (as
// dimension-only scales) and variables (coordinate variables as the scales
// of their dimensions), interleaved so that scales are made in dimension
// order, and then attaches the scales to every variable's axes.  Every
// scale carries its dimension id ("_Telvar4Dimid"), so ids survive reopen
// in every group.  A created dataset is never made again: its data stays.
#include "libsrc4/tl4meta.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "libsrc/common/atomic_types.h"
#include "libsrc4/tl4data.h"
#include "libsrc4/tl4plist.h"
#include "libsrc4/tl4udt.h"

namespace telvar {
namespace {

namespace h5a = hdf::h5a;
namespace h5s = hdf::h5s;
using hdf::report_as;

constexpr std::size_t kMaxVarCache = 67108864;
constexpr double kDefaultChunkBytes = 4194304;

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

// The HDF5 file and memory types of an attribute's values.
[[nodiscard]] int att_types(const tl4_file &file, const tl4_att &att, Hid *owned, hid_t *file_type,
                            hid_t *memory) {
  if (att.xtype == TL_CHAR) {
    TL_TRY(hdf::h5t::copy(hdf::h5t::c_string(), owned));
    TL_TRY(report_as(TL_ERR_ATT_META,
                     hdf::h5t::set_size(owned->get(), std::max<std::size_t>(att.len, 1))));
    TL_TRY(report_as(TL_ERR_VAR_META, hdf::h5t::set_strpad(owned->get(), H5T_STR_NULLTERM)));
    *file_type = *memory = owned->get();
    return TL_OK;
  }
  *file_type = tl4_file_type(file, att.xtype, 0);
  *memory = tl4_memory_type(file, att.xtype);
  return (*file_type > 0 && *memory > 0) ? TL_OK : TL_ERR_BAD_TYPE;
}

[[nodiscard]] int att_space(const tl4_att &att, Hid *space) {
  if (att.len == 0) return report_as(TL_ERR_ATT_META, h5s::create(H5S_NULL, space));
  if (att.xtype == TL_CHAR) return report_as(TL_ERR_ATT_META, h5s::create(H5S_SCALAR, space));
  const hsize_t extent = att.len;
  return report_as(TL_ERR_ATT_META, h5s::create_simple(1, &extent, nullptr, space));
}

// Whether a stored attribute has the type and shape of the new value, so
// that it can be overwritten where it is (keeping its place in the order).
// A user-defined type is the same only as the same committed object: two
// equal types of different groups are different types of the dataset.
bool same_form(hid_t attribute, hid_t file_type, hid_t space) {
  Hid stored_type, stored_space;
  if (h5a::get_type(attribute, &stored_type) != TL_OK ||
      h5a::get_space(attribute, &stored_space) != TL_OK)
    return false;
  return hdf::h5t::equal(stored_type.get(), file_type).value_or(false) &&
         hdf::h5o::same_type_object(stored_type.get(), file_type) &&
         h5s::extent_equal(stored_space.get(), space).value_or(false);
}

// Writes one attribute: over the stored one when its type and shape are
// unchanged (it keeps its place), else made anew (*made_anew), which
// `anew` asks for whatever the form.
[[nodiscard]] int write_att(const tl4_file &file, hid_t object, tl4_att &att, bool anew,
                            bool *made_anew) {
  if (file.read_only) return TL_ERR_READ_ONLY;
  Hid owned_type, space, attribute;
  hid_t file_type = 0, memory = 0;
  TL_TRY(att_types(file, att, &owned_type, &file_type, &memory));
  TL_TRY(att_space(att, &space));
  static const unsigned char dummy[sizeof(tl_vlen_t)] = {0};
  const void *values = att.value.count > 0 ? att.value.data() : dummy;
  // Only an attribute that was stored can be in the file under its name
  // (renames and deletions of stored ones reach the file at once).
  bool exists = false;
  if (att.created) TL_TRY(h5a::exists(object, att.name.c_str(), &exists));
  if (exists) {
    TL_TRY(h5a::open(object, att.name.c_str(), &attribute));
    if (!anew && same_form(attribute.get(), file_type, space.get()))
      return report_as(TL_ERR_ATT_META, h5a::write(attribute.get(), memory, values));
    (void)attribute.close();
    TL_TRY(h5a::remove(object, att.name.c_str()));
  }
  auto create = [&] {
    return report_as(TL_ERR_ATT_META,
                     h5a::create(object, att.name.c_str(), file_type, space.get(), &attribute));
  };
  if (create() != TL_OK) {
    // A write that failed half-way may have left one behind.
    bool left = false;
    TL_TRY(h5a::exists(object, att.name.c_str(), &left));
    if (!left) return TL_ERR_ATT_META;
    TL_TRY(h5a::remove(object, att.name.c_str()));
    TL_TRY(create());
  }
  *made_anew = true;
  return report_as(TL_ERR_ATT_META, h5a::write(attribute.get(), memory, values));
}

// The dirty attributes of a list.  An attribute made anew goes to the end
// of the object's creation order, which is the order a reader lists them
// in: the stored attributes after it in the list are made anew too, so
// that every attribute keeps its number.
[[nodiscard]] int write_atts(const tl4_file &file, hid_t object, const tl4_att_list &list) {
  bool reorder = false;
  for (const auto &att : list.items()) {
    if (!att->dirty && !(reorder && att->created)) continue;
    TL_TRY(write_att(file, object, *att, reorder, &reorder));
    att->dirty = false;
    att->created = true;
  }
  return TL_OK;
}

[[nodiscard]] int write_int_att(hid_t object, const char *name, const int *values, hsize_t count,
                                bool scalar) {
  Hid space, attribute;
  if (scalar)
    TL_TRY(h5s::create(H5S_SCALAR, &space));
  else
    TL_TRY(h5s::create_simple(1, &count, nullptr, &space));
  bool exists = false;
  TL_TRY(h5a::exists(object, name, &exists));
  if (exists) TL_TRY(h5a::remove(object, name));
  const hid_t type = hdf::memory_type(TL_INT);
  TL_TRY(h5a::create(object, name, type, space.get(), &attribute));
  return h5a::write(attribute.get(), type, values);
}

[[nodiscard]] int write_dimid_att(hid_t dataset, int dimid) {
  return write_int_att(dataset, kDimidAttribute, &dimid, 1, true);
}

[[nodiscard]] int write_strict_marker(tl4_group &root) {
  bool exists = false;
  TL_TRY(h5a::exists(root.hdf_grpid.get(), kStrictAttribute, &exists));
  if (exists) return TL_OK;
  const int one = 1;
  return write_int_att(root.hdf_grpid.get(), kStrictAttribute, &one, 1, true) == TL_OK
             ? TL_OK
             : TL_ERR_FILE_META;
}

// ---------------------------------------------------------------------------
// Dimension scales
// ---------------------------------------------------------------------------

void for_each_user(tl4_group &grp, int dimid, const auto &visit) {
  for (auto &child : grp.children) for_each_user(*child, dimid, visit);
  for (auto &var : grp.vars) {
    if (!var->created || var->dimscale) continue;
    for (int d = 0; d < var->ndims; ++d)
      if (var->dimids[static_cast<std::size_t>(d)] == dimid) visit(*var, d);
  }
}

[[nodiscard]] int attach_everywhere(tl4_dim &dim) {
  hid_t scale = 0;
  int status = tl4_open_dim_scale(dim, &scale);
  for_each_user(*dim.group, dim.dimid, [&](tl4_var &var, int d) {
    if (status != TL_OK) return;
    hid_t dataset = 0;
    status = tl4_open_var_dataset(var, &dataset);
    if (status == TL_OK) status = hdf::h5ds::attach_scale(dataset, scale, static_cast<unsigned>(d));
    if (status == TL_OK && d < static_cast<int>(var.scale_attached.size()))
      var.scale_attached[static_cast<std::size_t>(d)] = 1;
  });
  return status;
}

[[nodiscard]] int detach_everywhere(tl4_dim &dim, hid_t scale) {
  int status = TL_OK;
  for_each_user(*dim.group, dim.dimid, [&](tl4_var &var, int d) {
    if (status != TL_OK) return;
    const auto axis = static_cast<std::size_t>(d);
    if (axis >= var.scale_attached.size() || !var.scale_attached[axis]) return;
    hid_t dataset = 0;
    status = tl4_open_var_dataset(var, &dataset);
    if (status == TL_OK) status = hdf::h5ds::detach_scale(dataset, scale, static_cast<unsigned>(d));
    if (status == TL_OK) var.scale_attached[axis] = 0;
  });
  return status;
}

std::string dim_only_scale_name(std::size_t len) {
  char text[128];
  std::snprintf(text, sizeof text, "%s%10zu", kDimOnlyScaleText, len);
  return text;
}

[[nodiscard]] int create_dim_scale(tl4_group &grp, tl4_dim &dim) {
  Hid dcpl, space, dataset;
  TL_TRY(tl4_scale_creation_list(dim.unlimited, &dcpl));
  const hsize_t extent = dim.len;
  const hsize_t maximum = dim.unlimited ? H5S_UNLIMITED : dim.len;
  TL_TRY(h5s::create_simple(1, &extent, &maximum, &space));
  // Big-endian floats, which no reader takes for the dimension's values.
  TL_TRY(hdf::h5d::create(grp.hdf_grpid.get(), dim.name.c_str(), hdf::file_type(TL_FLOAT, 2),
                          space.get(), dcpl.get(), H5P_DEFAULT, &dataset));
  TL_TRY(hdf::h5ds::set_scale(dataset.get(), dim_only_scale_name(dim.len).c_str()));
  TL_TRY(write_dimid_att(dataset.get(), dim.dimid));
  dim.own_scale = std::move(dataset);
  dim.has_own_scale = true;
  dim.dirty = false;
  dim.old_name.clear();
  return TL_OK;
}

// A variable stored under a dimension's name without being its coordinate
// variable moves to the prefixed name, so that the dimension's scale can
// take the plain one.
[[nodiscard]] int make_room_for_scale(tl4_group &grp, const tl4_dim &dim) {
  tl4_var *var = grp.var_by_name.find(dim.name, nullptr);
  if (var == nullptr || var->dimscale || !var->hdf_name.empty()) return TL_OK;
  const std::string stored = kNonCoordPrefix + var->name;
  if (var->created) {
    TL_TRY(tl4_before_change(*grp.info));
    TL_TRY(hdf::h5l::move(grp.hdf_grpid.get(), var->name.c_str(), stored.c_str()));
  }
  var->hdf_name = stored;
  return TL_OK;
}

// Grows a dataset to the current lengths of its dimensions (never shrinks).
[[nodiscard]] int extend_to_dims(tl4_var &var) {
  std::vector<hsize_t> extents(var.extents.begin(), var.extents.end());
  bool grow = false;
  for (int d = 0; d < var.ndims; ++d) {
    const auto axis = static_cast<std::size_t>(d);
    const tl4_dim *dim = var.dim[axis];
    if (dim != nullptr && dim->len > extents[axis]) {
      extents[axis] = dim->len;
      grow = true;
    }
  }
  if (!grow) return TL_OK;
  hid_t dataset = 0;
  TL_TRY(tl4_open_var_dataset(var, &dataset));
  TL_TRY(hdf::h5d::set_extent(dataset, extents.data()));
  var.extents.assign(extents.begin(), extents.end());
  return TL_OK;
}

[[nodiscard]] int write_dim(tl4_group &grp, tl4_dim &dim) {
  if (dim.dirty) {
    TL_TRY(make_room_for_scale(grp, dim));
    TL_TRY(create_dim_scale(grp, dim));
    // It opens again for the attachments that need it: a file of many
    // dimensions would otherwise hold every scale open.
    TL_TRY(report_as(TL_ERR_DIM_META, dim.own_scale.close()));
  }
  if (dim.extended) {
    tl4_var *coord = grp.var_by_name.find(dim.name, nullptr);
    if (coord != nullptr && coord->dimscale && coord->created) TL_TRY(extend_to_dims(*coord));
  }
  if (!dim.old_name.empty()) {
    if (dim.has_own_scale) TL_TRY(make_room_for_scale(grp, dim));
    if (dim.has_own_scale)
      TL_TRY(hdf::h5l::move(grp.hdf_grpid.get(), dim.old_name.c_str(), dim.name.c_str()));
    dim.old_name.clear();
  }
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Variables
// ---------------------------------------------------------------------------

// Chunk lengths for a chunked variable that has none: about 4 MiB a chunk,
// shared evenly among the fixed dimensions, 1 along unlimited ones.
void fallback_chunks(const tl4_file &file, tl4_var &var) {
  std::size_t size = 0;
  if (var.xtype == TL_STRING || tl4_get_type_size(file, var.xtype, false, &size) != TL_OK ||
      size == 0)
    size = 4;
  int fixed = 0;
  for (const tl4_dim *dim : var.dim) fixed += dim->unlimited ? 0 : 1;
  for (int d = 0; d < var.ndims; ++d) {
    const auto axis = static_cast<std::size_t>(d);
    if (var.chunksizes[axis] != 0) continue;
    const tl4_dim &dim = *var.dim[axis];
    double chunk = 1;
    if (!dim.unlimited && fixed > 0)
      chunk = std::min(
          std::floor(std::pow(kDefaultChunkBytes / static_cast<double>(size), 1.0 / fixed)),
          static_cast<double>(dim.len));
    var.chunksizes[axis] = static_cast<std::size_t>(std::max(chunk, 1.0));
  }
}

// Settles the variable's storage (contiguous, or its chunk lengths) and the
// extents its dataset is made with.
void plan_layout(const tl4_file &file, tl4_var &var, std::vector<hsize_t> *extents,
                 std::vector<hsize_t> *maxima) {
  const bool unlimited =
      std::any_of(var.dim.begin(), var.dim.end(), [](const tl4_dim *d) { return d->unlimited; });
  const bool filtered = tl4_has_filters(var);
  if (!unlimited && !filtered && (var.chunksizes.empty() || var.chunksizes[0] == 0))
    var.contiguous = true;
  if (!var.contiguous) fallback_chunks(file, var);
  for (int d = 0; d < var.ndims; ++d) {
    const auto axis = static_cast<std::size_t>(d);
    const tl4_dim &dim = *var.dim[axis];
    (*extents)[axis] = dim.unlimited ? 0 : dim.len;
    (*maxima)[axis] = dim.unlimited ? H5S_UNLIMITED : dim.len;
    // HDF5 wants a fixed dimension at least one chunk long.
    if (!var.contiguous && !dim.unlimited)
      (*maxima)[axis] = std::max<hsize_t>(dim.len, var.chunksizes[axis]);
  }
}

// Creation lists of one write-out, each made once for the variables whose
// lists are equal: making, filling and closing a list per variable costs
// about a third of creating a small dataset.
class CreationLists {
 public:
  [[nodiscard]] int get(const tl4_file &file, const tl4_var &var, hid_t *dcpl) {
    std::string key;
    if (!tl4_creation_list_key(var, &key)) {
      TL_TRY(tl4_dataset_creation_list(file, var, &unshared_));
      *dcpl = unshared_.get();
      return TL_OK;
    }
    Hid &list = lists_[key];
    if (!list) TL_TRY(tl4_dataset_creation_list(file, var, &list));
    *dcpl = list.get();
    return TL_OK;
  }

 private:
  std::unordered_map<std::string, Hid> lists_;
  Hid unshared_;
};

// A variable's axis and the scale attached to it.
struct Attachment {
  tl4_var *var;
  int axis;
  hid_t scale;
};

// What one write-out keeps for all its variables.
struct WriteOut {
  CreationLists lists;
  // Axes whose variables' dimension lists are written, their scales'
  // reference lists not yet (attach_all_scales writes each once).
  std::vector<Attachment> attached;
  // The file closes after it: a dataset that nothing needs any more goes
  // at once, and HDF5 has fewer objects open while it makes the others.
  bool closing = false;
};

[[nodiscard]] int create_var_dataset(tl4_group &grp, tl4_var &var, CreationLists &lists) {
  const tl4_file &file = *grp.info;
  Hid dapl, space;
  const hid_t file_type = tl4_file_type(file, var.xtype, var.endianness);
  if (file_type <= 0) return TL_ERR_BAD_TYPE;
  std::vector<hsize_t> extents(static_cast<std::size_t>(var.ndims)), maxima(extents.size());
  if (var.ndims > 0) {
    plan_layout(file, var, &extents, &maxima);
    TL_TRY(h5s::create_simple(var.ndims, extents.data(), maxima.data(), &space));
  } else {
    var.contiguous = true;
    TL_TRY(h5s::create(H5S_SCALAR, &space));
  }
  hid_t dcpl = 0;
  TL_TRY(lists.get(file, var, &dcpl));
  TL_TRY(tl4_dataset_access_list(var, &dapl));
  TL_TRY(hdf::h5d::create(grp.hdf_grpid.get(), var.dataset_name().c_str(), file_type, space.get(),
                          dcpl, dapl.get(), &var.hdf_datasetid));
  var.created = true;
  var.dirty = false;
  var.extents.assign(extents.begin(), extents.end());
  if (!var.dimscale) return TL_OK;
  // A coordinate variable's dataset is its dimension's scale.
  tl4_dim *dim = grp.dim_by_name.find(var.name, nullptr);
  if (dim == nullptr) return TL_ERR_DIM_META;
  TL_TRY(hdf::h5ds::set_scale(var.hdf_datasetid.get(), var.name.c_str()));
  if (var.ndims > 1)
    TL_TRY(write_int_att(var.hdf_datasetid.get(), kCoordinatesAttribute, var.dimids.data(),
                         static_cast<hsize_t>(var.ndims), false));
  return write_dimid_att(var.hdf_datasetid.get(), dim->dimid);
}

bool scales_attached(const tl4_var &var) {
  return std::all_of(var.scale_attached.begin(), var.scale_attached.end(),
                     [](char on) { return on != 0; });
}

[[nodiscard]] int attach_scales_now(tl4_var &var, WriteOut &out);
[[nodiscard]] int close_dataset(tl4_var &var);

[[nodiscard]] int write_var(tl4_group &grp, tl4_var &var, WriteOut &out) {
  if (var.dirty && !var.created) {
    // A coordinate variable takes the place of the dimension-only scale
    // written for its dimension earlier.
    tl4_dim *replaced = nullptr;
    if (var.dimscale) {
      tl4_dim *dim = grp.dim_by_name.find(var.name, nullptr);
      if (dim != nullptr && dim->has_own_scale) replaced = dim;
    }
    if (replaced != nullptr) {
      hid_t scale = 0;
      TL_TRY(tl4_open_dim_scale(*replaced, &scale));
      TL_TRY(detach_everywhere(*replaced, scale));
      TL_TRY(report_as(TL_ERR_DIM_META, replaced->own_scale.close()));
      replaced->has_own_scale = false;
      TL_TRY(report_as(TL_ERR_DIM_META,
                       hdf::h5l::remove(grp.hdf_grpid.get(), replaced->name.c_str())));
    }
    TL_TRY(create_var_dataset(grp, var, out.lists));
    if (replaced != nullptr) TL_TRY(attach_everywhere(*replaced));
  }
  // A created dataset is never made again; its data stays.
  var.dirty = false;
  const auto &atts = var.att.items();
  if (std::any_of(atts.begin(), atts.end(), [](const auto &att) { return att->dirty; })) {
    hid_t dataset = 0;
    TL_TRY(tl4_open_var_dataset(var, &dataset));
    TL_TRY(write_atts(*grp.info, dataset, var.att));
  }
  TL_TRY(attach_scales_now(var, out));
  // A dataset without data written through it goes at once (its close has
  // nothing to write out; it opens again on its next use), but neither a
  // scale (a coordinate variable's) nor one that scales are still to be
  // attached to: those go once the scales are attached
  // (close_idle_datasets).
  if (var.hdf_datasetid && !var.written && !var.dimscale && scales_attached(var))
    return close_dataset(var);
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Attaching scales
//
// Attaching a scale records the pair in two attributes: the variable's
// "DIMENSION_LIST" (per axis, the scales attached to it) and the scale's
// "REFERENCE_LIST" (every variable axis it is attached to).  Attaching one
// pair at a time rewrites the whole reference list each time, which grows
// with the square of the number of variables sharing a dimension; here all
// pairs of a sync are collected and each list is written once, in the form
// HDF5's dimension-scale functions read and keep.
// ---------------------------------------------------------------------------

// Closes a variable's dataset; a failed close may have lost what it wrote
// out, which every later sync and close reports.
[[nodiscard]] int close_dataset(tl4_var &var) {
  tl4_file &file = *var.group->info;
  const int closed = var.hdf_datasetid.close();
  if (closed != TL_OK && file.write_out_failure == TL_OK) file.write_out_failure = closed;
  return closed;
}

// One entry of a scale's reference list as it is stored.
struct ReferenceEntry {
  hobj_ref_t dataset;
  int dimension;
};

[[nodiscard]] int reference_entry_type(Hid *type) {
  TL_TRY(hdf::h5t::create(H5T_COMPOUND, sizeof(ReferenceEntry), type));
  TL_TRY(hdf::h5t::insert(type->get(), "dataset", HOFFSET(ReferenceEntry, dataset),
                          hdf::h5t::object_reference()));
  return hdf::h5t::insert(type->get(), "dimension", HOFFSET(ReferenceEntry, dimension),
                          hdf::memory_type(TL_INT));
}

[[nodiscard]] int collect_attachments(tl4_group &grp, std::vector<Attachment> *out) {
  for (auto &var : grp.vars) {
    if (var->dimscale || !var->created) continue;
    for (int d = 0; d < var->ndims; ++d) {
      const auto axis = static_cast<std::size_t>(d);
      if (axis >= var->scale_attached.size() || var->scale_attached[axis]) continue;
      hid_t scale = 0;
      tl4_dim *dim = var->dim[axis];
      if (dim == nullptr) return TL_ERR_DIM_SCALE;
      // A phony dimension of a file read in has no scale until a new
      // variable uses it.
      if (dim->coord_var == nullptr && !dim->has_own_scale)
        TL_TRY(create_dim_scale(*dim->group, *dim));
      TL_TRY(tl4_open_dim_scale(*dim, &scale));
      out->push_back({var.get(), d, scale});
    }
  }
  for (auto &child : grp.children) TL_TRY(collect_attachments(*child, out));
  return TL_OK;
}

// Reads an attribute of 1-D values into values and deletes it, so that it
// can be written again with more.
template <class Value>
[[nodiscard]] int take_stored_list(hid_t object, const char *name, hid_t memory_type,
                                   std::vector<Value> *values) {
  bool exists = false;
  TL_TRY(h5a::exists(object, name, &exists));
  if (!exists) return TL_OK;
  Hid attribute, space;
  TL_TRY(h5a::open(object, name, &attribute));
  TL_TRY(h5a::get_space(attribute.get(), &space));
  const std::optional<hssize_t> points = h5s::get_simple_extent_npoints(space.get());
  if (!points) return TL_ERR_HDF;
  values->resize(static_cast<std::size_t>(*points));
  if (*points > 0) TL_TRY(h5a::read(attribute.get(), memory_type, values->data()));
  (void)attribute.close();
  return h5a::remove(object, name);
}

[[nodiscard]] int write_list(hid_t object, const char *name, hid_t type, const void *values,
                             hsize_t count) {
  Hid space, attribute;
  TL_TRY(h5s::create_simple(1, &count, nullptr, &space));
  TL_TRY(h5a::create(object, name, type, space.get(), &attribute));
  return h5a::write(attribute.get(), type, values);
}

// The variable's "DIMENSION_LIST" with the scales of the new axes added.
[[nodiscard]] int write_dimension_list(tl4_var &var, const std::vector<const Attachment *> &added) {
  hid_t dataset = 0;
  TL_TRY(tl4_open_var_dataset(var, &dataset));
  Hid list_type;
  TL_TRY(hdf::h5t::vlen_create(hdf::h5t::object_reference(), &list_type));
  std::vector<hvl_t> stored;
  TL_TRY(take_stored_list(dataset, "DIMENSION_LIST", list_type.get(), &stored));
  std::vector<std::vector<hobj_ref_t>> axes(static_cast<std::size_t>(var.ndims));
  for (std::size_t d = 0; d < stored.size() && d < axes.size(); ++d) {
    const auto *refs = static_cast<const hobj_ref_t *>(stored[d].p);
    axes[d].assign(refs, refs + stored[d].len);
  }
  for (hvl_t &v : stored) std::free(v.p);
  for (const Attachment *a : added) {
    hobj_ref_t ref;
    TL_TRY(hdf::h5r::create_object_reference(a->scale, &ref));
    axes[static_cast<std::size_t>(a->axis)].push_back(ref);
  }
  std::vector<hvl_t> lists(axes.size());
  for (std::size_t d = 0; d < axes.size(); ++d) lists[d] = {axes[d].size(), axes[d].data()};
  return write_list(dataset, "DIMENSION_LIST", list_type.get(), lists.data(), lists.size());
}

// The scale's "REFERENCE_LIST" with the new variable axes added.
[[nodiscard]] int write_reference_list(hid_t scale, const std::vector<const Attachment *> &added) {
  Hid entry_type;
  TL_TRY(reference_entry_type(&entry_type));
  std::vector<ReferenceEntry> entries;
  TL_TRY(take_stored_list(scale, "REFERENCE_LIST", entry_type.get(), &entries));
  for (const Attachment *a : added) {
    ReferenceEntry entry{};
    const tl4_var &var = *a->var;
    TL_TRY(hdf::h5r::create_object_reference(var.group->hdf_grpid.get(), var.dataset_name().c_str(),
                                             &entry.dataset));
    entry.dimension = a->axis;
    entries.push_back(entry);
  }
  return write_list(scale, "REFERENCE_LIST", entry_type.get(), entries.data(), entries.size());
}

// The dimension list of a variable just written, while its dataset is
// open, when the scales of all its new axes exist already (a coordinate
// variable later in the write-out leaves them all to attach_all_scales).
[[nodiscard]] int attach_scales_now(tl4_var &var, WriteOut &out) {
  if (var.dimscale || !var.created || scales_attached(var)) return TL_OK;
  std::vector<Attachment> now;
  for (int d = 0; d < var.ndims; ++d) {
    const auto axis = static_cast<std::size_t>(d);
    if (axis >= var.scale_attached.size() || var.scale_attached[axis]) continue;
    tl4_dim *dim = var.dim[axis];
    if (dim == nullptr) return TL_ERR_DIM_SCALE;
    if (dim->coord_var != nullptr && !dim->coord_var->created) return TL_OK;
    if (dim->coord_var == nullptr && !dim->has_own_scale)
      TL_TRY(create_dim_scale(*dim->group, *dim));
    hid_t scale = 0;
    TL_TRY(tl4_open_dim_scale(*dim, &scale));
    now.push_back({&var, d, scale});
  }
  std::vector<const Attachment *> added;
  for (const Attachment &a : now) added.push_back(&a);
  TL_TRY(write_dimension_list(var, added));
  for (const Attachment &a : now) {
    var.scale_attached[static_cast<std::size_t>(a.axis)] = 1;
    out.attached.push_back(a);
  }
  return TL_OK;
}

[[nodiscard]] int attach_all_scales(tl4_file &file, WriteOut &out) {
  std::vector<Attachment> pending;
  TL_TRY(collect_attachments(*file.root_grp, &pending));
  const std::size_t collected = pending.size();
  pending.insert(pending.end(), out.attached.begin(), out.attached.end());
  if (pending.empty()) return TL_OK;
  std::unordered_map<tl4_var *, std::vector<const Attachment *>> by_var;
  std::unordered_map<hid_t, std::vector<const Attachment *>> by_scale;
  std::vector<tl4_var *> var_order;
  std::vector<hid_t> scale_order;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const Attachment &a = pending[i];
    if (i < collected) {
      auto &for_var = by_var[a.var];
      if (for_var.empty()) var_order.push_back(a.var);
      for_var.push_back(&a);
    }
    auto &for_scale = by_scale[a.scale];
    if (for_scale.empty()) scale_order.push_back(a.scale);
    for_scale.push_back(&a);
  }
  // Each variable's dataset is open only while its list is written.
  for (tl4_var *var : var_order) {
    const bool was_open = static_cast<bool>(var->hdf_datasetid);
    TL_TRY(write_dimension_list(*var, by_var[var]));
    if (!was_open && !var->written && !var->dimscale) TL_TRY(close_dataset(*var));
  }
  for (hid_t scale : scale_order) TL_TRY(write_reference_list(scale, by_scale[scale]));
  for (const Attachment &a : pending) a.var->scale_attached[static_cast<std::size_t>(a.axis)] = 1;
  return TL_OK;
}

// Dimensions and variables, interleaved so that each coordinate variable
// comes right after the dimensions defined before its own.
[[nodiscard]] int write_dims_and_vars(tl4_group &grp, WriteOut &out) {
  std::size_t next_dim = 0, next_var = 0;
  while (next_dim < grp.dims.size() || next_var < grp.vars.size()) {
    int stop_after_var = -1;
    for (; next_dim < grp.dims.size(); ++next_dim) {
      tl4_dim &dim = *grp.dims[next_dim];
      if (dim.coord_in_grp && dim.coord_var != nullptr) {
        stop_after_var = dim.coord_var->varid;
        ++next_dim;
        break;
      }
      TL_TRY(write_dim(grp, dim));
    }
    for (; next_var < grp.vars.size(); ++next_var) {
      tl4_var &var = *grp.vars[next_var];
      TL_TRY(write_var(grp, var, out));
      if (var.varid == stop_after_var) {
        ++next_var;
        break;
      }
    }
  }
  return TL_OK;
}

[[nodiscard]] int write_group_meta(tl4_group &grp, WriteOut &out) {
  TL_TRY(write_atts(*grp.info, grp.hdf_grpid.get(), grp.att));
  TL_TRY(write_dims_and_vars(grp, out));
  for (auto &child : grp.children) TL_TRY(write_group_meta(*child, out));
  return TL_OK;
}

// Closes the datasets that hold no data written through them: a file of
// many variables would otherwise hold each open from its enddef to its
// close, at about 19 KB of HDF5's memory apiece.  They open again on their
// next use (tl4_open_var_dataset).
[[nodiscard]] int close_idle_datasets(tl4_group &grp) {
  for (auto &var : grp.vars)
    if (var->hdf_datasetid && !var->written) TL_TRY(close_dataset(*var));
  for (auto &dim : grp.dims) TL_TRY(report_as(TL_ERR_DIM_META, dim->own_scale.close()));
  for (auto &child : grp.children) TL_TRY(close_idle_datasets(*child));
  return TL_OK;
}

[[nodiscard]] int write_types_and_groups(tl4_group &grp) {
  TL_TRY(tl4_create_group(grp));
  if (grp.parent == nullptr && grp.info->classic_model()) TL_TRY(write_strict_marker(grp));
  for (auto &type : grp.types) TL_TRY(tl4_commit_type(grp, *type));
  for (auto &child : grp.children) TL_TRY(write_types_and_groups(*child));
  return TL_OK;
}

}  // namespace

int tl4_create_group(tl4_group &grp) {
  if (grp.hdf_grpid) return TL_OK;
  if (grp.parent == nullptr)
    return report_as(TL_ERR_FILE_META,
                     hdf::h5g::open(grp.info->hdf_fileid.get(), "/", &grp.hdf_grpid));
  TL_TRY(tl4_create_group(*grp.parent));
  Hid gcpl;
  TL_TRY(tl4_group_creation_list(&gcpl));
  return hdf::h5g::create(grp.parent->hdf_grpid.get(), grp.name.c_str(), gcpl.get(),
                          &grp.hdf_grpid);
}

int tl4_write_metadata(tl4_file &file, bool closing) {
  TL_TRY(write_types_and_groups(*file.root_grp));
  WriteOut out;
  out.closing = closing;
  TL_TRY(write_group_meta(*file.root_grp, out));
  TL_TRY(attach_all_scales(file, out));
  return close_idle_datasets(*file.root_grp);
}

int tl4_rename_scale(tl4_group &grp, tl4_dim &dim, const std::string &name) {
  const std::string from = dim.old_name.empty() ? dim.name : dim.old_name;
  const std::string before = dim.name;
  tl4_rename_dim_record(dim, name);
  int status = make_room_for_scale(grp, dim);
  if (status == TL_OK) status = tl4_before_change(*grp.info);
  if (status == TL_OK) status = hdf::h5l::move(grp.hdf_grpid.get(), from.c_str(), name.c_str());
  if (status != TL_OK) {
    tl4_rename_dim_record(dim, before);
    return status;
  }
  dim.old_name.clear();
  return TL_OK;
}

int tl4_adjust_var_cache(tl4_var &var) {
  const std::size_t chunk = tl4_chunk_bytes(var);
  if (chunk == 0 || var.cache_size >= chunk) return TL_OK;
  var.cache_size = chunk > kMaxVarCache / 10 ? kMaxVarCache : std::min(chunk * 10, kMaxVarCache);
  return tl4_apply_var_cache(var);
}

namespace {

[[nodiscard]] int open_with_access_list(const tl4_var &var, Hid *dataset) {
  Hid dapl;
  if (!var.file_cache) TL_TRY(tl4_dataset_access_list(var, &dapl));
  return hdf::h5d::open(var.group->hdf_grpid.get(), var.dataset_name().c_str(), dapl.get(),
                        dataset);
}

}  // namespace

int tl4_apply_var_cache(tl4_var &var) {
  // The records gathered for the dataset go before it closes.
  TL_TRY(tl4_flush_records(var));
  var.memo.reset();
  var.file_cache = false;
  // HDF5 gives a dataset opened again while it is open the cache it has
  // already: the dataset closes here and opens with the new one when it is
  // next needed.  The close writes out the chunks it holds; a failure then
  // may have lost some, which every later sync and close reports.
  const int closed = var.hdf_datasetid.close();
  tl4_file &file = *var.group->info;
  if (closed != TL_OK && !file.read_only && file.write_out_failure == TL_OK)
    file.write_out_failure = closed;
  return closed;
}

int tl4_open_var_dataset(tl4_var &var, hid_t *dataset) {
  if (!var.hdf_datasetid) {
    if (!var.created || open_with_access_list(var, &var.hdf_datasetid) != TL_OK)
      return TL_ERR_NO_VAR;
  }
  *dataset = var.hdf_datasetid.get();
  return TL_OK;
}

int tl4_open_dim_scale(tl4_dim &dim, hid_t *scale) {
  if (dim.coord_var != nullptr && dim.coord_var->created)
    return tl4_open_var_dataset(*dim.coord_var, scale);
  if (!dim.has_own_scale) return TL_ERR_DIM_SCALE;
  if (!dim.own_scale) {
    // Under its old name until a pending rename reaches the file.
    const std::string &stored = dim.old_name.empty() ? dim.name : dim.old_name;
    if (hdf::h5d::open(dim.group->hdf_grpid.get(), stored.c_str(), H5P_DEFAULT, &dim.own_scale) !=
        TL_OK)
      return TL_ERR_DIM_SCALE;
  }
  *scale = dim.own_scale.get();
  return TL_OK;
}

}  // namespace telvar
