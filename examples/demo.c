/*
 * Writes a small gridded dataset - temperature on time x lat x lon, with
 * coordinate variables and attributes - appends records to it, closes it,
 * then reopens it and prints its definitions and some of its values.
 *
 *   telvar_demo [PATH]      (default: telvar_demo.tvl in the current folder)
 */
#include <stdio.h>
#include <stdlib.h>

#include "telvar.h"

#define NLAT 4
#define NLON 5
#define NREC 3

/* The call is evaluated once and its status kept, while #call puts its source text into the
   message. The do/while wrapper makes the macro a single statement, so it can stand in an unbraced
   if or loop. */
#define CHECK(call)                                                                        \
  do {                                                                                     \
    int status_ = (call);                                                                  \
    if (status_ != TL_OK) {                                                                \
      fprintf(stderr, "%s:%d: %s: %s\n", __FILE__, __LINE__, #call, tl_strerror(status_)); \
      exit(1);                                                                             \
    }                                                                                      \
  } while (0)

/* The position in the table is the type code, so the order of the names matters, and a new entry
   needs the limit of 6 raised too. Codes outside 0 to 6 give "?". */
static const char *type_name(int type) {
  static const char *names[] = {"none", "byte", "char", "short", "int", "float", "double"};
  return type >= 0 && type <= 6 ? names[type] : "?";
}

/* Kelvin as the variable stores it: hundredths above 273.15 K, rounded. */
static short pack(float kelvin) {
  const float hundredths = (kelvin - 273.15f) / 0.01f;
  /* The cast cuts toward zero, so half a unit is added away from zero first: -3.7 becomes -4.2 and
     then -4. The result must fit a short; the demo's 260 to 294 K give about -1315 to 2085. */
  return (short)(hundredths >= 0 ? hundredths + 0.5f : hundredths - 0.5f);
}

/* Works in two phases: dimensions, variables and attributes are defined up to tl_enddef, and
   values are written after it. */
static void write_dataset(const char *path) {
  int id, time_dim, lat_dim, lon_dim, time_var, lat_var, lon_var, temp_var;
  int dims[3];
  size_t i, r;
  float lats[NLAT], lons[NLON];
  const float missing = -999.0f;

  CHECK(tl_create(path, TL_CLOBBER, &id));
  /* Text lengths in these calls are counted by hand without the terminating zero, so a changed
     text needs a new count. */
  CHECK(tl_put_att_text(id, TL_GLOBAL, "title", 22, "Telvar demonstration 1"));
  CHECK(tl_def_dim(id, "time", TL_UNLIMITED, &time_dim));
  CHECK(tl_def_dim(id, "lat", NLAT, &lat_dim));
  CHECK(tl_def_dim(id, "lon", NLON, &lon_dim));

  CHECK(tl_def_var(id, "time", TL_DOUBLE, 1, &time_dim, &time_var));
  CHECK(tl_put_att_text(id, time_var, "units", 20, "hours since 2026-1-1"));
  CHECK(tl_def_var(id, "lat", TL_FLOAT, 1, &lat_dim, &lat_var));
  CHECK(tl_put_att_text(id, lat_var, "units", 13, "degrees_north"));
  CHECK(tl_def_var(id, "lon", TL_FLOAT, 1, &lon_dim, &lon_var));
  CHECK(tl_put_att_text(id, lon_var, "units", 12, "degrees_east"));
  /* Slowest-varying dimension first. The start and count arrays and the [lat][lon] buffers below
     follow the same order. */
  dims[0] = time_dim;
  dims[1] = lat_dim;
  dims[2] = lon_dim;
  CHECK(tl_def_var(id, "temperature", TL_SHORT, 3, dims, &temp_var));
  CHECK(tl_put_att_text(id, temp_var, "units", 6, "kelvin"));
  {
    /* These must agree with the constants in pack, since print_dataset unpacks with the attributes
       and not with the constants. */
    const float scale = 0.01f, offset = 273.15f;
    CHECK(tl_put_att_float(id, temp_var, "scale_factor", TL_FLOAT, 1, &scale));
    CHECK(tl_put_att_float(id, temp_var, "add_offset", TL_FLOAT, 1, &offset));
    CHECK(tl_put_att_float(id, temp_var, "missing_value", TL_FLOAT, 1, &missing));
  }
  CHECK(tl_enddef(id));

  /* Gives latitudes -45, -15, 15 and 45, and below longitudes 0, 72, 144, 216 and 288. */
  for (i = 0; i < NLAT; ++i) lats[i] = -45.0f + 30.0f * (float)i;
  for (i = 0; i < NLON; ++i) lons[i] = 72.0f * (float)i;
  CHECK(tl_put_var_float(id, lat_var, lats));
  CHECK(tl_put_var_float(id, lon_var, lons));

  /* Append one record at a time: the record dimension grows with them. */
  for (r = 0; r < NREC; ++r) {
    /* Selects record r and the full grid within it, 1 x 4 x 5 = 20 values, which is the size of
       packed. */
    const size_t start[3] = {r, 0, 0}, count[3] = {1, NLAT, NLON};
    double hours = 6.0 * (double)r;
    float kelvin[NLAT][NLON];
    size_t la, lo;
    for (la = 0; la < NLAT; ++la)
      for (lo = 0; lo < NLON; ++lo)
        kelvin[la][lo] = 290.0f - 10.0f * (float)la + 0.5f * (float)lo + (float)r;
    /* The time variable has one dimension, so the first element of start is its whole index. The
       hours run 0, 6, 12. */
    CHECK(tl_put_var1_double(id, time_var, &start[0], &hours));
    /* Floats are converted to the variable's packed shorts on the way. */
    {
      short packed[NLAT][NLON];
      for (la = 0; la < NLAT; ++la)
        for (lo = 0; lo < NLON; ++lo) packed[la][lo] = pack(kelvin[la][lo]);
      CHECK(tl_put_vara_short(id, temp_var, start, count, &packed[0][0]));
    }
  }
  CHECK(tl_close(id));
}

/* Takes names, sizes and types from the file through inquiry calls; just the record listing at the
   end relies on the variables that write_dataset defines. */
static void print_dataset(const char *path) {
  int id, ndims, nvars, natts, unlimited, format, d, v, a;
  CHECK(tl_open(path, TL_READONLY, &id));
  CHECK(tl_inq(id, &ndims, &nvars, &natts, &unlimited));
  CHECK(tl_inq_format(id, &format));
  printf("%s: format %d, %d dimensions, %d variables, %d global attributes\n", path, format, ndims,
         nvars, natts);
  for (d = 0; d < ndims; ++d) {
    char name[TL_MAX_NAME + 1];
    size_t len;
    CHECK(tl_inq_dim(id, d, name, &len));
    printf("  dimension %s = %zu%s\n", name, len, d == unlimited ? " (records)" : "");
  }
  for (a = 0; a < natts; ++a) {
    /* Zero-filled because the texts were stored without a terminator; the bytes left over end the
       string for printf. */
    char name[TL_MAX_NAME + 1], text[256] = {0};
    CHECK(tl_inq_attname(id, TL_GLOBAL, a, name));
    CHECK(tl_get_att_text(id, TL_GLOBAL, name, text));
    printf("  :%s = \"%s\"\n", name, text);
  }
  for (v = 0; v < nvars; ++v) {
    char name[TL_MAX_NAME + 1], units[256] = {0};
    /* dimids has room for the largest rank allowed, since the rank is known only after the call. */
    int type, vndims, dimids[TL_MAX_VAR_DIMS], vnatts, i;
    CHECK(tl_inq_var(id, v, name, &type, &vndims, dimids, &vnatts));
    printf("  %s %s(", type_name(type), name);
    for (i = 0; i < vndims; ++i) {
      char dim[TL_MAX_NAME + 1];
      CHECK(tl_inq_dimname(id, dimids[i], dim));
      printf("%s%s", i ? ", " : "", dim);
    }
    /* Not wrapped in CHECK, because a variable may have no units; it is then printed without them
       and the listing goes on. */
    if (tl_get_att_text(id, v, "units", units) == TL_OK)
      printf(")  units \"%s\"\n", units);
    else
      printf(")\n");
  }

  {
    int temp_var, time_var;
    size_t r, nrec;
    CHECK(tl_inq_varid(id, "temperature", &temp_var));
    CHECK(tl_inq_varid(id, "time", &time_var));
    /* The record count is read back from the file instead of using NREC. It needs the record
       dimension that write_dataset defines. */
    CHECK(tl_inq_dimlen(id, unlimited, &nrec));
    for (r = 0; r < nrec; ++r) {
      /* The last grid cell of record r. The time value is read with &r alone, as that variable has
         one index. */
      const size_t corner[3] = {r, NLAT - 1, NLON - 1};
      short raw;
      double hours;
      float scale, offset;
      CHECK(tl_get_var1_double(id, time_var, &r, &hours));
      CHECK(tl_get_var1_short(id, temp_var, corner, &raw));
      CHECK(tl_get_att_float(id, temp_var, "scale_factor", &scale));
      CHECK(tl_get_att_float(id, temp_var, "add_offset", &offset));
      /* Undoes pack: in record 0 the cell held 290 - 30 + 2 = 262 K, stored as -1115, and -1115 *
         0.01 + 273.15 gives 262.00 again. The next records print 263.00 and 264.00. */
      printf("  record %zu at %4.1f h: temperature[%d][%d] = %.2f K\n", r, hours, NLAT - 1,
             NLON - 1, raw * scale + offset);
    }
  }
  CHECK(tl_close(id));
}

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : "telvar_demo.tvl";
  printf("telvar %s (library: %s)\n", TELVAR_PACKAGE_VERSION, tl_inq_libvers());
  /* The file is written and closed before print_dataset opens it, so what is printed comes from a
     fresh open. A failed CHECK in either step ends the program with status 1. */
  write_dataset(path);
  print_dataset(path);
  return 0;
}
