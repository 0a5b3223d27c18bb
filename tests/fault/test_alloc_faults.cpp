// A whole dataset session with the N-th allocation failing, for every N.
//
// The session (create, definitions, enddef, fixed and record data, a
// rename and an attribute rewritten in data mode, syncs, a redef whose
// header grows past the data so that everything moves, close) runs once
// per position of the failure, in the modes of the I/O fault walk.  The
// failure comes once, and the call that saw it is tried again; or it comes
// from then on, as in a process out of memory, and the dataset is closed
// once memory is back.  Every run must keep these rules:
//  - a call that failed returns TL_ERR_NO_MEM (ENOMEM from the file
//    layer's buffers), and nothing else;
//  - tried again, it succeeds, and the session ends with the same file as
//    a session without failures: a failure changed nothing it should not;
//  - out of memory, every call fails cleanly; once memory is back the
//    dataset closes (or the failing close had already released it), and
//    the file shows every value synced before the failure;
//  - no block allocated during the run is left, no descriptor, no open
//    dataset.
//
// TELVAR_FAULT_TRACE=1 prints every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "fault/alloc_injection.h"
#include "telvar.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using telvar::testing::AllocationFaults;
using telvar::testing::AllocPlan;
using telvar::testing::read_file;
using telvar::testing::temp_path;

// ---------------------------------------------------------------------------
// The session's data
// ---------------------------------------------------------------------------

constexpr std::size_t kX = 50;
// 72000 bytes: filled and written straight to the file, past the window.
constexpr std::size_t kGrid = 18000;
constexpr int kGridVar = 0, kTempVar = 1, kExtraVar = 2;
constexpr std::size_t kRecords = 6;

int grid_value(std::size_t k) { return static_cast<int>(k * 7 % 100003); }
double temp_value(std::size_t record, std::size_t i) {
  return static_cast<double>(record * 100 + i) + 0.5;
}
short extra_value(std::size_t i) { return static_cast<short>(3 * static_cast<int>(i) - 7); }
constexpr double kScale[] = {1.5, 2.5};
constexpr double kRewrittenScale[] = {3.5, 4.5};

// Buffers made before any failure is armed, so the session itself
// allocates nothing.
struct Values {
  std::vector<int> grid = std::vector<int>(kGrid);
  std::vector<double> records = std::vector<double>(kRecords * kX);
  std::vector<short> extra = std::vector<short>(kX);
  std::string history = std::string(400, 'h');
  Values() {
    for (std::size_t k = 0; k < kGrid; ++k) grid[k] = grid_value(k);
    for (std::size_t r = 0; r < kRecords; ++r)
      for (std::size_t i = 0; i < kX; ++i) records[r * kX + i] = temp_value(r, i);
    for (std::size_t i = 0; i < kX; ++i) extra[i] = extra_value(i);
  }
};

const Values &values() {
  static const Values v;
  return v;
}

struct Session {
  std::string path;
  int mode = 0;
  int id = -1;
};

int put_records(const Session &s, std::size_t first, std::size_t n) {
  const std::size_t start[] = {first, 0}, count[] = {n, kX};
  return tl_put_vara_double(s.id, kTempVar, start, count, values().records.data() + first * kX);
}

int close_dataset(Session &s) { return tl_close(s.id); }

// ---------------------------------------------------------------------------
// The session: one public call a step
// ---------------------------------------------------------------------------

// What the file holds once a step has reached it, in the order of the
// session; each level includes the ones before.
enum Level {
  kNothing,
  kLaidOut,     // definitions, fill values
  kFirstData,   // grid, records 0-1
  kDataMode,    // grid renamed, scale rewritten, record 2
  kMoved,       // history, extra defined, every value moved
  kAfterMoves,  // extra's values, record 3
  kClosed,      // record 4
  kEverything,  // record 5, appended after a reopen
};

struct Step {
  const char *name;
  int (*call)(Session &);
  Level reaches;  // what is in the file once the call succeeded; kNothing: only in memory
};

