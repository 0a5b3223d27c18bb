// Definitions in enhanced files: dimensions, variables and their storage
// properties, written at enddef and found again on reopen; the rules of the
// classic model; renames; dimension scales kept right.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hdf5_fixture.h"
#include "telvar.h"
#include "test_util.h"

namespace {

using telvar::testing::H5;
using telvar::testing::open_h5_objects;
using telvar::testing::temp_path;

// Gives an empty string when the inquiry fails, since the buffer starts zeroed. The failure is
// recorded by EXPECT_EQ, which cannot stop the caller, so a test goes on and usually reports a
// second mismatch on the name.
std::string name_of_dim(int id, int dimid) {
  char name[TL_MAX_NAME + 1] = {0};
  EXPECT_EQ(tl_inq_dimname(id, dimid, name), TL_OK);
  return name;
}

// Returns 0 on a failed inquiry as well as for an unlimited dimension without records. The status
// check inside is what tells the two apart when a test expects 0.
size_t length_of(int id, int dimid) {
  size_t len = 0;
  EXPECT_EQ(tl_inq_dimlen(id, dimid, &len), TL_OK);
  return len;
}

// Everything a variable's storage inquiries report.
struct Storage {
  // The order of these members is fixed by kProperties, which fills them by position. They start
  // at -1, a value the table does not expect, so an inquiry that leaves its output alone shows as
  // a mismatch; fill starts at 0 because -1 would be a legitimate fill value.
  int contiguous = -1, shuffle = -1, deflate = -1, level = -1, fletcher32 = -1, endian = -1,
      no_fill = -1, fill = 0;
  // One length per dimension; a contiguous variable is expected to report a 0 for each, so {0, 0}
  // for two dimensions.
  std::vector<size_t> chunks;
  bool operator==(const Storage &) const = default;
};

// Collects the answers of six inquiries into one value, so that a test can compare all of them
// with a single EXPECT_EQ. The fill value arrives in the variable's own type and lands in an int,
// so call this for variables whose values take at most four bytes; a double or a 64-bit integer
// would run past the member.
Storage storage_of(int id, int varid) {
  Storage s;
  int ndims = 0;
  EXPECT_EQ(tl_inq_varndims(id, varid, &ndims), TL_OK);
  // Must come before the chunking inquiry, which writes a length per dimension through data();
  // with the vector still empty there would be no room for them.
  s.chunks.resize(static_cast<size_t>(ndims));
  EXPECT_EQ(tl_inq_var_chunking(id, varid, &s.contiguous, s.chunks.data()), TL_OK);
  EXPECT_EQ(tl_inq_var_deflate(id, varid, &s.shuffle, &s.deflate, &s.level), TL_OK);
  EXPECT_EQ(tl_inq_var_fletcher32(id, varid, &s.fletcher32), TL_OK);
  EXPECT_EQ(tl_inq_var_endian(id, varid, &s.endian), TL_OK);
  EXPECT_EQ(tl_inq_var_fill(id, varid, &s.no_fill, &s.fill), TL_OK);
  return s;
}

// ---------------------------------------------------------------------------
// Storage properties survive the file
// ---------------------------------------------------------------------------

struct PropertyCase {
  // Used twice, as the stem of the temporary path and as the suffix of the generated test's name.
  // GoogleTest accepts only letters, digits and underscores there and needs the names to be
  // unique.
  const char *name;
  // Chooses the first dimension: unlimited, or of fixed length 6. It decides the default layout as
  // well, since a variable that can grow cannot be contiguous.
  bool unlimited;
  // Called right after the variable is defined, while its storage can still be changed; its status
  // is asserted, so a refused setting ends the test there.
  int (*define)(int id, int varid);
  Storage expected;  // as reported after reopen
};

// The case of no settings at all, which shows the library's defaults.
int nothing(int, int) { return TL_OK; }
// The three numbers are shuffle, deflate and level. With deflate 0 the filter pipeline holds the
// shuffle alone, yet the variable still has to be chunked.
int shuffle_only(int id, int v) { return tl_def_var_deflate(id, v, 1, 0, 0); }
int deflate_5(int id, int v) { return tl_def_var_deflate(id, v, 1, 1, 5); }
int checksum(int id, int v) { return tl_def_var_fletcher32(id, v, 1); }
// The chunk lengths need not divide the dimensions: 10 is not a multiple of 3, so the last chunk
// of each row of chunks is only partly used.
int chunks_2_3(int id, int v) {
  const size_t chunks[2] = {2, 3};
  return tl_def_var_chunking(id, v, TL_CHUNKED, chunks);
}
int big_endian(int id, int v) { return tl_def_var_endian(id, v, TL_ENDIAN_BIG); }
// A 0 before the pointer leaves filling on and gives the value; no_fill below passes 1, and then
// no value is needed.
int fill_42(int id, int v) {
  const int fill = 42;
  return tl_def_var_fill(id, v, 0, &fill);
}
int no_fill(int id, int v) { return tl_def_var_fill(id, v, 1, nullptr); }

// A variable of 6 x 10 ints (the first dimension unlimited where asked):
// little-endian on reopen unless big, fill -2147483647 unless set; records
// of 40 bytes are chunked by 1638 (64 KiB a chunk), compressed ones by one.
constexpr int kDefaultFill = TL_FILL_INT;
// Ten ints of 4 bytes make a record of 40 bytes, and the integer division drops the rest: 1638
// records are 65520 bytes, 16 short of 64 KiB.
constexpr size_t kRecordsPerChunk = 65536 / 40;
// Each row lists contiguous, shuffle, deflate, level, fletcher32, endian, no_fill, fill and the
// chunk lengths. A filter on a fixed-size variable makes one chunk of its whole shape, {6, 10},
// while the same variable without filters stays contiguous with {0, 0}. In "deflate" the run 0, 1,
// 1, 5 reads as chunked, shuffled, deflated, level 5. The fill of 0 in "no_fill" stands for a
// value that is not compared, as the tests set it to 0 themselves.
const PropertyCase kProperties[] = {
    {"contiguous", false, nothing, {1, 0, 0, 0, 0, 1, 0, kDefaultFill, {0, 0}}},
    {"unlimited", true, nothing, {0, 0, 0, 0, 0, 1, 0, kDefaultFill, {kRecordsPerChunk, 10}}},
    {"shuffle", false, shuffle_only, {0, 1, 0, 0, 0, 1, 0, kDefaultFill, {6, 10}}},
    {"deflate", true, deflate_5, {0, 1, 1, 5, 0, 1, 0, kDefaultFill, {1, 10}}},
    {"fletcher32", false, checksum, {0, 0, 0, 0, 1, 1, 0, kDefaultFill, {6, 10}}},
    {"chunks", false, chunks_2_3, {0, 0, 0, 0, 0, 1, 0, kDefaultFill, {2, 3}}},
    {"big_endian", false, big_endian, {1, 0, 0, 0, 0, 2, 0, kDefaultFill, {0, 0}}},
    {"fill", true, fill_42, {0, 0, 0, 0, 0, 1, 0, 42, {kRecordsPerChunk, 10}}},
    {"no_fill", false, no_fill, {1, 0, 0, 0, 0, 1, 1, 0, {0, 0}}},
};

// Serves the TEST_P below alone. The plain TESTs that share the name Properties do not derive from
// it; they form a suite of their own, while the instances run as Variables/Properties.
class Properties : public ::testing::TestWithParam<PropertyCase> {};

// No data is written, so whatever comes back was carried by the definitions alone. The same
// variable and dimension ids are used before and after the reopen, which makes the test depend on
// ids being given again in definition order.
TEST_P(Properties, SurviveCloseAndReopen) {
  const PropertyCase &c = GetParam();
  const std::string path = temp_path(c.name);
  int id = 0, dims[2] = {0, 0}, v = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "t", c.unlimited ? TL_UNLIMITED : 6, &dims[0]), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 10, &dims[1]), TL_OK);
  ASSERT_EQ(tl_def_var(id, "v", TL_INT, 2, dims, &v), TL_OK);
  ASSERT_EQ(c.define(id, v), TL_OK);
  // There is no tl_enddef before it: the close itself has to write the pending definitions, with
  // their storage settings.
  ASSERT_EQ(tl_close(id), TL_OK);
  ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
  Storage got = storage_of(id, v);
  // Without filling, the value reported beside the flag is of no interest here; setting it to 0
  // lets the whole Storage be compared with the table.
  if (got.no_fill) got.fill = 0;
  EXPECT_EQ(got, c.expected);
  int unlimited = -1;
  EXPECT_EQ(tl_inq_unlimdim(id, &unlimited), TL_OK);
  // The inquiry gives the id of an unlimited dimension, here 0 for the first one defined, and -1
  // when the dimensions are both fixed.
  EXPECT_EQ(unlimited, c.unlimited ? dims[0] : -1);
  EXPECT_EQ(tl_close(id), TL_OK);
}

