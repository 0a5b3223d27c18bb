/* Compiled as strict C99: the parallel header must need nothing but MPI's
 * own, and its C forms must take MPI's handle types. */
#include "telvar_par.h"

int main(void) {
  int (*create)(const char *, int, MPI_Comm, MPI_Info, int *) = tl_create_mpi;
  int (*open)(const char *, int, MPI_Comm, MPI_Info, int *) = tl_open_mpi;
  return create != 0 && open != 0 && tl_strerror(TL_OK)[0] == 'N' ? 0 : 1;
}