const Step kSession[] = {
    {"create", [](Session &s) { return tl_create(s.path.c_str(), TL_CLOBBER | s.mode, &s.id); },
     kNothing},
    {"def_dim time",
     [](Session &s) {
       int d = 0;
       return tl_def_dim(s.id, "time", TL_UNLIMITED, &d);
     },
     kNothing},
    {"def_dim x",
     [](Session &s) {
       int d = 0;
       return tl_def_dim(s.id, "x", kX, &d);
     },
     kNothing},
    {"def_dim cells",
     [](Session &s) {
       int d = 0;
       return tl_def_dim(s.id, "cells", kGrid, &d);
     },
     kNothing},
    {"def_var grid",
     [](Session &s) {
       const int dims[] = {2};
       int v = 0;
       return tl_def_var(s.id, "grid", TL_INT, 1, dims, &v);
     },
     kNothing},
    {"def_var temp",
     [](Session &s) {
       const int dims[] = {0, 1};
       int v = 0;
       return tl_def_var(s.id, "temp", TL_DOUBLE, 2, dims, &v);
     },
     kNothing},
    {"put_att_text units",
     [](Session &s) { return tl_put_att_text(s.id, kTempVar, "units", 1, "K"); }, kNothing},
    {"put_att_double scale",
     [](Session &s) { return tl_put_att_double(s.id, TL_GLOBAL, "scale", TL_DOUBLE, 2, kScale); },
     kNothing},
    {"put_att_int draft",
     [](Session &s) {
       const int draft = 1;
       return tl_put_att_int(s.id, TL_GLOBAL, "draft", TL_INT, 1, &draft);
     },
     kNothing},
    {"del_att draft", [](Session &s) { return tl_del_att(s.id, TL_GLOBAL, "draft"); }, kNothing},
    {"enddef", [](Session &s) { return tl_enddef(s.id); }, kLaidOut},
    {"put_var_int grid",
     [](Session &s) { return tl_put_var_int(s.id, kGridVar, values().grid.data()); }, kNothing},
    {"put records 0-1", [](Session &s) { return put_records(s, 0, 2); }, kNothing},
    {"sync", [](Session &s) { return tl_sync(s.id); }, kFirstData},
    {"rename_var grid", [](Session &s) { return tl_rename_var(s.id, kGridVar, "g"); }, kNothing},
    {"put_att_double scale in place",
     [](Session &s) {
       return tl_put_att_double(s.id, TL_GLOBAL, "scale", TL_DOUBLE, 2, kRewrittenScale);
     },
     kNothing},
    {"put record 2", [](Session &s) { return put_records(s, 2, 1); }, kNothing},
    {"sync header", [](Session &s) { return tl_sync(s.id); }, kDataMode},
    {"redef", [](Session &s) { return tl_redef(s.id); }, kNothing},
    {"put_att_text history",
     [](Session &s) {
       const std::string &h = values().history;
       return tl_put_att_text(s.id, TL_GLOBAL, "history", h.size(), h.data());
     },
     kNothing},
    {"def_var extra",
     [](Session &s) {
       const int dims[] = {1};
       int v = 0;
       return tl_def_var(s.id, "extra", TL_SHORT, 1, dims, &v);
     },
     kNothing},
    {"copy_att units",
     [](Session &s) { return tl_copy_att(s.id, kTempVar, "units", s.id, kExtraVar); }, kNothing},
    {"rename_dim cells", [](Session &s) { return tl_rename_dim(s.id, 2, "n_cells"); }, kNothing},
    {"enddef with moves", [](Session &s) { return tl_enddef(s.id); }, kMoved},
    {"put_var_short extra",
     [](Session &s) { return tl_put_var_short(s.id, kExtraVar, values().extra.data()); }, kNothing},
    {"put record 3", [](Session &s) { return put_records(s, 3, 1); }, kNothing},
    {"sync after moves", [](Session &s) { return tl_sync(s.id); }, kAfterMoves},
    {"put record 4", [](Session &s) { return put_records(s, 4, 1); }, kNothing},
    {"close", close_dataset, kClosed},
    {"open for writing",
     [](Session &s) { return tl_open(s.path.c_str(), TL_WRITE | s.mode, &s.id); }, kNothing},
    {"put record 5", [](Session &s) { return put_records(s, 5, 1); }, kNothing},
    {"final close", close_dataset, kEverything},
};

// ---------------------------------------------------------------------------
// What a file must show
// ---------------------------------------------------------------------------

