// Tests of classic data access on real files: conversions of every memory
// type against every external type (statuses and stored bytes), record
// growth and prefill, coordinate and edge errors, boxes against an
// in-memory model, strided and mapped transfers against a plain
// implementation of one box call per position, untyped access, variable
// copy, reopening and share mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "libsrc/posixio.h"
#include "libsrc/tl3internal.h"
#include "libsrc/tlx.h"
#include "libsrc/transfer.h"
#include "test_util.h"
#include "type_codes.h"

namespace telvar {
namespace {

using Bytes = std::vector<unsigned char>;
using Sizes = std::vector<std::size_t>;
using Diffs = std::vector<std::ptrdiff_t>;

// ---------------------------------------------------------------------------
// Datasets
// ---------------------------------------------------------------------------

// An open dataset, closed when it goes out of scope.
class Dataset {
 public:
  // EXPECT is used because a constructor cannot return a value, which ASSERT would require. The
  // hint goes through a local copy since create takes it by address; 0 stands for the default
  // block size in these tests, and some pass 256 to get small blocks.
  explicit Dataset(int mode = 0, std::size_t chunk_hint = 0) : path_(testing::temp_path("putget")) {
    std::size_t hint = chunk_hint;
    EXPECT_EQ(tl3::create(path_.c_str(), mode, 0, 0, &hint, &id_), TL_OK);
  }
  // The object owns both an open id and a file on disk. A copy would close the same id again and
  // remove the file under the other object. Deleting the copy constructor also leaves the class
  // without a move constructor.
  Dataset(const Dataset &) = delete;
  // The id is closed before the file is removed. After close() the id is -1 and only the file is
  // left to deal with.
  ~Dataset() {
    if (id_ >= 0) tl3_close(id_);
    std::filesystem::remove(path_);
  }

  int id() const { return id_; }
  const std::string &path() const { return path_; }
  // Looks the dataset up again at each call, so numrecs() and begin() give the library's present
  // state rather than a snapshot. It needs an open id: tests that inspect the file after closing
  // fetch their offsets first.
  TL &record() const {
    TL *tl = nullptr;
    EXPECT_EQ(find_classic_dataset(id_, &tl), TL_OK);
    return *tl;
  }
  std::size_t numrecs() const { return record().numrecs; }
  off64 begin(int varid) const { return record().vars.value[varid]->begin; }

  int dim(const char *name, std::size_t length) {
    int dimid = -1;
    EXPECT_EQ(tl3::def_dim(id_, name, length, &dimid), TL_OK);
    return dimid;
  }
  // An empty dims list defines a scalar, because the number of dimensions passed is then 0.
  int var(const char *name, int type, const std::vector<int> &dims) {
    int varid = -1;
    EXPECT_EQ(tl3::def_var(id_, name, type, static_cast<int>(dims.size()), dims.data(), &varid),
              TL_OK);
    return varid;
  }
  void enddef() { EXPECT_EQ(tl3::enddef(id_, 0, 1, 0, 1), TL_OK); }
  // Resetting the id to -1 tells the destructor and reopen() that nothing is left to close.
  void close() {
    EXPECT_EQ(tl3_close(id_), TL_OK);
    id_ = -1;
  }
  // Closes first when the dataset is still open, so a test can go straight from writing to a
  // reopened view of the file. The id may differ afterwards, so callers must ask id() again
  // instead of keeping the old one.
  void reopen(int mode) {
    if (id_ >= 0) close();
    EXPECT_EQ(tl3::open(path_.c_str(), mode, 0, nullptr, &id_), TL_OK);
  }
  // Reads the file itself, past the library. Callers close the dataset first, so that data still
  // held in the library's buffers has reached the file.
  Bytes bytes_on_disk() { return testing::read_file(path_); }

 private:
  std::string path_;
  int id_ = -1;
};

template <class T>
std::vector<T> iota(std::size_t n, T first) {
  std::vector<T> values(n);
  std::iota(values.begin(), values.end(), first);
  return values;
}

// ---------------------------------------------------------------------------
// Conversions: every memory type against every external type
// ---------------------------------------------------------------------------

struct ExternalRange {
  int type;
  // Both bounds are inclusive. Each bound in the table below is exactly representable as long
  // double, so integer and floating types can share one kind of comparison.
  long double lo, hi;
};
// TL_CHAR has no entry: it takes no part in numeric conversion and has its own test, Text.
constexpr ExternalRange kExternalRanges[] = {
    {TL_BYTE, -128, 127},
    {TL_SHORT, -32768, 32767},
    {TL_INT, -2147483648.0L, 2147483647},
    {TL_FLOAT, -FLT_MAX, FLT_MAX},
    {TL_DOUBLE, -DBL_MAX, DBL_MAX},
};

bool is_integer_type(int type) { return type == TL_BYTE || type == TL_SHORT || type == TL_INT; }

// The file bytes of v stored as type: integers keep their low-order bits
// (two's complement), floating values round to the type.
Bytes encoded(int type, long double v) {
  // Builds the value's bit pattern in the low end of a 64-bit word, then cuts out as many bytes as
  // the type has. For TL_SHORT and -2 the word ends in FFFE and the result is FF FE.
  std::uint64_t bits = 0;
  // The step through int64 matters for negative values: converting a negative floating value
  // straight to an unsigned type is undefined, while int64 to uint64 wraps to two's complement.
  if (is_integer_type(type)) bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
  if (type == TL_FLOAT) bits = std::bit_cast<std::uint32_t>(static_cast<float>(v));
  if (type == TL_DOUBLE) bits = std::bit_cast<std::uint64_t>(static_cast<double>(v));
  Bytes out(tlx_szof(type));
  // The most significant byte comes first, as in the file. With 4 bytes the shifts are 24, 16, 8
  // and 0, whatever the byte order of the machine running the test.
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<unsigned char>(bits >> (8 * (out.size() - 1 - i)));
  return out;
}

// The value the file holds after storing v as type.
long double stored_value(int type, long double v) {
  // Mirrors encoded() as a number instead of bytes. An integer out of range wraps to its low-order
  // bits: 200 as TL_BYTE gives -56, and 255 gives -1.
  switch (type) {
    case TL_BYTE:
      return static_cast<std::int8_t>(static_cast<std::int64_t>(v));
    case TL_SHORT:
      return static_cast<std::int16_t>(static_cast<std::int64_t>(v));
    case TL_INT:
      return static_cast<std::int32_t>(static_cast<std::int64_t>(v));
    case TL_FLOAT:
      return static_cast<float>(v);
    default:
      return static_cast<double>(v);
  }
}

// The largest value of Mem not above limit (and the smallest not below it).
template <class Mem>
Mem inside(long double limit) {
  using L = std::numeric_limits<Mem>;
  // Clamping to Mem's own range comes before the cast, because converting an out-of-range floating
  // value to an integer type is undefined. For unsigned char and TL_SHORT the limits -32768 and
  // 32767 become 0 and 255.
  const long double clamped = std::clamp<long double>(limit, static_cast<long double>(L::lowest()),
                                                      static_cast<long double>(L::max()));
  Mem m = static_cast<Mem>(clamped);
  if (static_cast<long double>(m) > clamped) m = std::nextafter(m, Mem{0});
  if (static_cast<long double>(m) < clamped) m = std::nextafter(m, Mem{0});
  return m;
}

// Values to store in one external type: its bounds as far as Mem reaches,
// then, when Mem reaches further, one value beyond the upper bound.
template <class Mem>
std::vector<Mem> bound_values(const ExternalRange &x, bool *beyond) {
  // The first two entries are the lower and upper bound. A third entry, where there is one, sits
  // at index 2, and the test relies on that position.
  std::vector<Mem> values = {inside<Mem>(x.lo), inside<Mem>(x.hi)};
  *beyond = false;
  // Unsigned char into TL_BYTE is a case of its own: 200 and 255 lie above 127 but are expected to
  // be stored bit for bit without a range error, so beyond stays false although there are three
  // values.
  if (std::is_same_v<Mem, unsigned char> && x.type == TL_BYTE) {
    values = {Mem{0}, static_cast<Mem>(255), static_cast<Mem>(200)};  // the 8 bits are kept
  } else if (is_integer_type(x.type) && std::numeric_limits<Mem>::max() > x.hi) {
    // Reached only when Mem can hold more than the type's maximum: short into TL_BYTE adds 128,
    // long into TL_INT adds 2147483648, while int into TL_INT adds nothing.
    values.push_back(static_cast<Mem>(x.hi + 1));
    *beyond = true;
  } else if (x.type == TL_FLOAT && std::is_same_v<Mem, double>) {
    // 1e39 fits in a double but exceeds the largest float, about 3.4e38. Among the memory types
    // tested, only double can overflow TL_FLOAT.
    values.push_back(static_cast<Mem>(1e39));
    *beyond = true;
  }
  return values;
}

// An empty fixture: it exists so that the test body is instantiated once for each memory type in
// the list below.
template <class Mem>
class Conversions : public ::testing::Test {};
using NumericTypes = ::testing::Types<signed char, unsigned char, short, int, long, float, double>;
TYPED_TEST_SUITE(Conversions, NumericTypes);

// Bound values through the window, a large run through the direct path and
// a strided read, checked by status, by the bytes in the file and after
// reopening.
TYPED_TEST(Conversions, EveryExternalType) {
  using Mem = TypeParam;
  constexpr std::size_t kBulk = 70000;  // beyond the direct-transfer threshold for every type
  Dataset ds;
  const int bulk_dim = ds.dim("bulk", kBulk);
  struct Case {
    ExternalRange x;
    std::vector<Mem> values;
    bool beyond;
    // Variable ids: small holds the bound values, bulk the long run.
    int small, bulk;
  };
  std::vector<Case> cases;
  for (const ExternalRange &x : kExternalRanges) {
    Case c{x, {}, false, -1, -1};
    c.values = bound_values<Mem>(x, &c.beyond);
    const std::string name = "t" + std::to_string(x.type);
    // The dimension is as long as the value list, 2 or 3, so each external type gets its own
    // dimension while the bulk variables share one.
    c.small =
        ds.var((name + "small").c_str(), x.type, {ds.dim((name + "n").c_str(), c.values.size())});
    c.bulk = ds.var((name + "bulk").c_str(), x.type, {bulk_dim});
    cases.push_back(c);
  }
  ds.enddef();
  std::vector<Mem> bulk(kBulk);
  // Values 0 to 99 fit each memory and external type, signed char included, so the bulk calls must
  // report TL_OK.
  for (std::size_t j = 0; j < kBulk; ++j) bulk[j] = static_cast<Mem>(j % 100);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.x.type);
    const Sizes start = {0}, count = {c.values.size()};
    // One call stores the good values and the one out of range together. The status reports the
    // range error, and the byte comparison below shows that the other values were stored all the
    // same.
    EXPECT_EQ(tl3::put_vara<Mem>(ds.id(), c.small, start.data(), count.data(), c.values.data()),
              c.beyond ? TL_ERR_RANGE : TL_OK);
    EXPECT_EQ(tl3::put_var<Mem>(ds.id(), c.bulk, bulk.data()), TL_OK);
  }
  // The offsets have to be collected now, because begin() looks into the open dataset and the file
  // is read only after closing.
  std::vector<off64> small_begin, bulk_begin;
  for (const Case &c : cases) {
    small_begin.push_back(ds.begin(c.small));
    bulk_begin.push_back(ds.begin(c.bulk));
  }
  ds.close();

