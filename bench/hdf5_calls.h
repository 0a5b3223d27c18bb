// HDF5 calls shared by the reference programs: checked ids and statuses,
// and files made and opened the way the library makes and opens them
// (creation order tracked and indexed), each with its program's access
// list.
#pragma once

#include <hdf5.h>

#include <string>

#include "bench/harness.h"

namespace bench::h5 {

inline hid_t ok_id(hid_t id, const char *call) {
  check(id >= 0, call);
  return id;
}

inline void ok(herr_t status, const char *call) { check(status >= 0, call); }

inline constexpr unsigned kCreationOrder = H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED;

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

}  // namespace bench::h5
