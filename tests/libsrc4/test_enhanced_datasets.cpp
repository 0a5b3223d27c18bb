// The HDF5 datasets of enhanced variables: a file that is opened holds none
// of its datasets open, and every use of a variable (data,
// attributes stored in the file, renames, chunk caches, copies, scale
// attachments) opens its dataset when it first needs it, by its current
// name and with the chunk cache the variable reports.  A dataset that does
// not open fails the call that needed it and changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "hdf5_fixture.h"
#include "telvar.h"
#include "test_util.h"

namespace {

using telvar::testing::H5;
using telvar::testing::open_h5_datasets;
using telvar::testing::open_h5_object_at;
using telvar::testing::open_h5_objects;
using telvar::testing::temp_path;

// ---------------------------------------------------------------------------
// A file of many variables: dimensions time (unlimited) and y (dimension-
// only scales), the coordinate variable x, and
//   v0 .. v59   int (y, x), attributes "units" ("u<i>") and "code" (i)
//   rec         float (time, x), two records
//   text        string (y)
//   packed      double (y, x), deflated in chunks of (1, 4)
//   scalar      short
// ---------------------------------------------------------------------------

constexpr int kPlain = 60;
constexpr int kChunked = 0;  // storage of tl_def_var_chunking
constexpr std::size_t kX = 4, kY = 3;
constexpr int kTime = 0, kXDim = 1, kYDim = 2;  // dimension ids
constexpr int kCoordVar = 0, kFirstPlain = 1;
constexpr int kRec = kFirstPlain + kPlain, kText = kRec + 1, kPacked = kRec + 2, kScalar = kRec + 3;
constexpr int kAllVars = kScalar + 1;

std::vector<int> plain_values(int i, int shift = 0) {
  std::vector<int> values(kX * kY);
  std::iota(values.begin(), values.end(), i * 100 + shift);
  return values;
}

std::vector<float> record_values(std::size_t record) {
  std::vector<float> values(kX);
  for (std::size_t k = 0; k < kX; ++k) values[k] = static_cast<float>(record * 10 + k) + 0.25f;
  return values;
}

std::vector<double> packed_values(double shift = 0) {
  std::vector<double> values(kX * kY);
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<double>(k) * 1.5 + shift;
  return values;
}

std::string plain_name(int i) { return "v" + std::to_string(i); }

void put_records(int id, std::size_t first, std::size_t n) {
  for (std::size_t r = first; r < first + n; ++r) {
    const std::size_t start[] = {r, 0}, count[] = {1, kX};
    ASSERT_EQ(tl_put_vara_float(id, kRec, start, count, record_values(r).data()), TL_OK);
  }
}

std::string write_many(const std::string &stem) {
  const std::string path = temp_path(stem);
  int id = 0, time = 0, x = 0, y = 0, v = 0;
  EXPECT_EQ(tl_create(path.c_str(), TL_ENHANCED | TL_CLOBBER, &id), TL_OK);
  EXPECT_EQ(tl_def_dim(id, "time", TL_UNLIMITED, &time), TL_OK);
  EXPECT_EQ(tl_def_dim(id, "x", kX, &x), TL_OK);
  EXPECT_EQ(tl_def_dim(id, "y", kY, &y), TL_OK);
  EXPECT_EQ(tl_def_var(id, "x", TL_DOUBLE, 1, &x, &v), TL_OK);
  const int grid[] = {y, x}, records[] = {time, x};
  for (int i = 0; i < kPlain; ++i) {
    EXPECT_EQ(tl_def_var(id, plain_name(i).c_str(), TL_INT, 2, grid, &v), TL_OK);
    const std::string units = "u" + std::to_string(i);
    EXPECT_EQ(tl_put_att_text(id, v, "units", units.size(), units.c_str()), TL_OK);
    EXPECT_EQ(tl_put_att_int(id, v, "code", TL_INT, 1, &i), TL_OK);
  }
  EXPECT_EQ(tl_def_var(id, "rec", TL_FLOAT, 2, records, &v), TL_OK);
  EXPECT_EQ(tl_def_var(id, "text", TL_STRING, 1, &y, &v), TL_OK);
  EXPECT_EQ(tl_def_var(id, "packed", TL_DOUBLE, 2, grid, &v), TL_OK);
  const std::size_t chunks[] = {1, 4};
  EXPECT_EQ(tl_def_var_chunking(id, v, kChunked, chunks), TL_OK);
  EXPECT_EQ(tl_def_var_deflate(id, v, 1, 1, 3), TL_OK);
  EXPECT_EQ(tl_def_var(id, "scalar", TL_SHORT, 0, nullptr, &v), TL_OK);
  EXPECT_EQ(tl_enddef(id), TL_OK);
  const double coords[] = {0.5, 1.5, 2.5, 3.5};
  EXPECT_EQ(tl_put_var_double(id, kCoordVar, coords), TL_OK);
  for (int i = 0; i < kPlain; ++i)
    EXPECT_EQ(tl_put_var_int(id, kFirstPlain + i, plain_values(i).data()), TL_OK);
  put_records(id, 0, 2);
  const char *text[] = {"alpha", "beta", "gamma"};
  EXPECT_EQ(tl_put_var_string(id, kText, text), TL_OK);
  EXPECT_EQ(tl_put_var_double(id, kPacked, packed_values().data()), TL_OK);
  const short scalar = -7;
  EXPECT_EQ(tl_put_var_short(id, kScalar, &scalar), TL_OK);
  EXPECT_EQ(tl_close(id), TL_OK);
  return path;
}

std::vector<int> get_ints(int id, int varid) {
  std::vector<int> values(kX * kY, -1);
  EXPECT_EQ(tl_get_var_int(id, varid, values.data()), TL_OK) << "variable " << varid;
  return values;
}

std::string att_text(int id, int varid, const char *name) {
  std::size_t len = 0;
  if (tl_inq_attlen(id, varid, name, &len) != TL_OK) return "<none>";
  std::string text(len, '\0');
  EXPECT_EQ(tl_get_att_text(id, varid, name, text.data()), TL_OK);
  return text;
}

// Whether an HDF5 attribute of that name is stored on the dataset at path.
bool stored_att(const std::string &file, const char *dataset, const char *name) {
  H5 f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  H5 d = H5Dopen2(f, dataset, H5P_DEFAULT);
  return d >= 0 && H5Aexists(d, name) > 0;
}

// ---------------------------------------------------------------------------
// Opening holds only the scales
// ---------------------------------------------------------------------------

TEST(VariableDatasets, AReadOnlyOpenHoldsNoDataset) {
  const std::string path = write_many("many");
  ASSERT_EQ(open_h5_objects(), 0);
  int id = -1;
  ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK);
  // Not the dimension-only scales of time and y either, nor the coordinate
  // variable x.
  EXPECT_EQ(open_h5_datasets(), 0);
  int nvars = 0;
  ASSERT_EQ(tl_inq_nvars(id, &nvars), TL_OK);
  ASSERT_EQ(nvars, kAllVars);
  for (int v = 0; v < nvars; ++v) {
    int natts = 0, xtype = 0;
    EXPECT_EQ(tl_inq_var(id, v, nullptr, &xtype, nullptr, nullptr, &natts), TL_OK);
    for (int a = 0; a < natts; ++a) {
      char name[TL_MAX_NAME + 1];
      EXPECT_EQ(tl_inq_attname(id, v, a, name), TL_OK);
    }
  }
  EXPECT_EQ(att_text(id, kFirstPlain + 7, "units"), "u7");
  std::size_t numrecs = 0;
  EXPECT_EQ(tl_inq_dimlen(id, kTime, &numrecs), TL_OK);
  EXPECT_EQ(numrecs, 2u);
  EXPECT_EQ(open_h5_datasets(), 0) << "inquiries opened datasets";
  EXPECT_EQ(get_ints(id, kFirstPlain + 33), plain_values(33));
  EXPECT_EQ(open_h5_datasets(), 1);
  EXPECT_GE(open_h5_object_at(H5F_OBJ_DATASET, "/v33"), 0);
  EXPECT_EQ(tl_close(id), TL_OK);
  EXPECT_EQ(open_h5_objects(), 0);
}