// Empty when the open dataset shows everything of level; else what differs.
std::string compare(int id, Level level) {
  if (level < kLaidOut) return "";
  int nvars = 0;
  if (tl_inq_nvars(id, &nvars) != TL_OK || nvars < (level >= kMoved ? 3 : 2))
    return "variables lost";
  std::size_t numrecs = 0;
  const std::size_t least = level >= kEverything   ? 6
                            : level >= kClosed     ? 5
                            : level >= kAfterMoves ? 4
                            : level >= kDataMode   ? 3
                            : level >= kFirstData  ? 2
                                                   : 0;
  if (tl_inq_dimlen(id, 0, &numrecs) != TL_OK || numrecs < least) return "records lost";
  char units[2] = {};
  if (tl_get_att_text(id, kTempVar, "units", units) != TL_OK || units[0] != 'K')
    return "units lost";
  // Changes made in data mode may reach the file before their sync.
  double scale[2] = {};
  const auto is = [&](const double *want) { return scale[0] == want[0] && scale[1] == want[1]; };
  if (tl_get_att_double(id, TL_GLOBAL, "scale", scale) != TL_OK ||
      !(is(kRewrittenScale) || (level < kDataMode && is(kScale))))
    return "scale wrong";
  if (level < kFirstData) return "";
  std::vector<int> grid(kGrid);
  if (tl_get_var_int(id, kGridVar, grid.data()) != TL_OK || grid != values().grid)
    return "grid wrong";
  std::vector<double> temp(least * kX);
  const std::size_t start[] = {0, 0}, count[] = {least, kX};
  if (tl_get_vara_double(id, kTempVar, start, count, temp.data()) != TL_OK ||
      !std::equal(temp.begin(), temp.end(), values().records.begin()))
    return "records wrong";
  char name[TL_MAX_NAME + 1] = {};
  if (level >= kDataMode &&
      (tl_inq_varname(id, kGridVar, name) != TL_OK || std::string(name) != "g"))
    return "rename lost";
  std::size_t history = 0;
  if (level >= kMoved && (tl_inq_attlen(id, TL_GLOBAL, "history", &history) != TL_OK ||
                          history != values().history.size()))
    return "history lost";
  if (level >= kMoved &&
      (tl_get_att_text(id, kExtraVar, "units", units) != TL_OK || units[0] != 'K'))
    return "copied units lost";
  std::vector<short> extra(kX);
  if (level >= kAfterMoves &&
      (tl_get_var_short(id, kExtraVar, extra.data()) != TL_OK || extra != values().extra))
    return "extra wrong";
  // (history may have reached the file by a close after a failure.)
  int natts = 0;
  if (tl_inq_natts(id, &natts) != TL_OK || natts > 2 || (level >= kMoved && natts != 2))
    return "global attributes wrong";
  return "";
}

// ---------------------------------------------------------------------------
// Runs
// ---------------------------------------------------------------------------

std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

bool is_open(int id) {
  return id >= 0 && tl_inq(id, nullptr, nullptr, nullptr, nullptr) != TL_ERR_BAD_ID;
}

// The file layer reports its own buffers with the system's error number.
bool out_of_memory(int status) { return status == TL_ERR_NO_MEM || status == ENOMEM; }

struct RunResult {
  std::vector<std::string> breaches;
  long counted = 0;         // allocations of the run
  std::string failed_step;  // the first call that failed
  int failed_status = TL_OK;
  long absorbed = 0;        // calls that saw a failed allocation and still succeeded
  Level synced = kNothing;  // what had reached the file before the first failure
  bool reopened = false;    // the file opened afterwards
  std::vector<unsigned char> file;
};

struct Outcome {
  int status;
  bool hit;  // an allocation failed during the call
};

Outcome call(const Step &step, Session &s, const AllocationFaults &faults) {
  const long before = faults.hits();
  const int status = step.call(s);
  return {status, faults.hits() > before};
}

// Bookkeeping of one call's outcome (with allocation failures paused).
// False when the call failed.
bool note(const Step &step, const Outcome &o, bool first_try, RunResult &r) {
  AllocationFaults::Paused paused;
  const std::string what = std::string(step.name) + (first_try ? "" : " tried again");
  if (o.status == TL_OK) {
    if (o.hit) ++r.absorbed;
    if (step.reaches != kNothing && r.failed_status == TL_OK) r.synced = step.reaches;
    return true;
  }
  if (r.failed_status == TL_OK) {
    r.failed_status = o.status;
    r.failed_step = what;
  }
  if (!o.hit)
    r.breaches.push_back(what + " failed with " + std::to_string(o.status) +
                         " though no allocation failed");
  else if (!out_of_memory(o.status))
    r.breaches.push_back(what + " saw a failed allocation and returned " +
                         std::to_string(o.status));
  return false;
}

// The session; a step that fails is tried again when retry is set.
void run_session(Session &s, const AllocationFaults &faults, bool retry, RunResult &r) {
  for (const Step &step : kSession) {
    if (note(step, call(step, s, faults), true, r)) continue;
    if (step.call == kSession[0].call) {
      AllocationFaults::Paused paused;
      if (fs::exists(s.path)) r.breaches.push_back("a failed create left its file behind");
    }
    if (!retry || !note(step, call(step, s, faults), false, r)) return;
  }
}

// Out of memory the dataset may not close; once memory is back it must.
// True when a close succeeded, so that the file must open.
bool dispose(Session &s, const AllocationFaults &faults, RunResult &r) {
  if (!is_open(s.id)) return r.failed_status == TL_OK;
  const Step close_step{"close out of memory", close_dataset, kNothing};
  if (note(close_step, call(close_step, s, faults), true, r) && !is_open(s.id)) return true;
  AllocationFaults::Paused paused;
  if (!is_open(s.id)) return false;
  if (const int status = tl_close(s.id); status != TL_OK) {
    r.breaches.push_back("close with memory back failed with " + std::to_string(status));
    tl_abort(s.id);
    return false;
  }
  return true;
}