INSTANTIATE_TEST_SUITE_P(Variables, Properties, ::testing::ValuesIn(kProperties),
                         [](const auto &p) { return std::string(p.param.name); });

// Variables of one file that differ in one property each, twice over, so
// that creation lists shared between equal variables show if they leak.
TEST(Properties, EachVariableKeepsItsOwnInAFileOfMany) {
  const std::string path = temp_path("many_properties");
  int id = 0, fixed = 0, unlimited = 0, x = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "t", 6, &fixed), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "u", TL_UNLIMITED, &unlimited), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 10, &x), TL_OK);
  // Holds pointers into kProperties, which outlives the test. Nine cases taken twice give 18
  // variables, and variable i has the same settings as variable i + 9: v0 and v9 are contiguous,
  // v3 and v12 deflated. Equal variables are thus separated by eight different ones.
  std::vector<const PropertyCase *> order;
  for (int round = 0; round < 2; ++round)
    for (const PropertyCase &c : kProperties) order.push_back(&c);
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Fixed and unlimited variables sit side by side in one file, with the same lengths as in the
    // test of single variables, so the expectations of the table hold unchanged.
    const int dims[2] = {order[i]->unlimited ? unlimited : fixed, x};
    int v = 0;
    ASSERT_EQ(tl_def_var(id, ("v" + std::to_string(i)).c_str(), TL_INT, 2, dims, &v), TL_OK);
    ASSERT_EQ(order[i]->define(id, v), TL_OK);
  }
  ASSERT_EQ(tl_close(id), TL_OK);
  ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
  for (std::size_t i = 0; i < order.size(); ++i) {
    // The position in the list serves as variable id, which works because the variables were
    // defined in that order and nothing else in the file is a variable.
    Storage got = storage_of(id, static_cast<int>(i));
    if (got.no_fill) got.fill = 0;
    EXPECT_EQ(got, order[i]->expected) << order[i]->name << " (variable " << i << ")";
  }
  EXPECT_EQ(tl_close(id), TL_OK);
}

// Works before tl_enddef throughout: the defaults have to be settled when a variable is defined or
// its filters change, not when its dataset is made.
TEST(Properties, DefaultChunkSizesAndCaches) {
  int id = 0, t = 0, y = 0, x = 0, v = 0, w = 0, storage = 0;
  ASSERT_EQ(tl_create(temp_path("chunks").c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "time", TL_UNLIMITED, &t), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "y", 1000, &y), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 1000, &x), TL_OK);
  const int dims[3] = {t, y, x};
  ASSERT_EQ(tl_def_var(id, "v", TL_DOUBLE, 3, dims, &v), TL_OK);
  size_t chunks[3] = {0, 0, 0};
  EXPECT_EQ(tl_inq_var_chunking(id, v, &storage, chunks), TL_OK);
  EXPECT_EQ(storage, TL_CHUNKED);
  EXPECT_EQ(chunks[0], 1u);
  // The unlimited dimension gets one record a chunk and the others share 4 MiB. That is 524288
  // doubles, whose square root is 724.07, so each side becomes 724.
  EXPECT_EQ(chunks[1], 724u);
  EXPECT_EQ(chunks[2], 724u);
  // A chunk of 4 MiB is more than the default cache: the cache takes ten.
  size_t cache = 0, slots = 0;
  EXPECT_EQ(tl_get_var_chunk_cache(id, v, &cache, &slots, nullptr), TL_OK);
  // A chunk takes 724 * 724 * 8 = 4193408 bytes, slightly less than 4 MiB; ten of them give this
  // number.
  EXPECT_EQ(cache, 41934080u);
  EXPECT_EQ(slots, 1048576u);  // recorded as set, whatever HDF5 is given

  int a = 0, b = 0;
  ASSERT_EQ(tl_def_dim(id, "a", 100, &a), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "b", 200, &b), TL_OK);
  // 100 x 200 floats are 80000 bytes of fixed shape, so without filters the variable is contiguous
  // and its chunk lengths are 0. Asking for deflate afterwards has to give it chunks, here a
  // single one of the full shape.
  const int small[2] = {a, b};
  ASSERT_EQ(tl_def_var(id, "w", TL_FLOAT, 2, small, &w), TL_OK);
  EXPECT_EQ(tl_inq_var_chunking(id, w, &storage, chunks), TL_OK);
  EXPECT_EQ(storage, TL_CONTIGUOUS);
  EXPECT_EQ(chunks[0], 0u);
  ASSERT_EQ(tl_def_var_deflate(id, w, 0, 1, 1), TL_OK);
  EXPECT_EQ(tl_inq_var_chunking(id, w, &storage, chunks), TL_OK);
  EXPECT_EQ(chunks[0], 100u);
  EXPECT_EQ(chunks[1], 200u);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// Default chunks of a record variable grow along the unlimited axis to
// 64 KiB unless a filter changes the size of chunks: a compressed chunk
// rewritten with later records moves, and a failed write of it would lose
// the records synced in it, so each record keeps a chunk of its own.
TEST(Properties, DefaultRecordChunksFollowTheFilters) {
  struct Case {
    const char *name;
    // A std::function and not a plain function pointer, because the zstd case captures the level,
    // which a pointer could not hold.
    std::function<int(int, int)> settings;
    // Records per chunk. The variables are one-dimensional doubles, so 64 KiB hold 65536 / 8 =
    // 8192 of them.
    size_t expected;
  };
  // Captured by reference below and passed on by address, so it has to live as long as the cases
  // are called.
  const unsigned level = 3;
  // Shuffle only reorders bytes and the checksum adds a fixed few, so both keep the large default,
  // whereas deflate and zstd give chunks of changing size and fall back to 1. The last two cases
  // guard the order of calls: taking the filter away must bring 8192 back, and lengths given by
  // the caller must outlast a filter set later.
  const std::vector<Case> cases = {
      {"none", [](int, int) { return TL_OK; }, 8192},
      {"deflate", [](int id, int v) { return tl_def_var_deflate(id, v, 0, 1, 1); }, 1},
      {"shuffle", [](int id, int v) { return tl_def_var_deflate(id, v, 1, 0, 0); }, 8192},
      {"fletcher32", [](int id, int v) { return tl_def_var_fletcher32(id, v, 1); }, 8192},
      {"zstd",
       [&](int id, int v) { return tl_def_var_filter(id, v, TL_FILTER_ZSTD, 1, &level); },
       1},
      {"deflate taken away",
       [](int id, int v) {
         // Returns the first failure, so that a refused deflate is not hidden by the success of
         // switching it off.
         const int status = tl_def_var_deflate(id, v, 0, 1, 1);
         return status != TL_OK ? status : tl_def_var_deflate(id, v, 0, 0, 0);
       },
       8192},
      {"given lengths, then deflate",
       [](int id, int v) {
         // One length is enough, passed by its address, because the variable has a single
         // dimension.
         const size_t given = 100;
         const int status = tl_def_var_chunking(id, v, TL_CHUNKED, &given);
         return status != TL_OK ? status : tl_def_var_deflate(id, v, 0, 1, 1);
       },
       100},
  };
  const std::string path = temp_path("record-chunks");
  int id = 0, t = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "time", TL_UNLIMITED, &t), TL_OK);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    int v = 0;
    ASSERT_EQ(tl_def_var(id, ("v" + std::to_string(i)).c_str(), TL_DOUBLE, 1, &t, &v), TL_OK);
    ASSERT_EQ(cases[i].settings(id, v), TL_OK) << cases[i].name;
  }
  // The expectations are read from the reopened file, so they describe the datasets as they were
  // created and not just the settings held in memory.
  ASSERT_EQ(tl_close(id), TL_OK);
  ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    int storage = -1;
    size_t chunk = 0;
    EXPECT_EQ(tl_inq_var_chunking(id, static_cast<int>(i), &storage, &chunk), TL_OK);
    EXPECT_EQ(storage, TL_CHUNKED) << cases[i].name;
    EXPECT_EQ(chunk, cases[i].expected) << cases[i].name;
  }
  EXPECT_EQ(tl_close(id), TL_OK);
}

