// Data transfer of enhanced files: the conversion matrix of every memory
// type against every numeric file type, boxes, strides, maps and fills
// compared with the classic engine, several unlimited dimensions growing
// unevenly, and the failures a transfer must report without side effects.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "enhanced_files.h"
#include "hdf5_fixture.h"
#include "libsrc/common/atomic_types.h"
#include "telvar.h"
#include "test_util.h"

namespace telvar::testing {
namespace {

// ---------------------------------------------------------------------------
// The conversion rules, written independently of the library: values are
// held as long double, which holds every 64-bit integer exactly.
// ---------------------------------------------------------------------------

struct Kind {
  bool floating = false;
  // True for float and double as well, since std::is_signed_v holds for them, so the range helpers
  // consult it only after `floating` has been ruled out.
  bool is_signed = false;
  int bits = 0;
};

template <class T>
constexpr Kind kind_of() {
  // The width comes from sizeof, so long and long long yield the same Kind wherever both have 64
  // bits and are then held to identical expectations.
  return {std::is_floating_point_v<T>, std::is_signed_v<T>, static_cast<int>(8 * sizeof(T))};
}

// Calls f(T{}) with the C type of a numeric file type.
template <class F>
void with_file_type(int code, F &&f) {
  const bool numeric = telvar::visit_atomic_type(
      code,
      [&](auto atomic) {
        if constexpr (decltype(atomic)::is_number) {
          f(typename decltype(atomic)::type{});
          return true;
        } else {
          return false;
        }
      },
      false);
  if (!numeric) FAIL() << "not a numeric type " << code;
}

// An unknown code fails the test inside with_file_type and comes back as the default Kind with 0
// bits.
Kind kind_of_code(int code) {
  Kind k;
  with_file_type(code, [&](auto v) { k = kind_of<decltype(v)>(); });
  return k;
}

// The numeric types of the table of atomic types, in its order.
const std::vector<int> kNumericTypes = [] {
  std::vector<int> codes;
#define TL_NUMERIC_CODE(code, ...) \
  if (telvar::is_number_type(code)) codes.push_back(code);
  TL_ATOMIC_TYPES_ALL(TL_NUMERIC_CODE)
#undef TL_NUMERIC_CODE
  return codes;
}();

// Powers of two are exact in long double, so the bounds are too: 8 signed bits give -128 and 127,
// 8 unsigned bits give 0 and 255. Meant for integer kinds only.
long double lowest_of(Kind k) { return k.is_signed ? -std::ldexp(1.0L, k.bits - 1) : 0.0L; }
long double highest_of(Kind k) {
  return k.is_signed ? std::ldexp(1.0L, k.bits - 1) - 1 : std::ldexp(1.0L, k.bits) - 1;
}

// Whether a value of kind `from` counts as out of range in kind `to`: an
// integer target holds its range (a fraction beyond a bound, NaN and the
// infinities do not fit); a float target from a double holds ±FLT_MAX
// (the infinities beyond it, NaN within it).
bool out_of_range(long double v, Kind from, Kind to) {
  // A 64-bit integer going to float never counts as out of range, because even 2^64 is far below
  // FLT_MAX; it only loses precision. The same holds for every move to double.
  if (to.floating)
    return to.bits == 32 && from.floating && from.bits == 64 && std::fabs(v) > FLT_MAX;
  // NaN has to be caught first: both comparisons below are false for it, so it would otherwise
  // pass as fitting.
  if (std::isnan(v)) return true;
  // The untruncated value is compared, so 127.5 is out of range for a signed char although 127 is
  // what gets stored, and -0.5 is out of range for an unsigned type although 0 is stored.
  return v < lowest_of(to) || v > highest_of(to);
}

// The value stored: integers keep their low-order bits; floating values
// truncate toward zero, saturating at the 64-bit range, NaN giving 0;
// floating targets round to nearest.
long double stored_value(long double v, Kind from, Kind to) {
  if (to.floating)
    return to.bits == 32 ? static_cast<long double>(static_cast<float>(v))
                         : static_cast<long double>(static_cast<double>(v));
  // 128 bits hold both the negative 64-bit values and those from 2^63 to 2^64-1, so one masking
  // step below serves every source and target.
  __int128 whole = 0;
  if (!from.floating) {
    whole = static_cast<__int128>(v);
  } else if (!std::isnan(v)) {
    // An infinity passes through trunc unchanged and is brought into range by the comparisons and
    // the clamp below, before a cast to an integer could become undefined.
    const long double t = std::trunc(v);
    // Only an unsigned 64-bit target uses the upper half of the range. All others go through the
    // signed 64-bit range first and are cut afterwards: 1e10 into a 32-bit int leaves 1e10 - 2 *
    // 2^32 = 1410065408, while 1e19 is first clamped to 2^63-1, whose low 32 bits are all ones,
    // giving -1.
    if (to.bits == 64 && !to.is_signed && t >= 0x1p63L)
      whole = t >= 0x1p64L ? static_cast<__int128>(UINT64_MAX) : static_cast<__int128>(t);
    else
      whole = static_cast<__int128>(std::clamp(t, -0x1p63L, 0x1p63L - 1));
  }
  // Keeps the low to.bits bits. The shift is done in 128 bits because 2^64 would not fit in 64.
  const unsigned __int128 modulus = static_cast<unsigned __int128>(1) << to.bits;
  unsigned __int128 bits = static_cast<unsigned __int128>(whole) & (modulus - 1);
  // With the top bit set, a signed target reads the pattern as negative: 200 into a signed char
  // keeps the bits of 200 and becomes 200 - 256 = -56.
  if (to.is_signed && (bits >> (to.bits - 1)) != 0)
    return static_cast<long double>(bits) - static_cast<long double>(modulus);
  return static_cast<long double>(bits);
}

// Bounds of every type and their neighbours, fractions beside them, the
// edges of the 64-bit and float ranges, the infinities and NaN.
std::vector<long double> candidates() {
  // Values such as 3.0e9 sit between the signed and the unsigned bound of one width, as 1.0e19
  // does for 64 bits, so the two kinds must give different statuses. The list may name values that
  // a given type cannot hold; probes_of filters them for each type.
  std::vector<long double> v = {0,
                                1,
                                -1,
                                2,
                                -2,
                                100,
                                -100,
                                0.5L,
                                -0.5L,
                                0.75L,
                                -0.75L,
                                127.5L,
                                -128.5L,
                                255.5L,
                                2147483647.5L,
                                3.0e9L,
                                1.0e10L,
                                -1.0e10L,
                                1.0e19L,
                                -9.3e18L,
                                1.0e300L,
                                static_cast<long double>(FLT_MAX),
                                -static_cast<long double>(FLT_MAX),
                                3.5e38L,
                                -3.5e38L,
                                static_cast<long double>(DBL_MIN) / 4,
                                std::numeric_limits<long double>::infinity(),
                                -std::numeric_limits<long double>::infinity(),
                                std::numeric_limits<long double>::quiet_NaN()};
  // Adds 24 values, six for each width. For 8 bits they are 127, 128, -128, -129, 255 and 256: the
  // last value that fits and the first that does not, for both the signed and the unsigned type.
  for (int bits : {8, 16, 32, 64}) {
    const long double half = std::ldexp(1.0L, bits - 1), whole = std::ldexp(1.0L, bits);
    for (long double bound : {half - 1, half, -half, -half - 1, whole - 1, whole})
      v.push_back(bound);
  }
  return v;
}

// Tells whether T holds v exactly. Only such values become probes, so the value handed to the
// library is known precisely and the expected result can be computed from it.
template <class T>
bool representable(long double v) {
  if constexpr (std::is_floating_point_v<T>) {
    // NaN would fail the round trip below because it never equals itself, yet both floating types
    // can hold it.
    if (std::isnan(v) || std::isinf(v)) return true;
    // 2147483647.5 needs 32 significant bits, so it survives the round trip through double but not
    // through float.
    return static_cast<long double>(static_cast<T>(v)) == v;
  } else {
    // The range is tested before the cast because converting an out-of-range floating value to an
    // integer is undefined in C++.
    if (!std::isfinite(v) || v < lowest_of(kind_of<T>()) || v > highest_of(kind_of<T>()))
      return false;
    return static_cast<long double>(static_cast<T>(v)) == v;
  }
}

// Two NaNs count as the same value, which == alone would deny. Zeros of either sign are equal
// here, so the sign of a zero is not checked.
bool same_value(long double a, long double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Keeps the order of candidates() and drops repeats. For signed char nine values remain: 0, 1, -1,
// 2, -2, 100, -100, 127 and -128.
template <class T>
std::vector<T> probes_of() {
  std::vector<T> out;
  for (long double v : candidates()) {
    if (!representable<T>(v)) continue;
    // The comparison goes through same_value so that a NaN already in the list is recognised.
    const bool seen = std::any_of(out.begin(), out.end(), [&](T w) { return same_value(w, v); });
    if (!seen) out.push_back(static_cast<T>(v));
  }
  return out;
}

// The values of a file type as long double.
std::vector<long double> decode(int code, const std::vector<unsigned char> &bytes, std::size_t n) {
  // The buffer must hold at least n values of the type. An unknown code leaves the n results at
  // zero after failing the test.
  std::vector<long double> out(n);
  with_file_type(code, [&](auto tag) {
    using T = decltype(tag);
    for (std::size_t i = 0; i < n; ++i) {
      T v;
      // Copying the bytes avoids reading a T through a pointer into a byte buffer, which alignment
      // and aliasing rules would forbid.
      std::memcpy(&v, bytes.data() + i * sizeof(T), sizeof v);
      out[i] = static_cast<long double>(v);
    }
  });
  return out;
}

// The inverse of decode. The values must be representable in the file type, which holds for the
// probes passed by the Reads test, so the casts lose nothing.
std::vector<unsigned char> encode(int code, const std::vector<long double> &values) {
  std::vector<unsigned char> out;
  with_file_type(code, [&](auto tag) {
    using T = decltype(tag);
    out.resize(values.size() * sizeof(T));
    for (std::size_t i = 0; i < values.size(); ++i) {
      const T v = static_cast<T>(values[i]);
      std::memcpy(out.data() + i * sizeof(T), &v, sizeof v);
    }
  });
  return out;
}

// candidates() yields at most 53 values, 29 listed and 24 bounds, so 64 slots are enough for any
// type; the Writes test asserts this before it transfers anything.
constexpr std::size_t kSlots = 64;  // room for the probes of any type

// A file with one variable of each numeric type, of kSlots values.
struct MatrixFile {
  OpenFile file;
  // Filled by the constructor: indexing with a new code inserts an entry, and tl_def_var writes
  // the variable number straight into it.
  std::map<int, int> var_of_type;
  MatrixFile() {
    // Constructors here use EXPECT rather than ASSERT, since a fatal assertion returns a void
    // expression and so cannot appear in a constructor.
    EXPECT_EQ(file.create(temp_path("matrix"), TL_ENHANCED), TL_OK);
    int dim = 0;
    EXPECT_EQ(tl_def_dim(file, "n", kSlots, &dim), TL_OK);
    for (int code : kNumericTypes) {
      const std::string name = "v" + std::to_string(code);
      EXPECT_EQ(tl_def_var(file, name.c_str(), code, 1, &dim, &var_of_type[code]), TL_OK);
    }
    EXPECT_EQ(tl_enddef(file), TL_OK);
  }
  // Reads with the untyped call, which delivers the file type's own bytes, and decodes them here.
  // What was written can thus be judged without relying on the library's read conversions.
  std::vector<long double> stored(int code, std::size_t n) {
    // Eight bytes for each slot cover the widest numeric type, whatever code is asked for.
    std::vector<unsigned char> bytes(kSlots * 8);
    const size_t start = 0, count = n;
    EXPECT_EQ(tl_get_vara(file, var_of_type[code], &start, &count, bytes.data()), TL_OK);
    return decode(code, bytes, n);
  }
};

template <class T>
class ConversionMatrix : public ::testing::Test {};
using MemoryTypes = ::testing::Types<signed char, unsigned char, short, int, long, float, double,
                                     unsigned short, unsigned int, long long, unsigned long long>;
TYPED_TEST_SUITE(ConversionMatrix, MemoryTypes);

// Writes from memory of this type into every file type: the whole array at
// once stores every value converted and reports TL_ERR_RANGE when any did
// not fit; each value alone reports its own status.
TYPED_TEST(ConversionMatrix, Writes) {
  using T = TypeParam;
  MatrixFile m;
  const std::vector<T> probes = probes_of<T>();
  ASSERT_LE(probes.size(), kSlots);
  for (int code : kNumericTypes) {
    SCOPED_TRACE("file type " + std::to_string(code));
    const Kind from = kind_of<T>(), to = kind_of_code(code);
    bool any = false;
    // One unfit value is enough to make the status of the whole array TL_ERR_RANGE, though every
    // value is still expected to be stored.
    for (T p : probes) any |= out_of_range(static_cast<long double>(p), from, to);
    const size_t start = 0, count = probes.size();
    EXPECT_EQ(put_vara(m.file, m.var_of_type[code], &start, &count, probes.data()),
              any ? TL_ERR_RANGE : TL_OK);
    // Taken before the loop, so the values checked come from the array write and not from the
    // single writes that follow into the same slots.
    const std::vector<long double> stored = m.stored(code, probes.size());
    for (std::size_t i = 0; i < probes.size(); ++i) {
      const long double v = static_cast<long double>(probes[i]);
      EXPECT_TRUE(same_value(stored[i], stored_value(v, from, to)))
          << "value " << v << " stored " << stored[i];
      const size_t index = i;
      EXPECT_EQ(put_var1(m.file, m.var_of_type[code], &index, &probes[i]),
                out_of_range(v, from, to) ? TL_ERR_RANGE : TL_OK)
          << "value " << v;
    }
  }
}

// Reads of every file type into memory of this type, the same way round.
TYPED_TEST(ConversionMatrix, Reads) {
  using T = TypeParam;
  MatrixFile m;
  for (int code : kNumericTypes) {
    SCOPED_TRACE("file type " + std::to_string(code));
    std::vector<long double> values;
    // The probes are chosen for the file type here, not for T, so the file can hold each of them
    // exactly.
    with_file_type(code, [&](auto tag) {
      for (auto p : probes_of<decltype(tag)>()) values.push_back(static_cast<long double>(p));
    });
    const size_t start = 0, count = values.size();
    const std::vector<unsigned char> bytes = encode(code, values);
    // The untyped write passes bytes already in file form, so nothing is converted and even NaN
    // and the infinities must give TL_OK. Range errors can then come only from the reads.
    ASSERT_EQ(tl_put_vara(m.file, m.var_of_type[code], &start, &count, bytes.data()), TL_OK);
    const Kind from = kind_of_code(code), to = kind_of<T>();
    bool any = false;
    for (long double v : values) any |= out_of_range(v, from, to);
    // Every element is checked even when the call reports TL_ERR_RANGE: the error does not excuse
    // a missing or wrong value.
    std::vector<T> got(values.size());
    EXPECT_EQ(get_vara(m.file, m.var_of_type[code], &start, &count, got.data()),
              any ? TL_ERR_RANGE : TL_OK);
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_TRUE(same_value(static_cast<long double>(got[i]), stored_value(values[i], from, to)))
          << "value " << values[i] << " read " << static_cast<long double>(got[i]);
      T one{};
      const size_t index = i;
      EXPECT_EQ(get_var1(m.file, m.var_of_type[code], &index, &one),
                out_of_range(values[i], from, to) ? TL_ERR_RANGE : TL_OK)
          << "value " << values[i];
    }
  }
}

// The stored bits are the same in both models and only the status differs. 200 does not fit a
// signed byte, so it is stored as 200 - 256 = -56, and the full model reports that while the
// classic model stays silent.
TEST(Conversions, BytesKeepTheirBitsSilentlyOnlyInClassicModelFiles) {
  for (const bool classic_model : {false, true}) {
    SCOPED_TRACE(classic_model ? "classic model" : "full model");
    OpenFile f;
    ASSERT_EQ(f.create(temp_path("bytes"), TL_ENHANCED | (classic_model ? TL_CLASSIC_MODEL : 0)),
              TL_OK);
    int dim = 0, var = 0;
    ASSERT_EQ(tl_def_dim(f, "n", 2, &dim), TL_OK);
    ASSERT_EQ(tl_def_var(f, "b", TL_BYTE, 1, &dim, &var), TL_OK);
    ASSERT_EQ(tl_enddef(f), TL_OK);
    const unsigned char two_hundred = 200;
    const size_t i = 0;
    EXPECT_EQ(tl_put_var1_ubyte(f, var, &i, &two_hundred), classic_model ? TL_OK : TL_ERR_RANGE);
    signed char stored = 0;
    EXPECT_EQ(tl_get_var1_schar(f, var, &i, &stored), TL_OK);
    EXPECT_EQ(stored, -56);
    unsigned char back = 0;
    // The way back crosses the same border: -56 is negative and so out of range for unsigned char,
    // yet its bits read as 200 again.
    EXPECT_EQ(tl_get_var1_uchar(f, var, &i, &back), classic_model ? TL_OK : TL_ERR_RANGE);
    EXPECT_EQ(back, 200);
  }
}

TEST(Conversions, LongIsSixtyFourBitsCheckedAgainstTheFileType) {
  OpenFile f;
  ASSERT_EQ(f.create(temp_path("long"), TL_ENHANCED), TL_OK);
  int dim = 0, as_int = 0, as_int64 = 0;
  ASSERT_EQ(tl_def_dim(f, "n", 2, &dim), TL_OK);
  ASSERT_EQ(tl_def_var(f, "i", TL_INT, 1, &dim, &as_int), TL_OK);
  ASSERT_EQ(tl_def_var(f, "l", TL_INT64, 1, &dim, &as_int64), TL_OK);
  const long values[2] = {-5, 1L << 40};
  const size_t start = 0, count = 2;
  EXPECT_EQ(tl_put_vara_long(f, as_int64, &start, &count, values), TL_OK);
  // The error concerns only 2^40; -5 is stored all the same, as the read of this variable below
  // confirms.
  EXPECT_EQ(tl_put_vara_long(f, as_int, &start, &count, values), TL_ERR_RANGE);
  long back[2] = {0, 0};
  EXPECT_EQ(tl_get_vara_long(f, as_int64, &start, &count, back), TL_OK);
  EXPECT_EQ(back[0], -5);
  EXPECT_EQ(back[1], 1L << 40);
  // This read fits and gives TL_OK because the loss happened when writing. `back` still held 2^40
  // from the read before, so the 0 must come from this call.
  EXPECT_EQ(tl_get_vara_long(f, as_int, &start, &count, back), TL_OK);
  EXPECT_EQ(back[0], -5);
  EXPECT_EQ(back[1], 0);  // the low 32 bits of 2^40
}

TEST(Conversions, CharactersAndStringsConvertToNothingElse) {
  OpenFile f;
  ASSERT_EQ(f.create(temp_path("text"), TL_ENHANCED), TL_OK);
  int dim = 0, text = 0, strings = 0, number = 0;
  ASSERT_EQ(tl_def_dim(f, "n", 3, &dim), TL_OK);
  ASSERT_EQ(tl_def_var(f, "text", TL_CHAR, 1, &dim, &text), TL_OK);
  ASSERT_EQ(tl_def_var(f, "strings", TL_STRING, 1, &dim, &strings), TL_OK);
  ASSERT_EQ(tl_def_var(f, "number", TL_INT, 1, &dim, &number), TL_OK);
  const size_t start = 0, count = 3;
  // The length comes from count and not from a terminator, so the zero byte in the middle is data.
  // The comparison below gives std::string an explicit length for the same reason.
  EXPECT_EQ(tl_put_vara_text(f, text, &start, &count, "a\0z"), TL_OK);
  char chars[3] = {};
  EXPECT_EQ(tl_get_vara_text(f, text, &start, &count, chars), TL_OK);
  EXPECT_EQ(std::string(chars, 3), std::string("a\0z", 3));
  const int ints[3] = {1, 2, 3};
  int got[3] = {};
  // Mixing text with numbers gives TL_ERR_CHAR in either direction, while mixing strings with
  // numbers gives TL_ERR_BAD_TYPE.
  EXPECT_EQ(tl_put_vara_int(f, text, &start, &count, ints), TL_ERR_CHAR);
  EXPECT_EQ(tl_get_vara_text(f, number, &start, &count, chars), TL_ERR_CHAR);
  const char *words[3] = {"one", "", "three"};
  EXPECT_EQ(tl_put_vara_string(f, strings, &start, &count, words), TL_OK);
  // The library allocates each string it reads and the caller must hand them back through
  // tl_free_string; the empty string is an allocated value like the others, not a null pointer.
  char *read[3] = {};
  EXPECT_EQ(tl_get_vara_string(f, strings, &start, &count, read), TL_OK);
  EXPECT_STREQ(read[0], "one");
  EXPECT_STREQ(read[1], "");
  EXPECT_STREQ(read[2], "three");
  EXPECT_EQ(tl_free_string(3, read), TL_OK);
  EXPECT_EQ(tl_put_vara_int(f, strings, &start, &count, ints), TL_ERR_BAD_TYPE);
  EXPECT_EQ(tl_get_vara_int(f, strings, &start, &count, got), TL_ERR_BAD_TYPE);
  EXPECT_EQ(tl_put_vara_string(f, number, &start, &count, words), TL_ERR_BAD_TYPE);
}

// Transfers of several megabytes convert block by block: every block's
// values arrive, and a value out of range in the last block is reported.
TEST(Conversions, LargeTransfersConvertEveryBlock) {
  OpenFile f;
  ASSERT_EQ(f.create(temp_path("blocks"), TL_ENHANCED), TL_OK);
  // 1500 * 301 doubles take about 3.6 MB in memory. The odd column count keeps rows from lining up
  // with power-of-two block sizes.
  constexpr std::size_t rows = 1500, cols = 301;
  int dims[2], var = 0;
  ASSERT_EQ(tl_def_dim(f, "r", rows, &dims[0]), TL_OK);
  ASSERT_EQ(tl_def_dim(f, "c", cols, &dims[1]), TL_OK);
  ASSERT_EQ(tl_def_var(f, "v", TL_FLOAT, 2, dims, &var), TL_OK);
  std::vector<double> values(rows * cols);
  // The values run from -50000.5 to 50001.5 in steps of one. Each needs at most 17 significant
  // bits, so a float holds it exactly and the comparison after reading can ask for equality.
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<double>(i % 100003) - 50000.5;
  values.back() = 1e300;
  EXPECT_EQ(tl_put_var_double(f, var, values.data()), TL_ERR_RANGE);
  std::vector<double> back(values.size());
  // Reading gives TL_OK although the write did not: every float fits in a double, including the
  // infinity that 1e300 turned into.
  ASSERT_EQ(tl_get_var_double(f, var, back.data()), TL_OK);
  // The bound i + 1 leaves out the last element, which is checked separately as an infinity.
  for (std::size_t i = 0; i + 1 < values.size(); ++i) ASSERT_EQ(back[i], values[i]) << i;
  EXPECT_TRUE(std::isinf(back.back()));
  // The box ends just inside the variable: the last row is 1 + 2 * 749 = 1499 and the last column
  // 2 + 3 * 99 = 299. The expected int drops the fraction toward zero, so -50000.5 reads as
  // -50000.
  const size_t start[2] = {1, 2}, count[2] = {rows / 2, cols / 3};
  const ptrdiff_t stride[2] = {2, 3};
  std::vector<int> strided(count[0] * count[1]);
  EXPECT_EQ(tl_get_vars_int(f, var, start, count, stride, strided.data()), TL_OK);
  for (std::size_t r = 0; r < count[0]; ++r)
    for (std::size_t c = 0; c < count[1]; ++c)
      ASSERT_EQ(strided[r * count[1] + c], static_cast<int>(values[(1 + 2 * r) * cols + 2 + 3 * c]))
          << r << "," << c;
}

// ---------------------------------------------------------------------------
// The same calls on a classic and an enhanced file give the same statuses
// and values, for boxes, strides and maps in one to four dimensions, with
// and without a record dimension, and with reads past a variable's data.
// ---------------------------------------------------------------------------

// The engines check the dimensions of a box in different orders, so a box
// out of bounds in two ways may be refused by either status.
int bounds_as_one(int status) { return status == TL_ERR_INDEX_BOUND ? TL_ERR_EDGE : status; }

// Holds a classic and an enhanced file with identical definitions, so one dimension or variable
// number means the same thing in both. Calls that change them go to both files, or the comparison
// loses its meaning.
class Twin {
 public:
  Twin(int ndims, bool records) : ndims_(ndims) {
    EXPECT_EQ(classic_.create(temp_path("twin-classic"), TL_CLOBBER), TL_OK);
    EXPECT_EQ(enhanced_.create(temp_path("twin-enhanced"), TL_ENHANCED), TL_OK);
    const std::size_t fixed[] = {4, 3, 5, 2};
    for (int d = 0; d < ndims; ++d) {
      // A record dimension is kept as length 0, which is passed to tl_def_dim as it stands;
      // unlimited_ remembers which dimension that was once the file has grown.
      lengths_.push_back(d == 0 && records ? 0 : fixed[d]);
      unlimited_.push_back(d == 0 && records);
    }
    for (OpenFile *f : {&classic_, &enhanced_}) {
      std::vector<int> dims(static_cast<std::size_t>(ndims));
      for (int d = 0; d < ndims; ++d)
        EXPECT_EQ(
            tl_def_dim(*f, ("d" + std::to_string(d)).c_str(), lengths_[static_cast<std::size_t>(d)],
                       &dims[static_cast<std::size_t>(d)]),
            TL_OK);
      // The order fixes the variable numbers 0 to 4 in both files. tl_def_var is not asked for
      // them, and Ops::step draws from that range, so adding a type here means widening the range
      // there and in the final check of the test.
      const int types[] = {TL_FLOAT, TL_INT, TL_SHORT, TL_DOUBLE, TL_BYTE};
      for (int t : types)
        EXPECT_EQ(tl_def_var(*f, ("v" + std::to_string(t)).c_str(), t, ndims, dims.data(), nullptr),
                  TL_OK);
      EXPECT_EQ(tl_enddef(*f), TL_OK);
    }
  }

