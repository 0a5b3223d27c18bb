// External data representation: conversion rules, byte layout, padding,
// header numbers and the run-time dispatchers.
//
// Expected external bytes come from a small big-endian encoder written here
// with shifts, independent of the byte reversal under test, or are written
// out by hand.
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "libsrc/tlx.h"

namespace telvar {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Held as a double, which represents the largest float exactly, so the tables and
// random_common_value can compare against it without narrowing first.
constexpr double kFloatMax = std::numeric_limits<float>::max();
constexpr long kLongMax = std::numeric_limits<long>::max();
constexpr long kLongMin = std::numeric_limits<long>::min();

// ---------------------------------------------------------------------------
// Independent encoding of external values.  long double holds every int64
// and every double exactly, so one field carries any value of the tables.
// ---------------------------------------------------------------------------

std::uint64_t external_bits(int xtype, long double value) {
  // The integer cases cast to the signed type of the field and then to the unsigned type of the
  // same width, which leaves zeros above the field: TL_SHORT with -2 gives 0xFFFE, not 64 bits of
  // sign extension. The value has to fit the field, because a floating to integer cast out of
  // range is undefined; any type code not listed is encoded as a double.
  switch (xtype) {
    case TL_BYTE:
      return static_cast<std::uint8_t>(static_cast<std::int8_t>(value));
    case TL_SHORT:
      return static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
    case TL_INT:
      return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
    case TL_FLOAT:
      return std::bit_cast<std::uint32_t>(static_cast<float>(value));
    default:
      return std::bit_cast<std::uint64_t>(static_cast<double>(value));
  }
}

// The first byte comes from the largest shift, which makes the result big-endian on any host.
// TL_SHORT 0x0102 has size 2, so i = 0 shifts by 8 and gives 0x01, and i = 1 shifts by 0 and gives
// 0x02. The length comes from tlx_szof, whose own values TypeKeyedSizes checks against literals.
Bytes external_bytes(int xtype, long double value) {
  const std::size_t size = tlx_szof(xtype);
  const std::uint64_t bits = external_bits(xtype, value);
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<unsigned char>(bits >> (8 * (size - 1 - i)));
  return bytes;
}

// The inverse of external_bytes. Each step moves the earlier bytes up by 8 bits, and the cast to
// the signed type of the field restores the sign: a single byte 0xFF gathers as 255 and returns as
// -1. The caller must supply tlx_szof(xtype) readable bytes.
long double external_value(int xtype, const unsigned char *bytes) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < tlx_szof(xtype); ++i) bits = bits << 8 | bytes[i];
  switch (xtype) {
    case TL_BYTE:
      return static_cast<std::int8_t>(bits);
    case TL_SHORT:
      return static_cast<std::int16_t>(bits);
    case TL_INT:
      return static_cast<std::int32_t>(bits);
    case TL_FLOAT:
      return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    default:
      return std::bit_cast<double>(bits);
  }
}

// Equal as numbers, with NaN equal to NaN and the sign of zero significant.
bool same_value(long double a, long double b) {
  // NaN has to be settled before the comparison below, since == is false for two NaNs.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  // 0.0 == -0.0 is true, so only the sign bits tell the two zeros apart.
  return a == b && std::signbit(a) == std::signbit(b);
}

// ---------------------------------------------------------------------------
// Memory types chosen at run time, for tables.
// ---------------------------------------------------------------------------

enum class Memory { schar, uchar, short_, int_, long_, float_, double_ };

// Turns a run-time Memory value into a compile-time type. The visitor receives an empty
// std::type_identity tag and deduces the type from it, so its body is instantiated for all seven
// types and must compile for each of them, whichever one a table row selects.
template <class Visitor>
void with_memory_type(Memory memory, Visitor visit) {
  switch (memory) {
    case Memory::schar:
      return visit(std::type_identity<signed char>{});
    case Memory::uchar:
      return visit(std::type_identity<unsigned char>{});
    case Memory::short_:
      return visit(std::type_identity<short>{});
    case Memory::int_:
      return visit(std::type_identity<int>{});
    case Memory::long_:
      return visit(std::type_identity<long>{});
    case Memory::float_:
      return visit(std::type_identity<float>{});
    case Memory::double_:
      return visit(std::type_identity<double>{});
  }
}

// The enumerator's position is the index, so the names must stay in the order in which Memory
// declares its enumerators, and a new enumerator needs a name at the same place.
const char *memory_name(Memory memory) {
  static const char *const names[] = {"schar", "uchar", "short", "int", "long", "float", "double"};
  return names[static_cast<int>(memory)];
}

// ---------------------------------------------------------------------------
// Conversion rules
// ---------------------------------------------------------------------------

struct ConversionCase {
  Memory memory;
  int xtype;
  // Both tests cast this to the type on the source side before converting, so it must be a value
  // which that type holds; otherwise the row would exercise a different number from the one
  // written here.
  long double source;  // the memory value (put) or the external value (get)
  // External integers are read back as signed, so an unsigned char 200 put as TL_BYTE is listed as
  // 200 - 256 = -56.
  long double stored;  // what lands on the other side
  int status;
};

// The source passes through double for printing, so a trace can differ from the table in the last
// digits: 9007199254740993 is shown as 9007199254740992.
std::string describe(const ConversionCase &c) {
  return std::string(memory_name(c.memory)) + " / external type " + std::to_string(c.xtype) +
         ", source " + std::to_string(static_cast<double>(c.source));
}

constexpr int OK = TL_OK;
constexpr int RANGE = TL_ERR_RANGE;

