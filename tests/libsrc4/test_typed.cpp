// The typed data calls on classic datasets: routing by memory type, the
// unsigned-byte rules, the memory types the classic format lacks, the
// untyped calls and variable copy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "telvar.h"
#include "test_util.h"

namespace {

using telvar::testing::read_file;
using telvar::testing::temp_path;

// Exercises reads and writes whose memory type differs from, matches or cannot be converted to the
// type in the file. The TypedCalls fixture creates a fresh dataset per test, already in data mode,
// with one variable per classic type found through var, and stored_bytes looks past the library at
// the file itself. Separate tests copy a variable between datasets, follow the fill value as
// records appear, and read arrays transposed through an index map. Those create and close their
// own datasets.
#define ASSERT_TL(call) ASSERT_EQ((call), TL_OK)

// One variable per classic type over x = 4, plus a record variable.
class TypedCalls : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, but TearDown still runs.
  void SetUp() override {
    path = temp_path("typed");
    ASSERT_TL(tl_create(path.c_str(), 0, &id));
    ASSERT_TL(tl_def_dim(id, "time", TL_UNLIMITED, &time));
    ASSERT_TL(tl_def_dim(id, "x", 4, &x));
    // Relies on the type constants being consecutive from 1 to 6: the number serves as index into
    // var and as part of the name, v1 to v6.
    for (int type = TL_BYTE; type <= TL_DOUBLE; ++type)
      ASSERT_TL(tl_def_var(id, ("v" + std::to_string(type)).c_str(), type, 1, &x, &var[type]));
    ASSERT_TL(tl_def_var(id, "rec", TL_INT, 1, &time, &rec));
    ASSERT_TL(tl_enddef(id));
  }
  void TearDown() override { tl_close(id); }

  // The external bytes of a fixed variable, read back from the file.
  std::vector<unsigned char> stored_bytes(int type, std::size_t n) {
    // Written data may still be buffered, so it is flushed before the file is read by path.
    EXPECT_EQ(tl_sync(id), TL_OK);
    int ndims = 0;
    std::vector<unsigned char> file = read_file(path);
    EXPECT_EQ(tl_inq_varndims(id, var[type], &ndims), TL_OK);
    // The variables follow the header in definition order.
    static const std::size_t sizes[] = {0, 4, 4, 8, 16, 16, 32};
    // Counts back from the end so that the header size need not be known. Sizes are four values
    // each, 80 bytes together; for TL_INT the offset is the file size less 32, 16 and 16. This
    // holds only while rec has no records, because they would follow the fixed data.
    std::size_t offset = file.size();
    for (int t = TL_DOUBLE; t >= type; --t) offset -= sizes[t];
    return {file.begin() + static_cast<long>(offset), file.begin() + static_cast<long>(offset + n)};
  }

  std::string path;
  int id = 0, time = 0, x = 0, rec = 0;
  // Indexed by type constant; element 0 stays unused.
  int var[7] = {};
};

