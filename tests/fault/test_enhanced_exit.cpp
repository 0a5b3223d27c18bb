// A close of an enhanced file that HDF5 cannot complete (the file may not
// grow any more) is reported, and the process still exits cleanly: HDF5
// keeps a file it has already freed after such a close, and closing it again
// at exit would crash.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fault/child_process.h"
#include "telvar.h"
#include "test_util.h"

namespace {

using telvar::testing::ChildProcess;
using telvar::testing::temp_path;

enum class After { exit_at_once, abort, use_again };

// Creates an enhanced file whose close must fail, then leaves with exit():
// the exit handlers run.
int write_beyond_the_limit(const std::string &path, After after) {
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = 16384;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
  int id = 0, x = 0, v = 0;
  if (tl_create(path.c_str(), TL_ENHANCED, &id) != TL_OK) return 11;
  tl_def_dim(id, "x", 100000, &x);
  tl_def_var(id, "v", TL_DOUBLE, 1, &x, &v);
  for (int i = 0; i < 200; ++i)
    tl_put_att_int(id, v, ("a" + std::to_string(i)).c_str(), TL_INT, 1, &i);
  const std::vector<double> values(100000, 1.0);
  tl_put_var_double(id, v, values.data());
  if (tl_close(id) == TL_OK) return 12;  // the failure must be reported
  // The dataset stays open after a failed close; an abort releases it.
  if (after != After::exit_at_once && tl_abort(id) == TL_ERR_BAD_ID) return 15;
  if (after == After::use_again) {
    limit.rlim_cur = RLIM_INFINITY;
    setrlimit(RLIMIT_FSIZE, &limit);
    if (tl_create((path + ".again").c_str(), TL_ENHANCED, &id) != TL_OK) return 13;
    if (tl_def_dim(id, "y", 2, nullptr) != TL_OK || tl_close(id) != TL_OK) return 14;
  }
  std::exit(0);
}

class FailedClose : public ::testing::TestWithParam<After> {};

TEST_P(FailedClose, IsReportedAndTheProcessExitsCleanly) {
  const std::string path = temp_path("failed-close");
  ChildProcess child([&](const auto &) { return write_beyond_the_limit(path, GetParam()); });
  ASSERT_TRUE(child.started());
  child.wait();
  EXPECT_FALSE(child.killed());
  EXPECT_EQ(child.exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Exit, FailedClose,
                         ::testing::Values(After::exit_at_once, After::abort, After::use_again),
                         [](const auto &p) {
                           return p.param == After::exit_at_once ? "exit_at_once"
                                  : p.param == After::abort      ? "abort_then_exit"
                                                                 : "library_used_again";
                         });

}  // namespace
