// Crash consistency: a child process appends records and syncs every k
// records; the parent kills it with SIGKILL at a random moment and then
// opens the file.  Every record synced before the kill must be there with
// its values, and nothing but written values, fill values or zeros may be
// found in the records after it.
//
// TELVAR_CRASH_TRIALS sets the trials per case (default 30) and
// TELVAR_CRASH_SEED the random seed (default: a fresh one, printed).
#include <gtest/gtest.h>

#include <algorithm>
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
using telvar::testing::temp_path;

#define ASSERT_TL(call) ASSERT_EQ((call), TL_OK)

constexpr std::size_t kStations = 3;
constexpr int kStationValues[kStations] = {7, 8, 9};
// Far more than a child writes before the longest delay, so every child
// is killed; bounded so that a child that escapes fills no disk.
constexpr std::size_t kMaxRecords = 2000000;
constexpr std::size_t kMaxBytes = std::size_t{1} << 30;
constexpr int kMaxDelayMicroseconds = 20000;

// Variable ids in definition order.
constexpr int kStationsVar = 0, kSyncedVar = 1, kTempVar = 2, kFlagVar = 3;

double temp_value(std::size_t record, std::size_t i) {
  return static_cast<double>(record) * 10.0 + static_cast<double>(i) + 0.25;
}
short flag_value(std::size_t record) { return static_cast<short>(record % 30000 + 1); }

struct CrashCase {
  const char *name;
  int format_flags;  // at create: 0 or TL_OFFSET64
  int open_flags;    // of the writer: 0 or TL_SHARE
  bool fill;
  bool two_record_vars;  // false: one record variable, records packed
  std::size_t block;     // block-size hint of the writer (0: the default)
  int sync_every;
  std::size_t width;  // doubles per record; 10000 takes the direct transfers
};

void PrintTo(const CrashCase &c, std::ostream *out) { *out << c.name; }

const CrashCase kCases[] = {
    {"window_fill_sync_each", 0, 0, true, true, 0, 1, 5},
    {"window_nofill_small_blocks", 0, 0, false, true, 256, 7, 5},
    {"window_packed_records", TL_OFFSET64, 0, true, false, 512, 13, 5},
    {"offset64_nofill_sync_50", TL_OFFSET64, 0, false, true, 0, 50, 5},
    {"window_fill_wide_records", 0, 0, true, true, 0, 2, 10000},
    {"share_fill", 0, TL_SHARE, true, true, 0, 5, 5},
    {"share_nofill_packed", TL_OFFSET64, TL_SHARE, false, false, 256, 3, 5},
    {"share_nofill_wide_records", 0, TL_SHARE, false, true, 0, 3, 10000},
};

// The parent's dataset: the stations written, no records.
void create_dataset(const std::string &path, const CrashCase &c) {
  int id = 0, time = 0, x = 0, station = 0;
  ASSERT_TL(tl_create(path.c_str(), TL_CLOBBER | c.format_flags, &id));
  ASSERT_TL(tl_def_dim(id, "time", TL_UNLIMITED, &time));
  ASSERT_TL(tl_def_dim(id, "x", c.width, &x));
  ASSERT_TL(tl_def_dim(id, "station", kStations, &station));
  int v = -1;
  ASSERT_TL(tl_def_var(id, "stations", TL_INT, 1, &station, &v));
  ASSERT_TL(tl_def_var(id, "synced", TL_INT, 0, nullptr, &v));
  const int tx[2] = {time, x};
  ASSERT_TL(tl_def_var(id, "temp", TL_DOUBLE, 2, tx, &v));
  ASSERT_EQ(v, kTempVar);
  if (c.two_record_vars) {
    ASSERT_TL(tl_def_var(id, "flag", TL_SHORT, 1, &time, &v));
  }
  ASSERT_TL(tl_enddef(id));
  ASSERT_TL(tl_put_var_int(id, kStationsVar, kStationValues));
  const int none = 0;
  ASSERT_TL(tl_put_var_int(id, kSyncedVar, &none));
  ASSERT_TL(tl_close(id));
}

