// Filters of enhanced variables: every codec round-tripped, pipelines of
// several filters in their order, the parameters and inquiries, the
// refusals, and what a reader without a filter's plugin gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hdf5_fixture.h"
#include "telvar.h"
#include "test_util.h"

namespace {

using telvar::testing::H5;
using telvar::testing::temp_path;

// The parameters of zfp's modes as its plugin takes them: the mode, a
// zero, then the mode's value (a double over two places).
std::vector<unsigned> zfp_mode(unsigned mode, double value) {
  std::vector<unsigned> params{mode, 0, 0, 0};
  std::memcpy(&params[2], &value, sizeof value);
  return params;
}
const std::vector<unsigned> kZfpPrecision16{2, 0, 16};
const std::vector<unsigned> kZfpReversible{5};

std::vector<unsigned> filter_ids(int id, int v) {
  size_t n = 99;
  unsigned ids[TL_MAX_FILTERS] = {0};
  EXPECT_EQ(tl_inq_var_filter_ids(id, v, &n, ids), TL_OK);
  return {ids, ids + std::min<size_t>(n, TL_MAX_FILTERS)};
}

std::vector<unsigned> filter_params(int id, int v, unsigned filter) {
  size_t n = 0;
  EXPECT_EQ(tl_inq_var_filter_info(id, v, filter, &n, nullptr), TL_OK);
  std::vector<unsigned> params(n);
  EXPECT_EQ(tl_inq_var_filter_info(id, v, filter, &n, params.data()), TL_OK);
  return params;
}

unsigned long long stored_bytes(int id, int v) {
  unsigned long long bytes = 0;
  EXPECT_EQ(tl_inq_var_storage(id, v, &bytes, nullptr, nullptr), TL_OK);
  return bytes;
}

// A 3-D field of 16 x 64 x 64 floats: smooth with a little noise (as model
// output is), or uniformly random bits of mantissa (which no lossless
// codec shrinks).
constexpr size_t kNz = 16, kNy = 64, kNx = 64, kValues = kNz * kNy * kNx;
std::vector<float> field(bool smooth) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  std::vector<float> v(kValues);
  for (size_t k = 0; k < kNz; ++k)
    for (size_t j = 0; j < kNy; ++j)
      for (size_t i = 0; i < kNx; ++i) {
        const size_t at = (k * kNy + j) * kNx + i;
        v[at] = smooth ? 280.0f +
                             10.0f * std::sin(0.1f * static_cast<float>(i)) *
                                 std::cos(0.07f * static_cast<float>(j)) +
                             0.5f * static_cast<float>(k) + 0.01f * noise(random)
                       : 1000.0f * noise(random);
      }
  return v;
}

// ---------------------------------------------------------------------------
// Every codec, on both fields
// ---------------------------------------------------------------------------

struct Codec {
  const char *name;
  unsigned id;
  std::vector<unsigned> params;
  bool shuffle;
  double tolerance;         // largest error allowed (0: bit for bit, < 0: no bound)
  double smooth_ratio;      // the smooth field shrinks at least by this
  double random_ratio = 0;  // and the random one (0: not checked)
};