  // Runs one call on both files; the statuses must agree.
  void both(const std::string &what, const std::function<int(int)> &call) {
    // The classic file goes first and the enhanced one second, with the same arguments.
    const int classic = call(classic_), enhanced = call(enhanced_);
    EXPECT_EQ(bounds_as_one(classic), bounds_as_one(enhanced)) << what;
    // Lengths are compared after refused calls too, so a write that fails must leave the same
    // number of records in both files. length() is called for the check inside it and its result
    // is dropped.
    for (int d = 0; d < ndims_; ++d) {
      SCOPED_TRACE(what);
      length(d);
    }
  }

  // Returns the classic file's length, which serves as the reference; a difference is reported but
  // does not stop the caller.
  std::size_t length(int d) {
    size_t len = 0;
    EXPECT_EQ(tl_inq_dimlen(classic_, d, &len), TL_OK);
    size_t enhanced_len = 0;
    EXPECT_EQ(tl_inq_dimlen(enhanced_, d, &enhanced_len), TL_OK);
    EXPECT_EQ(len, enhanced_len) << "length of dimension " << d;
    return len;
  }

  int ndims() const { return ndims_; }
  bool unlimited(int d) const { return unlimited_[static_cast<std::size_t>(d)]; }
  OpenFile &classic() { return classic_; }
  OpenFile &enhanced() { return enhanced_; }

