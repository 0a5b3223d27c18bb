// The pieces under the Fortran entries: CHARACTER conversions, the vector
// helpers, the integer chunk-cache forms, and entries called the way
// gfortran calls them, for the cases a Fortran program cannot set up
// (lengths beyond INTEGER, exact hidden lengths).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "fortran/tf_strings.h"
#include "fortran/tf_vectors.h"
#include "telvar.h"
#include "test_util.h"

// Fortran entries, as gfortran calls them.
extern "C" {
// Each ordinary argument comes by address, while the lengths of CHARACTER arguments follow by
// value at the end, in the order of those arguments.
int tf_inq_dimlen_(const int *tlid, const int *dimid, int *len);
int tf_def_dim_(const int *tlid, const char *name, const int *len, int *dimid, size_t name_len);
int tf_def_var_(const int *tlid, const char *name, const int *xtype, const int *ndims,
                const int *dimids, int *varid, size_t name_len);
int tf_get_att_text_(const int *tlid, const int *varid, const char *name, char *text,
                     size_t name_len, size_t text_len);
int tf_put_vara_int_(const int *tlid, const int *varid, const int *start, const int *count,
                     const int *values);
// A CHARACTER function has no ordinary return value: the caller passes the result's buffer and
// length ahead of the declared arguments.
void tf_strerror_(char *result, size_t result_len, const int *status);
}