const Codec kCodecs[] = {
    {"zstd_default", TL_FILTER_ZSTD, {}, false, 0, 1.2},
    {"zstd_1_shuffled", TL_FILTER_ZSTD, {1}, true, 0, 1.5},
    {"zstd_fast", TL_FILTER_ZSTD, {static_cast<unsigned>(-5)}, true, 0, 1.2},
    {"zstd_19", TL_FILTER_ZSTD, {19}, true, 0, 1.5},
    {"lz4", TL_FILTER_LZ4, {}, true, 0, 1.2},
    {"bzip2", TL_FILTER_BZIP2, {9}, false, 0, 1.2},
    {"blosc_lz4_shuffle", TL_FILTER_BLOSC, {0, 0, 0, 0, 5, 1, 1}, false, 0, 1.5},
    {"blosc_zstd_bitshuffle", TL_FILTER_BLOSC, {0, 0, 0, 0, 3, 2, 5}, false, 0, 1.5},
    {"blosc_default", TL_FILTER_BLOSC, {}, false, 0, 1.0},
    {"lzf", TL_FILTER_LZF, {}, true, 0, 1.2},
    {"zfp_reversible", TL_FILTER_ZFP, kZfpReversible, false, 0, 1.1},
    {"zfp_accuracy", TL_FILTER_ZFP, zfp_mode(3, 0.01), false, 0.01, 2.0},
    // Fixed rate: 8 bits a value whatever the values, and no error bound.
    {"zfp_rate_8", TL_FILTER_ZFP, zfp_mode(1, 8.0), false, -1, 3.99, 3.99},
    {"zfp_precision_16", TL_FILTER_ZFP, kZfpPrecision16, false, -1, 1.5},
};

// zfp's rate and precision modes bound no error in the values' units: the
// error is only checked to be small beside the span of the field.
constexpr double kUnboundedSpanShare = 0.05;

class Codecs : public ::testing::TestWithParam<Codec> {};

TEST_P(Codecs, RoundTripWithinTheirBoundsOnBothFields) {
  const Codec &c = GetParam();
  for (const bool smooth : {true, false}) {
    SCOPED_TRACE(smooth ? "smooth field" : "random field");
    const std::string path = temp_path(c.name);
    const std::vector<float> values = field(smooth);
    int id = 0, dims[3] = {0, 0, 0}, v = 0, counts = 0;
    ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
    ASSERT_EQ(tl_def_dim(id, "z", kNz, &dims[0]), TL_OK);
    ASSERT_EQ(tl_def_dim(id, "y", kNy, &dims[1]), TL_OK);
    ASSERT_EQ(tl_def_dim(id, "x", kNx, &dims[2]), TL_OK);
    ASSERT_EQ(tl_def_var(id, "t", TL_FLOAT, 3, dims, &v), TL_OK);
    const size_t chunks[3] = {4, 32, 64};
    ASSERT_EQ(tl_def_var_chunking(id, v, TL_CHUNKED, chunks), TL_OK);
    if (c.shuffle) {
      ASSERT_EQ(tl_def_var_deflate(id, v, 1, 0, 0), TL_OK);
    }
    ASSERT_EQ(tl_def_var_filter(id, v, c.id, c.params.size(), c.params.data()), TL_OK)
        << tl_errmsg(TL_ERR_FILTER);
    // An integer variable beside it with the codec, when lossless.
    if (c.tolerance == 0) {
      ASSERT_EQ(tl_def_var(id, "counts", TL_INT, 3, dims, &counts), TL_OK);
      ASSERT_EQ(tl_def_var_filter(id, counts, c.id, c.params.size(), c.params.data()), TL_OK);
    }
    std::vector<unsigned> expected_ids;
    if (c.shuffle) expected_ids.push_back(TL_FILTER_SHUFFLE);
    expected_ids.push_back(c.id);
    EXPECT_EQ(filter_ids(id, v), expected_ids);
    ASSERT_EQ(tl_put_var_float(id, v, values.data()), TL_OK);
    std::vector<int> ints(kValues);
    for (size_t i = 0; i < kValues; ++i) ints[i] = static_cast<int>(i % 977) - 400;
    if (c.tolerance == 0) {
      ASSERT_EQ(tl_put_var_int(id, counts, ints.data()), TL_OK);
    }
    // Blosc and lzf refuse chunks they cannot shrink: optional, such
    // chunks are stored as they are and the close succeeds.
    ASSERT_EQ(tl_close(id), TL_OK);

    ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK);
    EXPECT_EQ(filter_ids(id, v), expected_ids);
    std::vector<float> back(kValues, -1.0f);
    ASSERT_EQ(tl_get_var_float(id, v, back.data()), TL_OK) << tl_errmsg(TL_ERR_FILTER);
    if (c.tolerance == 0) {
      EXPECT_EQ(std::memcmp(back.data(), values.data(), kValues * sizeof(float)), 0);
      std::vector<int> ints_back(kValues);
      ASSERT_EQ(tl_get_var_int(id, counts, ints_back.data()), TL_OK);
      EXPECT_EQ(ints_back, ints);
    } else {
      const auto [low, high] = std::minmax_element(values.begin(), values.end());
      const double bound = c.tolerance > 0 ? c.tolerance : kUnboundedSpanShare * (*high - *low);
      double worst = 0;
      for (size_t i = 0; i < kValues; ++i)
        worst = std::max(worst, static_cast<double>(std::fabs(back[i] - values[i])));
      EXPECT_LE(worst, bound);
    }
    const double ratio = smooth ? c.smooth_ratio : c.random_ratio;
    if (ratio > 0) {
      EXPECT_LE(static_cast<double>(stored_bytes(id, v)) * ratio,
                static_cast<double>(kValues * sizeof(float)));
    }
    EXPECT_EQ(tl_close(id), TL_OK);
  }
}