 private:
  int ndims_;
  std::vector<std::size_t> lengths_;
  std::vector<bool> unlimited_;
  OpenFile classic_, enhanced_;
};

struct Box {
  std::vector<size_t> start, count;
  // Both are in elements, since the typed calls are used. map is filled for every box, mapped or
  // not, because reach() needs it to size the buffer.
  std::vector<ptrdiff_t> stride, map;
  std::size_t elements() const {
    std::size_t n = 1;
    for (size_t c : count) n *= c;
    return n;
  }
  // Memory reach of a mapped box, in elements.
  std::size_t reach() const {
    std::size_t n = 1;
    // A zero count is skipped, because count - 1 would wrap around to a huge unsigned number.
    for (std::size_t d = 0; d < count.size(); ++d)
      if (count[d] > 0) n += (count[d] - 1) * static_cast<std::size_t>(map[d]);
    return n;
  }
  // Gives a failing box in a compact form, such as [1+2/3 m4] for start 1, count 2, stride 3 and
  // map step 4, so that the call can be repeated by hand.
  std::string text() const {
    std::ostringstream s;
    for (std::size_t d = 0; d < start.size(); ++d)
      s << "[" << start[d] << "+" << count[d] << "/" << stride[d] << " m" << map[d] << "]";
    return s.str();
  }
};

// Draws random calls from a seeded generator and runs them on both files of a Twin. The choices
// depend on the seed and on the current lengths, so a change in the order or number of draws
// changes every later call.
class Ops {
 public:
  Ops(Twin &twin, unsigned seed) : twin_(twin), rng_(seed) {}

  // Both ends are included, and lo must not exceed hi; callers guard their upper bounds for that
  // reason.
  std::size_t pick(std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng_);
  }

  // A box mostly inside the current lengths; writes reach past the end of
  // a record dimension, and now and then a box is out of bounds.
  Box box(bool write, bool strided, bool mapped) {
    const int n = twin_.ndims();
    Box b;
    for (int d = 0; d < n; ++d) {
      const std::size_t len = twin_.length(d);
      // Writes may use up to three records beyond the present end, which is how the record
      // dimension grows. Reads stay within the data that exists.
      const std::size_t room = len + (write && twin_.unlimited(d) ? 3 : 0);
      // Without the test for zero, room - 1 would wrap around when a record dimension is still
      // empty.
      std::size_t start = pick(0, room == 0 ? 0 : room - 1);
      // About one box in 31 starts at the length or one past it. That is out of bounds for a fixed
      // dimension, but still an ordinary extension when writing records.
      if (pick(0, 30) == 0) start = len + pick(0, 1);
      const std::size_t stride = strided ? pick(1, 3) : 1;
      // The number of positions start, start + stride and so on that lie below room. With room 7,
      // start 1 and stride 3 it is (7 - 1 - 1) / 3 + 1 = 2, for positions 1 and 4.
      const std::size_t fits = start >= room ? 0 : (room - start - 1) / stride + 1;
      // Strided calls reaching past a dimension and empty writes follow
      // rules of their own in each engine; boxes past the end do not.
      std::size_t count =
          pick(write ? 1 : 0, std::max<std::size_t>(std::min<std::size_t>(fits, 4), 1));
      // Now and then one element too many, to have the edge check of both engines tried.
      if (!strided && pick(0, 30) == 0) count = fits + 1;
      if (strided) count = std::min(count, std::max<std::size_t>(fits, 1));
      b.start.push_back(start);
      b.count.push_back(count);
      b.stride.push_back(static_cast<ptrdiff_t>(stride));
    }
    // Row-major, or column-major when mapped.
    b.map.assign(static_cast<std::size_t>(n), 1);
    std::ptrdiff_t step = 1;
    // Counts {2, 3} give the map {1, 2} here, with the first dimension varying fastest, and {3, 1}
    // in the other branch. Taking at least 1 from each count keeps a zero count from turning the
    // steps of the remaining dimensions into 0.
    if (mapped) {
      for (int d = 0; d < n; ++d) {
        b.map[static_cast<std::size_t>(d)] = step;
        step *= static_cast<ptrdiff_t>(std::max<size_t>(b.count[static_cast<std::size_t>(d)], 1));
      }
    } else {
      for (int d = n - 1; d >= 0; --d) {
        b.map[static_cast<std::size_t>(d)] = step;
        step *= static_cast<ptrdiff_t>(std::max<size_t>(b.count[static_cast<std::size_t>(d)], 1));
      }
    }
    return b;
  }

