// What the parallel layer refuses, each with its own status and nothing
// half done: parallel calls before MPI is initialised or with a null
// communicator, classic datasets through the parallel calls, independent
// writes of filtered variables (HDF5 writes compressed chunks in parallel
// only collectively), writes of variable-length values (which parallel
// HDF5 cannot write), the access switch on a file opened serially.
//
//   par_refusals PREFIX
#include <string>
#include <vector>

#include "par_check.h"

namespace {

using par_test::processes;
using par_test::rank;

int create_par(const std::string &path, int mode, int *id) {
  return tl_create_par(path.c_str(), mode, par_test::world(), par_test::no_info(), id);
}

// (0 is the Fortran handle of MPI_COMM_WORLD, and of MPI_INFO_NULL, in
// OpenMPI; no handle may be converted before MPI is initialised.)
void before_mpi_init(const std::string &path) {
  int id = -1;
  PAR_STATUS(TL_ERR_PAR_INIT, tl_create_par(path.c_str(), TL_ENHANCED | TL_CLOBBER, 0, 0, &id));
  PAR_STATUS(TL_ERR_PAR_INIT,
             tl_create_mpi(path.c_str(), TL_ENHANCED, MPI_COMM_WORLD, MPI_INFO_NULL, &id));
  PAR_STATUS(TL_ERR_PAR_INIT, tl_open_par(path.c_str(), TL_READONLY, 0, 0, &id));
}

void bad_communicator(const std::string &path) {
  int id = -1;
  PAR_STATUS(TL_ERR_PAR_INIT,
             tl_create_mpi(path.c_str(), TL_ENHANCED, MPI_COMM_NULL, MPI_INFO_NULL, &id));
  PAR_STATUS(TL_ERR_PAR_INIT, tl_create_par(path.c_str(), TL_ENHANCED, -77, 0, &id));
}

// Classic datasets are refused by the parallel calls, created or opened;
// the serial calls still make and read them.
void classic_refused(const std::string &path) {
  int id = -1, old = 0;
  PAR_STATUS(TL_ERR_PAR_CLASSIC, create_par(path, TL_CLOBBER, &id));
  PAR_STATUS(TL_ERR_PAR_CLASSIC, create_par(path, TL_CLOBBER | TL_OFFSET64, &id));
  PAR_OK(tl_set_default_format(TL_FORMAT_ENHANCED, &old));
  PAR_OK(create_par(path, TL_CLOBBER, &id));  // enhanced by default now
  int format = 0;
  PAR_OK(tl_inq_format(id, &format));
  PAR_CHECK(format == TL_FORMAT_ENHANCED);
  PAR_OK(tl_close(id));
  PAR_OK(tl_set_default_format(old, nullptr));
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank() == 0) {
    int dim = 0, var = 0;
    PAR_OK(tl_create(path.c_str(), TL_CLOBBER, &id));
    PAR_OK(tl_def_dim(id, "x", 3, &dim));
    PAR_OK(tl_def_var(id, "v", TL_INT, 1, &dim, &var));
    PAR_OK(tl_close(id));
  }
  MPI_Barrier(MPI_COMM_WORLD);
  PAR_STATUS(TL_ERR_PAR_CLASSIC,
             tl_open_par(path.c_str(), TL_WRITE, par_test::world(), par_test::no_info(), &id));
  PAR_OK(tl_open(path.c_str(), TL_READONLY, &id));
  int var = -1;
  PAR_OK(tl_inq_varid(id, "v", &var));
  PAR_STATUS(TL_ERR_NOT_TL4, tl_var_par_access(id, var, TL_COLLECTIVE));
  PAR_OK(tl_close(id));
}