INSTANTIATE_TEST_SUITE_P(Filters, Codecs, ::testing::ValuesIn(kCodecs),
                         [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Pipelines
// ---------------------------------------------------------------------------

// Shuffle and deflate first, the filters by id in the order they were
// defined, the checksum last, whatever the order of the calls; the codecs
// are optional and the checksum is not, as HDF5 stores them.
TEST(Pipelines, SeveralFiltersInTheirOrder) {
  const std::string path = temp_path("pipeline");
  int id = 0, x = 0, v = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 5000, &x), TL_OK);
  ASSERT_EQ(tl_def_var(id, "v", TL_DOUBLE, 1, &x, &v), TL_OK);
  const unsigned level9[] = {9}, level2[] = {2}, deflate4[] = {4};
  ASSERT_EQ(tl_def_var_fletcher32(id, v, 1), TL_OK);
  ASSERT_EQ(tl_def_var_filter(id, v, TL_FILTER_LZ4, 0, nullptr), TL_OK);
  ASSERT_EQ(tl_def_var_filter(id, v, TL_FILTER_ZSTD, 1, level9), TL_OK);
  ASSERT_EQ(tl_def_var_filter(id, v, TL_FILTER_DEFLATE, 1, deflate4), TL_OK);
  ASSERT_EQ(tl_def_var_filter(id, v, TL_FILTER_SHUFFLE, 0, nullptr), TL_OK);
  // Defined again: new parameters, same place.
  ASSERT_EQ(tl_def_var_filter(id, v, TL_FILTER_ZSTD, 1, level2), TL_OK);
  const std::vector<unsigned> order{TL_FILTER_SHUFFLE, TL_FILTER_DEFLATE, TL_FILTER_LZ4,
                                    TL_FILTER_ZSTD, TL_FILTER_FLETCHER32};
  EXPECT_EQ(filter_ids(id, v), order);
  EXPECT_EQ(filter_params(id, v, TL_FILTER_ZSTD), std::vector<unsigned>{2});
  // The dedicated calls see what the filter calls set.
  int shuffle = 0, deflate = 0, level = 0, fletcher32 = 0;
  EXPECT_EQ(tl_inq_var_deflate(id, v, &shuffle, &deflate, &level), TL_OK);
  EXPECT_EQ(std::vector<int>({shuffle, deflate, level}), std::vector<int>({1, 1, 4}));
  EXPECT_EQ(tl_inq_var_fletcher32(id, v, &fletcher32), TL_OK);
  EXPECT_EQ(fletcher32, 1);
  std::vector<double> values(5000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = std::sqrt(static_cast<double>(i));
  ASSERT_EQ(tl_put_var_double(id, v, values.data()), TL_OK);
  EXPECT_EQ(tl_close(id), TL_OK);

  {  // As HDF5 has them
    H5 file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    H5 dataset = H5Dopen2(file, "v", H5P_DEFAULT);
    H5 dcpl = H5Dget_create_plist(dataset);
    ASSERT_EQ(H5Pget_nfilters(dcpl), 5);
    for (unsigned i = 0; i < 5; ++i) {
      unsigned flags = 0, config = 0;
      size_t n = 0;
      const H5Z_filter_t filter = H5Pget_filter2(dcpl, i, &flags, &n, nullptr, 0, nullptr, &config);
      EXPECT_EQ(static_cast<unsigned>(filter), order[i]);
      EXPECT_EQ(flags & H5Z_FLAG_OPTIONAL, order[i] == TL_FILTER_FLETCHER32 ? 0u : 1u) << order[i];
    }
  }
  ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK);
  EXPECT_EQ(filter_ids(id, v), order);
  // Parameters as the file has them: shuffle and deflate with theirs.
  EXPECT_EQ(filter_params(id, v, TL_FILTER_SHUFFLE), std::vector<unsigned>{8});
  EXPECT_EQ(filter_params(id, v, TL_FILTER_DEFLATE), std::vector<unsigned>{4});
  EXPECT_EQ(filter_params(id, v, TL_FILTER_FLETCHER32), std::vector<unsigned>{});
  std::vector<double> back(5000);
  ASSERT_EQ(tl_get_var_double(id, v, back.data()), TL_OK);
  EXPECT_EQ(back, values);
  EXPECT_EQ(tl_close(id), TL_OK);
}

