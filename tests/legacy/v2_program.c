/*
 * An old program written against the version-2 interface: it defines a
 * dataset, writes a grid record by record and attributes, closes it, opens
 * it again and checks everything it wrote.  The dataset is classic, or
 * enhanced when the second argument is "enhanced".  Failures are fatal and
 * verbose (tlopts), as such programs usually ran.
 *
 *   v2_program PATH [classic|enhanced]
 */
#include <stdio.h>
#include <string.h>

#include "telvar.h"

#define NY 3
#define NX 4
#define NREC 2

static int failures = 0;

static void check(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "v2_program: %s\n", what);
    ++failures;
  }
}

static int write_dataset(const char *path, int mode) {
  int dims[3], grid, rec, y, x, i, r;
  long start[3] = {0, 0, 0}, count[3] = {1, NY, NX};
  double values[NY * NX];
  int tlid = tlcreate(path, mode);
  rec = tldimdef(tlid, "time", TL_UNLIMITED);
  y = tldimdef(tlid, "y", NY);
  x = tldimdef(tlid, "x", NX);
  dims[0] = rec;
  dims[1] = y;
  dims[2] = x;
  grid = tlvardef(tlid, "grid", TL_DOUBLE, 3, dims);
  tlattput(tlid, grid, "units", TL_CHAR, 6, "kelvin");
  tlattput(tlid, TL_GLOBAL, "title", TL_CHAR, 7, "old way");
  tlendef(tlid);
  for (r = 0; r < NREC; ++r) {
    for (i = 0; i < NY * NX; ++i) values[i] = 100.0 * r + i;
    start[0] = r;
    tlvarput(tlid, grid, start, count, values);
  }
  return tlclose(tlid);
}

static void read_dataset(const char *path) {
  int ndims, nvars, natts, recdim, type, len, grid, i;
  long start[3] = {1, 0, 0}, count[3] = {1, NY, NX}, nrec = 0;
  double values[NY * NX];
  char text[16] = {0};
  int tlid = tlopen(path, TL_READONLY);
  check(tlinquire(tlid, &ndims, &nvars, &natts, &recdim) == tlid, "tlinquire");
  check(ndims == 3 && nvars == 1 && natts == 1 && recdim == 0, "dataset shape");
  check(tldiminq(tlid, recdim, NULL, &nrec) == recdim && nrec == NREC, "record count");
  grid = tlvarid(tlid, "grid");
  check(tlattinq(tlid, grid, "units", &type, &len) == 1 && type == TL_CHAR && len == 6,
        "attribute inquiry");
  tlattget(tlid, grid, "units", text);
  check(strcmp(text, "kelvin") == 0, "attribute text");
  tlvarget(tlid, grid, start, count, values);
  for (i = 0; i < NY * NX; ++i) check(values[i] == 100.0 + i, "record values");
  tlclose(tlid);
}

int main(int argc, char **argv) {
  int mode = TL_CLOBBER;
  if (argc < 2) return 2;
  if (argc > 2 && strcmp(argv[2], "enhanced") == 0) mode |= TL_ENHANCED;
  tlopts = TL_FATAL | TL_VERBOSE;
  write_dataset(argv[1], mode);
  read_dataset(argv[1]);
  return failures == 0 ? 0 : 1;
}
