// Enhanced files: create and close, ids and formats, reading files of other
// HDF5 writers and hostile files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hdf5_fixture.h"
#include "telvar.h"
#include "test_util.h"

namespace {

using telvar::testing::H5;
using telvar::testing::new_h5_dataset;
using telvar::testing::new_h5_file;
using telvar::testing::new_h5_group;
using telvar::testing::open_h5_objects;
using telvar::testing::put_h5_attr;
using telvar::testing::put_h5_int_attr;
using telvar::testing::temp_path;

// Any failure of stat counts as absent, not just a missing file, and a symbolic link is followed
// to its target.
bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The helper returns a value, so it has to use EXPECT: gtest's ASSERT macros compile only in
// functions that return void. After a failed inquiry the caller still gets a string, and the
// zeroed buffer keeps it terminated if nothing was written.
std::string dim_name(int id, int dimid) {
  char name[TL_MAX_NAME + 1] = {0};
  EXPECT_EQ(tl_inq_dimname(id, dimid, name), TL_OK);
  return name;
}

// The ids are fetched in two steps, because the count must be known before the vector can be
// sized. A scalar variable has ndims 0 and gives an empty vector, which the scalar dataset of the
// phony-dimension test relies on.
std::vector<int> var_dims(int id, int varid) {
  int ndims = 0;
  EXPECT_EQ(tl_inq_varndims(id, varid, &ndims), TL_OK);
  std::vector<int> dims(static_cast<std::size_t>(ndims));
  EXPECT_EQ(tl_inq_vardimid(id, varid, dims.data()), TL_OK);
  return dims;
}

// ---------------------------------------------------------------------------
// Create, close, formats
// ---------------------------------------------------------------------------

TEST(EnhancedFiles, CreateWritesA18FormatFileWithCreationOrder) {
  const std::string path = temp_path("created");
  int id = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED | TL_CLASSIC_MODEL, &id), TL_OK);
  // The upper 16 bits of an id number the open file and the lower 16 the group within it. The
  // first file is 0x10000, a second one open beside it 0x20000, and the first child group of a
  // file is the file's id + 1. This check holds only while no other dataset is open in the
  // process, so a test that forgets tl_close shifts the ids of later ones.
  EXPECT_EQ(id, 0x10000);
  int format = 0;
  EXPECT_EQ(tl_inq_format(id, &format), TL_OK);
  EXPECT_EQ(format, TL_FORMAT_ENHANCED_CLASSIC);
  EXPECT_EQ(tl_set_base_pe(id, 0), TL_ERR_NOT_TL3);
  EXPECT_EQ(tl_sync(id), TL_ERR_IN_DEFINE);  // classic model: refused in define mode
  EXPECT_EQ(tl_close(id), TL_OK);

  // The file is read back through HDF5 itself, so the checks below see what tl_close wrote and not
  // what the library remembers of it.
  H5 file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  ASSERT_GE(file, 0);
  H5F_info2_t info;
  ASSERT_GE(H5Fget_info2(file, &info), 0);
  EXPECT_EQ(info.super.version, 2u);  // the 1.8 superblock
  H5 root = H5Gopen2(file, "/", H5P_DEFAULT);
  H5 gcpl = H5Gget_create_plist(root);
  unsigned order = 0;
  // Tracking records the order in which links were made, and the index lets them be listed in that
  // order. Both flags matter: a file without creation order can be opened for reading but is
  // refused for writing, as WithoutCreationOrderOnlyReadOnly checks.
  H5Pget_link_creation_order(gcpl, &order);
  EXPECT_EQ(order, unsigned{H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED});
  int strict = 0;
  // The classic model is stored as an integer attribute on the root group. On opening, it turns
  // the reported format into TL_FORMAT_ENHANCED_CLASSIC, and it is left out of the count of global
  // attributes.
  H5 marker = H5Aopen(root, "_tl3_strict", H5P_DEFAULT);
  ASSERT_GE(marker, 0);
  H5Aread(marker, H5T_NATIVE_INT, &strict);
  EXPECT_EQ(strict, 1);
}

TEST(EnhancedFiles, IdsGroupsAndDefineMode) {
  const std::string path = temp_path("ids");
  int id = 0, grp = 0, format = 0, other = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_grp(id, "g", &grp), TL_OK);
  EXPECT_EQ(grp, id + 1);
  EXPECT_EQ(tl_inq_format(grp, &format), TL_OK);
  EXPECT_EQ(format, TL_FORMAT_ENHANCED);
  EXPECT_EQ(tl_inq_format(id + 7, &format), TL_OK);  // whole-dataset calls ignore the group half
  EXPECT_EQ(tl_inq_ndims(id + 7, &format), TL_ERR_BAD_GROUP_ID);
  EXPECT_EQ(tl_close(grp), TL_ERR_BAD_GROUP_ID);  // only the root closes the file
  EXPECT_EQ(tl_sync(id), TL_OK);                  // full model: leaves define mode
  EXPECT_EQ(tl_enddef(id), TL_ERR_NOT_IN_DEFINE);
  EXPECT_EQ(tl_close(id), TL_OK);
  // tl_delete turns this file down and must leave it on disk, because the rest of the test opens
  // it again.
  EXPECT_EQ(tl_delete(path.c_str()), TL_ERR_NOT_TELVAR);
  EXPECT_TRUE(exists(path));
  EXPECT_EQ(tl_create(path.c_str(), TL_ENHANCED | TL_NOCLOBBER, &id), TL_ERR_EXISTS);
  // Nothing open: numbering starts again, and HDF5 kept nothing open.
  ASSERT_EQ(tl_open(path.c_str(), TL_WRITE, &id), TL_OK);
  EXPECT_EQ(id, 0x10000);
  // The same path is open twice here, once for writing and once for reading. The second open gets
  // an entry of its own, so its id is 0x20000, and both ids have to be closed before HDF5's count
  // of open objects returns to 0.
  ASSERT_EQ(tl_open(path.c_str(), 0, &other), TL_OK);
  EXPECT_EQ(other, 0x20000);
  EXPECT_EQ(tl_close(other), TL_OK);
  EXPECT_EQ(tl_close(id), TL_OK);
  EXPECT_EQ(open_h5_objects(), 0);
}

TEST(EnhancedFiles, AbortDeletesOnlyAFileStillInItsFirstDefineMode) {
  const std::string fresh = temp_path("abort-fresh"), kept = temp_path("abort-kept");
  int id = 0;
  ASSERT_EQ(tl_create(fresh.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 3, nullptr), TL_OK);
  // tl_enddef was never called, so the file has not left its first define mode and abort removes
  // it from disk.
  EXPECT_EQ(tl_abort(id), TL_OK);
  EXPECT_FALSE(exists(fresh));

  ASSERT_EQ(tl_create(kept.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 3, nullptr), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "y", 4, nullptr), TL_OK);  // back in define mode by itself
  // The earlier tl_enddef completed the file with x in it. This abort therefore drops only the
  // later definition of y and keeps the file, which reopens with one dimension.
  EXPECT_EQ(tl_abort(id), TL_OK);
  ASSERT_TRUE(exists(kept));
  ASSERT_EQ(tl_open(kept.c_str(), 0, &id), TL_OK);
  int ndims = 0;
  EXPECT_EQ(tl_inq_ndims(id, &ndims), TL_OK);
  EXPECT_EQ(ndims, 1);  // y was never written
  EXPECT_EQ(tl_close(id), TL_OK);
}

