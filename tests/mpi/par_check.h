// Checks of the parallel test programs.  Each process counts its own failed
// checks and prints each with its rank; finish() ends the program with
// status 1 when a check failed on any process, so that mpirun's status is
// the test's result.
#pragma once

#include <mpi.h>

#include <cstdio>
#include <string>

#include "telvar_par.h"

namespace par_test {

// The rank of this process; -1 before MPI is initialised.
inline int rank() {
  int initialised = 0, r = -1;
  MPI_Initialized(&initialised);
  if (initialised) MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}

inline int processes() {
  int n = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  return n;
}

inline int &failures() {
  static int count = 0;
  return count;
}

inline void fail(const char *file, int line, const std::string &what) {
  std::fprintf(stderr, "[rank %d] %s:%d: %s\n", rank(), file, line, what.c_str());
  ++failures();
}

inline std::string status_text(int status) {
  return std::to_string(status) + " (" + tl_strerror(status) + ")";
}

inline void expect_status(int expected, int actual, const char *call, const char *file, int line) {
  if (actual != expected)
    fail(
        file, line,
        std::string(call) + " gave " + status_text(actual) + ", expected " + status_text(expected));
}

// The MPI communicator and info object as the int handles of tl_create_par.
inline int world() { return static_cast<int>(MPI_Comm_c2f(MPI_COMM_WORLD)); }
inline int no_info() { return static_cast<int>(MPI_Info_c2f(MPI_INFO_NULL)); }

// Whether every process passes the same value.
inline bool same_everywhere(long long value) {
  long long low = 0, high = 0;
  MPI_Allreduce(&value, &low, 1, MPI_LONG_LONG, MPI_MIN, MPI_COMM_WORLD);
  MPI_Allreduce(&value, &high, 1, MPI_LONG_LONG, MPI_MAX, MPI_COMM_WORLD);
  return low == high;
}

inline int finish() {
  int mine = failures(), all = 0;
  MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  if (rank() == 0 && all != 0) std::fprintf(stderr, "%d failed checks\n", all);
  MPI_Finalize();
  return all == 0 ? 0 : 1;
}

}  // namespace par_test

#define PAR_CHECK(condition) \
  ((condition) ? (void)0 : ::par_test::fail(__FILE__, __LINE__, "failed: " #condition))
#define PAR_STATUS(expected, call) \
  ::par_test::expect_status((expected), (call), #call, __FILE__, __LINE__)
#define PAR_OK(call) PAR_STATUS(TL_OK, call)
