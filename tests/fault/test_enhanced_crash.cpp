// Crash consistency of enhanced files: a child opens an enhanced file for
// writing, appends records and syncs every k of them, reporting each sync
// through a pipe; the parent kills it with SIGKILL after a random delay.
// HDF5 keeps no journal, so a file killed while HDF5 was writing its
// metadata may not open again; the test measures how often it opens and
// requires that
//  - the file keeps the 1.8 superblock, which has no "open for writing"
//    marks that would make every later open fail;
//  - nothing crashes while the file is opened and read (this runs in a
//    child too: HDF5 reads the bytes the kill left).
// How often a file opens, and how often one that opens shows every record
// synced before the kill, are counted and printed: HDF5 rewrites chunk
// indexes in place when it evicts them between syncs, and a compressed
// chunk that grows moves, HDF5 handing its old place to the next chunk
// written while the index synced last still points there.
//
// TELVAR_CRASH_TRIALS sets the trials per case (default 8) and
// TELVAR_CRASH_SEED the random seed (default: a fresh one, printed).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fault/child_process.h"
#include "telvar.h"
#include "test_util.h"

namespace {

using telvar::testing::ChildProcess;
using telvar::testing::count_from_environment;
using telvar::testing::read_file;
using telvar::testing::temp_path;

constexpr std::size_t kMaxRecords = 200000;
constexpr int kTempVar = 0, kFlagVar = 1;

double temp_value(std::size_t record, std::size_t i) {
  return static_cast<double>(record) * 10.0 + static_cast<double>(i) + 0.25;
}
int flag_value(std::size_t record) { return static_cast<int>(record % 30000) + 1; }

struct CrashCase {
  const char *name;
  int mode;  // TL_ENHANCED, with TL_CLASSIC_MODEL or not
  bool deflate;
  bool flag_var;      // a second record variable
  std::size_t width;  // doubles per record
  std::size_t chunk;  // records per chunk
  int sync_every;
  int max_delay_ms;
};

void PrintTo(const CrashCase &c, std::ostream *out) { *out << c.name; }

const CrashCase kCases[] = {
    {"classic_model_sync_each", TL_ENHANCED | TL_CLASSIC_MODEL, false, false, 100, 1, 1, 60},
    {"two_record_vars_sync_5", TL_ENHANCED, false, true, 100, 4, 5, 60},
    {"wide_chunks_sync_3", TL_ENHANCED, false, true, 2000, 16, 3, 80},
    {"deflate_sync_10", TL_ENHANCED, true, true, 500, 8, 10, 80},
};

void create_file(const std::string &path, const CrashCase &c) {
  int id = 0, time = 0, x = 0, v = 0;
  ASSERT_EQ(tl_create(path.c_str(), c.mode | TL_CLOBBER, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "time", TL_UNLIMITED, &time), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", c.width, &x), TL_OK);
  const int dims[] = {time, x};
  ASSERT_EQ(tl_def_var(id, "temp", TL_DOUBLE, 2, dims, &v), TL_OK);
  if (!(c.mode & TL_CLASSIC_MODEL)) {
    const std::size_t chunks[] = {c.chunk, c.width};
    ASSERT_EQ(tl_def_var_chunking(id, v, 0, chunks), TL_OK);
    if (c.deflate) {
      ASSERT_EQ(tl_def_var_deflate(id, v, 1, 1, 1), TL_OK);
    }
  }
  if (c.flag_var) {
    ASSERT_EQ(tl_def_var(id, "flag", TL_INT, 1, &time, &v), TL_OK);
  }
  ASSERT_EQ(tl_close(id), TL_OK);
}

// The child: appends and syncs until killed; reports each synced count.
int append_records(const std::string &path, const CrashCase &c,
                   const std::function<void(std::uint32_t)> &report) {
  int id = -1;
  if (tl_open(path.c_str(), TL_WRITE, &id) != TL_OK) return 1;
  report(0);  // open
  std::vector<double> row(c.width);
  for (std::size_t r = 0; r < kMaxRecords; ++r) {
    for (std::size_t i = 0; i < c.width; ++i) row[i] = temp_value(r, i);
    const std::size_t start[] = {r, 0}, count[] = {1, c.width};
    if (tl_put_vara_double(id, kTempVar, start, count, row.data()) != TL_OK) return 2;
    const int flag = flag_value(r);
    if (c.flag_var && tl_put_var1_int(id, kFlagVar, start, &flag) != TL_OK) return 3;
    if ((r + 1) % static_cast<std::size_t>(c.sync_every) == 0) {
      if (tl_sync(id) != TL_OK) return 4;
      report(static_cast<std::uint32_t>(r + 1));
    }
  }
  ChildProcess::wait_to_be_killed();
}

enum Outcome : std::uint32_t { kOpened = 1, kSyncedIntact = 2, kRefused = 4 };

// The check, in a child of its own: opens the killed file, reads every
// synced record and reports what it found.
int check_file(const std::string &path, const CrashCase &c, std::size_t synced,
               const std::function<void(std::uint32_t)> &report) {
  int id = -1;
  if (tl_open(path.c_str(), TL_READONLY, &id) != TL_OK) {
    report(kRefused);
    return 0;
  }
  std::size_t numrecs = 0;
  bool intact = tl_inq_dimlen(id, 0, &numrecs) == TL_OK && numrecs >= synced;
  if (intact && synced > 0) {
    std::vector<double> temp(synced * c.width);
    const std::size_t start[] = {0, 0}, count[] = {synced, c.width};
    intact = tl_get_vara_double(id, kTempVar, start, count, temp.data()) == TL_OK;
    for (std::size_t k = 0; intact && k < temp.size(); ++k)
      intact = temp[k] == temp_value(k / c.width, k % c.width);
    std::vector<int> flags(synced);
    if (intact && c.flag_var)
      intact = tl_get_vara_int(id, kFlagVar, start, count, flags.data()) == TL_OK;
    for (std::size_t r = 0; intact && c.flag_var && r < synced; ++r)
      intact = flags[r] == flag_value(r);
  }
  report(kOpened | (intact ? kSyncedIntact : 0u));
  report(static_cast<std::uint32_t>(numrecs));
  return tl_close(id) == TL_OK ? 0 : 1;
}

class EnhancedCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(EnhancedCrash, TheFileKeepsA18SuperblockAndOpensWithoutCrashing) {
  const CrashCase &c = GetParam();
  const int trials = count_from_environment("TELVAR_CRASH_TRIALS", 8);
  const unsigned seed = static_cast<unsigned>(count_from_environment(
      "TELVAR_CRASH_SEED", static_cast<int>(std::random_device{}() & 0x7fffffff)));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, c.max_delay_ms * 1000);
  long opened = 0, intact = 0, damaged = 0, refused = 0, synced_total = 0, found_total = 0,
       beyond = 0;
  for (int trial = 0; trial < trials; ++trial) {
    const std::string path = temp_path("enhanced-crash");
    create_file(path, c);
    std::size_t synced = 0;
    bool open_reported = false;
    {
      ChildProcess writer([&](const auto &report) { return append_records(path, c, report); });
      ASSERT_TRUE(writer.started());
      // The delay counts from the writer's open.
      ASSERT_TRUE(writer.wait_for_report());
      open_reported = true;
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
      writer.kill_now();
      for (std::uint32_t n : writer.take_reports()) synced = std::max<std::size_t>(synced, n);
      EXPECT_TRUE(writer.killed()) << "the writer ended by itself with " << writer.exit_status();
    }
    ASSERT_TRUE(open_reported);
    const std::vector<unsigned char> bytes = read_file(path);
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(bytes[8], 2) << "not the 1.8 superblock";
    ChildProcess checker([&](const auto &report) { return check_file(path, c, synced, report); });
    checker.wait();
    EXPECT_FALSE(checker.killed())
        << "opening the killed file crashed (seed " << seed << ", trial " << trial << ")";
    const std::vector<std::uint32_t> reports = checker.take_reports();
    ASSERT_FALSE(reports.empty());
    synced_total += static_cast<long>(synced);
    if (reports[0] & kRefused) {
      ++refused;
    } else {
      ++opened;
      const bool all = (reports[0] & kSyncedIntact) != 0;
      intact += all;
      damaged += !all;
      if (all) found_total += static_cast<long>(synced);
      if (reports.size() > 1 && reports[1] > synced)
        beyond += static_cast<long>(reports[1] - synced);
    }
    std::remove(path.c_str());
  }
  std::printf(
      "[crash] %s (seed %u): %d trials, opened %ld (synced records damaged in %ld), refused %ld; "
      "synced records %ld, found intact %ld; records beyond the last sync in files that opened "
      "%ld\n",
      c.name, seed, trials, opened, damaged, refused, synced_total, found_total, beyond);
}

INSTANTIATE_TEST_SUITE_P(Kill, EnhancedCrash, ::testing::ValuesIn(kCases),
                         [](const auto &p) { return std::string(p.param.name); });

}  // namespace
