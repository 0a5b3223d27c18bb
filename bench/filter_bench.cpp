// The filter workloads, through the public C interface only: the 1 GiB
// float variable of filter_shapes.h written (tl_put_var_float, tl_sync)
// and read (tl_get_var_float) through each pipeline, on both fields.  The
// clock runs around the data calls (and the flush of a write) alone; each
// line carries the compression ratio (the values' bytes over the bytes
// stored).  filter_baseline.cpp does the same with HDF5 directly.
#include <telvar.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench/filter_shapes.h"
#include "bench/harness.h"
#include "bench/library_calls.h"

namespace {

using bench::ok;
using bench::Workload;
namespace fb = bench::filters;

struct Opened {
  int id = -1;
  int var = -1;
};

// The file of one pipeline, defined and in data mode.
Opened create(const std::string &path, fb::Pipeline p) {
  Opened f;
  ok(tl_create(path.c_str(), TL_ENHANCED | TL_CLOBBER, &f.id), "tl_create");
  std::array<int, 3> dims{};
  ok(tl_def_dim(f.id, "z", fb::kNz, &dims[0]), "tl_def_dim");
  ok(tl_def_dim(f.id, "y", fb::kNy, &dims[1]), "tl_def_dim");
  ok(tl_def_dim(f.id, "x", fb::kNx, &dims[2]), "tl_def_dim");
  ok(tl_def_var(f.id, "field", TL_FLOAT, 3, dims.data(), &f.var), "tl_def_var");
  ok(tl_def_var_chunking(f.id, f.var, TL_CHUNKED, fb::kChunk.data()), "tl_def_var_chunking");
  if (fb::shuffles(p) || fb::deflates(p))
    ok(tl_def_var_deflate(f.id, f.var, fb::shuffles(p), fb::deflates(p), fb::kDeflateLevel),
       "tl_def_var_deflate");
  const unsigned zstd_level = fb::kZstdLevel;
  if (fb::zstds(p)) ok(tl_def_var_filter(f.id, f.var, fb::kZstdId, 1, &zstd_level), "zstd");
  if (p == fb::Pipeline::blosc_lz4)
    ok(tl_def_var_filter(f.id, f.var, fb::kBloscId, fb::kBloscLz4Shuffle.size(),
                         fb::kBloscLz4Shuffle.data()),
       "blosc");
  if (p == fb::Pipeline::bitround_zstd3)
    ok(tl_def_var_quantize(f.id, f.var, TL_QUANTIZE_BITROUND, fb::kBitroundBits), "quantize");
  ok(tl_enddef(f.id), "tl_enddef");
  return f;
}

unsigned long long stored_bytes(const Opened &f) {
  unsigned long long bytes = 0;
  ok(tl_inq_var_storage(f.id, f.var, &bytes, nullptr, nullptr), "tl_inq_var_storage");
  return bytes;
}

// What a write leaves: the file, and the bytes it stored.
struct Written {
  unsigned long long stored = 0;
};

void write_file(const std::string &path, fb::Field field, fb::Pipeline p, Written *written) {
  const Opened f = create(path, p);
  ok(tl_put_var_float(f.id, f.var, fb::field(field).data()), "tl_put_var_float");
  ok(tl_sync(f.id), "tl_sync");
  written->stored = stored_bytes(f);
  ok(tl_close(f.id), "tl_close");
}

Workload write(const std::string &dir, fb::Field field, fb::Pipeline p) {
  Workload w = fb::case_workload("", "write", field, p);
  const std::string path = fb::file_path(dir, "", field, p);
  auto f = std::make_shared<Opened>();
  auto written = std::make_shared<Written>();
  w.prepare = [=] {
    fb::keep_only(path);
    bench::remove_file(path);
    *f = create(path, p);
  };
  w.work = [=] {
    ok(tl_put_var_float(f->id, f->var, fb::field(field).data()), "tl_put_var_float");
    ok(tl_sync(f->id), "tl_sync");
  };
  w.finish = [=] {
    written->stored = stored_bytes(*f);
    ok(tl_close(f->id), "tl_close");
  };
  w.figures = [=] {
    return fb::ratio_field(static_cast<double>(w.bytes), static_cast<double>(written->stored));
  };
  return w;
}

// The values read back: bit for bit, or within BitRound's bound.
void verify_values(fb::Field field, fb::Pipeline p, const std::vector<float> &back) {
  const std::vector<float> &values = fb::field(field);
  if (p != fb::Pipeline::bitround_zstd3) {
    bench::check(back == values, "read back differs from what was written");
    return;
  }
  for (std::size_t i = 0; i < values.size(); ++i)
    bench::check(std::fabs(back[i] - values[i]) <= std::ldexp(std::fabs(values[i]), -13),
                 "quantized value beyond its bound");
}

Workload read(const std::string &dir, fb::Field field, fb::Pipeline p) {
  Workload w = fb::case_workload("", "read", field, p);
  const std::string path = fb::file_path(dir, "", field, p);
  auto f = std::make_shared<Opened>();
  auto written = std::make_shared<Written>();
  static std::vector<float> back;
  // The file the write workload left, or a new one.
  w.setup = [=] {
    fb::keep_only(path);
    if (!bench::file_exists(path)) write_file(path, field, p, written.get());
    Opened opened;
    ok(tl_open(path.c_str(), TL_READONLY, &opened.id), "tl_open");
    opened.var = 0;
    written->stored = stored_bytes(opened);
    ok(tl_close(opened.id), "tl_close");
    back.resize(fb::kValues);
  };
  w.prepare = [=] {
    ok(tl_open(path.c_str(), TL_READONLY, &f->id), "tl_open");
    f->var = 0;
  };
  w.work = [=] { ok(tl_get_var_float(f->id, f->var, back.data()), "tl_get_var_float"); };
  w.finish = [=] { ok(tl_close(f->id), "tl_close"); };
  w.verify = [=] { verify_values(field, p, back); };
  w.figures = [=] {
    return fb::ratio_field(static_cast<double>(w.bytes), static_cast<double>(written->stored));
  };
  return w;
}

std::vector<Workload> filter_workloads(const std::string &dir) {
  return fb::every_case(dir, write, read);
}

}  // namespace

int main(int argc, char **argv) { return bench::run_main(argc, argv, filter_workloads); }
