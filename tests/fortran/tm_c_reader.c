/*
 * Reads the dataset that tm_kinds wrote through the Fortran module and
 * checks every value of every variable from C, one value at a time by its
 * C coordinates: the Fortran element a(i1, ..., in) is the C element
 * a[in - 1]...[i1 - 1], and text elements are the last C dimension.
 *
 *   tm_c_reader PATH classic|enhanced
 */
#include <stdio.h>
#include <string.h>

#include "telvar.h"

static int failures = 0;

static void fail(const char *variable, size_t at, const char *what) {
  fprintf(stderr, "tm_c_reader: %s, value %zu: %s\n", variable, at, what);
  ++failures;
}

/* The pattern of tm_kinds: the i-th value (from 1), between -50 and 50. */
static long long pattern_at(size_t i) { return (long long)((i * 37) % 101) - 50; }

/* What tm_kinds wrote at Fortran element index i (from 1) of a kind. */
static double expected(const char *kind, size_t i) {
  const long long p = pattern_at(i);
  if (strcmp(kind, "int64") == 0) return (double)(p * 1000000007LL);
  if (strcmp(kind, "real32") == 0) return (double)p * 0.25;
  if (strcmp(kind, "real64") == 0) return (double)p * 0.125;
  return (double)p;
}

/* The characters of word(p) of tm_kinds: a letter and the signed value. */
static char expected_char(size_t element, size_t position) {
  char word[16];
  const long long p = pattern_at(element);
  snprintf(word, sizeof word, "%c%+03lld", (char)('A' + p + 50), p);
  return word[position];
}

/* Walks every C index of variable name, in C order (the last dimension
 * fastest), and compares each value read on its own.  The Fortran index of
 * a C index counts with the last C dimension fastest too. */
static void check_variable(int tlid, const char *kind, const char *name) {
  int varid, ndims, dimids[8];
  size_t len[8], index[8] = {0}, total = 1, n, fortran;
  int d;
  if (tl_inq_varid(tlid, name, &varid) != TL_OK || tl_inq_varndims(tlid, varid, &ndims) != TL_OK ||
      tl_inq_vardimid(tlid, varid, dimids) != TL_OK) {
    fail(name, 0, "no such variable");
    return;
  }
  for (d = 0; d < ndims; ++d) {
    tl_inq_dimlen(tlid, dimids[d], &len[d]);
    total *= len[d];
  }
  for (n = 0; n < total; ++n) {
    /* Fortran's linear index: the C index read with the last dimension fastest. */
    fortran = 0;
    for (d = 0; d < ndims; ++d) fortran = fortran * len[d] + index[d];
    if (strcmp(kind, "text") == 0) {
      char c = 0;
      /* the last C dimension is the characters of one element */
      const size_t element = fortran / 4 + 1, position = fortran % 4;
      if (tl_get_var1_text(tlid, varid, index, &c) != TL_OK) fail(name, n, "cannot read");
      if (c != expected_char(element, position)) fail(name, n, "wrong character");
    } else {
      double value = 0;
      if (tl_get_var1_double(tlid, varid, index, &value) != TL_OK) fail(name, n, "cannot read");
      if (value != expected(kind, fortran + 1)) fail(name, n, "wrong value");
    }
    for (d = ndims - 1; d >= 0; --d) {
      if (++index[d] < len[d]) break;
      index[d] = 0;
    }
  }
}

int main(int argc, char **argv) {
  static const char *const kinds[] = {"int8", "int16", "int32", "int64", "real32", "real64", "text"};
  static const char *const ranks[] = {"0", "1", "3", "7"};
  int tlid;
  size_t k, r;
  if (argc != 3) {
    fprintf(stderr, "usage: tm_c_reader PATH classic|enhanced\n");
    return 2;
  }
  if (tl_open(argv[1], TL_READONLY, &tlid) != TL_OK) {
    fprintf(stderr, "tm_c_reader: cannot open %s\n", argv[1]);
    return 1;
  }
  for (k = 0; k < sizeof kinds / sizeof kinds[0]; ++k) {
    /* a classic dataset refused the 64-bit values */
    if (strcmp(kinds[k], "int64") == 0 && strcmp(argv[2], "classic") == 0) continue;
    for (r = 0; r < sizeof ranks / sizeof ranks[0]; ++r) {
      char name[32];
      snprintf(name, sizeof name, "%s_%s", kinds[k], ranks[r]);
      check_variable(tlid, kinds[k], name);
    }
  }
  tl_close(tlid);
  return failures == 0 ? 0 : 1;
}
