// The telvar command's copies, run in this process through run_copy (the
// command's own code, on the public C interface only): a 1 GiB classic
// file into an enhanced file with deflate level 1, and 1 GiB enhanced
// files (plain, deflated, in 32 deflated variables) into enhanced files and
// a 64bit one.  The clock runs around the whole copy: opening the input,
// creating and defining the output, the data, closing and renaming; each
// prints the peak resident memory of its last run.  data_baseline.cpp
// writes the same values with HDF5 directly (from memory, and copied from
// files of the same datasets piece by piece).
#include <telvar.h>

#include <algorithm>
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

// A copy of in to out with the options, its peak resident memory printed.
Workload copy_workload(const std::string &name, const std::string &in, const std::string &out,
                       const telvar::tool::CopyOptions &options) {
  auto peak = std::make_shared<bench::PeakFigure>();
  Workload w;
  w.name = name;
  w.bytes = bench::kCopyValues * sizeof(float);
  w.prepare = [out, peak] {
    bench::remove_file(out);
    peak->start();
  };
  w.work = [in, out, options] { telvar::tool::run_copy(in, out, options); };
  w.finish = [peak] { peak->stop(); };
  w.figures = [peak] { return peak->figures(); };
  return w;
}

Workload copy_to_enhanced(const std::string &dir) {
  const std::string in = dir + "/tool-copy-source.tvl", out = dir + "/tool-copy.h5";
  telvar::tool::CopyOptions options;
  options.format = "enhanced";
  options.deflate = 1;
  options.quiet = true;
  Workload w = copy_workload("tool-copy", in, out, options);
  w.setup = [in] { write_source(in); };
  w.verify = [out] { check_copy(out); };
  return w;
}

// An enhanced file of `vars` float record variables (bench::copy_var_name)
// of kCopyValues values in all, variable k holding pattern values k * n
// onwards, in chunks of kCopyChunk, deflated at level 1 or not.
void write_enhanced_source(const std::string &path, int vars, bool deflated) {
  int id = -1, time = -1;
  ok(tl_create(path.c_str(), TL_ENHANCED | TL_CLOBBER, &id), "tl_create");
  ok(tl_set_fill(id, TL_NOFILL, nullptr), "tl_set_fill");
  ok(tl_def_dim(id, "time", TL_UNLIMITED, &time), "tl_def_dim");
  for (int k = 0; k < vars; ++k) {
    int v = -1;
    ok(tl_def_var(id, bench::copy_var_name(k, vars).c_str(), TL_FLOAT, 1, &time, &v), "tl_def_var");
    const std::size_t chunk = bench::kCopyChunk;
    ok(tl_def_var_chunking(id, v, TL_CHUNKED, &chunk), "tl_def_var_chunking");
    if (deflated) ok(tl_def_var_deflate(id, v, 0, 1, 1), "tl_def_var_deflate");
  }
  ok(tl_enddef(id), "tl_enddef");
  const std::size_t n = bench::kCopyValues / static_cast<std::size_t>(vars);
  std::vector<float> piece(bench::kCopyPiece);
  for (int k = 0; k < vars; ++k)
    for (std::size_t start = 0; start < n; start += piece.size()) {
      const std::size_t count = std::min(piece.size(), n - start);
      const std::size_t first = static_cast<std::size_t>(k) * n + start;
      for (std::size_t i = 0; i < count; ++i) piece[i] = bench::pattern_value(first + i);
      ok(tl_put_vara_float(id, k, &start, &count, piece.data()), "tl_put_vara_float");
    }
  ok(tl_close(id), "tl_close");
}

// The copy holds the values of the source (some of the first and of the
// last variable), in its format, and an enhanced copy its chunks and
// filter.
void check_enhanced_copy(const std::string &path, int vars, bool deflated, int format) {
  int id = -1, found = -1;
  ok(tl_open(path.c_str(), TL_READONLY, &id), "tl_open");
  ok(tl_inq_format(id, &found), "tl_inq_format");
  bench::check(found == format, "the copy is not of the format asked for");
  const std::size_t n = bench::kCopyValues / static_cast<std::size_t>(vars);
  for (const int k : {0, vars - 1}) {
    if (format == TL_FORMAT_ENHANCED) {
      int storage = -1, shuffle = 0, deflate = 0, level = 0;
      std::size_t chunk = 0;
      ok(tl_inq_var_chunking(id, k, &storage, &chunk), "tl_inq_var_chunking");
      ok(tl_inq_var_deflate(id, k, &shuffle, &deflate, &level), "tl_inq_var_deflate");
      bench::check(
          storage == TL_CHUNKED && chunk == bench::kCopyChunk && deflate == (deflated ? 1 : 0),
          "the copy's chunks or filter differ from the source's");
    }
    std::vector<float> piece(1000);
    const std::size_t start = n / 2 + 12345, count = piece.size();
    ok(tl_get_vara_float(id, k, &start, &count, piece.data()), "tl_get_vara_float");
    for (std::size_t i = 0; i < count; ++i)
      bench::check(piece[i] == bench::pattern_value(static_cast<std::size_t>(k) * n + start + i),
                   "the copy's values differ");
  }
  ok(tl_close(id), "tl_close");
}

// A copy of an enhanced source (made by the workload's setup) into a file
// of the format given.
Workload copy_of_enhanced(const std::string &name, const std::string &dir, int vars, bool deflated,
                          const char *format) {
  const std::string in = dir + "/" + name + "-source.h5", out = dir + "/" + name + ".copy";
  telvar::tool::CopyOptions options;
  options.format = format;
  options.quiet = true;
  Workload w = copy_workload(name, in, out, options);
  w.setup = [in, vars, deflated] { write_enhanced_source(in, vars, deflated); };
  const int expected = std::string(format) == "64bit" ? TL_FORMAT_OFFSET64 : TL_FORMAT_ENHANCED;
  w.verify = [out, vars, deflated, expected] {
    check_enhanced_copy(out, vars, deflated, expected);
  };
  return w;
}

std::vector<Workload> copy_workloads(const std::string &dir) {
  return {
      copy_to_enhanced(dir),
      copy_of_enhanced("tool-copy-enhanced", dir, 1, false, "enhanced"),
      copy_of_enhanced("tool-copy-deflated", dir, 1, true, "enhanced"),
      copy_of_enhanced("tool-copy-deflated-64bit", dir, 1, true, "64bit"),
      copy_of_enhanced("tool-copy-32-deflated", dir, bench::kCopyManyVars, true, "enhanced"),
  };
}

}  // namespace

int main(int argc, char **argv) { return bench::run_main(argc, argv, copy_workloads); }
