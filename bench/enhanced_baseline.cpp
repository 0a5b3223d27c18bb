// The HDF5 baselines of the enhanced-file workloads: the same work with
// HDF5's own calls, in the same layout the library writes (1.8 formats,
// creation order tracked and indexed, dimension scales attached).
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "bench/enhanced_fixture.h"
#include "bench/harness.h"

namespace {

namespace shapes = bench::enhanced;
using bench::Workload;
namespace h5 = bench::h5;
using bench::h5::ok_id;

// The shortest path through HDF5: two property lists, one H5Fcreate and one H5Fclose, with no
// object made in the file. The "hdf5-create-close" and "hdf5-create-close-release" workloads both
// run it.
void create_close(const std::string &path) {
  const hid_t fcpl = shapes::creation_order_list(H5P_FILE_CREATE);
  const hid_t fapl = shapes::file_access_list();
  // With the strong degree, H5Fclose also closes objects still open in the file instead of putting
  // off the real close until they are gone.
  h5::ok(H5Pset_fclose_degree(fapl, H5F_CLOSE_STRONG), "H5Pset_fclose_degree");
  // The first 1 turns file locking on; the second lets HDF5 carry on where the file system has
  // locking disabled.
  h5::ok(H5Pset_file_locking(fapl, 1, 1), "H5Pset_file_locking");
  const hid_t file = ok_id(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, fapl), "H5Fcreate");
  h5::ok(H5Fclose(file), "H5Fclose");
  H5Pclose(fapl);
  H5Pclose(fcpl);
}

// Returns a number made from what was read: the first byte of the name plus the first byte or
// element of the value. An attribute "code" holding 5 gives 99 + 5 = 104. The index counts
// attributes in creation order from 0.
std::uint64_t read_attribute(hid_t dset, hsize_t index) {
  const hid_t attr = ok_id(
      H5Aopen_by_idx(dset, ".", H5_INDEX_CRT_ORDER, H5_ITER_INC, index, H5P_DEFAULT, H5P_DEFAULT),
      "H5Aopen_by_idx");
  // Room for 256 characters and the terminator that H5Aget_name writes; a longer name arrives cut
  // off.
  std::array<char, 257> name{};
  ok_id(H5Aget_name(attr, name.size(), name.data()), "H5Aget_name");
  std::uint64_t seen = static_cast<unsigned char>(name[0]);
  const std::string_view text(name.data());
  // HDF5 adds this attribute when a scale is attached. It holds variable-length lists of
  // references, which cannot be converted to doubles, so only its name counts and the attribute is
  // closed here before the early return.
  if (text == "DIMENSION_LIST") {
    H5Aclose(attr);
    return seen;
  }
  const hid_t type = ok_id(H5Aget_type(attr), "H5Aget_type");
  const hid_t native = ok_id(H5Tget_native_type(type, H5T_DIR_DEFAULT), "H5Tget_native_type");
  const hid_t space = ok_id(H5Aget_space(attr), "H5Aget_space");
  const hssize_t n = H5Sget_simple_extent_npoints(space);
  // The count is in elements, so a scalar string counts as 1 whatever its length. The upper bound
  // matches the eight doubles below, and the lower one also catches an empty dataspace (0) and a
  // failed call (negative).
  bench::check(n > 0 && n <= 8, "unexpected attribute size");
  if (H5Tget_class(type) == H5T_STRING) {
    std::array<char, 257> value{};
    h5::ok(H5Aread(attr, native, value.data()), "H5Aread");
    seen += static_cast<unsigned char>(value[0]);
  } else {
    std::array<double, 8> values{};
    // HDF5 converts while reading, so integer, float and double attributes share this one path: an
    // int 5 arrives as 5.0.
    h5::ok(H5Aread(attr, H5T_NATIVE_DOUBLE, values.data()), "H5Aread");
    // The cast drops the fraction, so a value of 0.5 adds 0 to the sum.
    seen += static_cast<std::uint64_t>(values[0]);
  }
  H5Sclose(space);
  H5Tclose(native);
  H5Tclose(type);
  H5Aclose(attr);
  return seen;
}

// Every attribute of a dataset.
std::uint64_t read_attributes(hid_t dset) {
  H5O_info_t object;
  // Asking for H5O_INFO_NUM_ATTRS alone fills in just the attribute count, the one field used
  // below.
  h5::ok(H5Oget_info2(dset, &object, H5O_INFO_NUM_ATTRS), "H5Oget_info2");
  std::uint64_t seen = 0;
  for (hsize_t a = 0; a < object.num_attrs; ++a) seen += read_attribute(dset, a);
  return seen;
}

// Visitor for H5DSiterate_scales; data points to the caller's running sum. Returning 1 ends the
// iteration at the first scale of a dimension, and -1 makes the iteration fail. The scale's object
// address is added, so the reference really has to be followed.
herr_t count_scale(hid_t, unsigned, hid_t scale, void *data) {
  H5O_info_t info;
  if (H5Oget_info2(scale, &info, H5O_INFO_BASIC) < 0) return -1;
  *static_cast<std::uint64_t *>(data) += info.addr;
  return 1;
}