  // Only statuses and lengths are compared at this point. The stored values are checked by later
  // reads and by the final whole-variable comparison.
  template <class T>
  void put(int varid, const Box &b, int shape) {
    std::vector<T> values(std::max<std::size_t>(b.reach(), 1));
    // The range -400 to 40000 goes beyond what a byte and a short can hold, so many writes have to
    // report TL_ERR_RANGE in both files. For T = short the larger numbers already change in this
    // cast, before the library sees them.
    for (T &v : values) v = static_cast<T>(static_cast<long>(pick(0, 40400)) - 400);
    const std::string what =
        "put shape " + std::to_string(shape) + " var " + std::to_string(varid) + " " + b.text();
    twin_.both(what, [&](int id) {
      switch (shape) {
        case 0:
          return put_vara(id, varid, b.start.data(), b.count.data(), values.data());
        case 1:
          return put_vars(id, varid, b.start.data(), b.count.data(), b.stride.data(),
                          values.data());
        default:
          return put_varm(id, varid, b.start.data(), b.count.data(), b.stride.data(), b.map.data(),
                          values.data());
      }
    });
  }

  template <class T>
  void get(int varid, const Box &b, int shape) {
    const std::size_t n = std::max<std::size_t>(b.reach(), 1);
    // Both buffers start with the same 7, so elements that neither engine touches compare equal
    // and an element written by only one of them can show up as a difference.
    std::vector<T> classic(n, T{7}), enhanced(n, T{7});
    auto call = [&](int id, T *out) {
      switch (shape) {
        case 0:
          return get_vara(id, varid, b.start.data(), b.count.data(), out);
        case 1:
          return get_vars(id, varid, b.start.data(), b.count.data(), b.stride.data(), out);
        default:
          return get_varm(id, varid, b.start.data(), b.count.data(), b.stride.data(), b.map.data(),
                          out);
      }
    };
    const std::string what =
        "get shape " + std::to_string(shape) + " var " + std::to_string(varid) + " " + b.text();
    // Twin::both is not used here because each file needs a buffer of its own.
    const int status = call(twin_.classic(), classic.data());
    EXPECT_EQ(bounds_as_one(call(twin_.enhanced(), enhanced.data())), bounds_as_one(status))
        << what;
    // A range error still delivers the values, so they are compared; after any other error the
    // contents of the buffers are left out of account.
    if (status == TL_OK || status == TL_ERR_RANGE) {
      EXPECT_EQ(classic, enhanced) << what;
    }
  }

  // Compares a whole variable at its current length. The statuses must match exactly here, without
  // bounds_as_one, since no box is involved.
  template <class T>
  void whole(int varid) {
    std::size_t n = 1;
    for (int d = 0; d < twin_.ndims(); ++d) n *= twin_.length(d);
    // At least one element, so that data() can be passed even when there are no records and n is
    // 0.
    std::vector<T> classic(std::max<std::size_t>(n, 1)), enhanced(classic.size());
    const int status = get_var(twin_.classic(), varid, classic.data());
    EXPECT_EQ(get_var(twin_.enhanced(), varid, enhanced.data()), status) << "whole var " << varid;
    EXPECT_EQ(classic, enhanced) << "whole var " << varid;
  }

  void step() {
    const int varid = static_cast<int>(pick(0, 4));
    const int shape = static_cast<int>(pick(0, 2));
    // One call in three is a write, so records keep growing while most calls compare data.
    const bool write = pick(0, 2) == 0;
    // Shape 0 is a plain box, 1 adds strides, and 2 adds strides and a map.
    const Box b = box(write, shape >= 1, shape == 2);
    const int memory = static_cast<int>(pick(0, 4));
    if (write) {
      switch (memory) {
        case 0:
          return put<double>(varid, b, shape);
        case 1:
          return put<float>(varid, b, shape);
        case 2:
          return put<int>(varid, b, shape);
        case 3:
          return put<short>(varid, b, shape);
        default:
          return put<long>(varid, b, shape);
      }
    }
    // The last case differs from the writes: signed char is too narrow for most of the values
    // written, so these reads exercise the range status, while writes use long.
    switch (memory) {
      case 0:
        return get<double>(varid, b, shape);
      case 1:
        return get<float>(varid, b, shape);
      case 2:
        return get<int>(varid, b, shape);
      case 3:
        return get<short>(varid, b, shape);
      default:
        return get<signed char>(varid, b, shape);
    }
  }