// Whether the dataset's axis has the scale attached, by HDF5's own account.
bool scale_attached(const std::string &file, const char *dataset, const char *scale,
                    unsigned axis) {
  H5 f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  H5 d = H5Dopen2(f, dataset, H5P_DEFAULT);
  H5 s = H5Dopen2(f, scale, H5P_DEFAULT);
  return d >= 0 && s >= 0 && H5DSis_attached(d, s, axis) > 0;
}

// Each write-out (enddef, sync) closes the datasets that hold no data
// written through it and the dimension-only scales: a file of many
// variables and dimensions holds only the datasets being written open, and
// every dataset gets its attributes and scales all the same.
TEST(VariableDatasets, AWriteOutHoldsOnlyTheDatasetsWrittenThrough) {
  const std::string path = temp_path("write-out");
  int id = 0, time = 0, x = 0, y = 0, v = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED | TL_CLOBBER, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "time", TL_UNLIMITED, &time), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", kX, &x), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "y", kY, &y), TL_OK);
  ASSERT_EQ(tl_def_var(id, "x", TL_DOUBLE, 1, &x, &v), TL_OK);
  const int grid[] = {y, x}, records[] = {time, x};
  for (int i = 0; i < kPlain; ++i) {
    ASSERT_EQ(tl_def_var(id, plain_name(i).c_str(), TL_INT, 2, grid, &v), TL_OK);
    ASSERT_EQ(tl_put_att_int(id, v, "code", TL_INT, 1, &i), TL_OK);
  }
  ASSERT_EQ(tl_def_var(id, "rec", TL_FLOAT, 2, records, &v), TL_OK);
  ASSERT_EQ(v, kRec);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  EXPECT_EQ(open_h5_datasets(), 0);
  ASSERT_EQ(tl_put_var_int(id, kFirstPlain + 7, plain_values(7).data()), TL_OK);
  put_records(id, 0, 2);
  EXPECT_EQ(open_h5_datasets(), 2);
  ASSERT_EQ(tl_sync(id), TL_OK);
  EXPECT_EQ(open_h5_datasets(), 2);
  ASSERT_EQ(tl_redef(id), TL_OK);
  int late = 0;
  ASSERT_EQ(tl_def_var(id, "late", TL_INT, 2, grid, &late), TL_OK);
  ASSERT_EQ(tl_put_att_text(id, kFirstPlain + 3, "comment", 2, "c3"), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  EXPECT_EQ(open_h5_datasets(), 2);
  put_records(id, 2, 1);
  ASSERT_EQ(tl_close(id), TL_OK);
  EXPECT_EQ(open_h5_objects(), 0);

  ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK);
  EXPECT_EQ(get_ints(id, kFirstPlain + 7), plain_values(7));
  EXPECT_EQ(att_text(id, kFirstPlain + 3, "comment"), "c3");
  std::size_t numrecs = 0;
  EXPECT_EQ(tl_inq_dimlen(id, time, &numrecs), TL_OK);
  EXPECT_EQ(numrecs, 3u);
  for (int varid : {kFirstPlain, kFirstPlain + kPlain - 1, late}) {
    int dims[2] = {-1, -1};
    EXPECT_EQ(tl_inq_vardimid(id, varid, dims), TL_OK);
    EXPECT_EQ(dims[0], y) << varid;
    EXPECT_EQ(dims[1], x) << varid;
  }
  EXPECT_EQ(tl_close(id), TL_OK);
  for (const char *name : {"v0", "v59", "late"}) {
    EXPECT_TRUE(scale_attached(path, name, "y", 0)) << name;
    EXPECT_TRUE(scale_attached(path, name, "x", 1)) << name;
  }
  EXPECT_TRUE(scale_attached(path, "rec", "time", 0));
}