// Whether HDF5 writes fill values into the dataset's storage when it
// allocates it, by HDF5's own account of the dataset's fill time and value.
bool hdf5_fills_at_allocation(const std::string &path, const char *dataset) {
  H5 file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  H5 data = H5Dopen2(file, dataset, H5P_DEFAULT);
  H5 dcpl = H5Dget_create_plist(data);
  // Testing the last handle covers the earlier ones: a file or dataset that did not open makes the
  // following HDF5 calls fail too. ASSERT macros are ruled out in a function that returns a value,
  // hence the recorded failure and the plain return.
  if (dcpl < 0) {
    ADD_FAILURE() << "no creation list of " << dataset;
    return false;
  }
  // Both start at HDF5's error values, which satisfy neither condition of the result, so a query
  // that fails cannot be taken for filling.
  H5D_fill_time_t when = H5D_FILL_TIME_ERROR;
  H5D_fill_value_t value = H5D_FILL_VALUE_ERROR;
  EXPECT_GE(H5Pget_fill_time(dcpl, &when), 0);
  EXPECT_GE(H5Pfill_value_defined(dcpl, &value), 0);
  // "If set" writes fill values only when the creator gave one; a dataset left at HDF5's own
  // default value is not filled in that mode. A fill time of "never" makes both sides false.
  return when == H5D_FILL_TIME_ALLOC ||
         (when == H5D_FILL_TIME_IFSET && value == H5D_FILL_VALUE_USER_DEFINED);
}

// The fill mode of a dataset holds for the variables defined while it is
// set: those of fixed-size types are made without fill writing; strings,
// the variables defined before, and those given a fill value of their own
// are filled.
TEST(FillMode, VariablesDefinedInNoFillModeAreNeverFilled) {
  const std::string path = temp_path("nofill-mode");
  int id = 0, x = 0, before = 0, after = 0, text = 0, own = 0, later = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 8, &x), TL_OK);
  ASSERT_EQ(tl_def_var(id, "before", TL_INT, 1, &x, &before), TL_OK);
  // Affects the definitions that follow. "before" is defined but not yet written to the file at
  // this point, so its dataset must take the mode from the time of its definition and not from the
  // time of the write.
  ASSERT_EQ(tl_set_fill(id, TL_NOFILL, nullptr), TL_OK);
  ASSERT_EQ(tl_def_var(id, "after", TL_FLOAT, 1, &x, &after), TL_OK);
  ASSERT_EQ(tl_def_var(id, "text", TL_STRING, 1, &x, &text), TL_OK);
  ASSERT_EQ(tl_def_var(id, "own", TL_INT, 1, &x, &own), TL_OK);
  const int five = 5;
  // Giving a value with the flag 0 turns filling on again for this one variable, although the
  // file's mode is still TL_NOFILL.
  ASSERT_EQ(tl_def_var_fill(id, own, 0, &five), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  const size_t index = 0;
  const float value = 1.5f;
  ASSERT_EQ(tl_put_var1_float(id, after, &index, &value), TL_OK);
  ASSERT_EQ(tl_redef(id), TL_OK);
  // Back to filling for "later". The datasets written by the enddef above exist already and have
  // to keep their mode.
  ASSERT_EQ(tl_set_fill(id, TL_FILL, nullptr), TL_OK);
  ASSERT_EQ(tl_def_var(id, "later", TL_INT, 1, &x, &later), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);

  struct Expected {
    const char *name;
    int varid;
    int no_fill;
  };
  const Expected expected[] = {{"before", before, 0},
                               {"after", after, 1},
                               {"text", text, 0},
                               {"own", own, 0},
                               {"later", later, 0}};
  ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK);
  for (const Expected &e : expected) {
    int no_fill = -1;
    EXPECT_EQ(tl_inq_var_fill(id, e.varid, &no_fill, nullptr), TL_OK);
    EXPECT_EQ(no_fill, e.no_fill) << e.name;
  }
  float got = 0;
  // Reads just the element that was written: the others of an unfilled variable have no defined
  // value to compare with.
  EXPECT_EQ(tl_get_var1_float(id, after, &index, &got), TL_OK);
  EXPECT_EQ(got, value);
  int own_fill = 0;
  // Nothing was written to "own" at all, so any index would do; it has to read as the fill value
  // 5.
  const size_t unwritten = 3;
  EXPECT_EQ(tl_get_var1_int(id, own, &unwritten, &own_fill), TL_OK);
  EXPECT_EQ(own_fill, five);
  EXPECT_EQ(tl_close(id), TL_OK);
  // The same question put to HDF5 after the library has closed the file, so that the flag it
  // reports and the way the dataset was really made cannot drift apart. An expected no_fill of 0
  // means filling at allocation.
  for (const Expected &e : expected)
    EXPECT_EQ(hdf5_fills_at_allocation(path, e.name), e.no_fill == 0) << e.name;
}