 private:
  Twin &twin_;
  std::mt19937 rng_;
};

struct TwinCase {
  int ndims;
  bool records;
};

class AgreesWithClassic : public ::testing::TestWithParam<TwinCase> {};

TEST_P(AgreesWithClassic, BoxesStridesMapsAndFills) {
  const TwinCase c = GetParam();
  Twin twin(c.ndims, c.records);
  // Each shape gets its own seed, 3001 for three dimensions with records, so a failure in one case
  // repeats without running the others.
  Ops ops(twin, static_cast<unsigned>(1000 * c.ndims + c.records));
  // Stops at the first failure. Once the two files have diverged, further differences would only
  // be consequences of it.
  for (int i = 0; i < 400 && !HasFailure(); ++i) ops.step();
  // Also covers what the random boxes never reached, where both files must show the same fill
  // values.
  for (int v = 0; v < 5; ++v) ops.whole<double>(v);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, AgreesWithClassic,
    ::testing::Values(TwinCase{1, false}, TwinCase{1, true}, TwinCase{2, false}, TwinCase{2, true},
                      TwinCase{3, false}, TwinCase{3, true}, TwinCase{4, false}, TwinCase{4, true}),
    [](const auto &info) {
      return std::to_string(info.param.ndims) + (info.param.records ? "d_records" : "d_fixed");
    });

// ---------------------------------------------------------------------------
// Several unlimited dimensions, growing unevenly: every value read is the
// one written there, or the variable's own fill value.
// ---------------------------------------------------------------------------

struct Model {
  std::vector<int> dims;  // dimension numbers (0: t1, 1: t2, 2: x)
  // Maps a full index to the last value written there. An index that is absent must read as the
  // fill.
  std::map<std::vector<size_t>, int> written;
  int fill = TL_FILL_INT;
};

TEST(SeveralUnlimited, ReadsGiveWrittenValuesOrEachVariablesFill) {
  const std::string path = temp_path("unlimited");
  OpenFile f;
  ASSERT_EQ(f.create(path, TL_ENHANCED), TL_OK);
  int dimids[3];
  ASSERT_EQ(tl_def_dim(f, "t1", TL_UNLIMITED, &dimids[0]), TL_OK);
  ASSERT_EQ(tl_def_dim(f, "t2", TL_UNLIMITED, &dimids[1]), TL_OK);
  ASSERT_EQ(tl_def_dim(f, "x", 3, &dimids[2]), TL_OK);
  // The unlimited dimensions appear first, last and in swapped order, and are shared: a write to
  // one variable lengthens the others, which must then show their own fill in the new places.
  std::vector<Model> models = {
      {{0, 1}, {}, TL_FILL_INT}, {{2, 1}, {}, -7}, {{1, 0, 2}, {}, TL_FILL_INT}, {{0}, {}, 99}};
  for (std::size_t v = 0; v < models.size(); ++v) {
    std::vector<int> ids;
    for (int d : models[v].dims) ids.push_back(dimids[d]);
    int varid = 0;
    ASSERT_EQ(tl_def_var(f, ("v" + std::to_string(v)).c_str(), TL_INT, static_cast<int>(ids.size()),
                         ids.data(), &varid),
              TL_OK);
    // The other variables are left without a call, so they test the default fill rather than one
    // set explicitly.
    if (models[v].fill != TL_FILL_INT) {
      ASSERT_EQ(tl_def_var_fill(f, varid, 0, &models[v].fill), TL_OK);
    }
  }
  std::mt19937 rng(42);
  auto pick = [&](std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
  };
  // The lengths the file should have at any moment; x is fixed at 3, the other two grow with the
  // writes below.
  size_t lengths[3] = {0, 0, 3};
  // Takes the file as an argument so that the same check serves the file being written and the
  // reopened one. ASSERT inside a lambda leaves only the lambda, so the rounds go on after a
  // failure.
  auto check_all = [&](int id) {
    for (int d = 0; d < 3; ++d) {
      size_t len = 0;
      ASSERT_EQ(tl_inq_dimlen(id, dimids[d], &len), TL_OK);
      ASSERT_EQ(len, lengths[d]) << "dimension " << d;
    }
    for (std::size_t v = 0; v < models.size(); ++v) {
      const Model &m = models[v];
      std::vector<size_t> start(m.dims.size(), 0), count;
      std::size_t n = 1;
      for (int d : m.dims) {
        count.push_back(lengths[d]);
        n *= lengths[d];
      }
      // 12345 cannot be a written value: values are round * 1000 + i with i at most 26, so an
      // element the library left untouched is noticed.
      std::vector<int> got(std::max<std::size_t>(n, 1), 12345);
      ASSERT_EQ(tl_get_vara_int(id, static_cast<int>(v), start.data(), count.data(), got.data()),
                TL_OK);
      std::vector<size_t> at(m.dims.size(), 0);
      for (std::size_t i = 0; i < n; ++i) {
        const auto it = m.written.find(at);
        ASSERT_EQ(got[i], it == m.written.end() ? m.fill : it->second)
            << "variable " << v << " element " << i;
        // Steps `at` to the next index in row-major order: the last dimension advances first, and
        // one that reaches its count returns to 0 and carries into the dimension before it.
        for (std::size_t d = at.size(); d-- > 0;) {
          if (++at[d] < count[d]) break;
          at[d] = 0;
        }
      }
    }
  };
  for (int round = 0; round < 60; ++round) {
    const std::size_t v = pick(0, models.size() - 1);
    Model &m = models[v];
    std::vector<size_t> start, count;
    for (int d : m.dims) {
      // Starting up to two past the end leaves gaps that have to read as fill. For x the box must
      // stay inside: start 2 allows only a count of 1.
      start.push_back(d == 2 ? pick(0, 2) : pick(0, lengths[d] + 2));
      count.push_back(d == 2 ? pick(1, 3 - start.back()) : pick(1, 3));
    }
    std::size_t n = 1;
    for (size_t c : count) n *= c;
    std::vector<int> values(n);
    std::vector<size_t> at(start.size(), 0);
    for (std::size_t i = 0; i < n; ++i) {
      // The value names its round and element, so a wrong reading such as 12005 points to element
      // 5 of round 12.
      values[i] = round * 1000 + static_cast<int>(i);
      std::vector<size_t> index(start.size());
      for (std::size_t d = 0; d < start.size(); ++d) index[d] = start[d] + at[d];
      // Later rounds replace earlier values at the same index, as the file is expected to do.
      m.written[index] = values[i];
      for (std::size_t d = at.size(); d-- > 0;) {
        if (++at[d] < count[d]) break;
        at[d] = 0;
      }
    }
    // There is no tl_enddef in this test, so the first of these writes also has to end define
    // mode.
    ASSERT_EQ(tl_put_vara_int(f, static_cast<int>(v), start.data(), count.data(), values.data()),
              TL_OK);
    // A dimension only ever grows: a write inside the present length leaves it alone.
    for (std::size_t d = 0; d < m.dims.size(); ++d)
      lengths[m.dims[d]] = std::max(lengths[m.dims[d]], start[d] + count[d]);
    // Checks after rounds 9, 19 and so on up to 59, so the last check follows the last write.
    if (round % 10 == 9) check_all(f);
  }
  ASSERT_EQ(f.close(), TL_OK);
  OpenFile again;
  ASSERT_EQ(again.open(path, TL_READONLY), TL_OK);
  // Through a new handle the lengths, values and fills have to come from what was saved in the
  // file.
  check_all(again);
}

// ---------------------------------------------------------------------------
// Failures and their side effects
// ---------------------------------------------------------------------------

struct RecordFile {
  // The file is left in define mode on purpose: tests add variables to it, and DefineMode checks
  // what the first data call does.
  OpenFile f;
  int time = 0, x = 0, number = 0, text = 0, strings = 0;
  explicit RecordFile(int mode = TL_ENHANCED) {
    EXPECT_EQ(f.create(temp_path("records"), mode), TL_OK);
    EXPECT_EQ(tl_def_dim(f, "time", TL_UNLIMITED, &time), TL_OK);
    EXPECT_EQ(tl_def_dim(f, "x", 2, &x), TL_OK);
    const int dims[2] = {time, x};
    EXPECT_EQ(tl_def_var(f, "number", TL_INT, 2, dims, &number), TL_OK);
    EXPECT_EQ(tl_def_var(f, "text", TL_CHAR, 2, dims, &text), TL_OK);
    // Strings are not defined in a classic-model file, where `strings` keeps the value 0 and must
    // not be used as a variable number.
    if (!(mode & TL_CLASSIC_MODEL)) {
      EXPECT_EQ(tl_def_var(f, "strings", TL_STRING, 2, dims, &strings), TL_OK);
    }
  }
  size_t records() {
    size_t len = 0;
    EXPECT_EQ(tl_inq_dimlen(f, time, &len), TL_OK);
    return len;
  }
};

TEST(FailedWrites, LeaveTheUnlimitedDimensionAsItWas) {
  RecordFile r;
  const size_t start[2] = {0, 0}, count[2] = {2, 2};
  const int ints[4] = {1, 2, 3, 4};
  ASSERT_EQ(tl_put_vara_int(r.f, r.number, start, count, ints), TL_OK);
  // Starting at record 5 makes any side effect visible: a call that extended the dimension before
  // failing would leave more than the two records written above.
  const size_t later[2] = {5, 0};
  const char *words[4] = {"a", "b", "c", "d"};
  EXPECT_EQ(tl_put_vara_string(r.f, r.number, later, count, words), TL_ERR_BAD_TYPE);
  EXPECT_EQ(tl_put_vara_int(r.f, r.text, later, count, ints), TL_ERR_CHAR);
  EXPECT_EQ(tl_put_vara_int(r.f, r.strings, later, count, ints), TL_ERR_BAD_TYPE);
  // Only the fixed dimension is wrong, 1 + 2 being more than 2. The record dimension, which could
  // be extended, must not grow before the other one has been checked.
  const size_t past_x[2] = {5, 1};
  EXPECT_EQ(tl_put_vara_int(r.f, r.number, past_x, count, ints), TL_ERR_EDGE);
  const ptrdiff_t bad_stride[2] = {1, 0};
  EXPECT_EQ(tl_put_vars_int(r.f, r.number, later, count, bad_stride, ints), TL_ERR_STRIDE);
  EXPECT_EQ(r.records(), 2u);
  int got[4] = {};
  EXPECT_EQ(tl_get_vara_int(r.f, r.number, start, count, got), TL_OK);
  EXPECT_EQ(std::vector<int>(got, got + 4), std::vector<int>(ints, ints + 4));
}

TEST(FailedWrites, OverflowingStartsCountsAndStridesAreRefused) {
  RecordFile r;
  const int ints[4] = {1, 2, 3, 4};
  int got[4] = {};
  const size_t huge = std::numeric_limits<size_t>::max();
  // The largest size_t plus 2 wraps around to 1, so a plain comparison of start + count with a
  // limit would let this box through.
  const size_t wrap_start[2] = {huge, 0}, two[2] = {2, 2};
  EXPECT_EQ(tl_put_vara_int(r.f, r.number, wrap_start, two, ints), TL_ERR_EDGE);
  const size_t zero[2] = {0, 0}, wrap_count[2] = {huge, 2};
  EXPECT_EQ(tl_put_vara_int(r.f, r.number, zero, wrap_count, ints), TL_ERR_EDGE);
  const ptrdiff_t far[2] = {std::numeric_limits<ptrdiff_t>::max() / 2, 1};
  const size_t many[2] = {4, 2};
  EXPECT_EQ(tl_put_vars_int(r.f, r.number, zero, many, far, ints), TL_ERR_STRIDE);
  // This stride is accepted as such, unlike the one above, and the refusal comes from the end of
  // the box: (count - 1) * stride goes beyond 64 bits.
  const ptrdiff_t big[2] = {2147483646, 1};
  const size_t lots[2] = {huge / 2, 2};
  EXPECT_EQ(tl_put_vars_int(r.f, r.number, zero, lots, big, ints), TL_ERR_EDGE);
  // For a read the start alone is already past the last record, so the status is
  // TL_ERR_INDEX_BOUND where the same write gave TL_ERR_EDGE.
  EXPECT_EQ(tl_get_vara_int(r.f, r.number, wrap_start, two, got), TL_ERR_INDEX_BOUND);
  EXPECT_EQ(r.records(), 0u);
}

TEST(Bounds, FixedDimensionsAndEmptyBoxes) {
  RecordFile r;
  const int ints[4] = {1, 2, 3, 4};
  const size_t at_end[2] = {0, 2}, none[2] = {1, 0};
  // A start equal to the fixed length is refused even though the count of 0 would move nothing.
  EXPECT_EQ(tl_put_vara_int(r.f, r.number, at_end, none, ints), TL_ERR_INDEX_BOUND);
  const size_t start[2] = {3, 0};
  // An empty write beyond the last record succeeds but moves nothing, so it must not create the
  // records before it either.
  EXPECT_EQ(tl_put_vara_int(r.f, r.number, start, none, ints), TL_OK);
  EXPECT_EQ(r.records(), 0u);
  int got[4] = {};
  const size_t one[2] = {1, 1};
  EXPECT_EQ(tl_get_vara_int(r.f, r.number, start, one, got), TL_ERR_INDEX_BOUND);
}

// A strided call reaching past a fixed dimension moves the positions
// inside it and reports the ones outside, as a call per position would.
TEST(Strided, PositionsPastTheEndAreReportedAfterTheOthersMove) {
  OpenFile f;
  ASSERT_EQ(f.create(temp_path("strided"), TL_ENHANCED), TL_OK);
  int dim = 0, var = 0;
  ASSERT_EQ(tl_def_dim(f, "x", 7, &dim), TL_OK);
  ASSERT_EQ(tl_def_var(f, "v", TL_INT, 1, &dim, &var), TL_OK);
  const int zeros[7] = {};
  // Zeros everywhere first, so that the positions between the strides have a known value to keep.
  ASSERT_EQ(tl_put_var_int(f, var, zeros), TL_OK);
  const size_t start = 1, count = 3;
  const ptrdiff_t stride = 3;  // positions 1, 4, 7
  const int values[3] = {10, 40, 70};
  EXPECT_EQ(tl_put_vars_int(f, var, &start, &count, &stride, values), TL_ERR_INDEX_BOUND);
  int got[7] = {};
  ASSERT_EQ(tl_get_var_int(f, var, got), TL_OK);
  EXPECT_EQ(std::vector<int>(got, got + 7), (std::vector<int>{0, 10, 0, 0, 40, 0, 0}));
  // The -1 left in the last place shows that nothing is stored in memory for the position outside,
  // while the two before it arrive.
  int back[3] = {-1, -1, -1};
  EXPECT_EQ(tl_get_vars_int(f, var, &start, &count, &stride, back), TL_ERR_INDEX_BOUND);
  EXPECT_EQ(std::vector<int>(back, back + 3), (std::vector<int>{10, 40, -1}));
}

// Untyped mapped calls take their map in bytes.
TEST(Mapped, UntypedMapsAreInBytes) {
  OpenFile f;
  ASSERT_EQ(f.create(temp_path("bytes-map"), TL_ENHANCED), TL_OK);
  int dims[2], var = 0;
  ASSERT_EQ(tl_def_dim(f, "r", 2, &dims[0]), TL_OK);
  ASSERT_EQ(tl_def_dim(f, "c", 3, &dims[1]), TL_OK);
  ASSERT_EQ(tl_def_var(f, "v", TL_INT, 2, dims, &var), TL_OK);
  const int columns[6] = {1, 4, 2, 5, 3, 6};  // the transpose of 1..6
  const size_t start[2] = {0, 0}, count[2] = {2, 3};
  // Element (r, c) is found r * 4 + 2 * c * 4 bytes into the buffer when an int has four bytes,
  // that is at columns[r + 2 * c]: (1, 0) takes the 4 and (0, 1) the 2. The first step in `odd`,
  // 3, is not a multiple of the element size.
  const ptrdiff_t stride[2] = {1, 1}, transposed[2] = {sizeof(int), 2 * sizeof(int)},
                  odd[2] = {3, 8};
  ASSERT_EQ(tl_put_varm(f, var, start, count, stride, transposed, columns), TL_OK);
  int rows[6] = {};
  ASSERT_EQ(tl_get_var_int(f, var, rows), TL_OK);
  EXPECT_EQ(std::vector<int>(rows, rows + 6), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(tl_get_varm(f, var, start, count, stride, odd, rows), TL_ERR_INVALID_ARG);
}

TEST(DefineMode, TheFirstDataCallEndsItExceptInClassicModelFiles) {
  RecordFile full;
  const size_t start[2] = {0, 0}, count[2] = {1, 2};
  const int ints[2] = {5, 6};
  EXPECT_EQ(tl_put_vara_int(full.f, full.number, start, count, ints), TL_OK);
  // TL_ERR_NOT_IN_DEFINE proves that the write before it has already ended define mode.
  EXPECT_EQ(tl_enddef(full.f), TL_ERR_NOT_IN_DEFINE);
  RecordFile strict(TL_ENHANCED | TL_CLASSIC_MODEL);
  // In a classic-model file reads and writes alike are refused until tl_enddef is called, and then
  // the same write succeeds.
  EXPECT_EQ(tl_put_vara_int(strict.f, strict.number, start, count, ints), TL_ERR_IN_DEFINE);
  int got[2] = {};
  EXPECT_EQ(tl_get_vara_int(strict.f, strict.number, start, count, got), TL_ERR_IN_DEFINE);
  EXPECT_EQ(tl_enddef(strict.f), TL_OK);
  EXPECT_EQ(tl_put_vara_int(strict.f, strict.number, start, count, ints), TL_OK);
}

TEST(ReadsPastTheData, StringsGetFreshFillCopies) {
  RecordFile r;
  const size_t start[2] = {2, 0}, count[2] = {1, 2};
  const int ints[2] = {5, 6};
  // Writing record 2 of another variable makes the time dimension 3 long, so `strings` has six
  // elements although none was ever written.
  ASSERT_EQ(tl_put_vara_int(r.f, r.number, start, count, ints), TL_OK);
  const size_t all[2] = {3, 2}, zero[2] = {0, 0};
  char *words[6] = {};
  ASSERT_EQ(tl_get_vara_string(r.f, r.strings, zero, all, words), TL_OK);
  for (char *w : words) {
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w, "");
  }
  // Releases all six pointers one by one, which requires each fill value to be an allocation of
  // its own and not a shared string.
  EXPECT_EQ(tl_free_string(6, words), TL_OK);
}

TEST(ReadsPastTheData, VariableLengthValuesAreEmpty) {
  RecordFile r;
  int vlen = 0, varid = 0;
  ASSERT_EQ(tl_def_vlen(r.f, "ragged", TL_INT, &vlen), TL_OK);
  const int dims[2] = {r.time, r.x};
  ASSERT_EQ(tl_def_var(r.f, "rows", vlen, 2, dims, &varid), TL_OK);
  const size_t start[2] = {1, 0}, count[2] = {1, 2};
  const int ints[2] = {5, 6};
  ASSERT_EQ(tl_put_vara_int(r.f, r.number, start, count, ints), TL_OK);
  const size_t zero[2] = {0, 0}, all[2] = {2, 2};
  std::vector<tl_vlen_t> rows(4, tl_vlen_t{77, reinterpret_cast<void *>(0x1)});
  ASSERT_EQ(tl_get_vara(r.f, varid, zero, all, rows.data()), TL_OK);
  for (const tl_vlen_t &row : rows) {
    EXPECT_EQ(row.len, 0u);
    EXPECT_EQ(row.p, nullptr);
  }
  EXPECT_EQ(tl_free_vlens(rows.size(), rows.data()), TL_OK);
}

// Strings in chunks never written read back as the fill value from a file
// open for reading, where HDF5 cannot make the fill's file form itself:
// whole variables, boxes reaching past the data and strided boxes.
struct UnwrittenChunks {
  const char *name;
  bool unlimited;
  size_t chunk_rows;
  const char *fill;  // null: the default, ""
};

class StringsInUnwrittenChunks : public ::testing::TestWithParam<UnwrittenChunks> {};

TEST_P(StringsInUnwrittenChunks, ReadAsTheFillInEitherMode) {
  const UnwrittenChunks &c = GetParam();
  const std::string path = temp_path(std::string("unwritten_") + c.name);
  constexpr size_t kRows = 6, kCols = 3;
  // Few enough positions that whole chunks stay unwritten. The one in row 5 also brings an
  // unlimited dimension to the full six rows, so both layouts are read with the same boxes.
  std::map<std::pair<size_t, size_t>, std::string> written = {
      {{1, 2}, "b"}, {{4, 0}, "e"}, {{5, 1}, "f"}};
  {
    // The inner scope ends the life of this handle before the file is opened again below.
    OpenFile f;
    ASSERT_EQ(f.create(path, TL_ENHANCED | TL_CLOBBER), TL_OK);
    int dims[2] = {}, varid = 0;
    ASSERT_EQ(tl_def_dim(f, "row", c.unlimited ? TL_UNLIMITED : kRows, &dims[0]), TL_OK);
    ASSERT_EQ(tl_def_dim(f, "col", kCols, &dims[1]), TL_OK);
    ASSERT_EQ(tl_def_var(f, "words", TL_STRING, 2, dims, &varid), TL_OK);
    // Two columns to a chunk against three in the variable, so the second chunk across is only
    // partly inside the data.
    const size_t chunks[2] = {c.chunk_rows, 2};
    ASSERT_EQ(tl_def_var_chunking(f, varid, 0, chunks), TL_OK);
    if (c.fill) {
      // The fill of a string variable is a char pointer, so the call gets the address of that
      // pointer.
      ASSERT_EQ(tl_def_var_fill(f, varid, 0, &c.fill), TL_OK);
    }
    for (const auto &[at, word] : written) {
      const size_t index[2] = {at.first, at.second};
      const char *text = word.c_str();
      ASSERT_EQ(tl_put_var1_string(f, varid, index, &text), TL_OK);
    }
  }
  const std::string fill = c.fill ? c.fill : "";
  auto expected = [&](size_t row, size_t col) {
    const auto found = written.find({row, col});
    return found == written.end() ? fill : found->second;
  };
  for (int mode : {0, TL_WRITE}) {
    SCOPED_TRACE(mode == TL_WRITE ? "open for writing" : "open for reading");
    OpenFile f;
    ASSERT_EQ(f.open(path, mode), TL_OK);
    std::vector<char *> all(kRows * kCols, nullptr);
    ASSERT_EQ(tl_get_var_string(f, 0, all.data()), TL_OK);
    for (size_t k = 0; k < all.size(); ++k) {
      ASSERT_NE(all[k], nullptr) << k;
      EXPECT_EQ(all[k], expected(k / kCols, k % kCols)) << k;
    }
    EXPECT_EQ(tl_free_string(all.size(), all.data()), TL_OK);
    // Rows 0, 2, 4 of columns 0 and 2.
    const size_t start[2] = {0, 0}, count[2] = {3, 2};
    const ptrdiff_t stride[2] = {2, 2};
    std::vector<char *> some(6, nullptr);
    ASSERT_EQ(tl_get_vars_string(f, 0, start, count, stride, some.data()), TL_OK);
    // Element k lies in row 2 * (k / 2) and column 2 * (k % 2): k = 4 is (4, 0), the only written
    // position this box meets, and the other five must be fill.
    for (size_t k = 0; k < some.size(); ++k)
      EXPECT_EQ(some[k], expected(2 * (k / 2), 2 * (k % 2))) << k;
    EXPECT_EQ(tl_free_string(some.size(), some.data()), TL_OK);
  }
}

// The rows per chunk vary between one and four. Six rows do not divide into chunks of four, so
// there the second chunk reaches beyond the last row.
INSTANTIATE_TEST_SUITE_P(Layouts, StringsInUnwrittenChunks,
                         ::testing::Values(UnwrittenChunks{"fixed_rows_of_one", false, 1, nullptr},
                                           UnwrittenChunks{"fixed_rows_of_four", false, 4, "-"},
                                           UnwrittenChunks{"records_of_one", true, 1, "-"},
                                           UnwrittenChunks{"records_of_two", true, 2, nullptr}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(WholeVariables, FollowTheCurrentLengths) {
  RecordFile r;
  // No records yet: nothing to read, as in classic files, and the checks
  // of the call still apply.
  std::vector<double> none(1, -1);
  EXPECT_EQ(tl_get_var_double(r.f, r.number, none.data()), TL_OK);
  EXPECT_EQ(none[0], -1);
  // Nothing would be moved, yet reading text as double is still refused.
  EXPECT_EQ(tl_get_var_double(r.f, r.text, none.data()), TL_ERR_CHAR);
  int scalar = 0;
  // Data calls have already been made on this file; in the full model a new definition is accepted
  // without going back to define mode first.
  ASSERT_EQ(tl_def_var(r.f, "scalar", TL_DOUBLE, 0, nullptr, &scalar), TL_OK);
  const int one = 41;
  // A scalar has no dimensions, so there is no index to pass and the pointer may be null.
  ASSERT_EQ(tl_put_var1_int(r.f, scalar, nullptr, &one), TL_OK);
  double value = 0;
  ASSERT_EQ(tl_get_var_double(r.f, scalar, &value), TL_OK);
  EXPECT_EQ(value, 41.0);
  const int rows[6] = {1, 2, 3, 4, 5, 6};
  const size_t start[2] = {0, 0}, count[2] = {3, 2};
  ASSERT_EQ(tl_put_vara_int(r.f, r.number, start, count, rows), TL_OK);
  // Room for four records while only three exist: the two zeros at the end show that the read
  // stops at the current length.
  std::vector<double> got(8, 0);
  ASSERT_EQ(tl_get_var_double(r.f, r.number, got.data()), TL_OK);
  EXPECT_EQ(got, (std::vector<double>{1, 2, 3, 4, 5, 6, 0, 0}));
  const size_t fourth[2] = {3, 0}, row[2] = {1, 2};
  // Takes the first two values of `rows`, 1 and 2, as the fourth record, after which the same read
  // fills all eight places.
  ASSERT_EQ(tl_put_vara_int(r.f, r.number, fourth, row, rows), TL_OK);
  ASSERT_EQ(tl_get_var_double(r.f, r.number, got.data()), TL_OK);
  EXPECT_EQ(got, (std::vector<double>{1, 2, 3, 4, 5, 6, 1, 2}));
}

// ---------------------------------------------------------------------------
// Gathered appends: records appended one call after another wait in memory
// for a whole chunk; every way of looking at the file must find them.
// ---------------------------------------------------------------------------

// A file with "a" (time, x) floats in chunks of kChunk records, "b" (time)
// ints in the default chunks, and what the test appended to each.
class Appends {
 public:
  static constexpr size_t kWidth = 3, kChunk = 8;

  explicit Appends(const std::string &stem) : Appends(temp_path(stem), 0) {}
  Appends(const std::string &path, int) : path_(path) {
    int time = 0, x = 0;
    EXPECT_EQ(tl_create(path_.c_str(), TL_ENHANCED | TL_CLOBBER, &id_), TL_OK);
    EXPECT_EQ(tl_def_dim(id_, "time", TL_UNLIMITED, &time), TL_OK);
    EXPECT_EQ(tl_def_dim(id_, "x", kWidth, &x), TL_OK);
    const int dims[2] = {time, x};
    EXPECT_EQ(tl_def_var(id_, "a", TL_FLOAT, 2, dims, &a_), TL_OK);
    const size_t chunks[2] = {kChunk, kWidth};
    EXPECT_EQ(tl_def_var_chunking(id_, a_, TL_CHUNKED, chunks), TL_OK);
    EXPECT_EQ(tl_def_var(id_, "b", TL_INT, 1, &time, &b_), TL_OK);
    EXPECT_EQ(tl_enddef(id_), TL_OK);
  }
  ~Appends() {
    if (id_ >= 0) tl_close(id_);
  }

  int id() const { return id_; }
  int a() const { return a_; }
  const std::string &path() const { return path_; }

  // n records of "a" and of "b", one call each, interleaved.
  void append(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const size_t r = a_values_.size() / kWidth;
      const size_t start[2] = {r, 0}, count[2] = {1, kWidth};
      for (size_t k = 0; k < kWidth; ++k) a_values_.push_back(static_cast<float>(r * 10 + k));
      ASSERT_EQ(tl_put_vara_float(id_, a_, start, count, &a_values_[r * kWidth]), TL_OK);
      b_values_.push_back(static_cast<int>(1000 + r));
      ASSERT_EQ(tl_put_var1_int(id_, b_, &r, &b_values_.back()), TL_OK);
    }
  }
  // Overwrites record r of "a" through the given handle.
  void overwrite(int handle, size_t r, float value) {
    const size_t start[2] = {r, 0}, count[2] = {1, kWidth};
    std::vector<float> row(kWidth, value);
    ASSERT_EQ(tl_put_vara_float(handle, a_, start, count, row.data()), TL_OK);
    std::copy(row.begin(), row.end(), a_values_.begin() + static_cast<std::ptrdiff_t>(r * kWidth));
  }
  // Everything appended, as the handle reads it: lengths, each record of
  // "a" alone, the whole of both.
  void expect_all(int handle) const {
    const size_t records = b_values_.size();
    size_t length = 0;
    EXPECT_EQ(tl_inq_dimlen(handle, 0, &length), TL_OK);
    EXPECT_EQ(length, records);
    std::vector<float> a(a_values_.size() + 1, -1);
    std::vector<int> b(records + 1, -1);
    if (records > 0) {
      const size_t last[2] = {records - 1, 0}, count[2] = {1, kWidth};
      EXPECT_EQ(tl_get_vara_float(handle, a_, last, count, a.data()), TL_OK);
      EXPECT_EQ(std::vector<float>(a.begin(), a.begin() + kWidth),
                std::vector<float>(a_values_.end() - kWidth, a_values_.end()));
    }
    EXPECT_EQ(tl_get_var_float(handle, a_, a.data()), TL_OK);
    EXPECT_EQ(tl_get_var_int(handle, b_, b.data()), TL_OK);
    a.pop_back();
    b.pop_back();
    EXPECT_EQ(a, a_values_);
    EXPECT_EQ(b, b_values_);
  }
  void reopen_and_expect_all() {
    int id = -1;
    ASSERT_EQ(tl_open(path_.c_str(), TL_READONLY, &id), TL_OK);
    expect_all(id);
    EXPECT_EQ(tl_close(id), TL_OK);
  }
  int close() { return tl_close(std::exchange(id_, -1)); }
  int abort() { return tl_abort(std::exchange(id_, -1)); }

 private:
  std::string path_;
  int id_ = -1, a_ = -1, b_ = -1;
  std::vector<float> a_values_;
  std::vector<int> b_values_;
};

TEST(GatheredAppends, ReadsBetweenAppendsSeeEveryRecord) {
  Appends f("gathered-reads");
  for (size_t n : {1, 2, 5, 8, 13}) {  // within a chunk, to its end, across chunks
    f.append(n);
    f.expect_all(f.id());
  }
  // A read past this variable's records, up to the dimension's length,
  // finds the fill value there.
  const int time = 0;
  int longer = 0;
  ASSERT_EQ(tl_redef(f.id()), TL_OK);
  ASSERT_EQ(tl_def_var(f.id(), "c", TL_SHORT, 1, &time, &longer), TL_OK);
  ASSERT_EQ(tl_enddef(f.id()), TL_OK);
  const size_t first = 0;
  const short one = 1;
  ASSERT_EQ(tl_put_var1_short(f.id(), longer, &first, &one), TL_OK);
  std::vector<short> values(29 + 1, 0);
  ASSERT_EQ(tl_get_var_short(f.id(), longer, values.data()), TL_OK);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[28], TL_FILL_SHORT);
  ASSERT_EQ(f.close(), TL_OK);
  f.reopen_and_expect_all();
}

// Each step that must hand the gathered records to HDF5, between appends
// that leave some gathered.
struct GatherStep {
  const char *name;
  std::function<void(Appends &)> run;
};

const GatherStep kGatherSteps[] = {
    {"sync", [](Appends &f) { EXPECT_EQ(tl_sync(f.id()), TL_OK); }},
    {"redef",
     [](Appends &f) {
       ASSERT_EQ(tl_redef(f.id()), TL_OK);
       int nvars = 0, v = 0;
       ASSERT_EQ(tl_inq_nvars(f.id(), &nvars), TL_OK);
       const std::string name = "later" + std::to_string(nvars);
       ASSERT_EQ(tl_def_var(f.id(), name.c_str(), TL_DOUBLE, 0, nullptr, &v), TL_OK);
       ASSERT_EQ(tl_put_att_text(f.id(), f.a(), "units", 1, "m"), TL_OK);
       ASSERT_EQ(tl_enddef(f.id()), TL_OK);
     }},
    {"chunk_cache",
     [](Appends &f) { EXPECT_EQ(tl_set_var_chunk_cache(f.id(), f.a(), 1 << 16, 7, 0.5f), TL_OK); }},
    {"storage",
     [](Appends &f) {
       unsigned long long stored = 0;
       EXPECT_EQ(tl_inq_var_storage(f.id(), f.a(), &stored, nullptr, nullptr), TL_OK);
       EXPECT_GT(stored, 0u);
     }},
    {"reader_of_another_handle",
     [](Appends &f) {
       int other = -1;
       ASSERT_EQ(tl_open(f.path().c_str(), TL_READONLY, &other), TL_OK);
       f.expect_all(other);
       EXPECT_EQ(tl_close(other), TL_OK);
     }},
    {"writer_of_another_handle",
     [](Appends &f) {
       int other = -1;
       ASSERT_EQ(tl_open(f.path().c_str(), TL_WRITE, &other), TL_OK);
       f.overwrite(other, 2, -5.5f);
       f.expect_all(other);
       EXPECT_EQ(tl_close(other), TL_OK);
       f.expect_all(f.id());
     }},
};

class GatherSteps : public ::testing::TestWithParam<GatherStep> {};

TEST_P(GatherSteps, FindEveryRecordAndKeepItAfterClose) {
  Appends f(std::string("gathered-") + GetParam().name);
  f.append(3);
  GetParam().run(f);
  f.append(7);  // the rest of the chunk and into the next
  GetParam().run(f);
  f.append(2);
  f.expect_all(f.id());
  ASSERT_EQ(f.close(), TL_OK);
  f.reopen_and_expect_all();
}

INSTANTIATE_TEST_SUITE_P(Enhanced, GatherSteps, ::testing::ValuesIn(kGatherSteps),
                         [](const auto &p) { return std::string(p.param.name); });

// A sync makes the gathered records durable: a writer that dies right
// after it (no close, no exit handlers) leaves them in the file.
TEST(GatheredAppends, ASyncedRecordSurvivesTheWritersDeath) {
  const std::string path = temp_path("gathered-death");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Appends f(path, 0);
    f.append(3);
    _exit(tl_sync(f.id()) == TL_OK ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  int id = -1;
  ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK);
  size_t records = 0;
  EXPECT_EQ(tl_inq_dimlen(id, 0, &records), TL_OK);
  EXPECT_EQ(records, 3u);
  std::vector<float> a(3 * Appends::kWidth, -1);
  EXPECT_EQ(tl_get_var_float(id, 0, a.data()), TL_OK);
  EXPECT_EQ(a[3], 10.0f);  // record 1
  EXPECT_EQ(a[8], 22.0f);  // record 2
  EXPECT_EQ(tl_close(id), TL_OK);
}

// An abort leaves what HDF5 was given, gathered records too, as when each
// append went to HDF5 at once.
TEST(GatheredAppends, AnAbortOfAnOpenedFileKeepsWhatWasWritten) {
  Appends f("gathered-abort");
  f.append(4);
  ASSERT_EQ(f.close(), TL_OK);
  int id = -1;
  ASSERT_EQ(tl_open(f.path().c_str(), TL_WRITE, &id), TL_OK);
  const size_t start[2] = {4, 0}, count[2] = {1, Appends::kWidth};
  const float row[Appends::kWidth] = {7, 8, 9};
  ASSERT_EQ(tl_put_vara_float(id, f.a(), start, count, row), TL_OK);
  ASSERT_EQ(tl_abort(id), TL_OK);
  ASSERT_EQ(tl_open(f.path().c_str(), TL_READONLY, &id), TL_OK);
  std::vector<float> values(5 * Appends::kWidth, 0);
  ASSERT_EQ(tl_get_var_float(id, f.a(), values.data()), TL_OK);
  EXPECT_EQ(values[12], 7);
  EXPECT_EQ(values[14], 9);
  EXPECT_EQ(values[3], 10);  // record 1 of the first session
  EXPECT_EQ(tl_close(id), TL_OK);
}

// ---------------------------------------------------------------------------
// Decoded chunks: small reads of a file opened read-only are served from the
// chunks they touched before; the values must be the file's, as any other
// read gives them, also after a write through another handle.
// ---------------------------------------------------------------------------

// v(t, y, x) doubles of 10 x 7 x 5 in chunks of 4 x 3 x 2 (partial chunks at
// every far edge), each value its position's number; one of them past the
// float range.
class ChunkedGrid {
 public:
  static constexpr size_t kT = 10, kY = 7, kX = 5;
  static double value(size_t t, size_t y, size_t x) {
    if (t == 9 && y == 6 && x == 4) return 1e300;
    return static_cast<double>((t * kY + y) * kX + x) + 0.5;
  }

