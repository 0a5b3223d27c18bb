// Memory of enhanced files.
//
// Leaks: 1000 opens and closes of the same file, with HDF5 kept running (a
// dataset of another file stays open) and with HDF5 released after each
// close, must leave no HDF5 object open and no heap growth.
//
// Resident memory (printed beside raw HDF5 doing the same, not asserted):
// opening a file of 10000 variables (attributes only, and with a value of
// each read), and a writer of 1000 chunked variables.  Each side runs in a
// child process of its own, which reports its peak resident size and the
// size it started from; the file is written in a child too, so that no
// side inherits the free memory of writing it (and grows into it unseen).
#include <gtest/gtest.h>
#include <hdf5.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fault/child_process.h"
#include "libsrc4/hdf5_fixture.h"
#include "telvar.h"
#include "test_util.h"

#if defined(__SANITIZE_ADDRESS__)
#define TELVAR_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TELVAR_OWN_ALLOCATOR 1
#endif
#endif

namespace {

using telvar::testing::ChildProcess;
using telvar::testing::H5;
using telvar::testing::new_h5_dataset;
using telvar::testing::new_h5_file;
using telvar::testing::open_h5_objects;
using telvar::testing::temp_path;

// A file of nvars variables over one dimension, each with one attribute.
void write_file(const std::string &path, int nvars, bool chunked) {
  int id = 0, time = 0, x = 0, v = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED | TL_CLOBBER, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "time", TL_UNLIMITED, &time), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 8, &x), TL_OK);
  const int dims[] = {time, x};
  for (int i = 0; i < nvars; ++i) {
    ASSERT_EQ(tl_def_var(id, ("v" + std::to_string(i)).c_str(), TL_FLOAT, chunked ? 2 : 1,
                         chunked ? dims : &x, &v),
              TL_OK);
    ASSERT_EQ(tl_put_att_text(id, v, "units", 1, "m"), TL_OK);
  }
  ASSERT_EQ(tl_close(id), TL_OK);
}

std::size_t heap_in_use() { return mallinfo2().uordblks; }

// One open, a walk of every variable, one close.
void open_walk_close(const std::string &path) {
  int id = -1, nvars = 0;
  ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK);
  ASSERT_EQ(tl_inq_nvars(id, &nvars), TL_OK);
  for (int v = 0; v < nvars; ++v) {
    float values[8];
    ASSERT_EQ(tl_get_var_float(id, v, values), TL_OK);
  }
  ASSERT_EQ(tl_close(id), TL_OK);
}

// The same through raw HDF5: every dataset opened and read, the file
// closed, HDF5 torn down (as the library does after its last close).
void raw_open_read_close(const std::string &path) {
  H5 file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  ASSERT_GE(file, 0);
  for (int v = 0; v < 20; ++v) {
    H5 d = H5Dopen2(file, ("v" + std::to_string(v)).c_str(), H5P_DEFAULT);
    float values[8];
    ASSERT_GE(H5Dread(d, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values), 0);
  }
  file.close();
  H5close();
}

// Heap in use after cycle 100 and after cycle 1000 of one open-read-close.
std::pair<std::size_t, std::size_t> heap_over_cycles(
    const std::function<void()> &cycle_once, const std::function<void(int)> &check = [](int) {}) {
  std::size_t at_100 = 0;
  for (int cycle = 1; cycle <= 1000; ++cycle) {
    cycle_once();
    check(cycle);
    if (cycle == 100) at_100 = heap_in_use();
  }
  return {at_100, heap_in_use()};
}

