// Enhanced files: create, open and read in, define mode, sync and close.
//
// Reading a file builds the tree in three passes: groups and committed
// types; then datasets (dimension scales become dimensions, every other
// dataset a variable) and attributes; then the dimension ids of each
// variable's axes, from the scales attached to them or, for datasets
// without scales, from "phony" dimensions matched by length.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "libsrc/common/atomic_types.h"
#include "libsrc/common/capi.h"
#include "libsrc4/tl4data.h"
#include "libsrc4/tl4filter.h"
#include "libsrc4/tl4internal.h"
#include "libsrc4/tl4meta.h"
#include "libsrc4/tl4par_digest.h"
#include "libsrc4/tl4plist.h"

namespace telvar {
namespace {

using hdf::report_as;

// What every file access list of the process holds, for files it creates
// the 1.8 format bounds, and for parallel access MPI-IO.
[[nodiscard]] int make_file_access_list(bool format_bounds, const par::Comm *comm, Hid *fapl) {
  return tl4_file_access_list({format_bounds, tl4_default_chunk_cache(), comm}, fapl);
}

bool path_exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// Takes the tree off a failed create or open: identifiers of the tree
// first, then the file.
void discard(std::unique_ptr<tl4_file> &file) {
  Hid hdf_file = std::move(file->hdf_fileid);
  file.reset();
  (void)hdf::close_file(hdf_file);
}

// ---------------------------------------------------------------------------
// Links of a group
// ---------------------------------------------------------------------------

struct Link {
  std::string name;
  H5O_type_t type = H5O_TYPE_UNKNOWN;
  hdf::ObjectId id;
  std::string left_out;  // why the tree leaves it out; empty when it does not
};

std::string long_name_reason() {
  return "a name longer than " + std::to_string(TL_MAX_NAME) + " bytes";
}

// Why a link leads to nothing of the tree: only hard links are followed.
std::string link_left_out(const char *name, const H5L_info_t &info) {
  if (std::strlen(name) > TL_MAX_NAME) return long_name_reason();
  switch (info.type) {
    case H5L_TYPE_HARD:
      return {};
    case H5L_TYPE_SOFT:
      return "a soft link, not followed";
    case H5L_TYPE_EXTERNAL:
      return "an external link, not followed";
    default:
      return "a link of a user-defined kind, not followed";
  }
}

[[nodiscard]] int link_order(tl4_file &file, const tl4_group &grp, H5_index_t *order) {
  bool kept = false;
  TL_TRY(tl4_keeps_link_order(grp.hdf_grpid.get(), &kept));
  if (kept) {
    *order = H5_INDEX_CRT_ORDER;
    return TL_OK;
  }
  // Without a creation-order index (HDF5's default, as h5py writes) the
  // objects come in name order.  Such a file is written all the same: what
  // is added takes its place in that order when the file is read again.
  file.name_order = true;
  *order = H5_INDEX_NAME;
  return TL_OK;
}

// The links of a group, in creation (or name) order.  Soft and external
// links lead elsewhere and are not followed (nor are links whose names the
// data model cannot hold): they are listed with why.  With `classify`, the
// type of each object is looked up (which loads its header); objects are
// not opened here: the datasets of a group are read later, one open at a
// time (a group listed with all its datasets open holds thousands of them
// at once, and HDF5 slows down with each).
[[nodiscard]] int list_links(tl4_file &file, const tl4_group &grp, bool classify,
                             std::vector<Link> *links) {
  H5_index_t order = H5_INDEX_CRT_ORDER;
  TL_TRY(link_order(file, grp, &order));
  const hid_t g = grp.hdf_grpid.get();
  hdf::ObjectId group_id;
  TL_TRY(hdf::h5o::object_id(g, &group_id));
  // Room for the links the group counts (a count that damage made
  // large takes no more than a bound).
  constexpr hsize_t kReservedLinks = hsize_t{1} << 16;
  hsize_t count = 0;
  if (hdf::h5g::count_links(g, &count) == TL_OK)
    links->reserve(static_cast<std::size_t>(std::min(count, kReservedLinks)));
  return hdf::h5l::for_each(g, order, [&](const char *name, const H5L_info_t &info) {
    std::string left_out = link_left_out(name, info);
    if (!left_out.empty()) {
      links->push_back({name, H5O_TYPE_UNKNOWN, {}, std::move(left_out)});
      return TL_OK;
    }
    H5O_info_t object;
    object.type = H5O_TYPE_UNKNOWN;
    if (classify) TL_TRY(hdf::h5o::get_info_by_name(g, name, H5O_INFO_BASIC, &object));
    links->push_back({name, object.type, {group_id.fileno, info.u.address}, {}});
    return TL_OK;
  });
}

// ---------------------------------------------------------------------------
// Reading a file into the tree
// ---------------------------------------------------------------------------

// The names of a dataset's attributes, listed once: what the reader asks
// of the conventions' attributes is asked only of those it has.
struct AttributeNames {
  std::vector<std::string> names;
  bool has(std::string_view name) const {
    return std::find(names.begin(), names.end(), name) != names.end();
  }
};

// What the first axis of a dimension scale says about its dimension.
struct ScaleAxis {
  hsize_t extent = 0;
  hsize_t max_extent = 0;
};

// Reads a file into its tree, in one pass where it can: each object's
// header is loaded once, when it is opened by its address.  A dataset or
// attribute of a user-defined type not read before it (another writer's
// order, or a type of its own) makes the file read again in passes that
// read every type (and group) first, where the type of each object is
// looked up beforehand: the datasets and attributes of a type find it
// wherever the file has it, and types keep their ids.
class Reader {
 public:
  Reader(tl4_file &file, bool one_pass) : file_(file), one_pass_(one_pass) {}