// An integer out of range keeps its low-order bits: 300 is 0x12C, whose low byte 0x2C is 44, and
// 40000 - 65536 = -25536. Floating sources are compared with the bounds before the fraction is
// dropped, so 127.5 stores 127 yet reports RANGE. Beyond the field they go through int64: 1e10 - 2
// * 2^32 = 1410065408. Infinity first saturates to the largest int64, whose low 32 bits are all
// ones and read as -1; minus infinity saturates to the smallest, whose low 32 bits are 0.
const ConversionCase kPutCases[] = {
    // integer to TL_BYTE: [-128, 127], low-order bits kept
    {Memory::short_, TL_BYTE, 127, 127, OK},
    {Memory::short_, TL_BYTE, -128, -128, OK},
    {Memory::short_, TL_BYTE, 128, -128, RANGE},
    {Memory::short_, TL_BYTE, -129, 127, RANGE},
    {Memory::short_, TL_BYTE, 300, 44, RANGE},
    {Memory::int_, TL_BYTE, -129, 127, RANGE},
    {Memory::long_, TL_BYTE, 300, 44, RANGE},
    // copies of 8 bits
    {Memory::schar, TL_BYTE, -128, -128, OK},
    {Memory::uchar, TL_BYTE, 255, -1, OK},
    {Memory::uchar, TL_BYTE, 200, -56, OK},
    // widening: sign- and zero-extension
    {Memory::schar, TL_SHORT, -1, -1, OK},
    {Memory::schar, TL_DOUBLE, -128, -128, OK},
    {Memory::uchar, TL_SHORT, 255, 255, OK},
    {Memory::uchar, TL_INT, 200, 200, OK},
    {Memory::uchar, TL_FLOAT, 255, 255, OK},
    {Memory::short_, TL_INT, -32768, -32768, OK},
    {Memory::int_, TL_DOUBLE, -2147483648, -2147483648, OK},
    // integer to TL_SHORT: [-32768, 32767]
    {Memory::int_, TL_SHORT, 32767, 32767, OK},
    {Memory::int_, TL_SHORT, -32768, -32768, OK},
    {Memory::int_, TL_SHORT, 32768, -32768, RANGE},
    {Memory::int_, TL_SHORT, -32769, 32767, RANGE},
    {Memory::long_, TL_SHORT, 40000, -25536, RANGE},
    // 64-bit long to TL_INT is range-checked
    {Memory::long_, TL_INT, 2147483647, 2147483647, OK},
    {Memory::long_, TL_INT, -2147483648, -2147483648, OK},
    {Memory::long_, TL_INT, 2147483648, -2147483648, RANGE},
    {Memory::long_, TL_INT, -2147483649, 2147483647, RANGE},
    // integer to floating rounds to nearest, ties to even, never reported
    {Memory::int_, TL_FLOAT, 16777217, 16777216, OK},
    {Memory::int_, TL_FLOAT, 2147483647, 2147483648.0, OK},
    {Memory::long_, TL_FLOAT, kLongMin, -0x1p63, OK},
    {Memory::long_, TL_DOUBLE, kLongMax, 0x1p63, OK},
    {Memory::long_, TL_DOUBLE, 9007199254740993, 9007199254740992, OK},
    // floating to integer: bounds tested before truncation toward zero
    {Memory::float_, TL_BYTE, 127.5, 127, RANGE},
    {Memory::float_, TL_BYTE, -128.0, -128, OK},
    {Memory::float_, TL_BYTE, -128.5, -128, RANGE},
    {Memory::double_, TL_BYTE, -0.9, 0, OK},
    {Memory::float_, TL_SHORT, -1.5, -1, OK},
    {Memory::float_, TL_INT, 2147483648.0, -2147483648, RANGE},
    {Memory::float_, TL_INT, 2147483520.0, 2147483520, OK},
    {Memory::float_, TL_INT, -2147483648.0, -2147483648, OK},
    {Memory::double_, TL_INT, 2147483647.0, 2147483647, OK},
    {Memory::double_, TL_INT, 2147483647.5, 2147483647, RANGE},
    // out of range: wrapped; beyond int64 saturated first; NaN gives 0 silently
    {Memory::double_, TL_INT, 1e10, 1410065408, RANGE},
    {Memory::double_, TL_INT, kInf, -1, RANGE},
    {Memory::double_, TL_INT, -kInf, 0, RANGE},
    {Memory::double_, TL_SHORT, -1e300, 0, RANGE},
    {Memory::double_, TL_INT, kNaN, 0, OK},
    // float to TL_DOUBLE is exact
    {Memory::float_, TL_DOUBLE, 0.1f, 0.1f, OK},
    {Memory::float_, TL_DOUBLE, -kInf, -kInf, OK},
    {Memory::float_, TL_DOUBLE, kNaN, kNaN, OK},
    // narrow: double to TL_FLOAT, infinities beyond the float range
    {Memory::double_, TL_FLOAT, 0.1, 0.1f, OK},
    {Memory::double_, TL_FLOAT, kFloatMax, kFloatMax, OK},
    {Memory::double_, TL_FLOAT, -kFloatMax, -kFloatMax, OK},
    {Memory::double_, TL_FLOAT, 1e39, kInf, RANGE},
    {Memory::double_, TL_FLOAT, -1e39, -kInf, RANGE},
    {Memory::double_, TL_FLOAT, kInf, kInf, RANGE},
    {Memory::double_, TL_FLOAT, kNaN, kNaN, OK},
    // copies keep the sign of zero
    {Memory::double_, TL_DOUBLE, -0.0, -0.0, OK},
    {Memory::float_, TL_FLOAT, -0.0f, -0.0f, OK},
};