// The filters of a variable stay its own in a file of many variables whose
// creation lists are shared between equal ones.
TEST(Pipelines, EachVariableKeepsItsOwn) {
  const std::string path = temp_path("own_pipelines");
  int id = 0, x = 0, a = 0, b = 0, c = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 100, &x), TL_OK);
  ASSERT_EQ(tl_def_var(id, "a", TL_INT, 1, &x, &a), TL_OK);
  ASSERT_EQ(tl_def_var(id, "b", TL_INT, 1, &x, &b), TL_OK);
  ASSERT_EQ(tl_def_var(id, "c", TL_INT, 1, &x, &c), TL_OK);
  const unsigned one[] = {1}, five[] = {5};
  ASSERT_EQ(tl_def_var_filter(id, a, TL_FILTER_ZSTD, 1, one), TL_OK);
  ASSERT_EQ(tl_def_var_filter(id, b, TL_FILTER_ZSTD, 1, five), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);
  ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK);
  EXPECT_EQ(filter_params(id, a, TL_FILTER_ZSTD), std::vector<unsigned>{1});
  EXPECT_EQ(filter_params(id, b, TL_FILTER_ZSTD), std::vector<unsigned>{5});
  EXPECT_EQ(filter_ids(id, c), std::vector<unsigned>{});
  EXPECT_EQ(tl_close(id), TL_OK);
}

// ---------------------------------------------------------------------------
// Refusals and inquiries
// ---------------------------------------------------------------------------

struct Refusal {
  const char *what;
  int (*call)(int id, int v, int scalar);
  int status;
  const char *message;  // part of tl_errmsg's text for TL_ERR_FILTER
};

int filter_of(int id, int v, unsigned filter, std::vector<unsigned> params) {
  return tl_def_var_filter(id, v, filter, params.size(), params.data());
}