namespace {

using telvar::fortran::copy_blank_padded;
using telvar::fortran::tf_in_string;
using telvar::fortran::tf_out_string;
using telvar::testing::temp_path;

// ---------------------------------------------------------------------------
// CHARACTER arguments
// ---------------------------------------------------------------------------

TEST(InString, NullBlankTrimmedOrAsItIs) {
  // bytes.size() plays the hidden length. text is compared only when null is false, as a null c()
  // has nothing to compare.
  struct Case {
    const char *what;
    std::string bytes;
    bool null;
    std::string text;
  };
  // Rows with zero bytes in them need the constructors that take a length, since a plain literal
  // would end at its first zero. The null row passes eight zeros, and the row with three zeros
  // must give an empty text instead of a null pointer.
  const std::vector<Case> cases = {
      {"trailing blanks are dropped", "name   ", false, "name"},
      {"inner blanks stay", " a b  ", false, " a b"},
      {"all blanks give the empty text", "    ", false, ""},
      {"four zero bytes stand for no text", std::string(8, '\0'), true, ""},
      {"a zero byte in the text ends it", std::string("ab\0cdef", 7), false, "ab"},
      {"fewer than four zeros are text", std::string(3, '\0'), false, ""},
      {"no length at all", "", false, ""},
  };
  for (const Case &c : cases) {
    tf_in_string in(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(in.c() == nullptr, c.null) << c.what;
    if (!c.null) {
      EXPECT_EQ(std::string(in.c()), c.text) << c.what;
    }
  }
  // The length 6 covers "abc", its zero and two blanks. EXPECT_EQ on char pointers compares
  // addresses, so this passes only if c() is the caller's own storage.
  const char zero_terminated[] = "abc\0  ";
  EXPECT_EQ(tf_in_string(zero_terminated, 6).c(), zero_terminated);  // passed, not copied
}

// Each block writes through c() as a C function would, then calls copy_back() to move the text
// into the fixed-length variable. The results are built with explicit lengths because a CHARACTER
// variable has no terminator.
TEST(OutString, TruncatedOrBlankPaddedAndKeptOnFailure) {
  char short_var[4];
  {
    tf_out_string out(short_var, sizeof short_var);
    // This writes nine bytes for a variable of four, so c() must be a separate, larger buffer.
    // copy_back() then cuts the text to "lati".
    std::strcpy(out.c(), "latitude");
    out.copy_back();
  }
  EXPECT_EQ(std::string(short_var, 4), "lati");
  char long_var[12];
  {
    tf_out_string out(long_var, sizeof long_var);
    // Eight characters in a variable of twelve leave four blanks at the end.
    std::strcpy(out.c(), "latitude");
    out.copy_back();
  }
  EXPECT_EQ(std::string(long_var, 12), "latitude    ");
  // The old contents must be loaded when the object is built, or copy_back() after a call that
  // wrote nothing would wipe the variable. The final x shows that text after blanks survives too.
  char kept[6] = {'o', 'l', 'd', ' ', ' ', 'x'};
  {
    tf_out_string out(kept, sizeof kept);  // the call writes nothing
    EXPECT_STREQ(out.c(), "old  x");
    out.copy_back();
  }
  EXPECT_EQ(std::string(kept, 6), "old  x");
  // Room for the longest name even in a short variable.
  tf_out_string room(short_var, 1);
  // There is no expectation here because the write is the test: a buffer sized from the variable's
  // length of 1 would be overrun.
  std::memset(room.c(), 'n', TL_MAX_NAME);
}

TEST(OutString, CharacterResultsArePaddedToTheirLength) {
  char message[80];
  const int status = TL_ERR_BAD_ID;
  // The message has 22 characters, so 58 blanks must fill the rest of the 80.
  tf_strerror_(message, sizeof message, &status);
  const std::string text = "Telvar: Not a valid ID";
  EXPECT_EQ(std::string(message, 80), text + std::string(80 - text.size(), ' '));
  char brief[6];
  // Text that fits exactly gets neither a blank nor a terminator, as brief has no room for a
  // seventh byte.
  copy_blank_padded("Telvar", brief, 6);
  EXPECT_EQ(std::string(brief, 6), "Telvar");
}

// ---------------------------------------------------------------------------
// Vectors
// ---------------------------------------------------------------------------

class ClassicGrid : public ::testing::Test {
 protected:
  // Defines v(z, y, x) with lengths 2, 5 and 10, which Fortran sees as (x, y, z) with 10, 5 and 2.
  // The lengths differ so that a wrong order shows. The dataset stays in define mode, so a test
  // that writes values must call tl_enddef first.
  void SetUp() override {
    ASSERT_EQ(tl_create(temp_path("tf").c_str(), TL_CLOBBER, &tlid_), TL_OK);
    int dims[3];
    ASSERT_EQ(tl_def_dim(tlid_, "z", 2, &dims[0]), TL_OK);
    ASSERT_EQ(tl_def_dim(tlid_, "y", 5, &dims[1]), TL_OK);
    ASSERT_EQ(tl_def_dim(tlid_, "x", 10, &dims[2]), TL_OK);
    ASSERT_EQ(tl_def_var(tlid_, "v", TL_INT, 3, dims, &varid_), TL_OK);
  }
  void TearDown() override { tl_abort(tlid_); }
  // GoogleTest runs TearDown even when SetUp stops at a failed assertion, so these start at -1 to
  // give tl_abort a defined value.
  int tlid_ = -1, varid_ = -1;
};

// Coordinates and dimension ids are reversed and lowered by one, while counts, strides and chunk
// sizes are only reversed. So {1, 4, 2} becomes {1, 3, 0} as coordinates but {2, 4, 1} as counts.
TEST_F(ClassicGrid, HelpersReverseAndRebase) {
  const int fortran[] = {1, 4, 2};
  size_t coords[3] = {};
  // A helper returns its output array on success and null on refusal, so comparing with the
  // array's address checks the status.
  EXPECT_EQ(f2c_coords(tlid_, varid_, fortran, coords), coords);
  EXPECT_EQ(std::vector<size_t>(coords, coords + 3), (std::vector<size_t>{1, 3, 0}));
  size_t counts[3] = {};
  EXPECT_EQ(f2c_counts(tlid_, varid_, fortran, counts), counts);
  EXPECT_EQ(std::vector<size_t>(counts, counts + 3), (std::vector<size_t>{2, 4, 1}));
  ptrdiff_t strides[3] = {};
  // The negative stride checks that the sign is kept: {1, -2, 3} turns into {3, -2, 1}.
  const int fstrides[] = {1, -2, 3};
  EXPECT_EQ(f2c_strides(tlid_, varid_, fstrides, strides), strides);
  EXPECT_EQ(std::vector<ptrdiff_t>(strides, strides + 3), (std::vector<ptrdiff_t>{3, -2, 1}));
  EXPECT_EQ(f2c_maps(tlid_, varid_, fstrides, strides), strides);
  int cdims[3] = {};
  // This helper is given the number of dimensions directly, where the others take a dataset and
  // variable. Its result {1, 3, 0} is fed to c2f_dimids below, which must restore {1, 4, 2}.
  EXPECT_EQ(f2c_dimids(3, fortran, cdims), cdims);
  EXPECT_EQ(std::vector<int>(cdims, cdims + 3), (std::vector<int>{1, 3, 0}));
  int fdims[3] = {};
  EXPECT_EQ(c2f_dimids(tlid_, varid_, cdims, fdims), fdims);
  EXPECT_EQ(std::vector<int>(fdims, fdims + 3), (std::vector<int>{1, 4, 2}));
  int chunks[3] = {}, back[3] = {};
  EXPECT_EQ(f2c_chunksizes(tlid_, varid_, fortran, chunks), chunks);
  EXPECT_EQ(std::vector<int>(chunks, chunks + 3), (std::vector<int>{2, 4, 1}));
  EXPECT_EQ(c2f_chunksizes(tlid_, varid_, chunks, back), back);
  EXPECT_EQ(std::vector<int>(back, back + 3), (std::vector<int>{1, 4, 2}));
}

TEST_F(ClassicGrid, HelpersRefuseWhatHasNoCValue) {
  size_t out[3] = {};
  // Fortran index 0 would become -1 in C, and a count of -1 has no size_t value either; converted
  // blindly, both would turn into huge numbers.
  const int zero_index[] = {1, 0, 1}, negative_count[] = {1, -1, 1};
  EXPECT_EQ(f2c_coords(tlid_, varid_, zero_index, out), nullptr);
  EXPECT_EQ(f2c_counts(tlid_, varid_, negative_count, out), nullptr);
  EXPECT_EQ(f2c_coords(tlid_, 7, negative_count, out), nullptr);  // no such variable
  // One element is enough only because a refused rank must return before anything is written.
  int cdims[1];
  EXPECT_EQ(f2c_dimids(TL_MAX_VAR_DIMS + 1, zero_index, cdims), nullptr);  // nothing copied
  EXPECT_EQ(f2c_dimids(-1, zero_index, cdims), nullptr);
}

TEST_F(ClassicGrid, EntriesRefuseBadVectorsBeforeTheCall) {
  // Values can be written only after define mode has ended.
  ASSERT_EQ(tl_enddef(tlid_), TL_OK);
  // Fortran variable ids are one higher than C's.
  const int fvarid = varid_ + 1;
  // In Fortran order this is the whole variable: 10 x 5 x 2 = 100 values, with x varying fastest.
  const int start[] = {1, 1, 1}, count[] = {10, 5, 2};
  std::vector<int> values(100);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int>(i);
  EXPECT_EQ(tf_put_vara_int_(&tlid_, &fvarid, start, count, values.data()), TL_OK);
  int c_back[2][5][10] = {};
  EXPECT_EQ(tl_get_var_int(tlid_, varid_, &c_back[0][0][0]), TL_OK);
  // The last value sits at 1 * 50 + 4 * 10 + 9 = 99, and [0][1][0] is one full row of x further
  // than the start, at 10.
  EXPECT_EQ(c_back[1][4][9], 99);  // Fortran (10, 5, 2) is C [1][4][9]
  EXPECT_EQ(c_back[0][1][0], 10);
  // The helpers answer null for both vectors, but the entry must tell them apart: a bad start is
  // an index error and a bad count an invalid argument. An unknown variable has its own status as
  // well.
  const int zero[] = {0, 1, 1}, negative[] = {1, -3, 1};
  EXPECT_EQ(tf_put_vara_int_(&tlid_, &fvarid, zero, count, values.data()), TL_ERR_INDEX_BOUND);
  EXPECT_EQ(tf_put_vara_int_(&tlid_, &fvarid, start, negative, values.data()), TL_ERR_INVALID_ARG);
  const int no_var = 9;
  EXPECT_EQ(tf_put_vara_int_(&tlid_, &no_var, start, count, values.data()), TL_ERR_NO_VAR);
}

// ---------------------------------------------------------------------------
// Values beyond INTEGER, hidden lengths, more dimensions than a variable
// may have
// ---------------------------------------------------------------------------

TEST(Entries, LengthsBeyondIntegerAreRangeErrorsNotWrapped) {
  int tlid = -1, dimid = -1;
  ASSERT_EQ(tl_create(temp_path("big").c_str(), TL_OFFSET64, &tlid), TL_OK);
  // 3000000000 is above the largest 32-bit INTEGER, 2147483647. A plain conversion would typically
  // wrap it to -1294967296, which the caller could take for a length.
  ASSERT_EQ(tl_def_dim(tlid, "big", 3000000000UL, &dimid), TL_OK);
  const int fdimid = dimid + 1;
  int len = 17;
  EXPECT_EQ(tf_inq_dimlen_(&tlid, &fdimid, &len), TL_ERR_RANGE);
  EXPECT_EQ(len, 17);  // left alone
  // A refused definition sets the id to -1, replacing the 5, whereas the refused length inquiry
  // above leaves its output as it was.
  const int negative = -1;
  int newdim = 5;
  EXPECT_EQ(tf_def_dim_(&tlid, "neg", &negative, &newdim, 3), TL_ERR_DIM_SIZE);
  EXPECT_EQ(newdim, -1);
  // Only "big" may be counted, which shows that the refused "neg" left no trace in the dataset.
  int ndims = 0;
  EXPECT_EQ(tl_inq_ndims(tlid, &ndims), TL_OK);
  EXPECT_EQ(ndims, 1);  // nothing defined
  EXPECT_EQ(tl_abort(tlid), TL_OK);
}

TEST(Entries, TooManyDimensionIdsAreRefusedBeforeAnyCopy) {
  int tlid = -1;
  ASSERT_EQ(tl_create(temp_path("dims").c_str(), TL_CLOBBER, &tlid), TL_OK);
  // The array holds a single id, so the entry must reject ndims before it reads or copies any ids.
  // The loop tries the first rank over the limit and one far beyond it.
  const int one_id[] = {1};
  const int xtype = TL_INT;
  int varid = 0;
  for (int ndims : {TL_MAX_VAR_DIMS + 1, 100000}) {
    EXPECT_EQ(tf_def_var_(&tlid, "v", &xtype, &ndims, one_id, &varid, 1), TL_ERR_MAX_DIMS);
  }
  EXPECT_EQ(tl_abort(tlid), TL_OK);
}

TEST(Entries, AttributeTextStopsAtTheHiddenLength) {
  int tlid = -1;
  ASSERT_EQ(tl_create(temp_path("att").c_str(), TL_CLOBBER, &tlid), TL_OK);
  ASSERT_EQ(tl_put_att_text(tlid, TL_GLOBAL, "title", 10, "0123456789"), TL_OK);
  char buffer[12];
  std::memset(buffer, '*', sizeof buffer);
  // On the Fortran side variables count from 1, which leaves 0 to stand for the global attributes.
  const int global = 0;
  // The last two arguments are the hidden lengths: 5 for the name "title" and then 4 for the
  // buffer. Only four of the ten characters may arrive, and the asterisks show any byte written
  // beyond them.
  EXPECT_EQ(tf_get_att_text_(&tlid, &global, "title", buffer, 5, 4), TL_OK);
  EXPECT_EQ(std::string(buffer, 12), "0123********");
  EXPECT_EQ(tf_get_att_text_(&tlid, &global, "title", buffer, 5, 12), TL_OK);
  EXPECT_EQ(std::string(buffer, 12), "0123456789**");  // not blank-padded
  EXPECT_EQ(tl_abort(tlid), TL_OK);
}

// ---------------------------------------------------------------------------
// Integer chunk-cache and chunking forms
// ---------------------------------------------------------------------------

TEST(ChunkCacheInt, EveryPercentageReadsBackAsSet) {
  // All 101 percentages are tried because a conversion to a fraction and back can come out one too
  // low for just some of them if it cuts off instead of rounding.
  int size = 0, nelems = 0, percent = -1;
  for (int p = 0; p <= 100; ++p) {
    ASSERT_EQ(tl_set_chunk_cache_int(32000000, 1000, p), TL_OK);
    ASSERT_EQ(tl_get_chunk_cache_int(&size, &nelems, &percent), TL_OK);
    EXPECT_EQ(percent, p);
  }
  EXPECT_EQ(size, 32000000);
  EXPECT_EQ(nelems, 1000);
  // This setting belongs to no dataset, so it outlasts the test. The next test expects to read the
  // size 32000000 again.
  EXPECT_EQ(tl_set_chunk_cache_int(32000000, 1000, 75), TL_OK);
}

TEST(ChunkCacheInt, RefusesWhatHasNoSize) {
  struct Case {
    int size, nelems, percent;
  };
  // Each row has exactly one bad value, so a refusal can be traced to it. Zero is refused for the
  // size and the element count, while for the percentage the first bad values are -1 and 101.
  for (const Case &c : {Case{0, 1000, 50}, Case{-1, 1000, 50}, Case{1000, 0, 50},
                        Case{1000, -5, 50}, Case{1000, 10, 101}, Case{1000, 10, -1}})
    EXPECT_EQ(tl_set_chunk_cache_int(c.size, c.nelems, c.percent), TL_ERR_INVALID_ARG)
        << c.size << " " << c.nelems << " " << c.percent;
  size_t size = 0;
  EXPECT_EQ(tl_get_chunk_cache(&size, nullptr, nullptr), TL_OK);
  EXPECT_EQ(size, 32000000u);  // unchanged
}

TEST(ChunkCacheInt, VariableFormsRefuseNegativesAndClassicDatasets) {
  int tlid = -1, varid = -1;
  ASSERT_EQ(tl_create(temp_path("cache").c_str(), TL_CLOBBER, &tlid), TL_OK);
  ASSERT_EQ(tl_def_var(tlid, "s", TL_INT, 0, nullptr, &varid), TL_OK);
  // Three calls with one negative argument each must give the argument error even though the
  // dataset is classic, so arguments are checked before the format. With valid numbers the format
  // is what gets refused.
  EXPECT_EQ(tl_set_var_chunk_cache_int(tlid, varid, -1, 10, 50), TL_ERR_INVALID_ARG);
  EXPECT_EQ(tl_set_var_chunk_cache_int(tlid, varid, 4, -1, 50), TL_ERR_INVALID_ARG);
  EXPECT_EQ(tl_set_var_chunk_cache_int(tlid, varid, 4, 10, -1), TL_ERR_INVALID_ARG);
  EXPECT_EQ(tl_set_var_chunk_cache_int(tlid, varid, 4, 10, 50), TL_ERR_NOT_TL4);
  int storage = 0, sizes[1] = {};
  // The scalar variable has no dimensions, so one element is more than enough for the chunk sizes.
  const int chunk[1] = {1};
  EXPECT_EQ(tl_def_var_chunking_int(tlid, varid, 0, chunk), TL_ERR_NOT_TL4);
  EXPECT_EQ(tl_inq_var_chunking_int(tlid, varid, &storage, sizes), TL_ERR_NOT_TL4);
  // The shifted id names no open dataset, and that must be reported ahead of the classic format.
  EXPECT_EQ(tl_def_var_chunking_int(tlid + 0x70000, varid, 0, chunk), TL_ERR_BAD_ID);
  EXPECT_EQ(tl_abort(tlid), TL_OK);
}

}  // namespace