int put_record(int id, const CrashCase &c, std::size_t record) {
  std::vector<double> row(c.width);
  for (std::size_t i = 0; i < c.width; ++i) row[i] = temp_value(record, i);
  const std::size_t start[2] = {record, 0}, count[2] = {1, c.width};
  if (const int s = tl_put_vara_double(id, kTempVar, start, count, row.data())) return s;
  if (!c.two_record_vars) return TL_OK;
  const short flag = flag_value(record);
  return tl_put_var1_short(id, kFlagVar, &record, &flag);
}

// The child: appends until killed; reports 0 once the dataset is open and
// after every sync the number of records that sync covered.  Exit codes
// name the call that failed.
int append_until_killed(const std::string &path, const CrashCase &c,
                        const std::function<void(std::uint32_t)> &report) {
  int id = 0;
  std::size_t hint = c.block;
  if (tl__open(path.c_str(), TL_WRITE | c.open_flags, &hint, &id) != TL_OK) return 10;
  if (!c.fill && tl_set_fill(id, TL_NOFILL, nullptr) != TL_OK) return 11;
  report(0);  // open: the parent's clock starts
  const std::size_t records = std::min(kMaxRecords, kMaxBytes / (8 * c.width));
  for (std::size_t r = 0; r < records; ++r) {
    if (put_record(id, c, r) != TL_OK) return 12;
    if ((r + 1) % static_cast<std::size_t>(c.sync_every) != 0) continue;
    const int synced = static_cast<int>(r + 1);
    if (tl_put_var_int(id, kSyncedVar, &synced) != TL_OK) return 13;
    if (tl_sync(id) != TL_OK) return 14;
    report(static_cast<std::uint32_t>(synced));
  }
  ChildProcess::wait_to_be_killed();
}

struct Tally {
  std::size_t trials = 0;
  std::size_t synced = 0;          // records covered by the last sync before each kill
  std::size_t found = 0;           // of those, found with their values
  std::size_t beyond_written = 0;  // complete records found after the last sync
};

bool allowed_after_sync(double value, double expected) {
  return value == expected || value == TL_FILL_DOUBLE || value == 0.0;
}
bool allowed_after_sync(short value, short expected) {
  return value == expected || value == TL_FILL_SHORT || value == 0;
}