  ChunkedGrid() : path_(temp_path("decoded")) {
    int id = -1, dims[3] = {0, 0, 0}, v = -1;
    EXPECT_EQ(tl_create(path_.c_str(), TL_ENHANCED | TL_CLOBBER, &id), TL_OK);
    EXPECT_EQ(tl_def_dim(id, "t", kT, &dims[0]), TL_OK);
    EXPECT_EQ(tl_def_dim(id, "y", kY, &dims[1]), TL_OK);
    EXPECT_EQ(tl_def_dim(id, "x", kX, &dims[2]), TL_OK);
    EXPECT_EQ(tl_def_var(id, "v", TL_DOUBLE, 3, dims, &v), TL_OK);
    const size_t chunks[3] = {4, 3, 2};
    EXPECT_EQ(tl_def_var_chunking(id, v, TL_CHUNKED, chunks), TL_OK);
    std::vector<double> all;
    for (size_t t = 0; t < kT; ++t)
      for (size_t y = 0; y < kY; ++y)
        for (size_t x = 0; x < kX; ++x) all.push_back(value(t, y, x));
    EXPECT_EQ(tl_put_var_double(id, v, all.data()), TL_OK);
    EXPECT_EQ(tl_close(id), TL_OK);
  }
  const std::string &path() const { return path_; }