TEST_F(TypedCalls, UnsignedBytesKeepTheirValueInWiderTypes) {
  const std::size_t index = 0;
  const unsigned char big = 200;
  EXPECT_EQ(tl_put_var1_uchar(id, var[TL_SHORT], &index, &big), TL_OK);
  short s = 0;
  ASSERT_TL(tl_get_var1_short(id, var[TL_SHORT], &index, &s));
  EXPECT_EQ(s, 200);
  // 200 does not fit a signed byte, yet there is no range error: the bits 0xC8 are stored, which a
  // signed read would see as -56. Reading as unsigned char restores 200.
  EXPECT_EQ(tl_put_var1_ubyte(id, var[TL_BYTE], &index, &big), TL_OK);  // bits copied
  EXPECT_EQ(stored_bytes(TL_BYTE, 1)[0], 0xC8);
  unsigned char u = 0;
  EXPECT_EQ(tl_get_var1_uchar(id, var[TL_BYTE], &index, &u), TL_OK);
  EXPECT_EQ(u, 200);
  const short negative = -1;
  ASSERT_TL(tl_put_var1_short(id, var[TL_SHORT], &index, &negative));
  // The unsigned-byte exception covers byte variables only, so -1 from a short variable is out of
  // range.
  EXPECT_EQ(tl_get_var1_uchar(id, var[TL_SHORT], &index, &u), TL_ERR_RANGE);

  const int ints[] = {1, 200, 3, -4};
  const unsigned char bytes[] = {1, 200, 3, 252};
  const std::size_t start = 0, count = 4;
  // Int values get the ordinary signed check, and 200 exceeds 127. The error does not stop the
  // write: all four values are stored, 200 as 0xC8 and -4 as 0xFC.
  EXPECT_EQ(tl_put_vara_int(id, var[TL_BYTE], &start, &count, ints), TL_ERR_RANGE);
  EXPECT_EQ(stored_bytes(TL_BYTE, 4), (std::vector<unsigned char>{1, 0xC8, 3, 0xFC}));
  EXPECT_EQ(tl_put_vara_ubyte(id, var[TL_BYTE], &start, &count, bytes), TL_OK);
  EXPECT_EQ(tl_put_vara_uchar(id, var[TL_BYTE], &start, &count, bytes), TL_OK);
  EXPECT_EQ(stored_bytes(TL_BYTE, 4), (std::vector<unsigned char>{1, 0xC8, 3, 0xFC}));
  EXPECT_EQ(tl_put_vara_uchar(id, var[TL_INT], &start, &count, bytes), TL_OK);
  int back[4];
  ASSERT_TL(tl_get_vara_int(id, var[TL_INT], &start, &count, back));
  // The byte 252 is widened as an unsigned number; a signed reading would have given -4.
  EXPECT_EQ(back[3], 252);
}

TEST_F(TypedCalls, IntAndLongReadTheSameNumbers) {
  const int values[] = {-2147483647 - 1, -1, 0, 2147483647};
  ASSERT_TL(tl_put_var_int(id, var[TL_INT], values));
  int as_int[4];
  long as_long[4];
  ASSERT_TL(tl_get_var_int(id, var[TL_INT], as_int));
  ASSERT_TL(tl_get_var_long(id, var[TL_INT], as_long));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(as_long[i], as_int[i]);
  // One more than the largest 32-bit int. The constants here need a long of 64 bits.
  const long too_big[] = {2147483648L, 0, 0, 0};
  EXPECT_EQ(tl_put_var_long(id, var[TL_INT], too_big), TL_ERR_RANGE);
  // 2 to the power 40 overflows an int but is exact in a double, so the same memory type passes
  // when the variable can hold the value.
  const long fits_double[] = {1L << 40, 0, 0, 0};
  EXPECT_EQ(tl_put_var_long(id, var[TL_DOUBLE], fits_double), TL_OK);
  ASSERT_TL(tl_get_var_long(id, var[TL_DOUBLE], as_long));
  EXPECT_EQ(as_long[0], 1L << 40);
}

TEST_F(TypedCalls, EnhancedOnlyMemoryTypesAreRefused) {
  const std::size_t start = 0, count = 1;
  const ptrdiff_t stride = 1, imap = 1;
  unsigned short us = 0;
  unsigned int ui = 0;
  long long ll = 0;
  unsigned long long ull = 0;
  char *str = nullptr;
  const char *cstr = "";
  const int bad_varid = 99;
  // The variable id is wrong too, and the type error still wins: the memory type is refused before
  // the variable is looked up.
  EXPECT_EQ(tl_put_vara_ushort(id, bad_varid, &start, &count, &us), TL_ERR_BAD_TYPE);
  EXPECT_EQ(tl_get_var1_ushort(id, var[TL_SHORT], &start, &us), TL_ERR_BAD_TYPE);
  EXPECT_EQ(tl_put_var1_uint(id, var[TL_INT], &start, &ui), TL_ERR_BAD_TYPE);
  EXPECT_EQ(tl_get_vars_uint(id, var[TL_INT], &start, &count, &stride, &ui), TL_ERR_BAD_TYPE);
  EXPECT_EQ(tl_put_varm_longlong(id, var[TL_INT], &start, &count, &stride, &imap, &ll),
            TL_ERR_BAD_TYPE);
  EXPECT_EQ(tl_get_var_longlong(id, var[TL_INT], &ll), TL_ERR_BAD_TYPE);
  EXPECT_EQ(tl_put_var_ulonglong(id, var[TL_INT], &ull), TL_ERR_BAD_TYPE);
  EXPECT_EQ(tl_get_vara_ulonglong(id, var[TL_INT], &start, &count, &ull), TL_ERR_BAD_TYPE);
  EXPECT_EQ(tl_put_var1_string(id, var[TL_CHAR], &start, &cstr), TL_ERR_BAD_TYPE);
  EXPECT_EQ(tl_get_var1_string(id, var[TL_CHAR], &start, &str), TL_ERR_BAD_TYPE);
  // The dataset is looked up first.
  EXPECT_EQ(tl_put_vara_ushort(id + 0x10000, 0, &start, &count, &us), TL_ERR_BAD_ID);
}