TEST(EnhancedFiles, UnlimitedDimensionOfTlInqIsTheEarliest) {
  int id = 0, a = 0, b = 0, grp = 0, unlimited = 0;
  ASSERT_EQ(tl_create(temp_path("unlim").c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "a", TL_UNLIMITED, &a), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "b", TL_UNLIMITED, &b), TL_OK);
  ASSERT_EQ(tl_def_grp(id, "g", &grp), TL_OK);
  // The two inquiries answer differently when there are several unlimited dimensions. With a
  // defined before b, tl_inq reports a, the first, and tl_inq_unlimdim reports b, the last.
  EXPECT_EQ(tl_inq(id, nullptr, nullptr, nullptr, &unlimited), TL_OK);
  EXPECT_EQ(unlimited, a);
  EXPECT_EQ(tl_inq_unlimdim(id, &unlimited), TL_OK);
  EXPECT_EQ(unlimited, b);
  // The child group defines no dimension itself, so tl_inq gives -1 for it although its parent has
  // two unlimited ones.
  EXPECT_EQ(tl_inq(grp, nullptr, nullptr, nullptr, &unlimited), TL_OK);
  EXPECT_EQ(unlimited, -1);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// ---------------------------------------------------------------------------
// Files of other writers
// ---------------------------------------------------------------------------

// A file laid out by hand as the library lays out its own: a coordinate
// variable, a dimension-only scale and a variable attached to both.
void write_conventional_file(const std::string &path) {
  H5 file = new_h5_file(path);
  // The second list holds the maximum extents, where 0 stands for unlimited. That is why time
  // comes back as the unlimited dimension with id 0.
  H5 time = new_h5_dataset(file, "time", H5T_IEEE_F32BE, {3}, {0});
  // This sentence as the scale's name makes time a dimension with no variable. The scale x below
  // carries its own name instead and becomes both a dimension and a variable, so the file shows
  // two dimensions and two variables.
  H5DSset_scale(time, "This is a Telvar dimension but not a Telvar variable.         0");
  H5 x = new_h5_dataset(file, "x", H5T_NATIVE_DOUBLE, {4});
  H5DSset_scale(x, "x");
  const double xs[4] = {10, 20, 30, 40};
  H5Dwrite(x, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, xs);
  H5 temp = new_h5_dataset(file, "temp", H5T_NATIVE_FLOAT, {3, 4}, {0, 4});
  // The last argument is the axis: time goes on axis 0 and x on axis 1, so temp reads back with
  // the ids {0, 1}. HDF5 keeps the attachments in a DIMENSION_LIST attribute on temp, which leaves
  // units as the one attribute the library counts there.
  H5DSattach_scale(temp, time, 0);
  H5DSattach_scale(temp, x, 1);
  put_h5_attr(temp, "units", H5T_C_S1, "K", 0);
}

TEST(ForeignFiles, ScalesBecomeDimensionsAndCoordinateVariables) {
  const std::string path = temp_path("conventional");
  write_conventional_file(path);
  // The start value is -2 because -1 is a real answer, meaning no unlimited dimension.
  int id = 0, ndims = 0, nvars = 0, unlimited = -2;
  ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
  EXPECT_EQ(tl_inq(id, &ndims, &nvars, nullptr, &unlimited), TL_OK);
  EXPECT_EQ(ndims, 2);
  EXPECT_EQ(nvars, 2);  // x and temp; time is a dimension only
  EXPECT_EQ(dim_name(id, 0), "time");
  EXPECT_EQ(dim_name(id, 1), "x");
  EXPECT_EQ(unlimited, 0);
  size_t len = 0;
  EXPECT_EQ(tl_inq_dimlen(id, 0, &len), TL_OK);
  EXPECT_EQ(len, 3u);  // the longest variable along it
  int temp = -1, x = -1;
  ASSERT_EQ(tl_inq_varid(id, "temp", &temp), TL_OK);
  ASSERT_EQ(tl_inq_varid(id, "x", &x), TL_OK);
  EXPECT_EQ(var_dims(id, temp), (std::vector<int>{0, 1}));
  EXPECT_EQ(var_dims(id, x), (std::vector<int>{1}));
  double xs[4] = {0};
  EXPECT_EQ(tl_get_var_double(id, x, xs), TL_OK);
  EXPECT_EQ(xs[3], 40);
  int natts = -1;
  EXPECT_EQ(tl_inq_varnatts(id, temp, &natts), TL_OK);
  EXPECT_EQ(natts, 1);  // DIMENSION_LIST is not shown
  EXPECT_EQ(tl_close(id), TL_OK);
}

TEST(ForeignFiles, DatasetsWithoutScalesGetPhonyDimensions) {
  const std::string path = temp_path("phony");
  {
    H5 file = new_h5_file(path);
    // Dimensions are made up in dataset order and shared by length. Here a takes 0 for length 3
    // and 1 for length 5, and b, also 5 long, reuses 1. The axis of c is 5 long too but unlimited,
    // so it gets 2, and the scalar s needs none. That makes three dimensions in all.
    H5 a = new_h5_dataset(file, "a", H5T_NATIVE_INT, {3, 5});
    H5 b = new_h5_dataset(file, "b", H5T_NATIVE_INT, {5});
    H5 c = new_h5_dataset(file, "c", H5T_NATIVE_INT, {5}, {0});  // unlimited: not b's dimension
    H5 s = new_h5_dataset(file, "s", H5T_NATIVE_INT, {});
  }
  int id = 0, ndims = 0;
  ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
  EXPECT_EQ(tl_inq_ndims(id, &ndims), TL_OK);
  EXPECT_EQ(ndims, 3);
  EXPECT_EQ(var_dims(id, 0), (std::vector<int>{0, 1}));
  EXPECT_EQ(var_dims(id, 1), (std::vector<int>{1}));
  EXPECT_EQ(var_dims(id, 2), (std::vector<int>{2}));
  EXPECT_EQ(var_dims(id, 3), std::vector<int>{});
  EXPECT_EQ(dim_name(id, 0), "phony_dim_0");
  EXPECT_EQ(dim_name(id, 2), "phony_dim_2");
  EXPECT_EQ(tl_close(id), TL_OK);
}