// Filtered variables: collective writes only.  A refused independent write
// leaves the values the collective one wrote.
void filters_need_collective_writes(const std::string &path) {
  int id = -1, dim = 0, zipped = 0, summed = 0;
  const auto n = static_cast<size_t>(processes()), me = static_cast<size_t>(rank());
  PAR_OK(create_par(path, TL_ENHANCED | TL_CLOBBER, &id));
  PAR_OK(tl_def_dim(id, "x", 100 * n, &dim));
  PAR_OK(tl_def_var(id, "zipped", TL_INT, 1, &dim, &zipped));
  PAR_OK(tl_def_var_deflate(id, zipped, 0, 1, 4));
  PAR_OK(tl_def_var(id, "summed", TL_INT, 1, &dim, &summed));
  PAR_OK(tl_def_var_fletcher32(id, summed, 1));
  PAR_OK(tl_enddef(id));
  std::vector<int> values(100), others(100, -5);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int>(me * 100 + i);
  const size_t start = me * 100, count = 100;
  for (int var : {zipped, summed}) {
    PAR_OK(tl_var_par_access(id, var, TL_COLLECTIVE));
    PAR_OK(tl_put_vara_int(id, var, &start, &count, values.data()));
    PAR_OK(tl_var_par_access(id, var, TL_INDEPENDENT));
    PAR_STATUS(TL_ERR_PAR_INDEPENDENT, tl_put_vara_int(id, var, &start, &count, others.data()));
    // Independent reads of filtered data are fine.
    std::vector<int> got(100, 0);
    PAR_OK(tl_get_vara_int(id, var, &start, &count, got.data()));
    PAR_CHECK(got == values);
  }
  PAR_OK(tl_close(id));
}

// Parallel HDF5 writes no variable-length values: such writes are refused
// in both modes; reads of such values written by one process are fine.
void variable_length_values(const std::string &path) {
  int id = -1, dim = 0, words = 0;
  const char *mine[1] = {"word"};
  const size_t start = static_cast<size_t>(rank()), one = 1;
  PAR_OK(create_par(path, TL_ENHANCED | TL_CLOBBER, &id));
  PAR_OK(tl_def_dim(id, "x", static_cast<size_t>(processes()), &dim));
  PAR_OK(tl_def_var(id, "words", TL_STRING, 1, &dim, &words));
  PAR_OK(tl_put_att_string(id, words, "note", 1, mine));  // attributes are fine
  PAR_OK(tl_enddef(id));
  for (int access : {TL_COLLECTIVE, TL_INDEPENDENT}) {
    PAR_OK(tl_var_par_access(id, words, access));
    PAR_STATUS(TL_ERR_PAR_TYPE, tl_put_vara_string(id, words, &start, &one, mine));
  }
  PAR_OK(tl_close(id));
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank() == 0) {
    std::vector<const char *> all(static_cast<std::size_t>(processes()), "serial");
    PAR_OK(tl_open(path.c_str(), TL_WRITE, &id));
    PAR_OK(tl_put_var_string(id, words, all.data()));
    PAR_OK(tl_close(id));
  }
  MPI_Barrier(MPI_COMM_WORLD);
  PAR_OK(tl_open_par(path.c_str(), TL_READONLY, par_test::world(), par_test::no_info(), &id));
  char *got[1] = {nullptr};
  PAR_OK(tl_get_vara_string(id, words, &start, &one, got));
  PAR_CHECK(got[0] != nullptr && std::string(got[0]) == "serial");
  PAR_OK(tl_free_string(1, got));
  PAR_OK(tl_close(id));
}

// The access switch: its argument, and files opened serially.
void access_switch(const std::string &path) {
  int id = -1, dim = 0, var = 0;
  PAR_OK(create_par(path, TL_ENHANCED | TL_CLOBBER, &id));
  PAR_OK(tl_def_dim(id, "x", 2, &dim));
  PAR_OK(tl_def_var(id, "v", TL_INT, 1, &dim, &var));
  PAR_STATUS(TL_ERR_INVALID_ARG, tl_var_par_access(id, var, 2));
  PAR_STATUS(TL_ERR_NO_VAR, tl_var_par_access(id, var + 5, TL_COLLECTIVE));
  PAR_OK(tl_close(id));
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank() == 0) {
    PAR_OK(tl_open(path.c_str(), TL_READONLY, &id));
    PAR_STATUS(TL_ERR_NO_PAR, tl_var_par_access(id, var, TL_COLLECTIVE));
    PAR_OK(tl_close(id));
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  const std::string prefix = argv[1];
  before_mpi_init(prefix + "_early.tvl");
  MPI_Init(&argc, &argv);
  bad_communicator(prefix + "_comm.tvl");
  classic_refused(prefix + "_classic.tvl");
  filters_need_collective_writes(prefix + "_filters.tvl");
  variable_length_values(prefix + "_strings.tvl");
  access_switch(prefix + "_access.tvl");
  return par_test::finish();
}