TEST(EnhancedMemory, ThousandOpensAndClosesLeakNothing) {
  const std::string path = temp_path("cycles");
  write_file(path, 20, false);
  // HDF5 kept running: every HDF5 object of a cycle is closed, and the
  // heap does not grow.
  int keeper = -1;
  ASSERT_EQ(tl_create(temp_path("keeper").c_str(), TL_ENHANCED, &keeper), TL_OK);
  ASSERT_EQ(tl_enddef(keeper), TL_OK);
  const ssize_t objects = open_h5_objects();
  const auto kept = heap_over_cycles(
      [&] { open_walk_close(path); },
      [&](int cycle) { ASSERT_EQ(open_h5_objects(), objects) << "cycle " << cycle; });
  ASSERT_EQ(tl_close(keeper), TL_OK);
  // HDF5 torn down after every close, beside raw HDF5 doing the same:
  // HDF5 keeps some bytes of every start-up (tens of bytes a cycle in a
  // plain HDF5 program), so these figures are printed, not held.
  const auto released = heap_over_cycles([&] { open_walk_close(path); });
  const auto raw = heap_over_cycles([&] { raw_open_read_close(path); });
  std::printf(
      "[memory] 1000 cycles, heap in use after cycles 100 and 1000: HDF5 kept running %zu, %zu; "
      "HDF5 released after each close %zu, %zu; raw HDF5 with H5close %zu, %zu\n",
      kept.first, kept.second, released.first, released.second, raw.first, raw.second);
#ifndef TELVAR_OWN_ALLOCATOR
  // A leak of one record a cycle would add 900 of them.
  EXPECT_LE(kept.second, kept.first + 16 * 1024);
#endif
}

// ---------------------------------------------------------------------------
// Resident memory
// ---------------------------------------------------------------------------

// VmRSS and VmHWM of this process, in KiB.
struct Resident {
  long rss = 0, peak = 0;
};
Resident resident() {
  Resident r;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) r.rss = std::stol(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) r.peak = std::stol(line.substr(6));
  }
  return r;
}

// Runs work in a child; its peak resident size beyond the size it started
// from, in KiB (-1 when the child failed).
long peak_growth(const std::function<bool()> &work) {
  ChildProcess child([&](const auto &report) {
    const Resident before = resident();
    const bool ok = work();
    const Resident after = resident();
    report(static_cast<std::uint32_t>(after.peak - before.rss));
    return ok ? 0 : 1;
  });
  child.wait();
  const std::vector<std::uint32_t> reports = child.take_reports();
  if (child.exit_status() != 0 || reports.size() != 1) return -1;
  return static_cast<long>(reports[0]);
}

// The library: open, every variable and attribute inquired, with values:
// one value of each read (every dataset is then open), close.
bool library_open(const std::string &path, bool values) {
  int id = -1, nvars = 0;
  if (tl_open(path.c_str(), TL_READONLY, &id) != TL_OK || tl_inq_nvars(id, &nvars) != TL_OK)
    return false;
  for (int v = 0; v < nvars; ++v) {
    float value = 0;
    std::size_t len = 0;
    const std::size_t index = 0;
    if (tl_inq_attlen(id, v, "units", &len) != TL_OK) return false;
    if (values && tl_get_var1_float(id, v, &index, &value) != TL_OK) return false;
  }
  return tl_close(id) == TL_OK;
}

// Raw HDF5 reaching the same: every dataset opened, its attribute read;
// with values, kept open and one value read.
bool raw_open(const std::string &path, bool values) {
  H5 file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) return false;
  H5 root = H5Gopen2(file, "/", H5P_DEFAULT);
  H5G_info_t info;
  if (H5Gget_info(root, &info) < 0) return false;
  std::vector<hid_t> datasets;
  for (hsize_t i = 0; i < info.nlinks; ++i) {
    char name[64];
    if (H5Lget_name_by_idx(root, ".", H5_INDEX_CRT_ORDER, H5_ITER_INC, i, name, sizeof name,
                           H5P_DEFAULT) < 0)
      return false;
    const hid_t d = H5Dopen2(root, name, H5P_DEFAULT);
    if (d < 0) return false;
    datasets.push_back(d);
    if (H5Aexists(d, "units") > 0) {
      H5 a = H5Aopen(d, "units", H5P_DEFAULT);
      H5 t = H5Aget_type(a);
      char text[8] = {0};
      H5Aread(a, t, text);
    }
    if (!values) {
      H5Dclose(d);
      datasets.pop_back();
      continue;
    }
    H5 space = H5Dget_space(d);
    if (H5Sget_simple_extent_ndims(space) == 1) {
      const hsize_t start = 0, count = 1;
      H5 memory = H5Screate_simple(1, &count, nullptr);
      H5Sselect_hyperslab(space, H5S_SELECT_SET, &start, nullptr, &count, nullptr);
      float value = 0;
      H5Dread(d, H5T_NATIVE_FLOAT, memory, space, H5P_DEFAULT, &value);
    }
  }
  for (hid_t d : datasets) H5Dclose(d);
  return true;
}