TEST_F(TypedCalls, UntypedCallsUseTheVariablesOwnType) {
  const short shorts[] = {1, -2, 3, -4};
  ASSERT_TL(tl_put_var(id, var[TL_SHORT], shorts));
  short back[4] = {};
  // Unlike tl_put_var just above, the whole-variable untyped read is refused on a classic file;
  // the calls below that take a start index work.
  EXPECT_EQ(tl_get_var(id, var[TL_SHORT], back), TL_ERR_NOT_TL4);
  const std::size_t start = 1, count = 3, index = 2;
  // Starts at element 1, so back receives -2, 3, -4.
  ASSERT_TL(tl_get_vara(id, var[TL_SHORT], &start, &count, back));
  EXPECT_EQ(back[0], -2);
  EXPECT_EQ(back[2], -4);
  const double d = 2.5;
  ASSERT_TL(tl_put_var1(id, var[TL_DOUBLE], &index, &d));
  double dback = 0;
  ASSERT_TL(tl_get_var1_double(id, var[TL_DOUBLE], &index, &dback));
  EXPECT_EQ(dback, 2.5);
  // The untyped mapped call counts its map in bytes, so 2 places the shorts next to each other. A
  // stride of 2 picks elements 0 and 2, the values 1 and 3.
  const ptrdiff_t stride = 2, byte_map = 2;
  short strided[2] = {};
  const std::size_t s0 = 0, c2 = 2;
  ASSERT_TL(tl_get_vars(id, var[TL_SHORT], &s0, &c2, &stride, strided));
  EXPECT_EQ(strided[1], 3);
  ASSERT_TL(tl_get_varm(id, var[TL_SHORT], &s0, &c2, &stride, &byte_map, strided));
  EXPECT_EQ(strided[0], 1);
  // Three bytes is not a whole number of 2-byte shorts, so the map is rejected.
  const ptrdiff_t odd_map = 3;
  EXPECT_EQ(tl_get_varm(id, var[TL_SHORT], &s0, &c2, &stride, &odd_map, strided),
            TL_ERR_INVALID_ARG);
}

TEST_F(TypedCalls, TextAndNumbersDoNotMix) {
  const std::size_t start = 0, count = 4;
  const int ints[] = {1, 2, 3, 4};
  EXPECT_EQ(tl_put_vara_text(id, var[TL_INT], &start, &count, "abcd"), TL_ERR_CHAR);
  EXPECT_EQ(tl_put_vara_int(id, var[TL_CHAR], &start, &count, ints), TL_ERR_CHAR);
  ASSERT_TL(tl_put_var_text(id, var[TL_CHAR], "abcd"));
  // Zeroed and one longer than the variable, because the read delivers four characters without a
  // terminator.
  char text[5] = {};
  ASSERT_TL(tl_get_var_text(id, var[TL_CHAR], text));
  EXPECT_STREQ(text, "abcd");
}

