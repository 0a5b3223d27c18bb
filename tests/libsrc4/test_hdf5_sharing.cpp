// HDF5 as a library shared with the rest of the process: the last close
// leaves it running, so that another user's ids stay valid, and no thread
// that calls the library gets HDF5's diagnostics printed.  Its own program,
// so that HDF5 is untouched when the test starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "fault/child_process.h"
#include "hdf5_fixture.h"
#include "telvar.h"
#include "test_util.h"

namespace {

using telvar::testing::ChildProcess;
using telvar::testing::H5;
using telvar::testing::temp_path;

TEST(SharedHdf5, IdsOfAnotherUserSurviveTheLastClose) {
  int id = 0;
  ASSERT_EQ(tl_create(temp_path("first").c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);  // the library started HDF5 and keeps it running
  ASSERT_EQ(tl_create(temp_path("second").c_str(), TL_ENHANCED, &id), TL_OK);
  H5 plist = H5Pcreate(H5P_FILE_ACCESS);  // another part of the program
  ASSERT_GE(plist, 0);
  EXPECT_EQ(tl_close(id), TL_OK);
  EXPECT_GT(H5Iis_valid(plist), 0);
  EXPECT_GE(H5Pset_libver_bounds(plist, H5F_LIBVER_V18, H5F_LIBVER_V18), 0);
  plist.close();
  // The library goes on working, and numbering starts again.
  ASSERT_EQ(tl_create(temp_path("third").c_str(), TL_ENHANCED, &id), TL_OK);
  EXPECT_EQ(id, 0x10000);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// What the process writes to its standard error while body runs.
std::string standard_error_of(const std::function<void()> &body) {
  std::fflush(stderr);
  const std::string path = temp_path("stderr");
  const int saved = dup(2);
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, 2);
  close(file);
  body();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// HDF5 keeps its switch of error printing per thread: HDF5 started by one
// thread, calls from another (failing ones, and the last close, among
// them) print nothing.
TEST(SharedHdf5, ThreadsThatDidNotStartHdf5PrintNothing) {
  const std::string path = temp_path("threads");
  const std::string printed = standard_error_of([&] {
    // (A child of its own, so that HDF5 is not started yet, whatever ran
    // before in this program.)
    ChildProcess child([&](const auto &) {
      int id = -1, varid = 0;
      std::thread starter([&] { (void)tl_create(path.c_str(), TL_ENHANCED, &id); });
      starter.join();
      if (id < 0) return 3;
      if (tl_inq_varid(id, "missing", &varid) != TL_ERR_NO_VAR) return 4;
      if (tl_open((path + ".missing").c_str(), TL_READONLY, &varid) == TL_OK) return 5;
      if (tl_close(id) != TL_OK) return 6;
      std::fflush(stderr);
      return 0;
    });
    child.wait();
    EXPECT_EQ(child.exit_status(), 0);
  });
  EXPECT_EQ(printed, "");
}

}  // namespace
