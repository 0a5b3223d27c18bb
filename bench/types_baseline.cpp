// The reference of the enhanced workloads: the same files made and read
// with HDF5 directly, with the property lists the library uses (1.8 file
// format bounds, creation order tracked and indexed), so that the figures
// compare the library's own costs.  Links no part of the library.
#include <hdf5.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/hdf5_calls.h"
#include "bench/types_shapes.h"

namespace {

using bench::Workload;

using bench::h5::ok;
using bench::h5::ok_id;

hid_t access_list() {
  const hid_t fapl = ok_id(H5Pcreate(H5P_FILE_ACCESS), "H5Pcreate");
  ok(H5Pset_fclose_degree(fapl, H5F_CLOSE_STRONG), "H5Pset_fclose_degree");
  ok(H5Pset_libver_bounds(fapl, H5F_LIBVER_V18, H5F_LIBVER_V18), "H5Pset_libver_bounds");
  ok(H5Pset_file_locking(fapl, 1, 1), "H5Pset_file_locking");
  return fapl;
}

hid_t create_file(const std::string &path) { return bench::h5::create_file(path, access_list()); }

hid_t open_file(const std::string &path) { return bench::h5::open_file(path, access_list()); }

// ---------------------------------------------------------------------------
// hdf5-atts
// ---------------------------------------------------------------------------

void put_text(hid_t object, const char *name, const char *text, std::size_t len) {
  // The string type is sized to this text, so each attribute gets its own fixed-length type. HDF5
  // refuses a size of zero, so len must be at least 1. The same type describes both file and
  // memory, so H5Awrite takes len bytes from text without conversion.
  const hid_t type = ok_id(H5Tcopy(H5T_C_S1), "H5Tcopy");
  ok(H5Tset_size(type, len), "H5Tset_size");
  ok(H5Tset_strpad(type, H5T_STR_NULLTERM), "H5Tset_strpad");
  const hid_t space = ok_id(H5Screate(H5S_SCALAR), "H5Screate");
  const hid_t attr =
      ok_id(H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT), "H5Acreate2");
  ok(H5Awrite(attr, type, text), "H5Awrite");
  ok(H5Aclose(attr), "H5Aclose");
  ok(H5Sclose(space), "H5Sclose");
  ok(H5Tclose(type), "H5Tclose");
}

// Stores a one-dimensional attribute even for a single number, while put_text uses a scalar space.
// The type argument serves as file and memory type at once, so values must point to n elements of
// exactly that type.
void put_numbers(hid_t object, const char *name, hid_t type, hsize_t n, const void *values) {
  const hid_t space = ok_id(H5Screate_simple(1, &n, nullptr), "H5Screate_simple");
  const hid_t attr =
      ok_id(H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT), "H5Acreate2");
  ok(H5Awrite(attr, type, values), "H5Awrite");
  ok(H5Aclose(attr), "H5Aclose");
  ok(H5Sclose(space), "H5Sclose");
}

void write_atts_file(const std::string &path, const std::vector<std::string> &names) {
  const hid_t file = create_file(path);
  const hid_t space = ok_id(H5Screate(H5S_SCALAR), "H5Screate");
  const hid_t dcpl = ok_id(H5Pcreate(H5P_DATASET_CREATE), "H5Pcreate");
  // read_attribute looks attributes up by creation order, so the order is requested here, before
  // any dataset is created from this list.
  ok(H5Pset_attr_creation_order(dcpl, bench::h5::kCreationOrder), "H5Pset_attr_creation_order");
  const float fill = 9.9692099683868690e+36f;
  ok(H5Pset_fill_value(dcpl, H5T_NATIVE_FLOAT, &fill), "H5Pset_fill_value");
  // The datasets share one scalar space and one creation list, which is why both are closed after
  // the loop. No data is written to them, so the work lies in creating the objects and their
  // attributes.
  for (std::size_t v = 0; v < names.size(); ++v) {
    const hid_t dset = ok_id(
        H5Dcreate2(file, names[v].c_str(), H5T_NATIVE_FLOAT, space, H5P_DEFAULT, dcpl, H5P_DEFAULT),
        "H5Dcreate2");
    const int code = static_cast<int>(v);
    put_text(dset, "units", bench::kUnitsText, std::strlen(bench::kUnitsText));
    put_text(dset, "long_name", names[v].c_str(), names[v].size());
    put_numbers(dset, "scale_factor", H5T_NATIVE_DOUBLE, 1, &bench::kScaleFactor);
    put_numbers(dset, "valid_range", H5T_NATIVE_FLOAT, 2, bench::kValidRange);
    put_numbers(dset, "code", H5T_NATIVE_INT, 1, &code);
    ok(H5Dclose(dset), "H5Dclose");
  }
  ok(H5Pclose(dcpl), "H5Pclose");
  ok(H5Sclose(space), "H5Sclose");
  ok(H5Fclose(file), "H5Fclose");
}

