// Definitions and attributes made by every process agree on every process
// and reach the file once; definitions that differ between processes, or a
// call that fails on one process only, are reported on every process by
// the next collective call, never a hang, and the dataset can still be
// closed everywhere, keeping what was written before.  A collective call
// made by one process alone is answered when the others close.
//
//   par_defs PREFIX     (writes PREFIX.tvl)
#include <cstring>
#include <string>
#include <vector>

#include "par_check.h"

namespace {

using par_test::processes;
using par_test::rank;

int create(const std::string &path, int *id) {
  return tl_create_par(path.c_str(), TL_ENHANCED | TL_CLOBBER, par_test::world(),
                       par_test::no_info(), id);
}

int open_for_writing(const std::string &path, int *id) {
  return tl_open_par(path.c_str(), TL_WRITE, par_test::world(), par_test::no_info(), id);
}

std::string text_att(int id, int varid, const char *name) {
  size_t len = 0;
  if (tl_inq_attlen(id, varid, name, &len) != TL_OK) return "<none>";
  std::string text(len, '\0');
  PAR_OK(tl_get_att_text(id, varid, name, text.data()));
  return text;
}

// Definitions and attributes of every kind, the same on all processes,
// also after changes in data mode.
void agreeing_definitions(const std::string &path) {
  int id = 0, dims[2] = {0, 0}, var = 0, grp = 0, gvar = 0;
  PAR_OK(create(path, &id));
  PAR_OK(tl_def_dim(id, "t", TL_UNLIMITED, &dims[0]));
  PAR_OK(tl_def_dim(id, "x", 8, &dims[1]));
  PAR_OK(tl_def_var(id, "v", TL_DOUBLE, 2, dims, &var));
  PAR_OK(tl_put_att_text(id, TL_GLOBAL, "history", 7, "created"));
  const double scale[3] = {0.5, 1.5, 2.5};
  PAR_OK(tl_put_att_double(id, var, "scale", TL_DOUBLE, 3, scale));
  const char *words[2] = {"first", "second"};
  PAR_OK(tl_put_att_string(id, TL_GLOBAL, "words", 2, words));
  PAR_OK(tl_def_grp(id, "inner", &grp));
  PAR_OK(tl_def_var(grp, "w", TL_INT, 1, &dims[1], &gvar));
  PAR_OK(tl_enddef(id));

  // In data mode: an attribute added and one changed, a rename, a deletion.
  PAR_OK(tl_put_att_text(id, var, "units", 1, "m"));
  PAR_OK(tl_put_att_text(id, TL_GLOBAL, "history", 7, "changed"));
  PAR_OK(tl_rename_var(id, var, "speed"));
  PAR_OK(tl_rename_att(id, var, "scale", "factors"));
  PAR_OK(tl_del_att(id, TL_GLOBAL, "words"));
  PAR_OK(tl_sync(id));
  PAR_OK(tl_close(id));

  PAR_OK(tl_open_par(path.c_str(), TL_READONLY, par_test::world(), par_test::no_info(), &id));
  int nvars = 0, natts = 0, found = -1;
  PAR_OK(tl_inq(id, nullptr, &nvars, &natts, nullptr));
  PAR_CHECK(nvars == 1 && natts == 1);
  PAR_OK(tl_inq_varid(id, "speed", &found));
  PAR_CHECK(text_att(id, TL_GLOBAL, "history") == "changed");
  PAR_CHECK(text_att(id, found, "units") == "m");
  double factors[3] = {0, 0, 0};
  PAR_OK(tl_get_att_double(id, found, "factors", factors));
  PAR_CHECK(factors[0] == 0.5 && factors[2] == 2.5);
  PAR_OK(tl_inq_tlid(id, "inner", &grp));
  PAR_OK(tl_inq_varid(grp, "w", &found));
  PAR_OK(tl_close(id));
}

// Definitions that differ on one process are refused by enddef on every
// process; close then closes without writing them.  What an earlier enddef
// wrote stays.
void differing_definitions(const std::string &path) {
  const bool odd_one = rank() == processes() - 1;
  int id = 0, dim = 0, var = 0;
  PAR_OK(create(path, &id));
  PAR_OK(tl_def_dim(id, "x", 4, &dim));
  PAR_OK(tl_def_var(id, "kept", TL_INT, 1, &dim, &var));
  PAR_OK(tl_enddef(id));
  PAR_OK(tl_redef(id));
  // A length, an attribute value, a name: each differs on the last process.
  PAR_OK(tl_def_dim(id, "y", odd_one ? 5 : 6, &dim));
  const int expected = processes() > 1 ? TL_ERR_PAR_MISMATCH : TL_OK;
  PAR_STATUS(expected, tl_enddef(id));
  PAR_STATUS(expected, tl_close(id));

  PAR_OK(open_for_writing(path, &id));
  PAR_OK(tl_redef(id));
  const int value = odd_one ? 2 : 1;
  PAR_OK(tl_put_att_int(id, TL_GLOBAL, "value", TL_INT, 1, &value));
  PAR_STATUS(expected, tl_enddef(id));
  PAR_OK(tl_abort(id));

  PAR_OK(open_for_writing(path, &id));
  PAR_OK(tl_inq_dimid(id, "x", &dim));
  PAR_OK(tl_redef(id));
  PAR_OK(tl_def_var(id, odd_one ? "other" : "name", TL_INT, 1, &dim, &var));
  PAR_STATUS(expected, tl_close(id));

  PAR_OK(tl_open_par(path.c_str(), TL_READONLY, par_test::world(), par_test::no_info(), &id));
  int ndims = 0, nvars = 0, natts = 0;
  PAR_OK(tl_inq(id, &ndims, &nvars, &natts, nullptr));
  if (processes() > 1) PAR_CHECK(ndims == 1 && nvars == 1 && natts == 0);
  PAR_OK(tl_inq_varid(id, "kept", &var));
  PAR_OK(tl_close(id));
}

// One process fails calls with bad arguments: a definition (the others
// learn of it at enddef), a collective write (the others learn of it at
// once, and nothing is written), a rename in data mode.  All of them close
// as usual afterwards.
void one_process_fails(const std::string &path) {
  const bool failing = rank() == 0;
  const int others = processes() > 1 ? TL_ERR_PAR_MISMATCH : TL_OK;
  int id = 0, dim = 0, var = 0, bad = 0;
  PAR_OK(create(path, &id));
  PAR_OK(tl_def_dim(id, "x", 4 * static_cast<size_t>(processes()), &dim));
  PAR_OK(tl_def_var(id, "v", TL_INT, 1, &dim, &var));
  PAR_OK(tl_var_par_access(id, var, TL_COLLECTIVE));
  PAR_OK(tl_enddef(id));

  const int values[4] = {1, 2, 3, 4};
  size_t start = failing ? 1000 : 4 * static_cast<size_t>(rank()), count = 4;
  const int put = tl_put_vara_int(id, var, &start, &count, values);
  PAR_STATUS(failing ? TL_ERR_INDEX_BOUND : others, put);

  PAR_STATUS(failing ? TL_ERR_BAD_NAME : others, tl_rename_var(id, var, failing ? "a/b" : "w"));

  PAR_OK(tl_redef(id));
  PAR_STATUS(failing ? TL_ERR_BAD_TYPE : TL_OK,
             tl_def_var(id, "u", failing ? 1234 : TL_INT, 1, &dim, &bad));
  PAR_STATUS(others, tl_enddef(id));
  PAR_STATUS(others, tl_close(id));

  // Nothing of the failed write reached the file: the variable holds its
  // fill values everywhere.
  PAR_OK(tl_open_par(path.c_str(), TL_READONLY, par_test::world(), par_test::no_info(), &id));
  std::vector<int> got(4 * static_cast<std::size_t>(processes()), 0);
  PAR_OK(tl_inq_varid(id, "v", &var));
  PAR_OK(tl_get_var_int(id, var, got.data()));
  for (int v : got) PAR_CHECK(v == TL_FILL_INT);
  PAR_OK(tl_close(id));
}

// A collective call that only one process makes (here a rename in data
// mode) cannot hang the others: it is answered with TL_ERR_PAR_MISMATCH
// when they next vote, at their close, which then closes on all of them.
void call_made_alone(const std::string &path) {
  int id = 0, dim = 0, var = 0;
  PAR_OK(create(path, &id));
  PAR_OK(tl_def_dim(id, "x", 2, &dim));
  PAR_OK(tl_def_var(id, "v", TL_INT, 1, &dim, &var));
  PAR_OK(tl_enddef(id));
  if (rank() == 0)
    PAR_STATUS(processes() > 1 ? TL_ERR_PAR_MISMATCH : TL_OK, tl_rename_var(id, var, "w"));
  PAR_OK(tl_close(id));
  PAR_OK(tl_open_par(path.c_str(), TL_READONLY, par_test::world(), par_test::no_info(), &id));
  PAR_STATUS(processes() > 1 ? TL_OK : TL_ERR_NO_VAR, tl_inq_varid(id, "v", &var));
  PAR_OK(tl_close(id));
}

}  // namespace

int main(int argc, char **argv) {
  MPI_Init(&argc, &argv);
  if (argc != 2) return MPI_Finalize(), 2;
  const std::string prefix = argv[1];
  agreeing_definitions(prefix + "_agree.tvl");
  differing_definitions(prefix + "_differ.tvl");
  one_process_fails(prefix + "_fails.tvl");
  call_made_alone(prefix + "_alone.tvl");
  return par_test::finish();
}
