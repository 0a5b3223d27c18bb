// The references of the Python package's workloads: the same work through
// the C interface (telvar.h and the shared library only), on the files the
// Python side writes (bench/python_bench.py, which runs first).
//
//   c-read-1g-classic, c-read-1g-enhanced   a new buffer, the whole 1 GiB
//                                           float variable read into it
//   c-write-1g-classic, c-write-1g-enhanced the whole variable written from
//                                           memory, then tl_sync
//   c-box-classic, c-box-enhanced,          100000 reads of 10 x 10 boxes at
//   c-box-4096-classic, -enhanced           the same places as the Python side
//   c-open-2000-enhanced, -classic          open, inquire everything (every
//                                           variable's definition, storage and
//                                           attribute values), close
#include <sys/mman.h>
#include <telvar.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/library_calls.h"
#include "bench/python_shapes.h"

namespace {

using bench::ok;
using bench::Workload;

struct Open {
  int id = -1;
};

std::string file_of(const std::string &dir, const char *name) { return dir + "/" + name; }

void require(const std::string &path) {
  if (!bench::file_exists(path)) bench::fail(path + " is missing: the Python side writes it");
}

// A buffer allocated as numpy allocates an array's values: malloc, then,
// from 4 MiB on, huge pages asked for with madvise.  The read touches its
// pages first, as it does those of a new numpy array.
struct NumpyLikeBuffer {
  explicit NumpyLikeBuffer(std::size_t bytes) : data(std::malloc(bytes)) {
    if (data == nullptr) bench::fail("out of memory");
    if (bytes >= (std::size_t{1} << 22)) {
      const auto address = reinterpret_cast<std::uintptr_t>(data);
      const std::uintptr_t offset = 4096 - address % 4096;
      ::madvise(reinterpret_cast<void *>(address + offset), bytes - offset, MADV_HUGEPAGE);
    }
  }
  ~NumpyLikeBuffer() { std::free(data); }
  NumpyLikeBuffer(const NumpyLikeBuffer &) = delete;
  NumpyLikeBuffer &operator=(const NumpyLikeBuffer &) = delete;
  void *data;
};

// The whole variable into a buffer made for the read, as a new numpy array
// is.
Workload whole_read(const std::string &name, const std::string &path) {
  auto open = std::make_shared<Open>();
  Workload w = bench::named_workload(name, 0);
  w.bytes = bench::kBigValues * sizeof(float);
  w.setup = [path] { require(path); };
  w.prepare = [open, path] { ok(tl_open(path.c_str(), TL_READONLY, &open->id), "tl_open"); };
  w.work = [open] {
    NumpyLikeBuffer buffer(bench::kBigValues * sizeof(float));
    auto *values = static_cast<float *>(buffer.data);
    const std::array<std::size_t, 2> start{0, 0};
    const std::array<std::size_t, 2> count{bench::kBigRows, bench::kBigCols};
    ok(tl_get_vara_float(open->id, 0, start.data(), count.data(), values), "tl_get_vara_float");
    bench::keep(static_cast<std::uint64_t>(values[bench::kBigValues - 1]));
  };
  w.finish = [open] { ok(tl_close(open->id), "tl_close"); };
  return w;
}

// The whole variable written from memory into a new file made before the
// clock (in the default fill mode, as the package makes it: a classic file
// is prefilled at enddef, before the clock), then synced.
Workload whole_write(const std::string &name, const std::string &path, bool enhanced,
                     const std::shared_ptr<std::vector<float>> &values) {
  auto open = std::make_shared<Open>();
  Workload w = bench::named_workload(name, 0);
  w.bytes = bench::kBigValues * sizeof(float);
  w.prepare = [open, path, enhanced] {
    bench::remove_file(path);
    ok(tl_create(path.c_str(), TL_CLOBBER | (enhanced ? TL_ENHANCED : 0), &open->id), "tl_create");
    std::array<int, 2> dims{};
    ok(tl_def_dim(open->id, "y", bench::kBigRows, &dims[0]), "tl_def_dim");
    ok(tl_def_dim(open->id, "x", bench::kBigCols, &dims[1]), "tl_def_dim");
    int var = -1;
    ok(tl_def_var(open->id, "v", TL_FLOAT, 2, dims.data(), &var), "tl_def_var");
    ok(tl_enddef(open->id), "tl_enddef");
    ok(tl_sync(open->id), "tl_sync");  // as the package's sync() before the clock
  };
  w.work = [open, values] {
    const std::array<std::size_t, 2> start{0, 0};
    const std::array<std::size_t, 2> count{bench::kBigRows, bench::kBigCols};
    ok(tl_put_vara_float(open->id, 0, start.data(), count.data(), values->data()),
       "tl_put_vara_float");
    ok(tl_sync(open->id), "tl_sync");
  };
  w.finish = [open, path] {
    ok(tl_close(open->id), "tl_close");
    bench::remove_file(path);
  };
  return w;
}

Workload box_reads(const std::string &name, const std::string &path, std::size_t side) {
  auto open = std::make_shared<Open>();
  auto corners =
      std::make_shared<std::vector<std::array<std::size_t, 2>>>(bench::box_corners(side));
  Workload w = bench::named_workload(name, bench::kBoxReads);
  w.setup = [path] { require(path); };
  w.prepare = [open, path] { ok(tl_open(path.c_str(), TL_READONLY, &open->id), "tl_open"); };
  w.work = [open, corners] {
    std::array<float, bench::kBoxSide * bench::kBoxSide> box{};
    const std::array<std::size_t, 2> count{bench::kBoxSide, bench::kBoxSide};
    std::uint64_t sum = 0;
    for (const auto &corner : *corners) {
      ok(tl_get_vara_float(open->id, 0, corner.data(), count.data(), box.data()),
         "tl_get_vara_float");
      sum += static_cast<std::uint64_t>(box[0]);
    }
    bench::keep(sum);
  };
  w.finish = [open] { ok(tl_close(open->id), "tl_close"); };
  return w;
}

// Everything xarray asks of a file: each variable's name, type, dimensions
// (names and lengths), storage (chunks, deflate, checksum) and fill value,
// and every attribute's name, type, length and value.
void inquire_everything(int id, bool enhanced) {
  int ndims = 0, nvars = 0, natts = 0, unlimited = -1;
  ok(tl_inq(id, &ndims, &nvars, &natts, &unlimited), "tl_inq");
  std::array<char, TL_MAX_NAME + 1> name{};
  std::vector<char> value(4096);
  auto attributes = [&](int varid, int count) {
    for (int a = 0; a < count; ++a) {
      int type = 0;
      std::size_t len = 0;
      ok(tl_inq_attname(id, varid, a, name.data()), "tl_inq_attname");
      ok(tl_inq_att(id, varid, name.data(), &type, &len), "tl_inq_att");
      ok(tl_get_att(id, varid, name.data(), value.data()), "tl_get_att");
    }
  };
  for (int d = 0; d < ndims; ++d) {
    std::size_t length = 0;
    ok(tl_inq_dim(id, d, name.data(), &length), "tl_inq_dim");
  }
  for (int v = 0; v < nvars; ++v) {
    int type = 0, rank = 0, count = 0;
    std::array<int, TL_MAX_VAR_DIMS> dimids{};
    ok(tl_inq_var(id, v, name.data(), &type, &rank, dimids.data(), &count), "tl_inq_var");
    for (int d = 0; d < rank; ++d) {
      std::size_t length = 0;
      ok(tl_inq_dim(id, dimids[static_cast<std::size_t>(d)], name.data(), &length), "tl_inq_dim");
    }
    if (enhanced) {
      int storage = 0, shuffle = 0, deflate = 0, level = 0, fletcher = 0, no_fill = 0;
      std::array<std::size_t, TL_MAX_VAR_DIMS> chunks{};
      ok(tl_inq_var_chunking(id, v, &storage, chunks.data()), "tl_inq_var_chunking");
      ok(tl_inq_var_deflate(id, v, &shuffle, &deflate, &level), "tl_inq_var_deflate");
      ok(tl_inq_var_fletcher32(id, v, &fletcher), "tl_inq_var_fletcher32");
      ok(tl_inq_var_fill(id, v, &no_fill, value.data()), "tl_inq_var_fill");
    }
    attributes(v, count);
  }
  attributes(TL_GLOBAL, natts);
}

Workload open_everything(const std::string &name, const std::string &path, bool enhanced) {
  Workload w = bench::named_workload(name, bench::kOpenVars);
  w.setup = [path] { require(path); };
  w.work = [path, enhanced] {
    int id = -1;
    ok(tl_open(path.c_str(), TL_READONLY, &id), "tl_open");
    inquire_everything(id, enhanced);
    ok(tl_close(id), "tl_close");
  };
  return w;
}

std::vector<Workload> workloads(const std::string &dir) {
  auto values = std::make_shared<std::vector<float>>();
  std::vector<Workload> all = {
      whole_read("c-read-1g-classic", file_of(dir, bench::kBigClassic)),
      whole_read("c-read-1g-enhanced", file_of(dir, bench::kBigEnhanced)),
      whole_write("c-write-1g-classic", file_of(dir, "c-write-1g.tvl"), false, values),
      whole_write("c-write-1g-enhanced", file_of(dir, "c-write-1g-enhanced.tvl"), true, values),
      box_reads("c-box-classic", file_of(dir, bench::kBoxClassic), bench::kBoxGrid),
      box_reads("c-box-enhanced", file_of(dir, bench::kBoxEnhanced), bench::kBoxGrid),
      box_reads("c-box-4096-classic", file_of(dir, bench::kBoxClassicLarge), bench::kBoxGridLarge),
      box_reads("c-box-4096-enhanced", file_of(dir, bench::kBoxEnhancedLarge),
                bench::kBoxGridLarge),
      open_everything("c-open-2000-enhanced", file_of(dir, bench::kOpenEnhanced), true),
      open_everything("c-open-2000-classic", file_of(dir, bench::kOpenClassic), false),
  };
  // The 1 GiB of values to write, made once, before the first write.
  for (Workload &w : all)
    if (w.name.rfind("c-write", 0) == 0)
      w.setup = [values] {
        if (values->empty()) *values = bench::patterned<float>(bench::kBigValues);
      };
  return all;
}

}  // namespace

int main(int argc, char **argv) { return bench::run_main(argc, argv, workloads); }
