// Files beyond 4 GiB (CTest label "large"): version-2 datasets with a
// fixed variable past the 4 GiB offset and records that cross it, written
// and read back around 2^31 and 2^32, and the size limits of both versions.
//
// The datasets are written with fill mode off, so only the bytes written
// take disk space where the file system keeps holes; the disk space is
// measured first and the tests skip when there is too little.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "telvar.h"
#include "test_util.h"

namespace {

using telvar::testing::scratch_dir;
using telvar::testing::temp_path;

#define ASSERT_TL(call) ASSERT_EQ((call), TL_OK)

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t k2p31 = std::uint64_t{1} << 31;
constexpr std::uint64_t k2p32 = std::uint64_t{1} << 32;
// Writes of a few elements still write whole blocks; this covers them.
constexpr std::uint64_t kSpaceWithHoles = 64ull << 20;

// True when a file with a 1 GiB hole takes (almost) no disk space here.
bool holes_are_free(const std::string &dir) {
  const std::string probe = dir + "/hole-probe";
  const int fd = ::open(probe.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
  if (fd < 0) return false;
  const char byte = 1;
  struct stat st {};
  const bool written = pwrite(fd, &byte, 1, static_cast<off_t>(kGiB)) == 1 && fstat(fd, &st) == 0;
  ::close(fd);
  ::unlink(probe.c_str());
  return written && static_cast<std::uint64_t>(st.st_blocks) * 512 < (1u << 20);
}

std::uint64_t free_bytes(const std::string &dir) {
  struct statvfs vfs {};
  if (statvfs(dir.c_str(), &vfs) != 0) return 0;
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

// Skips the test unless a file of `apparent` bytes fits in the scratch directory.
#define REQUIRE_SPACE_FOR(apparent)                                                         \
  do {                                                                                      \
    const std::string dir = scratch_dir();                                                  \
    const std::uint64_t needed = holes_are_free(dir) ? kSpaceWithHoles : (apparent) + kGiB; \
    const std::uint64_t available = free_bytes(dir);                                        \
    if (available < needed)                                                                 \
      GTEST_SKIP() << "needs " << needed / (1 << 20) << " MiB free in " << dir << ", has "  \
                   << available / (1 << 20) << " MiB";                                      \
  } while (0)

off_t file_size(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The size and the disk space taken, for the record of what was tested.
void report_size(const char *what, const std::string &path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return;
  std::printf("large %s: %lld bytes, %lld bytes on disk\n", what,
              static_cast<long long>(st.st_size), static_cast<long long>(st.st_blocks) * 512);
}

signed char byte_at(std::uint64_t index) { return static_cast<signed char>(index % 251 - 125); }
float float_at(std::uint64_t index) { return static_cast<float>(index % 1000003) + 0.5f; }
double wave_at(std::size_t record, std::uint64_t i) {
  return static_cast<double>(record) * 1e9 + static_cast<double>(i);
}

// ---------------------------------------------------------------------------
// A fixed variable past 4 GiB, after one of almost 4 GiB
// ---------------------------------------------------------------------------

// "bytes": the largest non-last fixed variable version 2 allows, so that
// "tail" starts past 2^32 and so do the records of "rec".
constexpr std::uint64_t kBytes = 4294967292;
constexpr std::size_t kTail = 1024, kRecWidth = 1000, kRecs = 3;
constexpr int kBytesVar = 0, kTailVar = 1, kRecVar = 2;

// Byte indices checked: the start, both sides of index 2^31, and the end,
// which holds the byte at the file offset 2^32 (the header before "bytes"
// is shorter than kHeaderBound).  Runs of 64 KiB and more take the direct
// transfers, shorter ones the window.
constexpr std::uint64_t kHeaderBound = 256;
constexpr std::uint64_t kDirectRun = 70000;
const std::uint64_t kByteRuns[][2] = {
    {0, 16},
    {k2p31 - 8, 16},
    {k2p32 - kHeaderBound - kDirectRun, kDirectRun},
    {k2p32 - kHeaderBound - 44, 296},
};

void write_fixed_past_4gib(const std::string &path) {
  int id = 0, n = 0, m = 0, time = 0, y = 0, v = -1;
  ASSERT_TL(tl_create(path.c_str(), TL_OFFSET64, &id));
  ASSERT_TL(tl_set_fill(id, TL_NOFILL, nullptr));
  ASSERT_TL(tl_def_dim(id, "n", kBytes, &n));
  ASSERT_TL(tl_def_dim(id, "m", kTail, &m));
  ASSERT_TL(tl_def_dim(id, "time", TL_UNLIMITED, &time));
  ASSERT_TL(tl_def_dim(id, "y", kRecWidth, &y));
  ASSERT_TL(tl_def_var(id, "bytes", TL_BYTE, 1, &n, &v));
  ASSERT_TL(tl_def_var(id, "tail", TL_DOUBLE, 1, &m, &v));
  const int ty[2] = {time, y};
  ASSERT_TL(tl_def_var(id, "rec", TL_INT, 2, ty, &v));
  ASSERT_TL(tl_enddef(id));
  for (const auto &run : kByteRuns) {
    std::vector<signed char> values(run[1]);
    for (std::uint64_t i = 0; i < run[1]; ++i) values[i] = byte_at(run[0] + i);
    const std::size_t start = run[0], count = run[1];
    ASSERT_TL(tl_put_vara_schar(id, kBytesVar, &start, &count, values.data()));
  }
  std::vector<double> tail(kTail);
  for (std::size_t i = 0; i < kTail; ++i) tail[i] = 0.25 + static_cast<double>(i);
  ASSERT_TL(tl_put_var_double(id, kTailVar, tail.data()));
  std::vector<int> rows(kRecs * kRecWidth);
  std::iota(rows.begin(), rows.end(), -1500);
  const std::size_t start[2] = {0, 0}, count[2] = {kRecs, kRecWidth};
  ASSERT_TL(tl_put_vara_int(id, kRecVar, start, count, rows.data()));
  ASSERT_TL(tl_close(id));
}

// Every other byte across index 2^31, and the same into memory backwards.
void read_strided_bytes(int id) {
  const std::size_t start = k2p31 - 8, count = 8;
  const std::ptrdiff_t stride = 2, reverse = -1;
  std::vector<signed char> strided(count), mapped(count), expected(count);
  for (std::size_t i = 0; i < count; ++i) expected[i] = byte_at(start + 2 * i);
  ASSERT_TL(tl_get_vars_schar(id, kBytesVar, &start, &count, &stride, strided.data()));
  EXPECT_EQ(strided, expected);
  ASSERT_TL(tl_get_varm_schar(id, kBytesVar, &start, &count, &stride, &reverse,
                              mapped.data() + count - 1));
  EXPECT_EQ(mapped, std::vector<signed char>(expected.rbegin(), expected.rend()));
}

void read_fixed_past_4gib(const std::string &path) {
  int id = 0;
  ASSERT_TL(tl_open(path.c_str(), TL_READONLY, &id));
  for (const auto &run : kByteRuns) {
    std::vector<signed char> values(run[1]), expected(run[1]);
    for (std::uint64_t i = 0; i < run[1]; ++i) expected[i] = byte_at(run[0] + i);
    const std::size_t start = run[0], count = run[1];
    ASSERT_TL(tl_get_vara_schar(id, kBytesVar, &start, &count, values.data()));
    EXPECT_EQ(values, expected) << "bytes from index " << run[0];
  }
  ASSERT_NO_FATAL_FAILURE(read_strided_bytes(id));
  signed char hole = 1;
  const std::size_t unwritten = 3 * kGiB;
  ASSERT_TL(tl_get_var1_schar(id, kBytesVar, &unwritten, &hole));
  EXPECT_EQ(hole, 0);
  std::vector<double> tail(kTail);
  ASSERT_TL(tl_get_var_double(id, kTailVar, tail.data()));
  EXPECT_EQ(tail.front(), 0.25);
  EXPECT_EQ(tail.back(), 0.25 + static_cast<double>(kTail - 1));
  std::size_t numrecs = 0;
  ASSERT_TL(tl_inq_dimlen(id, 2, &numrecs));
  EXPECT_EQ(numrecs, kRecs);
  std::vector<int> rows(kRecs * kRecWidth), expected(kRecs * kRecWidth);
  std::iota(expected.begin(), expected.end(), -1500);
  ASSERT_TL(tl_get_var_int(id, kRecVar, rows.data()));
  EXPECT_EQ(rows, expected);
  ASSERT_TL(tl_close(id));
}

TEST(LargeFiles, FixedVariablePastFourGiB) {
  constexpr std::uint64_t apparent = kBytes + 8 * kTail + 4 * kRecs * kRecWidth + kHeaderBound;
  REQUIRE_SPACE_FOR(apparent);
  const std::string path = temp_path("fixed-past-4gib");
  ASSERT_NO_FATAL_FAILURE(write_fixed_past_4gib(path));
  // The records follow "tail", which follows the almost 4 GiB of "bytes".
  EXPECT_GT(static_cast<std::uint64_t>(file_size(path)), k2p32 + 8 * kTail + 4 * kRecs * kRecWidth);
  ASSERT_NO_FATAL_FAILURE(read_fixed_past_4gib(path));
  report_size("fixed variable past 4 GiB", path);
  std::remove(path.c_str());
}

// ---------------------------------------------------------------------------
// Records crossing 4 GiB
// ---------------------------------------------------------------------------

// 3 GiB of floats, then records of about 136 MiB: the middle of record 7
// is at the file offset 2^32, record 9 ends past 4.6 GiB.
constexpr std::uint64_t kField = 3 * kGiB / 4;
constexpr std::uint64_t kWave = 17895697;
constexpr std::size_t kWaveRecords = 10, kCrossing = 7;
constexpr int kFieldVar = 0, kWaveVar = 1, kCountVar = 2;
constexpr std::uint64_t kRecordSize = 8 * kWave + 4;

// The wave elements written in each record: the first and last few, and in
// the crossing record two runs around the file offset 2^32 (one through
// the window, one direct).
std::vector<std::pair<std::uint64_t, std::uint64_t>> wave_runs(std::size_t record) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs = {{0, 4}, {kWave - 4, 4}};
  if (record == kCrossing) {
    const std::uint64_t record_start = 3 * kGiB + kCrossing * kRecordSize;  // less the header
    runs.push_back({(k2p32 - record_start) / 8 - kDirectRun / 8, 2 * kDirectRun / 8});
    runs.push_back({(k2p32 - record_start - kHeaderBound) / 8, 2 * kHeaderBound / 8});
  }
  return runs;
}

const std::uint64_t kFieldRuns[][2] = {
    {0, 8},
    {(k2p31 - kHeaderBound) / 4, 2 * kHeaderBound / 4},
    {kField - 8, 8},
};

void define_crossing_records(int id) {
  int field = 0, time = 0, z = 0, v = -1;
  ASSERT_TL(tl_set_fill(id, TL_NOFILL, nullptr));
  ASSERT_TL(tl_def_dim(id, "cells", kField, &field));
  ASSERT_TL(tl_def_dim(id, "time", TL_UNLIMITED, &time));
  ASSERT_TL(tl_def_dim(id, "z", kWave, &z));
  ASSERT_TL(tl_def_var(id, "field", TL_FLOAT, 1, &field, &v));
  const int tz[2] = {time, z};
  ASSERT_TL(tl_def_var(id, "wave", TL_DOUBLE, 2, tz, &v));
  ASSERT_TL(tl_def_var(id, "count", TL_INT, 1, &time, &v));
  ASSERT_TL(tl_enddef(id));
}

template <class T, class Value>
std::vector<T> run_values(std::uint64_t first, std::uint64_t n, Value value) {
  std::vector<T> values(n);
  for (std::uint64_t i = 0; i < n; ++i) values[i] = value(first + i);
  return values;
}

void write_crossing_records(const std::string &path) {
  int id = 0;
  ASSERT_TL(tl_create(path.c_str(), TL_OFFSET64, &id));
  ASSERT_NO_FATAL_FAILURE(define_crossing_records(id));
  for (const auto &run : kFieldRuns) {
    const auto values = run_values<float>(run[0], run[1], float_at);
    const std::size_t start = run[0], count = run[1];
    ASSERT_TL(tl_put_vara_float(id, kFieldVar, &start, &count, values.data()));
  }
  for (std::size_t r = 0; r < kWaveRecords; ++r) {
    for (const auto &[first, n] : wave_runs(r)) {
      const auto values =
          run_values<double>(first, n, [r](std::uint64_t i) { return wave_at(r, i); });
      const std::size_t start[2] = {r, first}, count[2] = {1, n};
      ASSERT_TL(tl_put_vara_double(id, kWaveVar, start, count, values.data()));
    }
    const int count = static_cast<int>(r) + 100;
    ASSERT_TL(tl_put_var1_int(id, kCountVar, &r, &count));
  }
  ASSERT_TL(tl_close(id));
}

void read_crossing_records(const std::string &path) {
  int id = 0;
  ASSERT_TL(tl_open(path.c_str(), TL_READONLY, &id));
  for (const auto &run : kFieldRuns) {
    std::vector<float> values(run[1]);
    const std::size_t start = run[0], count = run[1];
    ASSERT_TL(tl_get_vara_float(id, kFieldVar, &start, &count, values.data()));
    EXPECT_EQ(values, run_values<float>(run[0], run[1], float_at)) << "field from " << run[0];
  }
  // The first and last element of every record in one strided read.
  const std::size_t start[2] = {0, 0}, count[2] = {kWaveRecords, 2};
  const std::ptrdiff_t stride[2] = {1, static_cast<std::ptrdiff_t>(kWave - 1)};
  std::vector<double> ends(2 * kWaveRecords);
  ASSERT_TL(tl_get_vars_double(id, kWaveVar, start, count, stride, ends.data()));
  for (std::size_t r = 0; r < kWaveRecords; ++r) {
    EXPECT_EQ(ends[2 * r], wave_at(r, 0));
    EXPECT_EQ(ends[2 * r + 1], wave_at(r, kWave - 1));
  }
  std::vector<int> counts(kWaveRecords);
  ASSERT_TL(tl_get_var_int(id, kCountVar, counts.data()));
  for (std::size_t r = 0; r < kWaveRecords; ++r) {
    EXPECT_EQ(counts[r], static_cast<int>(r) + 100);
    for (const auto &[first, n] : wave_runs(r)) {
      std::vector<double> values(n);
      const std::size_t start[2] = {r, first}, count[2] = {1, n};
      ASSERT_TL(tl_get_vara_double(id, kWaveVar, start, count, values.data()));
      EXPECT_EQ(values,
                run_values<double>(first, n, [r](std::uint64_t i) { return wave_at(r, i); }))
          << "record " << r << " from " << first;
    }
  }
  ASSERT_TL(tl_close(id));
}

TEST(LargeFiles, RecordsCrossFourGiB) {
  constexpr std::uint64_t apparent = 3 * kGiB + kWaveRecords * kRecordSize + kHeaderBound;
  REQUIRE_SPACE_FOR(apparent);
  const std::string path = temp_path("records-cross-4gib");
  ASSERT_NO_FATAL_FAILURE(write_crossing_records(path));
  EXPECT_GE(static_cast<std::uint64_t>(file_size(path)), 3 * kGiB + kWaveRecords * kRecordSize);
  ASSERT_NO_FATAL_FAILURE(read_crossing_records(path));
  report_size("records across 4 GiB", path);
  std::remove(path.c_str());
}

// ---------------------------------------------------------------------------
// Records prefilled across 4 GiB
// ---------------------------------------------------------------------------

// The fixed variable, written with fill mode off, puts record 2 of the
// 1 MiB records across the file offset 2^32; the records are then
// appended in fill mode, so their fill crosses it too.
constexpr std::uint64_t kPad = k2p32 - 5 * (std::uint64_t{1} << 19);
constexpr std::size_t kFilledWidth = 131072, kFilledRecords = 4;

void create_padded_dataset(const std::string &path) {
  int id = 0, pad = 0, time = 0, x = 0, v = -1;
  ASSERT_TL(tl_create(path.c_str(), TL_OFFSET64, &id));
  ASSERT_TL(tl_set_fill(id, TL_NOFILL, nullptr));
  ASSERT_TL(tl_def_dim(id, "pad", kPad, &pad));
  ASSERT_TL(tl_def_dim(id, "time", TL_UNLIMITED, &time));
  ASSERT_TL(tl_def_dim(id, "x", kFilledWidth, &x));
  ASSERT_TL(tl_def_var(id, "pad", TL_BYTE, 1, &pad, &v));
  const int tx[2] = {time, x};
  ASSERT_TL(tl_def_var(id, "r", TL_DOUBLE, 2, tx, &v));
  ASSERT_TL(tl_close(id));
}

TEST(LargeFiles, RecordsPrefilledAcrossFourGiB) {
  REQUIRE_SPACE_FOR(kPad + kFilledRecords * kFilledWidth * 8 + kHeaderBound);
  const std::string path = temp_path("filled-across-4gib");
  ASSERT_NO_FATAL_FAILURE(create_padded_dataset(path));
  int id = 0;
  ASSERT_TL(tl_open(path.c_str(), TL_WRITE, &id));
  for (std::size_t r = 0; r < kFilledRecords; ++r) {
    const std::size_t first[2] = {r, 0}, last[2] = {r, kFilledWidth - 1};
    const double a = wave_at(r, 0), b = wave_at(r, kFilledWidth - 1);
    ASSERT_TL(tl_put_var1_double(id, 1, first, &a));
    ASSERT_TL(tl_put_var1_double(id, 1, last, &b));
  }
  ASSERT_TL(tl_close(id));
  ASSERT_TL(tl_open(path.c_str(), TL_READONLY, &id));
  std::vector<double> record(kFilledWidth);
  for (std::size_t r = 0; r < kFilledRecords; ++r) {
    const std::size_t start[2] = {r, 0}, count[2] = {1, kFilledWidth};
    ASSERT_TL(tl_get_vara_double(id, 1, start, count, record.data()));
    EXPECT_EQ(record.front(), wave_at(r, 0));
    EXPECT_EQ(record.back(), wave_at(r, kFilledWidth - 1));
    const auto filled = std::count(record.begin(), record.end(), TL_FILL_DOUBLE);
    EXPECT_EQ(static_cast<std::size_t>(filled), kFilledWidth - 2) << "record " << r;
  }
  // All records at once: one direct read across 2^32.
  std::vector<double> all(kFilledRecords * kFilledWidth);
  ASSERT_TL(tl_get_var_double(id, 1, all.data()));
  EXPECT_EQ(all[2 * kFilledWidth], wave_at(2, 0));
  EXPECT_EQ(all.back(), wave_at(kFilledRecords - 1, kFilledWidth - 1));
  EXPECT_EQ(static_cast<std::size_t>(std::count(all.begin(), all.end(), TL_FILL_DOUBLE)),
            kFilledRecords * (kFilledWidth - 2));
  ASSERT_TL(tl_close(id));
  EXPECT_GT(static_cast<std::uint64_t>(file_size(path)), k2p32);
  report_size("records prefilled across 4 GiB", path);
  std::remove(path.c_str());
}

// ---------------------------------------------------------------------------
// Size limits of versions 1 and 2
// ---------------------------------------------------------------------------

// A variable over rows x cols (dimension lengths are limited too), after
// the record dimension for a record variable.
struct VarDef {
  bool record;
  int type;
  std::uint64_t rows, cols;
};

struct LimitCase {
  const char *name;
  std::vector<VarDef> vars;
  int version1;  // status of tl_enddef
  int version2;
};

constexpr bool F = false, R = true;
const LimitCase kLimitCases[] = {
    {"fixed_over_2gib_not_last",
     {{F, TL_BYTE, 2, kGiB}, {F, TL_BYTE, 1, 4}},
     TL_ERR_VAR_SIZE,
     TL_OK},
    {"last_fixed_over_2gib", {{F, TL_BYTE, 1, 4}, {F, TL_BYTE, 3, 1000000000}}, TL_OK, TL_OK},
    {"last_fixed_over_2gib_before_records",
     {{F, TL_BYTE, 3, 1000000000}, {R, TL_INT, 1, 1}},
     TL_ERR_VAR_SIZE,
     TL_OK},
    {"fixed_begins_past_2gib",
     {{F, TL_BYTE, 1, 2000000000}, {F, TL_BYTE, 1, 2000000000}, {F, TL_BYTE, 1, 4}},
     TL_ERR_VAR_SIZE,
     TL_OK},
    {"records_begin_past_2gib",
     {{F, TL_BYTE, 1, 2147483600}, {R, TL_INT, 1, 1}},
     TL_ERR_VAR_SIZE,
     TL_OK},
    {"record_over_2gib_not_last",
     {{R, TL_BYTE, 2, kGiB}, {R, TL_INT, 1, 1}},
     TL_ERR_VAR_SIZE,
     TL_OK},
    {"last_record_over_2gib", {{R, TL_INT, 1, 1}, {R, TL_BYTE, 3, 1000000000}}, TL_OK, TL_OK},
    {"fixed_over_4gib_not_last",
     {{F, TL_BYTE, 4, kGiB}, {F, TL_BYTE, 1, 4}},
     TL_ERR_VAR_SIZE,
     TL_ERR_VAR_SIZE},
    {"record_over_4gib_not_last",
     {{R, TL_SHORT, 2, kGiB}, {R, TL_INT, 1, 1}},
     TL_ERR_VAR_SIZE,
     TL_ERR_VAR_SIZE},
    {"last_fixed_over_4gib", {{F, TL_INT, 1, 4}, {F, TL_BYTE, 5, kGiB}}, TL_OK, TL_OK},
};

// Defines the case's variables, each over its own two dimensions.
void define_limit_case(int id, const LimitCase &c) {
  int time = 0;
  ASSERT_TL(tl_set_fill(id, TL_NOFILL, nullptr));
  ASSERT_TL(tl_def_dim(id, "time", TL_UNLIMITED, &time));
  for (std::size_t i = 0; i < c.vars.size(); ++i) {
    const VarDef &def = c.vars[i];
    const std::string suffix = std::to_string(i);
    int dims[3] = {time, 0, 0};
    ASSERT_TL(tl_def_dim(id, ("rows" + suffix).c_str(), def.rows, &dims[1]));
    ASSERT_TL(tl_def_dim(id, ("cols" + suffix).c_str(), def.cols, &dims[2]));
    const int *shape = def.record ? dims : dims + 1;
    ASSERT_TL(tl_def_var(id, ("v" + suffix).c_str(), def.type, def.record ? 3 : 2, shape, nullptr));
  }
}

void PrintTo(const LimitCase &c, std::ostream *out) { *out << c.name; }

class SizeLimits : public ::testing::TestWithParam<LimitCase> {};

// A refused layout leaves define mode open and the file untouched; an
// accepted one reopens with the same definitions.
TEST_P(SizeLimits, EndOfDefineModeFollowsTheFormatLimits) {
  const LimitCase &c = GetParam();
  REQUIRE_SPACE_FOR(5 * kGiB + 16);
  for (const int version : {1, 2}) {
    SCOPED_TRACE("version " + std::to_string(version));
    const std::string path = temp_path(c.name);
    int id = 0;
    ASSERT_TL(tl_create(path.c_str(), version == 2 ? TL_OFFSET64 : 0, &id));
    ASSERT_NO_FATAL_FAILURE(define_limit_case(id, c));
    const int expected = version == 2 ? c.version2 : c.version1;
    ASSERT_EQ(tl_enddef(id), expected);
    if (expected != TL_OK) {
      EXPECT_EQ(tl_def_dim(id, "still_defining", 1, nullptr), TL_OK);
      EXPECT_EQ(tl_abort(id), TL_OK);
      continue;
    }
    ASSERT_TL(tl_close(id));
    ASSERT_TL(tl_open(path.c_str(), TL_READONLY, &id));
    int nvars = 0, format = 0;
    EXPECT_EQ(tl_inq_nvars(id, &nvars), TL_OK);
    EXPECT_EQ(nvars, static_cast<int>(c.vars.size()));
    EXPECT_EQ(tl_inq_format(id, &format), TL_OK);
    EXPECT_EQ(format, version == 2 ? TL_FORMAT_OFFSET64 : TL_FORMAT_CLASSIC);
    EXPECT_EQ(tl_close(id), TL_OK);
    std::remove(path.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, SizeLimits, ::testing::ValuesIn(kLimitCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
