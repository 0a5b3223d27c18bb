// The baseline of the metadata workloads: the same definitions in a plain
// HDF5 file (the 1.8 interface), 2000 datasets of the same shape with the
// same five attributes each, created, then reopened and walked: every
// dataset's name, type and extent and every attribute's name, type, size
// and value.
#include <hdf5.h>

#include <array>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/hdf5_calls.h"

namespace {

using bench::Workload;

using bench::h5::ok;
using bench::h5::ok_id;

// ---------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------

void put_text_attribute(hid_t object, const char *name, const std::string &text) {
  // H5T_C_S1 is a predefined type that cannot be altered, so its size is set on a copy.
  const hid_t type = ok_id(H5Tcopy(H5T_C_S1), "H5Tcopy");
  // The type is as long as the text, with no terminator: "m s-1 K" takes 7 bytes. HDF5 rejects a
  // size of 0, so text must not be empty.
  ok(H5Tset_size(type, text.size()), "H5Tset_size");
  const hid_t space = ok_id(H5Screate(H5S_SCALAR), "H5Screate");
  const hid_t attr =
      ok_id(H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT), "H5Acreate2");
  ok(H5Awrite(attr, type, text.data()), "H5Awrite");
  ok(H5Aclose(attr), "H5Aclose");
  ok(H5Sclose(space), "H5Sclose");
  ok(H5Tclose(type), "H5Tclose");
}

// Makes a one-dimensional attribute of n values, even for n = 1. values must hold n elements of
// mem_type; HDF5 converts them to file_type, here big-endian, as it writes.
void put_number_attribute(hid_t object, const char *name, hid_t file_type, hid_t mem_type,
                          hsize_t n, const void *values) {
  const hid_t space = ok_id(H5Screate_simple(1, &n, nullptr), "H5Screate_simple");
  const hid_t attr =
      ok_id(H5Acreate2(object, name, file_type, space, H5P_DEFAULT, H5P_DEFAULT), "H5Acreate2");
  ok(H5Awrite(attr, mem_type, values), "H5Awrite");
  ok(H5Aclose(attr), "H5Aclose");
  ok(H5Sclose(space), "H5Sclose");
}

void define_datasets(hid_t file, const std::vector<std::string> &names) {
  const std::array<hsize_t, 2> shape{bench::kMetaRows, bench::kMetaCols};
  // One dataspace serves every dataset, since each creation stores its own copy of the extent; it
  // is closed after the loop.
  const hid_t space = ok_id(H5Screate_simple(2, shape.data(), nullptr), "H5Screate_simple");
  const double scale = 0.5;
  const std::array<float, 2> range{-100.0f, 100.0f};
  for (std::size_t v = 0; v < names.size(); ++v) {
    // Only the definition is made: no values are written to the dataset, so the run measures
    // metadata.
    const hid_t dset = ok_id(H5Dcreate2(file, names[v].c_str(), H5T_IEEE_F32BE, space, H5P_DEFAULT,
                                        H5P_DEFAULT, H5P_DEFAULT),
                             "H5Dcreate2");
    const int code = static_cast<int>(v);
    put_text_attribute(dset, "units", "m s-1 K");
    put_text_attribute(dset, "long_name", names[v]);
    put_number_attribute(dset, "scale_factor", H5T_IEEE_F64BE, H5T_NATIVE_DOUBLE, 1, &scale);
    put_number_attribute(dset, "valid_range", H5T_IEEE_F32BE, H5T_NATIVE_FLOAT, 2, range.data());
    put_number_attribute(dset, "code", H5T_STD_I32BE, H5T_NATIVE_INT, 1, &code);
    ok(H5Dclose(dset), "H5Dclose");
  }
  ok(H5Sclose(space), "H5Sclose");
}

void create_file(const std::string &path, const std::vector<std::string> &names) {
  const hid_t file =
      ok_id(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), "H5Fcreate");
  define_datasets(file, names);
  // Closing is part of the work. Every object identifier has been released by now; one left open
  // would by default keep the file open past this call.
  ok(H5Fclose(file), "H5Fclose");
}

// ---------------------------------------------------------------------------
// The walk
// ---------------------------------------------------------------------------

