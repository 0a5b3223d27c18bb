// Nothing is lost when definitions change: data moves at the end of define
// mode after a redef, failed ends of define mode, aborts, and the record
// count across processes' views of a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "telvar.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Values = std::map<std::string, std::vector<double>>;
using telvar::testing::read_file;
using telvar::testing::temp_path;

// Drives datasets through repeated define and data modes and checks that stored values survive.
// Most cases build a file with make_dataset, change its definitions, then compare either the
// values gathered by read_all or the raw bytes of the file. Values can only be read in data mode,
// so snapshots are taken before tl_redef and after the matching end of define mode. Other cases
// cover a failed tl_enddef, tl_abort, a header with a huge record count, and two handles open on
// one file. The macro returns from the current function on failure, so it fits only functions that
// return void.
#define ASSERT_TL(call) ASSERT_EQ((call), TL_OK)

// Every variable's values, read whole as doubles (text as byte values).
Values read_all(int id) {
  // EXPECT is used throughout because this function returns a value, which gtest's fatal ASSERT
  // macros do not allow.
  Values values;
  int nvars = 0;
  EXPECT_EQ(tl_inq_nvars(id, &nvars), TL_OK);
  for (int v = 0; v < nvars; ++v) {
    char name[TL_MAX_NAME + 1];
    int type = 0, ndims = 0, dimids[TL_MAX_VAR_DIMS];
    EXPECT_EQ(tl_inq_var(id, v, name, &type, &ndims, dimids, nullptr), TL_OK);
    // Starting at 1 makes a variable without dimensions count as one value, while a record
    // variable with no records yet comes to 0 and is not read.
    std::size_t n = 1;
    for (int d = 0; d < ndims; ++d) {
      std::size_t len = 0;
      EXPECT_EQ(tl_inq_dimlen(id, dimids[d], &len), TL_OK);
      n *= len;
    }
    std::vector<double> data(n);
    // Text has to go through the text call, since the library refuses to convert between
    // characters and numbers.
    if (type == TL_CHAR) {
      std::string text(n, '\0');
      if (n) {
        EXPECT_EQ(tl_get_var_text(id, v, text.data()), TL_OK) << name;
      }
      // The cast keeps bytes of 0x80 and above positive where char is signed.
      for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(text[i]);
    } else if (n) {
      EXPECT_EQ(tl_get_var_double(id, v, data.data()), TL_OK) << name;
    }
    values[name] = data;
  }
  return values;
}

// Fixed variables a(x) int, b(y, x) double, txt(x) char; record variables
// r1(time, x) short, r2(time) float, r3(time, y) byte; four records.
void make_dataset(const std::string &path, int mode, int *idp) {
  // Returns void and hands the id out through idp so that ASSERT_TL can be used. The dataset is
  // left open in data mode, and the caller must close or abort it.
  int id = 0, time = 0, x = 0, y = 0, v = 0;
  ASSERT_TL(tl_create(path.c_str(), mode, &id));
  // Defined first, so time is dimension 0; later cases rename it and ask for its length by that
  // number.
  ASSERT_TL(tl_def_dim(id, "time", TL_UNLIMITED, &time));
  ASSERT_TL(tl_def_dim(id, "x", 5, &x));
  ASSERT_TL(tl_def_dim(id, "y", 3, &y));
  const int yx[] = {y, x}, tx[] = {time, x}, ty[] = {time, y};
  // Fixed and record variables are interleaved on purpose, so ids do not follow the file layout,
  // where record data comes after the fixed data. The ids run a 0, r1 1, b 2, r2 3, txt 4, r3 5,
  // and later cases use 1 and 3 directly.
  ASSERT_TL(tl_def_var(id, "a", TL_INT, 1, &x, &v));
  ASSERT_TL(tl_def_var(id, "r1", TL_SHORT, 2, tx, &v));
  ASSERT_TL(tl_def_var(id, "b", TL_DOUBLE, 2, yx, &v));
  ASSERT_TL(tl_def_var(id, "r2", TL_FLOAT, 1, &time, &v));
  ASSERT_TL(tl_def_var(id, "txt", TL_CHAR, 1, &x, &v));
  ASSERT_TL(tl_def_var(id, "r3", TL_BYTE, 2, ty, &v));
  ASSERT_TL(tl_enddef(id));
  int nvars = 0;
  ASSERT_TL(tl_inq_nvars(id, &nvars));
  for (int varid = 0; varid < nvars; ++varid) {
    int type = 0, ndims = 0, dimids[2];
    ASSERT_TL(tl_inq_var(id, varid, nullptr, &type, &ndims, dimids, nullptr));
    std::vector<std::size_t> start(static_cast<std::size_t>(ndims), 0), count;
    std::size_t n = 1;
    for (int d = 0; d < ndims; ++d) {
      std::size_t len = 0;
      ASSERT_TL(tl_inq_dimlen(id, dimids[d], &len));
      // Length 0 identifies the unlimited dimension before anything is written. Writing r1 creates
      // the four records, so r2 and r3 then see a length of 4.
      if (len == 0) len = 4;  // the records to write
      count.push_back(len);
      n *= len;
    }
    if (type == TL_CHAR) {
      // Exactly the five characters of x are written; the terminating zero is not stored.
      ASSERT_TL(tl_put_vara_text(id, varid, start.data(), count.data(), "hello"));
      continue;
    }
    std::vector<double> data(n);
    // The offset by variable id gives each variable different values, so mixed-up data shows. For
    // r2 (id 3), element 2 is (21 + 2) % 100 - 50 = -27. The cast comes before the subtraction
    // because i is unsigned and would wrap below zero. Results stay between -50 and 49, which fits
    // the byte variable.
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<double>((varid * 7 + i) % 100) - 50;
    ASSERT_TL(tl_put_vara_double(id, varid, start.data(), count.data(), data.data()));
  }
  *idp = id;
}

