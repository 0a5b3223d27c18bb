// The Fortran module's data calls beside the same C calls, in one program:
// a 4096 x 4096 float array written and read whole (the module's
// tl_put_var / tl_get_var against tl_put_var_float / tl_get_var_float),
// and every other element of it in both dimensions, a non-contiguous
// section (the module's calls on field(1::2, 1::2) against
// tl_put_varm_float / tl_get_varm_float with the section's index map).
// Both sides move the same Fortran array (fortran_workloads.f90) to and
// from classic files; the clock runs around the data call and, for writes,
// the tl_sync that takes the data to the file.
#include <telvar.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/library_calls.h"

extern "C" {
float *fortran_bench_field(int side);
int fortran_bench_put(int tlid, int varid);
int fortran_bench_get(int tlid, int varid);
int fortran_bench_put_section(int tlid, int varid);
int fortran_bench_get_section(int tlid, int varid);
}

namespace {

using bench::ok;
using bench::Workload;

constexpr std::size_t kSide = bench::kGridSide;
constexpr std::size_t kHalf = kSide / 2;

struct GridFile {
  int id = -1;
  int var = -1;
};

// A classic file without prefill and one TL_FLOAT variable side x side.
GridFile create_grid(const std::string &path, std::size_t side) {
  GridFile f;
  ok(tl_create(path.c_str(), TL_CLOBBER, &f.id), "tl_create");
  ok(tl_set_fill(f.id, TL_NOFILL, nullptr), "tl_set_fill");
  std::array<int, 2> dims{};
  ok(tl_def_dim(f.id, "y", side, &dims[0]), "tl_def_dim");
  ok(tl_def_dim(f.id, "x", side, &dims[1]), "tl_def_dim");
  ok(tl_def_var(f.id, "v", TL_FLOAT, 2, dims.data(), &f.var), "tl_def_var");
  ok(tl_enddef(f.id), "tl_enddef");
  return f;
}

// The array both sides move, filled with the harness's pattern.
float *field() {
  static float *const values = [] {
    float *first = fortran_bench_field(static_cast<int>(kSide));
    for (std::size_t i = 0; i < kSide * kSide; ++i) first[i] = bench::pattern_value(i);
    return first;
  }();
  return values;
}

// The C calls of the section field(1::2, 1::2): C's dimensions are
// Fortran's reversed, so the slower one steps over two Fortran columns.
constexpr std::array<std::size_t, 2> kSectionStart{0, 0};
constexpr std::array<std::size_t, 2> kSectionCount{kHalf, kHalf};
constexpr std::array<std::ptrdiff_t, 2> kSectionStride{1, 1};
constexpr std::array<std::ptrdiff_t, 2> kSectionMap{2 * static_cast<std::ptrdiff_t>(kSide), 2};

using Transfer = int (*)(const GridFile &);

int module_put(const GridFile &f) { return fortran_bench_put(f.id, f.var); }
int c_put(const GridFile &f) { return tl_put_var_float(f.id, f.var, field()); }
int module_get(const GridFile &f) { return fortran_bench_get(f.id, f.var); }
int c_get(const GridFile &f) { return tl_get_var_float(f.id, f.var, field()); }
int module_put_section(const GridFile &f) { return fortran_bench_put_section(f.id, f.var); }
int c_put_mapped(const GridFile &f) {
  return tl_put_varm_float(f.id, f.var, kSectionStart.data(), kSectionCount.data(),
                           kSectionStride.data(), kSectionMap.data(), field());
}
int module_get_section(const GridFile &f) { return fortran_bench_get_section(f.id, f.var); }
int c_get_mapped(const GridFile &f) {
  return tl_get_varm_float(f.id, f.var, kSectionStart.data(), kSectionCount.data(),
                           kSectionStride.data(), kSectionMap.data(), field());
}

Workload write(const std::string &name, const std::string &path, std::size_t side,
               Transfer transfer) {
  Workload w;
  w.name = name;
  w.bytes = side * side * sizeof(float);
  auto f = std::make_shared<GridFile>();
  w.prepare = [path, side, f] {
    field();
    bench::remove_file(path);
    *f = create_grid(path, side);
  };
  w.work = [f, transfer] {
    ok(transfer(*f), "write");
    ok(tl_sync(f->id), "tl_sync");
  };
  w.finish = [f] { ok(tl_close(f->id), "tl_close"); };
  return w;
}

// The file a read needs holds the pattern (at every other element of the
// array for the section's file); the read must give the array back as it
// was.
Workload read(const std::string &name, const std::string &path, std::size_t side,
              Transfer transfer) {
  Workload w;
  w.name = name;
  w.bytes = side * side * sizeof(float);
  auto f = std::make_shared<GridFile>();
  const bool section = side != kSide;
  w.setup = [path, side, section] {
    const GridFile g = create_grid(path, side);
    ok(section ? c_put_mapped(g) : c_put(g), "write the file to read");
    ok(tl_close(g.id), "tl_close");
  };
  w.prepare = [path, f] {
    ok(tl_open(path.c_str(), TL_READONLY, &f->id), "tl_open");
    f->var = 0;
  };
  w.work = [f, transfer] { ok(transfer(*f), "read"); };
  w.finish = [f] { ok(tl_close(f->id), "tl_close"); };
  w.verify = [] {
    for (std::size_t i = 0; i < kSide * kSide; ++i)
      bench::check(field()[i] == bench::pattern_value(i), "values read back");
  };
  return w;
}

std::vector<Workload> workloads(const std::string &dir) {
  const std::string grid = dir + "/fortran-grid.tvl";
  const std::string half = dir + "/fortran-section.tvl";
  return {
      write("fortran-module-write", grid, kSide, module_put),
      write("fortran-c-write", grid, kSide, c_put),
      read("fortran-module-read", dir + "/fortran-grid-read.tvl", kSide, module_get),
      read("fortran-c-read", dir + "/fortran-grid-read.tvl", kSide, c_get),
      write("fortran-section-write", half, kHalf, module_put_section),
      write("fortran-c-mapped-write", half, kHalf, c_put_mapped),
      read("fortran-section-read", dir + "/fortran-section-read.tvl", kHalf, module_get_section),
      read("fortran-c-mapped-read", dir + "/fortran-section-read.tvl", kHalf, c_get_mapped),
  };
}

}  // namespace

int main(int argc, char **argv) { return bench::run_main(argc, argv, workloads); }