  const Bytes file = ds.bytes_on_disk();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.x.type);
    const std::size_t xsz = tlx_szof(c.x.type);
    for (std::size_t k = 0; k < c.values.size(); ++k) {
      const auto at = file.begin() + small_begin[i] + static_cast<off64>(k * xsz);
      // The third value of a floating type is beyond the integer type, and C++ gives such a
      // conversion no defined result, so its bytes are not compared. Integer sources are compared,
      // since there the low-order bits are kept: 128 as TL_BYTE is the byte 80.
      const bool value_left_open =
          k == 2 && std::is_floating_point_v<Mem> && is_integer_type(c.x.type);
      if (!value_left_open) {
        EXPECT_EQ(Bytes(at, at + xsz), encoded(c.x.type, c.values[k])) << k;
      }
    }
    // Element 12345 of the bulk run holds 12345 % 100 = 45.
    const auto at = file.begin() + bulk_begin[i] + static_cast<off64>(12345 * xsz);
    EXPECT_EQ(Bytes(at, at + xsz), encoded(c.x.type, 45));
  }

  ds.reopen(TL_READONLY);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.x.type);
    // Only the two bounds are read back; the third value, where present, did not necessarily
    // survive storing.
    for (std::size_t k = 0; k < 2; ++k) {
      const Sizes index = {k};
      Mem back{};
      const long double stored = stored_value(c.x.type, c.values[k]);
      // Reading back can fail even though storing succeeded. The int 2147483647 stored as TL_FLOAT
      // rounds to 2147483648, which int cannot hold, so TL_ERR_RANGE is expected. Unsigned char
      // with TL_BYTE is exact by its bit-for-bit rule, although stored_value() gives -1 for 255.
      const bool exact = (std::is_same_v<Mem, unsigned char> && c.x.type == TL_BYTE) ||
                         stored == static_cast<long double>(c.values[k]);
      EXPECT_EQ(tl3::get_var1<Mem>(ds.id(), c.small, index.data(), &back),
                exact ? TL_OK : TL_ERR_RANGE);
      if (exact) {
        EXPECT_EQ(back, c.values[k]);
      }
    }
    std::vector<Mem> whole(kBulk);
    EXPECT_EQ(tl3::get_var<Mem>(ds.id(), c.bulk, whole.data()), TL_OK);
    EXPECT_EQ(whole, bulk);
    // Start 1, stride 3 and 23333 values end at element 1 + 3 * 23332 = 69997, still inside the
    // 70000.
    const Sizes start = {1}, count = {kBulk / 3};
    const Diffs stride = {3};
    std::vector<Mem> picked(count[0]);
    EXPECT_EQ(tl3::get_vars<Mem>(ds.id(), c.bulk, start.data(), count.data(), stride.data(),
                                 picked.data()),
              TL_OK);
    // ASSERT ends the test at the first difference instead of reporting thousands of them.
    for (std::size_t j = 0; j < picked.size(); ++j) ASSERT_EQ(picked[j], bulk[1 + 3 * j]);
  }
}

