// Writes the seed corpus of the fuzz targets: small valid datasets made by
// the library itself, covering both format versions, records, every classic
// type, attributes and names at the length limit.  Run once by hand; the output is committed under
// tests/fuzz/corpus/<target>/.
//
//   make_seeds DIR     writes DIR/fuzz_open/*.tvl
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "telvar.h"
#include "type_codes.h"

namespace {

void check(int status, const char *what) {
  if (status == TL_OK) return;
  std::fprintf(stderr, "make_seeds: %s: %s\n", what, tl_strerror(status));
  std::exit(1);
}

int create(const std::string &path, int mode) {
  int id = -1;
  check(tl_create(path.c_str(), mode | TL_CLOBBER, &id), path.c_str());
  return id;
}

void empty_dataset(const std::string &path, int mode) {
  check(tl_close(create(path, mode)), "close");
}

// One fixed-size variable of each classic type over (2, 3), with values and
// an attribute of the same type on each.
void every_type(const std::string &path, int mode) {
  const int id = create(path, mode);
  int rows = 0, cols = 0;
  check(tl_def_dim(id, "rows", 2, &rows), "def_dim");
  check(tl_def_dim(id, "cols", 3, &cols), "def_dim");
  const int dims[2] = {rows, cols};
  const std::vector<int> types = telvar::testing::classic_type_codes();
  const double values[6] = {-3, 0, 1, 2, 100, 127};
  std::vector<int> varids(types.size());
  for (std::size_t t = 0; t < types.size(); ++t) {
    // Named by the first letter of the type's name: "b", "c", "s" ...
    const std::string name(1, telvar::atomic_type_name(types[t])[0]);
    check(tl_def_var(id, name.c_str(), types[t], 2, dims, &varids[t]), "def_var");
    if (types[t] == TL_CHAR)
      check(tl_put_att_text(id, varids[t], "note", 5, "chars"), "put_att_text");
    else
      check(tl_put_att_double(id, varids[t], "range", types[t], 2, values), "put_att");
  }
  check(tl_put_att_text(id, TL_GLOBAL, "title", 10, "every type"), "put_att_text");
  check(tl_enddef(id), "enddef");
  for (std::size_t t = 0; t < types.size(); ++t) {
    if (types[t] == TL_CHAR)
      check(tl_put_var_text(id, varids[t], "abcdef"), "put_var_text");
    else
      check(tl_put_var_double(id, varids[t], values), "put_var");
  }
  check(tl_close(id), "close");
}

// Two record variables and a fixed one, three records.
void records(const std::string &path, int mode) {
  const int id = create(path, mode);
  int time = 0, x = 0, t = 0, v = 0, w = 0;
  check(tl_def_dim(id, "time", TL_UNLIMITED, &time), "def_dim");
  check(tl_def_dim(id, "x", 2, &x), "def_dim");
  const int dims[2] = {time, x};
  check(tl_def_var(id, "t", TL_DOUBLE, 1, &time, &t), "def_var");
  check(tl_def_var(id, "v", TL_SHORT, 2, dims, &v), "def_var");
  check(tl_def_var(id, "w", TL_INT, 1, &x, &w), "def_var");
  check(tl_put_att_int(id, v, "_FillValue", TL_SHORT, 1, &x), "put_att");
  check(tl_enddef(id), "enddef");
  const double times[3] = {0.5, 1.5, 2.5};
  const short shorts[6] = {1, 2, 3, 4, 5, 6};
  const int ints[2] = {-1, 1};
  const size_t start[2] = {0, 0}, count[2] = {3, 2};
  check(tl_put_vara_double(id, t, start, count, times), "put_vara");
  check(tl_put_vara_short(id, v, start, count, shorts), "put_vara");
  check(tl_put_var_int(id, w, ints), "put_var");
  check(tl_close(id), "close");
}

// The lone record variable of bytes, whose records are packed unpadded,
// and a scalar.
void lone_record_variable(const std::string &path, int mode) {
  const int id = create(path, mode);
  int time = 0, b = 0, scalar = 0;
  check(tl_def_dim(id, "time", TL_UNLIMITED, &time), "def_dim");
  check(tl_def_var(id, "b", TL_BYTE, 1, &time, &b), "def_var");
  check(tl_def_var(id, "scalar", TL_FLOAT, 0, nullptr, &scalar), "def_var");
  check(tl_enddef(id), "enddef");
  const signed char bytes[5] = {1, -2, 3, -4, 5};
  const size_t start = 0, count = 5;
  const float value = 2.25f;
  check(tl_put_vara_schar(id, b, &start, &count, bytes), "put_vara");
  check(tl_put_var_float(id, scalar, &value), "put_var");
  check(tl_close(id), "close");
}

std::string repeated(const char *piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

// Names at the limit of 256 bytes once normalised: a dimension of 128
// two-byte characters, a variable of 256 ASCII bytes, an attribute whose
// last character decomposes (254 bytes given, 256 stored), a variable
// given decomposed and stored composed, and an attribute renamed shorter
// in data mode (its stored length stays).  A name of 255 bytes that
// normalises to 509 is refused by every call.
void names_at_the_limit(const std::string &path, int mode) {
  const int id = create(path, mode);
  const std::string too_long = "_" + repeated("\xCD\x84", 127);
  int dim = 0, v = 0, w = 0;
  check(tl_def_dim(id, repeated("\xC3\xA9", 128).c_str(), 2, &dim), "def_dim");
  check(tl_def_var(id, "cafe\xCC\x81", TL_SHORT, 1, &dim, &v), "def_var");
  check(tl_def_var(id, std::string(256, 'n').c_str(), TL_BYTE, 0, nullptr, &w), "def_var");
  check(tl_put_att_text(id, v, (std::string(252, 'a') + "\xCD\x84").c_str(), 2, "ok"),
        "put_att_text");
  const int one = 1;
  check(tl_put_att_int(id, TL_GLOBAL, "renamed_shorter_later", TL_INT, 1, &one), "put_att");
  if (tl_def_var(id, too_long.c_str(), TL_INT, 0, nullptr, nullptr) != TL_ERR_MAX_NAME ||
      tl_put_att_text(id, w, too_long.c_str(), 1, "x") != TL_ERR_MAX_NAME ||
      tl_rename_dim(id, dim, too_long.c_str()) != TL_ERR_MAX_NAME) {
    std::fprintf(stderr, "make_seeds: a name too long once normalised was taken\n");
    std::exit(1);
  }
  check(tl_enddef(id), "enddef");
  check(tl_rename_att(id, TL_GLOBAL, "renamed_shorter_later", "short"), "rename_att");
  const short shorts[2] = {7, -7};
  const signed char byte = 9;
  check(tl_put_var_short(id, v, shorts), "put_var");
  check(tl_put_var_schar(id, w, &byte), "put_var");
  check(tl_close(id), "close");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/fuzz_open/";
  mkdir(argv[1], 0755);
  mkdir(dir.c_str(), 0755);
  empty_dataset(dir + "empty-v1.tvl", 0);
  empty_dataset(dir + "empty-v2.tvl", TL_OFFSET64);
  every_type(dir + "types-v1.tvl", 0);
  every_type(dir + "types-v2.tvl", TL_OFFSET64);
  records(dir + "records-v1.tvl", 0);
  records(dir + "records-v2.tvl", TL_OFFSET64);
  lone_record_variable(dir + "lone-record-v1.tvl", 0);
  names_at_the_limit(dir + "names-v1.tvl", 0);
  return 0;
}
