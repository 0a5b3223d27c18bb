// A file made with HDF5's own calls after the enhanced conventions (creation
// order tracked and indexed, dimension-only scales with their ids, every
// dataset attached to its scales, five attributes each), for the open
// benchmarks of both sides.  Made outside the clock.
#pragma once

#include <hdf5.h>
#include <hdf5_hl.h>

#include <string>
#include <vector>

#include "bench/enhanced_shapes.h"
#include "bench/harness.h"
#include "bench/hdf5_calls.h"

namespace bench::enhanced {

using h5::ok_id;

// Makes a property list for files or datasets that records the order in which things are created.
// The caller owns the list and closes it with H5Pclose.
inline hid_t creation_order_list(hid_t cls) {
  const hid_t list = ok_id(H5Pcreate(cls), "H5Pcreate");
  // HDF5 accepts the index only together with tracking, so both flags are set.
  const unsigned order = H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED;
  // Link order is a property of groups. A file creation list has it for the root group, while a
  // dataset creation list does not and the call would fail on it.
  if (cls == H5P_FILE_CREATE)
    h5::ok(H5Pset_link_creation_order(list, order), "H5Pset_link_creation_order");
  h5::ok(H5Pset_attr_creation_order(list, order), "H5Pset_attr_creation_order");
  return list;
}

// Stores the text as one fixed-length string whose type is exactly as long as the text, 10 bytes
// for "variable_0". HDF5 refuses a size of zero, so the text must not be empty.
inline void put_text_attribute(hid_t object, const char *name, const std::string &text) {
  const hid_t type = ok_id(H5Tcopy(H5T_C_S1), "H5Tcopy");
  h5::ok(H5Tset_size(type, text.size()), "H5Tset_size");
  h5::ok(H5Tset_strpad(type, H5T_STR_NULLTERM), "H5Tset_strpad");
  const hid_t space = ok_id(H5Screate(H5S_SCALAR), "H5Screate");
  const hid_t attr =
      ok_id(H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT), "H5Acreate2");
  h5::ok(H5Awrite(attr, type, text.data()), "H5Awrite");
  H5Aclose(attr);
  H5Sclose(space);
  H5Tclose(type);
}

// Writes a one-dimensional attribute even for a single value. The same type describes file and
// memory, so values must point to n elements of it and no conversion takes place.
inline void put_number_attribute(hid_t object, const char *name, hid_t type, hsize_t n,
                                 const void *values) {
  const hid_t space = ok_id(H5Screate_simple(1, &n, nullptr), "H5Screate_simple");
  const hid_t attr =
      ok_id(H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT), "H5Acreate2");
  h5::ok(H5Awrite(attr, type, values), "H5Awrite");
  H5Aclose(attr);
  H5Sclose(space);
}

// The five attributes of every variable.
inline void put_variable_attributes(hid_t dset, const std::string &name, int code) {
  // The order is kept in the file through the creation-order property, so it follows define_file
  // from units to code.
  put_text_attribute(dset, "units", kUnits);
  put_text_attribute(dset, "long_name", name);
  put_number_attribute(dset, "scale_factor", H5T_NATIVE_DOUBLE, 1, &kScale);
  put_number_attribute(dset, "valid_range", H5T_NATIVE_FLOAT, 2, kRange);
  put_number_attribute(dset, "code", H5T_NATIVE_INT, 1, &code);
}

// A dimension-only scale of a fixed length with its id.
inline hid_t make_dim_scale(hid_t file, const char *name, hsize_t len, int dimid) {
  const hid_t dcpl = creation_order_list(H5P_DATASET_CREATE);
  // Each attached dataset adds an entry to the scale's REFERENCE_LIST, and an attribute in the
  // object header cannot pass 64 KB. A compact limit of zero moves attributes to dense storage,
  // which has no such limit.
  h5::ok(H5Pset_attr_phase_change(dcpl, 0, 0), "H5Pset_attr_phase_change");
  const hid_t space = ok_id(H5Screate_simple(1, &len, nullptr), "H5Screate_simple");
  const hid_t scale = ok_id(
      H5Dcreate2(file, name, H5T_IEEE_F32BE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT), "H5Dcreate2");
  // The length is right-aligned in ten characters, so for rows the name ends in nine blanks and a
  // 4.
  h5::ok(H5DSset_scale(scale, dim_only_scale_name(len).c_str()), "H5DSset_scale");
  const hid_t scalar = ok_id(H5Screate(H5S_SCALAR), "H5Screate");
  const hid_t attr =
      ok_id(H5Acreate2(scale, "_Telvar4Dimid", H5T_NATIVE_INT, scalar, H5P_DEFAULT, H5P_DEFAULT),
            "H5Acreate2");
  h5::ok(H5Awrite(attr, H5T_NATIVE_INT, &dimid), "H5Awrite");
  H5Aclose(attr);
  H5Sclose(scalar);
  H5Sclose(space);
  H5Pclose(dcpl);
  // The scale is returned open, because H5DSattach_scale needs its id; the caller closes it.
  return scale;
}

// The file access list the library uses (1.8 formats).
inline hid_t file_access_list() {
  const hid_t fapl = ok_id(H5Pcreate(H5P_FILE_ACCESS), "H5Pcreate");
  h5::ok(H5Pset_libver_bounds(fapl, H5F_LIBVER_V18, H5F_LIBVER_V18), "H5Pset_libver_bounds");
  return fapl;
}

// Defines names.size() datasets on the two scales; one attach per axis as
// HDF5's dimension-scale calls do it.
inline void define_conventional(hid_t file, const std::vector<std::string> &names) {
  // The scales are made before the datasets, which puts them first in the tracked link order, with
  // ids 0 and 1.
  const hid_t rows = make_dim_scale(file, "rows", kRows, 0);
  const hid_t cols = make_dim_scale(file, "cols", kCols, 1);
  const hsize_t shape[2] = {kRows, kCols};
  const hid_t space = ok_id(H5Screate_simple(2, shape, nullptr), "H5Screate_simple");
  const hid_t dcpl = creation_order_list(H5P_DATASET_CREATE);
  for (std::size_t v = 0; v < names.size(); ++v) {
    const hid_t dset = ok_id(
        H5Dcreate2(file, names[v].c_str(), H5T_NATIVE_FLOAT, space, H5P_DEFAULT, dcpl, H5P_DEFAULT),
        "H5Dcreate2");
    put_variable_attributes(dset, names[v], static_cast<int>(v));
    // The last argument is the axis: rows has length 4 on axis 0, cols length 8 on axis 1.
    // Attaching after the five attributes places DIMENSION_LIST behind them in creation order.
    h5::ok(H5DSattach_scale(dset, rows, 0), "H5DSattach_scale");
    h5::ok(H5DSattach_scale(dset, cols, 1), "H5DSattach_scale");
    H5Dclose(dset);
  }
  H5Pclose(dcpl);
  H5Sclose(space);
  H5Dclose(cols);
  H5Dclose(rows);
}

inline void make_conventions_file(const std::string &path, std::size_t count) {
  const hid_t fcpl = creation_order_list(H5P_FILE_CREATE);
  const hid_t fapl = file_access_list();
  const hid_t file = ok_id(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, fapl), "H5Fcreate");
  define_conventional(file, var_names(count));
  // The close is checked because it can still have to write metadata out. HDF5 keeps a file open
  // while objects in it are open, so define_conventional has closed its own by now.
  h5::ok(H5Fclose(file), "H5Fclose");
  H5Pclose(fapl);
  H5Pclose(fcpl);
}

}  // namespace bench::enhanced