  [[nodiscard]] int read() {
    tl4_group &root = *file_.root_grp;
    hdf::ObjectId root_id;
    TL_TRY(hdf::h5o::object_id(root.hdf_grpid.get(), &root_id));
    visited_.insert(root_id);
    file_.atomic_types_only = one_pass_;
    const int status = read_objects(root);
    file_.atomic_types_only = false;
    if (file_.user_type_met) return TL_ERR_BAD_TYPE;
    TL_TRY(status);
    // What is left out of the links themselves comes first, as the
    // passes meet it.
    file_.omitted.insert(file_.omitted.begin(), std::make_move_iterator(links_omitted_.begin()),
                         std::make_move_iterator(links_omitted_.end()));
    TL_TRY(number_dimensions());
    TL_TRY(assign_dimids(root));
    set_unlimited_lengths(root);
    in_definition_order(root);
    name_unnamed_types(root);
    // The classic model has no groups or user-defined types: a file marked
    // with it that holds them is read in the full model, so that every
    // object the inquiries list can be inquired.
    if (!fits_classic_model(root)) file_.mode &= ~TL_CLASSIC_MODEL;
    return TL_OK;
  }

  // Each group lists its dimensions in the order they were defined, which
  // their ids keep: the file's order of scales is not it once a scale was
  // made anew (a coordinate variable taking a written dimension's place).
  static void in_definition_order(tl4_group &grp) {
    std::stable_sort(grp.dims.begin(), grp.dims.end(),
                     [](const auto &a, const auto &b) { return a->dimid < b->dimid; });
    for (auto &child : grp.children) in_definition_order(*child);
  }

  // Types stored without a name (other writers store the types of single
  // datasets and attributes so) are named after the first variable,
  // attribute or field found holding their values, with "_t" and, where
  // that is taken in the group, a number: a copy then defines each by its
  // name.
  static void name_unnamed_types(tl4_group &grp) {
    for (auto &type : grp.types) {
      if (!type->name.empty()) continue;
      const std::string base = name_stem(type->name_hint) + "_t";
      std::string name = base;
      for (int n = 2; !name_free(grp, name); ++n) name = base + std::to_string(n);
      type->name = name;
      type->name_hint.clear();
      grp.type_by_name.set(type->name, type.get());
    }
    for (auto &child : grp.children) name_unnamed_types(*child);
  }

  // The start of a name, short enough for a suffix, cut at a character.
  static std::string name_stem(const std::string &hint) {
    constexpr std::size_t kStem = TL_MAX_NAME - 16;
    std::string stem = hint.empty() ? "type" : hint.substr(0, kStem);
    if (hint.size() > kStem)
      while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80)
        stem.pop_back();
    if (hint.size() > kStem && !stem.empty() && static_cast<unsigned char>(stem.back()) >= 0xC0)
      stem.pop_back();
    return stem;
  }

  static bool name_free(const tl4_group &grp, std::string_view name) {
    return tl4_name_in_use(grp, name) == TL_OK && !grp.dim_by_name.contains(name);
  }

  static bool fits_classic_model(const tl4_group &root) {
    return root.children.empty() && root.types.empty();
  }

 private:
  [[nodiscard]] int read_objects(tl4_group &root) {
    if (one_pass_) return read_group(root);
    TL_TRY(read_group_objects(root));
    return read_group_datasets(root);
  }

  // The one pass: the objects of a group in order, child groups where they
  // are met, then the group's attributes.
  [[nodiscard]] int read_group(tl4_group &grp) {
    std::vector<Link> links;
    TL_TRY(list_links(file_, grp, false, &links));
    for (const Link &link : links) {
      if (!link.left_out.empty()) {
        omit_link(grp, link.name, link.left_out);
        continue;
      }
      Hid object;
      H5I_type_t kind = H5I_BADID;
      TL_TRY(open_linked(grp, link, &object, &kind));
      if (kind == H5I_DATASET) {
        TL_TRY(read_dataset(grp, link, std::move(object)));
      } else if (kind == H5I_GROUP) {
        TL_TRY(object.close());
        tl4_group *child = nullptr;
        TL_TRY(add_group(grp, link, &child));
        if (child != nullptr) TL_TRY(read_group(*child));
      } else if (kind == H5I_DATATYPE) {
        TL_TRY(object.close());
        TL_TRY(read_named_type(grp, link));
      }
    }
    return read_group_atts(grp);
  }

  // The object a hard link leads to, open, and what kind it is.  Where it
  // does not open by its address, it is looked up and opened by name, so
  // that what fails is reported as the passes report it.
  [[nodiscard]] static int open_linked(tl4_group &grp, const Link &link, Hid *object,
                                       H5I_type_t *kind) {
    const hid_t g = grp.hdf_grpid.get();
    if (hdf::h5o::open_at(g, link.id.addr, object, kind) == TL_OK) return TL_OK;
    H5O_info_t info;
    TL_TRY(hdf::h5o::get_info_by_name(g, link.name.c_str(), H5O_INFO_BASIC, &info));
    switch (info.type) {
      case H5O_TYPE_DATASET:
        *kind = H5I_DATASET;
        return report_as(TL_ERR_VAR_META,
                         hdf::h5d::open(g, link.name.c_str(), H5P_DEFAULT, object));
      case H5O_TYPE_GROUP:
        *kind = H5I_GROUP;
        return TL_OK;
      case H5O_TYPE_NAMED_DATATYPE:
        *kind = H5I_DATATYPE;
        return TL_OK;
      default:
        return TL_OK;
    }
  }