// Reading is not the mirror image of writing everywhere. A double too large for float becomes the
// largest finite float here, while a put of the same value stores infinity. TL_BYTE -1 into
// unsigned char is a copy of 8 bits and gives 255 with OK, but TL_SHORT -1 gives the same 255 with
// RANGE. The long rows sit on both sides of 2^63: 0x1.fffffffffffffp62 is 2^63 - 1024, the largest
// double below the bound, and passes, while 2^63 itself is clamped to the largest long and
// reported.
const ConversionCase kGetCases[] = {
    // TL_BYTE
    {Memory::uchar, TL_BYTE, -1, 255, OK},
    {Memory::schar, TL_BYTE, -1, -1, OK},
    {Memory::short_, TL_BYTE, -1, -1, OK},
    {Memory::long_, TL_BYTE, -128, -128, OK},
    {Memory::float_, TL_BYTE, -1, -1, OK},
    // TL_SHORT
    {Memory::uchar, TL_SHORT, -1, 255, RANGE},
    {Memory::uchar, TL_SHORT, 255, 255, OK},
    {Memory::uchar, TL_SHORT, 256, 0, RANGE},
    {Memory::schar, TL_SHORT, 127, 127, OK},
    {Memory::schar, TL_SHORT, 128, -128, RANGE},
    {Memory::schar, TL_SHORT, -129, 127, RANGE},
    {Memory::int_, TL_SHORT, -32768, -32768, OK},
    {Memory::double_, TL_SHORT, -32768, -32768, OK},
    // TL_INT
    {Memory::short_, TL_INT, 40000, -25536, RANGE},
    {Memory::short_, TL_INT, -32768, -32768, OK},
    {Memory::short_, TL_INT, -32769, 32767, RANGE},
    {Memory::uchar, TL_INT, 255, 255, OK},
    {Memory::uchar, TL_INT, -1, 255, RANGE},
    {Memory::long_, TL_INT, -2147483648, -2147483648, OK},
    {Memory::long_, TL_INT, 2147483647, 2147483647, OK},
    {Memory::float_, TL_INT, 16777217, 16777216, OK},
    {Memory::double_, TL_INT, -2147483648, -2147483648, OK},
    // TL_FLOAT to integers
    {Memory::int_, TL_FLOAT, 2147483648.0, -2147483648, RANGE},
    {Memory::int_, TL_FLOAT, 2147483520.0, 2147483520, OK},
    {Memory::int_, TL_FLOAT, -2147483648.0, -2147483648, OK},
    {Memory::int_, TL_FLOAT, kNaN, 0, OK},
    {Memory::long_, TL_FLOAT, 2147483648.0, 2147483648, OK},
    {Memory::long_, TL_FLOAT, 0x1p63, kLongMax, RANGE},
    {Memory::long_, TL_FLOAT, -0x1p63, kLongMin, OK},
    {Memory::schar, TL_FLOAT, 127.5, 127, RANGE},
    {Memory::uchar, TL_FLOAT, 255.0, 255, OK},
    {Memory::uchar, TL_FLOAT, -0.5, 0, RANGE},
    {Memory::short_, TL_FLOAT, 32767.0, 32767, OK},
    {Memory::short_, TL_FLOAT, 32768.0, -32768, RANGE},
    // TL_FLOAT to floating
    {Memory::double_, TL_FLOAT, -0.0f, -0.0, OK},
    {Memory::double_, TL_FLOAT, kNaN, kNaN, OK},
    {Memory::double_, TL_FLOAT, 0.1f, 0.1f, OK},
    // TL_DOUBLE to float: clamp to the finite range
    {Memory::float_, TL_DOUBLE, 1e39, kFloatMax, RANGE},
    {Memory::float_, TL_DOUBLE, -1e39, -kFloatMax, RANGE},
    {Memory::float_, TL_DOUBLE, kInf, kFloatMax, RANGE},
    {Memory::float_, TL_DOUBLE, kFloatMax, kFloatMax, OK},
    {Memory::float_, TL_DOUBLE, kNaN, kNaN, OK},
    {Memory::float_, TL_DOUBLE, 0.1, 0.1f, OK},
    // TL_DOUBLE to integers, up to the 64-bit long bounds
    {Memory::long_, TL_DOUBLE, 0x1.fffffffffffffp62, 9223372036854774784, OK},
    {Memory::long_, TL_DOUBLE, 0x1p63, kLongMax, RANGE},
    {Memory::long_, TL_DOUBLE, -0x1p63, kLongMin, OK},
    {Memory::long_, TL_DOUBLE, -0x1.0000000000001p63, kLongMin, RANGE},
    {Memory::long_, TL_DOUBLE, 1e10, 10000000000, OK},
    {Memory::long_, TL_DOUBLE, kNaN, 0, OK},
    {Memory::int_, TL_DOUBLE, 2147483647.0, 2147483647, OK},
    {Memory::int_, TL_DOUBLE, -2147483648.5, -2147483648, RANGE},
    {Memory::int_, TL_DOUBLE, 1e300, -1, RANGE},
    {Memory::short_, TL_DOUBLE, -32768.5, -32768, RANGE},
    // copies
    {Memory::double_, TL_DOUBLE, -0.0, -0.0, OK},
    {Memory::short_, TL_SHORT, -32768, -32768, OK},
};

TEST(TlxConversion, PutFollowsTheRuleOfEachPair) {
  for (const ConversionCase &c : kPutCases) {
    SCOPED_TRACE(describe(c));
    // The lambda's template parameter is deduced from the tag, so Mem is the type named by the
    // row.
    with_memory_type(c.memory, [&]<class Mem>(std::type_identity<Mem>) {
      const Mem value = static_cast<Mem>(c.source);
      // Eight bytes hold one element of the widest external type, TL_DOUBLE.
      unsigned char buffer[8];
      void *cursor = buffer;
      EXPECT_EQ(c.status, tlx_putn_I<Mem>(&cursor, 1, &value, c.xtype));
      // The cursor moves past the element for RANGE rows as well; a conversion that reports an
      // error still consumes its place in the buffer.
      EXPECT_EQ(buffer + tlx_szof(c.xtype), cursor);
      // Decoding with the independent reader rather than with tlx_getn_I keeps a put error from
      // being cancelled by a matching get error.
      EXPECT_TRUE(same_value(c.stored, external_value(c.xtype, buffer)))
          << "stored " << static_cast<double>(external_value(c.xtype, buffer));
    });
  }
}

TEST(TlxConversion, GetFollowsTheRuleOfEachPair) {
  for (const ConversionCase &c : kGetCases) {
    SCOPED_TRACE(describe(c));
    with_memory_type(c.memory, [&]<class Mem>(std::type_identity<Mem>) {
      // The input comes from the independent encoder, so this test does not depend on the put
      // routines.
      const Bytes external = external_bytes(c.xtype, c.source);
      const void *cursor = external.data();
      Mem value{};
      EXPECT_EQ(c.status, tlx_getn_I<Mem>(&cursor, 1, &value, c.xtype));
      EXPECT_EQ(external.data() + external.size(), cursor);
      EXPECT_TRUE(same_value(c.stored, value)) << "read " << static_cast<double>(value);
    });
  }
}

TEST(TlxConversion, RunStoresEveryValueAndReportsOnce) {
  // Only 300 is outside [-128, 127]. It lands as 44 in the second byte, and the values after it
  // must still be converted, -5 to 0xFB and -128 to 0x80.
  const short values[5] = {1, 300, -5, 127, -128};
  unsigned char buffer[5];
  void *cursor = buffer;
  // The extra parentheses around the call keep the comma between the template arguments from being
  // taken as a separator of the macro's arguments.
  EXPECT_EQ(TL_ERR_RANGE, (tlx_putn<TL_BYTE, short>(&cursor, 5, values)));
  EXPECT_EQ(Bytes({0x01, 44, 0xFB, 0x7F, 0x80}), Bytes(buffer, buffer + 5));
  EXPECT_EQ(buffer + 5, cursor);

  // Five big-endian shorts: 1, -1, 2, 255 and 256. Two of them do not fit an unsigned char; -1
  // keeps the low byte 255 and 256 keeps 0, and the single returned status covers both.
  const unsigned char shorts[10] = {0, 1, 0xFF, 0xFF, 0, 2, 0, 0xFF, 1, 0};
  unsigned char read[5];
  const void *read_cursor = shorts;
  EXPECT_EQ(TL_ERR_RANGE, (tlx_getn<TL_SHORT, unsigned char>(&read_cursor, 5, read)));
  EXPECT_EQ(Bytes({1, 255, 2, 255, 0}), Bytes(read, read + 5));
  EXPECT_EQ(shorts + 10, read_cursor);
}