TEST(Text, OnlyBetweenCharactersAndTlChar) {
  Dataset ds;
  const int n = ds.dim("n", 70000);
  const int text = ds.var("text", TL_CHAR, {n});
  const int number = ds.var("number", TL_INT, {n});
  ds.enddef();
  std::string letters(70000, ' ');
  for (std::size_t i = 0; i < letters.size(); ++i) letters[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(tl3::put_var<char>(ds.id(), text, letters.data()), TL_OK);
  const Sizes start = {3}, count = {5};
  EXPECT_EQ(tl3::put_vara<char>(ds.id(), text, start.data(), count.data(), "HELLO"), TL_OK);
  const int ints[5] = {1, 2, 3, 4, 5};
  // Both directions of the mismatch are refused: text into a number variable, then numbers into a
  // text variable.
  EXPECT_EQ(tl3::put_vara<char>(ds.id(), number, start.data(), count.data(), "HELLO"), TL_ERR_CHAR);
  EXPECT_EQ(tl3::put_vara<int>(ds.id(), text, start.data(), count.data(), ints), TL_ERR_CHAR);
  const off64 text_begin = ds.begin(text);
  const off64 number_begin = ds.begin(number);
  ds.close();
  const Bytes file = ds.bytes_on_disk();
  // HELLO covers positions 3 to 7, so the alphabet resumes at position 8 with i. The same
  // comparison shows that the refused int write changed nothing here. The number variable is then
  // checked at byte 12, which is element 3 of 4 bytes each, the first one the refused text write
  // was aimed at.
  EXPECT_EQ(std::string(file.begin() + text_begin, file.begin() + text_begin + 10), "abcHELLOij");
  // The refused writes left the prefill alone.
  EXPECT_EQ(Bytes(file.begin() + number_begin + 12, file.begin() + number_begin + 16),
            encoded(TL_INT, TL_FILL_INT));
  ds.reopen(TL_READONLY);
  std::string back(70000, '?');
  EXPECT_EQ(tl3::get_var<char>(ds.id(), text, back.data()), TL_OK);
  letters.replace(3, 5, "HELLO");
  EXPECT_EQ(back, letters);
}

// ---------------------------------------------------------------------------
// Record growth
// ---------------------------------------------------------------------------

// Two record variables (one with its own fill value) and a fixed one.
struct RecordDataset {
  Dataset ds;
  int a, b, fixed;
  RecordDataset() {
    const int rec = ds.dim("rec", TL_UNLIMITED);
    const int two = ds.dim("two", 2);
    fixed = ds.var("fixed", TL_INT, {two});
    a = ds.var("a", TL_SHORT, {rec});
    b = ds.var("b", TL_DOUBLE, {rec, two});
    const double fill = 7.5;
    // The attribute is in place before define mode ends, hence before any record exists, so the
    // tests see 7.5 in each record of b that growth creates.
    EXPECT_EQ(tl3::put_att<double>(ds.id(), b, "_FillValue", TL_DOUBLE, 1, &fill), TL_OK);
    ds.enddef();
  }
};

TEST(RecordGrowth, OneValueAtRecordFivePrefillsEveryRecordVariable) {
  RecordDataset r;
  const Sizes index = {5};
  const int value = 42;
  EXPECT_EQ(tl3::put_var1<int>(r.ds.id(), r.a, index.data(), &value), TL_OK);
  // Record index 5 means six records, 0 to 5. The call wrote only to a, yet b's twelve values must
  // all be its own fill value.
  EXPECT_EQ(r.ds.numrecs(), 6u);
  std::vector<int> a(6);
  EXPECT_EQ(tl3::get_var<int>(r.ds.id(), r.a, a.data()), TL_OK);
  EXPECT_EQ(a, (std::vector<int>{TL_FILL_SHORT, TL_FILL_SHORT, TL_FILL_SHORT, TL_FILL_SHORT,
                                 TL_FILL_SHORT, 42}));
  std::vector<double> b(12);
  EXPECT_EQ(tl3::get_var<double>(r.ds.id(), r.b, b.data()), TL_OK);
  EXPECT_EQ(b, std::vector<double>(12, 7.5));
}

TEST(RecordGrowth, WithoutFillOnlyTheCountChanges) {
  RecordDataset r;
  EXPECT_EQ(tl3::set_fill(r.ds.id(), TL_NOFILL, nullptr), TL_OK);
  // The last value of the last record is written, so the gap before it lies inside the file. Bytes
  // of a file that were never written read as zero, which is where the expected zeros come from.
  const Sizes index = {5, 1};
  const double value = 1.25;
  EXPECT_EQ(tl3::put_var1<double>(r.ds.id(), r.b, index.data(), &value), TL_OK);
  EXPECT_EQ(r.ds.numrecs(), 6u);
  // The output starts as -1, so a value the read failed to deliver would differ from the expected
  // zeros.
  std::vector<double> b(12, -1);
  EXPECT_EQ(tl3::get_var<double>(r.ds.id(), r.b, b.data()), TL_OK);
  std::vector<double> expected(12, 0.0);
  expected[11] = 1.25;
  EXPECT_EQ(b, expected);
}

TEST(RecordGrowth, EmptyBoxStillGrowsTheCount) {
  RecordDataset r;
  // No record is asked for, but a start of 3 with count 0 still brings the record count to 3 + 0.
  // A null data pointer is fine because there is no value to read from it. Records 0 to 2 are
  // prefilled as in any other growth.
  const Sizes start = {3, 0}, count = {0, 2};
  EXPECT_EQ(tl3::put_vara<double>(r.ds.id(), r.b, start.data(), count.data(), nullptr), TL_OK);
  EXPECT_EQ(r.ds.numrecs(), 3u);
  std::vector<short> a(3);
  EXPECT_EQ(tl3::get_var<short>(r.ds.id(), r.a, a.data()), TL_OK);
  EXPECT_EQ(a, std::vector<short>(3, TL_FILL_SHORT));
}

TEST(RecordGrowth, FillValueOfTheWrongTypeRefusesGrowth) {
  Dataset ds;
  const int rec = ds.dim("rec", TL_UNLIMITED);
  const int v = ds.var("v", TL_INT, {rec});
  const short wrong = 3;
  EXPECT_EQ(tl3::put_att<short>(ds.id(), v, "_FillValue", TL_SHORT, 1, &wrong), TL_OK);
  // Without fill, the end of define mode does not look at the fill value.
  EXPECT_EQ(tl3::set_fill(ds.id(), TL_NOFILL, nullptr), TL_OK);
  ds.enddef();
  // With fill turned back on, creating record 0 needs the fill value, and a TL_SHORT attribute on
  // a TL_INT variable is refused at that point. The count must stay 0.
  EXPECT_EQ(tl3::set_fill(ds.id(), TL_FILL, nullptr), TL_OK);
  const Sizes index = {0};
  const int value = 1;
  EXPECT_EQ(tl3::put_var1<int>(ds.id(), v, index.data(), &value), TL_ERR_BAD_TYPE);
  EXPECT_EQ(ds.numrecs(), 0u);
}

// Share mode: each appended record costs the write of its data and then
// the write of the new count (never before the data it covers), and reads
// nothing; with two record variables the other one's part is filled first.
TEST(RecordGrowth, ShareModeAppendsWriteTheDataThenTheCount) {
  struct Call {
    bool write;
    off_t offset;
  };
  // Static because the replacement functions below are lambdas without captures, the only kind
  // that converts to a plain function pointer. Such a lambda can use this vector only if it has
  // static storage.
  static std::vector<Call> calls;
  const tlio_syscalls saved = tlio_sys;
  // The replacements note the call and pass it on to the default functions, so the dataset works
  // on its real file while being observed.
  tlio_sys.pread = [](int fd, void *buf, std::size_t n, off_t at) {
    calls.push_back({false, at});
    return tlio_default_syscalls.pread(fd, buf, n, at);
  };
  tlio_sys.pwrite = [](int fd, const void *buf, std::size_t n, off_t at) {
    calls.push_back({true, at});
    return tlio_default_syscalls.pwrite(fd, buf, n, at);
  };
  for (const bool two_variables : {false, true}) {
    SCOPED_TRACE(two_variables ? "two record variables" : "one record variable");
    Dataset ds(TL_SHARE);
    const int rec = ds.dim("rec", TL_UNLIMITED);
    const int xyz = ds.var("xyz", TL_FLOAT, {rec, ds.dim("three", 3)});
    if (two_variables) ds.var("t", TL_DOUBLE, {rec});
    ds.enddef();
    const float values[3] = {1, 2, 3};
    for (std::size_t r = 0; r < 4; ++r) {
      const Sizes start = {r, 0}, count = {1, 3};
      // Drops the calls made by define mode or by the previous record, so the list describes a
      // single append.
      calls.clear();
      ASSERT_EQ(tl3::put_vara<float>(ds.id(), xyz, start.data(), count.data(), values), TL_OK);
      // Where xyz's part of record r begins. With one variable a record takes 12 bytes, so record
      // 2 starts 24 bytes after begin; with the double added it takes 20, giving 40.
      const off64 data = ds.begin(xyz) + ds.record().recsize * static_cast<off64>(r);
      std::vector<off_t> writes;
      for (const Call &c : calls) {
        EXPECT_TRUE(c.write) << "a read at " << c.offset;
        if (c.write) writes.push_back(c.offset);
      }
      // The last write goes to offset 4, where the header keeps the record count. With two
      // variables the fill and the data both start at the same offset, so it appears twice.
      const std::vector<off_t> want =
          two_variables ? std::vector<off_t>{data, data, 4} : std::vector<off_t>{data, 4};
      EXPECT_EQ(writes, want) << "record " << r;
    }
  }
  // The table is global, so the saved functions go back in place for the tests that run
  // afterwards.
  tlio_sys = saved;
}

// A lone record variable's records follow each other without padding, so
// all its records form one run; whole-variable calls see exactly the
// existing records.
TEST(RecordGrowth, LoneRecordVariableRecordsArePacked) {
  Dataset ds;
  const int rec = ds.dim("rec", TL_UNLIMITED);
  const int v = ds.var("v", TL_BYTE, {rec, ds.dim("three", 3)});
  ds.enddef();
  // Three one-byte values are not rounded up to four bytes, as they would be if another record
  // variable existed.
  EXPECT_EQ(ds.record().recsize, 3);
  const std::vector<int> values = iota<int>(9, 1);
  const Sizes start = {0, 0}, count = {3, 3};
  EXPECT_EQ(tl3::put_vara<int>(ds.id(), v, start.data(), count.data(), values.data()), TL_OK);
  const std::vector<int> rewritten = iota<int>(9, 11);
  // The whole-variable write takes its extent from the three existing records, so it replaces nine
  // values and adds no record.
  EXPECT_EQ(tl3::put_var<int>(ds.id(), v, rewritten.data()), TL_OK);
  EXPECT_EQ(ds.numrecs(), 3u);
  const off64 begin = ds.begin(v);
  ds.close();
  const Bytes file = ds.bytes_on_disk();
  // The file ends directly after the ninth data byte, which rules out padding between and after
  // the records.
  EXPECT_EQ(file.size(), static_cast<std::size_t>(begin) + 9);
  EXPECT_EQ(Bytes(file.begin() + begin, file.end()), Bytes(rewritten.begin(), rewritten.end()));
}

// ---------------------------------------------------------------------------
// Refusals
// ---------------------------------------------------------------------------

TEST(Refusals, CoordinatesEdgesAndState) {
  Dataset ds;
  const int rec = ds.dim("rec", TL_UNLIMITED);
  const int four = ds.dim("four", 4);
  const int fixed = ds.var("fixed", TL_INT, {four});
  const int records = ds.var("records", TL_INT, {rec, four});
  const int text = ds.var("text", TL_CHAR, {four});
  const int series = ds.var("series", TL_INT, {rec});
  ds.enddef();
  const std::vector<int> two_records = iota<int>(8, 0);
  // Two records of four values exist from here on, so record 2 is the first missing one for the
  // reads below.
  const Sizes s00 = {0, 0}, c24 = {2, 4};
  ASSERT_EQ(tl3::put_vara<int>(ds.id(), records, s00.data(), c24.data(), two_records.data()),
            TL_OK);

  // One buffer of zeros serves as source and target. The calls in the table are expected to fail,
  // so its contents do not matter.
  std::vector<int> buffer(16, 0);
  int *out = buffer.data();
  const int id = ds.id();
  // The helpers take their coordinates by value so that the table can pass brace lists. They are
  // bound to the id of this first opening and do not follow a later reopen.
  auto get1 = [&](int varid, Sizes at) { return tl3::get_var1<int>(id, varid, at.data(), out); };
  auto put1 = [&](int varid, Sizes at) { return tl3::put_var1<int>(id, varid, at.data(), out); };
  auto geta = [&](int varid, Sizes s, Sizes c) {
    return tl3::get_vara<int>(id, varid, s.data(), c.data(), out);
  };
  auto puta = [&](int varid, Sizes s, Sizes c) {
    return tl3::put_vara<int>(id, varid, s.data(), c.data(), out);
  };
  // The highest record index a write may use; big + 1 is the first one refused.
  const std::size_t big = static_cast<std::size_t>(X_INT_MAX);
  constexpr int kIndex = TL_ERR_INDEX_BOUND;
  constexpr int kEdge = TL_ERR_EDGE;
  constexpr int kNoVar = TL_ERR_NO_VAR;
  constexpr int kChar = TL_ERR_CHAR;
  struct Case {
    const char *what;
    // Each call is stored rather than made while the table is built, so it runs inside the loop
    // below, where a failure is reported with its description.
    std::function<int()> call;
    int expected;
  };
  const Case cases[] = {
      {"coordinate equal to the length", [&] { return get1(fixed, {4}); }, kIndex},
      {"put coordinate equal to the length", [&] { return put1(fixed, {4}); }, kIndex},
      {"start 2 count 3 on length 4", [&] { return geta(fixed, {2}, {3}); }, kEdge},
      {"start 4 count 0 on length 4", [&] { return puta(fixed, {4}, {0}); }, kIndex},
      {"read the record after the last",
       [&] {
         // Records 0 and 1 exist, so coordinate 2 is out of bounds for a read, while a write there
         // would add a record.
         return get1(records, {2, 0});
       },
       kIndex},
      {"read a box past the last record",
       [&] {
         // The start itself is valid, and the box leaves the data because 1 + 2 exceeds the two
         // records. That makes it an edge error instead of an index error.
         return geta(records, {1, 0}, {2, 4});
       },
       kEdge},
      {"write past the largest record index",
       [&] {
         return put1(records, {big + 1, 0});
       },
       kIndex},
      {"write a box past record 2^31 - 1",
       [&] {
         // Index big alone would be allowed, but two records from there would need index big + 1.
         return puta(records, {big, 0}, {2, 1});
       },
       kEdge},
      {"inner coordinate of a record variable",
       [&] {
         // Only the record dimension can grow. The inner one has length 4, so coordinate 4 is
         // refused on writes too.
         return put1(records, {0, 4});
       },
       kIndex},
      // Whole records, which writes reach by a path of their own.
      {"a value past the largest record index", [&] { return put1(series, {big + 1}); }, kIndex},
      {"whole records past record 2^31 - 1",
       [&] {
         return puta(records, {big, 0}, {2, 4});
       },
       kEdge},
      {"text into a whole record of numbers",
       [&] {
         // Spelled out because puta() always passes ints, and this case is about the memory type.
         const Sizes s = {0, 0}, c = {1, 4};
         return tl3::put_vara<char>(id, records, s.data(), c.data(), "abcd");
       },
       kChar},
      {"no such dataset", [&] { return tl3::get_var<int>(-1, fixed, out); }, TL_ERR_BAD_ID},
      {"no such variable", [&] { return get1(7, {0}); }, kNoVar},
      {"TL_GLOBAL is no variable", [&] { return tl3::put_var<int>(id, TL_GLOBAL, out); }, kNoVar},
      {"numbers on a text variable", [&] { return tl3::get_var<int>(id, text, out); }, kChar},
      {"text on a number variable", [&] { return tl3::put_var<char>(id, fixed, "ab"); }, kChar},
  };
  for (const Case &c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  // None of the refused writes may have created a record on its way to the error.
  EXPECT_EQ(ds.numrecs(), 2u);

  const Sizes start = {0}, count = {1};
  // The count is 1, so the stride would never be used to step, yet zero, negative and too large
  // strides are refused anyway.
  const Diffs bad_strides[] = {{0}, {-1}, {X_INT_MAX}};
  for (const Diffs &stride : bad_strides)
    EXPECT_EQ(tl3::get_vars<int>(id, fixed, start.data(), count.data(), stride.data(), out),
              TL_ERR_STRIDE);
  // A zero count ends the call before the start is looked at.
  const Sizes far = {99}, none = {0};
  EXPECT_EQ(tl3::get_vars<int>(id, fixed, far.data(), none.data(), nullptr, out), TL_OK);

  // Back in define mode, reads, writes and variable copies are turned away until it ends.
  ASSERT_EQ(tl3::redef(id), TL_OK);
  EXPECT_EQ(get1(fixed, {0}), TL_ERR_IN_DEFINE);
  EXPECT_EQ(puta(records, {2, 0}, {1, 4}), TL_ERR_IN_DEFINE);
  EXPECT_EQ(tl3::copy_var(id, fixed, id), TL_ERR_IN_DEFINE);
  // Calls from here on ask ds.id() instead of using id or the helpers above, which belong to the
  // opening that ends here.
  ds.reopen(TL_READONLY);
  EXPECT_EQ(tl3::put_var<int>(ds.id(), fixed, out), TL_ERR_READ_ONLY);
  const Sizes next_record = {2, 0}, whole_record = {1, 4};
  EXPECT_EQ(tl3::put_vara<int>(ds.id(), records, next_record.data(), whole_record.data(), out),
            TL_ERR_READ_ONLY);
  EXPECT_EQ(tl3::put_vars<int>(ds.id(), fixed, start.data(), count.data(), nullptr, out),
            TL_ERR_READ_ONLY);
  // Still out of bounds after the read-only writes above: they did not add record 2 either.
  const Sizes past = {2, 0};
  EXPECT_EQ(tl3::get_var1<int>(ds.id(), records, past.data(), out), TL_ERR_INDEX_BOUND);
}

// Offsets past the 64-bit file range: a variable that large is refused
// when it is defined, and records that far are refused when written,
// creating none.
TEST(Refusals, OffsetsBeyondTheFileRange) {
  // 2^32 - 4. Two dimensions of this length make a byte variable of nearly 2^64 bytes, past the
  // largest signed 64-bit offset.
  constexpr std::size_t kHuge = 4294967292u;
  const Sizes huge_count = {1, 1};
  {
    Dataset ds(TL_OFFSET64);
    const int a = ds.dim("a", kHuge);
    const int too_large[] = {a, a};
    EXPECT_EQ(tl3::def_var(ds.id(), "past", TL_BYTE, 2, too_large, nullptr), TL_ERR_VAR_SIZE);
  }
  Dataset ds(TL_OFFSET64);
  // Keeps prefill out of the test; a single record of r takes 8 * 4294967292 bytes, about 34 GB.
  ASSERT_EQ(tl3::set_fill(ds.id(), TL_NOFILL, nullptr), TL_OK);
  const int r = ds.var("r", TL_DOUBLE, {ds.dim("rec", TL_UNLIMITED), ds.dim("wide", kHuge)});
  ds.enddef();
  // The record index itself is allowed, but 2147483647 records of about 34 GB put the offset near
  // 7.4e19, above 2^63, which is about 9.2e18. The refusal must come from the offset, hence EFBIG
  // and not an index error.
  const Sizes far = {static_cast<std::size_t>(X_INT_MAX), 0};
  const double x = 1;
  EXPECT_EQ(tl3::put_var1<double>(ds.id(), r, far.data(), &x), EFBIG);
  EXPECT_EQ(tl3::put_vara<double>(ds.id(), r, far.data(), huge_count.data(), &x), EFBIG);
  const Sizes two = {2, 1};
  // The strided call starts one record earlier and reaches the same last record, so here too the
  // index limit is kept and the offset is what fails.
  const Sizes before_far = {far[0] - 1, 0};
  EXPECT_EQ(tl3::put_vars<double>(ds.id(), r, before_far.data(), two.data(), nullptr, &x), EFBIG);
  EXPECT_EQ(ds.numrecs(), 0u);
}

// ---------------------------------------------------------------------------
// Boxes against an in-memory model
// ---------------------------------------------------------------------------

// Row-major element number of coord in shape.
std::size_t element_number(const Sizes &shape, const Sizes &coord) {
  // Multiplies by each length before adding the next coordinate: shape {3, 4} and coord {1, 2}
  // give 1, then 1 * 4 + 2 = 6. An empty shape gives 0.
  std::size_t e = 0;
  for (std::size_t d = 0; d < shape.size(); ++d) e = e * shape[d] + coord[d];
  return e;
}

// Calls f(coord, k) for every position of a box in row-major order.
void for_each_position(const Sizes &start, const Sizes &count,
                       const std::function<void(const Sizes &, std::size_t)> &f) {
  // A zero in any dimension means no positions, and the loop below would call f once before
  // noticing.
  for (std::size_t c : count)
    if (c == 0) return;
  Sizes coord = start;
  for (std::size_t k = 0;; ++k) {
    f(coord, k);
    std::size_t d = coord.size();
    // Works like an odometer, last dimension fastest. A coordinate that reaches its end goes back
    // to its start and carries into the dimension before; a carry out of dimension 0 ends the
    // walk. Start {0, 1} with count {2, 2} visits (0, 1), (0, 2), (1, 1), (1, 2).
    while (d > 0) {
      --d;
      if (++coord[d] < start[d] + count[d]) break;
      coord[d] = start[d];
      if (d == 0) return;
    }
    // Without dimensions the inner loop does nothing, so this return ends the walk after one call.
    if (coord.empty()) return;
  }
}

Sizes random_box_start(std::mt19937 &rng, const Sizes &shape, Sizes *count) {
  Sizes start(shape.size());
  count->resize(shape.size());
  for (std::size_t d = 0; d < shape.size(); ++d) {
    // Needs lengths of at least 1, since shape[d] - 1 would wrap for 0. The box then always lies
    // inside the shape and has at least one position, because room is 1 or more.
    start[d] = std::uniform_int_distribution<std::size_t>(0, shape[d] - 1)(rng);
    const std::size_t room = shape[d] - start[d];
    // Whole dimensions often, so that runs merge across dimensions.
    (*count)[d] = rng() % 2 ? room : std::uniform_int_distribution<std::size_t>(1, room)(rng);
    // One time in three the dimension is taken whole, overriding both choices above.
    if (rng() % 3 == 0) start[d] = 0, (*count)[d] = shape[d];
  }
  return start;
}

// Random boxes written and read on variables of random shape, with and
// without a record dimension and a second record variable, small and
// default blocks; the model holds every value the file should hold.
TEST(Boxes, RandomBoxesMatchAModel) {
  // A fixed seed repeats the same trials on each run, so a reported trial number can be reproduced
  // with the same standard library.
  std::mt19937 rng(20240611);
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    const bool record = rng() % 2;
    const bool lone = rng() % 2;
    const std::size_t ndims = 1 + rng() % 4;
    Sizes shape(ndims);
    for (auto &s : shape) s = 1 + rng() % 6;
    if (trial % 10 == 0) shape.back() = 9000;  // runs beyond the direct-transfer threshold
    Dataset ds(0, rng() % 2 ? 256 : 0);
    std::vector<int> dims;
    for (std::size_t d = 0; d < ndims; ++d) {
      const std::string name = "d" + std::to_string(d);
      // The record dimension is defined as unlimited, but shape[0] still bounds the records the
      // boxes may reach, which gives the model a fixed size.
      dims.push_back(ds.dim(name.c_str(), record && d == 0 ? TL_UNLIMITED : shape[d]));
    }
    const int v = ds.var("v", TL_SHORT, dims);
    // -1 marks the absence of the second variable and skips its check at the end. When present, it
    // changes the layout, as v's records no longer follow each other directly.
    const int other = record && !lone ? ds.var("other", TL_BYTE, {dims[0]}) : -1;
    ds.enddef();
    const std::size_t elements =
        std::accumulate(shape.begin(), shape.end(), std::size_t{1}, std::multiplies<>());
    // The model starts out as fill values, which is what positions must read as when growth or the
    // end of define mode created them and no box wrote them.
    std::vector<int> model(elements, TL_FILL_SHORT);
    std::size_t records = 0;
    for (int op = 0; op < 12; ++op) {
      Sizes count;
      const Sizes start = random_box_start(rng, shape, &count);
      const std::size_t n =
          std::accumulate(count.begin(), count.end(), std::size_t{1}, std::multiplies<>());
      if (op % 2 == 0) {
        std::vector<int> values = iota<int>(n, op * 1000);
        // Keeps the values within TL_SHORT, so each write is expected to report TL_OK. Starting at
        // op * 1000 helps to tell the writes apart.
        for (int &x : values) x %= 30000;
        ASSERT_EQ(tl3::put_vara<int>(ds.id(), v, start.data(), count.data(), values.data()), TL_OK);
        for_each_position(start, count, [&](const Sizes &c, std::size_t k) {
          model[element_number(shape, c)] = values[k];
        });
        // A write can extend the record count but never shrink it. The expected count is kept here
        // independently and compared with the library's below.
        if (record) records = std::max(records, start[0] + count[0]);
      } else if (!record || start[0] + count[0] <= records) {
        // Boxes that reach past the existing records were skipped by the condition above, since a
        // read there would be refused.
        std::vector<int> back(n, -1);
        ASSERT_EQ(tl3::get_vara<int>(ds.id(), v, start.data(), count.data(), back.data()), TL_OK);
        for_each_position(start, count, [&](const Sizes &c, std::size_t k) {
          ASSERT_EQ(back[k], model[element_number(shape, c)]);
        });
      }
    }
    ASSERT_EQ(ds.numrecs(), records);
    ds.reopen(TL_READONLY);
    // Records come first in row-major order, so the existing ones are a prefix of the model. Shape
    // {5, 3} with 2 records gives 2 * (15 / 5 * 1) = 6 values to compare out of 15.
    const std::size_t present = record ? records * (elements / shape[0]) : elements;
    std::vector<int> whole(present, -1);
    ASSERT_EQ(tl3::get_var<int>(ds.id(), v, whole.data()), TL_OK);
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), model.begin()));
    if (other >= 0) {
      // Nothing wrote to this variable; its records came into being through writes to v, so they
      // must hold nothing but fill.
      std::vector<int> untouched(records);
      ASSERT_EQ(tl3::get_var<int>(ds.id(), other, untouched.data()), TL_OK);
      EXPECT_EQ(untouched, std::vector<int>(records, TL_FILL_BYTE));
    }
  }
}