// The same walk as the library's open: every dataset (scales are told
// apart), its type, shape and scales, every attribute.
void walk_file(const std::string &path, std::size_t expected) {
  const hid_t file = ok_id(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), "H5Fopen");
  H5G_info_t info;
  // nlinks counts every link in the root group, dimension scales included, which is why variables
  // are counted separately below.
  h5::ok(H5Gget_info(file, &info), "H5Gget_info");
  std::uint64_t seen = 0;
  std::size_t variables = 0;
  for (hsize_t i = 0; i < info.nlinks; ++i) {
    const hid_t dset = bench::h5::open_dataset_at(file, H5_INDEX_CRT_ORDER, i);
    const hid_t type = ok_id(H5Dget_type(dset), "H5Dget_type");
    const hid_t space = ok_id(H5Dget_space(dset), "H5Dget_space");
    // HDF5 allows at most 32 dimensions, so a dataset of whatever rank fits. The zeros make
    // dims[0] add nothing for a scalar.
    std::array<hsize_t, 32> dims{};
    const int rank = H5Sget_simple_extent_ndims(space);
    h5::ok(H5Sget_simple_extent_dims(space, dims.data(), nullptr), "H5Sget_simple_extent_dims");
    seen += H5Tget_size(type) + dims[0];
    if (H5DSis_scale(dset) <= 0) {
      ++variables;
      // Scales hang on single dimensions, so each dimension gets its own iteration. The null index
      // starts it at the first scale, and a dimension without scales adds nothing.
      for (int d = 0; d < rank; ++d)
        h5::ok(H5DSiterate_scales(dset, static_cast<unsigned>(d), nullptr, count_scale, &seen),
               "H5DSiterate_scales");
      seen += read_attributes(dset);
    }
    H5Sclose(space);
    H5Tclose(type);
    H5Dclose(dset);
  }
  // Scales do not count: a file with 100 variables and 2 scales has 102 links and passes with
  // expected at 100.
  bench::check(variables == expected, "wrong number of datasets");
  h5::ok(H5Fclose(file), "H5Fclose");
  bench::keep(seen);
}

// Writes the whole file in one go, from create to close; the datasets and attributes come from the
// fixture's define_conventional, which takes the open file and the names.
void define_file(const std::string &path, const std::vector<std::string> &names) {
  const hid_t fcpl = shapes::creation_order_list(H5P_FILE_CREATE);
  const hid_t fapl = shapes::file_access_list();
  const hid_t file = ok_id(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, fapl), "H5Fcreate");
  shapes::define_conventional(file, names);
  h5::ok(H5Fclose(file), "H5Fclose");
  H5Pclose(fapl);
  H5Pclose(fcpl);
}

// The names are built once here, so work does not spend time on them. The lambdas capture path and
// names by value because both locals are gone when the workload runs.
Workload define_workload(const std::string &dir, const char *name, std::size_t count) {
  const std::string path = dir + "/" + name + ".h5";
  const std::vector<std::string> names = shapes::var_names(count);
  Workload w = bench::named_workload(name, count);
  w.prepare = [path] { bench::remove_file(path); };
  w.work = [path, names] { define_file(path, names); };
  return w;
}

// h5n-define-N, the floor of enhanced-meta-define-N: the same datasets
// (contiguous, with the library's fill value) and attributes with HDF5's
// calls, creation order tracked, no dimension scales.
void define_scale_file(const std::string &path, const std::vector<std::string> &names) {
  const hid_t fcpl = shapes::creation_order_list(H5P_FILE_CREATE);
  const hid_t fapl = shapes::file_access_list();
  const hid_t file = ok_id(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, fapl), "H5Fcreate");
  const hsize_t length = shapes::kScaleLength;
  // One dataspace serves all the datasets. The null maximum fixes the size at its current length,
  // which a contiguous layout requires.
  const hid_t space = ok_id(H5Screate_simple(1, &length, nullptr), "H5Screate_simple");
  // One creation list serves all the datasets too. It asks for creation order on their attributes,
  // the order in which read_attribute later opens them.
  const hid_t dcpl = shapes::creation_order_list(H5P_DATASET_CREATE);
  const float fill = 9.9692099683868690e+36f;
  h5::ok(H5Pset_fill_value(dcpl, H5T_NATIVE_FLOAT, &fill), "H5Pset_fill_value");
  for (std::size_t v = 0; v < names.size(); ++v) {
    const hid_t dset = ok_id(
        H5Dcreate2(file, names[v].c_str(), H5T_NATIVE_FLOAT, space, H5P_DEFAULT, dcpl, H5P_DEFAULT),
        "H5Dcreate2");
    // The attribute holds the dataset's position in names, so its value differs from dataset to
    // dataset.
    const int code = static_cast<int>(v);
    shapes::put_text_attribute(dset, "units", shapes::kUnits);
    shapes::put_number_attribute(dset, "scale_factor", H5T_NATIVE_DOUBLE, 1, &shapes::kScale);
    shapes::put_number_attribute(dset, "code", H5T_NATIVE_INT, 1, &code);
    // Each dataset is closed within its own pass, so open handles do not pile up over thousands of
    // names.
    H5Dclose(dset);
  }
  H5Pclose(dcpl);
  H5Sclose(space);
  h5::ok(H5Fclose(file), "H5Fclose");
  H5Pclose(fapl);
  H5Pclose(fcpl);
}