// Dimension-only scales are closed once written and open again for each
// write-out that attaches, detaches or replaces them, also after a reopen
// and under a new name.
TEST(VariableDatasets, DimensionOnlyScalesOpenWhenAWriteOutNeedsThem) {
  const std::string path = temp_path("scales-on-demand");
  int id = 0, a = 0, b = 0, c = 0, v = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED | TL_CLOBBER, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "a", 2, &a), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "b", 3, &b), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "c", 4, &c), TL_OK);
  ASSERT_EQ(tl_def_var(id, "first", TL_INT, 1, &a, &v), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);
  EXPECT_EQ(open_h5_objects(), 0);

  ASSERT_EQ(tl_open(path.c_str(), TL_WRITE, &id), TL_OK);
  ASSERT_EQ(tl_redef(id), TL_OK);
  ASSERT_EQ(tl_rename_dim(id, b, "bee"), TL_OK);
  const int grid[] = {a, b};
  int late = 0, coord = 0;
  ASSERT_EQ(tl_def_var(id, "late", TL_INT, 2, grid, &late), TL_OK);
  // A coordinate variable takes the place of c's dimension-only scale.
  ASSERT_EQ(tl_def_var(id, "c", TL_DOUBLE, 1, &c, &coord), TL_OK);
  const int on_c[] = {c};
  ASSERT_EQ(tl_def_var(id, "on_c", TL_SHORT, 1, on_c, &v), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  EXPECT_EQ(open_h5_datasets(), 0);
  ASSERT_EQ(tl_close(id), TL_OK);

  EXPECT_TRUE(scale_attached(path, "first", "a", 0));
  EXPECT_TRUE(scale_attached(path, "late", "a", 0));
  EXPECT_TRUE(scale_attached(path, "late", "bee", 1));
  EXPECT_TRUE(scale_attached(path, "on_c", "c", 0));
  ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK);
  int dims[2] = {-1, -1};
  EXPECT_EQ(tl_inq_vardimid(id, late, dims), TL_OK);
  EXPECT_EQ(dims[0], a);
  EXPECT_EQ(dims[1], b);
  char name[TL_MAX_NAME + 1] = {0};
  EXPECT_EQ(tl_inq_dimname(id, b, name), TL_OK);
  EXPECT_STREQ(name, "bee");
  EXPECT_EQ(tl_inq_vardimid(id, v, dims), TL_OK);
  EXPECT_EQ(dims[0], c);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// ---------------------------------------------------------------------------