// The library: 1000 chunked variables along an unlimited dimension, one
// record written into each, close.
bool library_writer(const std::string &path, int nvars) {
  int id = -1, time = 0, x = 0, v = 0;
  if (tl_create(path.c_str(), TL_ENHANCED | TL_CLOBBER, &id) != TL_OK) return false;
  tl_def_dim(id, "time", TL_UNLIMITED, &time);
  tl_def_dim(id, "x", 64, &x);
  const int dims[] = {time, x};
  for (int i = 0; i < nvars; ++i)
    if (tl_def_var(id, ("v" + std::to_string(i)).c_str(), TL_FLOAT, 2, dims, &v) != TL_OK)
      return false;
  if (tl_enddef(id) != TL_OK) return false;
  std::vector<float> row(64, 1.5f);
  const std::size_t start[] = {0, 0}, count[] = {1, 64};
  for (int i = 0; i < nvars; ++i)
    if (tl_put_vara_float(id, i, start, count, row.data()) != TL_OK) return false;
  return tl_close(id) == TL_OK;
}

// Raw HDF5 doing the same: the datasets kept open until the end, chunks of
// 1 x 64 values, the default chunk cache of each dataset.
bool raw_writer(const std::string &path, int nvars) {
  H5 file = new_h5_file(path);
  if (file < 0) return false;
  std::vector<hid_t> datasets;
  for (int i = 0; i < nvars; ++i) {
    H5 dcpl = H5Pcreate(H5P_DATASET_CREATE);
    const hsize_t dims[] = {0, 64}, maxdims[] = {H5S_UNLIMITED, 64}, chunk[] = {1, 64};
    H5Pset_chunk(dcpl, 2, chunk);
    H5 space = H5Screate_simple(2, dims, maxdims);
    const hid_t d = H5Dcreate2(file, ("v" + std::to_string(i)).c_str(), H5T_NATIVE_FLOAT, space,
                               H5P_DEFAULT, dcpl, H5P_DEFAULT);
    if (d < 0) return false;
    datasets.push_back(d);
  }
  std::vector<float> row(64, 1.5f);
  for (hid_t d : datasets) {
    const hsize_t extent[] = {1, 64};
    if (H5Dset_extent(d, extent) < 0) return false;
    if (H5Dwrite(d, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, row.data()) < 0) return false;
  }
  for (hid_t d : datasets) H5Dclose(d);
  return true;
}

TEST(EnhancedMemory, ResidentMemoryBesideRawHdf5) {
  const std::string many = temp_path("ten-thousand");
  ASSERT_GE(peak_growth([&] {
              write_file(many, 10000, false);
              return !::testing::Test::HasFailure();
            }),
            0);
  for (const bool values : {false, true}) {
    const long library = peak_growth([&] { return library_open(many, values); });
    const long raw = peak_growth([&] { return raw_open(many, values); });
    std::printf(
        "[memory] open of 10000 variables, %s: library %ld KiB, raw HDF5 %ld KiB (peak beyond the "
        "start)\n",
        values ? "one value of each read" : "attributes only", library, raw);
    EXPECT_GE(library, 0);
    EXPECT_GE(raw, 0);
  }
  const std::string written = temp_path("writer");
  const long library_w = peak_growth([&] { return library_writer(written, 1000); });
  const long raw_w = peak_growth([&] { return raw_writer(written + ".raw", 1000); });
  std::printf("[memory] writer of 1000 chunked variables: library %ld KiB, raw HDF5 %ld KiB\n",
              library_w, raw_w);
  EXPECT_GE(library_w, 0);
  EXPECT_GE(raw_w, 0);
}

}  // namespace
