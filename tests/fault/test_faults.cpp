// A whole dataset session under injected I/O faults, and under real limits.
//
// The walk runs one session (create, define, fixed and record data, a
// rename in data mode, a redef that moves the data, syncs, close) once per
// position of a fault: the N-th counted operating-system call of the file
// layer fails with EIO or ENOSPC, once or from then on, or reads and writes
// are cut short or interrupted.  Every run must keep these rules:
//  - a public call during which a fault was injected returns an error; cut
//    short or interrupted calls are absorbed instead, and such a run writes
//    the same bytes as a run without faults;
//  - the dataset can then be got rid of (close, close again, abort), and no
//    descriptor leaks;
//  - the file either refuses to open or holds every value synced before the
//    fault, and everything written when a close finally succeeded.
// A reader walks the same way over the finished file: a failed read must be
// reported, and a read that returns TL_OK must return the right values.
// Then the ends of a dataset's use whose failures were once reported as
// success, and the real limits: writes beyond RLIMIT_FSIZE (EFBIG) and on a
// full tmpfs (ENOSPC) must fail and keep what was synced.
//
// TELVAR_FAULT_TRACE=1 prints every run of the walks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "fault/fault_injection.h"
#include "fault/limits.h"
#include "telvar.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using telvar::testing::FaultInjector;
using telvar::testing::FaultPlan;
using telvar::testing::FileSizeLimit;
using telvar::testing::read_file;
using telvar::testing::scratch_dir;
using telvar::testing::temp_path;
using telvar::testing::TinyTmpfs;
namespace fi = telvar::testing;

// ---------------------------------------------------------------------------
// The session's data
// ---------------------------------------------------------------------------

constexpr std::size_t kX = 600;                 // temp values per record: records span blocks
constexpr std::size_t kRows = 3, kCols = 6000;  // grid: 72000 bytes, filled and written directly
constexpr std::size_t kGrid = kRows * kCols;
constexpr int kXDim = 1;
constexpr int kGridVar = 0, kTempVar = 1, kCountVar = 2, kExtraVar = 3;

double temp_value(std::size_t record, std::size_t i) {
  return static_cast<double>(record * 1000 + i) + 0.25;
}
int count_value(std::size_t record) { return static_cast<int>(100 + record); }
int grid_value(std::size_t k) { return static_cast<int>(k * 7 % 100003); }
short extra_value(std::size_t i) { return static_cast<short>(3 * static_cast<int>(i) - 700); }

// What a file holds, or must hold.
struct Contents {
  bool laid_out = false;        // define mode was left at least once
  bool grid = false;            // grid's values
  std::size_t records = 0;      // records 0 .. records - 1 of temp and count
  bool partial_record = false;  // and temp of the record after them
  bool renamed = false;         // count is called n
  bool extra_defined = false;   // the redef that grew the header and added extra
  bool extra = false;           // extra's values
};

bool grid_right(const std::vector<int> &grid) {
  for (std::size_t k = 0; k < kGrid; ++k)
    if (grid[k] != grid_value(k)) return false;
  return true;
}

bool extra_right(const std::vector<short> &extra) {
  for (std::size_t i = 0; i < kX; ++i)
    if (extra[i] != extra_value(i)) return false;
  return true;
}

// Records 0 .. complete - 1 of temp and count, and temp of the record after
// them when partial is set.
bool records_right(const std::vector<double> &temp, const std::vector<int> &count,
                   std::size_t complete, bool partial) {
  for (std::size_t r = 0; r < complete + (partial ? 1 : 0); ++r) {
    if (r < complete && count[r] != count_value(r)) return false;
    for (std::size_t i = 0; i < kX; ++i)
      if (temp[r * kX + i] != temp_value(r, i)) return false;
  }
  return true;
}

std::string compare_records(int id, const Contents &must) {
  const std::size_t least = must.records + (must.partial_record ? 1 : 0);
  std::size_t numrecs = 0;
  if (tl_inq_dimlen(id, 0, &numrecs) != TL_OK) return "no record dimension";
  if (numrecs < least)
    return "record count " + std::to_string(numrecs) + " < " + std::to_string(least);
  if (least == 0) return "";
  std::vector<double> temp(least * kX);
  std::vector<int> count(least);
  const std::size_t start[] = {0, 0}, edges[] = {least, kX};
  if (tl_get_vara_double(id, kTempVar, start, edges, temp.data()) != TL_OK)
    return "temp unreadable";
  // The count of a partial record may lie past the end of a file that was
  // never padded: only the complete records' counts must be there.
  const std::size_t count_edges[] = {must.records, kX};
  if (must.records > 0 && tl_get_vara_int(id, kCountVar, start, count_edges, count.data()) != TL_OK)
    return "count unreadable";
  return records_right(temp, count, must.records, must.partial_record) ? "" : "records wrong";
}

// Every value of `must` as read from an open dataset; empty when all match.
std::string compare_contents(int id, const Contents &must) {
  if (!must.laid_out) return "";
  if (const std::string records = compare_records(id, must); !records.empty()) return records;
  std::vector<int> grid(kGrid);
  if (must.grid && (tl_get_var_int(id, kGridVar, grid.data()) != TL_OK || !grid_right(grid)))
    return "grid wrong";
  char name[TL_MAX_NAME + 1] = {};
  if (must.renamed && (tl_inq_varname(id, kCountVar, name) != TL_OK || std::string(name) != "n"))
    return "rename lost";
  int nvars = 0;
  if (tl_inq_nvars(id, &nvars) != TL_OK || (must.extra_defined && nvars < 4)) return "extra lost";
  std::vector<short> extra(kX);
  if (must.extra && (tl_get_var_short(id, kExtraVar, extra.data()) != TL_OK || !extra_right(extra)))
    return "extra wrong";
  return "";
}

