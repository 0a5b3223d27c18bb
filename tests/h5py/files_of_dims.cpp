// Writes enhanced files for HDF5's own clients to read, and reads back a
// file that h5py wrote.
//
//   files_of_dims write DIR    the library's files, for check_dims.py
//   files_of_dims read FILE    prints what the library sees in h5py's file
#include <cstdio>
#include <cstring>
#include <string>

#include "telvar.h"

namespace {

#define CHECK(call)                                                                             \
  do {                                                                                          \
    const int status_ = (call);                                                                 \
    if (status_ != TL_OK) {                                                                     \
      std::fprintf(stderr, "%s:%d: %s: %s\n", __FILE__, __LINE__, #call, tl_strerror(status_)); \
      return 1;                                                                                 \
    }                                                                                           \
  } while (0)

// time (unlimited), lat (coordinate variable), lon (dimension only); a
// compressed variable with a fill value; a group using the root's
// dimensions; a variable named like a dimension it does not use.
int write_dims(const std::string &path) {
  int id = 0, time = 0, lat = 0, lon = 0, vlat = 0, temp = 0, grp = 0, inner = 0, clash = 0;
  CHECK(tl_create(path.c_str(), TL_ENHANCED, &id));
  CHECK(tl_def_dim(id, "time", TL_UNLIMITED, &time));
  CHECK(tl_def_dim(id, "lat", 3, &lat));
  CHECK(tl_def_dim(id, "lon", 5, &lon));
  CHECK(tl_def_var(id, "lat", TL_DOUBLE, 1, &lat, &vlat));
  const int dims[3] = {time, lat, lon};
  CHECK(tl_def_var(id, "temp", TL_FLOAT, 3, dims, &temp));
  CHECK(tl_def_var_deflate(id, temp, 1, 1, 4));
  const float fill = -999.0f;
  CHECK(tl_def_var_fill(id, temp, 0, &fill));
  CHECK(tl_def_var(id, "time", TL_INT, 1, &lat, &clash));  // not time's coordinate variable
  CHECK(tl_def_grp(id, "obs", &grp));
  CHECK(tl_def_var(grp, "inner", TL_SHORT, 2, dims, &inner));
  CHECK(tl_enddef(id));
  const double lats[3] = {-10, 0, 10};
  CHECK(tl_put_var_double(id, vlat, lats));
  float values[2 * 3 * 5];
  for (int i = 0; i < 30; ++i) values[i] = static_cast<float>(i);
  const size_t start[3] = {0, 0, 0}, count[3] = {2, 3, 5};
  CHECK(tl_put_vara_float(id, temp, start, count, values));
  CHECK(tl_close(id));
  return 0;
}

int write_many(const std::string &path) {
  int id = 0, x = 0;
  CHECK(tl_create(path.c_str(), TL_ENHANCED, &id));
  CHECK(tl_def_dim(id, "x", 2, &x));
  for (int i = 0; i < 5000; ++i)
    CHECK(tl_def_var(id, ("v" + std::to_string(i)).c_str(), TL_BYTE, 1, &x, nullptr));
  CHECK(tl_close(id));
  return 0;
}

// One line per dimension and per variable, for the script to compare.
int read_file(const char *path) {
  int id = 0, ndims = 0, nvars = 0;
  CHECK(tl_open(path, 0, &id));
  CHECK(tl_inq(id, &ndims, &nvars, nullptr, nullptr));
  for (int d = 0; d < ndims; ++d) {
    char name[TL_MAX_NAME + 1];
    size_t len = 0;
    CHECK(tl_inq_dim(id, d, name, &len));
    std::printf("dim %d %s %zu\n", d, name, len);
  }
  for (int v = 0; v < nvars; ++v) {
    char name[TL_MAX_NAME + 1];
    int n = 0, dims[TL_MAX_VAR_DIMS];
    CHECK(tl_inq_var(id, v, name, nullptr, &n, dims, nullptr));
    std::printf("var %s", name);
    for (int i = 0; i < n; ++i) std::printf(" %d", dims[i]);
    std::printf("\n");
  }
  CHECK(tl_close(id));
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "write") == 0) {
    const std::string dir = argv[2];
    return write_dims(dir + "/dims.h5") || write_many(dir + "/many.h5");
  }
  if (argc == 3 && std::strcmp(argv[1], "read") == 0) return read_file(argv[2]);
  std::fprintf(stderr, "usage: %s write DIR | read FILE\n", argv[0]);
  return 2;
}
