// Raw HDF5 files made by the tests themselves: the files of other writers
// and hostile ones, to open with the library.
#pragma once

#include <hdf5.h>
#include <hdf5_hl.h>

#include <string>
#include <utility>
#include <vector>

namespace telvar::testing {

// Closes an HDF5 id of any kind.
class H5 {
 public:
  H5(hid_t id = -1) : id_(id) {}  // NOLINT: converts from the calls' results
  H5(const H5 &) = delete;
  H5 &operator=(const H5 &) = delete;
  H5(H5 &&o) noexcept : id_(std::exchange(o.id_, -1)) {}
  ~H5() { close(); }
  operator hid_t() const { return id_; }  // NOLINT
  void close() {
    if (id_ < 0) return;
    switch (H5Iget_type(id_)) {
      case H5I_FILE:
        H5Fclose(id_);
        break;
      case H5I_GROUP:
        H5Gclose(id_);
        break;
      case H5I_DATASET:
        H5Dclose(id_);
        break;
      case H5I_DATATYPE:
        H5Tclose(id_);
        break;
      case H5I_DATASPACE:
        H5Sclose(id_);
        break;
      case H5I_ATTR:
        H5Aclose(id_);
        break;
      case H5I_GENPROP_LST:
        H5Pclose(id_);
        break;
      default:
        break;
    }
    id_ = -1;
  }

 private:
  hid_t id_;
};

// A new file; with creation order tracked and indexed as the library makes
// its files, or without (as many other writers do).
inline H5 new_h5_file(const std::string &path, bool creation_order = true) {
  H5 fcpl = H5Pcreate(H5P_FILE_CREATE);
  if (creation_order) {
    H5Pset_link_creation_order(fcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
    H5Pset_attr_creation_order(fcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
  }
  return H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, H5P_DEFAULT);
}

inline H5 new_h5_group(hid_t loc, const char *name, bool creation_order = true) {
  H5 gcpl = H5Pcreate(H5P_GROUP_CREATE);
  if (creation_order) {
    H5Pset_link_creation_order(gcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
    H5Pset_attr_creation_order(gcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
  }
  return H5Gcreate2(loc, name, H5P_DEFAULT, gcpl, H5P_DEFAULT);
}

// A dataset of the given extents; a maximum of 0 stands for unlimited
// (such datasets are chunked).
inline H5 new_h5_dataset(hid_t loc, const char *name, hid_t type, std::vector<hsize_t> dims,
                         std::vector<hsize_t> maxdims = {}) {
  H5 dcpl = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_attr_creation_order(dcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
  if (maxdims.empty()) maxdims = dims;
  std::vector<hsize_t> chunk(dims.size(), 4);
  bool chunked = false;
  for (auto &m : maxdims)
    if (m == 0) {
      m = H5S_UNLIMITED;
      chunked = true;
    }
  if (chunked) H5Pset_chunk(dcpl, static_cast<int>(dims.size()), chunk.data());
  H5 space = dims.empty()
                 ? H5Screate(H5S_SCALAR)
                 : H5Screate_simple(static_cast<int>(dims.size()), dims.data(), maxdims.data());
  return H5Dcreate2(loc, name, type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
}

// An attribute of count values (count 0: scalar).
inline void put_h5_attr(hid_t obj, const char *name, hid_t type, const void *values,
                        hsize_t count) {
  H5 space = count == 0 ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &count, nullptr);
  H5 attr = H5Acreate2(obj, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
  H5Awrite(attr, type, values);
}

inline void put_h5_int_attr(hid_t obj, const char *name, std::vector<int> values,
                            bool scalar = false) {
  put_h5_attr(obj, name, H5T_NATIVE_INT, values.data(), scalar ? 0 : values.size());
}

// Ids of HDF5 objects still open anywhere in the process.
inline ssize_t open_h5_objects() { return H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL); }
inline ssize_t open_h5_datasets() { return H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_DATASET); }

// An id of the given kind (H5F_OBJ_DATASET, H5F_OBJ_GROUP ...) open in the
// process under a path such as "/v" (a library's own, looked at from
// outside), or -1.  Not owned: the caller must not close it.
inline hid_t open_h5_object_at(unsigned kind, const std::string &path) {
  const ssize_t count = H5Fget_obj_count(H5F_OBJ_ALL, kind);
  if (count <= 0) return -1;
  std::vector<hid_t> ids(static_cast<std::size_t>(count));
  const ssize_t listed = H5Fget_obj_ids(H5F_OBJ_ALL, kind, ids.size(), ids.data());
  for (ssize_t i = 0; i < listed; ++i) {
    char name[512] = {0};
    if (H5Iget_name(ids[static_cast<std::size_t>(i)], name, sizeof name) > 0 && path == name)
      return ids[static_cast<std::size_t>(i)];
  }
  return -1;
}

}  // namespace telvar::testing