RunResult run_once(int mode, const AllocPlan &plan, bool retry) {
  RunResult r;
  Session s{temp_path("alloc"), mode};
  const std::size_t descriptors = open_descriptors();
  bool closed = false;
  {
    AllocationFaults faults(plan);
    run_session(s, faults, retry, r);
    closed = dispose(s, faults, r);
    AllocationFaults::Paused paused;
    r.counted = faults.counted();
    if (faults.live() != 0)
      r.breaches.push_back(std::to_string(faults.live()) + " blocks left allocated");
  }
  if (is_open(s.id)) r.breaches.push_back("the dataset is still open");
  if (open_descriptors() != descriptors) r.breaches.push_back("a descriptor leaked");
  int id = -1;
  const int opened = fs::exists(s.path) ? tl_open(s.path.c_str(), TL_READONLY, &id) : ENOENT;
  r.reopened = opened == TL_OK;
  const bool must_open = closed || r.synced >= kLaidOut;
  if (must_open && opened != TL_OK)
    r.breaches.push_back(std::string("the file does not open: ") + tl_strerror(opened));
  if (opened == TL_OK) {
    const Level must = r.failed_status == TL_OK || retry ? kEverything : r.synced;
    if (const std::string wrong = compare(id, must); !wrong.empty())
      r.breaches.push_back("reopened file: " + wrong);
    tl_close(id);
  }
  if (r.failed_status == TL_OK || retry) r.file = read_file(s.path);
  fs::remove(s.path);
  return r;
}

struct Mode {
  const char *name;
  int create_mode;
};
const Mode kModes[] = {{"window", 0}, {"share", TL_SHARE}};

struct Kind {
  const char *name;
  bool sticky;  // from the N-th allocation on
};
const Kind kKinds[] = {{"once_then_retried", false}, {"from_then_on", true}};

using WalkParam = std::tuple<Mode, Kind>;
class AllocationWalk : public ::testing::TestWithParam<WalkParam> {};

void PrintTo(const Mode &m, std::ostream *os) { *os << m.name; }
void PrintTo(const Kind &k, std::ostream *os) { *os << k.name; }

TEST_P(AllocationWalk, EveryFailureIsReportedAndChangesNothingElse) {
  const auto &[mode, kind] = GetParam();
  run_once(mode.create_mode, AllocPlan{}, false);  // process-wide state made once, unarmed
  const RunResult clean = run_once(mode.create_mode, AllocPlan{}, false);
  ASSERT_TRUE(clean.breaches.empty()) << clean.breaches.front();
  ASSERT_EQ(clean.failed_status, TL_OK) << clean.failed_step;
  ASSERT_GT(clean.counted, 0);

  std::map<int, long> statuses;
  long failed = 0, absorbed = 0, reopened = 0;
  for (long n = 1; n <= clean.counted; ++n) {
    const RunResult r = run_once(mode.create_mode, AllocPlan{n, kind.sticky}, !kind.sticky);
    for (const auto &breach : r.breaches)
      ADD_FAILURE() << "allocation " << n << " failing (first failure: " << r.failed_step << " = "
                    << r.failed_status << "): " << breach;
    if (!kind.sticky && r.breaches.empty()) {
      EXPECT_EQ(r.file, clean.file)
          << "allocation " << n << " failing (" << r.failed_step << ") changed the file";
    }
    if (std::getenv("TELVAR_FAULT_TRACE"))
      std::printf("  allocation %ld: %s = %d; %ld absorbed; reopened %d\n", n,
                  r.failed_step.c_str(), r.failed_status, r.absorbed, r.reopened ? 1 : 0);
    if (r.failed_status != TL_OK) ++failed, ++statuses[r.failed_status];
    absorbed += r.absorbed;
    reopened += r.reopened ? 1 : 0;
  }
  std::printf("[alloc] %s %s: %ld allocations walked; %ld runs failed a call", mode.name, kind.name,
              clean.counted, failed);
  for (const auto &[status, count] : statuses) std::printf(" (%d x%ld)", status, count);
  std::printf("; %ld calls absorbed a failure; %ld files reopened\n", absorbed, reopened);
}

INSTANTIATE_TEST_SUITE_P(Session, AllocationWalk,
                         ::testing::Combine(::testing::ValuesIn(kModes),
                                            ::testing::ValuesIn(kKinds)),
                         [](const ::testing::TestParamInfo<WalkParam> &info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