// Runs are converted in fixed-size steps and a tail, short runs inline and
// long ones (from 64 elements) by the kernels picked for the processor; a
// single bad value must be reported wherever it falls and leave its
// neighbours intact.
void expect_one_bad_value_reported(std::size_t n, std::size_t bad) {
  SCOPED_TRACE(testing::Message() << "run of " << n << ", bad value at " << bad);
  std::vector<int> values(n);
  // Steps of 100 from -16000 make neighbours distinct and keep them inside the short range for any
  // run of up to 488 elements; at 203 elements the last value is 4200. A longer run would need a
  // smaller step, or other values would be out of range too and hide a missed report.
  for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<int>(i) * 100 - 16000;
  // 70000 is outside the short range and wraps to 70000 - 65536 = 4464.
  values[bad] = 70000;
  Bytes buffer(2 * n);
  void *cursor = buffer.data();
  EXPECT_EQ(TL_ERR_RANGE, (tlx_putn<TL_SHORT, int>(&cursor, n, values.data())));
  for (std::size_t i = 0; i < n; ++i) {
    // The cast wraps 70000 as the conversion is expected to and leaves the other values alone, so
    // one comparison serves for the bad element and its neighbours.
    EXPECT_EQ(static_cast<short>(values[i]), external_value(TL_SHORT, &buffer[2 * i])) << i;
  }

  std::vector<double> doubles(values.begin(), values.end());
  // The get direction uses its own bad value, so the double run differs from the int run at this
  // one index.
  doubles[bad] = 1e6;
  std::vector<unsigned char> external;
  for (double d : doubles) {
    const Bytes b = external_bytes(TL_DOUBLE, d);
    external.insert(external.end(), b.begin(), b.end());
  }
  std::vector<short> read(n);
  const void *read_cursor = external.data();
  EXPECT_EQ(TL_ERR_RANGE, (tlx_getn<TL_DOUBLE, short>(&read_cursor, n, read.data())));
  std::vector<short> expected(values.begin(), values.end());
  // 1000000 - 15 * 65536 = 16960 is what remains in 16 bits; it replaces the wrapped 70000 copied
  // from the int run.
  expected[bad] = static_cast<short>(1000000);  // truncated and wrapped
  EXPECT_EQ(expected, read);
}

TEST(TlxConversion, OneBadValueAnywhereInALongRunIsReported) {
  // One length lies below the 64 elements at which the kernels take over and one above. Neither is
  // a multiple of 8, so both leave a tail: 37 = 4 * 8 + 5 and 203 = 25 * 8 + 3. The positions
  // cover the first and last element and both sides of group boundaries, with 200 the first
  // element after the last full group of 8.
  const struct {
    std::size_t n;
    std::vector<std::size_t> bad_positions;
  } cases[] = {
      {37, {0, 7, 8, 15, 16, 36}},
      {203, {0, 7, 8, 63, 64, 127, 200, 202}},
  };
  for (const auto &c : cases)
    for (const std::size_t bad : c.bad_positions) expect_one_bad_value_reported(c.n, bad);
}

// ---------------------------------------------------------------------------
// Byte layout against hand-written bytes
// ---------------------------------------------------------------------------

template <int XType, class Mem>
void expect_layout(const std::vector<Mem> &values, const Bytes &bytes) {
  // The buffer takes its size from the hand-written bytes, so a caller must list exactly one
  // external element for each value; too few bytes would let the put run past the end.
  Bytes written(bytes.size());
  void *cursor = written.data();
  EXPECT_EQ(TL_OK, (tlx_putn<XType, Mem>(&cursor, values.size(), values.data())));
  EXPECT_EQ(bytes, written);
  EXPECT_EQ(written.data() + written.size(), cursor);

  std::vector<Mem> read(values.size());
  const void *read_cursor = bytes.data();
  EXPECT_EQ(TL_OK, (tlx_getn<XType, Mem>(&read_cursor, read.size(), read.data())));
  // Compares the memory bits and not the numbers, since == would accept a lost sign of zero and
  // reject a NaN that was preserved. The values therefore have to survive the trip through XType
  // unchanged.
  EXPECT_EQ(0, std::memcmp(values.data(), read.data(), values.size() * sizeof(Mem)));
}

TEST(TlxLayout, ValuesAreBigEndian) {
  expect_layout<TL_BYTE, signed char>({-1, 0x7F}, {0xFF, 0x7F});
  expect_layout<TL_SHORT, short>({0x0102, -2}, {0x01, 0x02, 0xFF, 0xFE});
  expect_layout<TL_INT, int>({0x01020304, -2}, {0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFE});
  expect_layout<TL_INT, long>({0x01020304}, {0x01, 0x02, 0x03, 0x04});
  // -2.5 is -1.25 * 2^1: the sign bit, the biased exponent 127 + 1 = 128 and the fraction 0.25
  // together give 0xC0200000.
  expect_layout<TL_FLOAT, float>({1.0f, -2.5f}, {0x3F, 0x80, 0, 0, 0xC0, 0x20, 0, 0});
  expect_layout<TL_DOUBLE, double>({1.0, -0.0},
                                   {0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0});
  expect_layout<TL_SHORT, int>({0x0102}, {0x01, 0x02});
  // The same -2.5 widened: the exponent bias is now 1023, so the exponent field is 1024 and the
  // leading bytes become 0xC0 0x04.
  expect_layout<TL_DOUBLE, float>({-2.5f}, {0xC0, 0x04, 0, 0, 0, 0, 0, 0});
}

TEST(TlxLayout, SameTypeTransfersKeepNaNPayloads) {
  // The exponent bits are all ones and the top fraction bit is clear, which on common hardware
  // marks a signalling NaN. A floating conversion there would set that bit and turn 0x7FA00001
  // into 0x7FE00001, so this passes only if the bits are moved without arithmetic.
  expect_layout<TL_FLOAT, float>({std::bit_cast<float>(0x7FA00001u)}, {0x7F, 0xA0, 0x00, 0x01});
  expect_layout<TL_DOUBLE, double>({std::bit_cast<double>(0xFFF0000000000001u)},
                                   {0xFF, 0xF0, 0, 0, 0, 0, 0, 0x01});
}

