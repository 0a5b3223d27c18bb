/* Files for the Fortran programs that read what a dataset left out and
 * recover an interrupted change:
 *
 *   failure_fixture PREFIX
 *
 * writes PREFIX.h5, an HDF5 file made with HDF5's own calls that holds a
 * variable "ok" of 3 ints beside two objects the library leaves out (a
 * 2-dimensional attribute of "ok", then a dataset "ld" of long double),
 * and PREFIX.tvl, a classic file of a variable "v" (values 0, 1, ...)
 * whose change of definitions was interrupted: a child grows its header,
 * which moves the values, and dies of SIGXFSZ at its first write past a
 * file size limit, with the journal beside the file. */
#include <hdf5.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "telvar.h"

enum { kValues = 1 << 20 };

static int fail(const char *what) {
  fprintf(stderr, "failure_fixture: %s\n", what);
  return 1;
}

static int write_foreign(const char *path) {
  const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE);
  H5Pset_link_creation_order(fcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
  const hid_t file = H5Fcreate(path, H5F_ACC_TRUNC, fcpl, H5P_DEFAULT);
  if (file < 0) return fail("cannot create the HDF5 file");
  const hsize_t three = 3, two[2] = {2, 2}, pair = 2;
  const int ints[3] = {1, 2, 3}, grid[4] = {1, 2, 3, 4};
  const long double wide[2] = {0.5L, 1.5L};
  const hid_t line = H5Screate_simple(1, &three, NULL);
  const hid_t ok = H5Dcreate2(file, "ok", H5T_NATIVE_INT, line, H5P_DEFAULT, H5P_DEFAULT,
                              H5P_DEFAULT);
  H5Dwrite(ok, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, ints);
  const hid_t square = H5Screate_simple(2, two, NULL);
  const hid_t attribute = H5Acreate2(ok, "grid", H5T_NATIVE_INT, square, H5P_DEFAULT, H5P_DEFAULT);
  H5Awrite(attribute, H5T_NATIVE_INT, grid);
  const hid_t couple = H5Screate_simple(1, &pair, NULL);
  const hid_t ld = H5Dcreate2(file, "ld", H5T_NATIVE_LDOUBLE, couple, H5P_DEFAULT, H5P_DEFAULT,
                              H5P_DEFAULT);
  H5Dwrite(ld, H5T_NATIVE_LDOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, wide);
  H5Dclose(ld);
  H5Sclose(couple);
  H5Aclose(attribute);
  H5Sclose(square);
  H5Dclose(ok);
  H5Sclose(line);
  H5Pclose(fcpl);
  return H5Fclose(file) < 0 ? fail("cannot close the HDF5 file") : 0;
}

static void grow_header_within(const char *path, off_t limit) {
  const struct rlimit size = {(rlim_t)limit, (rlim_t)limit}, no_core = {0, 0};
  signal(SIGXFSZ, SIG_DFL);
  setrlimit(RLIMIT_CORE, &no_core);
  setrlimit(RLIMIT_FSIZE, &size);
  int id = -1;
  static char note[10000];
  memset(note, 'x', sizeof note);
  if (tl_open(path, TL_WRITE, &id) != TL_OK || tl_redef(id) != TL_OK) _exit(2);
  if (tl_put_att_text(id, TL_GLOBAL, "note", sizeof note, note) != TL_OK) _exit(3);
  tl_enddef(id);
  _exit(4); /* the limit was never reached */
}

static int write_interrupted(const char *path) {
  static float values[kValues];
  for (int i = 0; i < kValues; ++i) values[i] = (float)i;
  int id = -1, dim = -1, var = -1;
  if (tl_create(path, TL_CLOBBER, &id) != TL_OK || tl_def_dim(id, "x", kValues, &dim) != TL_OK ||
      tl_def_var(id, "v", TL_FLOAT, 1, &dim, &var) != TL_OK || tl_enddef(id) != TL_OK ||
      tl_put_var_float(id, var, values) != TL_OK || tl_close(id) != TL_OK)
    return fail("cannot write the classic file");
  struct stat written;
  if (stat(path, &written) != 0) return fail("cannot stat the classic file");
  const pid_t child = fork();
  if (child < 0) return fail("cannot fork");
  if (child == 0) grow_header_within(path, written.st_size + 4096);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFSIGNALED(status) || WTERMSIG(status) != SIGXFSZ)
    return fail("the change was not interrupted");
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 2) return fail("usage: failure_fixture PREFIX");
  const size_t n = strlen(argv[1]) + 5;
  char *h5 = malloc(n), *tvl = malloc(n);
  snprintf(h5, n, "%s.h5", argv[1]);
  snprintf(tvl, n, "%s.tvl", argv[1]);
  const int status = write_foreign(h5) || write_interrupted(tvl);
  free(h5);
  free(tvl);
  return status;
}
