// The version-2 C interface: results of every call, reports through tlerr,
// the verbose texts and the fatal exit (in child processes), and the record
// calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "telvar.h"
#include "test_util.h"

namespace {

using telvar::testing::read_file;
using telvar::testing::temp_path;

// What a child process that ran one piece of a program left behind.
struct ChildOutcome {
  int exit_status = -1;  // -1: killed or never started
  // All the child wrote to standard error; empty as well when it could not be started.
  std::string stderr_text;
};

// Runs body in a child whose standard error goes to a file, with tlopts set
// to options; the child leaves with status 0 unless body ends it.
ChildOutcome run_in_child(int options, const std::function<void()> &body) {
  // A separate process is needed because a fatal report ends the caller, which would otherwise be
  // the test program itself.
  const std::string log = temp_path("stderr");
  // Empties the buffer before the fork, or the child would hold a copy of pending text and write
  // it into the log.
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Redirects the descriptor and not just the stream, so that text written by any route lands in
    // the log.
    dup2(fd, 2);
    // Set in the child only; the parent's options stay as they were.
    tlopts = options;
    body();
    std::fflush(stderr);
    // Skips exit handlers and static destructors, which belong to the parent's test run. It does
    // not flush stdio either, hence the flush just before.
    _exit(0);
  }
  ChildOutcome outcome;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return outcome;
  // A child ended by a signal keeps the initial -1, so a crash cannot pass for a normal exit.
  if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
  // The log is read only after the child has been waited for, when it is complete.
  const auto bytes = read_file(log);
  outcome.stderr_text.assign(bytes.begin(), bytes.end());
  return outcome;
}

std::string tlid_text(int tlid) { return std::to_string(tlid); }

// A fresh classic dataset in define mode, closed at the end of the test.
class V2Dataset : public ::testing::Test {
 protected:
  // tlopts and tlerr are process-wide and may hold what an earlier test left, so they are reset
  // before the first call.
  void SetUp() override {
    tlopts = 0;
    tlerr = 0;
    path_ = temp_path("v2");
    tlid_ = tlcreate(path_.c_str(), TL_CLOBBER);
    ASSERT_GT(tlid_, 0);
  }
  void TearDown() override {
    // TearDown also runs when SetUp fails, and then there is nothing to close. A test that ends
    // the dataset itself must set tlid_ to -1.
    if (tlid_ > 0) tlclose(tlid_);
  }
  std::string path_;
  int tlid_ = -1;
};

// ---------------------------------------------------------------------------
// Results and tlerr
// ---------------------------------------------------------------------------