  // Every value one call each, as doubles and as floats (the one past the
  // float range reports it), and every 2 x 2 x 2 box.
  static void expect_every_value(int id) {
    for (size_t t = 0; t < kT; ++t)
      for (size_t y = 0; y < kY; ++y)
        for (size_t x = 0; x < kX; ++x) {
          const size_t at[3] = {t, y, x};
          double d = 0;
          float f = 0;
          ASSERT_EQ(tl_get_var1_double(id, 0, at, &d), TL_OK);
          EXPECT_EQ(d, value(t, y, x));
          const int status = tl_get_var1_float(id, 0, at, &f);
          if (value(t, y, x) > FLT_MAX) {
            EXPECT_EQ(status, TL_ERR_RANGE);
          } else {
            EXPECT_EQ(status, TL_OK);
            EXPECT_EQ(f, static_cast<float>(value(t, y, x)));
          }
        }
    for (size_t t = 0; t + 2 <= kT; ++t)
      for (size_t y = 0; y + 2 <= kY; ++y)
        for (size_t x = 0; x + 2 <= kX; ++x) {
          const size_t start[3] = {t, y, x}, count[3] = {2, 2, 2};
          double box[8];
          ASSERT_EQ(tl_get_vara_double(id, 0, start, count, box), TL_OK);
          for (size_t k = 0; k < 8; ++k)
            EXPECT_EQ(box[k], value(t + k / 4, y + k / 2 % 2, x + k % 2)) << t << y << x << k;
        }
  }

