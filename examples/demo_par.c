/*
 * Several MPI processes write one enhanced dataset together: each holds a
 * band of latitudes of a temperature field and appends its band of every
 * record; then all open the dataset again and one prints what it holds.
 *
 *   mpirun -np 4 telvar_demo_par [PATH]   (default: telvar_demo_par.tvl)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "telvar_par.h"

#define NLAT_PER_PROCESS 3
#define NLON 8
#define NREC 2

#define CHECK(call)                                                                        \
  do {                                                                                     \
    int status_ = (call);                                                                  \
    if (status_ != TL_OK) {                                                                \
      fprintf(stderr, "%s:%d: %s: %s\n", __FILE__, __LINE__, #call, tl_strerror(status_)); \
      MPI_Abort(MPI_COMM_WORLD, 1);                                                        \
    }                                                                                      \
  } while (0)

static void write_dataset(const char *path, int rank, int processes) {
  const char *title = "Telvar demonstration, in parallel";
  int id, dims[3], temp;
  float band[NLAT_PER_PROCESS * NLON];
  size_t start[3], count[3], r, i;

  /* Every process makes the same definitions: they are collective. */
  CHECK(tl_create_mpi(path, TL_ENHANCED | TL_CLOBBER, MPI_COMM_WORLD, MPI_INFO_NULL, &id));
  CHECK(tl_put_att_text(id, TL_GLOBAL, "title", strlen(title), title));
  CHECK(tl_def_dim(id, "time", TL_UNLIMITED, &dims[0]));
  CHECK(tl_def_dim(id, "lat", (size_t)(NLAT_PER_PROCESS * processes), &dims[1]));
  CHECK(tl_def_dim(id, "lon", NLON, &dims[2]));
  CHECK(tl_def_var(id, "temperature", TL_FLOAT, 3, dims, &temp));
  CHECK(tl_put_att_text(id, temp, "units", 6, "kelvin"));
  CHECK(tl_enddef(id));

  /* Records grow the unlimited dimension: every process takes part in
   * each write (collective, the default for such variables). */
  start[1] = (size_t)rank * NLAT_PER_PROCESS;
  start[2] = 0;
  count[0] = 1;
  count[1] = NLAT_PER_PROCESS;
  count[2] = NLON;
  for (r = 0; r < NREC; ++r) {
    for (i = 0; i < NLAT_PER_PROCESS * NLON; ++i) band[i] = 270.0f + (float)rank + 0.5f * (float)r;
    start[0] = r;
    CHECK(tl_put_vara_float(id, temp, start, count, band));
  }
  CHECK(tl_close(id));
}

static void print_dataset(const char *path, int rank) {
  int id, temp, ndims, nvars;
  size_t records, lats;
  float corner = 0;
  const size_t last[3] = {NREC - 1, 0, 0};

  CHECK(tl_open_mpi(path, TL_READONLY, MPI_COMM_WORLD, MPI_INFO_NULL, &id));
  CHECK(tl_inq(id, &ndims, &nvars, NULL, NULL));
  CHECK(tl_inq_dimlen(id, 0, &records));
  CHECK(tl_inq_dimlen(id, 1, &lats));
  CHECK(tl_inq_varid(id, "temperature", &temp));
  /* Reads need no other process: independent access. */
  CHECK(tl_var_par_access(id, temp, TL_INDEPENDENT));
  if (rank == 0) {
    CHECK(tl_get_var1_float(id, temp, last, &corner));
    printf("%s: %d dimensions, %d variable, %zu records of %zu latitudes\n", path, ndims, nvars,
           records, lats);
    printf("temperature[%zu][0][0] = %.1f kelvin\n", last[0], corner);
  }
  CHECK(tl_close(id));
}

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : "telvar_demo_par.tvl";
  int rank, processes;
  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &processes);
  write_dataset(path, rank, processes);
  print_dataset(path, rank);
  MPI_Finalize();
  return 0;
}