TEST(Properties, RefusedDefinitions) {
  int id = 0, x = 0, u = 0, v = 0, s = 0, cls = 0;
  ASSERT_EQ(tl_create(temp_path("refused").c_str(), TL_ENHANCED, &id), TL_OK);
  // The length is chosen for the chunk limit below: with two such dimensions and one-byte values,
  // a chunk of the full shape has 65536 * 65536 = 4294967296 bytes, one more than 32 bits can
  // count.
  ASSERT_EQ(tl_def_dim(id, "x", 65536, &x), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "u", TL_UNLIMITED, &u), TL_OK);
  const int dims[2] = {x, x};
  ASSERT_EQ(tl_def_var(id, "v", TL_BYTE, 2, dims, &v), TL_OK);
  ASSERT_EQ(tl_def_var(id, "s", TL_INT, 0, nullptr, &s), TL_OK);
  // Its id is not kept: it is the third variable, so the contiguous layout is refused further down
  // by the literal id 2. A variable that is defined in front of it would break that line.
  ASSERT_EQ(tl_def_var(id, "r", TL_INT, 1, &u, nullptr), TL_OK);
  EXPECT_EQ(tl_def_var_deflate(id, v, 0, 1, 10), TL_ERR_INVALID_ARG);
  EXPECT_EQ(tl_def_var_deflate(id, v, 0, 0, 42), TL_OK);  // the level of deflate 0 is not looked at
  EXPECT_EQ(tl_def_var_deflate(id, s, 0, 1, 1), TL_ERR_INVALID_ARG);  // scalar
  EXPECT_EQ(tl_def_var_fletcher32(id, s, 1), TL_ERR_INVALID_ARG);     // a filter needs chunks
  EXPECT_EQ(tl_def_var_fletcher32(id, s, 0), TL_OK);
  // HDF5 makes no dataset of values of variable length with a checksum.
  int words = 0, ragged = 0, rows = 0;
  ASSERT_EQ(tl_def_var(id, "words", TL_STRING, 1, &x, &words), TL_OK);
  ASSERT_EQ(tl_def_vlen(id, "ragged", TL_INT, &ragged), TL_OK);
  ASSERT_EQ(tl_def_var(id, "rows", ragged, 1, &x, &rows), TL_OK);
  EXPECT_EQ(tl_def_var_fletcher32(id, words, 1), TL_ERR_INVALID_ARG);
  EXPECT_EQ(tl_def_var_fletcher32(id, rows, 1), TL_ERR_INVALID_ARG);
  EXPECT_EQ(tl_def_var_deflate(id, words, 1, 1, 1), TL_OK);  // optional filters are made
  // The first has an empty chunk, the second reaches 4 GiB, beyond what an HDF5 chunk may hold;
  // the two share one error code.
  const size_t zero[2] = {0, 1}, huge[2] = {65536, 65536};
  EXPECT_EQ(tl_def_var_chunking(id, v, TL_CHUNKED, zero), TL_ERR_BAD_CHUNK);
  EXPECT_EQ(tl_def_var_chunking(id, v, TL_CHUNKED, huge), TL_ERR_BAD_CHUNK);
  EXPECT_EQ(tl_def_var_chunking(id, 2, TL_CONTIGUOUS, nullptr), TL_ERR_INVALID_ARG);  // unlimited
  // The preemption has to lie between 0 and 1. The next line passes a NaN, which compares false
  // with both bounds, so a check that only looks for values outside them would let it through.
  EXPECT_EQ(tl_set_chunk_cache(1, 1, 1.5f), TL_ERR_INVALID_ARG);
  EXPECT_EQ(tl_set_var_chunk_cache(id, v, 1, 1, 0.0f / 0.0f), TL_ERR_INVALID_ARG);
  // One dimension more than the 32 that an HDF5 dataspace can have. The same dimension is
  // repeated, which is no reason for refusal in itself, as v shows with two.
  EXPECT_EQ(tl_def_var(id, "many", TL_INT, 33, std::vector<int>(33, x).data(), nullptr),
            TL_ERR_MAX_DIMS);
  EXPECT_EQ(tl_def_var(id, "x", TL_INT, 1, &x, nullptr), TL_OK);  // the coordinate variable
  EXPECT_EQ(tl_def_var(id, "x", TL_INT, 1, &x, nullptr), TL_ERR_NAME_IN_USE);
  EXPECT_EQ(tl_var_par_access(id, v, TL_COLLECTIVE), TL_ERR_NO_PAR);
  // From here the datasets exist, and HDF5 fixes layout and fill value at creation; the two calls
  // below are refused although their arguments are valid.
  ASSERT_EQ(tl_enddef(id), TL_OK);
  const int fill = 3;
  EXPECT_EQ(tl_def_var_fill(id, v, 0, &fill), TL_ERR_LATE_DEF);
  EXPECT_EQ(tl_def_var_chunking(id, v, TL_CONTIGUOUS, nullptr), TL_ERR_LATE_DEF);
  // Here v stops being a variable id and receives the fill value of s, while cls takes the no-fill
  // flag; neither can be used as before after this line.
  EXPECT_EQ(tl_inq_var_fill(id, s, &cls, &v), TL_OK);
  EXPECT_EQ(v, TL_FILL_INT);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// Asks a classic file the questions made for enhanced ones. The answers have to be neutral, not
// errors, so that callers need not know the format, whereas setting a filter is refused.
TEST(Properties, ClassicDatasetsReportContiguousStorage) {
  int id = 0, x = 0, v = 0;
  ASSERT_EQ(tl_create(temp_path("classic").c_str(), 0, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 3, &x), TL_OK);
  ASSERT_EQ(tl_def_var(id, "v", TL_SHORT, 1, &x, &v), TL_OK);
  const short fill = 7;
  // A classic file has no other place for a fill value than this attribute, so the fill inquiry
  // below has to take it from there.
  ASSERT_EQ(tl_put_att_short(id, v, "_FillValue", TL_SHORT, 1, &fill), TL_OK);
  Storage got = storage_of(id, v);
  EXPECT_EQ(got.contiguous, 1);
  EXPECT_EQ(got.chunks, std::vector<size_t>{0});
  EXPECT_EQ(got.shuffle + got.deflate + got.fletcher32 + got.endian + got.no_fill, 0);
  // A short fills just two bytes of the int in Storage; the cast drops the others before
  // comparing.
  EXPECT_EQ(static_cast<short>(got.fill), 7);
  EXPECT_EQ(tl_def_var_deflate(id, v, 1, 1, 1), TL_ERR_NOT_TL4);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// Bytes in the file and filters, as the layout (classic) and HDF5's own
// accounting (enhanced) give them.
struct Stored {
  unsigned long long bytes = 0;
  // The filter ids in the order in which they are applied when writing.
  std::vector<unsigned> filters;
  bool operator==(const Stored &) const = default;
};

// Makes one comparable value of the byte count and the filter list. The array has room for
// TL_MAX_FILTERS ids, the most the inquiry may return.
Stored stored(int id, int varid) {
  Stored s;
  int n = -1;
  unsigned ids[TL_MAX_FILTERS] = {0};
  EXPECT_EQ(tl_inq_var_storage(id, varid, &s.bytes, &n, ids), TL_OK);
  // A failed inquiry leaves n at -1, which is cut to 0, since a negative count would put the end
  // of the range before its beginning.
  s.filters.assign(ids, ids + std::max(n, 0));
  return s;
}

TEST(Properties, StoredBytesAndFiltersOfEachFormat) {
  // Classic: a fixed variable padded to 4 bytes, a record variable by its
  // records.
  int id = 0, x = 0, rec = 0, fixed = 0, records = 0;
  const std::string classic = temp_path("classic");
  ASSERT_EQ(tl_create(classic.c_str(), TL_CLOBBER, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "rec", TL_UNLIMITED, &rec), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 3, &x), TL_OK);
  const int rec_x[] = {rec, x};
  ASSERT_EQ(tl_def_var(id, "fixed", TL_SHORT, 1, &x, &fixed), TL_OK);
  ASSERT_EQ(tl_def_var(id, "records", TL_INT, 2, rec_x, &records), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  const int values[6] = {1, 2, 3, 4, 5, 6};
  const size_t start[] = {0, 0}, count[] = {2, 3};
  // The record dimension grows to 2 here; before this write the record variable would take no
  // bytes.
  ASSERT_EQ(tl_put_vara_int(id, records, start, count, values), TL_OK);
  // Three shorts are 6 bytes, padded to 8. The record variable has 2 records of 3 ints, 2 * 12 =
  // 24 bytes, and needs no padding.
  EXPECT_EQ(stored(id, fixed), (Stored{8, {}}));
  EXPECT_EQ(stored(id, records), (Stored{24, {}}));
  EXPECT_EQ(tl_inq_var_storage(id, TL_GLOBAL, nullptr, nullptr, nullptr), TL_ERR_NO_VAR);
  EXPECT_EQ(tl_close(id), TL_OK);

  // Enhanced: contiguous values as they are, compressed chunks as stored,
  // nothing for chunks never written; filters in pipeline order, before
  // enddef as they will be.
  int n = 0, plain = 0, packed = 0, empty = 0;
  const std::string enhanced = temp_path("enhanced");
  ASSERT_EQ(tl_create(enhanced.c_str(), TL_CLOBBER | TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "n", 10000, &n), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "rec", TL_UNLIMITED, &rec), TL_OK);
  ASSERT_EQ(tl_def_var(id, "plain", TL_DOUBLE, 1, &n, &plain), TL_OK);
  ASSERT_EQ(tl_def_var(id, "packed", TL_INT, 1, &n, &packed), TL_OK);
  ASSERT_EQ(tl_def_var_deflate(id, packed, 1, 1, 5), TL_OK);
  ASSERT_EQ(tl_def_var_fletcher32(id, packed, 1), TL_OK);
  ASSERT_EQ(tl_def_var(id, "empty", TL_FLOAT, 1, &rec, &empty), TL_OK);
  // The order in which the filters run on writing: shuffle first, since it helps deflate, and the
  // checksum last, so that it covers the bytes as they are stored.
  const std::vector<unsigned> pipeline{TL_FILTER_SHUFFLE, TL_FILTER_DEFLATE, TL_FILTER_FLETCHER32};
  EXPECT_EQ(stored(id, packed), (Stored{0, pipeline}));
  ASSERT_EQ(tl_enddef(id), TL_OK);
  const std::vector<double> doubles(10000, 0.5);
  const std::vector<int> ints(10000, 7);
  ASSERT_EQ(tl_put_var_double(id, plain, doubles.data()), TL_OK);
  ASSERT_EQ(tl_put_var_int(id, packed, ints.data()), TL_OK);
  // The sizes are asked for after a reopen because HDF5 keeps chunks in its cache and compresses
  // them when they leave it; by then each has its final size in the file.
  ASSERT_EQ(tl_close(id), TL_OK);
  ASSERT_EQ(tl_open(enhanced.c_str(), TL_READONLY, &id), TL_OK);
  EXPECT_EQ(stored(id, plain), (Stored{80000, {}}));
  const Stored compressed = stored(id, packed);
  // Bounds and not an exact number, as the compressed size depends on the zlib in use; a tenth of
  // the 40000 bytes is easily met by one repeated value.
  EXPECT_GT(compressed.bytes, 0u);
  EXPECT_LT(compressed.bytes, 4000u);  // 40000 bytes of one value
  EXPECT_EQ(compressed.filters, pipeline);
  EXPECT_EQ(stored(id, empty), (Stored{0, {}}));
  EXPECT_EQ(tl_close(id), TL_OK);
}

