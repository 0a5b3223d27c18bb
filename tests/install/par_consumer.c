/* A parallel program outside the source tree, built against the installed
 * parallel flavour: every process writes its own value of one variable,
 * then reads all of them back. */
#include <stdio.h>
#include <telvar_par.h>

/* Takes all processes through the same sequence of create, define, write, close, reopen and read,
   as collective calls need. A failed call aborts the whole job, since one process leaving alone
   could keep the others waiting. */
#define CHECK(call)                                             \
  do {                                                          \
    int status_ = (call);                                       \
    if (status_ != TL_OK) {                                     \
      fprintf(stderr, "%s: %s\n", #call, tl_strerror(status_)); \
      MPI_Abort(MPI_COMM_WORLD, 1);                             \
    }                                                           \
  } while (0)

int main(int argc, char **argv) {
  int rank, size, id, dim, var, i, values[64];
  size_t at;
  if (argc != 2) return 2;
  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  CHECK(tl_create_mpi(argv[1], TL_ENHANCED | TL_CLOBBER, MPI_COMM_WORLD, MPI_INFO_NULL, &id));
  CHECK(tl_def_dim(id, "process", (size_t)size, &dim));
  CHECK(tl_def_var(id, "rank", TL_INT, 1, &dim, &var));
  CHECK(tl_enddef(id));
  /* The rank serves as both index and value: with four processes the variable ends up as 0, 1, 2,
     3. */
  at = (size_t)rank;
  CHECK(tl_put_var1_int(id, var, &at, &rank));
  CHECK(tl_close(id));
  CHECK(tl_open_mpi(argv[1], TL_READONLY, MPI_COMM_WORLD, MPI_INFO_NULL, &id));
  CHECK(tl_get_var_int(id, var, values));
  CHECK(tl_close(id));
  /* A mismatch at i means that the write of process i did not reach the reopened file. */
  for (i = 0; i < size; ++i)
    if (values[i] != i) MPI_Abort(MPI_COMM_WORLD, 1);
  if (rank == 0) printf("parallel consumer: %d processes wrote one dataset\n", size);
  MPI_Finalize();
  return 0;
}
