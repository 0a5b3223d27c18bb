// Quantization of float and double variables in both formats: the error
// bound of each method on random and smooth fields, fill values, NaN and
// the infinities left as they are, the CF attributes that record the
// method (read back by the library and by raw HDF5), and the refusals.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "hdf5_fixture.h"
#include "telvar.h"
#include "test_util.h"

namespace {

using telvar::testing::H5;
using telvar::testing::temp_path;

// Stores known values in quantized variables and compares what comes back with an error bound
// computed here from the method and its digits. The main path is a parameterized test: a row of
// kCases goes to check_field, which generates a field, writes it beside an unquantized copy,
// reopens the file and judges value by value. The remaining tests look at one aspect each, such as
// the bits left, the attributes, another reader or the stored size. Quantization has to be set
// after the variable is defined and before its definitions end, an order the last test turns
// around to provoke refusals.
constexpr size_t kValues = 20000;
// A whole number that float and double both hold exactly, so casting it to either type and
// comparing with == is exact.
constexpr float kFloatFill = -999.0f;

// A missing attribute yields a marker text, so the caller's comparison fails with something
// readable. The string is sized from the stored length, since an attribute's text need not end in
// a terminator.
std::string text_att(int id, int v, const char *name) {
  size_t len = 0;
  if (tl_inq_attlen(id, v, name, &len) != TL_OK) return "<none>";
  std::string text(len, '\0');
  EXPECT_EQ(tl_get_att_text(id, v, name, text.data()), TL_OK);
  return text;
}

// Random values over 24 decades of either sign, or a smooth field with
// little noise, as model output is.
template <class Float>
std::vector<Float> field(bool smooth) {
  // The seed is constant, so repeated runs of one build test the same values and a failure can be
  // reproduced.
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<Float> v(kValues);
  for (size_t i = 0; i < kValues; ++i) {
    const double x = static_cast<double>(i);
    // The smooth branch stays between about 220 and 280, so its values share a few exponents. In
    // the other branch one draw sets the power of ten, from 1e-12 to 1e12, and a second draw gives
    // just its sign.
    v[i] = static_cast<Float>(
        smooth ? 250.0 + 30.0 * std::sin(x * 0.001) * std::cos(x * 0.0173) + 1e-4 * unit(random)
               : std::copysign(std::pow(10.0, 12.0 * unit(random)), unit(random)));
  }
  return v;
}

// The error each method promises for x.
double bound(int mode, int nsd, double x) {
  const double magnitude = std::fabs(x);
  switch (mode) {
    case TL_QUANTIZE_BITGROOM:
      // Relative to the value itself: 3 digits of 250 allow 0.5 * 0.001 * 250 = 0.125.
      return 0.5 * std::pow(10.0, -nsd) * magnitude;
    case TL_QUANTIZE_GRANULARBR:
      // Half a unit of the last digit kept, so the bound is the same throughout a decade: for 250
      // and 3 digits the exponent is 2 + 1 - 3 = 0 and the bound 0.5.
      return 0.5 * std::pow(10.0, std::floor(std::log10(magnitude)) + 1 - nsd);
    default:
      // BitRound, where nsd counts binary digits. Rounding to nsd bits is off by at most half a
      // step, which is never more than the magnitude times 2^-(nsd+1). With 3 bits, 1.1 may be off
      // by 1.1 / 16 = 0.06875; it becomes 1.125, off by 0.025.
      return std::ldexp(magnitude, -(nsd + 1));
  }
}

struct Case {
  // Used both as the file name and as the name of the test instance, so it must be unique and made
  // of letters, digits and underscores.
  const char *name;
  int format;  // create mode bits
  // Also selects the template argument of check_field, which must match the width of the stored
  // type.
  int type;
  int mode;
  // Decimal digits for BitGroom and GranularBR, binary digits for BitRound.
  int nsd;
};

// The rows mix formats, types and methods, and include the ends of the accepted digits: 1 at the
// bottom, 7 for a float and 15 for a double at the top. The refusals further down try one more
// than these.
const Case kCases[] = {
    {"classic_float_bitgroom_3", TL_CLOBBER, TL_FLOAT, TL_QUANTIZE_BITGROOM, 3},
    {"classic_double_granular_5", TL_OFFSET64, TL_DOUBLE, TL_QUANTIZE_GRANULARBR, 5},
    {"classic_float_bitround_12", TL_CLOBBER, TL_FLOAT, TL_QUANTIZE_BITROUND, 12},
    {"classic_double_bitround_1", TL_CLOBBER, TL_DOUBLE, TL_QUANTIZE_BITROUND, 1},
    {"enhanced_float_bitgroom_1", TL_ENHANCED, TL_FLOAT, TL_QUANTIZE_BITGROOM, 1},
    {"enhanced_double_bitgroom_15", TL_ENHANCED, TL_DOUBLE, TL_QUANTIZE_BITGROOM, 15},
    {"enhanced_float_granular_2", TL_ENHANCED, TL_FLOAT, TL_QUANTIZE_GRANULARBR, 2},
    {"enhanced_float_granular_7", TL_ENHANCED, TL_FLOAT, TL_QUANTIZE_GRANULARBR, 7},
    {"enhanced_double_bitround_40", TL_ENHANCED, TL_DOUBLE, TL_QUANTIZE_BITROUND, 40},
    {"enhanced_classic_model_float_bitround_5", TL_ENHANCED | TL_CLASSIC_MODEL, TL_FLOAT,
     TL_QUANTIZE_BITROUND, 5},
};

// The unsigned type as wide as Float, since std::bit_cast compiles only between types of equal
// size.
template <class Float>
using Bits = std::conditional_t<sizeof(Float) == 4, std::uint32_t, std::uint64_t>;

template <class Float>
int put(int id, int v, const std::vector<Float> &values) {
  // The branch must be chosen at compile time: with a plain if, both calls would be compiled and
  // one of them would get a pointer of the wrong type.
  if constexpr (sizeof(Float) == 4)
    return tl_put_var_float(id, v, values.data());
  else
    return tl_put_var_double(id, v, values.data());
}
template <class Float>
int get(int id, int v, std::vector<Float> &values) {
  // The call fills the vector's existing elements and can't resize it, so the caller must have
  // given it the variable's full length.
  if constexpr (sizeof(Float) == 4)
    return tl_get_var_float(id, v, values.data());
  else
    return tl_get_var_double(id, v, values.data());
}

// Writes the field with a few special values among it, reads it back
// after a reopen and checks every value against the method's bound.
template <class Float>
void check_field(const Case &c, bool smooth) {
  SCOPED_TRACE(smooth ? "smooth field" : "random field");
  const std::string path = temp_path(c.name);
  std::vector<Float> values = field<Float>(smooth);
  // Special values, which stay: the fill value, NaN, infinities, zeros,
  // and the largest finite value (which rounding must not make infinite).
  const Float fill = static_cast<Float>(kFloatFill);
  const Float specials[] = {fill,
                            std::numeric_limits<Float>::quiet_NaN(),
                            std::numeric_limits<Float>::infinity(),
                            -std::numeric_limits<Float>::infinity(),
                            Float(0),
                            -Float(0)};
  // They land at 7, 107 and so on up to 507, well clear of the value placed at 5000.
  for (size_t k = 0; k < std::size(specials); ++k) values[100 * k + 7] = specials[k];
  // Not treated as special below: it has to keep within the bound like an ordinary value, and must
  // stay finite.
  values[5000] = std::numeric_limits<Float>::max();
  int id = 0, x = 0, v = 0, raw = 0;
  ASSERT_EQ(tl_create(path.c_str(), c.format, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", kValues, &x), TL_OK);
  ASSERT_EQ(tl_def_var(id, "q", c.type, 1, &x, &v), TL_OK);
  // The control: it receives the same values without quantization, and must return them bit for
  // bit.
  ASSERT_EQ(tl_def_var(id, "raw", c.type, 1, &x, &raw), TL_OK);
  // Set before any data is written, so that the library knows which value to leave alone.
  ASSERT_EQ(tl_put_att(id, v, "_FillValue", c.type, 1, &fill), TL_OK);
  // For an accepted method this also adds a container variable to the file. The ids of q and raw
  // were handed out earlier and are used again after the reopen without a lookup.
  ASSERT_EQ(tl_def_var_quantize(id, v, c.mode, c.nsd), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  ASSERT_EQ(put(id, v, values), TL_OK);
  ASSERT_EQ(put(id, raw, values), TL_OK);
  // Closing first makes the checks below read from the file and not from what the open dataset
  // remembers.
  ASSERT_EQ(tl_close(id), TL_OK);

  ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK);
  int mode = -1, nsd = -1;
  EXPECT_EQ(tl_inq_var_quantize(id, v, &mode, &nsd), TL_OK);
  EXPECT_EQ(mode, c.mode);
  EXPECT_EQ(nsd, c.nsd);
  EXPECT_EQ(tl_inq_var_quantize(id, raw, &mode, &nsd), TL_OK);
  EXPECT_EQ(mode, TL_NOQUANTIZE);
  std::vector<Float> back(kValues), unquantized(kValues);
  ASSERT_EQ(get(id, v, back), TL_OK);
  ASSERT_EQ(get(id, raw, unquantized), TL_OK);
  EXPECT_EQ(tl_close(id), TL_OK);
  // Compared as bytes because NaN is unequal to itself under == and the two zeros are equal.
  EXPECT_EQ(std::memcmp(unquantized.data(), values.data(), kValues * sizeof(Float)), 0);
  size_t changed = 0, over = 0;
  for (size_t i = 0; i < kValues; ++i) {
    // The test against 0 covers -0 too, as the two compare equal.
    const bool special = std::isnan(values[i]) || std::isinf(values[i]) || values[i] == Float(0) ||
                         values[i] == fill;
    if (special) {
      // The bit patterns tell -0 from 0 and show that a NaN kept its payload, neither of which ==
      // could do.
      EXPECT_EQ(std::bit_cast<Bits<Float>>(back[i]), std::bit_cast<Bits<Float>>(values[i])) << i;
      continue;
    }
    changed += back[i] != values[i];
    // Widened before subtracting, so that for floats the difference isn't rounded to float
    // precision.
    const double error = std::fabs(static_cast<double>(back[i]) - static_cast<double>(values[i]));
    // Written as a negated <= so that a NaN error, for which every comparison is false, counts as
    // a failure.
    if (!(error <= bound(c.mode, c.nsd, values[i])) || std::isinf(back[i])) {
      // Details are printed for the first five failures; the count goes on, and its total is
      // checked after the loop.
      if (over++ < 5) ADD_FAILURE() << "value " << i << ": " << values[i] << " -> " << back[i];
    }
  }
  EXPECT_EQ(over, 0u);
  // Bits were dropped from most values (BitGroom keeps every float digit
  // at 7 and the double ones at 15 and 16 alike).
  const bool keeps_all = c.mode == TL_QUANTIZE_BITGROOM && c.nsd >= 7 && c.type == TL_FLOAT;
  if (!keeps_all) {
    // A library that stored the values unchanged would satisfy every bound above, and is caught
    // here. At least a quarter of them, 5000 of 20000, must differ.
    EXPECT_GT(changed, kValues / 4);
  }
}

// Carries the parameter for TEST_P. The instances are registered under Modes/Quantization, which
// keeps them apart from the plain TEST cases called Quantization: GoogleTest does not allow two
// fixture classes in one suite.
class Quantization : public ::testing::TestWithParam<Case> {};

TEST_P(Quantization, ErrorWithinTheBoundOnBothFields) {
  const Case &c = GetParam();
  // Both rounds use the file name of the case, so the second create replaces the file of the
  // first.
  for (const bool smooth : {false, true}) {
    if (c.type == TL_FLOAT)
      check_field<float>(c, smooth);
    else
      check_field<double>(c, smooth);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Quantization, ::testing::ValuesIn(kCases),
                         [](const auto &p) { return std::string(p.param.name); });

// BitGroom shaves the low bits of even positions and sets those of odd
// ones, so that the errors do not add up; BitRound clears them all.
TEST(Quantization, BitsOfEachMethod) {
  for (const int format : {TL_CLOBBER, TL_ENHANCED}) {
    const std::string path = temp_path("bits");
    int id = 0, x = 0, groomed = 0, rounded = 0;
    ASSERT_EQ(tl_create(path.c_str(), format, &id), TL_OK);
    ASSERT_EQ(tl_def_dim(id, "x", 64, &x), TL_OK);
    ASSERT_EQ(tl_def_var(id, "groomed", TL_FLOAT, 1, &x, &groomed), TL_OK);
    ASSERT_EQ(tl_def_var(id, "rounded", TL_FLOAT, 1, &x, &rounded), TL_OK);
    ASSERT_EQ(tl_def_var_quantize(id, groomed, TL_QUANTIZE_BITGROOM, 2), TL_OK);
    ASSERT_EQ(tl_def_var_quantize(id, rounded, TL_QUANTIZE_BITROUND, 4), TL_OK);
    ASSERT_EQ(tl_enddef(id), TL_OK);
    std::vector<double> values(64);  // converted to float as they are written
    for (size_t i = 0; i < 64; ++i) values[i] = 1.0 + 0.1234567 * static_cast<double>(i);
    // The rounding to float has to come before the quantization. The other way round, the
    // conversion would be of values whose low bits no longer matter, and the patterns checked
    // below belong to the stored float.
    ASSERT_EQ(tl_put_var_double(id, groomed, values.data()), TL_OK);
    ASSERT_EQ(tl_put_var_double(id, rounded, values.data()), TL_OK);
    std::vector<float> g(64), r(64);
    ASSERT_EQ(tl_get_var_float(id, groomed, g.data()), TL_OK);
    ASSERT_EQ(tl_get_var_float(id, rounded, r.data()), TL_OK);
    EXPECT_EQ(tl_close(id), TL_OK);
    // 2 digits: ceil(2 log2 10) + 1 = 8 bits kept, 15 low bits.
    const std::uint32_t groom_low = (1u << 15) - 1, round_low = (1u << 19) - 1;
    for (size_t i = 0; i < 64; ++i) {
      // A float stores 23 fraction bits. BitGroom keeps 8 here, which leaves 15 to check; BitRound
      // keeps 4, which leaves 19.
      const std::uint32_t gb = std::bit_cast<std::uint32_t>(g[i]);
      // Position decides: value 0 must end in fifteen zeros, value 1 in fifteen ones (0x7FFF).
      EXPECT_EQ(gb & groom_low, i % 2 == 0 ? 0u : groom_low) << i;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(r[i]) & round_low, 0u) << i;
    }
  }
}

// The CF attributes, as any reader of the file finds them; values written
// after a reopen (records appended) are quantized as the attributes say.
TEST(Quantization, RecordedByTheConventionsAndKeptAcrossReopens) {
  for (const int format : {TL_CLOBBER, TL_ENHANCED}) {
    SCOPED_TRACE(format == TL_ENHANCED ? "enhanced" : "classic");
    const std::string path = temp_path("recorded");
    int id = 0, t = 0, a = 0, b = 0, c = 0, container = 0;
    ASSERT_EQ(tl_create(path.c_str(), format, &id), TL_OK);
    // Unlimited, so that the file can be closed with no records and gain its first ones after the
    // reopen.
    ASSERT_EQ(tl_def_dim(id, "t", TL_UNLIMITED, &t), TL_OK);
    ASSERT_EQ(tl_def_var(id, "a", TL_FLOAT, 1, &t, &a), TL_OK);
    ASSERT_EQ(tl_def_var(id, "b", TL_DOUBLE, 1, &t, &b), TL_OK);
    ASSERT_EQ(tl_def_var(id, "c", TL_DOUBLE, 1, &t, &c), TL_OK);
    ASSERT_EQ(tl_def_var_quantize(id, a, TL_QUANTIZE_GRANULARBR, 3), TL_OK);
    ASSERT_EQ(tl_def_var_quantize(id, b, TL_QUANTIZE_BITROUND, 9), TL_OK);
    ASSERT_EQ(tl_def_var_quantize(id, c, TL_QUANTIZE_BITROUND, 20), TL_OK);
    // Changed, then stopped: nothing of it stays on c.
    ASSERT_EQ(tl_def_var_quantize(id, c, TL_QUANTIZE_BITGROOM, 2), TL_OK);
    // Stopping must remove the attributes as well as the mode; after the reopen the attribute
    // count of c has to be 0.
    ASSERT_EQ(tl_def_var_quantize(id, c, TL_NOQUANTIZE, 0), TL_OK);
    ASSERT_EQ(tl_close(id), TL_OK);

    // Nothing is defined again after this open, so the settings used for the appended records can
    // come only from the file.
    ASSERT_EQ(tl_open(path.c_str(), TL_WRITE, &id), TL_OK);
    // The value of the attribute is the name of the container variable looked up further down, so
    // the two must agree.
    EXPECT_EQ(text_att(id, a, "quantization"), "quantization_granular_bitround");
    EXPECT_EQ(text_att(id, b, "quantization"), "quantization_bitround");
    int nsd = 0;
    EXPECT_EQ(tl_get_att_int(id, a, "quantization_nsd", &nsd), TL_OK);
    EXPECT_EQ(nsd, 3);
    // The attribute's name depends on the method: nsd for decimal digits, nsb for bits. The check
    // after this one makes sure that b does not carry both.
    EXPECT_EQ(tl_get_att_int(id, b, "quantization_nsb", &nsd), TL_OK);
    EXPECT_EQ(nsd, 9);
    EXPECT_EQ(tl_inq_attlen(id, b, "quantization_nsd", nullptr), TL_ERR_NO_ATT);
    int natts = -1;
    EXPECT_EQ(tl_inq_varnatts(id, c, &natts), TL_OK);
    EXPECT_EQ(natts, 0);
    ASSERT_EQ(tl_inq_varid(id, "quantization_bitround", &container), TL_OK);
    EXPECT_EQ(text_att(id, container, "algorithm"), "bitround");
    // A search instead of a full comparison, so the rest of the text may vary.
    EXPECT_NE(text_att(id, container, "implementation").find("telvar"), std::string::npos);
    int ndims = -1;
    EXPECT_EQ(tl_inq_varndims(id, container, &ndims), TL_OK);
    // The container is a scalar: it exists for its attributes and adds no dimension to the file.
    EXPECT_EQ(ndims, 0);
    ASSERT_EQ(tl_inq_varid(id, "quantization_granular_bitround", &container), TL_OK);
    EXPECT_EQ(text_att(id, container, "algorithm"), "granular_bitround");
    // The bitgroom container c had for a moment stays, as others may use it.
    EXPECT_EQ(tl_inq_varid(id, "quantization_bitgroom", &container), TL_OK);
    const size_t start = 0, count = 3;
    // None of these fractions ends in binary, so their low bits are set and there is something to
    // drop.
    const double appended[3] = {1.0 / 3.0, 2.0 / 3.0, 1e10 / 7.0};
    ASSERT_EQ(tl_put_vara_double(id, b, &start, &count, appended), TL_OK);
    ASSERT_EQ(tl_put_vara_double(id, c, &start, &count, appended), TL_OK);
    double back[3] = {0, 0, 0};
    ASSERT_EQ(tl_get_vara_double(id, b, &start, &count, back), TL_OK);
    for (int i = 0; i < 3; ++i) {
      // A double stores 52 fraction bits; with 9 kept, the low 43 must be zero.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(back[i]) & ((std::uint64_t{1} << 43) - 1), 0u);
      EXPECT_LE(std::fabs(back[i] - appended[i]), bound(TL_QUANTIZE_BITROUND, 9, appended[i]));
    }
    ASSERT_EQ(tl_get_vara_double(id, c, &start, &count, back), TL_OK);
    // Exact equality, because c was quantized for a while before that was stopped, and leftover
    // settings would show as dropped bits.
    EXPECT_EQ(std::vector<double>(back, back + 3), std::vector<double>(appended, appended + 3));
    EXPECT_EQ(tl_close(id), TL_OK);
  }
}

// Readers without the library read the quantized values themselves.
TEST(Quantization, RawHdf5ReadsTheQuantizedValues) {
  const std::string path = temp_path("raw_reader");
  int id = 0, x = 0, v = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 4, &x), TL_OK);
  ASSERT_EQ(tl_def_var(id, "v", TL_FLOAT, 1, &x, &v), TL_OK);
  ASSERT_EQ(tl_def_var_quantize(id, v, TL_QUANTIZE_BITROUND, 3), TL_OK);
  // In steps of 1/8, 1.1 is 8.8 steps and goes up to 9, or 1.125; 1.2 is 9.6 and goes to 10, or
  // 1.25; 1.3 is 10.4 and goes down to the same 1.25.
  const float values[4] = {1.0f, 1.1f, 1.2f, 1.3f};
  ASSERT_EQ(tl_put_var_float(id, v, values), TL_OK);
  // The library lets go of the file before HDF5 opens it directly, so the raw read sees finished
  // data.
  ASSERT_EQ(tl_close(id), TL_OK);
  H5 file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  H5 dataset = H5Dopen2(file, "v", H5P_DEFAULT);
  float read[4] = {0, 0, 0, 0};
  ASSERT_GE(H5Dread(dataset, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, read), 0);
  // Three bits after the point: steps of 1/8.
  EXPECT_EQ(std::vector<float>(read, read + 4), std::vector<float>({1.0f, 1.125f, 1.25f, 1.25f}));
}

// Quantized values compress far better than those they came from.
TEST(Quantization, ShrinksWhatACodecStores) {
  const std::string path = temp_path("shrinks");
  int id = 0, x = 0, raw = 0, q = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", kValues, &x), TL_OK);
  ASSERT_EQ(tl_def_var(id, "raw", TL_FLOAT, 1, &x, &raw), TL_OK);
  ASSERT_EQ(tl_def_var(id, "q", TL_FLOAT, 1, &x, &q), TL_OK);
  // Both variables get the same pipeline, so a difference in stored size can come only from the
  // quantization below.
  for (int v : {raw, q}) {
    ASSERT_EQ(tl_def_var_deflate(id, v, 1, 0, 0), TL_OK);
    ASSERT_EQ(tl_def_var_filter(id, v, TL_FILTER_ZSTD, 0, nullptr), TL_OK);
  }
  ASSERT_EQ(tl_def_var_quantize(id, q, TL_QUANTIZE_BITROUND, 8), TL_OK);
  // The smooth field, written to both variables, is the same vector, so the codec sees equal input
  // apart from the low bits.
  const std::vector<float> values = field<float>(true);
  ASSERT_EQ(tl_put_var_float(id, raw, values.data()), TL_OK);
  ASSERT_EQ(tl_put_var_float(id, q, values.data()), TL_OK);
  // The data has to reach storage before its size is asked for, as chunks still held in memory
  // might not be counted.
  ASSERT_EQ(tl_sync(id), TL_OK);
  unsigned long long raw_bytes = 0, q_bytes = 0;
  ASSERT_EQ(tl_inq_var_storage(id, raw, &raw_bytes, nullptr, nullptr), TL_OK);
  ASSERT_EQ(tl_inq_var_storage(id, q, &q_bytes, nullptr, nullptr), TL_OK);
  // The quantized copy must take less than half the bytes of the other.
  EXPECT_LT(q_bytes * 2, raw_bytes);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// ---------------------------------------------------------------------------
// Refusals
// ---------------------------------------------------------------------------

struct Refusal {
  const char *what;
  int format;
  int type;
  int mode;
  int nsd;
  // Also decides what is expected afterwards: a refusal must leave no mode and no container
  // behind.
  int status;
};

// The limits are tried from both sides where it matters most: 23 and 52 bits, the full stored
// fraction of a float and a double, are accepted, while 24 and 53 are refused. Stopping is
// accepted even for a type that can't be quantized.
const Refusal kRefusals[] = {
    {"int variable", TL_ENHANCED, TL_INT, TL_QUANTIZE_BITROUND, 5, TL_ERR_INVALID_ARG},
    {"short variable, classic", TL_CLOBBER, TL_SHORT, TL_QUANTIZE_BITGROOM, 2, TL_ERR_INVALID_ARG},
    {"mode 4", TL_ENHANCED, TL_FLOAT, 4, 2, TL_ERR_INVALID_ARG},
    {"mode -1", TL_CLOBBER, TL_FLOAT, -1, 2, TL_ERR_INVALID_ARG},
    {"nsd 0", TL_ENHANCED, TL_FLOAT, TL_QUANTIZE_GRANULARBR, 0, TL_ERR_INVALID_ARG},
    {"float nsd 8", TL_CLOBBER, TL_FLOAT, TL_QUANTIZE_BITGROOM, 8, TL_ERR_INVALID_ARG},
    {"double nsd 16", TL_ENHANCED, TL_DOUBLE, TL_QUANTIZE_GRANULARBR, 16, TL_ERR_INVALID_ARG},
    {"float nsb 24", TL_CLOBBER, TL_FLOAT, TL_QUANTIZE_BITROUND, 24, TL_ERR_INVALID_ARG},
    {"double nsb 53", TL_ENHANCED, TL_DOUBLE, TL_QUANTIZE_BITROUND, 53, TL_ERR_INVALID_ARG},
    {"float nsb 23", TL_CLOBBER, TL_FLOAT, TL_QUANTIZE_BITROUND, 23, TL_OK},
    {"double nsb 52", TL_ENHANCED, TL_DOUBLE, TL_QUANTIZE_BITROUND, 52, TL_OK},
    {"stop on an int variable", TL_ENHANCED, TL_INT, TL_NOQUANTIZE, 0, TL_OK},
};

TEST(Refusals, TypesModesAndDigits) {
  for (const Refusal &r : kRefusals) {
    SCOPED_TRACE(r.what);
    const std::string path = temp_path("refused");
    int id = 0, x = 0, v = 0, mode = -1, nsd = -1;
    ASSERT_EQ(tl_create(path.c_str(), r.format, &id), TL_OK);
    ASSERT_EQ(tl_def_dim(id, "x", 3, &x), TL_OK);
    ASSERT_EQ(tl_def_var(id, "v", r.type, 1, &x, &v), TL_OK);
    EXPECT_EQ(tl_def_var_quantize(id, v, r.mode, r.nsd), r.status);
    EXPECT_EQ(tl_inq_var_quantize(id, v, &mode, &nsd), TL_OK);
    // After a refusal the variable must report no quantization, so the library has to check its
    // arguments before it records anything.
    EXPECT_EQ(mode, r.status == TL_OK ? r.mode : TL_NOQUANTIZE);
    int nvars = 0;
    EXPECT_EQ(tl_inq_nvars(id, &nvars), TL_OK);
    // An accepted method adds its container, which makes two variables. A refusal or a stop leaves
    // just v.
    EXPECT_EQ(nvars, r.status == TL_OK && r.mode != TL_NOQUANTIZE ? 2 : 1);
    EXPECT_EQ(tl_close(id), TL_OK);
  }
}

TEST(Refusals, WhenTheVariableCannotChangeAnyMore) {
  int id = 0, x = 0, v = 0, mode = 0;
  const std::string classic = temp_path("classic_late");
  ASSERT_EQ(tl_create(classic.c_str(), TL_CLOBBER, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 3, &x), TL_OK);
  ASSERT_EQ(tl_def_var(id, "v", TL_FLOAT, 1, &x, &v), TL_OK);
  // The file holds a single variable, so id 5 does not exist; both the setter and the inquiry must
  // notice.
  EXPECT_EQ(tl_def_var_quantize(id, 5, TL_QUANTIZE_BITROUND, 5), TL_ERR_NO_VAR);
  EXPECT_EQ(tl_inq_var_quantize(id, 5, &mode, nullptr), TL_ERR_NO_VAR);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  // In a classic file the end of define mode closes the door with the general answer, not the one
  // for late definitions that the enhanced file gives below.
  EXPECT_EQ(tl_def_var_quantize(id, v, TL_QUANTIZE_BITROUND, 5), TL_ERR_NOT_IN_DEFINE);
  ASSERT_EQ(tl_close(id), TL_OK);
  ASSERT_EQ(tl_open(classic.c_str(), TL_READONLY, &id), TL_OK);
  // The file is neither writable nor in define mode here, and the read-only answer has to win.
  EXPECT_EQ(tl_def_var_quantize(id, v, TL_QUANTIZE_BITROUND, 5), TL_ERR_READ_ONLY);
  ASSERT_EQ(tl_close(id), TL_OK);

  const std::string enhanced = temp_path("enhanced_late");
  ASSERT_EQ(tl_create(enhanced.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 3, &x), TL_OK);
  ASSERT_EQ(tl_def_var(id, "v", TL_FLOAT, 1, &x, &v), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  // The enhanced format still accepts new variables after tl_enddef, as the next definitions show
  // without a tl_redef, but v itself can no longer change.
  EXPECT_EQ(tl_def_var_quantize(id, v, TL_QUANTIZE_BITROUND, 5), TL_ERR_LATE_DEF);
  // A variable of the container's name that is not one is not taken over.
  int other = 0;
  // An integer scalar that takes the container's name. Quantizing w must fail on the clash and
  // leave this variable to its owner.
  ASSERT_EQ(tl_def_var(id, "quantization_bitround", TL_INT, 0, nullptr, &other), TL_OK);
  ASSERT_EQ(tl_def_var(id, "w", TL_FLOAT, 1, &x, &v), TL_OK);
  EXPECT_EQ(tl_def_var_quantize(id, v, TL_QUANTIZE_BITROUND, 5), TL_ERR_NAME_IN_USE);
  EXPECT_EQ(tl_inq_var_quantize(id, v, &mode, nullptr), TL_OK);
  // The refused call must leave w as it was, without a mode that has no container to refer to.
  EXPECT_EQ(mode, TL_NOQUANTIZE);
  ASSERT_EQ(tl_close(id), TL_OK);
}

}  // namespace