// Opens one attribute by its creation index and returns a small sum that depends on its element
// count, name and first value. For "units" this is 1 for the scalar, 117 for 'u' and 109 for the
// 'm' of the text, so 227.
std::uint64_t read_attribute(hid_t dset, hsize_t index) {
  const hid_t attr = ok_id(
      H5Aopen_by_idx(dset, ".", H5_INDEX_CRT_ORDER, H5_ITER_INC, index, H5P_DEFAULT, H5P_DEFAULT),
      "H5Aopen_by_idx");
  std::array<char, 257> name{};
  // H5Aget_name returns the length of the name or a negative value, hence ok_id rather than ok.
  // The buffer holds 256 characters and the terminator.
  ok_id(H5Aget_name(attr, name.size(), name.data()), "H5Aget_name");
  const hid_t type = ok_id(H5Aget_type(attr), "H5Aget_type");
  const hid_t space = ok_id(H5Aget_space(attr), "H5Aget_space");
  const hssize_t n = H5Sget_simple_extent_npoints(space);
  // The upper limit matches the eight doubles of the buffer below, so the two must change
  // together. The lower limit also stops on the negative count that HDF5 returns on failure.
  bench::check(n > 0 && n <= 8, "unexpected attribute size");
  std::uint64_t seen = static_cast<std::uint64_t>(n) + static_cast<unsigned char>(name[0]);
  if (H5Tget_class(type) == H5T_STRING) {
    std::array<char, 257> text{};
    // The strict comparison leaves at least one zero byte after the scalar text that put_text
    // stores.
    bench::check(H5Tget_size(type) < text.size(), "attribute text too long");
    ok(H5Aread(attr, type, text.data()), "H5Aread");
    seen += static_cast<unsigned char>(text[0]);
  } else {
    std::array<double, 8> values{};
    // Asking for native doubles lets HDF5 convert ints and floats, so one buffer serves every
    // numeric attribute written here.
    ok(H5Aread(attr, H5T_NATIVE_DOUBLE, values.data()), "H5Aread");
    seen += static_cast<std::uint64_t>(values[0]);
  }
  ok(H5Sclose(space), "H5Sclose");
  ok(H5Tclose(type), "H5Tclose");
  ok(H5Aclose(attr), "H5Aclose");
  return seen;
}

// Walks the datasets in creation order, then the attributes of each in the same order, and adds up
// what it finds. The link count is checked first, so a file with missing or extra objects stops
// the run.
std::uint64_t read_atts_file(const std::string &path) {
  const hid_t file = open_file(path);
  H5G_info_t info;
  ok(H5Gget_info(file, &info), "H5Gget_info");
  bench::check(info.nlinks == bench::kMetaVars, "wrong number of datasets");
  std::uint64_t seen = 0;
  for (hsize_t i = 0; i < info.nlinks; ++i) {
    const hid_t dset = bench::h5::open_dataset_at(file, H5_INDEX_CRT_ORDER, i);
    const hid_t type = ok_id(H5Dget_type(dset), "H5Dget_type");
    const hid_t space = ok_id(H5Dget_space(dset), "H5Dget_space");
    // A scalar has rank 0, so a dataset of four-byte floats adds 4 + 0 here.
    seen += H5Tget_size(type) + static_cast<std::uint64_t>(H5Sget_simple_extent_ndims(space));
    H5O_info_t oinfo;
    // H5O_INFO_NUM_ATTRS limits the query to the attribute count, so the other fields of oinfo
    // must not be relied on.
    ok(H5Oget_info2(dset, &oinfo, H5O_INFO_NUM_ATTRS), "H5Oget_info2");
    for (hsize_t a = 0; a < oinfo.num_attrs; ++a) seen += read_attribute(dset, a);
    ok(H5Sclose(space), "H5Sclose");
    ok(H5Tclose(type), "H5Tclose");
    ok(H5Dclose(dset), "H5Dclose");
  }
  ok(H5Fclose(file), "H5Fclose");
  return seen;
}

Workload atts(const std::string &path) {
  // The names are static because the work lambda uses them after this function has returned. The
  // path is captured by value for the same reason.
  static const std::vector<std::string> names = bench::meta_var_names();
  Workload w;
  w.name = "hdf5-atts";
  w.ops = bench::kMetaVars;
  w.prepare = [path] { bench::remove_file(path); };
  // One run writes the whole file, closes it and reads it back through a new open. The sum goes to
  // bench::keep so that the reading has a used result.
  w.work = [path] {
    write_atts_file(path, names);
    bench::keep(read_atts_file(path));
  };
  return w;
}

// ---------------------------------------------------------------------------
// hdf5-compound-write / -read
// ---------------------------------------------------------------------------

