// Crashes during a redefinition that moves data: a child process opens a
// dataset whose values were written and closed, adds definitions that grow
// the header (and records that spread them), and the parent kills it with
// SIGKILL at a random moment of that end of define mode.  The file must
// then open (after tl_recover when the open says the change was
// interrupted) with every value written before, and either the old
// definitions or the new ones complete (new variables prefilled when fill
// is on).
//
// TELVAR_REDEF_CRASH_TRIALS sets the trials per layout (default
// kDefaultTrials) and TELVAR_CRASH_SEED the random seed (default: a fresh
// one, printed).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fault/child_process.h"
#include "telvar.h"
#include "test_util.h"

#ifndef TELVAR_REDEF_CRASH_TRIALS
#define TELVAR_REDEF_CRASH_TRIALS 20
#endif

namespace {

using telvar::testing::ChildProcess;
using telvar::testing::count_from_environment;
using telvar::testing::temp_path;

#define ASSERT_TL(call) ASSERT_EQ((call), TL_OK)

constexpr int kDefaultTrials = TELVAR_REDEF_CRASH_TRIALS;

struct Layout {
  const char *name;
  int format;           // 0 or TL_OFFSET64
  bool fill;            // fill mode of the redefinition
  std::size_t fixed;    // doubles of the fixed variable (0: none)
  std::size_t records;  // records of the record variables (0: none)
  std::size_t width;    // doubles per record of the first record variable
  bool add_record;      // the redefinition adds a record variable: records spread
};

void PrintTo(const Layout &l, std::ostream *out) { *out << l.name; }

const Layout kLayouts[] = {
    {"fixed_fill", 0, true, 2000000, 0, 0, false},
    {"fixed_and_records_nofill", 0, false, 500000, 3000, 400, false},
    {"records_spread_fill", 0, true, 0, 5000, 300, true},
    {"offset64_everything_fill", TL_OFFSET64, true, 300000, 2000, 500, true},
};

double fixed_value(std::size_t i) { return static_cast<double>(i) * 0.5 + 1.0; }
double record_value(std::size_t r, std::size_t i) {
  return static_cast<double>(r) * 1000.0 + static_cast<double>(i) + 0.25;
}

struct Ids {
  int fixed = -1, records = -1, added_fixed = -1, added_record = -1;
};

// The dataset before the redefinition, closed.
void create_dataset(const std::string &path, const Layout &l) {
  int id = -1, rec = -1, n = -1, w = -1;
  ASSERT_TL(tl_create(path.c_str(), TL_CLOBBER | l.format, &id));
  ASSERT_TL(tl_set_fill(id, TL_NOFILL, nullptr));
  int fixed = -1, records = -1;
  if (l.fixed > 0) {
    ASSERT_TL(tl_def_dim(id, "n", l.fixed, &n));
    ASSERT_TL(tl_def_var(id, "fixed", TL_DOUBLE, 1, &n, &fixed));
  }
  if (l.records > 0) {
    ASSERT_TL(tl_def_dim(id, "time", TL_UNLIMITED, &rec));
    ASSERT_TL(tl_def_dim(id, "w", l.width, &w));
    const int dims[] = {rec, w};
    ASSERT_TL(tl_def_var(id, "records", TL_DOUBLE, 2, dims, &records));
  }
  ASSERT_TL(tl_enddef(id));
  if (l.fixed > 0) {
    std::vector<double> values(l.fixed);
    for (std::size_t i = 0; i < l.fixed; ++i) values[i] = fixed_value(i);
    ASSERT_TL(tl_put_var_double(id, fixed, values.data()));
  }
  std::vector<double> record(l.width);
  for (std::size_t r = 0; r < l.records; ++r) {
    for (std::size_t i = 0; i < l.width; ++i) record[i] = record_value(r, i);
    const std::size_t start[] = {r, 0}, count[] = {1, l.width};
    ASSERT_TL(tl_put_vara_double(id, records, start, count, record.data()));
  }
  ASSERT_TL(tl_close(id));
}

// What the child does: the redefinition, which grows the header by a long
// attribute and new variables.
int redefine(const std::string &path, const Layout &l,
             const std::function<void(std::uint32_t)> &report) {
  int id = -1;
  if (tl_open(path.c_str(), TL_WRITE, &id) != TL_OK) return 2;
  report(1);
  const std::string note(600, 'x');
  int one = -1;
  if (tl_redef(id) != TL_OK || tl_set_fill(id, l.fill ? TL_FILL : TL_NOFILL, nullptr) != TL_OK ||
      tl_put_att_text(id, TL_GLOBAL, "note", note.size(), note.c_str()) != TL_OK ||
      tl_def_dim(id, "one", 7, &one) != TL_OK ||
      tl_def_var(id, "added_fixed", TL_INT, 1, &one, nullptr) != TL_OK)
    return 3;
  if (l.add_record) {
    int rec = -1;
    if (tl_inq_unlimdim(id, &rec) != TL_OK) return 4;
    const int dims[] = {rec, one};
    if (tl_def_var(id, "added_record", TL_SHORT, 2, dims, nullptr) != TL_OK) return 5;
  }
  if (tl_enddef(id) != TL_OK) return 6;
  return tl_close(id) == TL_OK ? 0 : 7;
}

struct Tally {
  int trials = 0, interrupted = 0, old_layout = 0, new_layout = 0, finished_alone = 0;
};

void check_values(int id, const Layout &l) {
  if (l.fixed > 0) {
    int v = -1;
    ASSERT_TL(tl_inq_varid(id, "fixed", &v));
    std::vector<double> values(l.fixed);
    ASSERT_TL(tl_get_var_double(id, v, values.data()));
    for (std::size_t i = 0; i < l.fixed; ++i)
      ASSERT_EQ(values[i], fixed_value(i)) << "fixed value " << i << " lost";
  }
  if (l.records > 0) {
    int v = -1;
    ASSERT_TL(tl_inq_varid(id, "records", &v));
    std::size_t numrecs = 0;
    int rec = -1;
    ASSERT_TL(tl_inq_unlimdim(id, &rec));
    ASSERT_TL(tl_inq_dimlen(id, rec, &numrecs));
    ASSERT_EQ(numrecs, l.records);
    std::vector<double> values(l.records * l.width);
    ASSERT_TL(tl_get_var_double(id, v, values.data()));
    for (std::size_t r = 0; r < l.records; ++r)
      for (std::size_t i = 0; i < l.width; ++i)
        ASSERT_EQ(values[r * l.width + i], record_value(r, i)) << "record " << r << " lost";
  }
}

// The new definitions are all there or none is; when there, new variables
// hold their fill values (with fill on).
void check_definitions(int id, const Layout &l, Tally &tally) {
  int added = -1;
  if (tl_inq_varid(id, "added_fixed", &added) != TL_OK) {
    ++tally.old_layout;
    int natts = 0;
    ASSERT_TL(tl_inq_natts(id, &natts));
    EXPECT_EQ(natts, 0) << "old variables with a new attribute";
    return;
  }
  ++tally.new_layout;
  int values[7] = {};
  ASSERT_TL(tl_get_var_int(id, added, values));
  if (l.fill) {
    for (int v : values) ASSERT_EQ(v, TL_FILL_INT);
  }
  if (!l.add_record) return;
  int record = -1;
  ASSERT_TL(tl_inq_varid(id, "added_record", &record));
  std::vector<short> shorts(l.records * 7);
  ASSERT_TL(tl_get_var_short(id, record, shorts.data()));
  if (l.fill) {
    for (short v : shorts) ASSERT_EQ(v, TL_FILL_SHORT);
  }
}

void check_survivor(const std::string &path, const Layout &l, Tally &tally) {
  int id = -1;
  int status = tl_open(path.c_str(), TL_READONLY, &id);
  if (status == TL_ERR_INTERRUPTED) {
    ++tally.interrupted;
    ASSERT_TL(tl_recover(path.c_str()));
    ASSERT_FALSE(std::filesystem::exists(path + ".journal")) << "the journal stays";
    status = tl_open(path.c_str(), TL_READONLY, &id);
  }
  ASSERT_EQ(status, TL_OK) << tl_strerror(status);
  ASSERT_NO_FATAL_FAILURE(check_values(id, l));
  ASSERT_NO_FATAL_FAILURE(check_definitions(id, l, tally));
  ASSERT_TL(tl_close(id));
  // A journal left by a change that had not begun, or had just ended.
  ASSERT_TL(tl_recover(path.c_str()));
  ASSERT_FALSE(std::filesystem::exists(path + ".journal"));
}

// How long the child's redefinition takes, measured once without a kill.
int redefinition_microseconds(const std::string &path, const Layout &l) {
  create_dataset(path, l);
  const auto start = std::chrono::steady_clock::now();
  ChildProcess child([&](const auto &report) { return redefine(path, l, report); });
  child.wait();
  const auto took = std::chrono::steady_clock::now() - start;
  return static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
}

void run_trial(const Layout &l, int longest, std::mt19937 &rng, Tally &tally) {
  const std::string path = temp_path(l.name);
  ASSERT_NO_FATAL_FAILURE(create_dataset(path, l));
  const int delay = std::uniform_int_distribution<int>(0, longest)(rng);
  ChildProcess child([&](const auto &report) { return redefine(path, l, report); });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for_report()) << "the child did not open the dataset";
  std::this_thread::sleep_for(std::chrono::microseconds(delay));
  if (child.running()) {
    child.kill_now();
  } else {
    ++tally.finished_alone;
    ASSERT_EQ(child.exit_status(), 0);
  }
  ++tally.trials;
  SCOPED_TRACE("delay " + std::to_string(delay) + " us");
  check_survivor(path, l, tally);
  std::filesystem::remove(path);
}

class RedefCrash : public ::testing::TestWithParam<Layout> {};

TEST_P(RedefCrash, EveryValueSurvivesASigkillDuringTheMove) {
  const Layout &l = GetParam();
  const int trials = count_from_environment("TELVAR_REDEF_CRASH_TRIALS", kDefaultTrials);
  const unsigned seed = static_cast<unsigned>(
      count_from_environment("TELVAR_CRASH_SEED", static_cast<int>(std::random_device{}() >> 1)));
  SCOPED_TRACE("TELVAR_CRASH_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  const int longest = redefinition_microseconds(temp_path(l.name), l);
  Tally tally;
  for (int t = 0; t < trials && !HasFatalFailure(); ++t) run_trial(l, longest, rng, tally);
  std::printf(
      "redef crash %s: %d trials over %d us, %d interrupted and recovered, %d with the old "
      "definitions, %d with the new, %d finished before the kill (seed %u)\n",
      l.name, tally.trials, longest, tally.interrupted, tally.old_layout, tally.new_layout,
      tally.finished_alone, seed);
  EXPECT_EQ(tally.old_layout + tally.new_layout, tally.trials);
}

INSTANTIATE_TEST_SUITE_P(Layouts, RedefCrash, ::testing::ValuesIn(kLayouts),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
