// The serial library writing the whole 1 GiB variable alone, and reading it
// back, as the parallel workloads do with several processes (one line in
// their format, with 1 process).  Links the serial library only.
#include <chrono>
#include <cstdio>

#include "bench/mpi/par_shapes.h"
#include "telvar.h"

namespace {

using namespace bench::par;

void ok(int status, const char *what) {
  if (status != TL_OK) bench::fail(std::string(what) + ": " + tl_strerror(status));
}

// With one process there is nobody to wait for, so no barriers are needed. steady_clock cannot be
// set back during a run.
template <class Work>
double timed(Work &&work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
  try {
    if (argc != 3) bench::fail("usage: telvar_par_serial serial-contiguous DIRECTORY");
    // Any name in kWorkloads is accepted, but only w.name is used below, for the path and the
    // printed line; the storage is contiguous in each case.
    const Workload &w = workload_named(argv[1]);
    const std::string path = std::string(argv[2]) + "/telvar-" + std::string(w.name) + ".tvl";
    // Rank 0 of 1 gets a share of 16384 and no extra row, thus first 0 and count 16384: the whole
    // variable.
    const Rows rows = rows_of(0, 1);
    std::vector<float> values = block_values(rows);
    const size_t start[2] = {0, 0}, count[2] = {kRows, kCols};
    int id = 0, dims[2] = {0, 0}, var = 0;
    ok(tl_create(path.c_str(), TL_ENHANCED | TL_CLOBBER, &id), "create");
    ok(tl_def_dim(id, "y", kRows, &dims[0]), "dimension");
    ok(tl_def_dim(id, "x", kCols, &dims[1]), "dimension");
    ok(tl_def_var(id, "values", TL_FLOAT, 2, dims, &var), "variable");
    ok(tl_def_var_chunking(id, var, TL_CONTIGUOUS, nullptr), "storage");
    ok(tl_def_var_fill(id, var, 1, nullptr), "fill");
    ok(tl_enddef(id), "enddef");
    const double write_seconds = timed([&] {
      ok(tl_put_vara_float(id, var, start, count, values.data()), "write");
      ok(tl_sync(id), "sync");
    });
    ok(tl_close(id), "close");
    // Cleared so that check_block compares what the read delivers, not what the write left in the
    // same vector.
    std::fill(values.begin(), values.end(), 0.0f);
    ok(tl_open(path.c_str(), TL_READONLY, &id), "open");
    const double read_seconds =
        timed([&] { ok(tl_get_vara_float(id, var, start, count, values.data()), "read"); });
    ok(tl_close(id), "close");
    check_block(rows, values);
    std::printf("%s 1 %.6f %.6f %zu\n", std::string(w.name).c_str(), write_seconds, read_seconds,
                kBytes);
    return 0;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
