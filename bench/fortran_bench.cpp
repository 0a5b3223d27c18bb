// The Fortran module's data calls beside the same C calls, in one program:
// a 4096 x 4096 float array written and read whole (the module's
// tl_put_var / tl_get_var against tl_put_var_float / tl_get_var_float),
// and every other element of it in both dimensions, a non-contiguous
// section (the module's calls on field(1::2, 1::2) against
// tl_put_varm_float / tl_get_varm_float with the section's index map).
// Both sides move the same Fortran array (fortran_workloads.f90) to and
// from classic files, and (the fortran-enhanced-* workloads) enhanced
// ones; the clock runs around the data call and, for writes, the tl_sync
// that takes the data to the file.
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

enum class Format { classic, enhanced };

// A file without prefill and one TL_FLOAT variable side x side.
GridFile create_grid(const std::string &path, std::size_t side, Format format) {
  GridFile f;
  const int mode = format == Format::enhanced ? TL_ENHANCED | TL_CLOBBER : TL_CLOBBER;
  ok(tl_create(path.c_str(), mode, &f.id), "tl_create");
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

Workload write(const std::string &name, const std::string &path, std::size_t side, Format format,
               Transfer transfer) {
  Workload w;
  w.name = name;
  w.bytes = side * side * sizeof(float);
  auto f = std::make_shared<GridFile>();
  w.prepare = [path, side, format, f] {
    field();
    bench::remove_file(path);
    *f = create_grid(path, side, format);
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
Workload read(const std::string &name, const std::string &path, std::size_t side, Format format,
              Transfer transfer) {
  Workload w;
  w.name = name;
  w.bytes = side * side * sizeof(float);
  auto f = std::make_shared<GridFile>();
  const bool section = side != kSide;
  w.setup = [path, side, format, section] {
    const GridFile g = create_grid(path, side, format);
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

// The eight workloads of one format, their names prefixed.
void add_workloads(std::vector<Workload> &out, const std::string &prefix, const std::string &dir,
                   Format format) {
  const std::string grid = dir + "/" + prefix + "-grid.tvl";
  const std::string grid_read = dir + "/" + prefix + "-grid-read.tvl";
  const std::string half = dir + "/" + prefix + "-section.tvl";
  const std::string half_read = dir + "/" + prefix + "-section-read.tvl";
  out.push_back(write(prefix + "-module-write", grid, kSide, format, module_put));
  out.push_back(write(prefix + "-c-write", grid, kSide, format, c_put));
  out.push_back(read(prefix + "-module-read", grid_read, kSide, format, module_get));
  out.push_back(read(prefix + "-c-read", grid_read, kSide, format, c_get));
  out.push_back(write(prefix + "-section-write", half, kHalf, format, module_put_section));
  out.push_back(write(prefix + "-c-mapped-write", half, kHalf, format, c_put_mapped));
  out.push_back(read(prefix + "-section-read", half_read, kHalf, format, module_get_section));
  out.push_back(read(prefix + "-c-mapped-read", half_read, kHalf, format, c_get_mapped));
}

std::vector<Workload> workloads(const std::string &dir) {
  std::vector<Workload> out;
  add_workloads(out, "fortran", dir, Format::classic);
  add_workloads(out, "fortran-enhanced", dir, Format::enhanced);
  return out;
}

}  // namespace

int main(int argc, char **argv) { return bench::run_main(argc, argv, workloads); }