TEST_F(TypedCalls, RecordsThatDoNotExistCannotBeRead) {
  const std::size_t index = 3;
  const int value = 7;
  int back = 0;
  // With no records, index 3 is out of bounds for a read, while the write below may use it and
  // extends the dataset.
  EXPECT_EQ(tl_get_var1_int(id, rec, &index, &back), TL_ERR_INDEX_BOUND);
  ASSERT_TL(tl_put_var1_int(id, rec, &index, &value));  // records 0..3 appear
  std::size_t records = 0;
  ASSERT_TL(tl_inq_dimlen(id, time, &records));
  EXPECT_EQ(records, 4u);
  ASSERT_TL(tl_get_var1_int(id, rec, &index, &back));
  EXPECT_EQ(back, 7);
  const std::size_t first = 0;
  ASSERT_TL(tl_get_var1_int(id, rec, &first, &back));
  // Record 0 was never written; it got the default fill value when the write to record 3 created
  // it.
  EXPECT_EQ(back, TL_FILL_INT);
  const std::size_t beyond = 4, count = 2;
  int two[2];
  EXPECT_EQ(tl_get_var1_int(id, rec, &beyond, &back), TL_ERR_INDEX_BOUND);
  // The start, record 3, exists, but 3 + 2 passes the count of 4. That is an edge error, whereas a
  // start beyond the records is an index error.
  EXPECT_EQ(tl_get_vara_int(id, rec, &index, &count, two), TL_ERR_EDGE);
}

TEST(CopyVar, DefinitionAttributesAndDataReachTheOtherDataset) {
  const std::string from_path = temp_path("copy-from"), to_path = temp_path("copy-to");
  int from = 0, to = 0, time = 0, x = 0, v = 0;
  ASSERT_TL(tl_create(from_path.c_str(), 0, &from));
  ASSERT_TL(tl_def_dim(from, "time", TL_UNLIMITED, &time));
  ASSERT_TL(tl_def_dim(from, "x", 3, &x));
  const int dims[] = {time, x};
  ASSERT_TL(tl_def_var(from, "temp", TL_FLOAT, 2, dims, &v));
  ASSERT_TL(tl_put_att_text(from, v, "units", 1, "K"));
  ASSERT_TL(tl_enddef(from));
  const float values[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::size_t start[] = {0, 0}, count[] = {3, 3};
  ASSERT_TL(tl_put_vara_float(from, v, start, count, values));

  // The target uses the other file version and has dimensions of the same names, with no records
  // yet, so the copy has to bring the three records along.
  ASSERT_TL(tl_create(to_path.c_str(), TL_OFFSET64, &to));
  ASSERT_TL(tl_def_dim(to, "time", TL_UNLIMITED, nullptr));
  ASSERT_TL(tl_def_dim(to, "x", 3, nullptr));
  // The target is in data mode when tl_copy_var is called, so the call itself has to manage adding
  // the definition.
  ASSERT_TL(tl_enddef(to));
  ASSERT_TL(tl_copy_var(from, v, to));
  // The first copy already took the name "temp". The checks after the reopen also show that this
  // refusal did not damage it.
  EXPECT_EQ(tl_copy_var(from, v, to), TL_ERR_NAME_IN_USE);
  ASSERT_TL(tl_close(from));
  ASSERT_TL(tl_close(to));

  ASSERT_TL(tl_open(to_path.c_str(), 0, &to));
  float back[9] = {};
  // The attribute holds one character without a terminator, so the zeroed second byte ends the
  // string.
  char units[2] = {};
  ASSERT_TL(tl_inq_varid(to, "temp", &v));
  ASSERT_TL(tl_get_var_float(to, v, back));
  EXPECT_EQ(std::memcmp(back, values, sizeof back), 0);
  ASSERT_TL(tl_get_att_text(to, v, "units", units));
  EXPECT_STREQ(units, "K");
  ASSERT_TL(tl_close(to));
}

}  // namespace

