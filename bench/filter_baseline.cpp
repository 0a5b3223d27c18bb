// The reference of the filter workloads: the same 1 GiB variable written
// and read with HDF5 directly, with the same filters and in a file of the
// same properties as the library makes (the 1.8 formats, strong close,
// creation order, the float fill value, chunks of 1 MiB).  Shuffle,
// deflate and blosc are HDF5's and its plugin's; zstd is a filter of this
// program registered under the same id (one zstd frame per chunk, a
// context kept for all of them, as the library does); BitRound is applied
// by hand, a z-level at a time through a buffer, before each write of it.
// It does none of the library's own metadata (dimension scales,
// attributes).
#include <hdf5.h>
#include <zstd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/filter_shapes.h"
#include "bench/harness.h"
#include "bench/hdf5_calls.h"

namespace {

using bench::Workload;
using bench::h5::ok;
using bench::h5::ok_id;
namespace fb = bench::filters;

// Handed to H5Pset_fill_value by address and described there as H5T_NATIVE_FLOAT, so it has to
// stay a float object; a double here would be misread.
constexpr float kFloatFill = 9.9692099683868690e+36f;

// ---------------------------------------------------------------------------
// zstd, registered with HDF5
// ---------------------------------------------------------------------------

std::size_t zstd_filter(unsigned flags, std::size_t cd_nelmts, const unsigned cd_values[],
                        std::size_t nbytes, std::size_t *buf_size, void **buf) {
  // Created on the first call and reused for each later chunk, which spares a context allocation
  // per chunk. A zstd context serves one call at a time, so calls of this filter must not overlap.
  static ZSTD_CCtx *const compress = ZSTD_createCCtx();
  static ZSTD_DCtx *const decompress = ZSTD_createDCtx();
  void *out = nullptr;
  std::size_t size = 0, used = 0;
  if (flags & H5Z_FLAG_REVERSE) {
    // Reading: the frame header gives the decompressed size, which the one-shot ZSTD_compressCCtx
    // below records when it writes the chunk.
    size = static_cast<std::size_t>(ZSTD_getFrameContentSize(*buf, nbytes));
    out = std::malloc(size);
    used = out ? ZSTD_decompressDCtx(decompress, out, size, *buf, nbytes) : 0;
  } else {
    // The level arrives as the single client value that creation_list stores with the filter; the
    // constant serves only a pipeline without client values.
    const int level = cd_nelmts > 0 ? static_cast<int>(cd_values[0]) : fb::kZstdLevel;
    // The worst-case size, so that incompressible input, such as the random field, still fits.
    size = ZSTD_compressBound(nbytes);
    out = std::malloc(size);
    used = out ? ZSTD_compressCCtx(compress, out, size, *buf, nbytes, level) : 0;
  }
  // Zero tells HDF5 that the filter failed. *buf is still the untouched input at this point, so
  // HDF5 keeps a valid buffer.
  if (out == nullptr || ZSTD_isError(used)) {
    std::free(out);
    return 0;
  }
  // On success the filter owns the exchange of buffers: it frees the input and hands over its own.
  // *buf_size is the allocated capacity, while the return value counts the bytes in use, which
  // after compression is usually less.
  std::free(*buf);
  *buf = out;
  *buf_size = size;
  return used;
}

void register_zstd() {
  static const H5Z_class2_t zstd = {
      H5Z_CLASS_T_VERS, static_cast<H5Z_filter_t>(fb::kZstdId), 1, 1, "zstd", nullptr, nullptr,
      zstd_filter};
  ok(H5Zregister(&zstd), "H5Zregister");
}

// ---------------------------------------------------------------------------
// The files
// ---------------------------------------------------------------------------

using Opened = bench::h5::OpenDataset;

// The caller closes the returned list. HDF5 runs filters in the order they are added when writing
// and in reverse when reading, so shuffle has to come before deflate or zstd. Blosc shuffles by
// its own parameters, and BitRound has no entry because write_bitrounded rounds the data
// beforehand.
hid_t creation_list(fb::Pipeline p) {
  const hid_t dcpl = ok_id(H5Pcreate(H5P_DATASET_CREATE), "H5Pcreate");
  ok(H5Pset_attr_creation_order(dcpl, bench::h5::kCreationOrder), "H5Pset_attr_creation_order");
  ok(H5Pset_fill_value(dcpl, H5T_NATIVE_FLOAT, &kFloatFill), "H5Pset_fill_value");
  const std::array<hsize_t, 3> chunk{fb::kChunk[0], fb::kChunk[1], fb::kChunk[2]};
  ok(H5Pset_chunk(dcpl, 3, chunk.data()), "H5Pset_chunk");
  if (fb::shuffles(p)) ok(H5Pset_shuffle(dcpl), "H5Pset_shuffle");
  if (fb::deflates(p)) ok(H5Pset_deflate(dcpl, fb::kDeflateLevel), "H5Pset_deflate");
  const unsigned level = fb::kZstdLevel;
  if (fb::zstds(p))
    ok(H5Pset_filter(dcpl, fb::kZstdId, H5Z_FLAG_OPTIONAL, 1, &level), "H5Pset_filter zstd");
  if (p == fb::Pipeline::blosc_lz4)
    ok(H5Pset_filter(dcpl, fb::kBloscId, H5Z_FLAG_OPTIONAL, fb::kBloscLz4Shuffle.size(),
                     fb::kBloscLz4Shuffle.data()),
       "H5Pset_filter blosc");
  return dcpl;
}

Opened create(const std::string &path, fb::Pipeline p) {
  Opened o;
  o.file = bench::h5::create_file(path, bench::h5::library_file_access_list());
  const std::array<hsize_t, 3> shape{fb::kNz, fb::kNy, fb::kNx};
  const hid_t space = ok_id(H5Screate_simple(3, shape.data(), nullptr), "H5Screate_simple");
  const hid_t dcpl = creation_list(p);
  o.dataset =
      ok_id(H5Dcreate2(o.file, "field", H5T_IEEE_F32LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT),
            "H5Dcreate2");
  // The dataset keeps its own creation properties and dataspace, so both handles can go; the file
  // and dataset stay open for the caller to close.
  ok(H5Pclose(dcpl), "H5Pclose");
  ok(H5Sclose(space), "H5Sclose");
  return o;
}

// BitRound, a z-level at a time: copied into a buffer, rounded, written.
void write_bitrounded(const Opened &o, const std::vector<float> &values) {
  static std::vector<float> level(fb::kNy * fb::kNx);
  const std::array<hsize_t, 3> count{1, fb::kNy, fb::kNx};
  const hid_t memory = ok_id(H5Screate_simple(3, count.data(), nullptr), "H5Screate_simple");
  const hid_t file_space = ok_id(H5Dget_space(o.dataset), "H5Dget_space");
  // Each z-level is 1024 rows, exactly four chunks of 256 rows, so no chunk is written in two
  // parts and compressed twice.
  for (std::size_t z = 0; z < fb::kNz; ++z) {
    // The field is shared by the other pipelines, so rounding works on a copy and leaves it
    // intact.
    std::copy_n(values.data() + z * level.size(), level.size(), level.data());
    fb::bitround(level.data(), level.size(), fb::kBitroundBits);
    const std::array<hsize_t, 3> start{z, 0, 0};
    // H5S_SELECT_SET replaces the previous level's selection; only start moves, from {0, 0, 0} to
    // {255, 0, 0}.
    ok(H5Sselect_hyperslab(file_space, H5S_SELECT_SET, start.data(), nullptr, count.data(),
                           nullptr),
       "H5Sselect_hyperslab");
    ok(H5Dwrite(o.dataset, H5T_NATIVE_FLOAT, memory, file_space, H5P_DEFAULT, level.data()),
       "H5Dwrite");
  }
  ok(H5Sclose(file_space), "H5Sclose");
  ok(H5Sclose(memory), "H5Sclose");
}

void write_values(const Opened &o, fb::Field field, fb::Pipeline p) {
  if (p == fb::Pipeline::bitround_zstd3)
    write_bitrounded(o, fb::field(field));
  else
    ok(H5Dwrite(o.dataset, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT,
                fb::field(field).data()),
       "H5Dwrite");
  // Chunks may still wait in HDF5's chunk cache after H5Dwrite; the flush makes their filtering
  // and writing part of the timed work.
  ok(H5Fflush(o.file, H5F_SCOPE_LOCAL), "H5Fflush");
}

Workload write(const std::string &dir, fb::Field field, fb::Pipeline p) {
  Workload w = fb::case_workload("hdf5-", "write", field, p);
  const std::string path = fb::file_path(dir, "hdf5-", field, p);
  auto o = std::make_shared<Opened>();
  auto stored = std::make_shared<hsize_t>(0);
  // The steps are separate lambdas that capture by value, so the open handles and the stored size
  // pass between them through the shared pointers.
  w.prepare = [=] {
    fb::keep_only(path);
    bench::remove_file(path);
    *o = create(path, p);
  };
  w.work = [=] { write_values(*o, field, p); };
  // The storage size needs the open dataset, so it is taken before close.
  w.finish = [=] {
    *stored = H5Dget_storage_size(o->dataset);
    o->close();
  };
  w.figures = [=] {
    return fb::ratio_field(static_cast<double>(w.bytes), static_cast<double>(*stored));
  };
  return w;
}

Workload read(const std::string &dir, fb::Field field, fb::Pipeline p) {
  Workload w = fb::case_workload("hdf5-", "read", field, p);
  const std::string path = fb::file_path(dir, "hdf5-", field, p);
  auto o = std::make_shared<Opened>();
  auto stored = std::make_shared<hsize_t>(0);
  // Static, so all read workloads share one 1 GiB buffer instead of holding one each.
  static std::vector<float> back;
  w.setup = [=] {
    fb::keep_only(path);
    // every_case puts the write of a case just before its read, so its file is normally reused;
    // when the read runs alone, the file is made here, outside the timed work.
    if (!bench::file_exists(path)) {
      Opened made = create(path, p);
      write_values(made, field, p);
      made.close();
    }
    // Sizing the buffer here keeps its allocation and zeroing out of the timed read; later calls
    // find it already sized.
    back.resize(fb::kValues);
  };
  w.prepare = [=] {
    o->file = bench::h5::open_file(path, bench::h5::library_file_access_list());
    o->dataset = ok_id(H5Dopen2(o->file, "field", H5P_DEFAULT), "H5Dopen2");
    *stored = H5Dget_storage_size(o->dataset);
  };
  w.work = [=] {
    ok(H5Dread(o->dataset, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, back.data()),
       "H5Dread");
  };
  w.finish = [=] { o->close(); };
  w.figures = [=] {
    return fb::ratio_field(static_cast<double>(w.bytes), static_cast<double>(*stored));
  };
  return w;
}

std::vector<Workload> filter_workloads(const std::string &dir) {
  // Registration precedes any workload, so HDF5 knows the zstd id before a dataset is created or
  // opened with it.
  register_zstd();
  return fb::every_case(dir, write, read);
}

}  // namespace

int main(int argc, char **argv) { return bench::run_main(argc, argv, filter_workloads); }