 private:
  std::string path_;
};

TEST(DecodedChunks, SmallReadsGiveTheFilesValuesWithinAnyCache) {
  ChunkedGrid grid;
  int id = -1;
  ASSERT_EQ(tl_open(grid.path().c_str(), TL_READONLY, &id), TL_OK);
  ChunkedGrid::expect_every_value(id);
  ChunkedGrid::expect_every_value(id);  // now from what the first pass kept
  // A cache of two chunks: each read may drop one.
  ASSERT_EQ(tl_set_var_chunk_cache(id, 0, 2 * 4 * 3 * 2 * sizeof(double), 2, 0.75f), TL_OK);
  ChunkedGrid::expect_every_value(id);
  // A cache smaller than a chunk keeps none.
  ASSERT_EQ(tl_set_var_chunk_cache(id, 0, 64, 1, 0.75f), TL_OK);
  ChunkedGrid::expect_every_value(id);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// The bytes of HDF5's chunk cache of the library's dataset "/v".
std::size_t hdf5_cache_bytes() {
  const hid_t dataset = open_h5_object_at(H5F_OBJ_DATASET, "/v");
  EXPECT_GE(dataset, 0);
  H5 dapl = H5Dget_access_plist(dataset);
  std::size_t slots = 0, bytes = 0;
  double preemption = 0;
  EXPECT_GE(H5Pget_chunk_cache(dapl, &slots, &bytes, &preemption), 0);
  return bytes;
}

// The chunks kept are read through HDF5's own cache of the dataset: it
// keeps no more than its share of the variable's budget once they are.
TEST(DecodedChunks, KeptChunksAndHdf5sOwnCacheShareTheBudget) {
  ChunkedGrid grid;
  constexpr std::size_t kChunk = 4 * 3 * 2 * sizeof(double);
  for (const std::size_t budget : {16 * kChunk, 2 * kChunk}) {
    SCOPED_TRACE(budget);
    int id = -1;
    ASSERT_EQ(tl_open(grid.path().c_str(), TL_READONLY, &id), TL_OK);
    ASSERT_EQ(tl_set_var_chunk_cache(id, 0, budget, 64, 0.75f), TL_OK);
    ChunkedGrid::expect_every_value(id);
    ChunkedGrid::expect_every_value(id);
    EXPECT_EQ(hdf5_cache_bytes(), std::max(budget / 4, kChunk));
    EXPECT_EQ(tl_close(id), TL_OK);
  }
}

// A variable larger than its chunk cache, read in boxes of whole chunks, is
// read past HDF5's cache, which would only hold on to them; the first read
// of part of a chunk brings the cache back.
TEST(DecodedChunks, ReadsOfWholeChunksGoPastHdf5sCache) {
  ChunkedGrid grid;
  constexpr std::size_t kBudget = 400;  // two chunks; the variable is 2800 bytes
  int id = -1;
  ASSERT_EQ(tl_open(grid.path().c_str(), TL_READONLY, &id), TL_OK);
  ASSERT_EQ(tl_set_var_chunk_cache(id, 0, kBudget, 8, 0.75f), TL_OK);
  std::vector<double> all(ChunkedGrid::kT * ChunkedGrid::kY * ChunkedGrid::kX);
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(tl_get_var_double(id, 0, all.data()), TL_OK);
    EXPECT_EQ(all[(5 * ChunkedGrid::kY + 3) * ChunkedGrid::kX + 1], ChunkedGrid::value(5, 3, 1));
  }
  const size_t start[3] = {4, 3, 0}, count[3] = {6, 4, 5};  // whole chunks, to the far edges
  std::vector<double> box(6 * 4 * 5);
  ASSERT_EQ(tl_get_vara_double(id, 0, start, count, box.data()), TL_OK);
  EXPECT_EQ(box.back(), ChunkedGrid::value(9, 6, 4));
  EXPECT_EQ(hdf5_cache_bytes(), 0u);
  const size_t part_start[3] = {1, 1, 1}, part_count[3] = {2, 2, 2};
  double part[8];
  ASSERT_EQ(tl_get_vara_double(id, 0, part_start, part_count, part), TL_OK);
  EXPECT_EQ(part[7], ChunkedGrid::value(2, 2, 2));
  ASSERT_EQ(tl_get_var_double(id, 0, all.data()), TL_OK);
  EXPECT_EQ(hdf5_cache_bytes(), kBudget);
  ChunkedGrid::expect_every_value(id);
  EXPECT_EQ(tl_close(id), TL_OK);
}

TEST(DecodedChunks, AWriteThroughAnotherHandleIsSeen) {
  ChunkedGrid grid;
  int reader = -1, writer = -1;
  // HDF5 opens a file for reading beside an open for writing, not the
  // other way round.
  ASSERT_EQ(tl_open(grid.path().c_str(), TL_WRITE, &writer), TL_OK);
  ASSERT_EQ(tl_open(grid.path().c_str(), TL_READONLY, &reader), TL_OK);
  const size_t at[3] = {5, 3, 1};
  double before = 0, after = 0;
  ASSERT_EQ(tl_get_var1_double(reader, 0, at, &before), TL_OK);
  EXPECT_EQ(before, ChunkedGrid::value(5, 3, 1));
  const double changed = -42.25;
  ASSERT_EQ(tl_put_var1_double(writer, 0, at, &changed), TL_OK);
  ASSERT_EQ(tl_get_var1_double(reader, 0, at, &after), TL_OK);
  EXPECT_EQ(after, changed);
  EXPECT_EQ(tl_close(writer), TL_OK);
  EXPECT_EQ(tl_close(reader), TL_OK);
}

}  // namespace
}  // namespace telvar::testing