// Opens the file the killed child left and checks it against `synced`.
void check_survivor(const std::string &path, const CrashCase &c, std::size_t synced, Tally &tally) {
  int id = 0;
  ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK) << "the file does not open";
  std::size_t numrecs = 0;
  int time = -1;
  ASSERT_TL(tl_inq_unlimdim(id, &time));
  ASSERT_TL(tl_inq_dimlen(id, time, &numrecs));
  EXPECT_GE(numrecs, synced) << "synced records missing from the record count";

  int stations[kStations] = {};
  ASSERT_TL(tl_get_var_int(id, kStationsVar, stations));
  EXPECT_EQ(std::vector<int>(stations, stations + kStations),
            std::vector<int>(kStationValues, kStationValues + kStations));
  int synced_on_disk = -1;
  ASSERT_TL(tl_get_var_int(id, kSyncedVar, &synced_on_disk));
  EXPECT_GE(synced_on_disk, static_cast<int>(synced));
  EXPECT_EQ(synced_on_disk % c.sync_every, 0);

  std::vector<double> temp(numrecs * c.width);
  std::vector<short> flags(numrecs);
  if (numrecs > 0) {
    // Without fill, the writer may have been stopped between the count of
    // a record and the bytes of its other variable: the file then ends
    // inside a record after the synced ones, which a reader that is not
    // in share mode refuses.  The values are then read as a share-mode
    // reader sees them (zeros past the end) and checked below.
    int status = tl_get_var_double(id, kTempVar, temp.data());
    if (status == TL_OK && c.two_record_vars) status = tl_get_var_short(id, kFlagVar, flags.data());
    if (status == TL_ERR_TRUNC && !c.fill) {
      ASSERT_TL(tl_close(id));
      ASSERT_TL(tl_open(path.c_str(), TL_READONLY | TL_SHARE, &id));
      ASSERT_TL(tl_get_var_double(id, kTempVar, temp.data()));
      if (c.two_record_vars) {
        ASSERT_TL(tl_get_var_short(id, kFlagVar, flags.data()));
      }
    } else {
      ASSERT_TL(status);
    }
  }
  ASSERT_TL(tl_close(id));

  std::size_t found = 0, implausible = 0, first_bad = numrecs;
  for (std::size_t r = 0; r < numrecs; ++r) {
    bool exact = !c.two_record_vars || flags[r] == flag_value(r);
    bool plausible = !c.two_record_vars || allowed_after_sync(flags[r], flag_value(r));
    for (std::size_t i = 0; i < c.width; ++i) {
      exact = exact && temp[r * c.width + i] == temp_value(r, i);
      plausible = plausible && allowed_after_sync(temp[r * c.width + i], temp_value(r, i));
    }
    if (r < synced) found += exact ? 1 : 0;
    if (r >= synced) tally.beyond_written += exact ? 1 : 0;
    const bool bad = r < synced ? !exact : !plausible;
    implausible += r >= synced && bad ? 1 : 0;
    if (bad && first_bad == numrecs) first_bad = r;
  }
  EXPECT_EQ(found, std::min(synced, numrecs)) << "synced records lost, the first: " << first_bad;
  EXPECT_EQ(implausible, 0u) << "records after the sync hold values nobody wrote, the first: "
                             << first_bad;
  tally.found += found;
  tally.synced += synced;
}

void run_trial(const CrashCase &c, std::mt19937 &rng, Tally &tally) {
  const std::string path = temp_path(c.name);
  ASSERT_NO_FATAL_FAILURE(create_dataset(path, c));
  const int delay = std::uniform_int_distribution<int>(0, kMaxDelayMicroseconds)(rng);
  ChildProcess child([&](const auto &report) { return append_until_killed(path, c, report); });
  ASSERT_TRUE(child.started());
  // Timed from the open, so that slow runs (sanitizers, valgrind) still
  // kill the child while it appends.
  ASSERT_TRUE(child.wait_for_report()) << "the child did not open the dataset";
  std::this_thread::sleep_for(std::chrono::microseconds(delay));
  ASSERT_TRUE(child.running()) << "child left early with status " << child.exit_status();
  child.kill_now();
  ASSERT_TRUE(child.killed());
  const std::vector<std::uint32_t> reports = child.take_reports();
  const std::size_t synced = reports.empty() ? 0 : reports.back();
  ++tally.trials;
  SCOPED_TRACE("delay " + std::to_string(delay) + " us, " + std::to_string(synced) + " synced");
  check_survivor(path, c, synced, tally);
  std::remove(path.c_str());
}

class CrashConsistency : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashConsistency, SyncedRecordsSurviveSigkill) {
  const CrashCase &c = GetParam();
  const int trials = count_from_environment("TELVAR_CRASH_TRIALS", 30);
  const unsigned seed = static_cast<unsigned>(
      count_from_environment("TELVAR_CRASH_SEED", static_cast<int>(std::random_device{}() >> 1)));
  SCOPED_TRACE("TELVAR_CRASH_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  Tally tally;
  for (int t = 0; t < trials && !HasFatalFailure(); ++t) run_trial(c, rng, tally);
  std::printf(
      "crash %s: %zu trials, %zu records synced, %zu found, %zu lost, "
      "%zu complete records after the last sync (seed %u)\n",
      c.name, tally.trials, tally.synced, tally.found, tally.synced - tally.found,
      tally.beyond_written, seed);
  EXPECT_EQ(tally.found, tally.synced);
}

INSTANTIATE_TEST_SUITE_P(Writers, CrashConsistency, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