// ---------------------------------------------------------------------------
// Byte-order kernels
// ---------------------------------------------------------------------------

// Host bytes whose every position differs, and the same elements in file
// order, reversed here byte by byte.
Bytes numbered_bytes(std::size_t n) {
  Bytes bytes(n);
  // 7 is odd, so the sequence repeats only after 256 bytes. Bytes within an element and in nearby
  // elements all differ, and a byte put in the wrong place shows up.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  return bytes;
}

Bytes in_file_order(const Bytes &host, std::size_t size) {
  // On a big-endian host memory order already is file order, so nothing is reversed.
  if (std::endian::native == std::endian::big) return host;
  Bytes file(host.size());
  // i - i % size is the start of the element and size - 1 - i % size the mirrored position inside
  // it. With size 4, byte 5 belongs to the element at 4 and has offset 1, so it is taken from 4 +
  // 2 = 6.
  for (std::size_t i = 0; i < host.size(); ++i) file[i] = host[i - i % size + size - 1 - i % size];
  return file;
}

// Lengths around the 16-byte steps and the 64 elements from which runs go
// through the kernels picked for the processor; the bytes after the run
// stay untouched.
template <std::size_t Size>
void expect_reordered_runs() {
  constexpr std::size_t kGuard = 16;
  // 16 / Size + 1 is one element more than fills 16 bytes, for example 9 elements of 2 bytes. Zero
  // must write nothing, and 63, 64 and 65 surround the switch to the kernels.
  for (const std::size_t n :
       {std::size_t{0}, std::size_t{1}, std::size_t{3}, 16 / Size + 1, std::size_t{63},
        std::size_t{64}, std::size_t{65}, std::size_t{203}}) {
    SCOPED_TRACE(testing::Message() << n << " elements of " << Size << " bytes");
    const Bytes host = numbered_bytes(n * Size);
    Bytes expected = in_file_order(host, Size);
    // Growing the vector fills only the new bytes, so the run stays as it is and is followed by 16
    // guard bytes of 0xAA.
    expected.resize(n * Size + kGuard, 0xAA);

    Bytes file(n * Size + kGuard, 0xAA);
    tlx_copy_to_file_order<Size>(file.data(), host.data(), n);
    EXPECT_EQ(expected, file);

    Bytes back(n * Size + kGuard, 0xAA);
    tlx_copy_from_file_order<Size>(back.data(), file.data(), n);
    Bytes host_guarded = host;
    host_guarded.resize(n * Size + kGuard, 0xAA);
    EXPECT_EQ(host_guarded, back);

    // Works on the host-order result of the previous step. Swapping in place must give the same
    // bytes as the copy to file order, again with the guard intact.
    tlx_reorder_in_place<Size>(back.data(), n);
    EXPECT_EQ(expected, back);
  }
}

TEST(TlxByteOrder, RunsOfEveryElementSize) {
  expect_reordered_runs<1>();
  expect_reordered_runs<2>();
  expect_reordered_runs<4>();
  expect_reordered_runs<8>();
}

// Shapes inside, across and beside the 4 x 4 blocks, into columns laid out
// forwards and backwards with a gap between them that must stay untouched.
TEST(TlxByteOrder, TransposeStoresColumnsInHostOrder) {
  // {4, 4} is exactly one block and {12, 16} consists of whole blocks only. {5, 7} leaves one row
  // and three columns over, {8, 3} has too few columns for a block and {3, 9} too few rows.
  const struct {
    std::size_t rows, columns;
  } shapes[] = {{1, 1}, {4, 4}, {5, 7}, {8, 3}, {3, 9}, {12, 16}};
  for (const auto &shape : shapes) {
    for (const bool backwards : {false, true}) {
      SCOPED_TRACE(testing::Message() << shape.rows << " x " << shape.columns
                                      << (backwards ? ", columns backwards" : ""));
      // Row and column occupy separate bits, so every cell has its own value as long as there are
      // fewer than 4096 columns: row 2, column 5 is 0x80002005. The top bit is set so that the
      // first external byte differs from the others.
      auto value = [](std::size_t r, std::size_t c) {
        return static_cast<std::uint32_t>(0x80000000u | r << 12 | c);
      };
      // The external side is row after row, with the bytes of each value from the highest down.
      Bytes external;
      for (std::size_t r = 0; r < shape.rows; ++r)
        for (std::size_t c = 0; c < shape.columns; ++c)
          for (int shift = 24; shift >= 0; shift -= 8)
            external.push_back(static_cast<unsigned char>(value(r, c) >> shift));
      // Each column holds one 4-byte value per row, then 8 bytes of gap that nothing may write.
      const std::size_t column_bytes = 4 * shape.rows + 8;
      Bytes out(shape.columns * column_bytes, 0xAA);
      const auto stride = static_cast<std::ptrdiff_t>(column_bytes);
      // Backwards, column 0 starts in the last slot and the stride is negative. For 5 x 7 a slot
      // is 28 bytes, so the first column begins at byte 168 and each later one 28 bytes lower,
      // ending at 0.
      unsigned char *first = backwards ? &out[(shape.columns - 1) * column_bytes] : out.data();
      tlx_transpose_from_file_order_4(external.data(), shape.rows, shape.columns, first,
                                      backwards ? -stride : stride);
      Bytes expected(out.size(), 0xAA);
      for (std::size_t r = 0; r < shape.rows; ++r)
        for (std::size_t c = 0; c < shape.columns; ++c) {
          // Maps the logical column to its slot in memory, the reverse of the forward order when
          // the stride is negative.
          const std::size_t column = backwards ? shape.columns - 1 - c : c;
          const std::uint32_t v = value(r, c);
          // Copying the integer itself yields the host's byte order, which is what the transpose
          // has to produce from big-endian input.
          std::memcpy(&expected[column * column_bytes + 4 * r], &v, 4);
        }
      EXPECT_EQ(expected, out);
    }
  }
}

// ---------------------------------------------------------------------------
// Padding and type-keyed sizes
// ---------------------------------------------------------------------------

struct PaddingCase {
  int xtype;
  std::size_t n;
  // Values and padding together: 3 shorts take 6 bytes and are padded to 8, while 4-byte and
  // 8-byte types need no padding.
  std::size_t padded_bytes;
};