namespace {

// New records take the fill values the variables have when they appear,
// also after a _FillValue changed in data mode.
TEST(RecordFill, NewRecordsTakeTheCurrentFillValues) {
  int id = 0, time = 0, a = 0, b = 0;
  ASSERT_TL(tl_create(temp_path("record-fill").c_str(), 0, &id));
  ASSERT_TL(tl_def_dim(id, "time", TL_UNLIMITED, &time));
  ASSERT_TL(tl_def_var(id, "a", TL_INT, 1, &time, &a));
  ASSERT_TL(tl_def_var(id, "b", TL_SHORT, 1, &time, &b));
  const int seven = 7;
  ASSERT_TL(tl_put_att_int(id, a, "_FillValue", TL_INT, 1, &seven));
  ASSERT_TL(tl_enddef(id));
  const int value = 1;
  std::size_t index = 1;
  // Skips record 0, which is filled with 7 at this moment and keeps it when the attribute changes
  // later. Each further write skips one record in the same way.
  ASSERT_TL(tl_put_var1_int(id, a, &index, &value));
  const int nine = 9;
  ASSERT_TL(tl_put_att_int(id, a, "_FillValue", TL_INT, 1, &nine));  // in place
  index = 3;
  ASSERT_TL(tl_put_var1_int(id, a, &index, &value));
  // The new name has the same 10 characters, so the header does not grow in data mode. Without a
  // _FillValue, record 4 falls back to TL_FILL_INT.
  ASSERT_TL(tl_rename_att(id, a, "_FillValue", "_FillValux"));
  index = 5;
  ASSERT_TL(tl_put_var1_int(id, a, &index, &value));
  int back[6];
  short shorts[6];
  ASSERT_TL(tl_get_var_int(id, a, back));
  ASSERT_TL(tl_get_var_short(id, b, shorts));
  EXPECT_EQ(std::vector<int>(back, back + 6), (std::vector<int>{7, 1, 9, 1, TL_FILL_INT, 1}));
  // b is never written, so its six records were created by the writes to a alone and take b's own
  // default.
  for (short s : shorts) EXPECT_EQ(s, TL_FILL_SHORT);
  ASSERT_TL(tl_close(id));
}

}  // namespace

namespace {

// Transposing reads of shapes that are not multiples of the 4 x 4 blocks
// the fast path moves, in a type that takes it and in one that does not.
TEST(MappedReads, TransposeOddShapes) {
  // 4 x 4 is exactly one block, 1 x 5 is narrower than a block, and the others leave rows and
  // columns over.
  const std::size_t shapes[][2] = {{7, 9}, {13, 6}, {4, 4}, {1, 5}, {70, 33}};
  for (const auto &shape : shapes) {
    const std::size_t rows = shape[0], cols = shape[1];
    int id = 0, y = 0, x = 0, f = 0, d = 0;
    ASSERT_TL(tl_create(temp_path("transpose").c_str(), 0, &id));
    ASSERT_TL(tl_def_dim(id, "y", rows, &y));
    ASSERT_TL(tl_def_dim(id, "x", cols, &x));
    const int dims[] = {y, x};
    ASSERT_TL(tl_def_var(id, "f", TL_FLOAT, 2, dims, &f));
    ASSERT_TL(tl_def_var(id, "d", TL_DOUBLE, 2, dims, &d));
    ASSERT_TL(tl_enddef(id));
    std::vector<float> values(rows * cols);
    // Each element gets a distinct value, and the halves are exact in float, so plain equality is
    // enough.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) + 0.5f;
    const std::vector<double> doubles(values.begin(), values.end());
    ASSERT_TL(tl_put_var_float(id, f, values.data()));
    ASSERT_TL(tl_put_var_double(id, d, doubles.data()));
    const std::size_t start[] = {0, 0}, count[] = {rows, cols};
    // A step in y moves one element in memory and a step in x moves rows elements, which stores
    // the result by columns. In the 7 x 9 shape, row 2, column 3 comes from index 2 * 9 + 3 = 21
    // and lands at 3 * 7 + 2 = 23. Typed calls count the map in elements, not bytes.
    const ptrdiff_t stride[] = {1, 1}, imap[] = {1, static_cast<ptrdiff_t>(rows)};
    std::vector<float> got(rows * cols);
    std::vector<double> got_d(rows * cols);
    ASSERT_TL(tl_get_varm_float(id, f, start, count, stride, imap, got.data()));
    ASSERT_TL(tl_get_varm_double(id, d, start, count, stride, imap, got_d.data()));
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t c = 0; c < cols; ++c) {
        EXPECT_EQ(got[c * rows + r], values[r * cols + c]) << rows << "x" << cols;
        EXPECT_EQ(got_d[c * rows + r], doubles[r * cols + c]) << rows << "x" << cols;
      }
    ASSERT_TL(tl_close(id));
  }
}

}  // namespace