// Data
// ---------------------------------------------------------------------------

TEST(VariableDatasets, DataOfEveryVariableReadAndWrittenLateInAnyOrder) {
  const std::string path = write_many("late-data");
  int id = -1;
  ASSERT_EQ(tl_open(path.c_str(), TL_WRITE, &id), TL_OK);
  // Backwards, reads interleaved with writes: at i, variable i + 31 (mod
  // the count) takes the values of writer i when i is a multiple of 3.
  // Then records appended to a variable first met by the append.
  auto writer_of = [](int i) { return (i - 31 + kPlain) % kPlain; };
  auto expected = [&](int i, bool written) {
    const int writer = writer_of(i);
    return written && writer % 3 == 0 ? plain_values(writer, 5000) : plain_values(i);
  };
  for (int i = kPlain - 1; i >= 0; --i) {
    EXPECT_EQ(get_ints(id, kFirstPlain + i), expected(i, writer_of(i) > i)) << plain_name(i);
    if (i % 3 == 0) {
      EXPECT_EQ(tl_put_var_int(id, kFirstPlain + (i + 31) % kPlain, plain_values(i, 5000).data()),
                TL_OK);
    }
  }
  put_records(id, 2, 2);
  const short scalar = 41;
  EXPECT_EQ(tl_put_var_short(id, kScalar, &scalar), TL_OK);
  const std::size_t one = 1;
  const char *word = "delta";
  EXPECT_EQ(tl_put_var1_string(id, kText, &one, &word), TL_OK);
  EXPECT_EQ(tl_close(id), TL_OK);

  ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK);
  for (int i = 0; i < kPlain; ++i)
    EXPECT_EQ(get_ints(id, kFirstPlain + i), expected(i, true)) << plain_name(i);
  std::size_t numrecs = 0;
  EXPECT_EQ(tl_inq_dimlen(id, kTime, &numrecs), TL_OK);
  ASSERT_EQ(numrecs, 4u);
  std::vector<float> recs(4 * kX);
  EXPECT_EQ(tl_get_var_float(id, kRec, recs.data()), TL_OK);
  for (std::size_t r = 0; r < 4; ++r)
    EXPECT_TRUE(std::equal(recs.begin() + static_cast<long>(r * kX),
                           recs.begin() + static_cast<long>((r + 1) * kX),
                           record_values(r).begin()))
        << "record " << r;
  std::vector<double> packed(kX * kY);
  EXPECT_EQ(tl_get_var_double(id, kPacked, packed.data()), TL_OK);
  EXPECT_EQ(packed, packed_values());
  short got = 0;
  EXPECT_EQ(tl_get_var_short(id, kScalar, &got), TL_OK);
  EXPECT_EQ(got, 41);
  char *text[3] = {nullptr, nullptr, nullptr};
  EXPECT_EQ(tl_get_var_string(id, kText, text), TL_OK);
  EXPECT_STREQ(text[0], "alpha");
  EXPECT_STREQ(text[1], "delta");
  EXPECT_STREQ(text[2], "gamma");
  tl_free_string(3, text);
  double coords[kX] = {0};
  EXPECT_EQ(tl_get_var_double(id, kCoordVar, coords), TL_OK);
  EXPECT_EQ(coords[3], 3.5);
  EXPECT_EQ(tl_close(id), TL_OK);
  EXPECT_EQ(open_h5_objects(), 0);
}

// ---------------------------------------------------------------------------
// Attributes stored in the file, of variables whose data is never touched
// ---------------------------------------------------------------------------

