// A reader whose HDF5 finds no plugin (its plugin path an empty folder):
// reads of a variable that needs a missing filter fail naming the filter,
// never with zeros; every other variable reads; definitions of the filter
// are refused.  Its own program: HDF5 reads its plugin path when it
// starts and keeps the plugins it has loaded.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "telvar.h"
#include "test_util.h"

namespace {

using telvar::testing::temp_path;

// The file of the test below: a variable compressed by lz4 (a plugin),
// one by the library's own zstd, one without filters.
void write_file_with_plugin_filter(const std::string &path) {
  int id = 0, x = 0, packed = 0, zstd = 0, plain = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 1000, &x), TL_OK);
  ASSERT_EQ(tl_def_var(id, "packed", TL_INT, 1, &x, &packed), TL_OK);
  ASSERT_EQ(tl_def_var_filter(id, packed, TL_FILTER_LZ4, 0, nullptr), TL_OK);
  ASSERT_EQ(tl_def_var(id, "zstd", TL_INT, 1, &x, &zstd), TL_OK);
  ASSERT_EQ(tl_def_var_filter(id, zstd, TL_FILTER_ZSTD, 0, nullptr), TL_OK);
  ASSERT_EQ(tl_def_var(id, "plain", TL_INT, 1, &x, &plain), TL_OK);
  std::vector<int> values(1000);
  for (int i = 0; i < 1000; ++i) values[static_cast<size_t>(i)] = i;
  ASSERT_EQ(tl_put_var_int(id, packed, values.data()), TL_OK);
  ASSERT_EQ(tl_put_var_int(id, zstd, values.data()), TL_OK);
  ASSERT_EQ(tl_put_var_int(id, plain, values.data()), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);
}

// The reader's side, in a process whose HDF5 looks for plugins in an empty
// folder only: its exit status is the number of checks that failed.
int read_without_plugins(const std::string &path) {
  int failed = 0, id = 0, packed = 0, zstd = 0, plain = 0;
  auto check = [&](bool ok, const char *what) {
    if (!ok) {
      std::fprintf(stderr, "without plugins: %s (%s)\n", what, tl_errmsg(TL_ERR_FILTER));
      ++failed;
    }
  };
  check(tl_open(path.c_str(), TL_READONLY, &id) == TL_OK, "open");
  check(tl_inq_varid(id, "packed", &packed) == TL_OK, "packed");
  check(tl_inq_varid(id, "zstd", &zstd) == TL_OK, "zstd");
  check(tl_inq_varid(id, "plain", &plain) == TL_OK, "plain");
  // The pipeline is still told.
  size_t n = 0;
  unsigned ids[TL_MAX_FILTERS] = {0};
  check(tl_inq_var_filter_ids(id, packed, &n, ids) == TL_OK && n == 1 && ids[0] == TL_FILTER_LZ4,
        "pipeline of packed");
  // The read fails naming the filter, and leaves the caller's values.
  std::vector<int> values(1000, -7);
  check(tl_get_var_int(id, packed, values.data()) == TL_ERR_FILTER, "read of packed refused");
  check(std::strstr(tl_errmsg(TL_ERR_FILTER),
                    "variable packed needs filter 32004 (lz4), which is not available") != nullptr,
        "message of the read");
  check(std::strstr(tl_errmsg(TL_ERR_FILTER), "empty-plugins") != nullptr, "plugin folder named");
  check(std::count(values.begin(), values.end(), 0) == 0, "no zeros delivered");
  check(tl_inq_filter_avail(id, TL_FILTER_LZ4) == TL_ERR_FILTER, "lz4 unavailable");
  // Every other variable reads, the built-in codec among them.
  for (int v : {zstd, plain}) {
    check(tl_get_var_int(id, v, values.data()) == TL_OK, "other variable read");
    check(values[999] == 999, "other variable's values");
  }
  check(tl_close(id) == TL_OK, "close");
  // A definition of the missing filter is refused, naming it.
  int out = 0, x = 0, v = 0;
  check(tl_create((path + ".new").c_str(), TL_ENHANCED, &out) == TL_OK, "create");
  check(tl_def_dim(out, "x", 10, &x) == TL_OK && tl_def_var(out, "v", TL_INT, 1, &x, &v) == TL_OK,
        "definitions");
  check(tl_def_var_filter(out, v, TL_FILTER_LZ4, 0, nullptr) == TL_ERR_FILTER, "lz4 refused");
  check(std::strstr(tl_errmsg(TL_ERR_FILTER), "filter 32004 (lz4) is not available") != nullptr,
        "message of the definition");
  check(tl_close(out) == TL_OK, "close of the new file");
  return failed;
}

TEST(MissingPlugin, ReadsFailNamingTheFilterAndOtherVariablesRead) {
  const std::string path = temp_path("needs_lz4");
  const std::filesystem::path empty =
      std::filesystem::path(telvar::testing::scratch_dir()) / "empty-plugins";
  std::filesystem::create_directories(empty);
  // The writer and the reader, each in a process of its own.
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    write_file_with_plugin_filter(path);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    setenv("HDF5_PLUGIN_PATH", empty.c_str(), 1);
    _exit(read_without_plugins(path));
  }
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "checks failed in the reader without plugins";
}

}  // namespace
