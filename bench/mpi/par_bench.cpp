// The parallel workloads through the library's parallel flavour: telvar.h
// and telvar_par.h only, as an application would write them.
#include "bench/mpi/par_run.h"
#include "telvar_par.h"

namespace {

using namespace bench::par;
using bench::check;

void ok(int status, const char *what) {
  if (status != TL_OK) bench::fail(std::string(what) + ": " + tl_strerror(status));
}

int access_of(const Workload &w) { return w.collective ? TL_COLLECTIVE : TL_INDEPENDENT; }

double write_file(const Workload &w, const std::string &path, const std::vector<float> &values) {
  int id = 0, dims[2] = {0, 0}, var = 0;
  ok(tl_create_mpi(path.c_str(), TL_ENHANCED | TL_CLOBBER, MPI_COMM_WORLD, MPI_INFO_NULL, &id),
     "create");
  ok(tl_def_dim(id, "y", kRows, &dims[0]), "dimension");
  ok(tl_def_dim(id, "x", kCols, &dims[1]), "dimension");
  ok(tl_def_var(id, "values", TL_FLOAT, 2, dims, &var), "variable");
  const size_t chunk[2] = {kChunkRows, kChunkCols};
  // The chunk shape is passed in both cases; the storage constant alone tells them apart. Chunks
  // of 1024 x 1024 cut the variable into 16 x 16 pieces.
  ok(tl_def_var_chunking(id, var, w.chunked ? TL_CHUNKED : TL_CONTIGUOUS, chunk), "storage");
  ok(tl_def_var_fill(id, var, 1, nullptr), "fill");
  ok(tl_enddef(id), "enddef");
  // Set after the definitions have ended and before the clock starts, so the timed write runs
  // collective or independent as the workload says.
  ok(tl_var_par_access(id, var, access_of(w)), "access");
  const Rows rows = my_rows();
  // The blocks are disjoint and together cover the variable: with 3 processes they are rows 0 to
  // 5461, 5462 to 10922 and 10923 to 16383.
  const size_t start[2] = {rows.first, 0}, count[2] = {rows.count, kCols};
  const double seconds = timed([&] {
    ok(tl_put_vara_float(id, var, start, count, values.data()), "write");
    ok(tl_sync(id), "sync");
  });
  ok(tl_close(id), "close");
  return seconds;
}

double read_file(const Workload &w, const std::string &path, std::vector<float> *values) {
  int id = 0, var = 0;
  ok(tl_open_mpi(path.c_str(), TL_READONLY, MPI_COMM_WORLD, MPI_INFO_NULL, &id), "open");
  ok(tl_inq_varid(id, "values", &var), "variable");
  // Opening the file gave a new id, so the access mode is set again here, as write_file did for
  // its own id.
  ok(tl_var_par_access(id, var, access_of(w)), "access");
  const Rows rows = my_rows();
  const size_t start[2] = {rows.first, 0}, count[2] = {rows.count, kCols};
  const double seconds =
      timed([&] { ok(tl_get_vara_float(id, var, start, count, values->data()), "read"); });
  ok(tl_close(id), "close");
  return seconds;
}

}  // namespace

int main(int argc, char **argv) {
  return run_program(argc, argv, "telvar-", write_file, read_file);
}