const PaddingCase kPaddingCases[] = {
    {TL_CHAR, 0, 0},  {TL_CHAR, 1, 4}, {TL_CHAR, 4, 4},  {TL_CHAR, 5, 8},
    {TL_BYTE, 3, 4},  {TL_BYTE, 8, 8}, {TL_SHORT, 0, 0}, {TL_SHORT, 2, 4},
    {TL_SHORT, 3, 8}, {TL_INT, 3, 12}, {TL_FLOAT, 1, 4}, {TL_DOUBLE, 3, 24},
};

// Writes a padded run into a buffer of 0xAA and reads it back.
TEST(TlxPadding, RunsArePaddedWithZerosToAMultipleOfFour) {
  for (const PaddingCase &c : kPaddingCases) {
    SCOPED_TRACE(testing::Message() << "type " << c.xtype << ", n " << c.n);
    EXPECT_EQ(c.padded_bytes, tlx_len_TL_attr(c.xtype, c.n));
    const std::size_t data_bytes = c.n * tlx_szof(c.xtype);
    // The 4 extra bytes keep 0xAA behind the padded run, so one zero too many is noticed, even for
    // an empty run.
    Bytes buffer(c.padded_bytes + 4, 0xAA);
    std::vector<int> values(c.n);
    std::string text(c.n, 'x');
    for (std::size_t i = 0; i < c.n; ++i) values[i] = static_cast<int>(i) + 1;

    void *cursor = buffer.data();
    // Text goes through its own routine because the numeric dispatcher refuses TL_CHAR.
    const int put_status = c.xtype == TL_CHAR
                               ? tlx_pad_putn_text(&cursor, c.n, text.data())
                               : tlx_pad_putn_I<int>(&cursor, c.n, values.data(), c.xtype);
    EXPECT_EQ(TL_OK, put_status);
    EXPECT_EQ(buffer.data() + c.padded_bytes, cursor);
    for (std::size_t i = data_bytes; i < c.padded_bytes; ++i) EXPECT_EQ(0, buffer[i]) << i;
    EXPECT_EQ(0xAA, buffer[c.padded_bytes]);

    std::vector<int> read(c.n);
    std::string read_text(c.n, '\0');
    const void *read_cursor = buffer.data();
    const int get_status = c.xtype == TL_CHAR
                               ? tlx_pad_getn_text(&read_cursor, c.n, read_text.data())
                               : tlx_pad_getn_I<int>(&read_cursor, c.n, read.data(), c.xtype);
    EXPECT_EQ(TL_OK, get_status);
    // The read has to step over the padding as well, or the next item would be read from the wrong
    // place.
    EXPECT_EQ(buffer.data() + c.padded_bytes, read_cursor);
    if (c.xtype == TL_CHAR) {
      EXPECT_EQ(text, read_text);
    } else {
      EXPECT_EQ(values, read);
    }
  }
}

TEST(TlxPadding, UnpaddedRoutinesWriteOnlyTheValues) {
  unsigned char buffer[8];
  void *cursor = buffer;
  EXPECT_EQ(TL_OK, tlx_putn_text(&cursor, 5, "abcde"));
  EXPECT_EQ(buffer + 5, cursor);
  const short values[3] = {1, 2, 3};
  // Rewinds the cursor, so the three shorts overwrite the text written before.
  cursor = buffer;
  EXPECT_EQ(TL_OK, tlx_putn_I<short>(&cursor, 3, values, TL_SHORT));
  EXPECT_EQ(buffer + 6, cursor);
  const void *read_cursor = buffer;
  char text[3];
  EXPECT_EQ(TL_OK, tlx_getn_text(&read_cursor, 3, text));
  EXPECT_EQ(buffer + 3, read_cursor);
  // The cursor still stands behind the shorts at buffer + 6. A count of 0 must leave it there and
  // must not need a source pointer.
  EXPECT_EQ(TL_OK, tlx_pad_putn_text(&cursor, 0, nullptr));  // an empty name has no characters
  EXPECT_EQ(buffer + 6, cursor);
}

struct SizeCase {
  int xtype;
  std::size_t size;
  // Whole elements that fit in 20 bytes: 20 / 8 leaves 2 doubles, with the remainder dropped.
  std::size_t in_20_bytes;
  // The padded size of five elements: five shorts are 10 bytes, rounded up to 12.
  std::size_t attr_of_5;
};

TEST(TlxSizes, TypeKeyedSizes) {
  // The last three codes are not external types. They give 0 for every size, so the count of
  // elements must also come out as 0 instead of dividing by an element size of 0.
  const SizeCase cases[] = {
      {TL_BYTE, 1, 20, 8}, {TL_CHAR, 1, 20, 8},  {TL_SHORT, 2, 10, 12},
      {TL_INT, 4, 5, 20},  {TL_FLOAT, 4, 5, 20}, {TL_DOUBLE, 8, 2, 40},
      {0, 0, 0, 0},        {7, 0, 0, 0},         {-1, 0, 0, 0},
  };
  for (const SizeCase &c : cases) {
    SCOPED_TRACE(c.xtype);
    EXPECT_EQ(c.size, tlx_szof(c.xtype));
    EXPECT_EQ(c.in_20_bytes, tlx_howmany(c.xtype, 20));
    EXPECT_EQ(c.attr_of_5, tlx_len_TL_attr(c.xtype, 5));
  }
  EXPECT_EQ(8u, tlx_len_TL_attr(TL_SHORT, 3));
  EXPECT_EQ(0u, tlx_len_TL_attr(TL_CHAR, 0));
}

// ---------------------------------------------------------------------------
// Header numbers
// ---------------------------------------------------------------------------

TEST(TlxHeader, SizeFieldsAreFourUnsignedBytes) {
  unsigned char buffer[8];
  void *cursor = buffer;
  // The largest size fills the field with ones. Reading it back must give X_SIZE_MAX again, which
  // fails if the four bytes are sign-extended to a 64-bit size.
  const std::size_t sizes[2] = {X_SIZE_MAX, 0x01020304};
  EXPECT_EQ(TL_OK, tlx_put_size_t(&cursor, &sizes[0]));
  EXPECT_EQ(TL_OK, tlx_put_size_t(&cursor, &sizes[1]));
  EXPECT_EQ(buffer + 8, cursor);
  EXPECT_EQ(Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04}), Bytes(buffer, buffer + 8));

  const void *read_cursor = buffer;
  std::size_t read = 0;
  EXPECT_EQ(TL_OK, tlx_get_size_t(&read_cursor, &read));
  EXPECT_EQ(X_SIZE_MAX, read);
  EXPECT_EQ(buffer + 4, read_cursor);
}

