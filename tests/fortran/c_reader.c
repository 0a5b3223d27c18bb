/*
 * Reads the dataset that tf_roundtrip wrote from Fortran and checks that C
 * sees every array in C order: the Fortran array TEMP(x, y, time) is the C
 * variable temp[time][y][x], and ids count from 0.
 *
 *   c_reader PATH
 */
#include <stdio.h>
#include <string.h>

#include "telvar.h"

/* Sizes of the arrays the Fortran program wrote, used slowest dimension first as [NT][NY][NX]. NL
   is the length of a name without a terminator, so text rows need NL + 1 bytes. */
#define NX 4
#define NY 3
#define NT 2
#define NL 5

static int failures = 0;

static void check(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "c_reader: %s\n", what);
    ++failures;
  }
}

int main(int argc, char **argv) {
  int tlid, temp, grid, names, dims[3], ndims, i, j, k;
  float values[NT][NY][NX];
  int cells[NY][NX];
  char text[NY][NL + 1];
  size_t start[2] = {0, 0}, count[2] = {NY, NL};
  char title[10] = {0};
  if (argc < 2 || tl_open(argv[1], TL_READONLY, &tlid) != TL_OK) return 2;
  check(tl_inq_varid(tlid, "temp", &temp) == TL_OK && temp == 0, "temp is variable 0");
  check(tl_inq_var(tlid, temp, NULL, NULL, &ndims, dims, NULL) == TL_OK, "inq temp");
  /* Dimension ids were given in Fortran order, x first, so the C order (time, y, x) reads as 2, 1,
     0. */
  check(ndims == 3 && dims[0] == 2 && dims[1] == 1 && dims[2] == 0,
        "temp's dimensions are (time, y, x)");
  check(tl_get_var_float(tlid, temp, &values[0][0][0]) == TL_OK, "get temp");
  /* Each value encodes its own Fortran indices: values[1][2][3] must be 2000 + 30 + 4 = 2034.
     Swapped dimensions therefore show up, and floats hold these whole numbers exactly, so == is
     enough. */
  for (k = 0; k < NT; ++k)
    for (j = 0; j < NY; ++j)
      for (i = 0; i < NX; ++i)
        check(values[k][j][i] == 1000.0f * (k + 1) + 10.0f * (j + 1) + (i + 1), "temp value");
  check(tl_inq_varid(tlid, "grid", &grid) == TL_OK, "inq grid");
  check(tl_get_var_int(tlid, grid, &cells[0][0]) == TL_OK, "get grid");
  for (j = 0; j < NY; ++j)
    for (i = 0; i < NX; ++i) check(cells[j][i] == 100 * (j + 1) + (i + 1), "grid value");
  check(tl_inq_varid(tlid, "names", &names) == TL_OK, "inq names");
  /* Each pass reads one row, with start[1] and count[1] left at 0 and NL. The cleared extra byte
     ends the text for strcmp, and "beta " keeps the blank that Fortran padded it with. */
  for (j = 0; j < NY; ++j) {
    start[0] = (size_t)j;
    count[0] = 1;
    memset(text[j], 0, sizeof text[j]);
    check(tl_get_vara_text(tlid, names, start, count, text[j]) == TL_OK, "get names");
  }
  check(strcmp(text[0], "alpha") == 0 && strcmp(text[1], "beta ") == 0 &&
            strcmp(text[2], "gamma") == 0,
        "names are rows of characters");
  check(
      tl_get_att_text(tlid, TL_GLOBAL, "title", title) == TL_OK && strcmp(title, "roundtrip") == 0,
      "global attribute of varid 0");
  tl_close(tlid);
  return failures == 0 ? 0 : 1;
}
