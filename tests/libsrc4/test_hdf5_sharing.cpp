// The library stops HDF5 when its last dataset closes only when nothing
// else in the process uses HDF5: another user's ids stay valid.  Its own
// program, so that HDF5 is untouched when the test starts.
#include <gtest/gtest.h>

#include <string>

#include "hdf5_fixture.h"
#include "telvar.h"
#include "test_util.h"

namespace {

using telvar::testing::H5;
using telvar::testing::temp_path;

TEST(SharedHdf5, IdsOfAnotherUserSurviveTheLastClose) {
  int id = 0;
  ASSERT_EQ(tl_create(temp_path("first").c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);  // the library started HDF5 and stops it here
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

}  // namespace