// A filter other writers apply is reported by its id even though the
// library applies no such filter itself.
TEST(Properties, StoredFiltersOfAnotherWriter) {
  const std::string path = temp_path("foreign");
  // HDF5 would look for the filter among its plugins, loading each.
  unsigned plugins = 0;
  // The loading state belongs to the whole process, so it is kept here and set again on the last
  // line for the tests that run afterwards.
  ASSERT_GE(H5PLget_loading_state(&plugins), 0);
  ASSERT_GE(H5PLset_loading_state(0), 0);
  {
    H5 file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hsize_t extent = 100, chunk = 10;
    H5 space = H5Screate_simple(1, &extent, nullptr);
    H5 dcpl = H5Pcreate(H5P_DATASET_CREATE);
    ASSERT_GE(H5Pset_chunk(dcpl, 1, &chunk), 0);
    // An id of HDF5's range for testing, for which no filter is installed;
    // optional, so that HDF5 need not have it.
    const unsigned testing_filter = 300;
    ASSERT_GE(H5Pset_filter(dcpl, testing_filter, H5Z_FLAG_OPTIONAL, 0, nullptr), 0);
    ASSERT_GE(H5Pset_fletcher32(dcpl), 0);
    H5 dataset = H5Dcreate2(file, "v", H5T_NATIVE_INT, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    ASSERT_GE(dataset, 0);
  }
  int id = 0, v = 0;
  ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK);
  ASSERT_EQ(tl_inq_varid(id, "v", &v), TL_OK);
  // No value was written, so no chunk is stored and the size is 0. The filters come in the order
  // they were added, the unknown one before the checksum.
  EXPECT_EQ(stored(id, v), (Stored{0, {300, TL_FILTER_FLETCHER32}}));
  EXPECT_EQ(tl_close(id), TL_OK);
  EXPECT_GE(H5PLset_loading_state(plugins), 0);
}

// ---------------------------------------------------------------------------
// The classic model
// ---------------------------------------------------------------------------

TEST(ClassicModel, RefusesWhatTheClassicFormatCannotHold) {
  const std::string path = temp_path("strict");
  int id = 0, t = 0, x = 0, grp = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED | TL_CLASSIC_MODEL, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "t", TL_UNLIMITED, &t), TL_OK);
  EXPECT_EQ(tl_def_dim(id, "u", TL_UNLIMITED, nullptr), TL_ERR_UNLIMIT);
  // 2147483648 is 2 to the 31st, one above the largest signed 32-bit number. An optional id
  // pointer is left null in these refused calls.
  EXPECT_EQ(tl_def_dim(id, "big", 2147483648u, nullptr), TL_ERR_DIM_SIZE);
  ASSERT_EQ(tl_def_dim(id, "x", 4, &x), TL_OK);
  // A 64-bit integer type is refused for a variable, and further down for an attribute, with the
  // same error as a child group: none of them exists in the classic data model.
  EXPECT_EQ(tl_def_var(id, "w", TL_INT64, 1, &x, nullptr), TL_ERR_STRICT_TL3);
  EXPECT_EQ(tl_def_grp(id, "g", &grp), TL_ERR_STRICT_TL3);
  const long long wide = 1;
  EXPECT_EQ(tl_put_att_longlong(id, TL_GLOBAL, "w", TL_INT64, 1, &wide), TL_ERR_STRICT_TL3);
  int v = -1;
  ASSERT_EQ(tl_def_var(id, "v", TL_BYTE, 1, &x, &v), TL_OK);
  ASSERT_EQ(tl_put_att_text(id, TL_GLOBAL, "title", 4, "abcd"), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  // After enddef the classic model insists on an explicit tl_redef for new definitions;
  // DimensionNamedLikeAnExistingVariable shows that an enhanced file without the model takes them
  // at once.
  EXPECT_EQ(tl_def_dim(id, "y", 2, nullptr), TL_ERR_NOT_IN_DEFINE);
  EXPECT_EQ(tl_def_var(id, "z", TL_INT, 1, &x, nullptr), TL_ERR_NOT_IN_DEFINE);
  // The attribute holds 4 characters. Nine would need more room and are refused, three fit and are
  // accepted in data mode.
  EXPECT_EQ(tl_put_att_text(id, TL_GLOBAL, "title", 9, "too long!"), TL_ERR_NOT_IN_DEFINE);
  EXPECT_EQ(tl_put_att_text(id, TL_GLOBAL, "title", 3, "abc"), TL_OK);  // not growing
  EXPECT_EQ(tl_del_att(id, TL_GLOBAL, "title"), TL_ERR_NOT_IN_DEFINE);
  EXPECT_EQ(tl_rename_dim(id, x, "x_renamed_longer"), TL_OK);  // renames work in data mode
  // Unsigned bytes keep their bits in a byte variable.
  const unsigned char ub = 200;
  const size_t at = 0;
  // 200 is above 127, the largest signed byte, yet no range error is expected.
  EXPECT_EQ(tl_put_var1_ubyte(id, v, &at, &ub), TL_OK);
  ASSERT_EQ(tl_redef(id), TL_OK);
  EXPECT_EQ(tl_close(id), TL_OK);  // closing in define mode writes the definitions
  ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
  EXPECT_EQ(name_of_dim(id, x), "x_renamed_longer");
  EXPECT_EQ(tl_close(id), TL_OK);
}

// ---------------------------------------------------------------------------
// Dimensions
// ---------------------------------------------------------------------------