  // A child group, opened; null when it was met before (a second hard
  // link, or a cycle): it is read once.
  [[nodiscard]] int add_group(tl4_group &grp, const Link &link, tl4_group **child) {
    *child = nullptr;
    if (!visited_.insert(link.id).second) return TL_OK;
    TL_TRY(tl4_add_group(grp, link.name, child));
    return hdf::h5g::open(grp.hdf_grpid.get(), link.name.c_str(), &(*child)->hdf_grpid);
  }

  // First of two passes: groups and committed types, depth first.
  [[nodiscard]] int read_group_objects(tl4_group &grp) {
    std::vector<Link> &links = links_[&grp];
    TL_TRY(list_links(file_, grp, true, &links));
    for (const Link &link : links) {
      if (!link.left_out.empty()) {
        omit_link(grp, link.name, link.left_out);
      } else if (link.type == H5O_TYPE_GROUP) {
        tl4_group *child = nullptr;
        TL_TRY(add_group(grp, link, &child));
        if (child == nullptr) continue;
        group_of_link_[{&grp, link.name}] = child;
        TL_TRY(read_group_objects(*child));
      } else if (link.type == H5O_TYPE_NAMED_DATATYPE) {
        TL_TRY(read_named_type(grp, link));
      }
    }
    return TL_OK;
  }

  // A committed type (read once, however many links it has).  In the one
  // pass too, its members may be of types of their own, which it adopts
  // as the first pass does: nothing of another type was taken before.
  [[nodiscard]] int read_named_type(tl4_group &grp, const Link &link) {
    if (!visited_.insert(link.id).second) return TL_OK;
    const bool atomic_only = std::exchange(file_.atomic_types_only, false);
    std::string left_out;
    const int status = tl4_read_type(grp, link.name.c_str(), &left_out);
    file_.atomic_types_only = atomic_only;
    TL_TRY(status);
    if (!left_out.empty()) omit_link(grp, link.name, std::move(left_out));
    return TL_OK;
  }

  // Second pass: datasets in order, child groups where they are met, then
  // the group's attributes.
  [[nodiscard]] int read_group_datasets(tl4_group &grp) {
    for (const Link &link : links_[&grp]) {
      if (link.type == H5O_TYPE_DATASET) {
        Hid dataset;
        TL_TRY(report_as(TL_ERR_VAR_META,
                         hdf::h5o::open_dataset_at(grp.hdf_grpid.get(), link.id.addr, &dataset)));
        TL_TRY(read_dataset(grp, link, std::move(dataset)));
      } else if (link.type == H5O_TYPE_GROUP) {
        const auto child = group_of_link_.find({&grp, link.name});
        if (child != group_of_link_.end()) TL_TRY(read_group_datasets(*child->second));
      }
    }
    return read_group_atts(grp);
  }

  [[nodiscard]] int read_group_atts(tl4_group &grp) {
    return hdf::h5a::for_each(grp.hdf_grpid.get(), [&](hid_t attribute, const char *name) {
      if (grp.parent == nullptr && std::strcmp(name, kStrictAttribute) == 0) {
        file_.mode |= TL_CLASSIC_MODEL;
        return TL_OK;
      }
      return read_named_att(grp, grp.att, path_of(grp), attribute, name);
    });
  }

  // An attribute of the object at `owner` (its path in the file).
  [[nodiscard]] int read_named_att(tl4_group &grp, tl4_att_list &list, const std::string &owner,
                                   hid_t attribute, std::string name) {
    std::string left_out;
    if (name.size() > TL_MAX_NAME) left_out = long_name_reason();
    auto att = std::make_unique<tl4_att>();
    att->name = name;
    if (left_out.empty()) TL_TRY(tl4_read_att(grp, attribute, *att, &left_out));
    if (!left_out.empty()) {
      list.omit(name);
      file_.omitted.push_back({owner + "@" + name, std::move(left_out)});
      return TL_OK;
    }
    att->created = true;
    list.append(std::move(att));
    return TL_OK;
  }

  // The path of a group in the file ("/" for the root), and of an object
  // of it.
  static std::string path_of(const tl4_group &grp) {
    return grp.parent == nullptr ? "/" : path_in(*grp.parent, grp.name);
  }
  static std::string path_in(const tl4_group &grp, const std::string &name) {
    return grp.parent == nullptr ? "/" + name : path_of(grp) + "/" + name;
  }

  // Leaves an object of a group out of the tree: the file keeps it (its
  // name stays taken), and the file record says where it is and why.
  void omit(tl4_group &grp, const std::string &name, std::string reason) {
    grp.omitted_links.set(name, 1);
    file_.omitted.push_back({path_in(grp, name), std::move(reason)});
  }
  // The same for a link not followed, or a type left out: these are listed
  // before the datasets and attributes left out.
  void omit_link(tl4_group &grp, const std::string &name, std::string reason) {
    grp.omitted_links.set(name, 1);
    links_omitted_.push_back({path_in(grp, name), std::move(reason)});
  }

  // Why a dataset has no form in the data model (no values at all, or
  // values of a type without one); empty when it has one.
  // Its type is kept in *type for the read of the variable.
  [[nodiscard]] static int dataset_left_out(hid_t dataset, hid_t space, Hid *type,
                                            std::string *why) {
    if (hdf::h5s::get_simple_extent_type(space) == H5S_NULL) {
      *why = "a null dataspace: no values, not even one";
      return TL_OK;
    }
    TL_TRY(hdf::h5d::get_type(dataset, type));
    *why = hdf::inexpressible(type->get());
    return TL_OK;
  }