struct OffsetCase {
  // Size of the offset field in bytes, passed to both the put and the get call.
  std::size_t width;
  off64 value;
  Bytes bytes;
};

TEST(TlxHeader, OffsetsRoundTripInFourAndEightBytes) {
  const OffsetCase cases[] = {
      {4, 0x12345678, {0x12, 0x34, 0x56, 0x78}},
      {4, 2147483647, {0x7F, 0xFF, 0xFF, 0xFF}},
      {8, 0x0102030405060708, {1, 2, 3, 4, 5, 6, 7, 8}},
      {8, std::numeric_limits<off64>::max(), {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const OffsetCase &c : cases) {
    SCOPED_TRACE(c.value);
    Bytes buffer(c.width);
    void *cursor = buffer.data();
    EXPECT_EQ(TL_OK, tlx_put_off_t(&cursor, &c.value, c.width));
    EXPECT_EQ(c.bytes, buffer);
    EXPECT_EQ(buffer.data() + c.width, cursor);
    const void *read_cursor = c.bytes.data();
    off64 read = 0;
    EXPECT_EQ(TL_OK, tlx_get_off_t(&read_cursor, &read, c.width));
    EXPECT_EQ(c.value, read);
    EXPECT_EQ(c.bytes.data() + c.width, read_cursor);
  }
}

TEST(TlxHeader, FourByteOffsetsAreSignedAndTruncated) {
  // 0x80000000 has its top bit set and is read as -2^31, unlike a size field, where the same bytes
  // would be a positive number.
  const unsigned char high_bit[4] = {0x80, 0, 0, 0};
  const void *read_cursor = high_bit;
  off64 read = 0;
  EXPECT_EQ(TL_OK, tlx_get_off_t(&read_cursor, &read, 4));
  EXPECT_EQ(-2147483648, read);

  unsigned char buffer[4];
  void *cursor = buffer;
  // Only the low 32 bits are stored, so 0x100000005 becomes 5, and the status is still TL_OK. A
  // caller with offsets beyond four bytes must choose the width of 8 itself.
  const off64 beyond_32_bits = 0x100000005;
  EXPECT_EQ(TL_OK, tlx_put_off_t(&cursor, &beyond_32_bits, 4));
  EXPECT_EQ(Bytes({0, 0, 0, 5}), Bytes(buffer, buffer + 4));
}

TEST(TlxHeader, NegativeOffsetIsRefusedWithoutWriting) {
  for (std::size_t width : {std::size_t{4}, std::size_t{8}}) {
    unsigned char buffer[8];
    std::memset(buffer, 0xAA, sizeof buffer);
    void *cursor = buffer;
    const off64 negative = -1;
    // The refusal is the errno value ERANGE, not TL_ERR_RANGE, and unlike an out-of-range element
    // in a run it leaves both buffer and cursor as they were.
    EXPECT_EQ(ERANGE, tlx_put_off_t(&cursor, &negative, width));
    EXPECT_EQ(static_cast<void *>(buffer), cursor);
    EXPECT_EQ(Bytes(8, 0xAA), Bytes(buffer, buffer + 8));
  }
}

// ---------------------------------------------------------------------------
// Dispatchers
// ---------------------------------------------------------------------------

template <class Mem>
class TlxDispatch : public ::testing::Test {};
using MemoryTypes = ::testing::Types<signed char, unsigned char, short, int, long, float, double>;
// Instantiates the typed test below once for each listed memory type, with TypeParam standing for
// that type.
TYPED_TEST_SUITE(TlxDispatch, MemoryTypes);

// An unusable type code must be refused before any data is touched. Both cursors serve several
// calls in a row, so a single call that advanced one would show in the checks at the end of the
// loop body.
TYPED_TEST(TlxDispatch, RefusesTextAndUnknownTypesWithoutMoving) {
  const struct {
    int xtype;
    int status;
  } cases[] = {
      {TL_CHAR, TL_ERR_CHAR}, {0, TL_ERR_BAD_TYPE}, {7, TL_ERR_BAD_TYPE}, {-1, TL_ERR_BAD_TYPE}};
  TypeParam values[2] = {1, 2};
  unsigned char buffer[16] = {};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.xtype);
    void *cursor = buffer;
    const void *read_cursor = buffer;
    EXPECT_EQ(c.status, tlx_putn_I<TypeParam>(&cursor, 2, values, c.xtype));
    EXPECT_EQ(c.status, tlx_pad_putn_I<TypeParam>(&cursor, 2, values, c.xtype));
    EXPECT_EQ(c.status, tlx_getn_I<TypeParam>(&read_cursor, 2, values, c.xtype));
    EXPECT_EQ(c.status, tlx_pad_getn_I<TypeParam>(&read_cursor, 2, values, c.xtype));
    EXPECT_EQ(static_cast<void *>(buffer), cursor);
    EXPECT_EQ(static_cast<const void *>(buffer), read_cursor);
  }
  // The source values are 1 and 2, so even a partial put would leave a byte that is not zero.
  EXPECT_EQ(Bytes(16, 0), Bytes(buffer, buffer + 16));
}

// ---------------------------------------------------------------------------
// Round trip over all 35 pairs
// ---------------------------------------------------------------------------

template <int XType>
struct ExternalOf;
// The primary template has no definition, so using ExternalOf with a code that lacks a
// specialization, such as TL_CHAR, fails to compile.
template <>
struct ExternalOf<TL_BYTE> {
  using type = std::int8_t;
};
template <>
struct ExternalOf<TL_SHORT> {
  using type = std::int16_t;
};
template <>
struct ExternalOf<TL_INT> {
  using type = std::int32_t;
};
template <>
struct ExternalOf<TL_FLOAT> {
  using type = float;
};
template <>
struct ExternalOf<TL_DOUBLE> {
  using type = double;
};

template <class T>
bool holds_exactly(double v) {
  if constexpr (std::is_integral_v<T>) {
    // The bounds are compared in long double because the largest long is not a double: it would
    // round up to 2^63, and the value 2^63 would wrongly count as held.
    const long double wide = v;
    return std::trunc(v) == v && wide >= std::numeric_limits<T>::min() &&
           wide <= std::numeric_limits<T>::max();
  } else {
    // The magnitude is tested first, and && stops there, because casting a double beyond the float
    // range to float is undefined. Infinity and NaN fail this test as well.
    return std::fabs(v) <= std::numeric_limits<T>::max() &&
           static_cast<double>(static_cast<T>(v)) == v;
  }
}

