// The library's side of the h5py checks of filters.
//
//   filters_program write PATH   writes a variable through each codec (and
//                                one quantized) for h5py to read
//   filters_program read PATH    reads the file filters_check.py wrote with
//                                h5py through the plugins, checking every
//                                value and the pipelines
//
// Exits 0 when everything matched; prints what did not and exits 1.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "program_checks.h"
#include "telvar.h"

namespace {

using telvar::testing::checks_status;

constexpr size_t kRows = 40, kColumns = 50;

// Values both sides compute exactly: quarters below 250.
float expected(size_t i) { return static_cast<float>((i * 7919) % 1000) * 0.25f; }

struct Variable {
  const char *name;
  unsigned filter;
  std::vector<unsigned> params;
  bool shuffle;
};

// One variable per codec; zstd is the library's own, which h5py here has
// no plugin for: its pipeline is checked from h5py, its values here.
const Variable kVariables[] = {
    {"zstd", TL_FILTER_ZSTD, {5}, false},
    {"shuffle_zstd", TL_FILTER_ZSTD, {}, true},
    {"lz4", TL_FILTER_LZ4, {}, false},
    {"bzip2", TL_FILTER_BZIP2, {6}, false},
    {"blosc_lz4", TL_FILTER_BLOSC, {0, 0, 0, 0, 5, 1, 1}, false},
    {"lzf", TL_FILTER_LZF, {}, true},
    {"zfp_reversible", TL_FILTER_ZFP, {5}, false},
};

int write_file(const char *path) {
  int id = 0, dims[2] = {0, 0}, v = 0;
  CALL(tl_create(path, TL_ENHANCED, &id));
  CALL(tl_def_dim(id, "row", kRows, &dims[0]));
  CALL(tl_def_dim(id, "column", kColumns, &dims[1]));
  std::vector<float> values(kRows * kColumns);
  for (size_t i = 0; i < values.size(); ++i) values[i] = expected(i);
  for (const Variable &var : kVariables) {
    CALL(tl_def_var(id, var.name, TL_FLOAT, 2, dims, &v));
    const size_t chunks[2] = {10, kColumns};
    CALL(tl_def_var_chunking(id, v, TL_CHUNKED, chunks));
    if (var.shuffle) CALL(tl_def_var_deflate(id, v, 1, 0, 0));
    CALL(tl_def_var_filter(id, v, var.filter, var.params.size(), var.params.data()));
    CALL(tl_put_var_float(id, v, values.data()));
  }
  CALL(tl_def_var(id, "bitround_8", TL_FLOAT, 2, dims, &v));
  CALL(tl_def_var_quantize(id, v, TL_QUANTIZE_BITROUND, 8));
  CALL(tl_def_var_filter(id, v, TL_FILTER_ZSTD, 0, nullptr));
  for (size_t i = 0; i < values.size(); ++i) values[i] = expected(i) + 1.0f / 3.0f;
  CALL(tl_put_var_float(id, v, values.data()));
  CALL(tl_close(id));
  // The library reads its own zstd back.
  CALL(tl_open(path, TL_READONLY, &id));
  CALL(tl_inq_varid(id, "zstd", &v));
  std::vector<float> back(kRows * kColumns, -1.0f);
  CALL(tl_get_var_float(id, v, back.data()));
  for (size_t i = 0; i < back.size(); ++i) EXPECT_NAMED(back[i] == expected(i), "zstd value");
  CALL(tl_close(id));
  return checks_status();
}

// The datasets h5py wrote: name, the filter ids of their pipelines.
struct Written {
  const char *name;
  std::vector<unsigned> pipeline;
};
const Written kWritten[] = {
    {"gzip_shuffle", {TL_FILTER_SHUFFLE, TL_FILTER_DEFLATE}},
    {"lzf", {TL_FILTER_LZF}},
    {"lz4", {TL_FILTER_LZ4}},
    {"bzip2", {TL_FILTER_BZIP2}},
    {"blosc", {TL_FILTER_BLOSC}},
    {"zfp_reversible", {TL_FILTER_ZFP}},
    {"fletcher32_lz4", {TL_FILTER_LZ4, TL_FILTER_FLETCHER32}},
};

int read_file(const char *path) {
  int id = 0, v = 0;
  CALL(tl_open(path, TL_READONLY, &id));
  std::vector<float> back(kRows * kColumns);
  for (const Written &w : kWritten) {
    CALL(tl_inq_varid(id, w.name, &v));
    size_t n = 0;
    unsigned ids[TL_MAX_FILTERS] = {0};
    CALL(tl_inq_var_filter_ids(id, v, &n, ids));
    EXPECT_NAMED(std::vector<unsigned>(ids, ids + n) == w.pipeline,
                 std::string("pipeline of ") + w.name);
    std::fill(back.begin(), back.end(), -1.0f);
    CALL(tl_get_var_float(id, v, back.data()));
    size_t wrong = 0;
    for (size_t i = 0; i < back.size(); ++i) wrong += back[i] != expected(i);
    EXPECT_NAMED(wrong == 0, std::string("values of ") + w.name);
  }
  size_t n = 0;
  CALL(tl_inq_varid(id, "bzip2", &v));
  CALL(tl_inq_var_filter_info(id, v, TL_FILTER_BZIP2, &n, nullptr));
  unsigned level = 0;
  EXPECT_NAMED(n == 1, "bzip2 has one parameter");
  if (n == 1) CALL(tl_inq_var_filter_info(id, v, TL_FILTER_BZIP2, &n, &level));
  EXPECT_NAMED(level == 3, "bzip2 block size as h5py gave it");
  CALL(tl_close(id));
  return checks_status();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: filters_program write|read PATH\n");
    return 2;
  }
  if (std::strcmp(argv[1], "write") == 0) return write_file(argv[2]);
  if (std::strcmp(argv[1], "read") == 0) return read_file(argv[2]);
  return 2;
}