std::uint64_t read_attribute(hid_t dset, hsize_t index) {
  // "." is the dataset itself, and index counts its attributes in increasing order of name, not in
  // order of creation.
  const hid_t attr =
      ok_id(H5Aopen_by_idx(dset, ".", H5_INDEX_NAME, H5_ITER_INC, index, H5P_DEFAULT, H5P_DEFAULT),
            "H5Aopen_by_idx");
  std::array<char, 257> name{};
  ok_id(H5Aget_name(attr, name.size(), name.data()), "H5Aget_name");
  const hid_t type = ok_id(H5Aget_type(attr), "H5Aget_type");
  const hid_t space = ok_id(H5Aget_space(attr), "H5Aget_space");
  const hssize_t n = H5Sget_simple_extent_npoints(space);
  // The limit is the length of the values buffer below; the test also catches the negative count
  // that HDF5 returns on failure. The file's attributes hold 1 or 2 values.
  bench::check(n > 0 && n <= 8, "unexpected attribute size");
  std::uint64_t seen = static_cast<std::uint64_t>(n) + static_cast<unsigned char>(name[0]);
  if (H5Tget_class(type) == H5T_STRING) {
    std::array<char, 256> text{};
    // Must come before the read, which fills as many bytes as the type is long.
    bench::check(H5Tget_size(type) <= text.size(), "attribute text too long");
    ok(H5Aread(attr, type, text.data()), "H5Aread");
    seen += static_cast<unsigned char>(text[0]);
  } else {
    std::array<double, 8> values{};
    // HDF5 converts whatever number type is stored, so one buffer serves the float, double and int
    // attributes.
    ok(H5Aread(attr, H5T_NATIVE_DOUBLE, values.data()), "H5Aread");
    seen += static_cast<std::uint64_t>(values[0]);
  }
  ok(H5Sclose(space), "H5Sclose");
  ok(H5Tclose(type), "H5Tclose");
  ok(H5Aclose(attr), "H5Aclose");
  return seen;
}

std::uint64_t walk_dataset(hid_t file, hsize_t index) {
  const hid_t dset = bench::h5::open_dataset_at(file, H5_INDEX_NAME, index);
  const hid_t type = ok_id(H5Dget_type(dset), "H5Dget_type");
  const hid_t space = ok_id(H5Dget_space(dset), "H5Dget_space");
  // Room for 32 dimensions, the highest rank HDF5 allows. Zero-filled, so dims[0] is 0 for a
  // scalar.
  std::array<hsize_t, 32> dims{};
  const int rank = H5Sget_simple_extent_ndims(space);
  bench::check(rank >= 0 && rank <= 32, "H5Sget_simple_extent_ndims");
  ok(H5Sget_simple_extent_dims(space, dims.data(), nullptr), "H5Sget_simple_extent_dims");
  // For a dataset made above: class 1 (H5T_FLOAT) + size 4 + 4 rows = 9, before its attributes are
  // added.
  std::uint64_t seen = H5Tget_class(type) + H5Tget_size(type) + dims[0];
  H5O_info_t info;
  ok(H5Oget_info(dset, &info), "H5Oget_info");
  for (hsize_t a = 0; a < info.num_attrs; ++a) seen += read_attribute(dset, a);
  ok(H5Sclose(space), "H5Sclose");
  ok(H5Tclose(type), "H5Tclose");
  ok(H5Dclose(dset), "H5Dclose");
  return seen;
}

void walk_file(const std::string &path) {
  const hid_t file = ok_id(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), "H5Fopen");
  H5G_info_t info;
  ok(H5Gget_info(file, &info), "H5Gget_info");
  // The file identifier stands for the root group, so its links are the datasets.
  bench::check(info.nlinks == bench::kMetaVars, "wrong number of datasets");
  std::uint64_t seen = 0;
  for (hsize_t i = 0; i < info.nlinks; ++i) seen += walk_dataset(file, i);
  ok(H5Fclose(file), "H5Fclose");
  // Uses the sum, so the compiler cannot drop the walk's results.
  bench::keep(seen);
}

// ---------------------------------------------------------------------------

std::vector<Workload> hdf5_workloads(const std::string &dir) {
  // Static because the work and setup functions use it after this function has returned; they
  // capture only the paths, by value.
  static const std::vector<std::string> names = bench::meta_var_names();
  // Starts the library here, outside the clock.
  ok(H5open(), "H5open");
  const std::string create_path = dir + "/hdf5-meta-create.h5";
  const std::string open_path = dir + "/hdf5-meta-open.h5";
  Workload create;
  create.name = "hdf5-meta-create";
  // One operation is one dataset: a median of 0.02 s gives 10000 ns/op. bytes stays 0, so no MB/s
  // is printed.
  create.ops = bench::kMetaVars;
  // Removing the old file untimed keeps its truncation out of the measured creation.
  create.prepare = [create_path] { bench::remove_file(create_path); };
  create.work = [create_path] { create_file(create_path, names); };
  Workload open;
  open.name = "hdf5-meta-open";
  open.ops = bench::kMetaVars;
  // Made once, before the warm-up; every run then reopens this same file.
  open.setup = [open_path] { create_file(open_path, names); };
  open.work = [open_path] { walk_file(open_path); };
  return {create, open};
}

}  // namespace

int main(int argc, char **argv) { return bench::run_main(argc, argv, hdf5_workloads); }