  [[nodiscard]] int read_dataset(tl4_group &grp, const Link &link, Hid dataset) {
    const std::string &name = link.name;
    Hid space, type;
    TL_TRY(hdf::h5d::get_space(dataset.get(), &space));
    std::string left_out;
    TL_TRY(dataset_left_out(dataset.get(), space.get(), &type, &left_out));
    if (!left_out.empty()) {
      omit(grp, name, std::move(left_out));
      return TL_OK;
    }
    const std::optional<int> rank = hdf::h5s::get_simple_extent_ndims(space.get());
    if (!rank) return TL_ERR_HDF;
    if (*rank > TL_MAX_VAR_DIMS) return TL_ERR_MAX_DIMS;
    std::vector<hsize_t> extents(static_cast<std::size_t>(*rank)), maxima(extents.size());
    if (*rank > 0)
      TL_TRY(hdf::h5s::get_simple_extent_dims(space.get(), extents.data(), maxima.data()));
    AttributeNames atts;
    TL_TRY(hdf::h5a::names(dataset.get(), &atts.names));
    bool is_scale = false;
    if (atts.has("CLASS")) TL_TRY(hdf::h5ds::is_scale(dataset.get(), &is_scale));
    tl4_dim *scale_dim = nullptr;
    if (is_scale && *rank > 0) {
      bool dim_only = false;
      TL_TRY(read_scale(grp, dataset, link, atts, extents, maxima, &scale_dim, &dim_only));
      if (dim_only) return TL_OK;
    }
    return read_var(grp, std::move(dataset), type.get(), name, atts, extents, maxima, scale_dim);
  }

  // A dimension scale becomes a dimension.  Its id is the one stored with
  // it, or counted in the order scales are met when the file stores none.
  [[nodiscard]] int read_scale(tl4_group &grp, Hid &dataset, const Link &link,
                               const AttributeNames &atts, const std::vector<hsize_t> &extents,
                               const std::vector<hsize_t> &maxima, tl4_dim **out, bool *dim_only) {
    if (link.name.size() > TL_MAX_NAME) return TL_ERR_MAX_NAME;
    tl4_dim &dim = tl4_add_dim(grp, link.name, -1, false);
    int stored_id = -1;
    if (atts.has(kDimidAttribute)) TL_TRY(read_stored_dimid(dataset.get(), &stored_id));
    dim.counted_id = stored_id < 0;
    dim.dimid = stored_id;
    std::size_t axis = 0;
    if (extents.size() > 1)
      TL_TRY(own_axis_of_coordinates(dataset.get(), stored_id, extents.size(), &axis));
    dim.len = extents[axis];
    dim.unlimited = maxima[axis] == H5S_UNLIMITED;
    dim.scale_oid = link.id;
    dim.has_scale_oid = true;
    scale_of_oid_[dim.scale_oid] = &dim;
    meet_order_.push_back(&dim);
    *out = &dim;

    std::string scale_name;
    if (atts.has("NAME")) TL_TRY(hdf::h5ds::get_scale_name(dataset.get(), &scale_name));
    *dim_only = scale_name.starts_with(kDimOnlyScaleText);
    // The dataset opens again when a write-out needs it.
    dim.has_own_scale = *dim_only;
    return TL_OK;
  }

  // "_Telvar4Dimid" of a scale that carries one (a scalar integer that is
  // not negative).
  [[nodiscard]] static int read_stored_dimid(hid_t dataset, int *dimid) {
    Hid attribute, space;
    TL_TRY(hdf::h5a::open(dataset, kDimidAttribute, &attribute));
    TL_TRY(hdf::h5a::get_space(attribute.get(), &space));
    int value = -1;
    if (hdf::h5s::get_simple_extent_npoints(space.get()) != 1 ||
        hdf::h5a::read(attribute.get(), hdf::memory_type(TL_INT), &value) != TL_OK || value < 0)
      return TL_ERR_DIM_META;
    *dimid = value;
    return TL_OK;
  }

  // A coordinate variable of several dimensions is the scale of the axis
  // whose dimension id is its own.
  [[nodiscard]] static int own_axis_of_coordinates(hid_t dataset, int own_id, std::size_t rank,
                                                   std::size_t *axis) {
    *axis = 0;
    std::vector<int> ids;
    if (own_id < 0 || tl4_read_coordinates(dataset, rank, &ids) != TL_OK) return TL_OK;
    const auto at = std::find(ids.begin(), ids.end(), own_id);
    if (at != ids.end()) *axis = static_cast<std::size_t>(at - ids.begin());
    return TL_OK;
  }