// A random finite value that both types hold exactly, sometimes one of the
// bounds the two types share.
template <class A, class B>
double random_common_value(std::mt19937_64 &rng) {
  // Magnitudes run from 2^-12 to just under 2^65, so the draws cover fractions as well as values
  // too large for a long, which the final check rejects.
  std::uniform_int_distribution<int> exponent(-12, 64);
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  std::uniform_int_distribution<int> pick(0, 15);
  constexpr bool integral = std::is_integral_v<A> || std::is_integral_v<B>;
  constexpr bool single = std::is_same_v<A, float> || std::is_same_v<B, float>;
  for (;;) {
    double v = 0;
    // Four of the sixteen outcomes pick a bound of one of the types, so about a quarter of the
    // draws start at an extreme.
    switch (pick(rng)) {
      case 0:
        v = static_cast<double>(std::numeric_limits<A>::lowest());
        break;
      case 1:
        // The largest long rounds to 2^63 as a double, which a long does not hold; such a draw is
        // discarded at the end of the loop and another one made.
        v = static_cast<double>(std::numeric_limits<A>::max());
        break;
      case 2:
        v = static_cast<double>(std::numeric_limits<B>::lowest());
        break;
      case 3:
        v = static_cast<double>(std::numeric_limits<B>::max());
        break;
      default:
        v = std::ldexp(mantissa(rng), exponent(rng)) * (pick(rng) < 8 ? -1 : 1);
    }
    // With an integer type in the pair a fraction could not be held, so it is dropped here instead
    // of waiting for a whole number by chance.
    if (integral) v = std::trunc(v);
    // Rounds to a float so that most draws need no retry. The guard avoids an undefined cast, and
    // rounding a whole number to float gives a whole number again, so the truncation above is not
    // undone.
    if (single && std::fabs(v) <= kFloatMax) v = static_cast<float>(v);
    // Both types must hold the value, so the pair of int8_t and unsigned char only ever yields 0
    // to 127. The loop ends because small values are drawn often and fit every pair.
    if (holds_exactly<A>(v) && holds_exactly<B>(v)) return v;
  }
}

template <int XType, class Mem>
void round_trip_pair(std::mt19937_64 &rng) {
  using Ext = typename ExternalOf<XType>::type;
  SCOPED_TRACE(testing::Message() << "external type " << XType << ", memory "
                                  << typeid(Mem).name());
  // Lengths on both sides of 64 elements, where runs leave the inline path
  // for the kernels.
  std::uniform_int_distribution<std::size_t> length(1, 160);
  for (int trial = 0; trial < 8; ++trial) {
    const std::size_t n = length(rng);
    std::vector<Mem> values(n);
    Bytes expected;
    for (Mem &value : values) {
      // This cast is exact, since the value was chosen to fit Mem, and the same holds for the
      // conversion to XType. Each call below can therefore be expected to return TL_OK.
      value = static_cast<Mem>(random_common_value<Ext, Mem>(rng));
      const Bytes b = external_bytes(XType, value);
      expected.insert(expected.end(), b.begin(), b.end());
    }

    // Sized for the padded run, so one buffer serves both the plain and the padded calls: 3 shorts
    // get 8 bytes, of which the plain put uses 6.
    Bytes buffer(tlx_len_TL_attr(XType, n));
    void *cursor = buffer.data();
    // A failing ASSERT returns from this helper only, so the remaining trials of this pair are
    // skipped but the other pairs still run.
    ASSERT_EQ(TL_OK, (tlx_putn<XType, Mem>(&cursor, n, values.data())));
    ASSERT_EQ(buffer.data() + expected.size(), cursor);
    ASSERT_EQ(expected, Bytes(buffer.begin(), buffer.begin() + expected.size()));
    std::vector<Mem> read(n);
    const void *read_cursor = buffer.data();
    ASSERT_EQ(TL_OK, (tlx_getn<XType, Mem>(&read_cursor, n, read.data())));
    // Compares as numbers, so a double -0.0, which truncating a small negative draw can produce,
    // matches the 0.0 that comes back from an integer field.
    ASSERT_EQ(values, read);

    cursor = buffer.data();
    ASSERT_EQ(TL_OK, (tlx_pad_putn<XType, Mem>(&cursor, n, values.data())));
    ASSERT_EQ(buffer.data() + buffer.size(), cursor);
    read_cursor = buffer.data();
    // Clears the results of the plain read, which would otherwise let a padded read that stores
    // nothing pass.
    std::fill(read.begin(), read.end(), Mem{});
    ASSERT_EQ(TL_OK, (tlx_pad_getn<XType, Mem>(&read_cursor, n, read.data())));
    ASSERT_EQ(buffer.data() + buffer.size(), read_cursor);
    ASSERT_EQ(values, read);

    Mem single{};
    // The single-value calls take the address of the element directly and not a cursor, so they
    // overwrite the start of the buffer and nothing has to be rewound.
    ASSERT_EQ(TL_OK, (tlx_put<XType, Mem>(buffer.data(), &values.back())));
    ASSERT_EQ(TL_OK, (tlx_get<XType, Mem>(buffer.data(), &single)));
    ASSERT_EQ(values.back(), single);
  }
}

// The fold over the comma operator runs the pairs from left to right, each drawing from the shared
// generator where the previous one stopped.
template <int XType, class... Mem>
void round_trip_with_each(std::mt19937_64 &rng) {
  (round_trip_pair<XType, Mem>(rng), ...);
}

TEST(TlxRoundTrip, ValuesBothTypesHoldSurviveEveryPair) {
  // A fixed seed repeats the same draws on every run with the same standard library, so a failure
  // can be reproduced. Adding or reordering pairs changes the values that later pairs receive.
  std::mt19937_64 rng(0x7e1a5);
  round_trip_with_each<TL_BYTE, signed char, unsigned char, short, int, long, float, double>(rng);
  round_trip_with_each<TL_SHORT, signed char, unsigned char, short, int, long, float, double>(rng);
  round_trip_with_each<TL_INT, signed char, unsigned char, short, int, long, float, double>(rng);
  round_trip_with_each<TL_FLOAT, signed char, unsigned char, short, int, long, float, double>(rng);
  round_trip_with_each<TL_DOUBLE, signed char, unsigned char, short, int, long, float, double>(rng);
}

}  // namespace
}  // namespace telvar