struct Reopened {
  int status = TL_OK;    // of the read-only open
  std::string mismatch;  // after a successful open: what differs from the expected contents
};

// With no dataset registered, tlid numbering starts again at file index 1.
constexpr int kFirstTlid = 1 << 16;

Reopened reopen_and_compare(const std::string &path, const Contents &must) {
  Reopened result;
  int id = -1;
  result.status = tl_open(path.c_str(), TL_READONLY, &id);
  if (result.status != TL_OK) return result;
  if (id != kFirstTlid) result.mismatch = "another dataset is still registered; ";
  result.mismatch += compare_contents(id, must);
  if (tl_close(id) != TL_OK) result.mismatch += " (and its close failed)";
  return result;
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

// ---------------------------------------------------------------------------
// The session
// ---------------------------------------------------------------------------

// One run: the dataset, what calls that returned TL_OK wrote, what was
// synced, and every breach of the rules.
// How a session opens its dataset.
struct SessionMode {
  const char *name;
  int create_mode;
  bool nofill;  // no prefill: records are not filled, and close pads the file
};

class Session {
 public:
  Session(std::string path, const SessionMode &mode, bool faults_absorbed)
      : path(std::move(path)), mode(mode), absorbed_(faults_absorbed) {}

  std::string path;
  SessionMode mode;
  int id = -1;
  Contents written, synced;
  std::vector<std::string> breaches;
  std::string failed_call;  // the first call that returned an error
  int failed_status = TL_OK;

  // The injector whose hits the calls are judged by; null: none.
  void watch(const FaultInjector *faults) { faults_ = faults; }
  long hits() const { return faults_ ? faults_->hits() : 0; }

  // Holds a call's status against the faults injected while it ran.
  int judge(const std::string &what, long hits_before, int status) {
    const bool hit = hits() > hits_before;
    if (hit && status == TL_OK && !absorbed_ && !deleted_its_file(what))
      breaches.push_back(what + " saw an injected failure and returned TL_OK");
    if (status != TL_OK && absorbed_)
      breaches.push_back(what + " failed with " + std::to_string(status) +
                         " though every fault could be absorbed");
    if (status != TL_OK && failed_status == TL_OK) {
      failed_status = status;
      failed_call = what;
    }
    return status;
  }

  bool still_open() const {
    return id >= 0 && tl_inq(id, nullptr, nullptr, nullptr, nullptr) != TL_ERR_BAD_ID;
  }

 private:
  // An abort that deletes the dataset's file may ignore a failed write or
  // close of that file: nothing of it is kept anyway.
  bool deleted_its_file(const std::string &what) const {
    return what.rfind("tl_abort", 0) == 0 && !fs::exists(path);
  }

  const FaultInjector *faults_ = nullptr;
  bool absorbed_;
};

// Runs one public call of a step; an error ends the step.
#define SESSION_CALL(s, expr)                                                         \
  do {                                                                                \
    const long hits_before_ = (s).hits();                                             \
    if (const int status_ = (s).judge(#expr, hits_before_, (expr)); status_ != TL_OK) \
      return status_;                                                                 \
  } while (0)

int create_and_define(Session &s) {
  int time = 0, x = 0, rows = 0, cols = 0, varid = 0;
  SESSION_CALL(s, tl_create(s.path.c_str(), TL_CLOBBER | s.mode.create_mode, &s.id));
  if (s.mode.nofill) SESSION_CALL(s, tl_set_fill(s.id, TL_NOFILL, nullptr));
  SESSION_CALL(s, tl_def_dim(s.id, "time", TL_UNLIMITED, &time));
  SESSION_CALL(s, tl_def_dim(s.id, "x", kX, &x));
  SESSION_CALL(s, tl_def_dim(s.id, "rows", kRows, &rows));
  SESSION_CALL(s, tl_def_dim(s.id, "cols", kCols, &cols));
  const int grid_dims[] = {rows, cols}, temp_dims[] = {time, x};
  SESSION_CALL(s, tl_def_var(s.id, "grid", TL_INT, 2, grid_dims, &varid));
  SESSION_CALL(s, tl_def_var(s.id, "temp", TL_DOUBLE, 2, temp_dims, &varid));
  SESSION_CALL(s, tl_def_var(s.id, "count", TL_INT, 1, &time, &varid));
  SESSION_CALL(s, tl_put_att_text(s.id, kTempVar, "units", 1, "K"));
  return TL_OK;
}

int end_define_mode(Session &s) {
  SESSION_CALL(s, tl_enddef(s.id));
  return TL_OK;
}

int put_grid(Session &s) {
  std::vector<int> grid(kGrid);
  for (std::size_t k = 0; k < kGrid; ++k) grid[k] = grid_value(k);
  SESSION_CALL(s, tl_put_var_int(s.id, kGridVar, grid.data()));
  return TL_OK;
}

int put_records(Session &s, std::size_t first, std::size_t n) {
  std::vector<double> temp(n * kX);
  std::vector<int> count(n);
  for (std::size_t r = 0; r < n; ++r) {
    count[r] = count_value(first + r);
    for (std::size_t i = 0; i < kX; ++i) temp[r * kX + i] = temp_value(first + r, i);
  }
  const std::size_t start[] = {first, 0}, edges[] = {n, kX};
  SESSION_CALL(s, tl_put_vara_double(s.id, kTempVar, start, edges, temp.data()));
  SESSION_CALL(s, tl_put_vara_int(s.id, kCountVar, start, edges, count.data()));
  return TL_OK;
}

int sync_dataset(Session &s) {
  SESSION_CALL(s, tl_sync(s.id));
  return TL_OK;
}

// A shorter name in data mode: the header is rewritten in place at the sync.
int rename_count(Session &s) {
  SESSION_CALL(s, tl_rename_var(s.id, kCountVar, "n"));
  return TL_OK;
}

// The header grows past the start of the data, so every fixed variable and
// every record moves towards the end of the file; extra gets fill values.
int redef_and_grow(Session &s) {
  const std::string history(400, 'h');
  int varid = 0;
  const int x = kXDim;
  SESSION_CALL(s, tl_redef(s.id));
  SESSION_CALL(s, tl_put_att_text(s.id, TL_GLOBAL, "history", history.size(), history.data()));
  SESSION_CALL(s, tl_def_var(s.id, "extra", TL_SHORT, 1, &x, &varid));
  SESSION_CALL(s, tl_enddef(s.id));
  return TL_OK;
}

int put_extra_and_record(Session &s) {
  std::vector<short> extra(kX);
  for (std::size_t i = 0; i < kX; ++i) extra[i] = extra_value(i);
  SESSION_CALL(s, tl_put_var_short(s.id, kExtraVar, extra.data()));
  return put_records(s, 7, 1);
}

// The last record gets temp only: without prefill the file then ends short
// of the record and close pads it.
int put_partial_record(Session &s) {
  std::vector<double> temp(kX);
  for (std::size_t i = 0; i < kX; ++i) temp[i] = temp_value(8, i);
  const std::size_t start[] = {8, 0}, edges[] = {1, kX};
  SESSION_CALL(s, tl_put_vara_double(s.id, kTempVar, start, edges, temp.data()));
  return TL_OK;
}

int close_dataset(Session &s) {
  SESSION_CALL(s, tl_close(s.id));
  return TL_OK;
}

struct Step {
  const char *name;
  int (*run)(Session &);
  void (*effect)(Contents &);  // what the step wrote once it succeeded
  bool syncs;                  // after it succeeded, everything written is in the file
};

void nothing(Contents &) {}

const Step kSession[] = {
    {"create and define", create_and_define, nothing, false},
    {"enddef", end_define_mode, [](Contents &c) { c.laid_out = true; }, true},
    {"put grid", put_grid, [](Contents &c) { c.grid = true; }, false},
    {"put records 0-2", [](Session &s) { return put_records(s, 0, 3); },
     [](Contents &c) { c.records = 3; }, false},
    {"sync", sync_dataset, nothing, true},
    {"rename in data mode", rename_count, [](Contents &c) { c.renamed = true; }, false},
    {"put records 3-4", [](Session &s) { return put_records(s, 3, 2); },
     [](Contents &c) { c.records = 5; }, false},
    {"sync header", sync_dataset, nothing, true},
    {"put records 5-6", [](Session &s) { return put_records(s, 5, 2); },
     [](Contents &c) { c.records = 7; }, false},
    {"redef with data moves", redef_and_grow, [](Contents &c) { c.extra_defined = true; }, true},
    {"put extra and record 7", put_extra_and_record,
     [](Contents &c) {
       c.extra = true;
       c.records = 8;
     },
     false},
    {"sync after moves", sync_dataset, nothing, true},
    {"put temp of record 8", put_partial_record, [](Contents &c) { c.partial_record = true; },
     false},
    {"close", close_dataset, nothing, true},
};

void run_session(Session &s) {
  for (const Step &step : kSession) {
    if (step.run(s) != TL_OK) return;
    step.effect(s.written);
    if (step.syncs) s.synced = s.written;
  }
}

// How the dataset was got rid of after the session.
enum class Ending {
  session_closed,          // the session's own close succeeded
  closed,                  // a close after the failure succeeded
  aborted,                 // an abort succeeded while the faults were still there
  aborted_without_faults,  // only an abort with the real calls back succeeded
  released_by_failure,     // a failing call already released it
};

const char *ending_name(Ending e) {
  switch (e) {
    case Ending::session_closed:
      return "session closed";
    case Ending::closed:
      return "closed after the failure";
    case Ending::aborted:
      return "aborted";
    case Ending::aborted_without_faults:
      return "aborted once the faults were gone";
    case Ending::released_by_failure:
      return "released by the failing call";
  }
  return "?";
}

int checked(Session &s, const char *what, const std::function<int()> &call) {
  const long hits_before = s.hits();
  return s.judge(what, hits_before, call());
}

// Close, close once more (a close that failed at the file size leaves the
// dataset open), abort; only then are the faults removed for a last abort.
Ending dispose(Session &s) {
  if (!s.still_open())
    return s.failed_status == TL_OK ? Ending::session_closed : Ending::released_by_failure;
  for (const char *what : {"tl_close after the failure", "tl_close again"}) {
    if (checked(s, what, [&] { return tl_close(s.id); }) == TL_OK) return Ending::closed;
    if (!s.still_open()) return Ending::released_by_failure;
  }
  if (checked(s, "tl_abort after the failure", [&] { return tl_abort(s.id); }) == TL_OK)
    return Ending::aborted;
  if (!s.still_open()) return Ending::released_by_failure;
  FaultInjector::restore();
  if (const int status = tl_abort(s.id); status != TL_OK)
    s.breaches.push_back("abort without faults failed with " + std::to_string(status));
  return Ending::aborted_without_faults;
}

// What the file must show after the ending: everything written when a close
// or an abort (which keeps data-mode data) succeeded, else what was synced.
Contents contents_after(const Session &s, Ending ending, bool *must_open) {
  const bool finished =
      ending == Ending::session_closed || ending == Ending::closed || ending == Ending::aborted;
  Contents must = finished ? s.written : s.synced;
  if (ending == Ending::session_closed || ending == Ending::closed) must.laid_out = true;
  // A created dataset that never left define mode is deleted by abort.
  *must_open = finished && must.laid_out;
  return must;
}

// ---------------------------------------------------------------------------
// Faults and their walk
// ---------------------------------------------------------------------------

struct FaultKind {
  const char *name;
  unsigned calls;  // the calls counted, see SyscallBit
  int error;
  bool sticky;          // from the N-th call on, as a full disk
  bool short_transfer;  // reads and writes move at most half the bytes asked
  bool absorbed;        // the layer must cope: the session succeeds
};

const FaultKind kKinds[] = {
    {"eio_once", fi::kAnyCall, EIO, false, false, false},
    {"eio_from_then_on", fi::kAnyCall, EIO, true, false, false},
    {"enospc_once_on_write", fi::kWrite, ENOSPC, false, false, false},
    {"enospc_from_then_on", fi::kWrite, ENOSPC, true, false, false},
    {"short_transfers_from_then_on", fi::kRead | fi::kWrite, 0, true, true, true},
    {"eintr_once", fi::kOpen | fi::kRead | fi::kWrite, EINTR, false, false, true},
};

struct RunResult {
  std::vector<std::string> breaches;
  int failed_status = TL_OK;
  std::string failed_call;
  Ending ending = Ending::session_closed;
  Reopened reopened;
  long counted = 0;       // calls counted by the plan
  std::string first_hit;  // the system call that failed first
  Bytes file;             // the file's bytes, for runs without failures
};

// Runs body under the faults of plan and gets rid of the dataset; the
// session holds the breaches so far.
RunResult run_under_faults(Session &s, const FaultPlan &plan, void (*body)(Session &)) {
  RunResult result;
  const std::size_t descriptors = open_descriptors();
  {
    FaultInjector faults(plan);
    s.watch(&faults);
    body(s);
    result.ending = dispose(s);
    result.counted = faults.counted();
    result.first_hit = faults.first_hit();
    s.watch(nullptr);
  }
  if (s.still_open()) s.breaches.push_back("the dataset is still open");
  if (open_descriptors() != descriptors) s.breaches.push_back("a descriptor leaked");
  result.failed_status = s.failed_status;
  result.failed_call = s.failed_call;
  return result;
}

RunResult run_once(const SessionMode &mode, const FaultPlan &plan, bool absorbed) {
  const std::string path = temp_path("faults");
  Session s(path, mode, absorbed);
  RunResult result = run_under_faults(s, plan, run_session);
  bool must_open = false;
  const Contents must = contents_after(s, result.ending, &must_open);
  result.reopened = reopen_and_compare(path, must);
  if (!result.reopened.mismatch.empty())
    s.breaches.push_back("reopened file: " + result.reopened.mismatch);
  if (must_open && result.reopened.status != TL_OK)
    s.breaches.push_back(std::string("the file does not open (") +
                         tl_strerror(result.reopened.status) + ") though the dataset was " +
                         ending_name(result.ending));
  result.breaches = s.breaches;
  if (s.failed_status == TL_OK) result.file = read_file(path);
  fs::remove(path);
  return result;
}

// Figures of one walk, for the record in tests/RELIABILITY.md.
struct Tally {
  long runs = 0, faulted_calls_failed = 0, sessions_completed = 0;
  long reopen_refused = 0, reopen_complete = 0, breaches = 0;
  std::map<int, long> statuses;
  std::map<std::string, long> endings;

  void add(const RunResult &r) {
    ++runs;
    if (r.failed_status != TL_OK) {
      ++faulted_calls_failed;
      ++statuses[r.failed_status];
    } else {
      ++sessions_completed;
    }
    ++endings[ending_name(r.ending)];
    if (r.reopened.status != TL_OK)
      ++reopen_refused;
    else if (r.reopened.mismatch.empty())
      ++reopen_complete;
    breaches += static_cast<long>(r.breaches.size());
  }

  void print(const std::string &name, long positions, bool reopened = true) const {
    std::printf("[faults] %s: %ld positions, %ld runs; first failing call returned", name.c_str(),
                positions, runs);
    for (const auto &[status, n] : statuses) std::printf(" %d x%ld", status, n);
    std::printf("; sessions completed %ld", sessions_completed);
    if (reopened)
      std::printf("; reopen refused %ld, all expected values %ld", reopen_refused, reopen_complete);
    std::printf("; breaches %ld\n", breaches);
    std::printf("[faults] %s endings:", name.c_str());
    for (const auto &[ending, n] : endings) std::printf(" %s x%ld;", ending.c_str(), n);
    std::printf("\n");
  }
};

const SessionMode kModes[] = {
    {"window", 0, false},
    {"share", TL_SHARE, false},
    {"window_nofill", 0, true},
};

// Names for the test listings, instead of the parameters' bytes.
void PrintTo(const SessionMode &mode, std::ostream *os) { *os << mode.name; }
void PrintTo(const FaultKind &kind, std::ostream *os) { *os << kind.name; }

// One line per run of a walk, with TELVAR_FAULT_TRACE set.
void trace(long position, const RunResult &r) {
  if (!std::getenv("TELVAR_FAULT_TRACE")) return;
  std::printf("  call %ld (%s): %s = %d; %s; reopen %d %s\n", position, r.first_hit.c_str(),
              r.failed_call.c_str(), r.failed_status, ending_name(r.ending), r.reopened.status,
              r.reopened.mismatch.c_str());
}

using WalkParam = std::tuple<SessionMode, FaultKind>;

class FaultWalk : public ::testing::TestWithParam<WalkParam> {};

TEST_P(FaultWalk, EveryInjectedFailureIsReportedAndSyncedDataSurvives) {
  const auto &[mode, kind] = GetParam();
  const RunResult clean = run_once(mode, FaultPlan{kind.calls, 0, 0, false, false}, false);
  ASSERT_TRUE(clean.breaches.empty()) << clean.breaches.front();
  ASSERT_EQ(clean.failed_status, TL_OK) << clean.failed_call;
  ASSERT_GT(clean.counted, 0);

  Tally tally;
  for (long n = 1; n <= clean.counted; ++n) {
    const FaultPlan plan{kind.calls, n, kind.error, kind.sticky, kind.short_transfer};
    const RunResult r = run_once(mode, plan, kind.absorbed);
    tally.add(r);
    trace(n, r);
    for (const auto &breach : r.breaches)
      ADD_FAILURE() << "fault at counted call " << n << " (" << r.first_hit
                    << "; first failure: " << r.failed_call << " = " << r.failed_status << "; "
                    << ending_name(r.ending) << "): " << breach;
    if (kind.absorbed && r.breaches.empty()) {
      EXPECT_EQ(r.file, clean.file) << "fault at counted call " << n << " changed the file";
    }
  }
  if (!kind.absorbed) {
    EXPECT_EQ(tally.faulted_calls_failed, tally.runs) << "some faults went unnoticed";
  }
  tally.print(::testing::UnitTest::GetInstance()->current_test_info()->name(), clean.counted);
}

std::string walk_name(const ::testing::TestParamInfo<WalkParam> &info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Session, FaultWalk,
                         ::testing::Combine(::testing::ValuesIn(kModes),
                                            ::testing::ValuesIn(kKinds)),
                         walk_name);

// ---------------------------------------------------------------------------
// A reader under faults: a failed read never passes for data
// ---------------------------------------------------------------------------

void expect_right(Session &s, const char *what, bool right) {
  if (!right) s.breaches.push_back(std::string(what) + " returned TL_OK with wrong values");
}

// Reads every variable of a finished session's file, rereads the header
// (tl_sync on a read-only dataset) and reads the records again.
int read_everything(Session &s) {
  SESSION_CALL(s, tl_open(s.path.c_str(), TL_READONLY | s.mode.create_mode, &s.id));
  std::vector<int> grid(kGrid);
  SESSION_CALL(s, tl_get_var_int(s.id, kGridVar, grid.data()));
  expect_right(s, "grid", grid_right(grid));
  std::vector<short> extra(kX);
  SESSION_CALL(s, tl_get_var_short(s.id, kExtraVar, extra.data()));
  expect_right(s, "extra", extra_right(extra));
  for (const bool reread : {false, true}) {
    if (reread) SESSION_CALL(s, tl_sync(s.id));
    std::vector<double> temp(9 * kX);
    std::vector<int> count(8);
    const std::size_t start[] = {0, 0}, edges[] = {9, kX}, count_edges[] = {8};
    SESSION_CALL(s, tl_get_vara_double(s.id, kTempVar, start, edges, temp.data()));
    SESSION_CALL(s, tl_get_vara_int(s.id, kCountVar, start, count_edges, count.data()));
    expect_right(s, reread ? "records after the header was reread" : "records",
                 records_right(temp, count, 8, true));
  }
  SESSION_CALL(s, tl_close(s.id));
  return TL_OK;
}

const FaultKind kReadKinds[] = {
    {"eio_once", fi::kAnyCall, EIO, false, false, false},
    {"eio_from_then_on", fi::kAnyCall, EIO, true, false, false},
    {"short_transfers_from_then_on", fi::kRead, 0, true, true, true},
    {"eintr_once", fi::kOpen | fi::kRead, EINTR, false, false, true},
};

class ReadWalk : public ::testing::TestWithParam<WalkParam> {};

TEST_P(ReadWalk, AFailedReadIsReportedAndNeverPassesForData) {
  const auto &[mode, kind] = GetParam();
  const std::string path = temp_path("read-walk");
  Session writer(path, mode, false);
  run_session(writer);
  ASSERT_EQ(writer.failed_status, TL_OK) << writer.failed_call;

  const auto read_once = [&](const FaultPlan &plan) {
    Session reader(path, mode, kind.absorbed);
    RunResult r = run_under_faults(reader, plan, [](Session &s) { read_everything(s); });
    r.breaches = reader.breaches;
    return r;
  };
  const RunResult clean = read_once(FaultPlan{kind.calls, 0, 0, false, false});
  ASSERT_TRUE(clean.breaches.empty()) << clean.breaches.front();
  ASSERT_GT(clean.counted, 0);
  Tally tally;
  for (long n = 1; n <= clean.counted; ++n) {
    const RunResult r =
        read_once(FaultPlan{kind.calls, n, kind.error, kind.sticky, kind.short_transfer});
    tally.add(r);
    trace(n, r);
    for (const auto &breach : r.breaches)
      ADD_FAILURE() << "fault at counted call " << n << " (" << r.first_hit << "): " << breach;
  }
  tally.print(::testing::UnitTest::GetInstance()->current_test_info()->name(), clean.counted,
              false);
  fs::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Reader, ReadWalk,
                         ::testing::Combine(::testing::Values(kModes[0], kModes[1]),
                                            ::testing::ValuesIn(kReadKinds)),
                         walk_name);

// ---------------------------------------------------------------------------
// Failures at the end of a dataset's use that were once reported as success
// ---------------------------------------------------------------------------

constexpr std::size_t kSmallX = 100;

int old_value(std::size_t record, std::size_t i) { return static_cast<int>(record * 1000 + i); }
int new_value(std::size_t i) { return -static_cast<int>(i) - 1; }

// Record 0 and 1 synced, then record 1 rewritten: the new values are only in
// the window, with no header change pending.  A second dataset stays open
// throughout, so that tlid numbering does not start again and a stale id
// cannot pass for a new dataset's.
class EndOfUse : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(tl_create(anchor_path_.c_str(), TL_CLOBBER, &anchor_), TL_OK);
    ASSERT_EQ(tl_enddef(anchor_), TL_OK);
    int time = 0, x = 0;
    ASSERT_EQ(tl_create(path_.c_str(), TL_CLOBBER, &id_), TL_OK);
    ASSERT_EQ(tl_def_dim(id_, "time", TL_UNLIMITED, &time), TL_OK);
    ASSERT_EQ(tl_def_dim(id_, "x", kSmallX, &x), TL_OK);
    const int dims[] = {time, x};
    ASSERT_EQ(tl_def_var(id_, "v", TL_INT, 2, dims, &var_), TL_OK);
    ASSERT_EQ(tl_enddef(id_), TL_OK);
    ASSERT_EQ(put_record(0, old_value), TL_OK);
    ASSERT_EQ(put_record(1, old_value), TL_OK);
    ASSERT_EQ(tl_sync(id_), TL_OK);
    ASSERT_EQ(put_record(1, [](std::size_t, std::size_t i) { return new_value(i); }), TL_OK);
  }
  void TearDown() override {
    FaultInjector::restore();
    if (tl_inq(id_, nullptr, nullptr, nullptr, nullptr) != TL_ERR_BAD_ID) tl_abort(id_);
    tl_close(anchor_);
    fs::remove(path_);
    fs::remove(anchor_path_);
  }

  int put_record(std::size_t record, int (*value)(std::size_t, std::size_t)) {
    std::vector<int> row(kSmallX);
    for (std::size_t i = 0; i < kSmallX; ++i) row[i] = value(record, i);
    const std::size_t start[] = {record, 0}, edges[] = {1, kSmallX};
    return tl_put_vara_int(id_, var_, start, edges, row.data());
  }

  // Record 0 intact, and record 1 holding the rewritten or the old values.
  void expect_file_holds(bool rewrite_kept) {
    int id = -1;
    ASSERT_EQ(tl_open(path_.c_str(), TL_READONLY, &id), TL_OK);
    std::vector<int> rows(2 * kSmallX);
    const std::size_t start[] = {0, 0}, edges[] = {2, kSmallX};
    EXPECT_EQ(tl_get_vara_int(id, 0, start, edges, rows.data()), TL_OK);
    for (std::size_t i = 0; i < kSmallX; ++i) {
      EXPECT_EQ(rows[i], old_value(0, i)) << i;
      EXPECT_EQ(rows[kSmallX + i], rewrite_kept ? new_value(i) : old_value(1, i)) << i;
    }
    EXPECT_EQ(tl_close(id), TL_OK);
  }

  // A released dataset's id names nothing, even once its descriptor is
  // handed out again.
  void expect_id_released() {
    EXPECT_EQ(tl_inq(id_, nullptr, nullptr, nullptr, nullptr), TL_ERR_BAD_ID);
    int other = -1;
    ASSERT_EQ(tl_open(anchor_path_.c_str(), TL_READONLY, &other), TL_OK);
    EXPECT_EQ(tl_inq(id_, nullptr, nullptr, nullptr, nullptr), TL_ERR_BAD_ID);
    EXPECT_EQ(tl_close(other), TL_OK);
  }

  const std::string path_ = temp_path("end-of-use");
  const std::string anchor_path_ = temp_path("anchor");
  int id_ = -1, anchor_ = -1, var_ = -1;
};

struct EndOfUseCase {
  const char *name;
  FaultPlan plan;
  int (*end)(int id);  // tl_close or tl_abort
  int expected;
  bool stays_open;    // the dataset is left open, and a second close works
  bool rewrite_kept;  // the rewritten record reached the file
};

const EndOfUseCase kEndOfUseCases[] = {
    {"close_reports_a_failing_close_of_the_descriptor",
     {fi::kClose, 1, EIO},
     tl_close,
     EIO,
     false,
     true},
    {"close_reports_a_write_out_that_fails_for_good",
     {fi::kWrite, 1, ENOSPC, true},
     tl_close,
     ENOSPC,
     false,
     false},
    {"abort_reports_a_failing_close_of_the_descriptor",
     {fi::kClose, 1, EIO},
     tl_abort,
     EIO,
     false,
     true},
    {"abort_reports_a_write_out_that_fails_for_good",
     {fi::kWrite, 1, ENOSPC, true},
     tl_abort,
     ENOSPC,
     false,
     false},
    {"close_failing_at_the_file_size_leaves_the_dataset_open",
     {fi::kFstat, 1, EIO},
     tl_close,
     EIO,
     true,
     true},
};

void PrintTo(const EndOfUseCase &c, std::ostream *os) { *os << c.name; }

class EndOfUseFaults : public EndOfUse, public ::testing::WithParamInterface<EndOfUseCase> {};

TEST_P(EndOfUseFaults, TheFailureIsReportedAndNothingSyncedIsLost) {
  const EndOfUseCase &c = GetParam();
  {
    FaultInjector faults(c.plan);
    EXPECT_EQ(c.end(id_), c.expected);
    EXPECT_GE(faults.hits(), 1);
  }
  if (c.stays_open) {
    EXPECT_EQ(tl_close(id_), TL_OK);
  } else {
    expect_id_released();
  }
  expect_file_holds(c.rewrite_kept);
}

INSTANTIATE_TEST_SUITE_P(Faults, EndOfUseFaults, ::testing::ValuesIn(kEndOfUseCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A failed create removes the file it made, and nothing else
// ---------------------------------------------------------------------------

struct FailedCreateCase {
  const char *name;
  int mode;
  bool existed;    // the path named a file before the create (TL_CLOBBER truncates it)
  FaultPlan plan;  // fails the create: inside the file layer, or at the header's write after it
};

const FailedCreateCase kFailedCreates[] = {
    {"new_file_failing_in_the_file_layer", 0, false, {fi::kFstat, 1, EIO}},
    {"new_file_failing_at_the_header_write", TL_SHARE, false, {fi::kWrite, 2, EIO}},
    {"clobbered_file_failing_in_the_file_layer", 0, true, {fi::kFstat, 1, EIO}},
    {"clobbered_file_failing_at_the_header_write", TL_SHARE, true, {fi::kWrite, 2, EIO}},
};

void PrintTo(const FailedCreateCase &c, std::ostream *os) { *os << c.name; }

class FailedCreate : public ::testing::TestWithParam<FailedCreateCase> {};

TEST_P(FailedCreate, RemovesOnlyAFileItMade) {
  const FailedCreateCase &c = GetParam();
  const std::string path = temp_path("failed-create");
  if (c.existed) telvar::testing::write_file(path, Bytes{'o', 'l', 'd'});
  const std::size_t descriptors = open_descriptors();
  int id = -1;
  {
    FaultInjector faults(c.plan);
    EXPECT_EQ(tl_create(path.c_str(), TL_CLOBBER | c.mode, &id), EIO);
    EXPECT_EQ(faults.hits(), 1);
  }
  EXPECT_EQ(open_descriptors(), descriptors);
  EXPECT_EQ(fs::exists(path), c.existed);
  // Nothing is registered: the next dataset gets the first tlid.
  ASSERT_EQ(tl_create(path.c_str(), TL_CLOBBER, &id), TL_OK);
  EXPECT_EQ(id, kFirstTlid);
  EXPECT_EQ(tl_abort(id), TL_OK);
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedCreate, ::testing::ValuesIn(kFailedCreates),
                         [](const auto &info) { return std::string(info.param.name); });

// Another process puts its own file at the path while the create is
// failing: the clean-up leaves that file alone.
TEST(FailedCreateRace, AFileThatTookThePathStays) {
  static std::string path, theirs;
  path = temp_path("raced");
  theirs = temp_path("theirs");
  telvar::testing::write_file(theirs, Bytes{'t', 'h', 'e', 'i', 'r', 's'});
  telvar::tlio_syscalls raced = telvar::tlio_default_syscalls;
  raced.pwrite = [](int, const void *, std::size_t, off_t) -> ssize_t {
    std::rename(theirs.c_str(), path.c_str());
    errno = ENOSPC;
    return -1;
  };
  int id = -1;
  telvar::tlio_sys = raced;
  const int status = tl_create(path.c_str(), TL_CLOBBER, &id);
  telvar::tlio_sys = telvar::tlio_default_syscalls;
  EXPECT_EQ(status, ENOSPC);
  EXPECT_EQ(read_file(path), (Bytes{'t', 'h', 'e', 'i', 'r', 's'}));
  fs::remove(path);
}

// The copy's end of define mode fails (a fixed variable over 2 GiB before
// record variables has no place in a version-1 file): that is what the
// copy reports, not the refusal of the data that would follow it.
TEST(Statuses, CopyVarReportsAFailedEndOfDefineMode) {
  const std::string in_path = temp_path("copy-in"), out_path = temp_path("copy-out");
  int in = -1, out = -1, rows = 0, cols = 0, time = 0, big = 0, rec = 0;
  ASSERT_EQ(tl_create(in_path.c_str(), TL_CLOBBER | TL_OFFSET64, &in), TL_OK);
  ASSERT_EQ(tl_set_fill(in, TL_NOFILL, nullptr), TL_OK);
  ASSERT_EQ(tl_def_dim(in, "rows", 3000, &rows), TL_OK);
  ASSERT_EQ(tl_def_dim(in, "cols", 1000000, &cols), TL_OK);
  const int dims[] = {rows, cols};
  ASSERT_EQ(tl_def_var(in, "big", TL_BYTE, 2, dims, &big), TL_OK);
  ASSERT_EQ(tl_enddef(in), TL_OK);
  ASSERT_EQ(tl_create(out_path.c_str(), TL_CLOBBER, &out), TL_OK);
  ASSERT_EQ(tl_def_dim(out, "rows", 3000, &rows), TL_OK);
  ASSERT_EQ(tl_def_dim(out, "cols", 1000000, &cols), TL_OK);
  ASSERT_EQ(tl_def_dim(out, "time", TL_UNLIMITED, &time), TL_OK);
  ASSERT_EQ(tl_def_var(out, "rec", TL_INT, 1, &time, &rec), TL_OK);
  ASSERT_EQ(tl_enddef(out), TL_OK);

  EXPECT_EQ(tl_copy_var(in, big, out), TL_ERR_VAR_SIZE);
  EXPECT_EQ(tl_abort(out), TL_OK);
  EXPECT_EQ(tl_abort(in), TL_OK);
  fs::remove(in_path);
  fs::remove(out_path);
}

// A file that should be gone but is not must not be reported as deleted.
TEST(Deletion, AFailingUnlinkIsReported) {
  const std::string path = temp_path("undeletable");
  int id = -1;
  ASSERT_EQ(tl_create(path.c_str(), TL_CLOBBER, &id), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);
  {
    FaultInjector faults(FaultPlan{fi::kUnlink, 1, EACCES});
    EXPECT_EQ(tl_delete(path.c_str()), EACCES);
  }
  EXPECT_TRUE(fs::exists(path));

  // Abort deletes a dataset that never left define mode.
  ASSERT_EQ(tl_create(path.c_str(), TL_CLOBBER, &id), TL_OK);
  {
    FaultInjector faults(FaultPlan{fi::kUnlink, 1, EACCES});
    EXPECT_EQ(tl_abort(id), EACCES);
  }
  EXPECT_EQ(tl_inq(id, nullptr, nullptr, nullptr, nullptr), TL_ERR_BAD_ID);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(tl_delete(path.c_str()), TL_OK);
  EXPECT_FALSE(fs::exists(path));
}

// ---------------------------------------------------------------------------
// Real limits: a file-size limit and a full file system
// ---------------------------------------------------------------------------

constexpr std::size_t kLimitX = 1000;  // 4000-byte records
constexpr std::size_t kMostRecords = 200;

int limit_value(std::size_t record, std::size_t i) { return static_cast<int>(record * 10000 + i); }

struct Appended {
  int id = -1;
  int status = TL_OK;       // of the first call that failed
  std::size_t synced = 0;   // records synced before it
  std::size_t written = 0;  // records whose put succeeded
};

// Appends records, syncing after each, until a call fails.
Appended append_until_failure(const std::string &path, int mode) {
  Appended a;
  int time = 0, x = 0, var = 0;
  if ((a.status = tl_create(path.c_str(), TL_CLOBBER | mode, &a.id)) != TL_OK) return a;
  if ((a.status = tl_def_dim(a.id, "time", TL_UNLIMITED, &time)) != TL_OK) return a;
  if ((a.status = tl_def_dim(a.id, "x", kLimitX, &x)) != TL_OK) return a;
  const int dims[] = {time, x};
  if ((a.status = tl_def_var(a.id, "v", TL_INT, 2, dims, &var)) != TL_OK) return a;
  if ((a.status = tl_enddef(a.id)) != TL_OK) return a;
  std::vector<int> row(kLimitX);
  for (std::size_t r = 0; r < kMostRecords; ++r) {
    for (std::size_t i = 0; i < kLimitX; ++i) row[i] = limit_value(r, i);
    const std::size_t start[] = {r, 0}, edges[] = {1, kLimitX};
    if ((a.status = tl_put_vara_int(a.id, var, start, edges, row.data())) != TL_OK) return a;
    a.written = r + 1;
    if ((a.status = tl_sync(a.id)) != TL_OK) return a;
    a.synced = r + 1;
  }
  return a;
}

bool is_open(int id) { return tl_inq(id, nullptr, nullptr, nullptr, nullptr) != TL_ERR_BAD_ID; }

// Under the limit: close, close again, abort; with the limit lifted, abort.
// True when a close or an abort succeeded under the limit: everything
// written must then be in the file.
bool get_rid_of(int id, const std::function<void()> &lift_limit) {
  bool finished = false;
  for (int attempt = 0; attempt < 2 && is_open(id); ++attempt) finished = tl_close(id) == TL_OK;
  if (is_open(id)) finished = tl_abort(id) == TL_OK;
  lift_limit();
  if (is_open(id)) {
    EXPECT_EQ(tl_abort(id), TL_OK);
  }
  return finished;
}

void expect_synced_records(const std::string &path, std::size_t synced) {
  int id = -1;
  ASSERT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK);
  std::size_t numrecs = 0;
  EXPECT_EQ(tl_inq_dimlen(id, 0, &numrecs), TL_OK);
  EXPECT_GE(numrecs, synced);
  std::vector<int> rows(synced * kLimitX);
  const std::size_t start[] = {0, 0}, edges[] = {synced, kLimitX};
  EXPECT_EQ(tl_get_vara_int(id, 0, start, edges, rows.data()), TL_OK);
  for (std::size_t r = 0; r < synced; ++r)
    for (std::size_t i = 0; i < kLimitX; ++i)
      ASSERT_EQ(rows[r * kLimitX + i], limit_value(r, i)) << "record " << r << " value " << i;
  EXPECT_EQ(tl_close(id), TL_OK);
}

const SessionMode kLimitModes[] = {{"window", 0, false}, {"share", TL_SHARE, false}};

TEST(RealLimits, WritesBeyondTheFileSizeLimitFailAndSyncedRecordsSurvive) {
  for (const SessionMode &mode : kLimitModes) {
    SCOPED_TRACE(mode.name);
    const std::string path = temp_path("fsize");
    Appended a;
    bool finished = false;
    {
      // Not a multiple of the record size: the write that crosses it is cut short first.
      FileSizeLimit limit(64 * 1024 + 1000);
      ASSERT_TRUE(limit.set()) << "cannot lower RLIMIT_FSIZE";
      a = append_until_failure(path, mode.create_mode);
      finished = get_rid_of(a.id, [&] { limit.lift(); });
    }
    std::printf("[limits] RLIMIT_FSIZE, %s: status %d after %zu synced records; %s\n", mode.name,
                a.status, a.synced, finished ? "closed" : "close failed");
    EXPECT_EQ(a.status, EFBIG);
    EXPECT_GT(a.synced, 0u);
    EXPECT_LT(a.synced, kMostRecords);
    expect_synced_records(path, finished ? a.written : a.synced);
    fs::remove(path);
  }
}

TEST(RealLimits, WritesOnAFullFileSystemFailAndSyncedRecordsSurvive) {
  TinyTmpfs tmpfs(scratch_dir() + "/tiny-tmpfs");
  if (!tmpfs.mounted())
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(tmpfs.error())
                 << "): needs root or CAP_SYS_ADMIN";
  for (const SessionMode &mode : kLimitModes) {
    SCOPED_TRACE(mode.name);
    const std::string path = scratch_dir() + "/tiny-tmpfs/full.tvl";
    const Appended a = append_until_failure(path, mode.create_mode);
    const bool finished = get_rid_of(a.id, [&] { tmpfs.grow(); });
    std::printf("[limits] full tmpfs, %s: status %d after %zu synced records; %s\n", mode.name,
                a.status, a.synced, finished ? "closed" : "close failed");
    EXPECT_EQ(a.status, ENOSPC);
    EXPECT_GT(a.synced, 0u);
    EXPECT_LT(a.synced, kMostRecords);
    expect_synced_records(path, finished ? a.written : a.synced);
    fs::remove(path);
    tmpfs.shrink();  // for the next mode
  }
}

}  // namespace