  // The dataset of a variable is read and closed again, to be opened on
  // first need: HDF5 slows down with thousands of open objects, and each
  // costs it about 14 KB.
  [[nodiscard]] int read_var(tl4_group &grp, Hid dataset, hid_t type, const std::string &name,
                             const AttributeNames &atts, const std::vector<hsize_t> &extents,
                             const std::vector<hsize_t> &maxima, tl4_dim *scale_dim) {
    std::string plain = name;
    const std::size_t prefix = std::strlen(kNonCoordPrefix);
    if (name.size() > prefix && name.compare(0, prefix, kNonCoordPrefix) == 0)
      plain = name.substr(prefix);
    if (plain.size() > TL_MAX_NAME) return TL_ERR_MAX_NAME;
    tl4_var &var = tl4_add_var(grp, plain);
    if (plain != name) var.hdf_name = name;
    var.hdf_datasetid = std::move(dataset);
    var.created = true;
    var.ndims = static_cast<int>(extents.size());
    var.dimids.assign(extents.size(), -1);
    var.dim.assign(extents.size(), nullptr);
    var.extents.assign(extents.begin(), extents.end());
    var.chunksizes.assign(extents.size(), 0);
    maxima_of_[&var] = maxima;
    const hid_t ds = var.hdf_datasetid.get();
    // Datasets are opened with the file's chunk cache.
    const tl4_chunk_cache &cache = tl4_default_chunk_cache();
    var.cache_size = cache.size;
    var.cache_nelems = cache.nelems;
    var.cache_preemption = cache.preemption;
    var.file_cache = true;
    Hid dcpl;
    TL_TRY(hdf::h5d::get_create_plist(ds, &dcpl));
    TL_TRY(tl4_read_storage(dcpl.get(), var));
    TL_TRY(tl4_read_var_type(grp, type, var));
    TL_TRY(tl4_read_fill(file_, dcpl.get(), var));
    if (scale_dim != nullptr) {
      var.dimscale = true;
      scale_dim->coord_var = &var;
      var.dim[0] = scale_dim;
      // Other writers' coordinate variables of several dimensions carry no
      // "_Telvar4Coordinates"; their other axes are found as any variable's.
      if (var.ndims > 1 && atts.has(kCoordinatesAttribute))
        TL_TRY(
            tl4_read_coordinates(ds, static_cast<std::size_t>(var.ndims), &coordinates_of_[&var]));
    }
    if (scale_dim == nullptr || var.ndims > 1)
      TL_TRY(read_attached_scales(var, atts.has("DIMENSION_LIST")));
    TL_TRY(read_var_atts(var, atts));
    TL_TRY(var.hdf_datasetid.close());
    return tl4_adjust_var_cache(var);
  }

  [[nodiscard]] int read_attached_scales(tl4_var &var, bool listed) {
    if (listed) {
      TL_TRY(tl4_read_attached_scales(var.hdf_datasetid.get(), var.ndims, file_.fileno,
                                      &var.scale_ids, &var.has_scale_id));
    } else {
      var.scale_ids.assign(static_cast<std::size_t>(var.ndims), {});
      var.has_scale_id.assign(static_cast<std::size_t>(var.ndims), 0);
    }
    if (!var.dimscale) var.scale_attached.assign(var.has_scale_id.begin(), var.has_scale_id.end());
    return TL_OK;
  }

  [[nodiscard]] int read_var_atts(tl4_var &var, const AttributeNames &atts) {
    const hid_t ds = var.hdf_datasetid.get();
    for (const std::string &name : atts.names) {
      if (tl4_is_hidden_attribute(name)) continue;
      Hid attribute;
      TL_TRY(hdf::h5a::open(ds, name.c_str(), &attribute));
      TL_TRY(read_named_att(*var.group, var.att, path_in(*var.group, var.dataset_name()),
                            attribute.get(), name));
    }
    return TL_OK;
  }

  // Dimension ids stored in the file are kept (two scales storing one id
  // are damage); scales without one are numbered in the order they were
  // met, so that no two dimensions share an id.  Ids stop below the
  // largest int, so that the next one is one too.
  [[nodiscard]] int number_dimensions() {
    constexpr int kLastId = std::numeric_limits<int>::max();
    std::unordered_set<int> stored;
    int next = 0;
    for (const tl4_dim *dim : meet_order_) {
      if (dim->counted_id) continue;
      if (dim->dimid == kLastId || !stored.insert(dim->dimid).second) return TL_ERR_DIM_META;
      next = std::max(next, dim->dimid + 1);
    }
    // Scales without an id take the lowest ids no scale stores, so that
    // the ids of another writer's scales stay what they were once
    // dimensions were added to its file (which store theirs).
    int free_id = 0;
    for (tl4_dim *dim : meet_order_) {
      if (!dim->counted_id) continue;
      while (stored.count(free_id)) ++free_id;
      if (free_id == kLastId) return TL_ERR_DIM_META;
      dim->dimid = free_id++;
      next = std::max(next, free_id);
    }
    for (tl4_dim *dim : meet_order_) file_.dims_by_id.emplace(dim->dimid, dim);
    file_.next_dim_id = next;
    return TL_OK;
  }

  // Third pass: the dimension ids of every variable's axes.
  [[nodiscard]] int assign_dimids(tl4_group &grp) {
    for (auto &child : grp.children) TL_TRY(assign_dimids(*child));
    for (auto &var : grp.vars) TL_TRY(assign_var_dimids(grp, *var));
    return TL_OK;
  }

  [[nodiscard]] int assign_var_dimids(tl4_group &grp, tl4_var &var) {
    if (var.dimscale) {
      var.dimids[0] = var.dim[0]->dimid;
      const auto coordinates = coordinates_of_.find(&var);
      if (coordinates != coordinates_of_.end())
        return assign_coordinates(grp, var, coordinates->second);
    }
    for (int d = var.dimscale ? 1 : 0; d < var.ndims; ++d) {
      const auto axis = static_cast<std::size_t>(d);
      tl4_dim *dim = nullptr;
      if (axis < var.has_scale_id.size() && var.has_scale_id[axis])
        dim = visible_scale(grp, var.scale_ids[axis]);
      if (dim != nullptr && !fits(*dim, var, axis)) dim = nullptr;
      if (dim == nullptr) {
        // An axis without a scale of this file, or longer or shorter than
        // the fixed dimension of its scale, takes a phony dimension of its
        // own extent: its values are neither cut nor made up.  The dataset
        // keeps its form (nothing is attached to it later).
        TL_TRY(phony_dim(grp, var, axis, &dim));
        if (axis < var.scale_attached.size()) var.scale_attached[axis] = 1;
      }
      var.dim[axis] = dim;
      var.dimids[axis] = dim->dimid;
    }
    return TL_OK;
  }

