# The parallel flavour: libtelvar_mpi, the library's sources built again with
# TELVAR_PARALLEL against OpenMPI's HDF5, plus the parallel unit and the C
# entries of telvar_par.h.  Each HDF5 build is found by its own pkg-config
# name; the serial flavour above is untouched by anything here.
find_package(MPI REQUIRED COMPONENTS C)
pkg_check_modules(HDF5_MPI REQUIRED IMPORTED_TARGET hdf5-openmpi)
find_library(HDF5_MPI_HL_LIBRARY NAMES hdf5_openmpi_hl
  HINTS ${HDF5_MPI_LIBRARY_DIRS} REQUIRED)
# The pkg-config name of the MPI the flavour is built with, which consumers
# of telvar_par.h compile against.
set(TELVAR_MPI_PKG ompi-c CACHE STRING "pkg-config name of the MPI C library")

# C++ code of the project uses MPI's C interface only: mpi.h leaves out the
# C++ bindings, which live in a library of their own.
set(TELVAR_MPI_C_ONLY OMPI_SKIP_MPICXX=1 MPICH_SKIP_MPICXX=1)

telvar_flavour(telvar_mpi HDF5 PkgConfig::HDF5_MPI HL ${HDF5_MPI_HL_LIBRARY}
  SOURCES libsrc4/tl4par.cpp libsrc4/tl4par_digest.cpp libsrc4/api/par_entries.cpp
  DEFINITIONS TELVAR_PARALLEL=1 ${TELVAR_MPI_C_ONLY}
  LIBRARIES MPI::MPI_C)
# telvar_par.h includes mpi.h: its users compile against MPI.
target_link_libraries(telvar_mpi PUBLIC MPI::MPI_C)

install(TARGETS telvar_mpi EXPORT TelvarTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/telvar_par.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
configure_file(cmake/telvar_mpi.pc.in ${PROJECT_BINARY_DIR}/telvar_mpi.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/telvar_mpi.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