TEST(VariableDatasets, StoredAttributesOfUntouchedVariablesChangeInTheFile) {
  const std::string path = write_many("late-atts");
  int id = -1;
  ASSERT_EQ(tl_open(path.c_str(), TL_WRITE, &id), TL_OK);
  EXPECT_EQ(tl_rename_att(id, kFirstPlain + 5, "units", "unit_name"), TL_OK);
  EXPECT_EQ(open_h5_datasets(), 1);  // the rename reached the file at once
  const int code = 99;
  EXPECT_EQ(tl_put_att_int(id, kFirstPlain + 8, "code", TL_INT, 1, &code),
            TL_OK);  // same size: data mode
  EXPECT_EQ(tl_sync(id), TL_OK);
  EXPECT_EQ(tl_del_att(id, kFirstPlain + 6, "code"), TL_OK);
  EXPECT_EQ(tl_put_att_text(id, kFirstPlain + 7, "comment", 4, "late"), TL_OK);
  EXPECT_EQ(tl_put_att_text(id, kScalar, "comment", 6, "scalar"), TL_OK);
  EXPECT_EQ(tl_close(id), TL_OK);
  EXPECT_EQ(open_h5_objects(), 0);

  EXPECT_TRUE(stored_att(path, "v5", "unit_name"));
  EXPECT_FALSE(stored_att(path, "v5", "units"));
  EXPECT_FALSE(stored_att(path, "v6", "code"));
  EXPECT_TRUE(stored_att(path, "v7", "comment"));
  EXPECT_TRUE(stored_att(path, "scalar", "comment"));
  ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK);
  EXPECT_EQ(att_text(id, kFirstPlain + 5, "unit_name"), "u5");
  int stored = 0;
  EXPECT_EQ(tl_get_att_int(id, kFirstPlain + 8, "code", &stored), TL_OK);
  EXPECT_EQ(stored, 99);
  int natts = 0;
  EXPECT_EQ(tl_inq_varnatts(id, kFirstPlain + 6, &natts), TL_OK);
  EXPECT_EQ(natts, 1);
  EXPECT_EQ(att_text(id, kFirstPlain + 7, "comment"), "late");
  EXPECT_EQ(att_text(id, kScalar, "comment"), "scalar");
  EXPECT_EQ(get_ints(id, kFirstPlain + 5), plain_values(5));
  EXPECT_EQ(tl_close(id), TL_OK);
}

// ---------------------------------------------------------------------------
// Renames before the first access
// ---------------------------------------------------------------------------