  // Whether an axis has the length of a fixed dimension (an unlimited one
  // is as long as its longest variable).
  static bool fits(const tl4_dim &dim, const tl4_var &var, std::size_t axis) {
    return dim.unlimited || dim.len == var.extents[axis];
  }

  // The ids a coordinate variable of several dimensions stores; each must
  // name a dimension visible from its group.
  [[nodiscard]] int assign_coordinates(tl4_group &grp, tl4_var &var, const std::vector<int> &ids) {
    for (std::size_t d = 0; d < ids.size(); ++d) {
      tl4_dim *dim = nullptr;
      if (tl4_find_dim(grp, ids[d], &dim) != TL_OK) return TL_ERR_DIM_META;
      if (!fits(*dim, var, d)) TL_TRY(phony_dim(grp, var, d, &dim));
      var.dim[d] = dim;
      var.dimids[d] = dim->dimid;
    }
    return TL_OK;
  }

  tl4_dim *visible_scale(tl4_group &grp, const hdf::ObjectId &id) const {
    const auto it = scale_of_oid_.find(id);
    if (it == scale_of_oid_.end() || !tl4_is_within(grp, *it->second->group)) return nullptr;
    return it->second;
  }

  // The newest dimension of the group itself with this axis's length and
  // kind (fixed or unlimited), or a new "phony_dim_<id>".
  [[nodiscard]] int phony_dim(tl4_group &grp, tl4_var &var, std::size_t axis, tl4_dim **out) {
    const hsize_t extent = var.extents[axis];
    const bool unlimited = maxima_of_[&var][axis] == H5S_UNLIMITED;
    for (auto it = grp.dims.rbegin(); it != grp.dims.rend(); ++it)
      if ((*it)->len == extent && (*it)->unlimited == unlimited) {
        *out = it->get();
        return TL_OK;
      }
    if (file_.next_dim_id == std::numeric_limits<int>::max()) return TL_ERR_DIM_META;
    const int dimid = file_.next_dim_id++;
    tl4_dim &dim = tl4_add_dim(grp, "phony_dim_" + std::to_string(dimid), dimid);
    dim.len = extent;
    dim.unlimited = unlimited;
    *out = &dim;
    return TL_OK;
  }

  // An unlimited dimension is as long as the longest variable along it.
  void set_unlimited_lengths(tl4_group &grp) {
    for (auto &child : grp.children) set_unlimited_lengths(*child);
    for (auto &var : grp.vars)
      for (int d = 0; d < var->ndims; ++d) {
        tl4_dim *dim = var->dim[static_cast<std::size_t>(d)];
        if (dim != nullptr && dim->unlimited)
          dim->len = std::max(dim->len, var->extents[static_cast<std::size_t>(d)]);
      }
  }

  tl4_file &file_;
  const bool one_pass_;
  std::vector<tl4_omitted> links_omitted_;
  std::unordered_set<hdf::ObjectId, hdf::ObjectIdHash> visited_;
  std::unordered_map<const tl4_group *, std::vector<Link>> links_;
  std::map<std::pair<const tl4_group *, std::string>, tl4_group *> group_of_link_;
  std::unordered_map<hdf::ObjectId, tl4_dim *, hdf::ObjectIdHash> scale_of_oid_;
  std::vector<tl4_dim *> meet_order_;
  std::unordered_map<const tl4_var *, std::vector<int>> coordinates_of_;
  std::unordered_map<const tl4_var *, std::vector<hsize_t>>
      maxima_of_;  // of every axis, from the file
};

}  // namespace

// ---------------------------------------------------------------------------
// Create and open
// ---------------------------------------------------------------------------

namespace {

// For a parallel create or open: the file's communicator, after the
// processes agreed that they name the same file with the same mode and
// that each could go on so far (`status`).
[[nodiscard]] int join_processes(const tl4_parallel_args *parallel, const char *path, int mode,
                                 int status, par::CommPtr *comm) {
  if (parallel == nullptr) return status;
  TL_TRY(par::open_comm(*parallel, comm));
  const par::Digest same = par::Digest(par::Call::open)
                               .add(std::string_view(path))
                               .add(static_cast<std::uint64_t>(mode));
  return par::agree(**comm, status, same);
}

// The outcome of the create or open on every process: a file that opened
// here but failed elsewhere is closed again, so that no process goes on
// alone.
[[nodiscard]] int opened_everywhere(const tl4_file &file, int status) {
  if (!file.parallel()) return status;
  return par::agree(*file.comm, status, par::Digest(par::Call::open));
}

// Variables along an unlimited dimension move their data collectively on
// a parallel file: growing a dataset is a collective call in HDF5.
void default_parallel_access(tl4_group &grp) {
  for (auto &var : grp.vars) tl4_default_par_access(*var);
  for (auto &child : grp.children) default_parallel_access(*child);
}

// Opens the file of the record and reads it into the tree, in one pass or
// in two (Reader).
[[nodiscard]] int open_and_read(tl4_file &file, hid_t fapl, bool one_pass) {
  file.read_only = !(file.mode & TL_WRITE);
  const unsigned flags = file.read_only ? H5F_ACC_RDONLY : H5F_ACC_RDWR;
  TL_TRY(hdf::h5f::open(file.path.c_str(), flags, fapl, &file.hdf_fileid));
  TL_TRY(hdf::h5g::open(file.hdf_fileid.get(), "/", &file.root_grp->hdf_grpid));
  hdf::ObjectId root;
  TL_TRY(hdf::h5o::object_id(file.root_grp->hdf_grpid.get(), &root));
  file.fileno = root.fileno;
  return guarded([&] { return Reader(file, one_pass).read(); });
}

}  // namespace