TEST_F(V2Dataset, EveryCallGivesItsDocumentedResult) {
  // Definitions return ids counted from 0, while other calls return 0, 1, the dataset id or the
  // former setting. The ids used later depend on the order of the definitions here.
  const int t = tlid_;
  EXPECT_EQ(tldimdef(t, "time", TL_UNLIMITED), 0);
  EXPECT_EQ(tldimdef(t, "x", 3), 1);
  EXPECT_EQ(tldimid(t, "x"), 1);
  const int dims[] = {0, 1};
  EXPECT_EQ(tlvardef(t, "v", TL_SHORT, 2, dims), 0);
  // Passing dims + 1 with rank 1 leaves out the record dimension: w has fixed size, while v has
  // one row of x per record.
  EXPECT_EQ(tlvardef(t, "w", TL_DOUBLE, 1, dims + 1), 1);
  EXPECT_EQ(tlvarid(t, "w"), 1);
  const short units[] = {1, 2};
  EXPECT_EQ(tlattput(t, 0, "scale", TL_SHORT, 2, units), 0);
  EXPECT_EQ(tlattput(t, TL_GLOBAL, "title", TL_CHAR, 5, "hello"), 0);
  int type = 0, len = 0;
  // Success is 1 here and not 0; tlattget, tlattrename and tlattdel give the same.
  EXPECT_EQ(tlattinq(t, 0, "scale", &type, &len), 1);
  EXPECT_EQ(type, TL_SHORT);
  EXPECT_EQ(len, 2);
  short back[2] = {};
  EXPECT_EQ(tlattget(t, 0, "scale", back), 1);
  EXPECT_EQ(back[1], 2);
  // Copies the attribute to variable 1, where it is then renamed and deleted. The original on
  // variable 0 stays, as its count of 1 confirms further down.
  EXPECT_EQ(tlattcopy(t, 0, "scale", t, 1), 0);
  char name[TL_MAX_NAME + 1] = {};
  EXPECT_EQ(tlattname(t, 1, 0, name), 0);
  EXPECT_STREQ(name, "scale");
  EXPECT_EQ(tlattrename(t, 1, "scale", "factor"), 1);
  EXPECT_EQ(tlattdel(t, 1, "factor"), 1);
  EXPECT_EQ(tldimrename(t, 1, "xx"), 1);
  EXPECT_EQ(tlvarrename(t, 1, "ww"), 1);
  // The result is the mode in force before the call: first the default TL_FILL, then the TL_NOFILL
  // just set. The pair leaves filling on.
  EXPECT_EQ(tlsetfill(t, TL_NOFILL), TL_FILL);
  EXPECT_EQ(tlsetfill(t, TL_FILL), TL_NOFILL);
  EXPECT_EQ(tlendef(t), 0);

  // recdim starts at -2 so that it matches neither the expected 0 nor a -1.
  int ndims = 0, nvars = 0, natts = 0, recdim = -2;
  EXPECT_EQ(tlinquire(t, &ndims, &nvars, &natts, &recdim), t);
  EXPECT_EQ(ndims, 2);
  EXPECT_EQ(nvars, 2);
  EXPECT_EQ(natts, 1);
  EXPECT_EQ(recdim, 0);
  long dimlen = 0;
  EXPECT_EQ(tldiminq(t, 1, name, &dimlen), 1);
  EXPECT_STREQ(name, "xx");
  EXPECT_EQ(dimlen, 3);
  // Null result pointers are accepted; the call then only confirms the dimension.
  EXPECT_EQ(tldiminq(t, 1, nullptr, nullptr), 1);
  int vdims[2] = {}, vtype = 0, vndims = 0, vnatts = 0;
  EXPECT_EQ(tlvarinq(t, 0, name, &vtype, &vndims, vdims, &vnatts), 0);
  EXPECT_STREQ(name, "v");
  EXPECT_EQ(vtype, TL_SHORT);
  EXPECT_EQ(vndims, 2);
  EXPECT_EQ(vdims[1], 1);
  EXPECT_EQ(vnatts, 1);
  EXPECT_EQ(tlredef(t), 0);
  EXPECT_EQ(tlendef(t), 0);
  EXPECT_EQ(tlsync(t), 0);
  EXPECT_EQ(tlerr, 0);  // nothing failed
}

// Writes 1 to 6 as the rows 1 2 3 and 4 5 6, then reads and changes parts of them. The steps build
// on each other, so the expected values depend on their order.
TEST_F(V2Dataset, DataOfEveryShapeInTheVariablesOwnType) {
  const int t = tlid_;
  ASSERT_EQ(tldimdef(t, "y", 2), 0);
  ASSERT_EQ(tldimdef(t, "x", 3), 1);
  const int dims[] = {0, 1};
  ASSERT_EQ(tlvardef(t, "v", TL_INT, 2, dims), 0);
  ASSERT_EQ(tlendef(t), 0);
  const long start[] = {0, 0}, count[] = {2, 3}, stride[] = {1, 2};
  // Steps in memory, in bytes: one int per row and two ints per column. Element (r, c) thus lands
  // at position r + 2c.
  const long imap[] = {sizeof(int), 2 * sizeof(int)};
  const int values[] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(tlvarput(t, 0, start, count, values), 0);
  // Row 1, column 2 is the last element, 6, which is then replaced by 7.
  const long index[] = {1, 2};
  int one = 0;
  EXPECT_EQ(tlvarget1(t, 0, index, &one), 0);
  EXPECT_EQ(one, 6);
  const int seven = 7;
  EXPECT_EQ(tlvarput1(t, 0, index, &seven), 0);
  const long two_cols[] = {2, 2};
  int strided[4] = {};
  // Two columns at a stride of 2 are columns 0 and 2, which gives 1, 3, 4 and the 7 just written.
  EXPECT_EQ(tlvargets(t, 0, start, two_cols, stride, strided), 0);
  EXPECT_EQ(strided[0], 1);
  EXPECT_EQ(strided[1], 3);
  EXPECT_EQ(strided[3], 7);
  // The map goes to the untyped mapped call unchanged (in bytes on a classic
  // dataset): a transposed read puts the 2 x 3 box in column order.
  int transposed[6] = {};
  // A null stride means steps of 1.
  EXPECT_EQ(tlvargetg(t, 0, start, count, nullptr, imap, transposed), 0);
  EXPECT_EQ(std::vector<int>(transposed, transposed + 6), (std::vector<int>{1, 4, 2, 5, 3, 7}));
  const int column[] = {9, 8};
  const long col_count[] = {2, 1};
  // A count of {2, 1} covers column 0 of both rows. The mapped call after it stores the same 9 and
  // 8, because the map's row step of one int matches the plain layout.
  EXPECT_EQ(tlvarputs(t, 0, start, col_count, stride, column), 0);
  EXPECT_EQ(tlvarputg(t, 0, start, col_count, stride, imap, column), 0);
  int all[6] = {};
  EXPECT_EQ(tlvargets(t, 0, start, count, nullptr, all), 0);
  EXPECT_EQ(std::vector<int>(all, all + 6), (std::vector<int>{9, 2, 3, 8, 5, 7}));
}