TEST(Dimensions, IdsVisibilityAndUnlimitedLengths) {
  const std::string path = temp_path("dims");
  int id = 0, grp = 0, a = 0, b = 0, x = 0, y = 0, hidden = 0, v = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "a", TL_UNLIMITED, &a), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "b", TL_UNLIMITED, &b), TL_OK);
  // The group comes between the definitions of dimensions on purpose, so that the ids show one
  // count running through root and child: a 0, b 1, y 2, x 3.
  ASSERT_EQ(tl_def_grp(id, "g", &grp), TL_OK);
  ASSERT_EQ(tl_def_dim(grp, "y", 3, &y), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 4, &x), TL_OK);
  EXPECT_EQ(std::vector<int>({a, b, y, x}), std::vector<int>({0, 1, 2, 3}));  // ids count file-wide
  ASSERT_EQ(tl_def_dim(grp, "x", 9, &hidden), TL_OK);  // hides the root's x below g
  int found = -1, count = 0, ids[2] = {-1, -1};
  // A name is looked up in the group itself and then in its parents: x finds the group's own
  // dimension, a the root's. The search does not go down, so the root does not know y.
  EXPECT_EQ(tl_inq_dimid(grp, "x", &found), TL_OK);
  EXPECT_EQ(found, hidden);
  EXPECT_EQ(tl_inq_dimid(grp, "a", &found), TL_OK);
  EXPECT_EQ(found, a);
  EXPECT_EQ(tl_inq_dimid(id, "y", &found), TL_ERR_BAD_DIM);
  EXPECT_EQ(tl_inq_unlimdims(id, &count, ids), TL_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(ids[0], b);  // newest first
  EXPECT_EQ(tl_inq_unlimdim(grp, &found), TL_OK);
  EXPECT_EQ(found, b);                                    // from the parent
  EXPECT_EQ(tl_rename_dim(grp, a, "c"), TL_ERR_BAD_DIM);  // a belongs to the root

  // Mixes a dimension inherited from the root with one of the group itself; the length of the
  // first has to grow through a variable that the root does not hold.
  const int dims[2] = {a, y};
  ASSERT_EQ(tl_def_var(grp, "v", TL_INT, 2, dims, &v), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  EXPECT_EQ(length_of(id, a), 0u);
  std::vector<int> values(15, 5);
  const size_t start[2] = {0, 0}, edge[2] = {5, 3};
  // Five records of three values use up the 15 ints and raise the length of a from 0 to 5, as seen
  // from either group.
  ASSERT_EQ(tl_put_vara_int(grp, v, start, edge, values.data()), TL_OK);
  EXPECT_EQ(length_of(id, a), 5u);
  EXPECT_EQ(length_of(grp, a), 5u);
  EXPECT_EQ(tl_close(id), TL_OK);

  ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
  // The group's id is asked for again after the reopen, while dimension and variable ids are used
  // as they were, since the file has to preserve those.
  ASSERT_EQ(tl_inq_grp_tlid(id, "g", &grp), TL_OK);
  EXPECT_EQ(length_of(id, a), 5u);
  EXPECT_EQ(name_of_dim(grp, y), "y");
  EXPECT_EQ(name_of_dim(grp, hidden), "x");
  EXPECT_EQ(length_of(grp, hidden), 9u);
  EXPECT_EQ(length_of(id, x), 4u);
  int vdims[2] = {-1, -1};
  EXPECT_EQ(tl_inq_vardimid(grp, v, vdims), TL_OK);
  EXPECT_EQ(vdims[0], a);
  EXPECT_EQ(vdims[1], y);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// Coordinate variables defined out of the order of their dimensions, and
// one that takes the place of a dimension-only scale written earlier.
TEST(Dimensions, CoordinateVariablesKeepIdsAndScales) {
  const std::string path = temp_path("coords");
  int id = 0, t = 0, x = 0, vx = 0, vt = 0, data = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "t", 2, &t), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 3, &x), TL_OK);
  const int both[2] = {t, x};
  // Defined before the coordinate variables it depends on, so that order of definition, order of
  // datasets and dimension ids all differ.
  ASSERT_EQ(tl_def_var(id, "data", TL_FLOAT, 2, both, &data), TL_OK);
  ASSERT_EQ(tl_def_var(id, "x", TL_DOUBLE, 1, &x, &vx), TL_OK);
  // Writes a dimension-only scale for t, whereas the variable x is itself the scale of its
  // dimension.
  ASSERT_EQ(tl_enddef(id), TL_OK);
  const double xs[3] = {1, 2, 3};
  ASSERT_EQ(tl_put_var_double(id, vx, xs), TL_OK);
  ASSERT_EQ(tl_redef(id), TL_OK);
  ASSERT_EQ(tl_def_var(id, "t", TL_DOUBLE, 1, &t, &vt), TL_OK);  // t's scale was written already
  ASSERT_EQ(tl_close(id), TL_OK);

  ASSERT_EQ(tl_open(path.c_str(), TL_WRITE, &id), TL_OK);
  // The literal ids check the definition order: t keeps 0 although its present dataset was made in
  // the second round, after those of x and data.
  EXPECT_EQ(name_of_dim(id, 0), "t");
  EXPECT_EQ(name_of_dim(id, 1), "x");
  int dims[2] = {-1, -1};
  EXPECT_EQ(tl_inq_vardimid(id, data, dims), TL_OK);
  EXPECT_EQ(dims[0], t);
  EXPECT_EQ(dims[1], x);
  double back[3] = {0};
  EXPECT_EQ(tl_get_var_double(id, vx, back), TL_OK);
  EXPECT_EQ(back[2], 3);
  EXPECT_EQ(tl_close(id), TL_OK);

  // The data variable hangs on t's coordinate variable now.
  H5 file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  // Axis 0 of data was attached to the old scale of t. Had the replacement not moved the
  // attachment, the dimension of an already stored variable would be lost.
  H5 dset = H5Dopen2(file, "data", H5P_DEFAULT), scale = H5Dopen2(file, "t", H5P_DEFAULT);
  EXPECT_GT(H5DSis_attached(dset, scale, 0), 0);
  char scale_name[64] = {0};
  H5DSget_scale_name(scale, scale_name, sizeof scale_name);
  EXPECT_STREQ(scale_name, "t");
}