// One way of changing the definitions, together with the spacing requested when define mode ends.
struct GrowthCase {
  const char *what;
  int mode;
  std::size_t attribute_bytes;  // header growth
  bool add_fixed;
  bool add_record;
  bool
      leave_free_space;  // before the redef: 1024 bytes after the header, 8192 after the fixed data
  // Passed to tl__enddef in this order: free bytes after the header, alignment of the fixed data,
  // free bytes after the fixed data, alignment of the records. The values 0, 1, 0, 1 ask for no
  // extra space.
  std::size_t h_minfree, v_align, v_minfree, r_align;
};

TEST(Redef, MovedDataKeepsEveryValue) {
  // The two free-space cases differ in what fits. An attribute of 200 bytes fits in the 1024 spare
  // bytes after the header; one of 3000 does not, so the fixed data has to shift into the 8192
  // spare bytes before the records.
  const GrowthCase cases[] = {
      {"header grows past the data", 0, 3000, false, false, false, 0, 1, 0, 1},
      {"header grows, version 2", TL_OFFSET64, 3000, false, false, false, 0, 1, 0, 1},
      {"fixed variable added", 0, 0, true, false, false, 0, 1, 0, 1},
      {"record variable added", 0, 0, false, true, false, 0, 1, 0, 1},
      {"everything at once", TL_OFFSET64, 10000, true, true, false, 0, 1, 0, 1},
      {"free space absorbs the growth", 0, 200, true, false, true, 1024, 4, 8192, 4},
      {"fixed data moves into the free space before the records", 0, 3000, false, false, true, 0, 4,
       0, 4},
      {"aligned sections", 0, 20000, true, true, false, 0, 4096, 0, 8192},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = temp_path("redef");
    int id = 0;
    make_dataset(path, c.mode, &id);
    if (c.leave_free_space) {
      // The gaps can only be set at an end of define mode, so an extra redef without new
      // definitions creates them.
      ASSERT_TL(tl_redef(id));
      ASSERT_TL(tl__enddef(id, 1024, 4, 8192, 4));
    }
    // Taken after the gaps are made and before the redef under test, while the dataset is still in
    // data mode.
    const Values before = read_all(id);

    ASSERT_TL(tl_redef(id));
    const std::string history(c.attribute_bytes, 'h');
    if (!history.empty()) {
      ASSERT_TL(tl_put_att_text(id, TL_GLOBAL, "history", history.size(), history.data()));
    }
    int x = 0, time = 0, v = 0;
    ASSERT_TL(tl_inq_dimid(id, "x", &x));
    ASSERT_TL(tl_inq_dimid(id, "time", &time));
    const int tx[] = {time, x};
    if (c.add_fixed) {
      ASSERT_TL(tl_def_var(id, "new_fixed", TL_SHORT, 1, &x, &v));
    }
    if (c.add_record) {
      ASSERT_TL(tl_def_var(id, "new_record", TL_DOUBLE, 2, tx, &v));
    }
    ASSERT_TL(tl__enddef(id, c.h_minfree, c.v_align, c.v_minfree, c.r_align));

    Values after = read_all(id);
    // Walks the old names only, since the added variables have no earlier values. A lost variable
    // would appear as an empty vector and fail.
    for (const auto &[name, data] : before) EXPECT_EQ(after[name], data) << name;
    if (c.add_fixed) {
      EXPECT_EQ(after["new_fixed"], std::vector<double>(5, TL_FILL_SHORT));
    }
    if (c.add_record) {
      // Adding a record variable must fill it for the existing records: 4 records of 5 values make
      // 20.
      EXPECT_EQ(after["new_record"], std::vector<double>(20, TL_FILL_DOUBLE));
    }
    ASSERT_TL(tl_close(id));

    ASSERT_TL(tl_open(path.c_str(), TL_READONLY, &id));
    // Reading through a fresh open shows that the moved data and the new layout reached the file,
    // not just the open dataset's memory.
    EXPECT_EQ(read_all(id), after);
    ASSERT_TL(tl_close(id));
  }
}