int tl4_create_file(const char *path, int mode, tl4_file **out, const tl4_parallel_args *parallel) {
  TL_TRY(tl4_start_hdf5());
  const bool existed = path_exists(path);
  // Truncating a file a dataset of the process has open would empty it
  // below that dataset (HDF5 refuses its own open files, saying nothing).
  const int refusal = !existed                   ? TL_OK
                      : (mode & TL_NOCLOBBER)    ? TL_ERR_EXISTS
                      : is_open_in_process(path) ? TL_ERR_IN_USE
                                                 : TL_OK;
  par::CommPtr comm;
  TL_TRY(join_processes(parallel, path, mode, refusal, &comm));
  std::unique_ptr<tl4_file> file = tl4_add_file_info(path, mode | TL_WRITE);
  file->comm = std::move(comm);
  Hid fapl, fcpl;
  TL_TRY(make_file_access_list(true, file->comm.get(), &fapl));
  TL_TRY(tl4_file_creation_list(&fcpl));
  const unsigned flags = (mode & TL_NOCLOBBER) ? H5F_ACC_EXCL : H5F_ACC_TRUNC;
  int status = report_as(TL_ERR_FILE_META,
                         hdf::h5f::create(path, flags, fcpl.get(), fapl.get(), &file->hdf_fileid));
  if (status == TL_OK)
    status = report_as(TL_ERR_FILE_META,
                       hdf::h5g::open(file->hdf_fileid.get(), "/", &file->root_grp->hdf_grpid));
  hdf::ObjectId root;
  if (status == TL_OK && hdf::h5o::object_id(file->root_grp->hdf_grpid.get(), &root) == TL_OK)
    file->fileno = root.fileno;
  status = opened_everywhere(*file, status);
  if (status != TL_OK) {
    const bool first = !file->parallel() || par::rank(*file->comm) == 0;
    discard(file);
    // Nothing of a file this call made is left behind.
    if (!existed && first) std::remove(path);
    return status;
  }
  file->flags |= TL4_INDEF;
  file->open_mark.mark_path(path);
  *out = file.release();
  return TL_OK;
}