// With tlopts 0 a failure neither prints nor exits, so the result -1 and tlerr are all the caller
// gets.
TEST(V2Reports, SilentFailureSetsTlerr) {
  tlopts = 0;
  tlerr = 0;
  EXPECT_EQ(tlopen("/nonexistent/v2-file", TL_READONLY), -1);
  EXPECT_EQ(tlerr, TL_ERR_SYSTEM);  // errno 2, an operating-system error
  EXPECT_EQ(tlclose(12345), -1);
  EXPECT_EQ(tlerr, TL_ERR_BAD_ID);
  EXPECT_EQ(tldimdef(12345, "x", -5), -1);
  EXPECT_EQ(tlerr, TL_ERR_DIM_SIZE);  // refused before the dataset is looked up
  // The negative length is also refused before the id is looked at, otherwise this would be
  // TL_ERR_BAD_ID.
  EXPECT_EQ(tlattput(12345, 0, "a", TL_INT, -1, nullptr), -1);
  EXPECT_EQ(tlerr, TL_ERR_INVALID_ARG);
}

TEST(V2Reports, TlAdviseKeepsLibraryCodesAndMarksSystemErrors) {
  tlopts = 0;
  tl_advise("x", TL_ERR_NO_VAR, "%d", 1);
  EXPECT_EQ(tlerr, TL_ERR_NO_VAR);
  tl_advise("x", 22, "");
  EXPECT_EQ(tlerr, TL_ERR_SYSTEM);
  // Status 0 is stored like the others and so clears the error left by the call before.
  tl_advise("x", 0, "");
  EXPECT_EQ(tlerr, 0);
}

// ---------------------------------------------------------------------------
// Verbose texts and the fatal exit, in child processes
// ---------------------------------------------------------------------------