TEST(VariableDatasets, RenamedVariablesOpenTheirOwnDataset) {
  const std::string path = write_many("late-renames");
  int id = -1;
  ASSERT_EQ(tl_open(path.c_str(), TL_WRITE, &id), TL_OK);
  EXPECT_EQ(tl_rename_var(id, kFirstPlain + 10, "moved"), TL_OK);
  // The name of a dimension it does not use: stored under another name,
  // beside the dimension's scale of that name.
  EXPECT_EQ(tl_rename_var(id, kFirstPlain + 12, "time"), TL_OK);
  EXPECT_EQ(tl_rename_var(id, kCoordVar, "xc"), TL_OK);  // with its dimension
  EXPECT_EQ(get_ints(id, kFirstPlain + 10), plain_values(10));
  EXPECT_EQ(tl_put_var_int(id, kFirstPlain + 12, plain_values(12, 700).data()), TL_OK);
  EXPECT_EQ(get_ints(id, kFirstPlain + 12), plain_values(12, 700));
  double coords[kX] = {0};
  EXPECT_EQ(tl_get_var_double(id, kCoordVar, coords), TL_OK);
  EXPECT_EQ(coords[1], 1.5);
  EXPECT_EQ(tl_close(id), TL_OK);

  {
    H5 f = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    H5 moved = H5Dopen2(f, "_tl4_non_coord_time", H5P_DEFAULT);
    std::vector<int> values(kX * kY);
    ASSERT_GE(H5Dread(moved, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
    EXPECT_EQ(values, plain_values(12, 700));
    H5 scale = H5Dopen2(f, "time", H5P_DEFAULT);
    EXPECT_GT(H5DSis_scale(scale), 0);
  }
  ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK);
  int varid = -1;
  EXPECT_EQ(tl_inq_varid(id, "time", &varid), TL_OK);
  EXPECT_EQ(get_ints(id, varid), plain_values(12, 700));
  EXPECT_EQ(tl_inq_varid(id, "moved", &varid), TL_OK);
  EXPECT_EQ(get_ints(id, varid), plain_values(10));
  EXPECT_EQ(tl_close(id), TL_OK);
}

// ---------------------------------------------------------------------------
// Chunk caches
// ---------------------------------------------------------------------------

struct ChunkCache {
  std::size_t slots = 0, bytes = 0;
  double preemption = 0;
  bool operator==(const ChunkCache &o) const {
    return slots == o.slots && bytes == o.bytes && preemption == o.preemption;
  }
};

// The cache of the dataset at path as HDF5 holds it open (bytes 0: not open).
ChunkCache actual_cache(const std::string &path) {
  ChunkCache cache;
  const hid_t dataset = open_h5_object_at(H5F_OBJ_DATASET, path);
  if (dataset < 0) return cache;
  H5 dapl = H5Dget_access_plist(dataset);
  H5Pget_chunk_cache(dapl, &cache.slots, &cache.bytes, &cache.preemption);
  return cache;
}

ChunkCache reported_cache(int id, int varid) {
  ChunkCache cache;
  float preemption = 0;
  EXPECT_EQ(tl_get_var_chunk_cache(id, varid, &cache.bytes, &cache.slots, &preemption), TL_OK);
  cache.preemption = preemption;
  return cache;
}

// Restores the process-wide chunk cache when the test ends.
struct ProcessCache {
  std::size_t size = 0, nelems = 0;
  float preemption = 0;
  ProcessCache() { tl_get_chunk_cache(&size, &nelems, &preemption); }
  ~ProcessCache() { tl_set_chunk_cache(size, nelems, preemption); }
};

constexpr std::size_t kFileCache = 1 << 20;

// big: chunks of 2 MiB, more than the file's cache; plain and set: chunks
// of 256 KiB.  No data: the file stays small.
std::string write_cached(const std::string &stem) {
  const std::string path = temp_path(stem);
  int id = 0, a = 0, b = 0, v = 0;
  EXPECT_EQ(tl_create(path.c_str(), TL_ENHANCED | TL_CLOBBER, &id), TL_OK);
  EXPECT_EQ(tl_def_dim(id, "a", 512, &a), TL_OK);
  EXPECT_EQ(tl_def_dim(id, "b", 1024, &b), TL_OK);
  const int dims[] = {a, b};
  const std::size_t big[] = {512, 1024}, small[] = {256, 256};
  for (const auto &[name, chunks] :
       {std::pair{"big", big}, std::pair{"plain", small}, std::pair{"set", small}}) {
    EXPECT_EQ(tl_def_var(id, name, TL_FLOAT, 2, dims, &v), TL_OK);
    EXPECT_EQ(tl_def_var_chunking(id, v, kChunked, chunks), TL_OK);
  }
  EXPECT_EQ(tl_close(id), TL_OK);
  return path;
}

constexpr int kBig = 0, kPlainCached = 1, kSet = 2;

float read_one(int id, int varid) {
  const std::size_t index[] = {0, 0};
  float value = 0;
  EXPECT_EQ(tl_get_var1_float(id, varid, index, &value), TL_OK);
  return value;
}

TEST(VariableDatasets, ALateOpenGetsTheChunkCacheTheOpenGaveTheVariable) {
  ProcessCache restore;
  const std::string path = write_cached("late-cache");
  ASSERT_EQ(tl_set_chunk_cache(kFileCache, 1000, 0.75f), TL_OK);
  int id = -1;
  ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK);
  // A later change of the process's cache concerns files opened later.
  ASSERT_EQ(tl_set_chunk_cache(3 * kFileCache, 77, 0.5f), TL_OK);
  const ChunkCache file{1000, kFileCache, 0.75};
  EXPECT_EQ(reported_cache(id, kPlainCached), file);
  read_one(id, kPlainCached);
  EXPECT_EQ(actual_cache("/plain"), file);
  // A chunk larger than the file's cache raised the variable's own at the
  // open; the dataset gets it when it opens.
  const ChunkCache raised = reported_cache(id, kBig);
  EXPECT_GT(raised.bytes, 2u * kFileCache);
  EXPECT_EQ(actual_cache("/big").bytes, 0u) << "open before its first use";
  read_one(id, kBig);
  const ChunkCache big_late = actual_cache("/big");
  EXPECT_EQ(big_late.bytes, raised.bytes);
  EXPECT_EQ(big_late.preemption, raised.preemption);
  // A cache set before the first use is the one the dataset opens with.
  ASSERT_EQ(tl_set_var_chunk_cache(id, kSet, 4 * kFileCache, 5003, 0.25f), TL_OK);
  EXPECT_EQ(actual_cache("/set").bytes, 0u);
  read_one(id, kSet);
  const ChunkCache set_late = actual_cache("/set");
  EXPECT_EQ(set_late.bytes, 4 * kFileCache);
  EXPECT_EQ(set_late.preemption, 0.25);
  EXPECT_EQ(tl_close(id), TL_OK);

  // The same settings given to datasets already open take effect too
  // (HDF5 keeps the cache of a dataset opened again while it is open).
  ASSERT_EQ(tl_set_chunk_cache(kFileCache, 1000, 0.75f), TL_OK);
  ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK);
  read_one(id, kSet);
  EXPECT_EQ(actual_cache("/set"), file);
  read_one(id, kBig);
  ASSERT_EQ(tl_set_var_chunk_cache(id, kSet, 4 * kFileCache, 5003, 0.25f), TL_OK);
  ASSERT_EQ(tl_set_var_chunk_cache(id, kBig, raised.bytes, raised.slots,
                                   static_cast<float>(raised.preemption)),
            TL_OK);
  read_one(id, kSet);
  read_one(id, kBig);
  EXPECT_EQ(actual_cache("/set"), set_late);
  EXPECT_EQ(actual_cache("/big"), big_late);
  EXPECT_EQ(tl_close(id), TL_OK);
  EXPECT_EQ(open_h5_objects(), 0);
}