const Refusal kRefusals[] = {
    {"no variable", [](int id, int, int) { return filter_of(id, 99, TL_FILTER_ZSTD, {}); },
     TL_ERR_NO_VAR, nullptr},
    {"global", [](int id, int, int) { return filter_of(id, TL_GLOBAL, TL_FILTER_ZSTD, {}); },
     TL_ERR_NO_VAR, nullptr},
    {"scalar", [](int id, int, int s) { return filter_of(id, s, TL_FILTER_ZSTD, {}); },
     TL_ERR_INVALID_ARG, nullptr},
    {"null parameters",
     [](int id, int v, int) { return tl_def_var_filter(id, v, TL_FILTER_ZSTD, 1, nullptr); },
     TL_ERR_INVALID_ARG, nullptr},
    {"zstd level 23", [](int id, int v, int) { return filter_of(id, v, TL_FILTER_ZSTD, {23}); },
     TL_ERR_INVALID_ARG, nullptr},
    {"zstd two parameters",
     [](int id, int v, int) {
       return filter_of(id, v, TL_FILTER_ZSTD, {1, 2});
     },
     TL_ERR_INVALID_ARG, nullptr},
    {"deflate 10", [](int id, int v, int) { return filter_of(id, v, TL_FILTER_DEFLATE, {10}); },
     TL_ERR_INVALID_ARG, nullptr},
    {"deflate without level",
     [](int id, int v, int) { return filter_of(id, v, TL_FILTER_DEFLATE, {}); }, TL_ERR_INVALID_ARG,
     nullptr},
    {"fletcher32 with a parameter",
     [](int id, int v, int) { return filter_of(id, v, TL_FILTER_FLETCHER32, {1}); },
     TL_ERR_INVALID_ARG, nullptr},
    {"bzip2 block 10", [](int id, int v, int) { return filter_of(id, v, TL_FILTER_BZIP2, {10}); },
     TL_ERR_INVALID_ARG, nullptr},
    {"blosc compressor 6",
     [](int id, int v, int) {
       return filter_of(id, v, TL_FILTER_BLOSC, {0, 0, 0, 0, 5, 1, 6});
     },
     TL_ERR_INVALID_ARG, nullptr},
    {"zfp without a mode", [](int id, int v, int) { return filter_of(id, v, TL_FILTER_ZFP, {}); },
     TL_ERR_INVALID_ARG, nullptr},
    {"szip", [](int id, int v, int) { return filter_of(id, v, TL_FILTER_SZIP, {}); }, TL_ERR_FILTER,
     "filter 4 (szip) is read but never written"},
    {"unknown filter", [](int id, int v, int) { return filter_of(id, v, 300, {}); }, TL_ERR_FILTER,
     "filter 300 is not available: HDF5 has no such filter"},
    {"contiguous after a filter",
     [](int id, int v, int) {
       const int set = filter_of(id, v, TL_FILTER_ZSTD, {});
       return set != TL_OK ? set : tl_def_var_chunking(id, v, TL_CONTIGUOUS, nullptr);
     },
     TL_ERR_INVALID_ARG, nullptr},
};

// Looking for a filter it has not got, HDF5 loads every plugin and
// unloads those that are not it; Debian's zfp plugin then leaks what it
// allocated (LeakSanitizer reports it).  The codecs are
// loaded first and kept: HDF5 keeps its plugins while a dataset is open.
class CodecsLoaded {
 public:
  CodecsLoaded() {
    EXPECT_EQ(tl_create(temp_path("codecs").c_str(), TL_ENHANCED, &id_), TL_OK);
    for (unsigned filter :
         {TL_FILTER_LZ4, TL_FILTER_BZIP2, TL_FILTER_BLOSC, TL_FILTER_LZF, TL_FILTER_ZFP})
      EXPECT_EQ(tl_inq_filter_avail(id_, filter), TL_OK);
  }
  ~CodecsLoaded() { EXPECT_EQ(tl_close(id_), TL_OK); }
  CodecsLoaded(const CodecsLoaded &) = delete;
  CodecsLoaded &operator=(const CodecsLoaded &) = delete;

 private:
  int id_ = -1;
};

TEST(Refusals, EachNamesItsReason) {
  const CodecsLoaded codecs;
  for (const Refusal &r : kRefusals) {
    SCOPED_TRACE(r.what);
    const std::string path = temp_path("refused");
    int id = 0, x = 0, v = 0, scalar = 0;
    ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
    ASSERT_EQ(tl_def_dim(id, "x", 10, &x), TL_OK);
    ASSERT_EQ(tl_def_var(id, "v", TL_FLOAT, 1, &x, &v), TL_OK);
    ASSERT_EQ(tl_def_var(id, "s", TL_FLOAT, 0, nullptr, &scalar), TL_OK);
    EXPECT_EQ(r.call(id, v, scalar), r.status);
    if (r.message) {
      EXPECT_NE(std::strstr(tl_errmsg(r.status), r.message), nullptr) << tl_errmsg(r.status);
    }
    // Nothing was added by a refusal.
    if (std::string(r.what) != "contiguous after a filter") {
      EXPECT_EQ(filter_ids(id, v).size(), 0u);
    }
    EXPECT_EQ(tl_close(id), TL_OK);
  }
}

