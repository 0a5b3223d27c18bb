// Timing and reporting of one run of a parallel workload.
//
// Each program run is one workload: one write and one read, each timed
// between barriers on all processes (the data calls and the flush that
// takes the data to the file; create, definitions, open and close run
// outside the clock on both sides alike).  The values read are checked
// after the clock.  Rank 0 prints one line:
//
//     WORKLOAD processes write_seconds read_seconds bytes
//
// The driver (run_parallel.sh) alternates the library and its reference
// run by run and takes the medians.
#pragma once

#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "bench/mpi/par_shapes.h"

namespace bench::par {

inline int rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}

inline int processes() {
  int n = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  return n;
}

inline Rows my_rows() { return rows_of(rank(), processes()); }

// Seconds of `work` on the slowest process: from a barrier before it to a
// barrier after it.
template <class Work>
double timed(Work &&work) {
  MPI_Barrier(MPI_COMM_WORLD);
  const double start = MPI_Wtime();
  work();
  MPI_Barrier(MPI_COMM_WORLD);
  return MPI_Wtime() - start;
}

inline void print_result(const Workload &w, int processes, double write_seconds,
                         double read_seconds) {
  std::printf("%s %d %.6f %.6f %zu\n", std::string(w.name).c_str(), processes, write_seconds,
              read_seconds, kBytes);
  std::fflush(stdout);
}

// The program of one side, given WORKLOAD DIRECTORY: writes this process's
// block of the workload into DIRECTORY/PREFIX-WORKLOAD (write(workload,
// path, values) gives the seconds), reads it back (read(workload, path,
// &values)), checks it and prints the line.  A failure on any process ends
// the whole job with status 1.
template <class Write, class Read>
int run_program(int argc, char **argv, const char *prefix, Write &&write, Read &&read) {
  MPI_Init(&argc, &argv);
  try {
    if (argc != 3) fail("usage: " + std::string(argv[0]) + " WORKLOAD DIRECTORY");
    const Workload &w = workload_named(argv[1]);
    const std::string path = std::string(argv[2]) + "/" + prefix + std::string(w.name);
    const Rows rows = my_rows();
    std::vector<float> values = block_values(rows);
    const double write_seconds = write(w, path, values);
    std::fill(values.begin(), values.end(), 0.0f);
    const double read_seconds = read(w, path, &values);
    check_block(rows, values);
    if (rank() == 0) print_result(w, processes(), write_seconds, read_seconds);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "[rank %d] %s\n", rank(), e.what());
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  MPI_Finalize();
  return 0;
}

}  // namespace bench::par
