/*
 * telvar_par.h - the parallel interface of the Telvar library.
 *
 * Only the parallel flavour of the library (libtelvar_mpi, pkg-config name
 * telvar_mpi, CMake target Telvar::telvar_mpi) defines the calls below; it
 * is built against MPI and a parallel HDF5, and writes and reads enhanced
 * files from many MPI processes at once through MPI-IO.  Everything else
 * is declared in telvar.h, which this header includes; telvar.h itself
 * never includes mpi.h.
 *
 * On the parallel flavour, tl_create_par and tl_open_par (telvar.h) take
 * the communicator and the info object as Fortran handles
 * (MPI_Comm_c2f(comm), MPI_Info_c2f(info)); the calls here are the same
 * with MPI's C handles.  MPI must be initialised first (TL_ERR_PAR_INIT
 * otherwise).  Every process of the communicator makes the call with the
 * same path and mode and gets its own dataset id; the file is an enhanced
 * one (TL_ENHANCED in the mode, or from the default format): a classic
 * dataset is refused with TL_ERR_PAR_CLASSIC, since several processes
 * writing one classic file would corrupt it.  telvar.h marks the calls that
 * every process of such a dataset must then make together, in the same
 * order and with the same arguments.
 *
 * This header is plain C (C99) and may be included from C++.
 */
#ifndef TELVAR_PAR_H
#define TELVAR_PAR_H

#include <mpi.h>

#include "telvar.h"

#ifdef __cplusplus
extern "C" {
#endif

/* [collective] Creates an enhanced dataset for parallel access by the
 * processes of comm; info is passed to MPI-IO (MPI_INFO_NULL for none).
 * Statuses: those of tl_create, TL_ERR_PAR_INIT (MPI not initialised, or
 * not usable with the communicator), TL_ERR_PAR_CLASSIC (a classic
 * format). */
TL_EXPORT int tl_create_mpi(const char *path, int mode, MPI_Comm comm, MPI_Info info, int *tlidp);

/* [collective] Opens an enhanced dataset for parallel access by the
 * processes of comm.  Statuses: those of tl_open, TL_ERR_PAR_INIT,
 * TL_ERR_PAR_CLASSIC (a classic file). */
TL_EXPORT int tl_open_mpi(const char *path, int mode, MPI_Comm comm, MPI_Info info, int *tlidp);

#ifdef __cplusplus
}
#endif

#endif /* TELVAR_PAR_H */