TEST_F(V2Dataset, VerboseTextsOfFailedCalls) {
  // The dataset is prepared in the parent and left in data mode; each child inherits it through
  // the fork. The id is therefore the same in the expected texts and in the child.
  const int t = tlid_;
  ASSERT_EQ(tldimdef(t, "x", 3), 0);
  const int dim = 0;
  ASSERT_EQ(tlvardef(t, "v", TL_INT, 1, &dim), 0);
  ASSERT_EQ(tlendef(t), 0);
  const long start = 0, count = 1, stride = 1;
  int value = 0;
  const std::string id = tlid_text(t);
  const std::string no_var = ": Telvar: Variable not found\n";
  // text is the expected beginning of the child's standard error. Cases with a null name stop
  // after the last colon, leaving the status text open.
  struct Case {
    const char *what;
    std::function<void()> call;
    std::string text;
  };
  // Some calls hand over to a simpler one when stride or map is null, and the message then carries
  // that one's name. The forms differ too: tlvarget names the varid, tlvargets and tlvarput do
  // not.
  const std::vector<Case> cases = {
      {"dimdef", [&] { tldimdef(t, "y", -5); },
       "tldimdef: tlid " + id + ": Telvar: Invalid dimension size\n"},
      {"varget", [&] { tlvarget(t, 3, &start, &count, &value); },
       "tlvarget: tlid " + id + "; varid 3" + no_var},
      {"varputs without a stride reports as tlvarput",
       [&] { tlvarputs(t, 3, &start, &count, nullptr, &value); }, "tlvarput: tlid " + id + no_var},
      {"vargetg without map and stride reports as tlvarget",
       [&] { tlvargetg(t, 3, &start, &count, nullptr, nullptr, &value); },
       "tlvarget: tlid " + id + "; varid 3" + no_var},
      {"vargetg without a map reports as tlvargets",
       [&] { tlvargetg(t, 3, &start, &count, &stride, nullptr, &value); },
       "tlvargets: tlid " + id + no_var},
      {"attinq", [&] { tlattinq(t, 0, "nothing", nullptr, nullptr); },
       "tlattinq: tlid " + id + "; varid 0; attname \"nothing\": Telvar: Attribute not found\n"},
      {"attinq of a null name", [&] { tlattinq(t, 0, nullptr, nullptr, nullptr); },
       "tlattinq: tlid " + id + "; varid 0; attname \"(null)\": "},
      {"attcopy of a null name", [&] { tlattcopy(t, 0, nullptr, t, 0); }, "tlattcopy: (null): "},
      {"open", [] { tlopen("/nonexistent/v2", 0); },
       "tlopen: filename \"/nonexistent/v2\": " + std::string(tl_strerror(2)) + "\n"},
      {"advise of status 0 prints no status text", [] { tl_advise("r", 0, "n=%d", 4); },
       "r: n=4\n"},
  };
  for (const Case &c : cases) {
    const ChildOutcome outcome = run_in_child(TL_VERBOSE, c.call);
    // TL_VERBOSE alone prints but does not end the process, so the child gets to its normal exit.
    EXPECT_EQ(outcome.exit_status, 0) << c.what;
    EXPECT_EQ(outcome.stderr_text.substr(0, c.text.size()), c.text) << c.what;
  }
}