// ---------------------------------------------------------------------------
// Copies and scales
// ---------------------------------------------------------------------------

TEST(VariableDatasets, CopiesFromAReopenedFileCarryDataAndAttributes) {
  const std::string source = write_many("copy-source"), target = temp_path("copy-target");
  int in = -1, out = -1;
  ASSERT_EQ(tl_open(source.c_str(), TL_READONLY, &in), TL_OK);
  ASSERT_EQ(tl_create(target.c_str(), TL_ENHANCED | TL_CLOBBER, &out), TL_OK);
  int time = 0, x = 0, y = 0;
  ASSERT_EQ(tl_def_dim(out, "time", TL_UNLIMITED, &time), TL_OK);
  ASSERT_EQ(tl_def_dim(out, "x", kX, &x), TL_OK);
  ASSERT_EQ(tl_def_dim(out, "y", kY, &y), TL_OK);
  ASSERT_EQ(std::vector<int>({time, x, y}), std::vector<int>({kTime, kXDim, kYDim}));
  for (int varid : {kFirstPlain + 44, kRec, kText, kPacked, kScalar})
    EXPECT_EQ(tl_copy_var(in, varid, out), TL_OK);
  EXPECT_EQ(tl_close(out), TL_OK);
  EXPECT_EQ(tl_close(in), TL_OK);

  ASSERT_EQ(tl_open(target.c_str(), TL_READONLY, &out), TL_OK);
  EXPECT_EQ(get_ints(out, 0), plain_values(44));
  EXPECT_EQ(att_text(out, 0, "units"), "u44");
  std::vector<float> recs(2 * kX);
  EXPECT_EQ(tl_get_var_float(out, 1, recs.data()), TL_OK);
  EXPECT_EQ(recs[kX + 3], record_values(1)[3]);
  char *text[3] = {nullptr, nullptr, nullptr};
  EXPECT_EQ(tl_get_var_string(out, 2, text), TL_OK);
  EXPECT_STREQ(text[2], "gamma");
  tl_free_string(3, text);
  std::vector<double> packed(kX * kY);
  EXPECT_EQ(tl_get_var_double(out, 3, packed.data()), TL_OK);
  EXPECT_EQ(packed, packed_values());
  short scalar = 0;
  EXPECT_EQ(tl_get_var_short(out, 4, &scalar), TL_OK);
  EXPECT_EQ(scalar, -7);
  EXPECT_EQ(tl_close(out), TL_OK);
  EXPECT_EQ(open_h5_objects(), 0);
}

TEST(VariableDatasets, ScalesAttachToNewVariablesAfterTheCoordinateDatasetIsReopened) {
  const std::string path = write_many("late-scales");
  int id = -1, v = -1;
  ASSERT_EQ(tl_open(path.c_str(), TL_WRITE, &id), TL_OK);
  // The coordinate variable's dataset, the scale of x, opens again with
  // its new cache.
  ASSERT_EQ(tl_set_var_chunk_cache(id, kCoordVar, 2 * kFileCache, 101, 0.5f), TL_OK);
  ASSERT_EQ(tl_redef(id), TL_OK);
  const int dims[] = {kYDim, kXDim};
  ASSERT_EQ(tl_def_var(id, "added", TL_INT, 2, dims, &v), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  EXPECT_EQ(tl_put_var_int(id, v, plain_values(3).data()), TL_OK);
  EXPECT_EQ(tl_close(id), TL_OK);

  {
    H5 f = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    H5 added = H5Dopen2(f, "added", H5P_DEFAULT), x = H5Dopen2(f, "x", H5P_DEFAULT),
       y = H5Dopen2(f, "y", H5P_DEFAULT);
    EXPECT_GT(H5DSis_attached(added, x, 1), 0);
    EXPECT_GT(H5DSis_attached(added, y, 0), 0);
  }
  ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK);
  int dimids[2] = {-1, -1};
  EXPECT_EQ(tl_inq_vardimid(id, v, dimids), TL_OK);
  EXPECT_EQ(dimids[0], kYDim);
  EXPECT_EQ(dimids[1], kXDim);
  EXPECT_EQ(get_ints(id, v), plain_values(3));
  EXPECT_EQ(tl_close(id), TL_OK);
}

// ---------------------------------------------------------------------------
// A dataset that does not open
// ---------------------------------------------------------------------------