int tl4_open_file(const char *path, int mode, tl4_file **out, const tl4_parallel_args *parallel) {
  TL_TRY(tl4_start_hdf5());
  // Another handle on the file may have appends gathered; the reader
  // must find them in it.
  const int flushed = tl4_flush_all_records();
  par::CommPtr comm;
  TL_TRY(join_processes(parallel, path, mode, flushed, &comm));
  std::unique_ptr<tl4_file> file = tl4_add_file_info(path, mode);
  file->comm = std::move(comm);
  Hid fapl;
  TL_TRY(make_file_access_list(false, file->comm.get(), &fapl));
  int status = open_and_read(*file, fapl.get(), true);
  if (file->user_type_met) {
    comm = std::move(file->comm);
    discard(file);
    file = tl4_add_file_info(path, mode);
    file->comm = std::move(comm);
    status = open_and_read(*file, fapl.get(), false);
  }
  status = opened_everywhere(*file, status);
  if (status != TL_OK) {
    discard(file);
    return status;
  }
  if (file->parallel()) default_parallel_access(*file->root_grp);
  file->open_mark.mark_path(path);
  *out = file.release();
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Define mode, sync, close
// ---------------------------------------------------------------------------

int tl4_redef(tl4_file &file) {
  if (file.in_define_mode()) return TL_ERR_IN_DEFINE;
  if (file.read_only) return TL_ERR_READ_ONLY;
  TL_TRY(tl4_flush_file_records(file));
  file.flags |= TL4_INDEF;
  file.redef = true;
  return TL_OK;
}

namespace {

// Before a write-out of a parallel file, the processes agree that each can
// make it (`status`) and that their definitions are the same: what differs
// is written by none.  A file opened read-only writes nothing.
[[nodiscard]] int agree_on_write_out(const tl4_file &file, int status) {
  if (!file.parallel() || file.read_only) return status;
  par::Vote v;
  v.status = status;
  v.digest = par::definitions_digest(file);
  return par::vote(*file.comm, v).status;
}

[[nodiscard]] int sync_file(tl4_file &file, bool closing);

}  // namespace

int tl4_enddef(tl4_file &file) {
  TL_TRY(agree_on_write_out(file, file.in_define_mode() ? TL_OK : TL_ERR_NOT_IN_DEFINE));
  file.flags &= ~TL4_INDEF;
  file.redef = false;
  return sync_file(file, false);
}

namespace {

[[nodiscard]] int sync_file(tl4_file &file, bool closing) {
  if (file.in_define_mode()) {
    if (file.classic_model()) return TL_ERR_IN_DEFINE;
    file.flags &= ~TL4_INDEF;
    file.redef = false;
  }
  if (file.read_only) return TL_OK;
  TL_TRY(tl4_flush_file_records(file));
  TL_TRY(tl4_write_metadata(file, closing));
  const int flushed = hdf::h5f::flush(file.hdf_fileid.get(), H5F_SCOPE_GLOBAL);
  if (file.write_out_failure == TL_OK) file.write_out_failure = flushed;
  return file.write_out_failure;
}

}  // namespace

int tl4_sync(tl4_file &file) {
  const bool refused = file.in_define_mode() && file.classic_model();
  TL_TRY(agree_on_write_out(file, refused ? TL_ERR_IN_DEFINE : TL_OK));
  return sync_file(file, false);
}

namespace {

// The processes of a parallel file close (or abort) it together: each
// votes until every one is ending, so that one still in another collective
// call is answered (TL_ERR_PAR_MISMATCH there) and comes to close too.
// The pending definitions are written only when every process closes and
// they are the same everywhere; *status is then TL_OK, else the reason
// they are not written (TL_OK for an abort).
bool write_out_together(const tl4_file &file, bool abort, int *status) {
  par::Vote v;
  v.ending = true;
  v.aborting = abort;
  v.digest =
      abort || file.read_only ? par::Digest(par::Call::end).value() : par::definitions_digest(file);
  par::Outcome o;
  do {
    o = par::vote(*file.comm, v);
  } while (!o.all_ending);
  const bool written = !abort && !file.read_only && o.status == TL_OK && !o.any_aborting;
  *status = abort || written ? TL_OK : o.status != TL_OK ? o.status : TL_ERR_PAR_MISMATCH;
  if (file.read_only) *status = TL_OK;
  return written;
}

}  // namespace

int tl4_close_file(tl4_file *file, bool abort, bool *released) {
  hdf::silence_this_thread();
  *released = false;
  int status = TL_OK;
  if (file->parallel()) {
    // Every process closes: a failed write-out is reported, not retried.
    const bool write_out = write_out_together(*file, abort, &status);
    file->flags &= ~TL4_INDEF;
    if (write_out) status = sync_file(*file, true);
  } else if (!file->read_only && !abort) {
    file->flags &= ~TL4_INDEF;
    TL_TRY(sync_file(*file, true));
  } else if (!file->read_only) {
    // What an abort leaves is what HDF5 was given: the gathered appends too.
    (void)tl4_flush_file_records(*file);
  }
  file->flags &= ~TL4_INDEF;
  std::unique_ptr<tl4_file> owned(file);
  Hid hdf_file = std::move(owned->hdf_fileid);
  const int earlier_failure = owned->write_out_failure;
  owned.reset();
  *released = true;
  const int closed = hdf::close_file(hdf_file);
  if (status != TL_OK) return status;
  return closed != TL_OK ? closed : earlier_failure;
}

int tl4_parallel_usable(const tl4_parallel_args &parallel) { return par::usable(parallel); }

int tl4_refuse_collective(tl4_file &file, int status) {
  if (!file.parallel()) return status;
  return par::agree(*file.comm, status, par::Digest(par::Call::end));
}

bool tl4_is_new(const tl4_file &file) { return file.in_define_mode() && !file.redef; }
bool tl4_is_classic_model(const tl4_file &file) { return file.classic_model(); }
const char *tl4_path(const tl4_file &file) { return file.path.c_str(); }

int tl4_set_fill(tl4_file &file, int fillmode, int *old_modep) {
  if (file.read_only) return TL_ERR_READ_ONLY;
  if (fillmode != TL_FILL && fillmode != TL_NOFILL) return TL_ERR_INVALID_ARG;
  if (old_modep) *old_modep = file.fill_mode;
  file.fill_mode = fillmode;
  return TL_OK;
}

int tl4_inq(const tl4_target &target, int *ndimsp, int *nvarsp, int *nattsp, int *unlimdimidp) {
  const tl4_group &grp = target.group;
  if (ndimsp) *ndimsp = static_cast<int>(grp.dims.size());
  if (nvarsp) *nvarsp = grp.nvars();
  if (nattsp) *nattsp = static_cast<int>(grp.att.size());
  if (unlimdimidp) {
    // The group's earliest unlimited dimension.
    *unlimdimidp = -1;
    for (const auto &dim : grp.dims)
      if (dim->unlimited) {
        *unlimdimidp = dim->dimid;
        break;
      }
  }
  return TL_OK;
}

int tl4_inq_format(const tl4_file &file, int *formatp) {
  *formatp = file.classic_model() ? TL_FORMAT_ENHANCED_CLASSIC : TL_FORMAT_ENHANCED;
  return TL_OK;
}

int tl4_num_omitted(const tl4_file &file) { return static_cast<int>(file.omitted.size()); }

int tl4_inq_omitted(const tl4_file &file, int index, std::string_view *path,
                    std::string_view *reason) {
  if (index < 0 || index >= tl4_num_omitted(file)) return TL_ERR_INVALID_ARG;
  const tl4_omitted &omitted = file.omitted[static_cast<std::size_t>(index)];
  *path = omitted.path;
  *reason = omitted.reason;
  return TL_OK;
}

int tl4_after_last_close() {
  hdf::silence_this_thread();
  return hdf::release();
}

void tl4_enter_thread() noexcept { hdf::silence_this_thread(); }

void tl4_set_default_chunk_cache(std::size_t size, std::size_t nelems, float preemption) {
  tl4_default_chunk_cache() = {size, nelems, preemption};
}

void tl4_get_default_chunk_cache(std::size_t *sizep, std::size_t *nelemsp, float *preemptionp) {
  const tl4_chunk_cache &cache = tl4_default_chunk_cache();
  if (sizep) *sizep = cache.size;
  if (nelemsp) *nelemsp = cache.nelems;
  if (preemptionp) *preemptionp = cache.preemption;
}

}  // namespace telvar