// A lone record variable packs its records without padding; adding a
// second record variable spreads them to the padded layout.
TEST(Redef, PackedRecordsAreSpreadWhenARecordVariableJoins) {
  const std::string path = temp_path("packed");
  int id = 0, time = 0, three = 0, v = 0;
  ASSERT_TL(tl_create(path.c_str(), 0, &id));
  ASSERT_TL(tl_def_dim(id, "time", TL_UNLIMITED, &time));
  ASSERT_TL(tl_def_dim(id, "three", 3, &three));
  const int dims[] = {time, three};
  ASSERT_TL(tl_def_var(id, "bytes", TL_BYTE, 2, dims, &v));
  ASSERT_TL(tl_enddef(id));
  const signed char data[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const std::size_t start[] = {0, 0}, count[] = {5, 3};
  ASSERT_TL(tl_put_vara_schar(id, v, start, count, data));
  // The file is read by path next, so buffered records have to be written out first.
  ASSERT_TL(tl_sync(id));
  const Bytes file = read_file(path);
  EXPECT_EQ(Bytes(file.end() - 15, file.end()), Bytes(data, data + 15));  // 3-byte records

  ASSERT_TL(tl_redef(id));
  // Each record now takes 4 padded bytes plus a 4-byte int, so record 4 moves from byte 12 to byte
  // 32 of the record section.
  ASSERT_TL(tl_def_var(id, "more", TL_INT, 1, &time, nullptr));
  ASSERT_TL(tl_enddef(id));
  signed char back[15] = {};
  ASSERT_TL(tl_get_var_schar(id, v, back));
  EXPECT_EQ(Bytes(back, back + 15), Bytes(data, data + 15));
  int more[5] = {};
  ASSERT_TL(tl_get_var_int(id, 1, more));
  for (int m : more) EXPECT_EQ(m, TL_FILL_INT);
  ASSERT_TL(tl_close(id));
}

TEST(Redef, ShorterNamesMoveNothing) {
  const std::string path = temp_path("shorter");
  int id = 0;
  make_dataset(path, 0, &id);
  ASSERT_TL(tl_close(id));
  const Bytes before = read_file(path);
  ASSERT_TL(tl_open(path.c_str(), TL_WRITE, &id));
  ASSERT_TL(tl_redef(id));
  // Renames r1 to "q"; the new names must be no reason to lay the data out again.
  ASSERT_TL(tl_rename_var(id, 1, "q"));
  ASSERT_TL(tl_rename_dim(id, 0, "t"));
  // Closes straight from define mode, so tl_close has to end it without moving data.
  ASSERT_TL(tl_close(id));
  const Bytes after = read_file(path);
  ASSERT_EQ(after.size(), before.size());
  const std::size_t begin_var = 300;  // well past both headers
  EXPECT_EQ(Bytes(after.begin() + begin_var, after.end()),
            Bytes(before.begin() + begin_var, before.end()));
}

TEST(Redef, FailedEndOfDefineModeChangesNothing) {
  const std::string path = temp_path("failed-enddef");
  int id = 0;
  make_dataset(path, 0, &id);
  ASSERT_TL(tl_close(id));
  const Bytes before = read_file(path);
  ASSERT_TL(tl_open(path.c_str(), TL_WRITE, &id));
  ASSERT_TL(tl_redef(id));
  int big = 0;
  // The length still fits in an int, so defining the dimension succeeds. Only the variables, at
  // 16,000,000,000 bytes each, break the size limits, and that is reported when define mode ends.
  ASSERT_TL(tl_def_dim(id, "big", 2000000000, &big));
  ASSERT_TL(tl_def_var(id, "huge1", TL_DOUBLE, 1, &big, nullptr));
  ASSERT_TL(tl_def_var(id, "huge2", TL_DOUBLE, 1, &big, nullptr));
  EXPECT_EQ(tl_enddef(id), TL_ERR_VAR_SIZE);
  // Success here shows that the failed call left the dataset in define mode.
  EXPECT_EQ(tl_def_dim(id, "still_defining", 1, nullptr), TL_OK);
  EXPECT_EQ(read_file(path), before);
  ASSERT_TL(tl_abort(id));
  EXPECT_EQ(read_file(path), before);
}

// Records appended in data mode and not yet synced are kept when an abort
// drops the definitions of a later redef.
TEST(Redef, AbortAfterRedefKeepsRecordsAppendedBefore) {
  const std::string path = temp_path("abort-records");
  int id = 0;
  make_dataset(path, 0, &id);
  // Index 6 extends the four records to seven, and this count must survive the abort.
  const std::size_t index[] = {6};
  const float value = 42.5f;
  ASSERT_TL(tl_put_var1_float(id, 3, index, &value));  // r2: records 4..6 appear
  ASSERT_TL(tl_redef(id));
  ASSERT_TL(tl_def_dim(id, "later", 2, nullptr));
  ASSERT_TL(tl_abort(id));
  ASSERT_TL(tl_open(path.c_str(), TL_READONLY, &id));
  std::size_t records = 0;
  ASSERT_TL(tl_inq_dimlen(id, 0, &records));
  EXPECT_EQ(records, 7u);
  float back = 0;
  ASSERT_TL(tl_get_var1_float(id, 3, index, &back));
  EXPECT_EQ(back, value);
  int ndims = 0;
  ASSERT_TL(tl_inq_ndims(id, &ndims));
  // Only time, x and y remain; "later" was dropped.
  EXPECT_EQ(ndims, 3);
  ASSERT_TL(tl_close(id));
}

// A header may declare records without any record variable.  Definitions
// added after a redef are laid out, moved and filled without walking those
// records (four billion of them made every end of define mode crawl).
TEST(Redef, RecordCountWithoutRecordVariables) {
  const std::string path = temp_path("records-without-variables");
  Bytes header(32, 0);
  // The four 0xFF bytes are the record count, 4294967295. The 24 zero bytes that follow define
  // nothing.
  const unsigned char start[8] = {'T', 'V', 'L', 1, 0xFF, 0xFF, 0xFF, 0xFF};
  std::copy(start, start + 8, header.begin());
  telvar::testing::write_file(path, header);
  int id = 0, x = 0, v = 0, w = 0;
  ASSERT_TL(tl_open(path.c_str(), TL_WRITE, &id));
  ASSERT_TL(tl_redef(id));
  ASSERT_TL(tl_def_dim(id, "x", 3, &x));
  ASSERT_TL(tl_def_var(id, "v", TL_INT, 1, &x, &v));
  ASSERT_TL(tl_enddef(id));
  const int values[3] = {1, 2, 3};
  ASSERT_TL(tl_put_var_int(id, v, values));
  ASSERT_TL(tl_redef(id));
  const std::string title(200, 't');  // the header grows past v: v moves
  ASSERT_TL(tl_put_att_text(id, TL_GLOBAL, "title", title.size(), title.data()));
  // Added in the same define mode as the title, so one tl_enddef has to move v and fill w.
  ASSERT_TL(tl_def_var(id, "w", TL_DOUBLE, 1, &x, &w));
  ASSERT_TL(tl_enddef(id));
  int back[3] = {0, 0, 0};
  ASSERT_TL(tl_get_var_int(id, v, back));
  EXPECT_EQ(std::vector<int>(back, back + 3), std::vector<int>(values, values + 3));
  double fill[3] = {0, 0, 0};
  ASSERT_TL(tl_get_var_double(id, w, fill));
  for (double f : fill) EXPECT_EQ(f, TL_FILL_DOUBLE);
  ASSERT_TL(tl_close(id));
}

TEST(Share, RecordCountIsVisibleToASecondOpenAtOnce) {
  const std::string path = temp_path("share");
  int writer = 0, reader = 0, time = 0, v = 0;
  ASSERT_TL(tl_create(path.c_str(), TL_SHARE, &writer));
  ASSERT_TL(tl_def_dim(writer, "time", TL_UNLIMITED, &time));
  ASSERT_TL(tl_def_var(writer, "v", TL_INT, 1, &time, &v));
  ASSERT_TL(tl_enddef(writer));
  // The reader opens while there are no records, so each count it reports later must come from the
  // file, not from its own open.
  ASSERT_TL(tl_open(path.c_str(), TL_SHARE, &reader));
  for (std::size_t r = 0; r < 5; ++r) {
    const int value = static_cast<int>(r * r);
    ASSERT_TL(tl_put_var1_int(writer, v, &r, &value));
    int back = -1;
    ASSERT_TL(tl_get_var1_int(reader, v, &r, &back));  // rereads the count on demand
    EXPECT_EQ(back, value);
    std::size_t len = 0;
    // The writer's dimension id works on the reader because both handles see the same definitions.
    ASSERT_TL(tl_inq_dimlen(reader, time, &len));
    EXPECT_EQ(len, r + 1);
  }
  // Five records exist, 0 to 4, so rereading the count must not let index 5 through.
  const std::size_t beyond = 5;
  int back = 0;
  EXPECT_EQ(tl_get_var1_int(reader, v, &beyond, &back), TL_ERR_INDEX_BOUND);
  ASSERT_TL(tl_close(reader));
  ASSERT_TL(tl_close(writer));
}

}  // namespace