TEST(Boxes, WholeVariableWritesExactlyTheExistingRecords) {
  Dataset ds;
  const int rec = ds.dim("rec", TL_UNLIMITED);
  const int v = ds.var("v", TL_INT, {rec, ds.dim("two", 2)});
  const int w = ds.var("w", TL_INT, {rec});
  ds.enddef();
  // Writing w at record 2 creates three records for both variables. The whole-variable write to v
  // below then takes its length from that count: six values, leaving 7 and 8 unused.
  const Sizes index = {2};
  const int last = 5;
  ASSERT_EQ(tl3::put_var1<int>(ds.id(), w, index.data(), &last), TL_OK);
  const std::vector<int> values = iota<int>(8, 1);  // one record more than exists
  EXPECT_EQ(tl3::put_var<int>(ds.id(), v, values.data()), TL_OK);
  EXPECT_EQ(ds.numrecs(), 3u);
  // Two values longer than the three records need, so the trailing -1 entries show that the read
  // stops in time.
  std::vector<int> back(8, -1);
  EXPECT_EQ(tl3::get_var<int>(ds.id(), v, back.data()), TL_OK);
  EXPECT_EQ(back, (std::vector<int>{1, 2, 3, 4, 5, 6, -1, -1}));
  std::vector<int> w_back(3);
  EXPECT_EQ(tl3::get_var<int>(ds.id(), w, w_back.data()), TL_OK);
  EXPECT_EQ(w_back, (std::vector<int>{TL_FILL_INT, TL_FILL_INT, 5}));
}

