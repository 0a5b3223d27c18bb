// telvar ls: a line per variable with its storage, from the layout of
// classic files and HDF5's accounting of enhanced ones; groups; JSON.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "telvar.h"
#include "test_util.h"

namespace {

using telvar::testing::temp_path;

// ASSERT_EQ needs a function returning void and leaves only this one when it fails. The calling
// test therefore runs on, and `what` tells which of its steps went wrong.
void ok(int status, const char *what) {
  ASSERT_EQ(status, TL_OK) << what << ": " << tl_strerror(status);
}

using Outcome = telvar::testing::CommandOutcome;
using telvar::testing::run_command;

// The arguments are pasted into the command line as they stand, so options and path come in one
// string, as in "-r " + path.
Outcome ls(const std::string &args) {
  return run_command(std::string(TELVAR_COMMAND) + " ls " + args);
}

TEST(ToolLs, ClassicStorageIsTheLayout) {
  const std::string path = temp_path("classic");
  int id = -1, t = -1, x = -1, v = -1, w = -1;
  ok(tl_create(path.c_str(), TL_CLOBBER, &id), "create");
  ok(tl_def_dim(id, "time", TL_UNLIMITED, &t), "time");
  ok(tl_def_dim(id, "x", 3, &x), "x");
  const int dims[] = {t, x};
  ok(tl_def_var(id, "v", TL_SHORT, 2, dims, &v), "v");
  ok(tl_def_var(id, "w", TL_DOUBLE, 1, &x, &w), "w");
  // Only w gets a fill value of its own. The line of v must then show the default of its type,
  // -32767.
  const double fill = -1;
  ok(tl_put_att_double(id, w, "_FillValue", TL_DOUBLE, 1, &fill), "fill");
  ok(tl_enddef(id), "enddef");
  const short values[] = {1, 2, 3, 4, 5, 6};
  // No length is given to time when it is defined; writing two records here is what makes ls print
  // time=2.
  const std::size_t start[] = {0, 0}, count[] = {2, 3};
  ok(tl_put_vara_short(id, v, start, count, values), "values");
  ok(tl_close(id), "close");
  const Outcome o = ls(path);
  // The ratio is value bytes over stored bytes: v holds 2 x 3 shorts, 12 bytes, in 16 stored,
  // which gives 0.75; w holds 3 doubles, 24 bytes in 24.
  EXPECT_EQ(o.status, 0) << o.output;
  // Records of two short values padded to 8 bytes each.
  EXPECT_EQ(o.output,
            "/v  short (time=2 unlimited, x=3)  contiguous  16 B stored, ratio 0.75  fill -32767\n"
            "/w  double (x=3)  contiguous  24 B stored, ratio 1.00  fill -1\n");
}

TEST(ToolLs, EnhancedChunksFiltersGroupsAndJson) {
  const std::string path = temp_path("enhanced");
  int id = -1, g = -1, n = -1, v = -1, s = -1;
  ok(tl_create(path.c_str(), TL_CLOBBER | TL_ENHANCED, &id), "create");
  ok(tl_def_dim(id, "n", 10000, &n), "n");
  ok(tl_def_grp(id, "g", &g), "g");
  ok(tl_def_var(g, "v", TL_INT, 1, &n, &v), "v");
  const std::size_t chunks[] = {1000};
  ok(tl_def_var_chunking(g, v, TL_CHUNKED, chunks), "chunks");
  ok(tl_def_var_deflate(g, v, 1, 1, 6), "deflate");
  // Turns filling off, so no value is passed; ls must say "no fill" in its text and give null in
  // its JSON.
  ok(tl_def_var_fill(g, v, 1, nullptr), "no fill");
  ok(tl_def_var(id, "s", TL_STRING, 0, nullptr, &s), "s");
  ok(tl_enddef(id), "enddef");
  // Equal values compress well, which the bounds on stored bytes and ratio below depend on.
  const std::vector<int> values(10000, 3);
  ok(tl_put_var_int(g, v, values.data()), "values");
  const char *text = "a string";
  ok(tl_put_var_string(id, s, &text), "string");
  ok(tl_close(id), "close");

  // Without -r the group gets a line of its own, but the variable in it must not show.
  const Outcome top = ls(path);
  EXPECT_EQ(top.status, 0) << top.output;
  EXPECT_EQ(top.output.find("/g/v"), std::string::npos) << top.output;
  EXPECT_NE(top.output.find("/s  string ()  contiguous  "), std::string::npos) << top.output;
  EXPECT_NE(top.output.find("/g/  group"), std::string::npos) << top.output;
  const Outcome all = ls("-r " + path);
  // The match ends before the stored size, which depends on how well the data compresses.
  EXPECT_NE(all.output.find("/g/v  int (n=10000)  chunked 1000, shuffle, deflate 6  "),
            std::string::npos)
      << all.output;
  EXPECT_NE(all.output.find("  no fill\n"), std::string::npos) << all.output;

  // The JSON goes through a file, so that the status checked here is that of ls and Python can
  // read the rows by path.
  const std::string json = temp_path("ls") + ".json";
  ASSERT_EQ(
      run_command(std::string(TELVAR_COMMAND) + " ls -r --json " + path + " > " + json).status, 0);
  // Unpacking into s and v demands exactly two rows, the root's variable first and none for the
  // group. 10000 ints make 40000 value bytes, so fewer than 4000 stored means a ratio above 10. A
  // failed assert ends Python with a non-zero status and prints the row.
  const Outcome checked =
      run_command(std::string(TELVAR_PYTHON) + " -c \"import json, sys\n" +
                  "rows = [json.loads(l) for l in open(sys.argv[1])]\n" + "s, v = rows\n" +
                  "assert s['path'] == '/s' and s['value_bytes'] is None, s\n" +
                  "assert v['chunks'] == [1000] and v['fill'] is None, v\n" +
                  "assert [f['name'] for f in v['filters']] == ['shuffle', 'deflate']\n" +
                  "assert v['filters'][1]['level'] == 6, v\n" +
                  "assert v['value_bytes'] == 40000 and v['ratio'] > 10, v\n" +
                  "assert 0 < v['stored_bytes'] < 4000, v\n\" " + json);
  EXPECT_EQ(checked.status, 0) << checked.output;
}

// The ratio is of the bytes the values take in the file: h5py stores a
// compound packed, which the library's layout of it in memory (aligned)
// is not; a compound without gaps is the same in both.
TEST(ToolLs, RatioOfCompoundsIsOfTheirStoredBytes) {
  const std::string path = temp_path("h5py_compound") + ".h5";
  // numpy packs these types unless told to align: gaps takes 4 + 8 = 12 bytes an element, where an
  // aligned struct would take 16, and whole takes 8 either way.
  const Outcome made = run_command(
      std::string(TELVAR_PYTHON) + " -c \"import h5py, numpy, sys\n" +
      "f = h5py.File(sys.argv[1], 'w')\n" + "gaps = numpy.dtype([('a', '<i4'), ('b', '<f8')])\n" +
      "whole = numpy.dtype([('a', '<i4'), ('b', '<i4')])\n" +
      "f.create_dataset('flat', data=numpy.zeros(100, gaps))\n" +
      "f.create_dataset('packed', data=numpy.zeros(100, gaps), chunks=(100,))\n" +
      "f.create_dataset('whole', data=numpy.zeros(100, whole), chunks=(100,))\n\" " + path);
  ASSERT_EQ(made.status, 0) << made.output;
  const std::string json = path + ".json";
  ASSERT_EQ(run_command(std::string(TELVAR_COMMAND) + " ls --json " + path + " > " + json).status,
            0);
  // 100 elements of 12 bytes are 1200 stored; counting 16 in memory would wrongly give flat a
  // ratio of 1.33. For the chunked one with gaps, value bytes and ratio must be null rather than a
  // wrong number, while whole has 800 for both and a ratio of 1.
  const Outcome checked =
      run_command(std::string(TELVAR_PYTHON) + " -c \"import json, sys\n" +
                  "rows = {r['path']: r for r in map(json.loads, open(sys.argv[1]))}\n" +
                  "flat, packed, whole = rows['/flat'], rows['/packed'], rows['/whole']\n" +
                  "assert flat['stored_bytes'] == 1200 and flat['ratio'] == 1, flat\n" +
                  "assert packed['stored_bytes'] == 1200 and packed['ratio'] is None, packed\n" +
                  "assert packed['value_bytes'] is None, packed\n" +
                  "assert whole['value_bytes'] == 800 and whole['ratio'] == 1, whole\n\" " + json);
  EXPECT_EQ(checked.status, 0) << checked.output;
}

TEST(ToolLs, FilesThatCannotBeOpened) {
  // Nothing is created at this path, so ls must fail with status 1 and say why.
  const Outcome o = ls(temp_path("missing"));
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.output.find("cannot be opened"), std::string::npos) << o.output;
}

}  // namespace
