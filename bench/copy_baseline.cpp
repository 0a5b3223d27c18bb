// The references of the telvar command's copies (copy_bench.cpp), with
// HDF5 directly, in files of the library's properties (hdf5_calls.h): the
// values of the classic copy written from memory, and the datasets of the
// enhanced copies copied piece by piece.  A program of its own, so that
// the peak resident memory each prints is that of the copy and not of
// other workloads' arrays.
#include <fcntl.h>
#include <hdf5.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/hdf5_calls.h"

namespace {

using bench::Workload;
using bench::h5::creation_list;
using bench::h5::ok;
using bench::h5::ok_id;
using bench::h5::OpenDataset;

constexpr float kFloatFill = 9.9692099683868690e+36f;

hid_t create_file(const std::string &path) {
  return bench::h5::create_file(path, bench::h5::library_file_access_list());
}

hid_t open_file(const std::string &path) {
  return bench::h5::open_file(path, bench::h5::library_file_access_list());
}

// The values of tool-copy written with HDF5 directly, from
// memory: a float dataset extendible along its one axis, in chunks of
// kCopyChunk values with deflate level 1, create through close.  Its peak
// resident memory holds the 1 GiB of values, made before each run and
// released after it.
Workload copy_write(const std::string &path) {
  Workload w;
  w.name = "hdf5-copy-write";
  w.bytes = bench::kCopyValues * sizeof(float);
  auto values = std::make_shared<std::vector<float>>();
  auto peak = std::make_shared<bench::PeakFigure>();
  w.prepare = [path, peak, values] {
    bench::remove_file(path);
    *values = bench::patterned<float>(bench::kCopyValues);
    peak->start();
  };
  w.work = [path, values] {
    OpenDataset o{create_file(path), -1};
    const hid_t dcpl = creation_list(H5T_NATIVE_FLOAT, kFloatFill);
    const hsize_t chunk = bench::kCopyChunk, length = bench::kCopyValues, most = H5S_UNLIMITED;
    ok(H5Pset_chunk(dcpl, 1, &chunk), "H5Pset_chunk");
    ok(H5Pset_deflate(dcpl, 1), "H5Pset_deflate");
    const hid_t space = ok_id(H5Screate_simple(1, &length, &most), "H5Screate_simple");
    o.dataset =
        ok_id(H5Dcreate2(o.file, "v", H5T_NATIVE_FLOAT, space, H5P_DEFAULT, dcpl, H5P_DEFAULT),
              "H5Dcreate2");
    ok(H5Sclose(space), "H5Sclose");
    ok(H5Pclose(dcpl), "H5Pclose");
    ok(H5Dwrite(o.dataset, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values->data()),
       "H5Dwrite");
    o.close();
  };
  w.finish = [peak, values] {
    peak->stop();
    std::vector<float>().swap(*values);
  };
  w.figures = [peak] { return peak->figures(); };
  return w;
}

// A float dataset extendible along its one axis, in chunks of kCopyChunk
// with deflate level 1 or none, `length` values long.
hid_t create_copy_dataset(hid_t file, const std::string &name, hsize_t length, bool deflated) {
  const hid_t dcpl = creation_list(H5T_NATIVE_FLOAT, kFloatFill);
  const hsize_t chunk = bench::kCopyChunk, most = H5S_UNLIMITED;
  ok(H5Pset_chunk(dcpl, 1, &chunk), "H5Pset_chunk");
  if (deflated) ok(H5Pset_deflate(dcpl, 1), "H5Pset_deflate");
  const hid_t space = ok_id(H5Screate_simple(1, &length, &most), "H5Screate_simple");
  const hid_t dataset =
      ok_id(H5Dcreate2(file, name.c_str(), H5T_NATIVE_FLOAT, space, H5P_DEFAULT, dcpl, H5P_DEFAULT),
            "H5Dcreate2");
  ok(H5Sclose(space), "H5Sclose");
  ok(H5Pclose(dcpl), "H5Pclose");
  return dataset;
}

// Moves values [start, start + count) of one dataset to or from memory.
void transfer(hid_t dataset, hsize_t start, hsize_t count, float *values, bool write) {
  const hid_t memory = ok_id(H5Screate_simple(1, &count, nullptr), "H5Screate_simple");
  const hid_t file_space = ok_id(H5Dget_space(dataset), "H5Dget_space");
  ok(H5Sselect_hyperslab(file_space, H5S_SELECT_SET, &start, nullptr, &count, nullptr),
     "H5Sselect_hyperslab");
  if (write)
    ok(H5Dwrite(dataset, H5T_NATIVE_FLOAT, memory, file_space, H5P_DEFAULT, values), "H5Dwrite");
  else
    ok(H5Dread(dataset, H5T_NATIVE_FLOAT, memory, file_space, H5P_DEFAULT, values), "H5Dread");
  ok(H5Sclose(file_space), "H5Sclose");
  ok(H5Sclose(memory), "H5Sclose");
}

// The sources of the copies of enhanced files (copy_bench.cpp): `vars`
// datasets (bench::copy_var_name) of kCopyValues values in all, dataset k
// holding pattern values k * n onwards.
void write_copy_source(const std::string &path, int vars, bool deflated) {
  const hid_t file = create_file(path);
  const hsize_t n = bench::kCopyValues / static_cast<std::size_t>(vars);
  std::vector<float> piece(bench::kCopyPiece);
  for (int k = 0; k < vars; ++k) {
    const hid_t dataset = create_copy_dataset(file, bench::copy_var_name(k, vars), n, deflated);
    for (hsize_t start = 0; start < n; start += piece.size()) {
      const hsize_t count = std::min<hsize_t>(piece.size(), n - start);
      for (hsize_t i = 0; i < count; ++i)
        piece[i] = bench::pattern_value(static_cast<std::size_t>(k * n + start + i));
      transfer(dataset, start, count, piece.data(), true);
    }
    ok(H5Dclose(dataset), "H5Dclose");
  }
  ok(H5Fclose(file), "H5Fclose");
}

// Where a copy's values go: into datasets of a new HDF5 file in the same
// chunks and filter, or big-endian into a plain file, as a classic file
// holds them.
enum class CopyTarget { hdf5, raw };

// Copies every dataset of in to out, kCopyPiece values at a time.
void copy_datasets(const std::string &in, const std::string &out, int vars, bool deflated,
                   CopyTarget target) {
  const hid_t source = open_file(in);
  const hid_t copy = target == CopyTarget::hdf5 ? create_file(out) : -1;
  const int raw =
      target == CopyTarget::raw ? ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
  bench::check(target == CopyTarget::hdf5 || raw >= 0, "cannot create the raw copy");
  const hsize_t n = bench::kCopyValues / static_cast<std::size_t>(vars);
  std::vector<float> piece(bench::kCopyPiece);
  std::vector<std::uint32_t> swapped(target == CopyTarget::raw ? piece.size() : 0);
  for (int k = 0; k < vars; ++k) {
    const std::string name = bench::copy_var_name(k, vars);
    const hid_t from = ok_id(H5Dopen2(source, name.c_str(), H5P_DEFAULT), "H5Dopen2");
    const hid_t to = copy >= 0 ? create_copy_dataset(copy, name, n, deflated) : -1;
    for (hsize_t start = 0; start < n; start += piece.size()) {
      const hsize_t count = std::min<hsize_t>(piece.size(), n - start);
      transfer(from, start, count, piece.data(), false);
      if (to >= 0) {
        transfer(to, start, count, piece.data(), true);
        continue;
      }
      for (hsize_t i = 0; i < count; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &piece[i], sizeof bits);
        swapped[i] = __builtin_bswap32(bits);
      }
      const auto bytes = static_cast<std::size_t>(count) * sizeof(float);
      bench::check(::write(raw, swapped.data(), bytes) == static_cast<ssize_t>(bytes),
                   "writing the raw copy failed");
    }
    if (to >= 0) ok(H5Dclose(to), "H5Dclose");
    ok(H5Dclose(from), "H5Dclose");
  }
  if (copy >= 0) ok(H5Fclose(copy), "H5Fclose");
  if (raw >= 0) bench::check(::close(raw) == 0, "closing the raw copy failed");
  ok(H5Fclose(source), "H5Fclose");
}