TEST(Dimensions, RenamesAreWrittenAndKeepPairsTogether) {
  const std::string path = temp_path("renames");
  int id = 0, a = 0, x = 0, vx = 0, v = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "a", 2, &a), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 3, &x), TL_OK);
  ASSERT_EQ(tl_def_var(id, "x", TL_INT, 1, &x, &vx), TL_OK);
  const int dims[2] = {a, x};
  ASSERT_EQ(tl_def_var(id, "v", TL_INT, 2, dims, &v), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  const int xs[3] = {7, 8, 9};
  ASSERT_EQ(tl_put_var_int(id, vx, xs), TL_OK);
  EXPECT_EQ(tl_rename_dim(id, a, "b"), TL_OK);
  // Just the last name may reach the file: the scale is still stored as "a", or already as "b",
  // and has to end up as "c" either way.
  EXPECT_EQ(tl_rename_dim(id, a, "c"), TL_OK);  // twice before a write
  // Refused because another dimension has the name; the next line is refused because another
  // variable has it.
  EXPECT_EQ(tl_rename_dim(id, a, "x"), TL_ERR_NAME_IN_USE);
  EXPECT_EQ(tl_rename_var(id, v, "x"), TL_ERR_NAME_IN_USE);
  // A coordinate variable and its dimension are tied by having one name, so renaming one without
  // the other would break the pair.
  EXPECT_EQ(tl_rename_var(id, vx, "lon"), TL_OK);  // its dimension follows
  EXPECT_EQ(name_of_dim(id, x), "lon");
  EXPECT_EQ(tl_close(id), TL_OK);

  ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
  EXPECT_EQ(name_of_dim(id, a), "c");
  EXPECT_EQ(name_of_dim(id, x), "lon");
  // Variables are found by name here, because a rename may change their order and with it their
  // ids. The dimension ids a and x are still used directly, as they must not change.
  int found = -1;
  EXPECT_EQ(tl_inq_varid(id, "lon", &found), TL_OK);
  int back[3] = {0};
  EXPECT_EQ(tl_get_var_int(id, found, back), TL_OK);
  EXPECT_EQ(back[0], 7);
  // A renamed dataset comes last in the file's order now.
  int dims_back[2] = {-1, -1};
  EXPECT_EQ(tl_inq_varid(id, "v", &v), TL_OK);
  EXPECT_EQ(tl_inq_vardimid(id, v, dims_back), TL_OK);
  EXPECT_EQ(dims_back[1], x);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// A variable named like a dimension defined after it moves aside for the
// dimension's scale; the names stay as the caller gave them.
// Names a written scale leaves are free at once: for a new group, for a
// variable renamed, and for another dimension, also when two dimensions
// swap their names.
TEST(Dimensions, NamesLeftByRenamesCanBeTakenBeforeTheNextWrite) {
  const std::string path = temp_path("renames_then_reuse");
  int id = 0, b = 0, a = 0, t = 0, grp = 0, w = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "b", 2, &b), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "a", 3, &a), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "t", 4, &t), TL_OK);
  // The id of this dimension is stored in grp for want of another variable and is overwritten by
  // tl_def_grp later; that is why it is addressed as 3 afterwards.
  ASSERT_EQ(tl_def_dim(id, "u", 5, &grp), TL_OK);
  ASSERT_EQ(tl_def_var(id, "w", TL_INT, 0, nullptr, &w), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  ASSERT_EQ(tl_redef(id), TL_OK);
  // The swap goes through the spare name "c", since at no moment may two dimensions share a name.
  // All three renames come before a write, while the file still has the scales as "b" and "a", so
  // writing them one by one in definition order would collide.
  ASSERT_EQ(tl_rename_dim(id, a, "c"), TL_OK);
  ASSERT_EQ(tl_rename_dim(id, b, "a"), TL_OK);
  ASSERT_EQ(tl_rename_dim(id, a, "b"), TL_OK);  // b and a swapped, defined in that order
  ASSERT_EQ(tl_rename_dim(id, t, "x"), TL_OK);
  ASSERT_EQ(tl_def_grp(id, "t", &grp), TL_OK);
  ASSERT_EQ(tl_rename_dim(id, 3, "v"), TL_OK);
  ASSERT_EQ(tl_rename_var(id, w, "u"), TL_OK);
  EXPECT_EQ(tl_close(id), TL_OK);

  ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
  // The lengths show which dimension is which: the one defined as "b" has length 2 and is now
  // called "a", the other has length 3 and is called "b".
  EXPECT_EQ(name_of_dim(id, b), "a");
  EXPECT_EQ(length_of(id, b), 2u);
  EXPECT_EQ(name_of_dim(id, a), "b");
  EXPECT_EQ(length_of(id, a), 3u);
  EXPECT_EQ(name_of_dim(id, t), "x");
  EXPECT_EQ(tl_inq_grp_tlid(id, "t", &grp), TL_OK);
  EXPECT_EQ(name_of_dim(id, 3), "v");
  int found = -1;
  EXPECT_EQ(tl_inq_varid(id, "u", &found), TL_OK);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// A coordinate variable defined after its dimension's scale was written,
// renamed with its dimension before its own dataset exists.
TEST(Dimensions, RenamedPairWhoseScaleIsWrittenAndVariableIsNot) {
  const std::string path = temp_path("pair_rename_before_write");
  int id = 0, g = 0, v = 0, grp = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "g", 3, &g), TL_OK);
  // Puts a scale named "g" into the file before there is a variable of that name; without this
  // write the rename below would have no stored name to deal with.
  ASSERT_EQ(tl_enddef(id), TL_OK);
  ASSERT_EQ(tl_redef(id), TL_OK);
  ASSERT_EQ(tl_def_var(id, "g", TL_INT, 1, &g, &v), TL_OK);
  // Renames the new variable with it, though that has no dataset yet. The old name must be given
  // up at once, since the group defined next takes it.
  ASSERT_EQ(tl_rename_dim(id, g, "t"), TL_OK);
  ASSERT_EQ(tl_def_grp(id, "g", &grp), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  const int values[3] = {4, 5, 6};
  ASSERT_EQ(tl_put_var_int(id, v, values), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);

  ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
  EXPECT_EQ(name_of_dim(id, g), "t");
  int found = -1, back[3] = {0, 0, 0};
  ASSERT_EQ(tl_inq_varid(id, "t", &found), TL_OK);
  EXPECT_EQ(tl_get_var_int(id, found, back), TL_OK);
  EXPECT_EQ(back[2], 6);
  EXPECT_EQ(tl_inq_grp_tlid(id, "g", &grp), TL_OK);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// A coordinate variable made after its dimension's scale was written takes
// the scale's place in the file; the dimensions keep their definition order.
TEST(Dimensions, DefinitionOrderSurvivesAReplacedScale) {
  const std::string path = temp_path("order_after_replaced_scale");
  int id = 0, a = 0, b = 0, va = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "a", TL_UNLIMITED, &a), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "b", TL_UNLIMITED, &b), TL_OK);
  // Writes both scales. The variable defined afterwards gets a new dataset in place of the first
  // one, created later than that of b, so the order of creation in the file no longer matches the
  // order of definition.
  ASSERT_EQ(tl_enddef(id), TL_OK);
  ASSERT_EQ(tl_redef(id), TL_OK);
  ASSERT_EQ(tl_def_var(id, "a", TL_INT, 1, &a, &va), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);

  ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
  // The two inquiries answer differently when there are several unlimited dimensions: tl_inq gives
  // the earliest, tl_inq_unlimdim the newest. Together they catch a swap of a and b.
  int earliest = -1, newest = -1, ndims = 0, ids[2] = {-1, -1};
  EXPECT_EQ(tl_inq(id, nullptr, nullptr, nullptr, &earliest), TL_OK);
  EXPECT_EQ(earliest, a);
  EXPECT_EQ(tl_inq_unlimdim(id, &newest), TL_OK);
  EXPECT_EQ(newest, b);
  EXPECT_EQ(tl_inq_dimids(id, &ndims, ids, 0), TL_OK);
  EXPECT_EQ(ids[0], a);
  EXPECT_EQ(ids[1], b);
  EXPECT_EQ(tl_close(id), TL_OK);
}

