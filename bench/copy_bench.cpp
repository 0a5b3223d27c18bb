// The telvar command's copy of a 1 GiB classic file into an enhanced file
// with deflate level 1, run in this process through run_copy (the
// command's own code, on the public C interface only).  The clock runs
// around the whole copy: opening the input, creating and defining the
// output, the data, closing and renaming.  data_baseline.cpp writes the
// same values with HDF5 directly, in the same chunks with the same filter.
#include <telvar.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/library_calls.h"
#include "tools/telvar/copy.h"

namespace {

using bench::ok;
using bench::Workload;

// One float record variable of kCopyValues records, written in pieces.
void write_source(const std::string &path) {
  int id = -1, time = -1, v = -1;
  ok(tl_create(path.c_str(), TL_CLOBBER, &id), "tl_create");
  ok(tl_set_fill(id, TL_NOFILL, nullptr), "tl_set_fill");
  ok(tl_def_dim(id, "time", TL_UNLIMITED, &time), "tl_def_dim");
  ok(tl_def_var(id, "v", TL_FLOAT, 1, &time, &v), "tl_def_var");
  ok(tl_enddef(id), "tl_enddef");
  std::vector<float> piece(bench::kCopyChunk * 4);
  for (std::size_t start = 0; start < bench::kCopyValues; start += piece.size()) {
    for (std::size_t k = 0; k < piece.size(); ++k) piece[k] = bench::pattern_value(start + k);
    const std::size_t count = piece.size();
    ok(tl_put_vara_float(id, v, &start, &count, piece.data()), "tl_put_vara_float");
  }
  ok(tl_close(id), "tl_close");
}

// The copy's properties and some of its values are those of the source.
void check_copy(const std::string &path) {
  int id = -1, storage = -1, shuffle = 0, deflate = 0, level = 0;
  std::size_t chunk = 0;
  ok(tl_open(path.c_str(), TL_READONLY, &id), "tl_open");
  ok(tl_inq_var_chunking(id, 0, &storage, &chunk), "tl_inq_var_chunking");
  ok(tl_inq_var_deflate(id, 0, &shuffle, &deflate, &level), "tl_inq_var_deflate");
  bench::check(storage == 0 && chunk == bench::kCopyChunk && deflate == 1 && level == 1,
               "the copy's chunks or filter differ from the reference's");
  std::vector<float> piece(1000);
  const std::size_t start = bench::kCopyValues / 2 + 12345, count = piece.size();
  ok(tl_get_vara_float(id, 0, &start, &count, piece.data()), "tl_get_vara_float");
  for (std::size_t k = 0; k < count; ++k)
    bench::check(piece[k] == bench::pattern_value(start + k), "the copy's values differ");
  ok(tl_close(id), "tl_close");
}

Workload copy_to_enhanced(const std::string &dir) {
  const std::string in = dir + "/tool-copy-source.tvl", out = dir + "/tool-copy.h5";
  auto peak = std::make_shared<bench::PeakResident>();
  auto peak_mib = std::make_shared<double>(0);
  Workload w;
  w.name = "tool-copy";
  w.bytes = bench::kCopyValues * sizeof(float);
  w.setup = [in] { write_source(in); };
  w.prepare = [out, peak] {
    bench::remove_file(out);
    peak->start();
  };
  w.work = [in, out] {
    telvar::tool::CopyOptions options;
    options.format = "enhanced";
    options.deflate = 1;
    options.quiet = true;
    telvar::tool::run_copy(in, out, options);
  };
  w.finish = [peak, peak_mib] { *peak_mib = peak->mib(); };
  w.verify = [out] { check_copy(out); };
  w.figures = [peak_mib] {
    char text[64];
    std::snprintf(text, sizeof text, " peak_rss_mib=%.1f", *peak_mib);
    return std::string(text);
  };
  return w;
}

// An enhanced file of one contiguous float variable of 1 GiB, without
// filters, written in slabs.
void write_enhanced_source(const std::string &path) {
  int id = -1, v = -1;
  std::array<int, 2> dims{};
  ok(tl_create(path.c_str(), TL_ENHANCED | TL_CLOBBER, &id), "tl_create");
  ok(tl_set_fill(id, TL_NOFILL, nullptr), "tl_set_fill");
  ok(tl_def_dim(id, "y", bench::kCopySide, &dims[0]), "tl_def_dim");
  ok(tl_def_dim(id, "x", bench::kCopySide, &dims[1]), "tl_def_dim");
  ok(tl_def_var(id, "v", TL_FLOAT, 2, dims.data(), &v), "tl_def_var");
  ok(tl_enddef(id), "tl_enddef");
  constexpr std::size_t kRows = 256;
  std::vector<float> slab(kRows * bench::kCopySide);
  for (std::size_t row = 0; row < bench::kCopySide; row += kRows) {
    for (std::size_t k = 0; k < slab.size(); ++k)
      slab[k] = bench::pattern_value(row * bench::kCopySide + k);
    const std::array<std::size_t, 2> start{row, 0}, count{kRows, bench::kCopySide};
    ok(tl_put_vara_float(id, v, start.data(), count.data(), slab.data()), "tl_put_vara_float");
  }
  ok(tl_close(id), "tl_close");
}

// `telvar copy` of that file in its own format: what h5repack does to it.
Workload copy_enhanced(const std::string &dir) {
  const std::string in = dir + "/tool-copy-enhanced-source.h5",
                    out = dir + "/tool-copy-enhanced.h5";
  auto peak = std::make_shared<bench::PeakFigure>();
  Workload w;
  w.name = "tool-copy-enhanced";
  w.bytes = bench::kCopySide * bench::kCopySide * sizeof(float);
  w.setup = [in] { write_enhanced_source(in); };
  w.prepare = [out, peak] {
    bench::remove_file(out);
    peak->start();
  };
  w.work = [in, out] {
    telvar::tool::CopyOptions options;
    options.quiet = true;
    telvar::tool::run_copy(in, out, options);
  };
  w.finish = [in, out, peak] {
    peak->stop();
    bench::remove_file(out);
  };
  w.figures = [peak] { return peak->figures(); };
  return w;
}

std::vector<Workload> copy_workloads(const std::string &dir) {
  return {copy_to_enhanced(dir), copy_enhanced(dir)};
}

}  // namespace

int main(int argc, char **argv) { return bench::run_main(argc, argv, copy_workloads); }
