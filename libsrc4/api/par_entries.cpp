// The C forms of the parallel create and open (telvar_par.h): MPI's C
// handles, turned into the Fortran handles that tl_create_par and
// tl_open_par take.  Built into the parallel flavour only.
#include "libsrc/common/capi.h"
#include "libsrc4/tl4par.h"
#include "telvar_par.h"

using telvar::par::mpi_running;

// (No handle may be converted before MPI is initialised or after it ended.)
TL_API int tl_create_mpi(const char *path, int mode, MPI_Comm comm, MPI_Info info, int *tlidp) {
  if (!mpi_running()) return TL_ERR_PAR_INIT;
  return tl_create_par(path, mode, MPI_Comm_c2f(comm), MPI_Info_c2f(info), tlidp);
}

TL_API int tl_open_mpi(const char *path, int mode, MPI_Comm comm, MPI_Info info, int *tlidp) {
  if (!mpi_running()) return TL_ERR_PAR_INIT;
  return tl_open_par(path, mode, MPI_Comm_c2f(comm), MPI_Info_c2f(info), tlidp);
}