// Such a file opened for writing: its datasets keep their form, and a new
// variable on a phony dimension gives that dimension a scale.
TEST(ForeignFiles, PhonyDimensionsInAFileOpenedForWriting) {
  const std::string path = temp_path("phony_write");
  {
    H5 file = new_h5_file(path);
    H5 plain = new_h5_dataset(file, "plain", H5T_NATIVE_INT, {3, 4});
  }
  int id = 0, v = 0, dims[2] = {-1, -1};
  ASSERT_EQ(tl_open(path.c_str(), TL_WRITE, &id), TL_OK);
  ASSERT_EQ(tl_put_att_text(id, TL_GLOBAL, "note", 1, "y"), TL_OK);
  // The sync writes the file while both dimensions are still phony, and tl_close writes it again
  // after added has taken one of them. The dataset plain has to come through both without gaining
  // a scale.
  ASSERT_EQ(tl_sync(id), TL_OK);
  ASSERT_EQ(tl_inq_vardimid(id, 0, dims), TL_OK);
  // dims[1] is the phony dimension along the second axis of plain, 4 long, which is the length
  // expected for added after the file is reopened.
  ASSERT_EQ(tl_def_var(id, "added", TL_INT, 1, &dims[1], &v), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);
  {
    H5 file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    H5 plain = H5Dopen2(file, "plain", H5P_DEFAULT);
    EXPECT_EQ(H5DSget_num_scales(plain, 0), 0);
    H5 added = H5Dopen2(file, "added", H5P_DEFAULT);
    EXPECT_EQ(H5DSget_num_scales(added, 0), 1);
  }
  ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
  int found = -1;
  EXPECT_EQ(tl_inq_varid(id, "added", &found), TL_OK);
  size_t len = 0;
  // The dimension is looked up through the variable added and not by the id used before, since the
  // ids are assigned afresh when the file is opened and the dimension now has a scale.
  EXPECT_EQ(tl_inq_dimlen(id, var_dims(id, found)[0], &len), TL_OK);
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// A group whose unscaled datasets come before scaled ones, and an axis
// without a scale beside one that has it.
TEST(ForeignFiles, MixedScaledAndUnscaledDatasets) {
  const std::string path = temp_path("mixed");
  {
    H5 file = new_h5_file(path);
    H5 plain = new_h5_dataset(file, "plain", H5T_NATIVE_INT, {2});
    H5 y = new_h5_dataset(file, "y", H5T_NATIVE_INT, {6});
    H5DSset_scale(y, "y");
    H5 v = new_h5_dataset(file, "v", H5T_NATIVE_INT, {6, 7});
    // Only axis 0 of v gets a scale. Axis 1 is 7 long and matches neither y with 6 nor plain with
    // 2, so the library has to supply a dimension of length 7 for it.
    H5DSattach_scale(v, y, 0);
  }
  int id = 0;
  ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
  int v = -1;
  ASSERT_EQ(tl_inq_varid(id, "v", &v), TL_OK);
  const std::vector<int> dims = var_dims(id, v);
  ASSERT_EQ(dims.size(), 2u);
  EXPECT_EQ(dim_name(id, dims[0]), "y");
  EXPECT_NE(dims[1], dims[0]);  // never bound to another axis's dimension
  size_t len = 0;
  EXPECT_EQ(tl_inq_dimlen(id, dims[1], &len), TL_OK);
  EXPECT_EQ(len, 7u);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// The classic-model marker on a file that holds a group and a type: every
// object the inquiries list must answer its own inquiries.
TEST(ForeignFiles, ClassicMarkerBesideGroupsAndTypes) {
  const std::string path = temp_path("strict_with_groups");
  {
    H5 file = new_h5_file(path);
    // The marker alone would mean the classic model, but this file also holds a group and a
    // committed type. The open then reports plain TL_FORMAT_ENHANCED, and the inquiries for groups
    // and types work as usual.
    put_h5_int_attr(file, "_tl3_strict", {1}, true);
    H5 g = new_h5_group(file, "g");
    // The int fills bytes 0 to 3 and the double bytes 8 to 15, with four bytes of padding between
    // them. The size read back has to be 16, not the 12 bytes the two members add up to.
    H5 pair = H5Tcreate(H5T_COMPOUND, 16);
    H5Tinsert(pair, "i", 0, H5T_NATIVE_INT);
    H5Tinsert(pair, "d", 8, H5T_NATIVE_DOUBLE);
    H5Tcommit2(g, "pair", pair, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  }
  int id = 0, format = 0, ngrps = 0, grp = 0, ntypes = 0, xtype = 0;
  ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
  EXPECT_EQ(tl_inq_format(id, &format), TL_OK);
  EXPECT_EQ(format, TL_FORMAT_ENHANCED);
  ASSERT_EQ(tl_inq_grps(id, &ngrps, &grp), TL_OK);
  ASSERT_EQ(ngrps, 1);
  ASSERT_EQ(tl_inq_typeids(grp, &ntypes, &xtype), TL_OK);
  ASSERT_EQ(ntypes, 1);
  size_t size = 0, nfields = 0;
  EXPECT_EQ(tl_inq_compound(grp, xtype, nullptr, &size, &nfields), TL_OK);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(nfields, 2u);
  EXPECT_EQ(tl_close(id), TL_OK);
}

TEST(ForeignFiles, ConventionAttributes) {
  const std::string path = temp_path("conventions");
  {
    H5 file = new_h5_file(path);
    put_h5_int_attr(file, "_tl3_strict", {1}, true);
    // Dimension ids stored out of the order the scales come in.
    H5 b = new_h5_dataset(file, "b", H5T_IEEE_F32BE, {2});
    H5DSset_scale(b, "This is a Telvar dimension but not a Telvar variable.         2");
    put_h5_int_attr(b, "_Telvar4Dimid", {1}, true);
    H5 a = new_h5_dataset(file, "a", H5T_IEEE_F32BE, {5});
    H5DSset_scale(a, "This is a Telvar dimension but not a Telvar variable.         5");
    put_h5_int_attr(a, "_Telvar4Dimid", {0}, true);
    // A two-dimensional coordinate variable of its second dimension.
    H5 c = new_h5_dataset(file, "c", H5T_NATIVE_INT, {5, 3});
    H5DSset_scale(c, "c");
    put_h5_int_attr(c, "_Telvar4Dimid", {2}, true);
    // The list names one dimension for each axis of c: axis 0 is dimension 0, which is a with
    // length 5, and axis 1 is dimension 2, which is c itself. The length of dimension c is
    // therefore 3, not the 5 of the first axis.
    put_h5_int_attr(c, "_Telvar4Coordinates", {0, 2});
    // The group already has a dataset b, the scale, and HDF5 allows a name just once in a group.
    // The variable b is stored under a prefix, which the library strips, so a lookup of "b" finds
    // this dataset with the single dimension a.
    H5 v = new_h5_dataset(file, "_tl4_non_coord_b", H5T_NATIVE_INT, {5});
    H5DSattach_scale(v, a, 0);
  }
  int id = 0, format = 0;
  ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
  EXPECT_EQ(tl_inq_format(id, &format), TL_OK);
  EXPECT_EQ(format, TL_FORMAT_ENHANCED_CLASSIC);
  int natts = -1;
  EXPECT_EQ(tl_inq_natts(id, &natts), TL_OK);
  EXPECT_EQ(natts, 0);  // the marker is not a global attribute
  EXPECT_EQ(dim_name(id, 0), "a");
  EXPECT_EQ(dim_name(id, 1), "b");
  EXPECT_EQ(dim_name(id, 2), "c");
  size_t len = 0;
  EXPECT_EQ(tl_inq_dimlen(id, 2, &len), TL_OK);
  EXPECT_EQ(len, 3u);  // the extent along its own axis
  int c = -1, b = -1;
  ASSERT_EQ(tl_inq_varid(id, "c", &c), TL_OK);
  EXPECT_EQ(var_dims(id, c), (std::vector<int>{0, 2}));
  ASSERT_EQ(tl_inq_varid(id, "b", &b), TL_OK);  // the prefixed dataset
  EXPECT_EQ(var_dims(id, b), (std::vector<int>{0}));
  EXPECT_EQ(tl_close(id), TL_OK);
}

TEST(ForeignFiles, AttributesOfOtherWriters) {
  const std::string path = temp_path("attributes");
  {
    H5 file = new_h5_file(path);
    const double pi = 3.5;
    put_h5_attr(file, "scalar", H5T_NATIVE_DOUBLE, &pi, 0);  // a single number, as others store it
    H5 seven = H5Tcopy(H5T_C_S1);
    H5Tset_size(seven, 7);
    // The type is exactly as wide as its 7 characters, with no room for a terminator. The
    // attribute's length must come from the type's size, not from a search for a zero byte.
    put_h5_attr(file, "text", seven, "seven!!", 0);
    H5 three = H5Tcopy(H5T_C_S1);
    H5Tset_size(three, 3);
    // The 9 bytes are three slots of 3: "ab" with its terminator, "cde" and "XYZ". The last two
    // fill their slots completely, so the reader has to add a terminator before it hands them out
    // as C strings.
    put_h5_attr(file, "strings", three, "ab\0cdeXYZ", 3);
    H5 big = H5Tcopy(H5T_STD_I32BE);
    // On a little-endian machine 0x02000000 lies in memory as the bytes 00 00 00 02, which read as
    // 2 in big-endian order.
    const int swapped[2] = {0x01000000, 0x02000000};  // 1 and 2 in big-endian order
    put_h5_attr(file, "big", H5T_STD_I32BE, swapped, 2);
  }
  int id = 0, type = 0;
  size_t len = 0;
  ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
  EXPECT_EQ(tl_inq_att(id, TL_GLOBAL, "scalar", &type, &len), TL_OK);
  EXPECT_EQ(type, TL_DOUBLE);
  EXPECT_EQ(len, 1u);
  double value = 0;
  EXPECT_EQ(tl_get_att_double(id, TL_GLOBAL, "scalar", &value), TL_OK);
  EXPECT_EQ(value, 3.5);
  EXPECT_EQ(tl_inq_att(id, TL_GLOBAL, "text", &type, &len), TL_OK);
  EXPECT_EQ(type, TL_CHAR);
  EXPECT_EQ(len, 7u);
  EXPECT_EQ(tl_inq_att(id, TL_GLOBAL, "strings", &type, &len), TL_OK);
  EXPECT_EQ(type, TL_STRING);
  EXPECT_EQ(len, 3u);
  char *strings[3] = {nullptr, nullptr, nullptr};
  ASSERT_EQ(tl_get_att_string(id, TL_GLOBAL, "strings", strings), TL_OK);
  EXPECT_STREQ(strings[0], "ab");
  EXPECT_STREQ(strings[2], "XYZ");
  // The strings were allocated by tl_get_att_string, and tl_free_string releases all three; the
  // array itself belongs to the test.
  tl_free_string(3, strings);
  int ints[2] = {0, 0};
  EXPECT_EQ(tl_get_att_int(id, TL_GLOBAL, "big", ints), TL_OK);
  EXPECT_EQ(ints[1], 2);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// A file whose groups keep no creation order lists its objects in name
// order; it is written all the same, and what is added takes its place in
// that order when it is read again.
TEST(ForeignFiles, WithoutCreationOrderInNameOrderAlsoWhenWritten) {
  const std::string path = temp_path("name-order");
  {
    H5 file = new_h5_file(path, false);
    H5 b = new_h5_dataset(file, "b", H5T_NATIVE_INT, {2});
    H5 a = new_h5_dataset(file, "a", H5T_NATIVE_INT, {2});
  }
  auto names = [&](std::vector<std::string> expected) {
    int id = 0, nvars = 0;
    ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
    ASSERT_EQ(tl_inq_nvars(id, &nvars), TL_OK);
    std::vector<std::string> listed;
    for (int v = 0; v < nvars; ++v) {
      char name[TL_MAX_NAME + 1];
      EXPECT_EQ(tl_inq_varname(id, v, name), TL_OK);
      listed.push_back(name);
    }
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(tl_close(id), TL_OK);
  };
  names({"a", "b"});
  int id = 0, dim = 0, var = 0;
  ASSERT_EQ(tl_open(path.c_str(), TL_WRITE, &id), TL_OK);
  ASSERT_EQ(tl_inq_dimid(id, "phony_dim_0", &dim), TL_OK);
  ASSERT_EQ(tl_def_var(id, "aa", TL_INT, 1, &dim, &var), TL_OK);
  EXPECT_EQ(var, 2);  // numbered last while the dataset is open
  const int values[2] = {4, 5};
  ASSERT_EQ(tl_put_var_int(id, var, values), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);
  EXPECT_EQ(open_h5_objects(), 0);
  names({"a", "aa", "b"});
}

// Statuses that follow the header: base PEs other than 0 refused for every
// format; a sync in define mode leaves it, but not on the classic model.
TEST(Statuses, BasePeAndSyncInDefineMode) {
  const std::string path = temp_path("statuses");
  int id = 0;
  for (const int format : {0, TL_ENHANCED})
    EXPECT_EQ(tl__create_mp(path.c_str(), format, 0, 5, nullptr, &id), TL_ERR_INVALID_ARG);
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 2, nullptr), TL_OK);
  EXPECT_EQ(tl_sync(id), TL_OK);
  EXPECT_EQ(tl_enddef(id), TL_ERR_NOT_IN_DEFINE);
  ASSERT_EQ(tl_close(id), TL_OK);
  EXPECT_EQ(tl__open_mp(path.c_str(), 0, 5, nullptr, &id), TL_ERR_INVALID_ARG);
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED | TL_CLASSIC_MODEL, &id), TL_OK);
  EXPECT_EQ(tl_sync(id), TL_ERR_IN_DEFINE);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// A variable of no values is written whole as it is read: by moving nothing.
TEST(Statuses, WholeVariableOfNoValues) {
  const std::string path = temp_path("zero-length");
  {
    H5 file = new_h5_file(path);
    H5 z = new_h5_dataset(file, "z", H5T_NATIVE_INT, {0});
  }
  int id = 0, value = 0;
  ASSERT_EQ(tl_open(path.c_str(), TL_WRITE, &id), TL_OK);
  EXPECT_EQ(tl_put_var_int(id, 0, &value), TL_OK);
  EXPECT_EQ(tl_get_var_int(id, 0, &value), TL_OK);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// A variable without a fill value reads zeros past its data, as HDF5 reads
// what was never written inside it, and its inquiry gives no value.
TEST(Statuses, NoFillReadsZerosPastItsData) {
  int id = 0, time = 0, v = 0, w = 0;
  ASSERT_EQ(tl_create(temp_path("no-fill").c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "time", TL_UNLIMITED, &time), TL_OK);
  ASSERT_EQ(tl_def_var(id, "v", TL_INT, 1, &time, &v), TL_OK);
  ASSERT_EQ(tl_def_var(id, "w", TL_INT, 1, &time, &w), TL_OK);
  ASSERT_EQ(tl_def_var_fill(id, v, 1, nullptr), TL_OK);
  const std::size_t start = 0, four = 4, one = 1;
  const int written[4] = {1, 2, 3, 4};
  ASSERT_EQ(tl_put_vara_int(id, w, &start, &four, written), TL_OK);
  ASSERT_EQ(tl_put_vara_int(id, v, &start, &one, written), TL_OK);
  int read[4] = {-1, -1, -1, -1};
  ASSERT_EQ(tl_get_vara_int(id, v, &start, &four, read), TL_OK);
  EXPECT_EQ(std::vector<int>(read, read + 4), (std::vector<int>{1, 0, 0, 0}));
  int no_fill = 0, fill = 77;
  EXPECT_EQ(tl_inq_var_fill(id, v, &no_fill, &fill), TL_OK);
  EXPECT_EQ(no_fill, 1);
  EXPECT_EQ(fill, 77);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// A file of more groups than the group ids of a tlid can name does not
// open, and says why.
// An integer another writer stores in fewer bits than its bytes (HDF5's
// n-bit types) is the integer of its bytes; a value written beyond its
// bits, which HDF5 clamps, is out of range, from every memory type.
TEST(ForeignFiles, IntegersOfFewerBitsReportValuesBeyondThem) {
  struct Case {
    const char *name;
    hid_t base;
    std::size_t bits;
    int xtype;
    double lowest, highest;  // what the bits hold
  };
  const Case cases[] = {
      {"12-bit int32", H5T_STD_I32LE, 12, TL_INT, -2048, 2047},
      {"12-bit uint16", H5T_STD_U16LE, 12, TL_USHORT, 0, 4095},
      {"40-bit int64", H5T_STD_I64BE, 40, TL_INT64, -549755813888.0, 549755813887.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_path("nbit");
    {
      H5 file = new_h5_file(path);
      H5 type = H5Tcopy(c.base);
      ASSERT_GE(H5Tset_precision(type, c.bits), 0);
      H5 dataset = new_h5_dataset(file, "n", type, {4});
      ASSERT_GE(dataset, 0);
    }
    int id = -1, xtype = 0;
    ASSERT_EQ(tl_open(path.c_str(), TL_WRITE, &id), TL_OK);
    ASSERT_EQ(tl_inq_vartype(id, 0, &xtype), TL_OK);
    EXPECT_EQ(xtype, c.xtype);
    const size_t start = 0, two = 2, one = 1;
    const double fitting[2] = {c.lowest, c.highest};
    EXPECT_EQ(tl_put_vara_double(id, 0, &start, &two, fitting), TL_OK);
    double back[4] = {};
    EXPECT_EQ(tl_get_vara_double(id, 0, &start, &two, back), TL_OK);
    EXPECT_EQ(back[0], c.lowest);
    EXPECT_EQ(back[1], c.highest);
    // Beyond the bits: stored clamped, reported; the values beside it are
    // written.
    const long long beyond[2] = {static_cast<long long>(c.highest) + 1, 5};
    EXPECT_EQ(tl_put_vara_longlong(id, 0, &two, &two, beyond), TL_ERR_RANGE);
    EXPECT_EQ(tl_get_vara_double(id, 0, &two, &two, back), TL_OK);
    EXPECT_EQ(back[0], c.highest);
    EXPECT_EQ(back[1], 5);
    const int below = static_cast<int>(std::max(c.lowest - 1, -2147483648.0));
    EXPECT_EQ(tl_put_var1_int(id, 0, &start, &below),
              c.lowest < -2147483647.0 ? TL_OK : TL_ERR_RANGE);
    const short small = 7;
    EXPECT_EQ(tl_put_var1_short(id, 0, &one, &small), TL_OK);
    EXPECT_EQ(tl_close(id), TL_OK);
  }
}

TEST(ForeignFiles, MoreGroupsThanIdsAreRefusedWithTheLimit) {
  const std::string path = temp_path("many-groups");
  {
    H5 file = new_h5_file(path, false);
    for (int i = 0; i <= 32767; ++i) H5 g = new_h5_group(file, std::to_string(i).c_str(), false);
  }
  int id = 0;
  EXPECT_EQ(tl_open(path.c_str(), 0, &id), TL_ERR_MAX_GROUPS);
  EXPECT_EQ(open_h5_objects(), 0);
}

// What lay below a failure: HDF5's innermost message and the system's
// error number, kept per thread until the thread's next failure.
std::string cause(int *system_errno) { return tl_errcause(system_errno); }

TEST(Causes, OfTheLatestFailureOfTheThread) {
  const std::string path = temp_path("cut.h5");
  int id = 0, err = -1;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 1000, nullptr), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);
  ASSERT_EQ(truncate(path.c_str(), 1000), 0);
  EXPECT_EQ(tl_open(path.c_str(), 0, &id), TL_ERR_HDF);
  EXPECT_NE(cause(&err).find("truncated file: eof = 1000"), std::string::npos) << cause(&err);
  EXPECT_EQ(err, 0);
  // Calls that succeed keep it; another thread's failure is its own.
  ASSERT_EQ(tl_create(temp_path("fine").c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);
  std::thread([] {
    int other = 0;
    EXPECT_EQ(tl_create("/nowhere/x.h5", TL_ENHANCED, &other), TL_ERR_FILE_META);
    int e = 0;
    EXPECT_NE(cause(&e).find("unable to open file"), std::string::npos) << cause(&e);
    EXPECT_EQ(e, ENOENT);
  }).join();
  EXPECT_NE(cause(&err).find("truncated file"), std::string::npos) << cause(&err);
  // A classic failure with a system error has that error as its cause.
  EXPECT_EQ(tl_open("/nowhere/x.tvl", 0, &id), ENOENT);
  EXPECT_EQ(cause(&err), "");
  EXPECT_EQ(err, ENOENT);
  // A classic data call that fails has no cause below it either, though it
  // reaches its engine without routing.
  int classic = 0, unopened = 0;
  ASSERT_EQ(tl_create(temp_path("classic").c_str(), 0, &classic), TL_OK);
  ASSERT_EQ(tl_enddef(classic), TL_OK);
  const std::size_t index = 0;
  float value = 0;
  EXPECT_EQ(tl_open(path.c_str(), 0, &unopened), TL_ERR_HDF);
  ASSERT_NE(cause(&err), "");
  EXPECT_EQ(tl_put_var1_float(classic, 0, &index, &value), TL_ERR_NO_VAR);
  EXPECT_EQ(cause(&err), "");
  EXPECT_EQ(tl_open(path.c_str(), 0, &unopened), TL_ERR_HDF);
  ASSERT_NE(cause(&err), "");
  EXPECT_EQ(tl_get_var1_float(classic, 0, &index, &value), TL_ERR_NO_VAR);
  EXPECT_EQ(cause(&err), "");
  EXPECT_EQ(tl_close(classic), TL_OK);
}

TEST(Causes, TooManyOpenFilesIsTold) {
  const int lowest_free = dup(0);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit lowered = old;
  lowered.rlim_cur = static_cast<rlim_t>(lowest_free);  // no descriptor is left
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  int id = 0, err = 0;
  const int status = tl_create(temp_path("no-descriptor").c_str(), TL_ENHANCED, &id);
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(status, TL_ERR_FILE_META);
  EXPECT_NE(cause(&err).find("Too many open files"), std::string::npos) << cause(&err);
  EXPECT_EQ(err, EMFILE);
}

// Dimensions added to another writer's file store their ids; the scales
// of that writer, which store none, keep theirs when it is read again.
TEST(ForeignFiles, ScaleIdsStayWhenDimensionsAreAdded) {
  const std::string path = temp_path("scale-ids");
  {
    H5 file = new_h5_file(path);
    for (const char *name : {"y", "x"}) {
      H5 scale = new_h5_dataset(file, name, H5T_NATIVE_FLOAT, {3});
      H5DSset_scale(scale, name);
    }
  }
  auto ids = [&](std::vector<std::string> names, std::vector<int> expected) {
    int id = 0;
    ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
    for (std::size_t i = 0; i < names.size(); ++i) {
      int dim = -1;
      EXPECT_EQ(tl_inq_dimid(id, names[i].c_str(), &dim), TL_OK);
      EXPECT_EQ(dim, expected[i]) << names[i];
    }
    EXPECT_EQ(tl_close(id), TL_OK);
  };
  ids({"y", "x"}, {0, 1});
  int id = 0, dim = 0;
  ASSERT_EQ(tl_open(path.c_str(), TL_WRITE, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "z", 4, &dim), TL_OK);
  EXPECT_EQ(dim, 2);
  ASSERT_EQ(tl_close(id), TL_OK);
  ids({"y", "x", "z"}, {0, 1, 2});
}

TEST(ForeignFiles, CommittedTypesOfEveryClass) {
  const std::string path = temp_path("types");
  {
    H5 file = new_h5_file(path);
    H5 compound = H5Tcreate(H5T_COMPOUND, 12);
    H5Tinsert(compound, "i", 0, H5T_NATIVE_INT);
    // The double sits at offset 4 directly after the int, so the compound is packed into 12 bytes
    // without alignment padding.
    H5Tinsert(compound, "d", 4, H5T_IEEE_F64LE);
    H5Tcommit2(file, "pair", compound, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5 vlen = H5Tvlen_create(H5T_NATIVE_SHORT);
    H5Tcommit2(file, "shorts", vlen, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5 opaque = H5Tcreate(H5T_OPAQUE, 6);
    H5Tcommit2(file, "blob", opaque, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    // An enumeration of big-endian values: members come back in the
    // machine's order.
    H5 enumeration = H5Tenum_create(H5T_STD_I16BE);
    short big_one = 0x0100, big_two = 0x0200;
    H5Tenum_insert(enumeration, "one", &big_one);
    H5Tenum_insert(enumeration, "two", &big_two);
    H5Tcommit2(file, "numbers", enumeration, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5 v = new_h5_dataset(file, "v", enumeration, {2});
    // The values are written in the machine's own form of the enumeration, and HDF5 swaps them
    // into the big-endian form of the file. The read at the end has to undo that swap to give 2
    // again.
    H5 native = H5Tget_native_type(enumeration, H5T_DIR_DEFAULT);
    const short values[2] = {1, 2};
    H5Dwrite(v, native, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
  }
  int id = 0, ntypes = 0, types[4] = {0}, xtype = 0;
  ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
  EXPECT_EQ(tl_inq_typeids(id, &ntypes, types), TL_OK);
  EXPECT_EQ(ntypes, 4);
  // Type ids follow the order of the commits: pair is 17 and numbers, the fourth, is 20. The
  // variable v reports the same 20, so its type is recognized as the committed one.
  EXPECT_EQ(types[0], 17);
  EXPECT_EQ(types[3], 20);
  EXPECT_EQ(tl_inq_vartype(id, 0, &xtype), TL_OK);
  EXPECT_EQ(xtype, 20);
  short values[2] = {0, 0};
  EXPECT_EQ(tl_get_var(id, 0, values), TL_OK);  // in the variable's own type
  EXPECT_EQ(values[1], 2);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// Objects left out at each level, read in the order of the file; with
// `typed`, a dataset of a committed type comes before the group that links
// the type (so the type is met only after other objects were read).
void layered_foreign_file(const std::string &path, bool typed) {
  H5 file = new_h5_file(path);
  H5 refs = new_h5_dataset(file, "refs", H5T_STD_REF_OBJ, {1});
  H5Lcreate_soft("/x", file, "s", H5P_DEFAULT, H5P_DEFAULT);
  H5 pair = H5Tcreate(H5T_COMPOUND, 8);
  H5Tinsert(pair, "i", 0, H5T_NATIVE_INT);
  H5Tinsert(pair, "f", 4, H5T_NATIVE_FLOAT);
  if (typed) {
    H5Tcommit_anon(file, pair, H5P_DEFAULT, H5P_DEFAULT);
    H5 v = new_h5_dataset(file, "v", pair, {2});
  }
  H5 g = new_h5_group(file, "g");
  H5Lcreate_soft("/nowhere", g, "t", H5P_DEFAULT, H5P_DEFAULT);
  H5 u = new_h5_dataset(g, "u", H5T_STD_REF_OBJ, {1});
  if (typed) H5Olink(pair, g, "pair", H5P_DEFAULT, H5P_DEFAULT);
  H5 w = new_h5_dataset(g, "w", H5T_NATIVE_INT, {2});
  H5 x = new_h5_dataset(file, "x", H5T_NATIVE_FLOAT, {2});
  const hsize_t square[2] = {2, 2};
  H5 space = H5Screate_simple(2, square, nullptr);
  H5 m2 = H5Acreate2(x, "m2", H5T_NATIVE_INT, space, H5P_DEFAULT, H5P_DEFAULT);
}

std::vector<std::string> omitted_paths(int id) {
  int count = 0;
  EXPECT_EQ(tl_inq_num_omitted(id, &count), TL_OK);
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    char path[256] = {0};
    std::size_t len = 0;
    EXPECT_EQ(tl_inq_omitted(id, i, &len, path, nullptr, nullptr), TL_OK);
    paths.emplace_back(path);
  }
  return paths;
}

TEST(ForeignFiles, ObjectsAndTypesWhereverTheFileHasThem) {
  for (const bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "a committed type met late" : "no user-defined type");
    const std::string path = temp_path("layered");
    layered_foreign_file(path, typed);
    int id = 0, g = 0, nvars = 0, ntypes = 0, types[2] = {0}, xtype = 0, varid = -1;
    ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
    // Links not followed first, then datasets and attributes without a
    // form, each as the file orders them.
    EXPECT_EQ(omitted_paths(id),
              (std::vector<std::string>{"/s", "/g/t", "/refs", "/g/u", "/x@m2"}));
    EXPECT_EQ(tl_inq_nvars(id, &nvars), TL_OK);
    EXPECT_EQ(nvars, typed ? 2 : 1);
    EXPECT_EQ(tl_inq_varid(id, "x", &varid), TL_OK);
    EXPECT_EQ(varid, typed ? 1 : 0);
    ASSERT_EQ(tl_inq_grp_tlid(id, "g", &g), TL_OK);
    EXPECT_EQ(tl_inq_varid(g, "w", &varid), TL_OK);
    EXPECT_EQ(tl_inq_typeids(g, &ntypes, types), TL_OK);
    EXPECT_EQ(ntypes, typed ? 1 : 0);
    if (typed) {
      // The dataset takes the type the group names, not one of its own.
      EXPECT_EQ(tl_inq_vartype(id, 0, &xtype), TL_OK);
      EXPECT_EQ(xtype, types[0]);
      EXPECT_EQ(tl_inq_typeids(id, &ntypes, nullptr), TL_OK);
      EXPECT_EQ(ntypes, 0);
    }
    EXPECT_EQ(tl_close(id), TL_OK);
    EXPECT_EQ(open_h5_objects(), 0);
  }
}

// ---------------------------------------------------------------------------
// Hostile files: a clear status, nothing left open, no entry
// ---------------------------------------------------------------------------

struct HostileCase {
  const char *name;
  void (*build)(hid_t file);
  int status;  // of a read-only open
  // Bytes changed in the closed file, for damage HDF5's own calls refuse
  // to write.
  std::vector<std::pair<std::string, std::string>> patch = {};
  // Objects the data model has no form for, left out by an open.
  int omitted = 0;
};

void link_cycle(hid_t file) {
  H5 g = new_h5_group(file, "g");
  // This hard link makes the root group its own descendant: /g/up is the root again, and so is
  // /g/up/g/up. A walk that does not notice groups it has already visited would never end.
  H5Lcreate_hard(file, "/", g, "up", H5P_DEFAULT, H5P_DEFAULT);
  H5 d = new_h5_dataset(g, "d", H5T_NATIVE_INT, {2});
}
void soft_and_dangling_links(hid_t file) {
  H5 g = new_h5_group(file, "g");
  H5Lcreate_soft("/", g, "root", H5P_DEFAULT, H5P_DEFAULT);
  H5Lcreate_soft("/nowhere", file, "dangling", H5P_DEFAULT, H5P_DEFAULT);
  // HDF5 does not look for the target when it creates an external or soft link, so other.h5 and
  // /nowhere need not exist. The open must still succeed.
  H5Lcreate_external("other.h5", "/", file, "external", H5P_DEFAULT, H5P_DEFAULT);
}
void scale(hid_t file, const char *name, std::vector<int> dimid, bool scalar) {
  H5 d = new_h5_dataset(file, name, H5T_IEEE_F32BE, {2});
  H5DSset_scale(d, "This is a Telvar dimension but not a Telvar variable.         2");
  put_h5_int_attr(d, "_Telvar4Dimid", dimid, scalar);
}
void dimid_of_two_values(hid_t file) { scale(file, "a", {0, 1}, false); }
void negative_dimid(hid_t file) { scale(file, "a", {-3}, true); }
// This is the largest int, so counting one past it for the next free id would overflow.
void last_int_dimid(hid_t file) { scale(file, "a", {2147483647}, true); }
// Two scales in one group claim id 4, which leaves no single answer to which dimension that id
// means.
void repeated_dimid(hid_t file) {
  scale(file, "a", {4}, true);
  scale(file, "b", {4}, true);
}
void string_dimid(hid_t file) {
  H5 d = new_h5_dataset(file, "a", H5T_IEEE_F32BE, {2});
  H5DSset_scale(d, "This is a Telvar dimension but not a Telvar variable.         2");
  put_h5_attr(d, "_Telvar4Dimid", H5T_C_S1, "", 0);
}
void coordinates(hid_t file, std::vector<int> ids) {
  H5 d = new_h5_dataset(file, "c", H5T_NATIVE_INT, {2, 3});
  H5DSset_scale(d, "c");
  put_h5_int_attr(d, "_Telvar4Dimid", {0}, true);
  put_h5_int_attr(d, "_Telvar4Coordinates", ids);
}
// Eight ids for a dataset of two axes make the attribute itself malformed, hence TL_ERR_ATT_META.
// The next case has the right count but names a dimension 77 that does not exist, hence
// TL_ERR_DIM_META.
void coordinates_too_long(hid_t file) { coordinates(file, {0, 0, 0, 0, 0, 0, 0, 0}); }
void coordinates_unknown_dim(hid_t file) { coordinates(file, {0, 77}); }
void long_name(hid_t file) {
  const std::string name(300, 'n');
  H5 d = new_h5_dataset(file, name.c_str(), H5T_NATIVE_INT, {2});
}
void bytes_name(hid_t file) { H5 d = new_h5_dataset(file, "\xff\xfe", H5T_NATIVE_INT, {2}); }
void half_floats(hid_t file) {
  H5 half = H5Tcopy(H5T_IEEE_F32LE);
  // The bit fields are set before the size, because HDF5 refuses to shrink a float type whose
  // fields would no longer fit. Afterwards the sign is bit 15, the exponent 5 bits from bit 10 and
  // the mantissa 10 bits from bit 0, which together fill the 2 bytes.
  H5Tset_fields(half, 15, 10, 5, 0, 10);
  H5Tset_size(half, 2);
  H5Tset_ebias(half, 15);
  H5 d = new_h5_dataset(file, "half", half, {2});
}
void references(hid_t file) { H5 d = new_h5_dataset(file, "refs", H5T_STD_REF_OBJ, {2}); }
void wide_strings(hid_t file) {
  H5 s = H5Tcopy(H5T_C_S1);
  // Fixed-width strings are refused as the type of a variable, although an attribute of such a
  // type is read as text or as strings.
  H5Tset_size(s, 5);
  H5 d = new_h5_dataset(file, "words", s, {2});
}
void matrix_attribute(hid_t file) {
  // An attribute has just one length in the library's interface, so one with two axes is refused
  // and not flattened to four values.
  const hsize_t dims[2] = {2, 2};
  H5 space = H5Screate_simple(2, dims, nullptr);
  H5 a = H5Acreate2(file, "m", H5T_NATIVE_INT, space, H5P_DEFAULT, H5P_DEFAULT);
  const int values[4] = {1, 2, 3, 4};
  H5Awrite(a, H5T_NATIVE_INT, values);
}
void bitfield_attribute(hid_t file) {
  const unsigned char bits = 5;
  put_h5_attr(file, "bits", H5T_NATIVE_B8, &bits, 1);
}

// A scale whose "NAME" is a list of strings: HDF5's own reader of the name
// overruns its buffer on it.
void scale_named_by_a_list(hid_t file) {
  H5 d = new_h5_dataset(file, "a", H5T_IEEE_F32BE, {2});
  H5DSset_scale(d, "a");
  // H5DSset_scale has already written a NAME, and HDF5 will not create a second attribute under an
  // existing name. The replacement holds four strings of 2 bytes, exactly the 8 characters written
  // below.
  H5Adelete(d, "NAME");
  H5 text = H5Tcopy(H5T_C_S1);
  H5Tset_size(text, 2);
  const hsize_t four = 4;
  H5 space = H5Screate_simple(1, &four, nullptr);
  H5 name = H5Acreate2(d, "NAME", text, space, H5P_DEFAULT, H5P_DEFAULT);
  H5Awrite(name, text, "ThisIsLo");
}

// Datatype messages of a 16-bit little-endian signed integer and of a
// little-endian IEEE float, and the same with bits past the type's bytes:
// a precision of 4096 bits, an exponent of 255 bits.  The datasets have
// the object headers of older writers, which carry no checksum.
void shorts_and_floats(hid_t file) {
  // The missing checksum is what lets these cases work: with one, HDF5 would reject the altered
  // header before it decoded the changed type.
  const hsize_t two = 2;
  H5 space = H5Screate_simple(1, &two, nullptr);
  H5 s = H5Dcreate2(file, "s", H5T_STD_I16LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  H5 f = H5Dcreate2(file, "f", H5T_IEEE_F32LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
}
// The explicit length is required because the bytes contain zeros, at which the constructor from a
// plain C string would stop. It has to be kept in step with the literal, here and in the constants
// below.
const std::string kShortType("\x10\x08\x00\x00\x02\x00\x00\x00\x00\x00\x10\x00", 12);
const std::string kWideShortType("\x10\x08\x00\x00\x02\x00\x00\x00\x00\x00\x00\x10", 12);
const std::string kFloatType("\x20\x00\x17\x08\x00\x17", 6);
const std::string kWideExponentFloatType("\x20\x00\x17\xff\x00\x17", 6);

// A compound of two ints whose second member is moved past the
// compound's 8 bytes (offset 4 becomes 64).
void two_int_compound(hid_t file) {
  H5 type = H5Tcreate(H5T_COMPOUND, 8);
  H5Tinsert(type, "alpha", 0, H5T_STD_I32LE);
  H5Tinsert(type, "omega", 4, H5T_STD_I32LE);
  const hsize_t two = 2;
  H5 space = H5Screate_simple(1, &two, nullptr);
  H5 d = H5Dcreate2(file, "pairs", type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
}
// The member's name is part of the pattern because the offset bytes alone could occur elsewhere in
// the file, and patch_file insists on a single match.
const std::string kOmegaAtFour("omega\0\0\0\x04\0\0\0", 12);
const std::string kOmegaPastTheEnd("omega\0\0\0\x40\0\0\0", 12);

const HostileCase kHostile[] = {
    {"link_cycle", link_cycle, TL_OK},
    {"soft_and_dangling_links", soft_and_dangling_links, TL_OK, {}, 3},
    {"dimid_of_two_values", dimid_of_two_values, TL_ERR_DIM_META},
    {"negative_dimid", negative_dimid, TL_ERR_DIM_META},
    {"last_int_dimid", last_int_dimid, TL_ERR_DIM_META},
    {"repeated_dimid", repeated_dimid, TL_ERR_DIM_META},
    {"string_dimid", string_dimid, TL_ERR_DIM_META},
    {"coordinates_too_long", coordinates_too_long, TL_ERR_ATT_META},
    {"coordinates_unknown_dim", coordinates_unknown_dim, TL_ERR_DIM_META},
    {"long_name", long_name, TL_OK, {}, 1},
    {"bytes_name", bytes_name, TL_OK},
    {"half_floats", half_floats, TL_OK},  // read as floats, converted by HDF5
    {"references", references, TL_OK, {}, 1},
    {"wide_strings", wide_strings, TL_OK},  // TL_STRING values
    {"matrix_attribute", matrix_attribute, TL_OK, {}, 1},
    {"bitfield_attribute", bitfield_attribute, TL_OK, {}, 1},
    {"scale_named_by_a_list", scale_named_by_a_list, TL_OK},
    // HDF5 decodes such types, and its conversions go past their buffers.
    {"integer_bits_past_its_bytes",
     shorts_and_floats,
     TL_ERR_BAD_TYPE_ID,
     {{kShortType, kWideShortType}}},
    {"float_bits_past_its_bytes",
     shorts_and_floats,
     TL_ERR_BAD_TYPE_ID,
     {{kFloatType, kWideExponentFloatType}}},
    {"compound_member_past_its_size",
     two_int_compound,
     TL_ERR_BAD_TYPE_ID,
     {{kOmegaAtFour, kOmegaPastTheEnd}}},
};

// Replaces the only occurrence of each pattern in a file.
void patch_file(const std::string &path,
                const std::vector<std::pair<std::string, std::string>> &patch) {
  if (patch.empty()) return;
  std::vector<unsigned char> bytes = telvar::testing::read_file(path);
  for (const auto &[from, to] : patch) {
    // Equal lengths keep every later byte where it was, so the file addresses HDF5 stored stay
    // valid. A failed ASSERT leaves only this function, before anything is written: the calling
    // test goes on with the unpatched file but is still marked as failed.
    ASSERT_EQ(from.size(), to.size());
    const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    ASSERT_NE(at, bytes.end());
    // The second search starts one byte after the first match, so an overlapping occurrence is
    // found as well. With two matches it would be unclear which one is the datatype to damage.
    ASSERT_EQ(std::search(at + 1, bytes.end(), from.begin(), from.end()), bytes.end());
    std::copy(to.begin(), to.end(), at);
  }
  telvar::testing::write_file(path, bytes);
}

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, OpensOrFailsCleanly) {
  const HostileCase &c = GetParam();
  const std::string path = temp_path(c.name);
  {
    H5 file = new_h5_file(path);
    c.build(file);
  }
  patch_file(path, c.patch);
  ASSERT_EQ(open_h5_objects(), 0);
  int id = 0;
  EXPECT_EQ(tl_open(path.c_str(), 0, &id), c.status);
  if (c.status == TL_OK) {
    int nvars = 0, omitted = -1;
    EXPECT_EQ(tl_inq_nvars(id, &nvars), TL_OK);
    EXPECT_EQ(tl_inq_num_omitted(id, &omitted), TL_OK);
    EXPECT_EQ(omitted, c.omitted);
    EXPECT_EQ(tl_close(id), TL_OK);
  }
  EXPECT_EQ(open_h5_objects(), 0);
  // No entry was left behind: the next dataset gets the first id.
  ASSERT_EQ(tl_create(temp_path("after").c_str(), 0, &id), TL_OK);
  EXPECT_EQ(id, 0x10000);
  EXPECT_EQ(tl_close(id), TL_OK);
}

INSTANTIATE_TEST_SUITE_P(Files, Hostile, ::testing::ValuesIn(kHostile),
                         [](const auto &param) { return std::string(param.param.name); });

}  // namespace