// The reference of a copy of an enhanced file: the same datasets copied
// with HDF5 piece by piece, create through close; its peak resident
// memory printed.
Workload dataset_copy(const std::string &name, const std::string &dir, int vars, bool deflated,
                      CopyTarget target) {
  const std::string in = dir + "/" + name + "-source.h5", out = dir + "/" + name + ".copy";
  auto peak = std::make_shared<bench::PeakFigure>();
  Workload w;
  w.name = name;
  w.bytes = bench::kCopyValues * sizeof(float);
  w.setup = [in, vars, deflated] { write_copy_source(in, vars, deflated); };
  w.prepare = [out, peak] {
    bench::remove_file(out);
    peak->start();
  };
  w.work = [in, out, vars, deflated, target] { copy_datasets(in, out, vars, deflated, target); };
  w.finish = [peak] { peak->stop(); };
  w.figures = [peak] { return peak->figures(); };
  return w;
}

// h5repack of the file tool-copy-enhanced copies (the library's side makes
// it; run after it), started as a command: the time of the whole process.
Workload repack(const std::string &dir) {
  const std::string in = dir + "/tool-copy-enhanced-source.h5", out = dir + "/h5repack-copy.h5";
  Workload w;
  w.name = "h5repack-copy";
  w.bytes = bench::kCopyValues * sizeof(float);
  w.prepare = [out] { bench::remove_file(out); };
  w.work = [in, out] {
    const pid_t child = ::fork();
    bench::check(child >= 0, "cannot start h5repack");
    if (child == 0) {
      ::execlp("h5repack", "h5repack", in.c_str(), out.c_str(), static_cast<char *>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    bench::check(
        ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0,
        "h5repack failed");
  };
  w.finish = [out] { bench::remove_file(out); };
  return w;
}

std::vector<Workload> hdf5_copy_workloads(const std::string &dir) {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  return {
      copy_write(dir + "/hdf5-copy.h5"),
      dataset_copy("hdf5-copy-dataset", dir, 1, false, CopyTarget::hdf5),
      dataset_copy("hdf5-copy-deflated", dir, 1, true, CopyTarget::hdf5),
      dataset_copy("hdf5-copy-deflated-to-raw", dir, 1, true, CopyTarget::raw),
      dataset_copy("hdf5-copy-32-deflated", dir, bench::kCopyManyVars, true, CopyTarget::hdf5),
      repack(dir),
  };
}

}  // namespace

int main(int argc, char **argv) { return bench::run_main(argc, argv, hdf5_copy_workloads); }