// h5n-open-N: every dataset by creation order, its type and shape, and each
// attribute's name, type, extent and value.
void walk_scale_file(const std::string &path, std::size_t expected) {
  const hid_t fapl = shapes::file_access_list();
  const hid_t file = ok_id(H5Fopen(path.c_str(), H5F_ACC_RDONLY, fapl), "H5Fopen");
  // The open file keeps its own copy of the access settings, so the list can be closed at once.
  H5Pclose(fapl);
  H5G_info_t info;
  h5::ok(H5Gget_info(file, &info), "H5Gget_info");
  // define_scale_file makes no dimension scales, so the link count can be compared directly,
  // without the sorting out that walk_file does.
  bench::check(info.nlinks == expected, "wrong number of datasets");
  std::uint64_t seen = 0;
  for (hsize_t i = 0; i < info.nlinks; ++i) {
    const hid_t dset = bench::h5::open_dataset_at(file, H5_INDEX_CRT_ORDER, i);
    const hid_t type = ok_id(H5Dget_type(dset), "H5Dget_type");
    const hid_t space = ok_id(H5Dget_space(dset), "H5Dget_space");
    // One element is enough because define_scale_file gives each dataset a single dimension; a
    // higher rank would need a larger array here.
    hsize_t dims[1] = {0};
    h5::ok(H5Sget_simple_extent_dims(space, dims, nullptr), "H5Sget_simple_extent_dims");
    seen += H5Tget_size(type) + dims[0];
    seen += read_attributes(dset);
    H5Sclose(space);
    H5Tclose(type);
    H5Dclose(dset);
  }
  h5::ok(H5Fclose(file), "H5Fclose");
  bench::keep(seen);
}

std::vector<Workload> workloads(const std::string &dir) {
  const std::string empty = dir + "/hdf5-empty.h5";
  const std::string foreign = dir + "/hdf5-conventions.h5";
  const std::string reopened = dir + "/enhanced-reopen.h5";  // made by the library's side
  std::vector<Workload> all;
  Workload create = bench::named_workload("hdf5-create-close", 1);
  create.prepare = [empty] { bench::remove_file(empty); };
  create.work = [empty] { create_close(empty); };
  all.push_back(create);
  // The same, releasing HDF5 afterwards as the library does when nothing
  // is left open.
  Workload release = bench::named_workload("hdf5-create-close-release", 1);
  // Uses the same file and the same prepare as the workload above, so the two differ only in the
  // H5close at the end of work.
  release.prepare = create.prepare;
  release.work = [empty] {
    create_close(empty);
    // H5close shuts the whole library down and invalidates open handles; the next HDF5 call starts
    // it up again, and that cost falls within this workload.
    h5::ok(H5close(), "H5close");
  };
  all.push_back(release);
  all.push_back(define_workload(dir, "hdf5-define", shapes::kVars));
  all.push_back(define_workload(dir, "hdf5-define-500", shapes::kFewVars));
  all.push_back(define_workload(dir, "hdf5-define-4000", shapes::kManyVars));
  Workload walk = bench::named_workload("hdf5-open-walk", shapes::kVars);
  walk.setup = [foreign] {
    // A file already present is reused as it is. After a change to the fixture's layout it has to
    // be deleted by hand, since walk_file compares only the number of variables.
    if (!bench::file_exists(foreign)) shapes::make_conventions_file(foreign, shapes::kVars);
  };
  walk.work = [foreign] { walk_file(foreign, shapes::kVars); };
  all.push_back(walk);
  Workload rewalk = bench::named_workload("hdf5-reopen-walk", shapes::kVars);
  rewalk.setup = [reopened] {
    // This program never writes the file; the check stops the run with a hint instead of a failed
    // H5Fopen.
    bench::check(bench::file_exists(reopened), "run enhanced-reopen first");
  };
  rewalk.work = [reopened] { walk_file(reopened, shapes::kVars); };
  all.push_back(rewalk);
  // Passes the define and walk functions as a pair, so the files walked have the layout
  // define_scale_file writes.
  shapes::add_scale_workloads(dir, "h5n-define-", "h5n-open-", define_scale_file, walk_scale_file,
                              &all);
  return all;
}

}  // namespace

int main(int argc, char **argv) { return bench::run_main(argc, argv, workloads); }