// The exit status is the value of tlopts itself: 3 with both options set, 1 with TL_FATAL alone.
// Without TL_VERBOSE the process ends silently.
TEST_F(V2Dataset, FatalOptionEndsTheProcessWithTlopts) {
  const int t = tlid_;
  ChildOutcome fatal = run_in_child(TL_FATAL | TL_VERBOSE, [t] { tldimdef(t, "x", -1); });
  EXPECT_EQ(fatal.exit_status, 3);
  EXPECT_EQ(fatal.stderr_text,
            "tldimdef: tlid " + tlid_text(t) + ": Telvar: Invalid dimension size\n");
  ChildOutcome quiet = run_in_child(TL_FATAL, [t] { tldimid(t, "none"); });
  EXPECT_EQ(quiet.exit_status, 1);
  EXPECT_EQ(quiet.stderr_text, "");
  // A success does not end the process, nor does a report of status 0.
  ChildOutcome fine = run_in_child(TL_FATAL, [t] {
    tldimdef(t, "y", 2);
    tl_advise("r", 0, "");
  });
  EXPECT_EQ(fine.exit_status, 0);
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

TEST_F(V2Dataset, RecordsOfEveryRecordVariable) {
  // Two of the four variables use the record dimension, and the record calls must pass over the
  // other two, which are placed between them on purpose of the ids: 1 and 3 remain.
  const int t = tlid_;
  ASSERT_EQ(tldimdef(t, "rec", TL_UNLIMITED), 0);
  ASSERT_EQ(tldimdef(t, "y", 3), 1);
  ASSERT_EQ(tldimdef(t, "x", 4), 2);
  const int grid_dims[] = {0, 1, 2};
  ASSERT_EQ(tlvardef(t, "fixed", TL_INT, 1, grid_dims + 1), 0);
  ASSERT_EQ(tlvardef(t, "grid", TL_FLOAT, 3, grid_dims), 1);
  ASSERT_EQ(tlvardef(t, "scalar", TL_DOUBLE, 0, nullptr), 2);
  ASSERT_EQ(tlvardef(t, "series", TL_SHORT, 1, grid_dims), 3);
  ASSERT_EQ(tlendef(t), 0);

  int nrec = -1, ids[2] = {};
  long sizes[2] = {};
  EXPECT_EQ(tlrecinq(t, &nrec, ids, sizes), 2);
  EXPECT_EQ(nrec, 2);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 3);
  // Bytes in one record: 3 x 4 floats of 4 bytes make 48, and a single short makes 2.
  EXPECT_EQ(sizes[0], 3 * 4 * 4);
  EXPECT_EQ(sizes[1], 2);
  EXPECT_EQ(tlrecinq(t, nullptr, nullptr, nullptr), 2);

  std::vector<float> grid(12);
  for (size_t i = 0; i < grid.size(); ++i) grid[i] = static_cast<float>(i) + 0.5f;
  short series = 42;
  // The pointers go by position among the record variables and not by variable id, so series, with
  // id 3, is entry 1.
  void *both[] = {grid.data(), &series};
  EXPECT_EQ(tlrecput(t, 1, both), 0);
  short later = 7;
  // A null entry skips that variable, yet record 2 comes to exist for both.
  void *series_only[] = {nullptr, &later};
  EXPECT_EQ(tlrecput(t, 2, series_only), 0);  // grid's record 2 stays fill

  std::vector<float> grid_back(12);
  short series_back = 0;
  void *back[] = {grid_back.data(), &series_back};
  EXPECT_EQ(tlrecget(t, 1, back), 0);
  EXPECT_EQ(grid_back, grid);
  EXPECT_EQ(series_back, 42);
  EXPECT_EQ(tlrecget(t, 2, back), 0);
  EXPECT_EQ(grid_back[0], TL_FILL_FLOAT);
  EXPECT_EQ(series_back, 7);
  // Records 0 to 2 exist by now, so reading record 5 is out of bounds. A negative record number
  // gives the same error on writing.
  EXPECT_EQ(tlrecget(t, 5, back), -1);
  EXPECT_EQ(tlerr, TL_ERR_INDEX_BOUND);
  EXPECT_EQ(tlrecput(t, -1, both), -1);
  EXPECT_EQ(tlerr, TL_ERR_INDEX_BOUND);
}

TEST_F(V2Dataset, NoRecordVariablesWithoutAnUnlimitedDimension) {
  ASSERT_EQ(tldimdef(tlid_, "x", 4), 0);
  const int dim = 0;
  ASSERT_EQ(tlvardef(tlid_, "v", TL_INT, 1, &dim), 0);
  int nrec = -1;
  EXPECT_EQ(tlrecinq(tlid_, &nrec, nullptr, nullptr), 0);
  EXPECT_EQ(nrec, 0);
  // With no record variables there is no pointer to look at, so a null array is accepted and the
  // call succeeds.
  EXPECT_EQ(tlrecput(tlid_, 0, nullptr), 0);
}

TEST_F(V2Dataset, RecordSizesBeyondTwoGibibytesAreExact) {
  // Defined only (the dataset is aborted): a record of 2^33 bytes.
  ASSERT_EQ(tldimdef(tlid_, "rec", TL_UNLIMITED), 0);
  // 2^20 x 2^10 doubles of 8 bytes make 2^33 = 8589934592 bytes, more than 32 bits can hold. The
  // test needs a long of 64 bits.
  ASSERT_EQ(tldimdef(tlid_, "y", 1L << 20), 1);
  ASSERT_EQ(tldimdef(tlid_, "x", 1L << 10), 2);
  const int dims[] = {0, 1, 2};
  ASSERT_EQ(tlvardef(tlid_, "big", TL_DOUBLE, 3, dims), 0);
  long size = 0;
  EXPECT_EQ(tlrecinq(tlid_, nullptr, nullptr, &size), 1);
  EXPECT_EQ(size, 1L << 33);
  EXPECT_EQ(tlabort(tlid_), 0);
  // The abort has already ended the dataset, so TearDown must not close it again.
  tlid_ = -1;
}

}  // namespace
