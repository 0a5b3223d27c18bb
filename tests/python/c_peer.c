/* The C side of the Python package's exchange tests, through telvar.h.
 *
 *   c_peer write PATH FORMAT   writes the file the Python tests read
 *                              (FORMAT: classic, 64bit, enhanced)
 *   c_peer check PATH FORMAT   checks the file the Python tests wrote
 *
 * Exits 0 when all went well, 1 (with a message) otherwise. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "telvar.h"

static int failures = 0;

#define CALL(call)                                                                         \
  do {                                                                                     \
    const int status_ = (call);                                                            \
    if (status_ != TL_OK) {                                                                \
      fprintf(stderr, "%s:%d: %s: %s\n", __FILE__, __LINE__, #call, tl_strerror(status_)); \
      exit(1);                                                                             \
    }                                                                                      \
  } while (0)

#define EXPECT(condition)                                                      \
  do {                                                                         \
    if (!(condition)) {                                                        \
      fprintf(stderr, "%s:%d: expected %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

static int mode_of(const char *format) {
  if (strcmp(format, "64bit") == 0) return TL_OFFSET64;
  if (strcmp(format, "enhanced") == 0) return TL_ENHANCED;
  return 0;
}

/* time (unlimited) x 3 float "temp" = 0.5 * i, 4 records; int "count"(x)
 * = 1, 2, 3 with units "m"; global "title" = "from C", "scale" = 2.5; in
 * enhanced files a group "g" with uint64 "big"(x) and strings
 * "names"(x). */
static void write_file(const char *path, const char *format) {
  int tlid, dims[2], temp, count;
  CALL(tl_create(path, TL_CLOBBER | mode_of(format), &tlid));
  CALL(tl_def_dim(tlid, "time", TL_UNLIMITED, &dims[0]));
  CALL(tl_def_dim(tlid, "x", 3, &dims[1]));
  CALL(tl_def_var(tlid, "temp", TL_FLOAT, 2, dims, &temp));
  CALL(tl_def_var(tlid, "count", TL_INT, 1, &dims[1], &count));
  CALL(tl_put_att_text(tlid, count, "units", 1, "m"));
  CALL(tl_put_att_text(tlid, TL_GLOBAL, "title", 6, "from C"));
  const double scale = 2.5;
  CALL(tl_put_att_double(tlid, TL_GLOBAL, "scale", TL_DOUBLE, 1, &scale));
  int group = tlid, big = 0, names = 0;
  if (mode_of(format) == TL_ENHANCED) {
    CALL(tl_def_grp(tlid, "g", &group));
    CALL(tl_def_var(group, "big", TL_UINT64, 1, &dims[1], &big));
    CALL(tl_def_var(group, "names", TL_STRING, 1, &dims[1], &names));
  }
  CALL(tl_enddef(tlid));
  float values[12];
  for (int i = 0; i < 12; ++i) values[i] = 0.5f * (float)i;
  const size_t start[2] = {0, 0}, edges[2] = {4, 3};
  CALL(tl_put_vara_float(tlid, temp, start, edges, values));
  const int counts[3] = {1, 2, 3};
  CALL(tl_put_var_int(tlid, count, counts));
  if (mode_of(format) == TL_ENHANCED) {
    const unsigned long long bigs[3] = {0, 1, 18446744073709551614ULL};
    CALL(tl_put_var_ulonglong(group, big, bigs));
    const char *strings[3] = {"a", "bc",
                              "d\xc3\xa9"
                              "f"};
    CALL(tl_put_var_string(group, names, strings));
  }
  CALL(tl_close(tlid));
}

/* y 2 x 3 int "grid" = 0..5 with "note" = "from Python"; time (unlimited)
 * double "series"(time) = 0.25 * i, 5 records; in enhanced files a group
 * "sub" with strings "text"(n 2) = "alpha", "beta". */
static void check_file(const char *path, const char *format) {
  int tlid, grid, series, format_number = 0;
  CALL(tl_open(path, TL_READONLY, &tlid));
  CALL(tl_inq_format(tlid, &format_number));
  EXPECT(format_number == (mode_of(format) == TL_ENHANCED   ? TL_FORMAT_ENHANCED
                           : mode_of(format) == TL_OFFSET64 ? TL_FORMAT_OFFSET64
                                                            : TL_FORMAT_CLASSIC));
  CALL(tl_inq_varid(tlid, "grid", &grid));
  int values[6];
  CALL(tl_get_var_int(tlid, grid, values));
  for (int i = 0; i < 6; ++i) EXPECT(values[i] == i);
  char note[32] = {0};
  size_t len = 0;
  CALL(tl_inq_attlen(tlid, grid, "note", &len));
  EXPECT(len == 11);
  CALL(tl_get_att_text(tlid, grid, "note", note));
  EXPECT(strcmp(note, "from Python") == 0);
  CALL(tl_inq_varid(tlid, "series", &series));
  int unlimited = -1;
  size_t records = 0;
  CALL(tl_inq_unlimdim(tlid, &unlimited));
  CALL(tl_inq_dimlen(tlid, unlimited, &records));
  EXPECT(records == 5);
  double series_values[5];
  const size_t start = 0, edge = 5;
  CALL(tl_get_vara_double(tlid, series, &start, &edge, series_values));
  for (int i = 0; i < 5; ++i) EXPECT(fabs(series_values[i] - 0.25 * i) == 0);
  if (mode_of(format) == TL_ENHANCED) {
    int sub, text;
    CALL(tl_inq_grp_tlid(tlid, "sub", &sub));
    CALL(tl_inq_varid(sub, "text", &text));
    char *strings[2] = {NULL, NULL};
    CALL(tl_get_var_string(sub, text, strings));
    EXPECT(strcmp(strings[0], "alpha") == 0 && strcmp(strings[1], "beta") == 0);
    CALL(tl_free_string(2, strings));
  }
  CALL(tl_close(tlid));
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s write|check PATH FORMAT\n", argv[0]);
    return 2;
  }
  if (strcmp(argv[1], "write") == 0)
    write_file(argv[2], argv[3]);
  else
    check_file(argv[2], argv[3]);
  return failures ? 1 : 0;
}