hid_t sample_type() {
  // Size and offsets come from the C struct, padding included, so an array of records can be
  // passed to HDF5 as it lies in memory. Where a double is aligned to 8 bytes, the fields start at
  // 0, 8 and 16 and a record takes 24 bytes.
  const hid_t type = ok_id(H5Tcreate(H5T_COMPOUND, sizeof(bench::Sample3)), "H5Tcreate");
  ok(H5Tinsert(type, "id", offsetof(bench::Sample3, id), H5T_NATIVE_INT), "H5Tinsert");
  ok(H5Tinsert(type, "value", offsetof(bench::Sample3, value), H5T_NATIVE_DOUBLE), "H5Tinsert");
  ok(H5Tinsert(type, "weight", offsetof(bench::Sample3, weight), H5T_NATIVE_FLOAT), "H5Tinsert");
  return type;
}

void write_compound_file(const std::string &path, const std::vector<bench::Sample3> &data) {
  const hid_t file = create_file(path);
  const hid_t type = sample_type();
  // Committing turns the type into a named object of the file. It has to happen before H5Dcreate2,
  // so that the dataset refers to the named type instead of holding its own copy.
  ok(H5Tcommit2(file, "sample_t", type, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), "H5Tcommit2");
  const hsize_t n = data.size();
  const hid_t space = ok_id(H5Screate_simple(1, &n, nullptr), "H5Screate_simple");
  const hid_t dcpl = ok_id(H5Pcreate(H5P_DATASET_CREATE), "H5Pcreate");
  ok(H5Pset_attr_creation_order(dcpl, bench::h5::kCreationOrder), "H5Pset_attr_creation_order");
  ok(H5Pset_layout(dcpl, H5D_CONTIGUOUS), "H5Pset_layout");
  const hid_t dset =
      ok_id(H5Dcreate2(file, "samples", type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT), "H5Dcreate2");
  ok(H5Dwrite(dset, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data.data()), "H5Dwrite");
  ok(H5Dclose(dset), "H5Dclose");
  ok(H5Pclose(dcpl), "H5Pclose");
  ok(H5Sclose(space), "H5Sclose");
  ok(H5Tclose(type), "H5Tclose");
  ok(H5Fclose(file), "H5Fclose");
}

// Fills the vector in place without resizing it, so the caller must have sized it for the whole
// dataset: H5S_ALL reads every element.
void read_compound_file(const std::string &path, std::vector<bench::Sample3> *data) {
  const hid_t file = open_file(path);
  const hid_t dset = ok_id(H5Dopen2(file, "samples", H5P_DEFAULT), "H5Dopen2");
  const hid_t stored = ok_id(H5Dget_type(dset), "H5Dget_type");
  // The memory type is derived from the stored one, not from sample_type, so the read includes the
  // cost of working it out. The size check then makes sure that records land at the stride of the
  // array.
  const hid_t native = ok_id(H5Tget_native_type(stored, H5T_DIR_DEFAULT), "H5Tget_native_type");
  bench::check(H5Tget_size(native) == sizeof(bench::Sample3), "unexpected record size");
  ok(H5Dread(dset, native, H5S_ALL, H5S_ALL, H5P_DEFAULT, data->data()), "H5Dread");
  ok(H5Tclose(native), "H5Tclose");
  ok(H5Tclose(stored), "H5Tclose");
  ok(H5Dclose(dset), "H5Dclose");
  ok(H5Fclose(file), "H5Fclose");
}

// The first call builds the records and later calls return the same vector, so the write workload
// and the preparation of the read workload store equal data. Element 1001, for example, is {1001,
// 500.5, 0.25}.
std::vector<bench::Sample3> &samples() {
  static std::vector<bench::Sample3> data = [] {
    std::vector<bench::Sample3> d(bench::kCompoundElements);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = bench::sample_at(i);
    return d;
  }();
  return data;
}

std::vector<Workload> baseline_workloads(const std::string &dir) {
  // Initialises HDF5 here, so that the first workload does not have to do it.
  ok(H5open(), "H5open");
  const std::string write_path = dir + "/hdf5-compound-write.h5";
  const std::string read_path = dir + "/hdf5-compound-read.h5";
  // Static, because the read lambda fills it after this function has returned; it is sized here
  // since read_compound_file does not resize it.
  static std::vector<bench::Sample3> back(bench::kCompoundElements);
  Workload write;
  write.name = "hdf5-compound-write";
  write.bytes = bench::kCompoundElements * sizeof(bench::Sample3);
  write.prepare = [write_path] { bench::remove_file(write_path); };
  write.work = [write_path] { write_compound_file(write_path, samples()); };
  Workload read;
  read.name = "hdf5-compound-read";
  read.bytes = write.bytes;
  // The file to read is written in setup, outside the work function. It has its own path, so the
  // removal in the write workload's prepare step cannot take it away.
  read.setup = [read_path] { write_compound_file(read_path, samples()); };
  read.work = [read_path] { read_compound_file(read_path, &back); };
  return {atts(dir + "/hdf5-atts.h5"), write, read};
}

}  // namespace

int main(int argc, char **argv) { return bench::run_main(argc, argv, baseline_workloads); }