TEST(Refusals, AfterTheDataExists) {
  const std::string path = temp_path("late");
  int id = 0, x = 0, v = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 10, &x), TL_OK);
  ASSERT_EQ(tl_def_var(id, "v", TL_FLOAT, 1, &x, &v), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  EXPECT_EQ(tl_def_var_filter(id, v, TL_FILTER_ZSTD, 0, nullptr), TL_ERR_LATE_DEF);
  EXPECT_EQ(tl_close(id), TL_OK);
  ASSERT_EQ(tl_open(path.c_str(), TL_WRITE, &id), TL_OK);
  EXPECT_EQ(tl_def_var_filter(id, v, TL_FILTER_ZSTD, 0, nullptr), TL_ERR_LATE_DEF);
  EXPECT_EQ(tl_close(id), TL_OK);
}

TEST(Inquiries, ClassicDatasetsHaveNoFilters) {
  const std::string path = temp_path("classic");
  int id = 0, x = 0, v = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_CLOBBER, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 10, &x), TL_OK);
  ASSERT_EQ(tl_def_var(id, "v", TL_FLOAT, 1, &x, &v), TL_OK);
  EXPECT_EQ(filter_ids(id, v), std::vector<unsigned>{});
  size_t n = 99;
  EXPECT_EQ(tl_inq_var_filter_info(id, v, TL_FILTER_ZSTD, &n, nullptr), TL_ERR_FILTER);
  EXPECT_NE(std::strstr(tl_errmsg(TL_ERR_FILTER), "variable v has no filter 32015"), nullptr);
  EXPECT_EQ(tl_inq_var_filter_ids(id, 99, &n, nullptr), TL_ERR_NO_VAR);
  EXPECT_EQ(tl_def_var_filter(id, v, TL_FILTER_ZSTD, 0, nullptr), TL_ERR_NOT_TL4);
  EXPECT_EQ(tl_inq_filter_avail(id, TL_FILTER_ZSTD), TL_ERR_NOT_TL4);
  EXPECT_EQ(tl_close(id), TL_OK);
  EXPECT_EQ(tl_inq_filter_avail(id, TL_FILTER_ZSTD), TL_ERR_BAD_ID);
}

TEST(Inquiries, AvailabilityOfEachCodec) {
  const std::string path = temp_path("avail");
  int id = 0;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  for (unsigned filter :
       {TL_FILTER_DEFLATE, TL_FILTER_SHUFFLE, TL_FILTER_FLETCHER32, TL_FILTER_ZSTD, TL_FILTER_LZ4,
        TL_FILTER_BZIP2, TL_FILTER_BLOSC, TL_FILTER_LZF, TL_FILTER_ZFP})
    EXPECT_EQ(tl_inq_filter_avail(id, filter), TL_OK) << filter << ": " << tl_errmsg(TL_ERR_FILTER);
  EXPECT_EQ(tl_inq_filter_avail(id, 300), TL_ERR_FILTER);
  EXPECT_NE(std::strstr(tl_errmsg(TL_ERR_FILTER), "filter 300 is not available"), nullptr);
  EXPECT_EQ(tl_inq_filter_avail(id, TL_FILTER_SZIP), TL_ERR_FILTER);
  // Other statuses keep their fixed texts.
  EXPECT_STREQ(tl_errmsg(TL_ERR_NO_VAR), tl_strerror(TL_ERR_NO_VAR));
  EXPECT_EQ(tl_close(id), TL_OK);
}

}  // namespace