TEST(Boxes, ScalarIgnoresStartAndCount) {
  Dataset ds;
  const int s = ds.var("s", TL_DOUBLE, {});
  ds.enddef();
  // Both would be far out of range for any dimension, but a scalar has none, and the calls below
  // even pass null pointers in their place.
  const Sizes junk = {7, 7};
  const double value = 2.5;
  EXPECT_EQ(tl3::put_vara<double>(ds.id(), s, junk.data(), junk.data(), &value), TL_OK);
  double back = 0;
  EXPECT_EQ(tl3::get_var1<double>(ds.id(), s, nullptr, &back), TL_OK);
  EXPECT_EQ(back, 2.5);
  EXPECT_EQ(tl3::get_varm<double>(ds.id(), s, nullptr, nullptr, nullptr, nullptr, &back), TL_OK);
}

// ---------------------------------------------------------------------------
// Strided and mapped transfers against one box call per position
// ---------------------------------------------------------------------------

// The mapped transfer as a plain odometer making one box call per
// position, or per row when the last dimension has stride 1 and map 1.
template <class Mem, bool kPut>
int reference_varm(int id, int varid, const std::size_t *start, const std::size_t *count,
                   const std::ptrdiff_t *stride, const std::ptrdiff_t *imap,
                   std::conditional_t<kPut, const Mem *, Mem *> values) {
  // The checks come in a fixed order: dataset, define mode, write permission, variable, text
  // against numbers. The order matters because the tests compare statuses, and a call with several
  // errors must report the same one as the library.
  TL *tl = nullptr;
  if (const int status = find_classic_dataset(id, &tl); status != TL_OK) return status;
  if (TL_indef(*tl)) return TL_ERR_IN_DEFINE;
  if (kPut && TL_readonly(*tl)) return TL_ERR_READ_ONLY;
  const TL_var *var = tl_lookup_var(*tl, varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  if (std::is_same_v<Mem, char> != (var->type == TL_CHAR)) return TL_ERR_CHAR;
  // Moves one box between the file and memory; at is the distance in elements from the first value
  // and turns negative when the map points backwards.
  auto box = [&](const std::size_t *s, const std::size_t *c, std::ptrdiff_t at) {
    if constexpr (kPut)
      return tl3::put_vara<Mem>(id, varid, s, c, values + at);
    else
      return tl3::get_vara<Mem>(id, varid, s, c, values + at);
  };
  // A scalar has no coordinates to step through, so one box call does the whole transfer.
  if (var->ndims == 0) return box(nullptr, nullptr, 0);
  const std::size_t n = var->ndims;
  // The cast to an unsigned type turns a negative stride into a huge number, so the one comparison
  // rejects both negative and oversized strides.
  if (stride)
    for (std::size_t d = 0; d < n; ++d)
      if (stride[d] == 0 ||
          static_cast<std::size_t>(stride[d]) >= static_cast<std::size_t>(X_INT_MAX))
        return TL_ERR_STRIDE;
  // first keeps the starting coordinates for the resets, cur moves, io holds the edges of each box
  // call (1 unless whole rows are moved), and stop is the coordinate one step after the last
  // position.
  Sizes first(n), cur(n), cnt(n), io(n, 1), stop(n);
  Diffs len(n), str(n), map(n);
  // Goes from the last dimension to the first because a missing map is built from the dimension
  // after it: counts {2, 3} give map 1 for the last dimension and 1 * 3 = 3 for the first.
  for (std::size_t d = n; d-- > 0;) {
    first[d] = cur[d] = start ? start[d] : 0;
    // A zero count succeeds before the start is compared with anything, even a start far outside
    // the variable.
    if (count && count[d] == 0) return TL_OK;
    const std::size_t length = d == 0 && IS_RECVAR(*var) ? tl->numrecs : var->shape[d];
    // Without a count, the rest of the dimension is taken, and nothing when the start is at or
    // past the end. The stride is not considered here, so a stride above 1 can lead past the end
    // and the box calls then report it.
    cnt[d] = count ? count[d] : (length > cur[d] ? length - cur[d] : 0);
    str[d] = stride ? stride[d] : 1;
    map[d] = imap ? imap[d] : d + 1 == n ? 1 : map[d + 1] * static_cast<std::ptrdiff_t>(cnt[d + 1]);
    len[d] = map[d] * static_cast<std::ptrdiff_t>(cnt[d]);
    stop[d] = cur[d] + cnt[d] * static_cast<std::size_t>(str[d]);
  }
  // Reads are checked in each dimension. Writes leave out the record dimension, which can grow,
  // and the last one, which the box calls check. The sums ignore the stride, so a strided transfer
  // can pass here, move its first positions and fail later.
  for (std::size_t d = 0; d < n; ++d) {
    const bool record = d == 0 && IS_RECVAR(*var);
    const std::size_t length = record ? tl->numrecs : var->shape[d];
    if (!kPut && cur[d] >= length) return TL_ERR_INDEX_BOUND;
    if (!kPut && cur[d] + cnt[d] > length) return TL_ERR_EDGE;
    if (kPut && !record && d + 1 < n && cur[d] > length) return TL_ERR_INDEX_BOUND;
    if (kPut && !record && d + 1 < n && cur[d] + cnt[d] > length) return TL_ERR_EDGE;
  }
  // Catches the zeros that came from a missing count; unlike an explicit zero, they end the call
  // only after the bounds were checked.
  for (std::size_t c : cnt)
    if (c == 0) return TL_OK;
  // With stride 1 and map 1 a row is contiguous in the file's coordinates and in memory. One box
  // takes it whole: the step becomes the row length, so a single step reaches stop and carries on
  // to the next row.
  if (str[n - 1] == 1 && map[n - 1] == 1) {
    io[n - 1] = cnt[n - 1];
    str[n - 1] = static_cast<std::ptrdiff_t>(cnt[n - 1]);
    map[n - 1] = len[n - 1];
  }
  int status = TL_OK;
  std::ptrdiff_t at = 0;
  for (;;) {
    const int result = box(cur.data(), io.data(), at);
    // Errors do not stop the walk. The first one is kept, and a later one replaces it unless it is
    // a range error, so a bounds error takes over from an earlier TL_ERR_RANGE but not the other
    // way round.
    if (result != TL_OK && (status == TL_OK || result != TL_ERR_RANGE)) status = result;
    // Advances the coordinates and the memory distance together. When a dimension is through,
    // subtracting len, its map times its count, takes the memory distance back to where that
    // dimension began.
    for (std::size_t d = n;;) {
      --d;
      at += map[d];
      cur[d] += static_cast<std::size_t>(str[d]);
      if (cur[d] != stop[d]) break;
      cur[d] = first[d];
      at -= len[d];
      if (d == 0) return status;
    }
  }
}

// A random strided, mapped call on a random small variable.
struct MappedCase {
  Sizes shape;  // the record dimension holds its record count
  bool record = false;
  bool lone = true;
  std::size_t chunk = 0;
  Sizes start, count;
  Diffs stride, map;
  // A false flag passes a null pointer for that array, while the vector still holds the values the
  // call will assume, because the buffer size is worked out from them.
  bool has_start = true, has_count = true, has_stride = true, has_map = true;
  // Memory positions relative to the first value, and the buffer around them.
  std::ptrdiff_t lowest = 0, highest = 0;

  const std::size_t *start_or_null() const { return has_start ? start.data() : nullptr; }
  const std::size_t *count_or_null() const { return has_count ? count.data() : nullptr; }
  const std::ptrdiff_t *stride_or_null() const { return has_stride ? stride.data() : nullptr; }
  const std::ptrdiff_t *map_or_null() const { return has_map ? map.data() : nullptr; }
  // Counts {2, 3} with map {-2, 1} reach from -2 to 2 around the first value, which takes 5
  // elements. Lowest is never above 0 and highest never below it.
  std::size_t buffer_size() const { return static_cast<std::size_t>(highest - lowest + 1); }
};

MappedCase random_mapped_case(std::mt19937 &rng) {
  auto pick = [&](std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
  };
  MappedCase c;
  const std::size_t n = pick(1, 3);
  c.record = rng() % 2;
  c.lone = rng() % 2;
  c.chunk = rng() % 2 ? 256 : 0;
  c.shape.resize(n);
  // Only a record dimension may have length 0, which stands for a dataset without records.
  for (std::size_t d = 0; d < n; ++d) c.shape[d] = pick(c.record && d == 0 ? 0 : 1, 5);
  if (rng() % 4 == 0) c.shape.back() = pick(100, 300);  // rows that span blocks
  c.start.resize(n);
  c.count.resize(n);
  c.stride.resize(n);
  c.has_start = rng() % 8 != 0;
  c.has_count = rng() % 8 != 0;
  c.has_stride = rng() % 6 != 0;
  c.has_map = rng() % 4 != 0;
  for (std::size_t d = 0; d < n; ++d) {
    const std::size_t length = c.shape[d];
    // A start equal to the length can always come up, and one time in four up to two beyond it.
    // Half of the starts outside are then pulled back, so errors stay frequent without dominating.
    c.start[d] = c.has_start ? pick(0, length + (rng() % 4 == 0 ? 2 : 0)) : 0;
    if (c.start[d] >= length && rng() % 2) c.start[d] = length ? length - 1 : 0;
    c.stride[d] = c.has_stride ? static_cast<std::ptrdiff_t>(pick(1, 3)) : 1;
    const std::size_t room = length > c.start[d] ? length - c.start[d] : 0;
    // The most positions that stay inside at this stride. Length 5, start 1 and stride 3 leave
    // room 4, and (4 - 1) / 3 + 1 = 2 positions: 1 and 4.
    const std::size_t fits = room == 0 ? 0 : (room - 1) / static_cast<std::size_t>(c.stride[d]) + 1;
    c.count[d] = rng() % 3 ? fits : pick(0, fits + 2);  // now and then escaping the dimension
    // Must match what a call without a count assumes, the remaining length regardless of stride,
    // or the buffer computed below would not fit the transfer.
    if (!c.has_count) c.count[d] = room;
  }
  // Natural, transposed, spread out, reversed or overlapping memory layouts.
  std::vector<std::size_t> order(n);
  // Lists the dimensions from slowest to fastest in memory; shuffling it produces transposed
  // layouts.
  std::iota(order.begin(), order.end(), 0);
  if (rng() % 2) std::shuffle(order.begin(), order.end(), rng);
  const std::ptrdiff_t gap = rng() % 4 == 0 ? 2 : 1;
  c.map.assign(n, 0);
  std::ptrdiff_t next = gap;
  // Gives each dimension the distance that the faster ones fill. Counts {2, 3} in natural order
  // with gap 1 give map {3, 1}. A count of 0 is treated as 1 so that the remaining distances do
  // not collapse to 0.
  for (std::size_t i = n; i-- > 0;) {
    const std::size_t d = order[i];
    c.map[d] = next;
    next *= static_cast<std::ptrdiff_t>(std::max<std::size_t>(c.count[d], 1));
  }
  // A negative distance places values before the first one, which is why the buffer has a lowest
  // position as well.
  if (rng() % 5 == 0) c.map[pick(0, n - 1)] *= -1;
  if (rng() % 8 == 0) c.map[pick(0, n - 1)] = 0;
  // Arbitrary small distances: positions share memory, the last one wins.
  if (rng() % 6 == 0)
    for (auto &m : c.map) m = static_cast<std::ptrdiff_t>(pick(0, 6)) - 3;
  // Without a map the call uses the natural layout, so the map must be replaced by that one before
  // the buffer is sized from it.
  if (!c.has_map) {
    std::ptrdiff_t m = 1;
    for (std::size_t d = n; d-- > 0;) c.map[d] = m, m *= static_cast<std::ptrdiff_t>(c.count[d]);
  }
  for (std::size_t d = 0; d < n; ++d) {
    // An empty dimension reaches nowhere, and count - 1 would wrap around. Otherwise the last
    // position lies (count - 1) * map away, which widens the buffer downwards or upwards by its
    // sign.
    if (c.count[d] == 0) continue;
    const std::ptrdiff_t span = static_cast<std::ptrdiff_t>(c.count[d] - 1) * c.map[d];
    (span < 0 ? c.lowest : c.highest) += span;
  }
  return c;
}

// A dataset holding the case's variable (TL_SHORT, values 0, 1, 2, ...)
// and, unless the variable is a lone record variable, a second one.
struct MappedDataset {
  Dataset ds;
  int v = -1;
  explicit MappedDataset(const MappedCase &c) : ds(0, c.chunk) {
    std::vector<int> dims;
    for (std::size_t d = 0; d < c.shape.size(); ++d) {
      const std::string name = "d" + std::to_string(d);
      dims.push_back(ds.dim(name.c_str(), c.record && d == 0 ? TL_UNLIMITED : c.shape[d]));
    }
    // Defined ahead of v, so that v's records neither come first in the file's record nor follow
    // each other directly.
    if (c.record && !c.lone) ds.var("before", TL_INT, {dims[0]});
    v = ds.var("v", TL_SHORT, dims);
    ds.enddef();
    const std::size_t elements =
        std::accumulate(c.shape.begin(), c.shape.end(), std::size_t{1}, std::multiplies<>());
    std::vector<int> values = iota<int>(elements, 0);
    // Fits TL_SHORT but goes past 127, which gives the reads into signed char something to report.
    for (int &x : values) x %= 1000;
    // For a record variable this write also creates the records. With a record length of 0 it is
    // an empty box at record 0 and creates none.
    EXPECT_EQ(tl3::put_vara<int>(ds.id(), v, Sizes(c.shape.size(), 0).data(), c.shape.data(),
                                 values.data()),
              TL_OK);
  }
};

// Reads into buffers around the first value: the library's result and the
// reference's, statuses and every byte of the buffers.
template <class Mem>
void check_mapped_get(const MappedCase &c) {
  // One dataset serves both calls because reads leave it unchanged. The buffers start as -1, and
  // comparing them whole also catches a value written to a slot the map does not reach.
  MappedDataset m(c);
  std::vector<Mem> fast(c.buffer_size(), -1), slow(c.buffer_size(), -1);
  const int fast_status =
      tl3::get_varm<Mem>(m.ds.id(), m.v, c.start_or_null(), c.count_or_null(), c.stride_or_null(),
                         c.map_or_null(), fast.data() - c.lowest);
  const int slow_status =
      reference_varm<Mem, false>(m.ds.id(), m.v, c.start_or_null(), c.count_or_null(),
                                 c.stride_or_null(), c.map_or_null(), slow.data() - c.lowest);
  ASSERT_EQ(fast_status, slow_status);
  ASSERT_EQ(fast, slow);
}

// Writes into two equal datasets, one through the library's call and one
// through the reference: same status, record count and file bytes.
template <class Mem>
void check_mapped_put(const MappedCase &c, const std::vector<Mem> &values) {
  MappedDataset fast(c), slow(c);
  const int fast_status =
      tl3::put_varm<Mem>(fast.ds.id(), fast.v, c.start_or_null(), c.count_or_null(),
                         c.stride_or_null(), c.map_or_null(), values.data() - c.lowest);
  const int slow_status =
      reference_varm<Mem, true>(slow.ds.id(), slow.v, c.start_or_null(), c.count_or_null(),
                                c.stride_or_null(), c.map_or_null(), values.data() - c.lowest);
  ASSERT_EQ(fast_status, slow_status);
  ASSERT_EQ(fast.ds.numrecs(), slow.ds.numrecs());
  fast.ds.close();
  slow.ds.close();
  ASSERT_EQ(fast.ds.bytes_on_disk(), slow.ds.bytes_on_disk());
}

// Odd trials read into signed char (values above 127 report range errors on
// the way), even ones into short, whose values are the file's own.
TEST(Mapped, RandomGetsMatchTheReference) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 600; ++trial) {
    SCOPED_TRACE(trial);
    const MappedCase c = random_mapped_case(rng);
    if (trial % 2)
      check_mapped_get<signed char>(c);
    else
      check_mapped_get<short>(c);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Odd trials write ints, some beyond the range of TL_SHORT, even ones shorts.
TEST(Mapped, RandomPutsMatchTheReference) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    MappedCase c = random_mapped_case(rng);
    // Writes may reach records beyond the last one.
    if (c.record && rng() % 2) c.start[0] += c.shape[0] + rng() % 3;
    std::vector<int> values(c.buffer_size());
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = static_cast<int>(1000 + i) + (i % 7 == 3 ? 40000 : 0);
    if (trial % 2)
      check_mapped_put<int>(c, values);
    else
      check_mapped_put<short>(c, std::vector<short>(values.begin(), values.end()));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Large transfers through tiles, segments and the direct path, against the
// reference, in a converting memory type and in the file's own.
TEST(Mapped, LargeTransposedAndStridedTransfers) {
  struct Big {
    const char *what;
    Sizes shape, start, count;
    Diffs stride, map;
  };
  const Big cases[] = {
      {"transposed", {300, 400}, {0, 0}, {300, 400}, {1, 1}, {1, 300}},
      {"strided rows and columns", {300, 400}, {1, 2}, {150, 133}, {2, 3}, {133, 1}},
      {"one long row spread in memory", {1, 70000}, {0, 0}, {1, 70000}, {1, 1}, {70000, 2}},
      {"transposed record variable", {250, 300}, {0, 5}, {250, 290}, {1, 1}, {1, 250}},
  };
  for (const Big &b : cases) {
    SCOPED_TRACE(b.what);
    MappedCase c;
    c.shape = b.shape;
    c.record = b.shape[0] == 250;
    c.start = b.start, c.count = b.count, c.stride = b.stride, c.map = b.map;
    for (std::size_t d = 0; d < 2; ++d)
      c.highest += static_cast<std::ptrdiff_t>(c.count[d] - 1) * c.map[d];
    check_mapped_get<double>(c);
    check_mapped_get<short>(c);
    std::vector<double> values(c.buffer_size());
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = static_cast<double>(i % 20000) + 0.5;
    check_mapped_put<double>(c, values);
    check_mapped_put<short>(c, std::vector<short>(values.begin(), values.end()));
  }
}

TEST(Mapped, DocumentedExamples) {
  Dataset ds;
  const int v = ds.var("v", TL_INT, {ds.dim("two", 2), ds.dim("three", 3)});
  const int ten = ds.var("ten", TL_INT, {ds.dim("ten", 10)});
  const int rec = ds.var("rec", TL_INT, {ds.dim("rec", TL_UNLIMITED)});
  ds.enddef();
  const std::vector<int> values = iota<int>(6, 1);
  ASSERT_EQ(tl3::put_var<int>(ds.id(), v, values.data()), TL_OK);
  std::vector<int> transposed(6);
  const Diffs imap = {1, 2};
  EXPECT_EQ(
      tl3::get_varm<int>(ds.id(), v, nullptr, nullptr, nullptr, imap.data(), transposed.data()),
      TL_OK);
  EXPECT_EQ(transposed, (std::vector<int>{1, 4, 2, 5, 3, 6}));

  ASSERT_EQ(tl3::put_var<int>(ds.id(), ten, iota<int>(10, 0).data()), TL_OK);
  const Sizes start = {0}, count = {5};
  const Diffs stride = {3};
  std::vector<int> picked(5, -1);
  EXPECT_EQ(
      tl3::get_vars<int>(ds.id(), ten, start.data(), count.data(), stride.data(), picked.data()),
      TL_ERR_INDEX_BOUND);
  EXPECT_EQ(picked, (std::vector<int>{0, 3, 6, 9, -1}));

  const Sizes rec_start = {1}, rec_count = {3};
  const Diffs rec_stride = {2};
  const int three[3] = {10, 30, 50};
  EXPECT_EQ(tl3::put_vars<int>(ds.id(), rec, rec_start.data(), rec_count.data(), rec_stride.data(),
                               three),
            TL_OK);
  EXPECT_EQ(ds.numrecs(), 6u);
  std::vector<int> records(6);
  EXPECT_EQ(tl3::get_var<int>(ds.id(), rec, records.data()), TL_OK);
  EXPECT_EQ(records, (std::vector<int>{TL_FILL_INT, 10, TL_FILL_INT, 30, TL_FILL_INT, 50}));
}

// Positions (0, 2) and (3, 0) share a memory slot: the later call's value
// stays, whatever order the rows are scattered in.
TEST(Mapped, SharedMemorySlotsKeepCallOrder) {
  MappedCase c;
  c.shape = {4, 3};
  c.start = {0, 0}, c.count = {4, 3}, c.stride = {1, 1}, c.map = {2, 3};
  c.highest = 12;
  MappedDataset m(c);
  std::vector<int> fast(c.buffer_size(), -1), slow(c.buffer_size(), -1);
  ASSERT_EQ(tl3::get_varm<int>(m.ds.id(), m.v, c.start.data(), c.count.data(), nullptr,
                               c.map.data(), fast.data()),
            TL_OK);
  ASSERT_EQ((reference_varm<int, false>(m.ds.id(), m.v, c.start.data(), c.count.data(), nullptr,
                                        c.map.data(), slow.data())),
            TL_OK);
  EXPECT_EQ(fast[6], 9);
  EXPECT_EQ(fast, slow);
}

// A strided write whose record growth fails (the fill value has the wrong
// type): positions in existing records move, the others fail as their own
// calls would.
TEST(Mapped, FailedGrowthMovesWhatExists) {
  for (const bool whole_rows : {true, false}) {
    MappedCase c;
    c.shape = {2, 4};
    c.record = true;
    c.start = {1, 0}, c.count = {3, 2}, c.stride = {1, whole_rows ? 1 : 2}, c.map = {2, 1};
    c.highest = 5;
    const std::vector<int> values = iota<int>(6, 500);
    MappedDataset fast(c), slow(c);
    MappedDataset *pair[] = {&fast, &slow};
    for (MappedDataset *m : pair) {
      ASSERT_EQ(tl3::redef(m->ds.id()), TL_OK);
      const int wrong = 1;
      ASSERT_EQ(tl3::put_att<int>(m->ds.id(), m->v, "_FillValue", TL_INT, 1, &wrong), TL_OK);
      m->ds.enddef();
    }
    EXPECT_EQ(tl3::put_vars<int>(fast.ds.id(), fast.v, c.start.data(), c.count.data(),
                                 c.stride.data(), values.data()),
              TL_ERR_BAD_TYPE);
    EXPECT_EQ((reference_varm<int, true>(slow.ds.id(), slow.v, c.start.data(), c.count.data(),
                                         c.stride.data(), nullptr, values.data())),
              TL_ERR_BAD_TYPE);
    for (MappedDataset *m : pair) {
      EXPECT_EQ(m->ds.numrecs(), 2u);
      m->ds.close();
    }
    EXPECT_EQ(fast.ds.bytes_on_disk(), slow.ds.bytes_on_disk());
    fast.ds.reopen(TL_READONLY);
    std::vector<int> second(4);
    EXPECT_EQ(tl3::get_vara<int>(fast.ds.id(), fast.v, Sizes{1, 0}.data(), Sizes{1, 4}.data(),
                                 second.data()),
              TL_OK);
    EXPECT_EQ(second,
              whole_rows ? (std::vector<int>{500, 501, 6, 7}) : (std::vector<int>{500, 5, 501, 7}));
  }
}

// ---------------------------------------------------------------------------
// Untyped access
// ---------------------------------------------------------------------------

TEST(Untyped, ByteMapsBecomeElementMaps) {
  Dataset ds;
  const int v = ds.var("v", TL_SHORT, {ds.dim("two", 2), ds.dim("three", 3)});
  ds.enddef();
  const std::vector<short> values = iota<short>(6, 1);
  ASSERT_EQ(tl3::put_var<short>(ds.id(), v, values.data()), TL_OK);
  std::vector<short> untyped(6), typed(6);
  const Diffs bytes = {6, 2}, elements = {3, 1}, odd = {6, 3};
  EXPECT_EQ(
      tl3::get_varm_untyped(ds.id(), v, nullptr, nullptr, nullptr, bytes.data(), untyped.data()),
      TL_OK);
  EXPECT_EQ(
      tl3::get_varm<short>(ds.id(), v, nullptr, nullptr, nullptr, elements.data(), typed.data()),
      TL_OK);
  EXPECT_EQ(untyped, typed);
  EXPECT_EQ(untyped, values);
  EXPECT_EQ(
      tl3::get_varm_untyped(ds.id(), v, nullptr, nullptr, nullptr, odd.data(), untyped.data()),
      TL_ERR_INVALID_ARG);
  EXPECT_EQ(
      tl3::put_varm_untyped(ds.id(), v, nullptr, nullptr, nullptr, odd.data(), untyped.data()),
      TL_ERR_INVALID_ARG);
  EXPECT_EQ(tl3::get_var1_untyped(ds.id(), 5, Sizes{0, 0}.data(), untyped.data()), TL_ERR_NO_VAR);
}

// Each external type round-trips through its own memory type.
TEST(Untyped, EveryTypeInItsOwnMemoryType) {
  Dataset ds;
  const int n = ds.dim("n", 3);
  const std::vector<int> types = testing::classic_type_codes();
  std::vector<int> vars;
  for (int type : types) vars.push_back(ds.var(("v" + std::to_string(type)).c_str(), type, {n}));
  ds.enddef();
  for (std::size_t i = 0; i < vars.size(); ++i) {
    SCOPED_TRACE(types[i]);
    const std::size_t size = tlx_szof(types[i]);
    Bytes in(3 * size);
    for (std::size_t b = 0; b < in.size(); ++b) in[b] = static_cast<unsigned char>(0x21 + b);
    const Sizes start = {0}, count = {3}, one = {2};
    const Diffs stride = {1};
    EXPECT_EQ(tl3::put_vara_untyped(ds.id(), vars[i], start.data(), count.data(), in.data()),
              TL_OK);
    EXPECT_EQ(tl3::put_var1_untyped(ds.id(), vars[i], one.data(), in.data()), TL_OK);
    Bytes out(3 * size), single(size), strided(3 * size);
    EXPECT_EQ(tl3::get_vara_untyped(ds.id(), vars[i], start.data(), count.data(), out.data()),
              TL_OK);
    EXPECT_EQ(tl3::get_var1_untyped(ds.id(), vars[i], one.data(), single.data()), TL_OK);
    EXPECT_EQ(tl3::get_vars_untyped(ds.id(), vars[i], start.data(), count.data(), stride.data(),
                                    strided.data()),
              TL_OK);
    Bytes expected = in;
    std::copy(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(size),
              expected.end() - static_cast<std::ptrdiff_t>(size));
    EXPECT_EQ(out, expected);
    EXPECT_EQ(strided, expected);
    EXPECT_EQ(single, Bytes(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(size)));
  }
}

// ---------------------------------------------------------------------------
// Variable copy
// ---------------------------------------------------------------------------

struct CopyPair {
  Dataset from, to;
  int fixed_from, rec_from, fixed_to, rec_to;
  CopyPair(int to_fixed_type, std::size_t to_fixed_length) {
    const int rec = from.dim("rec", TL_UNLIMITED);
    const int three = from.dim("three", 3);
    fixed_from = from.var("fixed", TL_INT, {from.dim("four", 4)});
    rec_from = from.var("packed", TL_BYTE, {rec, three});
    from.enddef();
    const int to_rec = to.dim("rec", TL_UNLIMITED);
    fixed_to = to.var("fixed", to_fixed_type, {to.dim("four", to_fixed_length)});
    rec_to = to.var("packed", TL_BYTE, {to_rec, to.dim("three", 3)});
    to.enddef();
  }
};

TEST(CopyVar, FixedAndRecordVariables) {
  CopyPair p(TL_INT, 4);
  ASSERT_EQ(tl3::put_var<int>(p.from.id(), p.fixed_from, iota<int>(4, 1).data()), TL_OK);
  const Sizes s = {0, 0}, four_records = {4, 3}, six_records = {6, 3};
  ASSERT_EQ(tl3::put_vara<int>(p.from.id(), p.rec_from, s.data(), four_records.data(),
                               iota<int>(12, 1).data()),
            TL_OK);
  // The target has more records than the source: those beyond stay.
  ASSERT_EQ(tl3::put_vara<int>(p.to.id(), p.rec_to, s.data(), six_records.data(),
                               iota<int>(18, 101).data()),
            TL_OK);
  EXPECT_EQ(tl3::copy_var(p.from.id(), p.fixed_from, p.to.id()), TL_OK);
  EXPECT_EQ(tl3::copy_var(p.from.id(), p.rec_from, p.to.id()), TL_OK);
  std::vector<int> fixed(4), records(18);
  EXPECT_EQ(tl3::get_var<int>(p.to.id(), p.fixed_to, fixed.data()), TL_OK);
  EXPECT_EQ(fixed, iota<int>(4, 1));
  EXPECT_EQ(tl3::get_var<int>(p.to.id(), p.rec_to, records.data()), TL_OK);
  std::vector<int> expected = iota<int>(12, 1);
  for (int v = 113; v <= 118; ++v) expected.push_back(v);
  EXPECT_EQ(records, expected);
}

TEST(CopyVar, GrowsTheTargetToTheSourceRecords) {
  CopyPair p(TL_INT, 4);
  const Sizes s = {0, 0}, four = {4, 3}, two = {2, 3};
  ASSERT_EQ(
      tl3::put_vara<int>(p.from.id(), p.rec_from, s.data(), four.data(), iota<int>(12, 1).data()),
      TL_OK);
  ASSERT_EQ(tl3::put_vara<int>(p.to.id(), p.rec_to, s.data(), two.data(), iota<int>(6, 50).data()),
            TL_OK);
  EXPECT_EQ(tl3::copy_var(p.from.id(), p.rec_from, p.to.id()), TL_OK);
  EXPECT_EQ(p.to.numrecs(), 4u);
  std::vector<int> records(12);
  EXPECT_EQ(tl3::get_var<int>(p.to.id(), p.rec_to, records.data()), TL_OK);
  EXPECT_EQ(records, iota<int>(12, 1));
}

TEST(CopyVar, Refusals) {
  CopyPair type(TL_SHORT, 8), length(TL_INT, 5);
  EXPECT_EQ(tl3::copy_var(type.from.id(), type.fixed_from, type.to.id()), TL_ERR_INVALID_ARG);
  EXPECT_EQ(tl3::copy_var(length.from.id(), length.fixed_from, length.to.id()), TL_ERR_INVALID_ARG);
  // A record variable without records has no last position to copy.
  EXPECT_EQ(tl3::copy_var(type.from.id(), type.rec_from, type.to.id()), TL_ERR_INVALID_ARG);
  EXPECT_EQ(tl3::copy_var(type.from.id(), 9, type.to.id()), TL_ERR_NO_VAR);
  Dataset other;
  other.var("unrelated", TL_INT, {});
  other.enddef();
  EXPECT_EQ(tl3::copy_var(type.from.id(), type.fixed_from, other.id()), TL_ERR_NO_VAR);
  EXPECT_EQ(tl3::copy_var(type.from.id(), type.fixed_from, type.from.id()), TL_OK);
  type.to.reopen(TL_READONLY);
  EXPECT_EQ(tl3::copy_var(type.from.id(), type.fixed_from, type.to.id()), TL_ERR_READ_ONLY);
}

// ---------------------------------------------------------------------------
// Share mode
// ---------------------------------------------------------------------------

// A second open of the file sees records as the writer adds them.
TEST(ShareMode, ReaderSeesNewRecords) {
  Dataset writer(TL_SHARE);
  const int rec = writer.dim("rec", TL_UNLIMITED);
  const int v = writer.var("v", TL_INT, {rec, writer.dim("two", 2)});
  writer.enddef();
  int reader = -1;
  ASSERT_EQ(tl3::open(writer.path().c_str(), TL_SHARE, 0, nullptr, &reader), TL_OK);
  const Sizes index = {0, 1}, start = {0, 0}, count = {3, 2};
  int value = 0;
  EXPECT_EQ(tl3::get_var1<int>(reader, v, index.data(), &value), TL_ERR_INDEX_BOUND);
  const int written = 77;
  ASSERT_EQ(tl3::put_var1<int>(writer.id(), v, index.data(), &written), TL_OK);
  EXPECT_EQ(tl3::get_var1<int>(reader, v, index.data(), &value), TL_OK);
  EXPECT_EQ(value, 77);
  ASSERT_EQ(tl3::put_vara<int>(writer.id(), v, start.data(), count.data(), iota<int>(6, 1).data()),
            TL_OK);
  std::vector<int> box(6);
  EXPECT_EQ(tl3::get_vara<int>(reader, v, start.data(), count.data(), box.data()), TL_OK);
  EXPECT_EQ(box, iota<int>(6, 1));
  const Diffs stride = {2, 1};
  const Sizes two_records = {2, 2};
  std::vector<int> strided(4);
  ASSERT_EQ(tl3::put_vara<int>(writer.id(), v, Sizes{3, 0}.data(), Sizes{1, 2}.data(),
                               iota<int>(2, 7).data()),
            TL_OK);
  EXPECT_EQ(tl3::get_vars<int>(reader, v, Sizes{1, 0}.data(), two_records.data(), stride.data(),
                               strided.data()),
            TL_OK);
  EXPECT_EQ(strided, (std::vector<int>{3, 4, 7, 8}));
  EXPECT_EQ(tl3_close(reader), TL_OK);
}

}  // namespace
}  // namespace telvar
