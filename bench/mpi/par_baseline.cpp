// The reference of the parallel workloads: the same blocks written and read
// with parallel HDF5 directly (MPI-IO), in a file of the properties the
// library gives its variable (1.8 format bounds, collective metadata
// writes, no fill).  Links no part of the library.
#include <hdf5.h>

#include "bench/mpi/par_run.h"

namespace {

using namespace bench::par;
using bench::check;

// write_file creates the dataset under this name and read_file looks it up again, so the two have
// to agree on it.
constexpr const char *kName = "values";

hid_t file_access() {
  const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
  // The chain stops at the first call that fails, so no setting is tried on an invalid id. With
  // this driver on MPI_COMM_WORLD, creating, opening and closing the file are collective: every
  // rank has to reach them.
  check(fapl >= 0 && H5Pset_fapl_mpio(fapl, MPI_COMM_WORLD, MPI_INFO_NULL) >= 0 &&
            H5Pset_libver_bounds(fapl, H5F_LIBVER_V18, H5F_LIBVER_V18) >= 0 &&
            H5Pset_coll_metadata_write(fapl, 1) >= 0,
        "file access list");
  return fapl;
}

hid_t transfer(const Workload &w) {
  const hid_t dxpl = H5Pcreate(H5P_DATASET_XFER);
  // In collective mode all ranks have to take part in each H5Dwrite and H5Dread; in independent
  // mode each moves its block on its own.
  check(dxpl >= 0 && H5Pset_dxpl_mpio(
                         dxpl, w.collective ? H5FD_MPIO_COLLECTIVE : H5FD_MPIO_INDEPENDENT) >= 0,
        "transfer list");
  return dxpl;
}

// The dataset's space with this process's rows selected, and a memory space
// of their shape.
void select_rows(hid_t dataset, const Rows &rows, hid_t *file_space, hid_t *memory_space) {
  // Whole rows are taken, so one block is enough. With 3 processes rank 1 gets start {5462, 0} and
  // count {5461, 16384}. The caller owns both spaces and closes them.
  const hsize_t start[2] = {rows.first, 0}, count[2] = {rows.count, kCols};
  *file_space = H5Dget_space(dataset);
  check(*file_space >= 0 &&
            H5Sselect_hyperslab(*file_space, H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0,
        "file selection");
  *memory_space = H5Screate_simple(2, count, nullptr);
  check(*memory_space >= 0, "memory space");
}

double write_file(const Workload &w, const std::string &path, const std::vector<float> &values) {
  const hid_t fapl = file_access(), dxpl = transfer(w);
  const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl);
  const hsize_t dims[2] = {kRows, kCols}, chunk[2] = {kChunkRows, kChunkCols};
  // No fill value is set in dcpl. HDF5's default fill time writes fill values only if one was set,
  // so creating the dataset puts none into the file.
  const hid_t space = H5Screate_simple(2, dims, nullptr), dcpl = H5Pcreate(H5P_DATASET_CREATE);
  check(file >= 0 && space >= 0 && dcpl >= 0, "create");
  if (w.chunked) check(H5Pset_chunk(dcpl, 2, chunk) >= 0, "chunks");
  const hid_t dataset =
      H5Dcreate2(file, kName, H5T_NATIVE_FLOAT, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
  check(dataset >= 0, "dataset");
  hid_t file_space = 0, memory_space = 0;
  select_rows(dataset, my_rows(), &file_space, &memory_space);
  const double seconds = timed([&] {
    check(H5Dwrite(dataset, H5T_NATIVE_FLOAT, memory_space, file_space, dxpl, values.data()) >= 0,
          "write");
    check(H5Fflush(file, H5F_SCOPE_GLOBAL) >= 0, "flush");
  });
  for (const hid_t id : {file_space, memory_space, space}) H5Sclose(id);
  for (const hid_t id : {dcpl, dxpl, fapl}) H5Pclose(id);
  // The dataset closes before the file: under the MPI-IO driver HDF5 by default refuses to close a
  // file that still has open objects, and the check would fail.
  H5Dclose(dataset);
  check(H5Fclose(file) >= 0, "close");
  return seconds;
}

double read_file(const Workload &w, const std::string &path, std::vector<float> *values) {
  const hid_t fapl = file_access(), dxpl = transfer(w);
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, fapl);
  check(file >= 0, "open");
  const hid_t dataset = H5Dopen2(file, kName, H5P_DEFAULT);
  check(dataset >= 0, "open dataset");
  hid_t file_space = 0, memory_space = 0;
  select_rows(dataset, my_rows(), &file_space, &memory_space);
  const double seconds = timed([&] {
    // H5Dread takes a bare pointer, so the vector must already hold the count * kCols floats that
    // memory_space describes.
    check(H5Dread(dataset, H5T_NATIVE_FLOAT, memory_space, file_space, dxpl, values->data()) >= 0,
          "read");
  });
  for (const hid_t id : {file_space, memory_space}) H5Sclose(id);
  for (const hid_t id : {dxpl, fapl}) H5Pclose(id);
  H5Dclose(dataset);
  check(H5Fclose(file) >= 0, "close");
  return seconds;
}

}  // namespace

int main(int argc, char **argv) { return run_program(argc, argv, "raw-", write_file, read_file); }
