// HDF5 calls shared by the reference programs: checked ids and statuses,
// and files made and opened the way the library makes and opens them
// (creation order tracked and indexed), each with its program's access
// list.
#pragma once

#include <hdf5.h>

#include <array>
#include <string>

#include "bench/harness.h"

namespace bench::h5 {

inline hid_t ok_id(hid_t id, const char *call) {
  check(id >= 0, call);
  return id;
}

inline void ok(herr_t status, const char *call) { check(status >= 0, call); }

inline constexpr unsigned kCreationOrder = H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED;

// The file access list the library gives its files: strong close, the
// file-level chunk cache (32 MB, 1000 slots), file locking, the 1.8 formats.
inline hid_t library_file_access_list() {
  const hid_t fapl = ok_id(H5Pcreate(H5P_FILE_ACCESS), "H5Pcreate");
  ok(H5Pset_fclose_degree(fapl, H5F_CLOSE_STRONG), "H5Pset_fclose_degree");
  ok(H5Pset_cache(fapl, 0, 1000, 32000000, 0.75), "H5Pset_cache");
  ok(H5Pset_file_locking(fapl, 1, 1), "H5Pset_file_locking");
  ok(H5Pset_libver_bounds(fapl, H5F_LIBVER_V18, H5F_LIBVER_V18), "H5Pset_libver_bounds");
  return fapl;
}

// A dataset creation list with the fill value and creation order.
template <class T>
hid_t creation_list(hid_t memory_type, T fill) {
  const hid_t dcpl = ok_id(H5Pcreate(H5P_DATASET_CREATE), "H5Pcreate");
  ok(H5Pset_attr_creation_order(dcpl, kCreationOrder), "H5Pset_attr_creation_order");
  ok(H5Pset_fill_value(dcpl, memory_type, &fill), "H5Pset_fill_value");
  return dcpl;
}

// Takes ownership of fapl.
inline hid_t create_file(const std::string &path, hid_t fapl) {
  const hid_t fcpl = ok_id(H5Pcreate(H5P_FILE_CREATE), "H5Pcreate");
  ok(H5Pset_link_creation_order(fcpl, kCreationOrder), "H5Pset_link_creation_order");
  ok(H5Pset_attr_creation_order(fcpl, kCreationOrder), "H5Pset_attr_creation_order");
  const hid_t file = ok_id(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, fapl), "H5Fcreate");
  ok(H5Pclose(fcpl), "H5Pclose");
  ok(H5Pclose(fapl), "H5Pclose");
  return file;
}

// Takes ownership of fapl.
inline hid_t open_file(const std::string &path, hid_t fapl) {
  const hid_t file = ok_id(H5Fopen(path.c_str(), H5F_ACC_RDONLY, fapl), "H5Fopen");
  ok(H5Pclose(fapl), "H5Pclose");
  return file;
}

// An open file and one dataset of it, closed together.
struct OpenDataset {
  hid_t file = -1;
  hid_t dataset = -1;
  void close() {
    ok(H5Dclose(dataset), "H5Dclose");
    ok(H5Fclose(file), "H5Fclose");
  }
};

// The dataset at index i of a group's links in the given order, opened by
// its name as a reader walking the group does.
inline hid_t open_dataset_at(hid_t group, H5_index_t order, hsize_t i) {
  std::array<char, 257> name{};
  ok_id(
      H5Lget_name_by_idx(group, ".", order, H5_ITER_INC, i, name.data(), name.size(), H5P_DEFAULT),
      "H5Lget_name_by_idx");
  return ok_id(H5Dopen2(group, name.data(), H5P_DEFAULT), "H5Dopen2");
}

}  // namespace bench::h5