TEST(Dimensions, DimensionNamedLikeAnExistingVariable) {
  const std::string path = temp_path("clash");
  int id = 0, y = 0, v = 0, x = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "y", 2, &y), TL_OK);
  // Not a coordinate variable, despite a name that a dimension gets later: it lies on y, and the
  // later x has another length.
  ASSERT_EQ(tl_def_var(id, "x", TL_INT, 1, &y, &v), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  const int values[2] = {4, 5};
  ASSERT_EQ(tl_put_var_int(id, v, values), TL_OK);
  // Made in data mode without tl_redef. The name is already that of a stored dataset with data,
  // which has to make room for the scale without losing its values.
  ASSERT_EQ(tl_def_dim(id, "x", 6, &x), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);
  ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
  int found = -1, back[2] = {0, 0};
  EXPECT_EQ(tl_inq_varid(id, "x", &found), TL_OK);
  EXPECT_EQ(tl_get_var_int(id, found, back), TL_OK);
  EXPECT_EQ(back[1], 5);
  // Reuses found, now for a dimension id; variables and dimensions have separate names for the
  // caller, so "x" is found as both.
  EXPECT_EQ(tl_inq_dimid(id, "x", &found), TL_OK);
  EXPECT_EQ(length_of(id, found), 6u);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// A dimension's scale is a dataset under the dimension's name: a child
// group or a type of that name in the same group would take its place and
// fail every later write of the file.
TEST(Dimensions, NamesOfGroupsAndTypesAreNotScaleNames) {
  const std::string path = temp_path("scale_names");
  int id = 0, g = 0, t = 0, d = 0, x = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_grp(id, "g", &g), TL_OK);
  ASSERT_EQ(tl_def_opaque(id, 4, "t", &t), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 2, &x), TL_OK);
  // The check runs both ways: a dimension may not take the name of a group or type, by definition
  // or by rename, and below a group or type may not take the name of the dimension x.
  EXPECT_EQ(tl_def_dim(id, "g", 2, &d), TL_ERR_NAME_IN_USE);
  EXPECT_EQ(tl_def_dim(id, "t", 2, &d), TL_ERR_NAME_IN_USE);
  EXPECT_EQ(tl_rename_dim(id, x, "g"), TL_ERR_NAME_IN_USE);
  EXPECT_EQ(tl_def_grp(id, "x", &d), TL_ERR_NAME_IN_USE);
  EXPECT_EQ(tl_def_opaque(id, 4, "x", &d), TL_ERR_NAME_IN_USE);
  EXPECT_EQ(tl_def_dim(g, "g", 3, &d), TL_OK);  // the child's own dimension is inside it
  ASSERT_EQ(tl_close(id), TL_OK);
  ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
  int ndims = 0;
  EXPECT_EQ(tl_inq_ndims(id, &ndims), TL_OK);
  // Counts x alone: the refused definitions have left nothing behind, and the dimension inside the
  // child group is not the root's.
  EXPECT_EQ(ndims, 1);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// Unwritten values of a compound variable read as its fill value, before
// and after the file is closed.
TEST(Variables, FillValueOfACompoundVariable) {
  const std::string path = temp_path("compound-fill");
  int id = 0, x = 0, pair = 0, v = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 3, &x), TL_OK);
  ASSERT_EQ(tl_def_compound(id, 8, "pair", &pair), TL_OK);
  // Two ints at offsets 0 and 4 fill the 8 bytes of the type without a gap, so an int[2] has the
  // same layout and can serve as a value in the calls below.
  ASSERT_EQ(tl_insert_compound(id, pair, "a", 0, TL_INT), TL_OK);
  ASSERT_EQ(tl_insert_compound(id, pair, "b", 4, TL_INT), TL_OK);
  ASSERT_EQ(tl_def_var(id, "v", pair, 1, &x, &v), TL_OK);
  const int fill[2] = {7, 8}, one[2] = {1, 2};
  ASSERT_EQ(tl_def_var_fill(id, v, 0, fill), TL_OK);
  const size_t middle = 1;
  ASSERT_EQ(tl_put_var1(id, v, &middle, one), TL_OK);
  // Three pairs laid flat: the middle one was written as 1, 2 and those around it show the fill
  // value 7, 8.
  const std::vector<int> expected = {7, 8, 1, 2, 7, 8};
  std::vector<int> back(6, 0);
  EXPECT_EQ(tl_get_var(id, v, back.data()), TL_OK);
  EXPECT_EQ(back, expected);
  ASSERT_EQ(tl_close(id), TL_OK);
  ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
  int no_fill = -1, stored[2] = {0, 0};
  EXPECT_EQ(tl_inq_var_fill(id, v, &no_fill, stored), TL_OK);
  EXPECT_EQ(no_fill, 0);
  EXPECT_EQ(stored[1], 8);
  back.assign(6, 0);
  EXPECT_EQ(tl_get_var(id, v, back.data()), TL_OK);
  EXPECT_EQ(back, expected);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// A fill value can no longer change once the dataset exists: the data
// stays.
TEST(Variables, FillValueOfAStoredVariableIsRefused) {
  const std::string path = temp_path("late-fill");
  int id = 0, x = 0, v = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 2, &x), TL_OK);
  ASSERT_EQ(tl_def_var(id, "v", TL_INT, 1, &x, &v), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  const int values[2] = {1, 2};
  ASSERT_EQ(tl_put_var_int(id, v, values), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);
  ASSERT_EQ(tl_open(path.c_str(), TL_WRITE, &id), TL_OK);
  const int fill = 9;
  // Setting this attribute is another way of setting the fill value, so it has to obey the same
  // limit: the dataset was created with its fill value and cannot take a new one.
  EXPECT_EQ(tl_put_att_int(id, v, "_FillValue", TL_INT, 1, &fill), TL_ERR_LATE_FILL);
  EXPECT_EQ(tl_close(id), TL_OK);
  ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
  int back[2] = {0, 0};
  EXPECT_EQ(tl_get_var_int(id, v, back), TL_OK);
  EXPECT_EQ(back[1], 2);
  EXPECT_EQ(tl_close(id), TL_OK);
}

TEST(Variables, CopyBetweenFormats) {
  int in = 0, out = 0, x = 0, v = 0, w = 0;
  ASSERT_EQ(tl_create(temp_path("copy-in").c_str(), TL_ENHANCED, &in), TL_OK);
  ASSERT_EQ(tl_create(temp_path("copy-out").c_str(), 0, &out), TL_OK);
  ASSERT_EQ(tl_def_dim(in, "x", 3, &x), TL_OK);
  ASSERT_EQ(tl_def_dim(out, "x", 3, nullptr), TL_OK);
  ASSERT_EQ(tl_def_var(in, "v", TL_SHORT, 1, &x, &v), TL_OK);
  // Has no counterpart in the classic format, so its copy has to fail, while the short v can be
  // copied with its attribute and data.
  ASSERT_EQ(tl_def_var(in, "w", TL_UINT64, 1, &x, &w), TL_OK);
  ASSERT_EQ(tl_put_att_text(in, v, "units", 1, "m"), TL_OK);
  const short values[3] = {-1, 0, 1};
  ASSERT_EQ(tl_put_var_short(in, v, values), TL_OK);
  EXPECT_EQ(tl_copy_var(in, v, out), TL_OK);
  EXPECT_EQ(tl_copy_var(in, w, out), TL_ERR_NOT_TL4);
  short back[3] = {0};
  EXPECT_EQ(tl_get_var_short(out, 0, back), TL_OK);
  EXPECT_EQ(back[0], -1);
  // Attribute text comes without a terminating zero; the second, zeroed char turns the single "m"
  // into a C string.
  char units[2] = {0};
  EXPECT_EQ(tl_get_att_text(out, 0, "units", units), TL_OK);
  EXPECT_STREQ(units, "m");
  EXPECT_EQ(tl_close(in), TL_OK);
  EXPECT_EQ(tl_close(out), TL_OK);
}

// Many variables share one dimension: its scale's list of the variables
// attached to it outgrows an object header.
TEST(Scales, FiveThousandVariablesOnOneDimension) {
  const std::string path = temp_path("many");
  int id = 0, x = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 2, &x), TL_OK);
  for (int i = 0; i < 5000; ++i)
    ASSERT_EQ(tl_def_var(id, ("v" + std::to_string(i)).c_str(), TL_BYTE, 1, &x, nullptr), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);
  ASSERT_EQ(tl_open(path.c_str(), 0, &id), TL_OK);
  int nvars = 0, dim = -1;
  EXPECT_EQ(tl_inq_nvars(id, &nvars), TL_OK);
  EXPECT_EQ(nvars, 5000);
  // Looks at the last variable defined, whose attachment was added when the scale's list was at
  // its longest.
  EXPECT_EQ(tl_inq_vardimid(id, 4999, &dim), TL_OK);
  EXPECT_EQ(dim, x);
  EXPECT_EQ(tl_close(id), TL_OK);
  EXPECT_EQ(open_h5_objects(), 0);
}

}  // namespace