TEST(VariableDatasets, ADatasetThatDoesNotOpenFailsTheCallAndChangesNothing) {
  const std::string path = write_many("gone");
  int id = -1;
  ASSERT_EQ(tl_open(path.c_str(), TL_WRITE, &id), TL_OK);
  // The dataset of v20 goes behind the library's back, through its own
  // root group.
  const hid_t root = open_h5_object_at(H5F_OBJ_GROUP, "/");
  ASSERT_GE(root, 0);
  ASSERT_GE(H5Ldelete(root, "v20", H5P_DEFAULT), 0);
  const ssize_t objects = open_h5_objects();
  const int gone = kFirstPlain + 20;
  std::vector<int> values(kX * kY, -1);
  EXPECT_EQ(tl_get_var_int(id, gone, values.data()), TL_ERR_NO_VAR);
  EXPECT_EQ(values, std::vector<int>(kX * kY, -1));
  const std::size_t index[] = {0, 0};
  const int one = 1;
  EXPECT_EQ(tl_put_var1_int(id, gone, index, &one), TL_ERR_NO_VAR);
  EXPECT_EQ(tl_rename_att(id, gone, "units", "unit_name"), TL_ERR_NO_VAR);
  EXPECT_EQ(att_text(id, gone, "units"), "u20");
  EXPECT_EQ(open_h5_objects(), objects) << "a failed open left an id";
  // Nothing open to reopen: the cache waits for an open.
  EXPECT_EQ(tl_set_var_chunk_cache(id, gone, kFileCache, 11, 0.5f), TL_OK);
  EXPECT_EQ(get_ints(id, kFirstPlain + 21), plain_values(21));
  // The variable's attributes are written with the next metadata: that
  // write fails, and so does the close that makes it; abort still works.
  EXPECT_EQ(tl_put_att_text(id, gone, "comment", 1, "c"), TL_OK);
  EXPECT_EQ(tl_sync(id), TL_ERR_NO_VAR);
  EXPECT_EQ(tl_close(id), TL_ERR_NO_VAR);
  EXPECT_EQ(tl_abort(id), TL_OK);
  EXPECT_EQ(open_h5_objects(), 0);

  ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK);
  int nvars = 0;
  EXPECT_EQ(tl_inq_nvars(id, &nvars), TL_OK);
  EXPECT_EQ(nvars, kAllVars - 1);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// ---------------------------------------------------------------------------
// The write-out of a close
// ---------------------------------------------------------------------------

TEST(VariableDatasets, DefinitionsWrittenByTheCloseKeepAttributesAndData) {
  const std::string path = temp_path("closing-write-out");
  constexpr int kScalars = 40, kRow = kScalars;
  int id = -1, x = 0, v = 0;
  // Defined and closed without enddef: the close writes everything.
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED | TL_CLOBBER, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", kX, &x), TL_OK);
  for (int i = 0; i < kScalars; ++i) {
    ASSERT_EQ(tl_def_var(id, ("s" + std::to_string(i)).c_str(), TL_INT, 0, nullptr, &v), TL_OK);
    ASSERT_EQ(tl_put_att_int(id, v, "code", TL_INT, 1, &i), TL_OK);
  }
  ASSERT_EQ(tl_def_var(id, "row", TL_INT, 1, &x, &v), TL_OK);
  ASSERT_EQ(tl_put_att_text(id, v, "note", 3, "row"), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);
  EXPECT_EQ(open_h5_objects(), 0);
  // Data, a new attribute of a variable with data, and a new variable,
  // written by the close again.
  ASSERT_EQ(tl_open(path.c_str(), TL_WRITE, &id), TL_OK);
  const int seven = 7, row[kX] = {1, 2, 3, 4};
  ASSERT_EQ(tl_put_var_int(id, 3, &seven), TL_OK);
  ASSERT_EQ(tl_put_var_int(id, kRow, row), TL_OK);
  ASSERT_EQ(tl_put_att_text(id, 3, "note", 5, "after"), TL_OK);
  ASSERT_EQ(tl_def_var(id, "late", TL_INT, 1, &x, &v), TL_OK);
  ASSERT_EQ(tl_put_att_text(id, v, "note", 4, "late"), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);
  EXPECT_EQ(open_h5_objects(), 0);

  ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK);
  for (int i = 0; i < kScalars; ++i) {
    int code = -1;
    EXPECT_EQ(tl_get_att_int(id, i, "code", &code), TL_OK);
    EXPECT_EQ(code, i);
  }
  int value = 0, got_row[kX] = {0};
  EXPECT_EQ(tl_get_var_int(id, 3, &value), TL_OK);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(att_text(id, 3, "note"), "after");
  EXPECT_EQ(att_text(id, kRow, "note"), "row");
  EXPECT_EQ(tl_get_var_int(id, kRow, got_row), TL_OK);
  EXPECT_EQ(got_row[3], 4);
  EXPECT_EQ(att_text(id, v, "note"), "late");
  int dimid = -1;
  EXPECT_EQ(tl_inq_vardimid(id, v, &dimid), TL_OK);
  EXPECT_EQ(dimid, x);
  EXPECT_EQ(tl_close(id), TL_OK);
}

}  // namespace
