// Writes the seed corpus of fuzz_mutate_enhanced: small enhanced files of
// the library's own (run by hand: make_enhanced_seeds
// tests/fuzz/corpus/fuzz_mutate_enhanced).
#include <cstdio>
#include <string>

#include "telvar.h"

namespace {

// Turns a library status into a bool and prints the error text on failure, so each builder can
// return early from create or enddef and pass on the result of close.
bool ok(int status) {
  if (status != TL_OK) std::fprintf(stderr, "%s\n", tl_strerror(status));
  return status == TL_OK;
}

// Dimensions (one unlimited), a coordinate variable, records, attributes.
bool classic_model(const std::string &path) {
  int id = 0, time = 0, x = 0, t = 0, v = 0, xv = 0;
  if (!ok(tl_create(path.c_str(), TL_ENHANCED | TL_CLASSIC_MODEL | TL_CLOBBER, &id))) return false;
  tl_def_dim(id, "time", TL_UNLIMITED, &time);
  tl_def_dim(id, "x", 3, &x);
  // Slowest-varying first: v is shaped (time, x), so a record holds three shorts.
  const int dims[] = {time, x};
  // Sharing its name with the dimension it lies on is what makes this a coordinate variable.
  tl_def_var(id, "x", TL_FLOAT, 1, &x, &xv);
  tl_def_var(id, "t", TL_DOUBLE, 1, &time, &t);
  tl_def_var(id, "v", TL_SHORT, 2, dims, &v);
  tl_put_att_text(id, v, "units", 1, "K");
  const short fill = -1;
  tl_put_att_short(id, v, "_FillValue", TL_SHORT, 1, &fill);
  tl_put_att_text(id, TL_GLOBAL, "title", 4, "seed");
  if (!ok(tl_enddef(id))) return false;
  const float xs[] = {1, 2, 3};
  tl_put_var_float(id, xv, xs);
  // Two records of three: 1, 2, 3 go to time 0 and 4, 5, 6 to time 1.
  const short row[] = {1, 2, 3, 4, 5, 6};
  const std::size_t start[] = {0, 0}, count[] = {2, 3};
  tl_put_vara_short(id, v, start, count, row);
  const double ts[] = {0.5, 1.5};
  // t has one dimension, so only the leading entries of start and count apply: two values from
  // index 0.
  tl_put_vara_double(id, t, start, count, ts);
  return ok(tl_close(id));
}

// Groups, user-defined types of every class, strings, a deflated
// variable, two unlimited dimensions.
bool full_model(const std::string &path) {
  int id = 0, grp = 0, a = 0, b = 0, n = 0;
  if (!ok(tl_create(path.c_str(), TL_ENHANCED | TL_CLOBBER, &id))) return false;
  tl_def_dim(id, "a", TL_UNLIMITED, &a);
  tl_def_dim(id, "b", TL_UNLIMITED, &b);
  tl_def_dim(id, "n", 2, &n);
  tl_def_grp(id, "g", &grp);
  int pair = 0, shorts = 0, blob = 0, colour = 0;
  // Packed layout: the 4-byte int fills bytes 0 to 3 and the double bytes 4 to 11, hence 12 with
  // no padding.
  tl_def_compound(grp, 12, "pair", &pair);
  tl_insert_compound(grp, pair, "i", 0, TL_INT);
  tl_insert_compound(grp, pair, "d", 4, TL_DOUBLE);
  tl_def_vlen(grp, "shorts", TL_SHORT, &shorts);
  tl_def_opaque(grp, 3, "blob", &blob);
  tl_def_enum(grp, TL_UBYTE, "colour", &colour);
  // Held as unsigned char because the enum's base type is TL_UBYTE and members are passed by
  // address.
  const unsigned char red = 1, green = 2;
  tl_insert_enum(grp, colour, "red", &red);
  tl_insert_enum(grp, colour, "green", &green);
  const int ab[] = {a, b};
  int p = 0, s = 0, o = 0, e = 0, str = 0, z = 0;
  // The variables in the group use dimension n, which is defined in the root.
  tl_def_var(grp, "p", pair, 1, &n, &p);
  tl_def_var(grp, "s", shorts, 1, &n, &s);
  tl_def_var(grp, "o", blob, 1, &n, &o);
  tl_def_var(grp, "e", colour, 1, &n, &e);
  tl_def_var(id, "str", TL_STRING, 1, &n, &str);
  tl_def_var(id, "z", TL_UINT64, 2, ab, &z);
  tl_def_var_deflate(id, z, 1, 1, 4);
  const char *words[] = {"one", "two"};
  tl_put_att_string(grp, TL_GLOBAL, "words", 2, words);
  if (!ok(tl_enddef(id))) return false;
  tl_put_var_string(id, str, words);
  // Writing a 2 by 2 block extends both unlimited dimensions to 2; row 0 gets 1, 2 and row 1 gets
  // 3, 4.
  const unsigned long long zs[] = {1, 2, 3, 4};
  const std::size_t start[] = {0, 0}, count[] = {2, 2};
  tl_put_vara_ulonglong(id, z, start, count, zs);
  // One value per element of n: red, then green. The variables p, s and o are defined but given no
  // data.
  const unsigned char colours[] = {1, 2};
  tl_put_var(grp, e, colours);
  return ok(tl_close(id));
}

// A dimension used by no variable and a scalar.
bool dims_only(const std::string &path) {
  int id = 0, d = 0, v = 0;
  if (!ok(tl_create(path.c_str(), TL_ENHANCED | TL_CLOBBER, &id))) return false;
  tl_def_dim(id, "lonely", 5, &d);
  // Rank 0 needs no dimension ids, so the list is null and the variable holds a single value.
  tl_def_var(id, "scalar", TL_INT, 0, nullptr, &v);
  if (!ok(tl_enddef(id))) return false;
  const int value = 42;
  tl_put_var_int(id, v, &value);
  return ok(tl_close(id));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_enhanced_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  // The && chain stops at the first builder that fails, so later files are not written and the
  // exit status is 1; status 2 is kept for wrong usage.
  return classic_model(dir + "/classic-model.h5") && full_model(dir + "/full-model.h5") &&
                 dims_only(dir + "/dims-only.h5")
             ? 0
             : 1;
}
