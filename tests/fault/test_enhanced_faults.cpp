// An enhanced dataset session under I/O faults injected below HDF5, and
// under real limits.
//
// The walk runs one session (create, define, data, sync, redef with a new
// variable and attribute, more data, an attribute in data mode, sync, more
// records, close) once per position of a fault: the N-th read, write,
// truncate or flush of the file driver fails (EIO, or ENOSPC from then on,
// as a full disk).  Each run is a child process that leaves through exit(),
// so HDF5's state at exit is part of the test.  Every run must keep these
// rules:
//  - the public call during which the fault was injected returns an error;
//  - nothing crashes, also at exit; the dataset can be got rid of (close,
//    close again, abort) and no HDF5 identifier of it stays open;
//  - the file either refuses to open cleanly or shows every value synced
//    before the fault; when a close succeeded, it opens and shows
//    everything written.
// Then the real limits: writes beyond RLIMIT_FSIZE and on a full tmpfs.
//
// TELVAR_FAULT_TRACE=1 prints every run; TELVAR_FAULT_STRIDE=N walks every
// N-th position only (default 1: all of them).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fault/child_process.h"
#include "fault/hdf5_fault_driver.h"
#include "fault/limits.h"
#include "libsrc4/tl4hdf.h"
#include "telvar.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using telvar::testing::ChildProcess;
using telvar::testing::count_from_environment;
using telvar::testing::DriverPlan;
using telvar::testing::FaultDriver;
using telvar::testing::FileSizeLimit;
using telvar::testing::scratch_dir;
using telvar::testing::temp_path;
using telvar::testing::TinyTmpfs;
namespace td = telvar::testing;

// ---------------------------------------------------------------------------
// The session's data
// ---------------------------------------------------------------------------

constexpr std::size_t kX = 40, kY = 30;
constexpr int kTempVar = 0, kGridVar = 1, kNameVar = 2, kStepVar = 3, kExtraVar = 4;
// Records of "step" are gathered into chunks of this many before HDF5 gets them.
constexpr std::size_t kStepChunk = 4;

double temp_value(std::size_t record, std::size_t i) {
  return static_cast<double>(record * 100 + i) + 0.5;
}
int grid_value(std::size_t k) { return static_cast<int>(k * 7 % 1009); }
short extra_value(std::size_t i) { return static_cast<short>(3 * static_cast<int>(i) - 70); }
int step_value(std::size_t record) { return static_cast<int>(record * 3 + 1); }

struct Contents {
  bool laid_out = false;  // define mode was left once: the file has the definitions
  bool grid = false;
  bool names = false;
  std::size_t records = 0;
  bool extra_defined = false;
  bool extra = false;
  bool comment = false;  // the attribute written in data mode
};

std::string compare_contents(int id, const Contents &must) {
  if (!must.laid_out) return "";
  std::size_t numrecs = 0;
  if (tl_inq_dimlen(id, 0, &numrecs) != TL_OK) return "no record dimension";
  if (numrecs < must.records) return "record count " + std::to_string(numrecs);
  if (must.records > 0) {
    std::vector<double> temp(must.records * kX);
    const std::size_t start[] = {0, 0}, count[] = {must.records, kX};
    if (tl_get_vara_double(id, kTempVar, start, count, temp.data()) != TL_OK)
      return "temp unreadable";
    for (std::size_t r = 0; r < must.records; ++r)
      for (std::size_t i = 0; i < kX; ++i)
        if (temp[r * kX + i] != temp_value(r, i)) return "record " + std::to_string(r) + " wrong";
    std::vector<int> steps(must.records);
    if (tl_get_vara_int(id, kStepVar, start, count, steps.data()) != TL_OK)
      return "step unreadable";
    for (std::size_t r = 0; r < must.records; ++r)
      if (steps[r] != step_value(r)) return "step " + std::to_string(r) + " wrong";
  }
  std::vector<int> grid(kX * kY);
  if (must.grid && tl_get_var_int(id, kGridVar, grid.data()) != TL_OK) return "grid unreadable";
  for (std::size_t k = 0; must.grid && k < grid.size(); ++k)
    if (grid[k] != grid_value(k)) return "grid wrong";
  if (must.names) {
    char *names[2] = {nullptr, nullptr};
    if (tl_get_var_string(id, kNameVar, names) != TL_OK) return "names unreadable";
    const bool right = std::strcmp(names[0], "first") == 0 && std::strcmp(names[1], "second") == 0;
    tl_free_string(2, names);
    if (!right) return "names wrong";
  }
  int nvars = 0;
  if (tl_inq_nvars(id, &nvars) != TL_OK || (must.extra_defined && nvars < 5)) return "extra lost";
  std::vector<short> extra(kX);
  if (must.extra && tl_get_var_short(id, kExtraVar, extra.data()) != TL_OK)
    return "extra unreadable";
  for (std::size_t i = 0; must.extra && i < kX; ++i)
    if (extra[i] != extra_value(i)) return "extra wrong";
  std::size_t len = 0;
  if (must.extra_defined && tl_inq_attlen(id, TL_GLOBAL, "history", &len) != TL_OK)
    return "history lost";
  if (must.comment && tl_inq_attlen(id, kTempVar, "comment", &len) != TL_OK) return "comment lost";
  return "";
}

// ---------------------------------------------------------------------------
// The session
// ---------------------------------------------------------------------------

struct Session {
  std::string path;
  int id = -1;
  Contents written, synced;
  int failed_status = TL_OK;
  std::string failed_call;
  std::vector<std::string> breaches;
  const FaultDriver *faults = nullptr;

  long hits() const { return faults ? faults->hits() : 0; }
  int judge(const char *what, long hits_before, int status) {
    if (hits() > hits_before && status == TL_OK && !deleted_its_file(what))
      breaches.push_back(std::string(what) + " saw an injected failure and returned TL_OK");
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
  // An abort that deletes a file still in its first define mode may ignore
  // a failure of that file: nothing of it is kept.
  bool deleted_its_file(const char *what) const {
    return std::strncmp(what, "tl_abort", 8) == 0 && !fs::exists(path);
  }
};

#define SESSION_CALL(s, expr)                                                         \
  do {                                                                                \
    const long hits_before_ = (s).hits();                                             \
    if (const int status_ = (s).judge(#expr, hits_before_, (expr)); status_ != TL_OK) \
      return status_;                                                                 \
  } while (0)

int create_and_define(Session &s) {
  int time = 0, x = 0, y = 0, two = 0, v = 0;
  SESSION_CALL(s, tl_create(s.path.c_str(), TL_ENHANCED | TL_CLOBBER, &s.id));
  SESSION_CALL(s, tl_def_dim(s.id, "time", TL_UNLIMITED, &time));
  SESSION_CALL(s, tl_def_dim(s.id, "x", kX, &x));
  SESSION_CALL(s, tl_def_dim(s.id, "y", kY, &y));
  SESSION_CALL(s, tl_def_dim(s.id, "two", 2, &two));
  const int temp_dims[] = {time, x}, grid_dims[] = {y, x};
  SESSION_CALL(s, tl_def_var(s.id, "temp", TL_DOUBLE, 2, temp_dims, &v));
  // The default chunks of a compressed record variable: one record each,
  // so that no failed write of a chunk loses records synced in it before
  // (see RELIABILITY.md).
  SESSION_CALL(s, tl_def_var_deflate(s.id, v, 1, 1, 2));
  SESSION_CALL(s, tl_def_var(s.id, "grid", TL_INT, 2, grid_dims, &v));
  SESSION_CALL(s, tl_def_var(s.id, "names", TL_STRING, 1, &two, &v));
  SESSION_CALL(s, tl_def_var(s.id, "step", TL_INT, 1, &time, &v));
  SESSION_CALL(s, tl_def_var_chunking(s.id, v, TL_CHUNKED, &kStepChunk));
  SESSION_CALL(s, tl_put_att_text(s.id, kTempVar, "units", 1, "K"));
  return TL_OK;
}

int end_define_mode(Session &s) {
  SESSION_CALL(s, tl_enddef(s.id));
  return TL_OK;
}

int put_fixed(Session &s) {
  std::vector<int> grid(kX * kY);
  for (std::size_t k = 0; k < grid.size(); ++k) grid[k] = grid_value(k);
  SESSION_CALL(s, tl_put_var_int(s.id, kGridVar, grid.data()));
  const char *names[] = {"first", "second"};
  SESSION_CALL(s, tl_put_var_string(s.id, kNameVar, names));
  return TL_OK;
}

int put_records(Session &s, std::size_t first, std::size_t n) {
  std::vector<double> temp(n * kX);
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t i = 0; i < kX; ++i) temp[r * kX + i] = temp_value(first + r, i);
  const std::size_t start[] = {first, 0}, count[] = {n, kX};
  SESSION_CALL(s, tl_put_vara_double(s.id, kTempVar, start, count, temp.data()));
  // One record a call: gathered until its chunk is full or the next sync.
  for (std::size_t r = first; r < first + n; ++r) {
    const int step = step_value(r);
    SESSION_CALL(s, tl_put_var1_int(s.id, kStepVar, &r, &step));
  }
  return TL_OK;
}

int sync_dataset(Session &s) {
  SESSION_CALL(s, tl_sync(s.id));
  return TL_OK;
}

int redef_and_grow(Session &s) {
  const std::string history(300, 'h');
  int v = 0, x = 1;
  SESSION_CALL(s, tl_redef(s.id));
  SESSION_CALL(s, tl_put_att_text(s.id, TL_GLOBAL, "history", history.size(), history.data()));
  SESSION_CALL(s, tl_def_var(s.id, "extra", TL_SHORT, 1, &x, &v));
  SESSION_CALL(s, tl_enddef(s.id));
  return TL_OK;
}

int put_extra_and_comment(Session &s) {
  std::vector<short> extra(kX);
  for (std::size_t i = 0; i < kX; ++i) extra[i] = extra_value(i);
  SESSION_CALL(s, tl_put_var_short(s.id, kExtraVar, extra.data()));
  SESSION_CALL(s, tl_put_att_text(s.id, kTempVar, "comment", 7, "written"));
  return put_records(s, 3, 2);
}

int close_dataset(Session &s) {
  SESSION_CALL(s, tl_close(s.id));
  return TL_OK;
}

struct Step {
  int (*run)(Session &);
  void (*effect)(Contents &);
  bool syncs;
};

const Step kSession[] = {
    {create_and_define, [](Contents &) {}, false},
    {end_define_mode, [](Contents &c) { c.laid_out = true; }, true},
    {put_fixed, [](Contents &c) { c.grid = c.names = true; }, false},
    {[](Session &s) { return put_records(s, 0, 3); }, [](Contents &c) { c.records = 3; }, false},
    {sync_dataset, [](Contents &) {}, true},
    {redef_and_grow, [](Contents &c) { c.extra_defined = true; }, true},
    {put_extra_and_comment,
     [](Contents &c) {
       c.extra = c.comment = true;
       c.records = 5;
     },
     false},
    {sync_dataset, [](Contents &) {}, true},
    {[](Session &s) { return put_records(s, 5, 2); }, [](Contents &c) { c.records = 7; }, false},
    {close_dataset, [](Contents &) {}, true},
};

void run_session(Session &s) {
  for (const Step &step : kSession) {
    if (step.run(s) != TL_OK) return;
    step.effect(s.written);
    if (step.syncs) s.synced = s.written;
  }
}

enum class Ending { session_closed, closed, aborted, aborted_without_faults, released_by_failure };

Ending dispose(Session &s) {
  if (!s.still_open())
    return s.failed_status == TL_OK ? Ending::session_closed : Ending::released_by_failure;
  for (const char *what : {"tl_close after the failure", "tl_close again"}) {
    const long before = s.hits();
    if (s.judge(what, before, tl_close(s.id)) == TL_OK) return Ending::closed;
    if (!s.still_open()) return Ending::released_by_failure;
  }
  const long before = s.hits();
  if (s.judge("tl_abort after the failure", before, tl_abort(s.id)) == TL_OK)
    return Ending::aborted;
  if (!s.still_open()) return Ending::released_by_failure;
  FaultDriver::stop();
  if (const int status = tl_abort(s.id); status != TL_OK)
    s.breaches.push_back("abort without faults failed with " + std::to_string(status));
  return Ending::aborted_without_faults;
}

// HDF5 objects open anywhere, asked only while no file close failed (HDF5
// cannot list a file it freed in a failed close).
long open_hdf5_objects() { return static_cast<long>(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL)); }

// What one run reports to the parent.
enum Report : std::uint32_t {
  kHit = 1u << 0,              // a fault was injected
  kReopenRefused = 1u << 1,    // the file did not open afterwards
  kReopenComplete = 1u << 2,   // it opened and showed every value it had to
  kFailedFileClose = 1u << 3,  // HDF5 refused a file close in the run
  kClosedAtLast = 1u << 4,     // a close (or abort) finally succeeded
  kBreach = 1u << 5,
};

struct FaultKind {
  const char *name;
  unsigned calls;
  int error;
  bool sticky;
};

const FaultKind kKinds[] = {
    {"eio_once", td::kDriverAny, EIO, false},
    {"eio_from_then_on", td::kDriverAny, EIO, true},
    {"enospc_once_on_write", td::kDriverWrite, ENOSPC, false},
    {"enospc_from_then_on", td::kDriverWrite | td::kDriverTruncate | td::kDriverFlush, ENOSPC,
     true},
};

bool tracing() { return std::getenv("TELVAR_FAULT_TRACE") != nullptr; }

// The child's part of one run: a dataset of another file stays open all
// along, so HDF5 is not torn down and its open objects can be counted.
int run_child(const std::string &path, const FaultKind &kind, long position,
              const std::function<void(std::uint32_t)> &report) {
  const std::string keeper_path = path + ".keeper";
  int keeper = -1;
  if (tl_create(keeper_path.c_str(), TL_ENHANCED | TL_CLOBBER, &keeper) != TL_OK ||
      tl_enddef(keeper) != TL_OK)
    return 20;
  const long baseline = open_hdf5_objects();
  Session s;
  s.path = path;
  std::uint32_t flags = 0;
  long counted = 0;
  Ending ending;
  {
    FaultDriver faults(DriverPlan{path, kind.calls, position, kind.error, kind.sticky});
    s.faults = &faults;
    run_session(s);
    ending = dispose(s);
    counted = faults.counted();
    if (faults.hits() > 0) flags |= kHit;
    if (s.still_open()) s.breaches.push_back("the dataset is still open");
    FaultDriver::stop();
    if (telvar::hdf::has_failed_file_close()) {
      flags |= kFailedFileClose;
    } else if (open_hdf5_objects() != baseline) {
      s.breaches.push_back("HDF5 objects left open: " +
                           std::to_string(open_hdf5_objects() - baseline));
    }
    const bool finished =
        ending == Ending::session_closed || ending == Ending::closed || ending == Ending::aborted;
    if (finished) flags |= kClosedAtLast;
    Contents must = finished ? s.written : s.synced;
    if (ending == Ending::session_closed || ending == Ending::closed) must.laid_out = true;
    if (ending == Ending::aborted && !must.laid_out) must = Contents{};  // deleted
    int id = -1;
    const int reopened = tl_open(path.c_str(), TL_READONLY, &id);
    if (reopened == TL_OK) {
      const std::string mismatch = compare_contents(id, must);
      if (!mismatch.empty()) s.breaches.push_back("reopened: " + mismatch);
      if (tl_close(id) != TL_OK) s.breaches.push_back("close of the reopened file failed");
      flags |= kReopenComplete;
    } else {
      flags |= kReopenRefused;
      // A file that a close finished must open (an abort of a new file
      // deletes it).
      if ((ending == Ending::session_closed || ending == Ending::closed) && must.laid_out)
        s.breaches.push_back("a closed file does not open: " + std::to_string(reopened));
    }
  }
  if (tl_close(keeper) != TL_OK) s.breaches.push_back("the other dataset did not close");
  if (!s.breaches.empty()) flags |= kBreach;
  if (tracing() || !s.breaches.empty()) {
    std::fprintf(stderr, "[faults] %s at %ld: %s returned %d;", kind.name, position,
                 s.failed_call.c_str(), s.failed_status);
    for (const std::string &b : s.breaches) std::fprintf(stderr, " BREACH %s;", b.c_str());
    std::fprintf(stderr, "\n");
  }
  report(flags);
  report(static_cast<std::uint32_t>(s.failed_status));
  report(static_cast<std::uint32_t>(counted));
  fs::remove(keeper_path);
  std::exit(0);  // through the exit handlers
}

struct RunResult {
  bool clean_exit = false;
  std::uint32_t flags = 0;
  int failed_status = TL_OK;
  long counted = 0;
};

RunResult run_once(const FaultKind &kind, long position) {
  const std::string path = temp_path("enhanced-faults");
  ChildProcess child([&](const auto &report) { return run_child(path, kind, position, report); });
  RunResult result;
  if (!child.started()) return result;
  child.wait();
  result.clean_exit = !child.killed() && child.exit_status() == 0;
  const std::vector<std::uint32_t> reports = child.take_reports();
  if (reports.size() == 3) {
    result.flags = reports[0];
    result.failed_status = static_cast<int>(reports[1]);
    result.counted = static_cast<long>(reports[2]);
  } else {
    result.clean_exit = false;
  }
  fs::remove(path);
  return result;
}

class DriverFaults : public ::testing::TestWithParam<FaultKind> {};

TEST_P(DriverFaults, EveryPositionFailsCleanlyAndKeepsWhatWasSynced) {
  const FaultKind &kind = GetParam();
  const RunResult clean = run_once(kind, 0);
  ASSERT_TRUE(clean.clean_exit);
  ASSERT_EQ(clean.flags & (kHit | kBreach | kReopenRefused), 0u);
  ASSERT_EQ(clean.failed_status, TL_OK);
  ASSERT_GT(clean.counted, 0);
  const long stride = count_from_environment("TELVAR_FAULT_STRIDE", 1);
  long runs = 0, refused = 0, complete = 0, failed_closes = 0, breaches = 0, crashes = 0;
  std::map<int, long> statuses;
  for (long position = 1; position <= clean.counted; position += stride) {
    const RunResult r = run_once(kind, position);
    ++runs;
    EXPECT_TRUE(r.clean_exit) << "position " << position << ": the run crashed or did not report";
    if (!r.clean_exit) {
      ++crashes;
      continue;
    }
    EXPECT_TRUE(r.flags & kHit) << "position " << position;
    EXPECT_FALSE(r.flags & kBreach) << "position " << position;
    EXPECT_NE(r.failed_status, TL_OK) << "position " << position << ": the fault went unreported";
    ++statuses[r.failed_status];
    refused += (r.flags & kReopenRefused) != 0;
    complete += (r.flags & kReopenComplete) != 0;
    failed_closes += (r.flags & kFailedFileClose) != 0;
    breaches += (r.flags & kBreach) != 0;
  }
  std::string seen;
  for (const auto &[status, n] : statuses)
    seen += " " + std::to_string(status) + " x" + std::to_string(n);
  std::printf(
      "[faults] %s: %ld calls counted, %ld runs; failing call returned%s; reopen refused %ld, "
      "complete %ld; failed file closes %ld; breaches %ld; crashes %ld\n",
      kind.name, clean.counted, runs, seen.c_str(), refused, complete, failed_closes, breaches,
      crashes);
}

INSTANTIATE_TEST_SUITE_P(Walk, DriverFaults, ::testing::ValuesIn(kKinds),
                         [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Real limits
// ---------------------------------------------------------------------------

constexpr int kChunked = 0;            // storage of tl_def_var_chunking
constexpr std::size_t kLimitX = 1000;  // 8,000 bytes a record
constexpr std::size_t kMostRecords = 400;

double limit_value(std::size_t record, std::size_t i) {
  return static_cast<double>(record) * 1e4 + i;
}

struct Appended {
  int id = -1;
  int status = TL_OK;      // of the first call that failed
  std::size_t synced = 0;  // records synced before it
  std::size_t written = 0;
  int close_status = TL_OK;  // of the first close
};

// Appends records of a contiguous-in-chunks variable, syncing after each,
// until a call fails; then closes (and, when the close fails, aborts).
Appended append_until_failure(const std::string &path) {
  Appended a;
  int time = 0, x = 0, v = 0;
  if ((a.status = tl_create(path.c_str(), TL_ENHANCED | TL_CLOBBER, &a.id)) != TL_OK) return a;
  tl_def_dim(a.id, "time", TL_UNLIMITED, &time);
  tl_def_dim(a.id, "x", kLimitX, &x);
  const int dims[] = {time, x};
  tl_def_var(a.id, "v", TL_DOUBLE, 2, dims, &v);
  const std::size_t chunks[] = {1, kLimitX};
  tl_def_var_chunking(a.id, v, kChunked, chunks);
  if ((a.status = tl_enddef(a.id)) != TL_OK) return a;
  std::vector<double> row(kLimitX);
  for (std::size_t r = 0; r < kMostRecords; ++r) {
    for (std::size_t i = 0; i < kLimitX; ++i) row[i] = limit_value(r, i);
    const std::size_t start[] = {r, 0}, count[] = {1, kLimitX};
    if ((a.status = tl_put_vara_double(a.id, v, start, count, row.data())) != TL_OK) break;
    a.written = r + 1;
    if ((a.status = tl_sync(a.id)) != TL_OK) break;
    a.synced = r + 1;
  }
  return a;
}

// Whether the file is shorter than the end its (version 2) superblock
// records: HDF5 then refuses it as truncated.  It writes the superblock of
// a grown file even when writing the data at the new end failed.
bool truncated_for_hdf5(const std::string &path) {
  const std::vector<unsigned char> bytes = telvar::testing::read_file(path);
  constexpr std::size_t kEndOfFileAddress = 28;
  if (bytes.size() < kEndOfFileAddress + 8 || bytes[8] != 2) return false;
  std::uint64_t end = 0;
  for (int i = 7; i >= 0; --i)
    end = end << 8 | bytes[kEndOfFileAddress + static_cast<std::size_t>(i)];
  return end > bytes.size();
}

constexpr const char *kTruncated = "truncated";

// The synced records must read back; a file that does not open is
// accepted only when HDF5 refuses it as truncated.
std::string synced_records_right(const std::string &path, std::size_t synced) {
  int id = -1;
  if (const int status = tl_open(path.c_str(), TL_READONLY, &id); status != TL_OK)
    return truncated_for_hdf5(path) ? kTruncated : "open failed: " + std::to_string(status);
  std::size_t numrecs = 0;
  std::string problem;
  tl_inq_dimlen(id, 0, &numrecs);
  if (numrecs < synced) problem = "only " + std::to_string(numrecs) + " records";
  std::vector<double> rows(synced * kLimitX);
  const std::size_t start[] = {0, 0}, count[] = {synced, kLimitX};
  if (problem.empty() && tl_get_vara_double(id, 0, start, count, rows.data()) != TL_OK)
    problem = "unreadable";
  for (std::size_t k = 0; problem.empty() && k < rows.size(); ++k)
    if (rows[k] != limit_value(k / kLimitX, k % kLimitX))
      problem = "record " + std::to_string(k / kLimitX) + " wrong";
  tl_close(id);
  return problem;
}

// One limit in a child: appends until failure, reports the statuses and
// how many records were synced; then the limit is lifted and the file
// checked, also in the child (HDF5 may keep a file whose close failed).
struct LimitRun {
  bool clean_exit = false;
  int status = TL_OK, close_status = TL_OK;
  int cause_errno = 0;  // the system error below the failing call (tl_errcause)
  std::size_t synced = 0;
  std::string problem;
};

LimitRun run_limited(const std::string &path, const std::function<bool()> &set_limit,
                     const std::function<void()> &lift_limit) {
  LimitRun run;
  ChildProcess child([&](const auto &report) -> int {
    if (!set_limit()) std::exit(30);
    Appended a = append_until_failure(path);
    int cause_errno = 0;
    tl_errcause(&cause_errno);
    a.close_status = tl_close(a.id);
    if (a.close_status != TL_OK) tl_abort(a.id);
    lift_limit();
    const std::string problem =
        synced_records_right(path, a.close_status == TL_OK ? a.written : a.synced);
    report(static_cast<std::uint32_t>(a.status));
    report(static_cast<std::uint32_t>(a.close_status));
    report(static_cast<std::uint32_t>(a.synced));
    report(problem.empty() ? 0u : problem == kTruncated ? 2u : 1u);
    report(static_cast<std::uint32_t>(cause_errno));
    if (!problem.empty()) std::fprintf(stderr, "[limits] %s\n", problem.c_str());
    std::exit(0);
  });
  child.wait();
  const std::vector<std::uint32_t> reports = child.take_reports();
  run.clean_exit = !child.killed() && child.exit_status() == 0 && reports.size() == 5;
  if (reports.size() == 5) {
    run.cause_errno = static_cast<int>(reports[4]);
    run.status = static_cast<int>(reports[0]);
    run.close_status = static_cast<int>(reports[1]);
    run.synced = reports[2];
    run.problem = reports[3] == 0 ? "" : reports[3] == 2 ? kTruncated : "synced records not intact";
  }
  return run;
}

void expect_limit_reported(const LimitRun &run, const char *what, bool truncation_possible) {
  std::printf("[limits] %s: failing call %d, close %d, %zu records synced, %s\n", what, run.status,
              run.close_status, run.synced,
              run.problem.empty()         ? "all read back"
              : run.problem == kTruncated ? "HDF5 refuses the file as truncated"
                                          : run.problem.c_str());
  EXPECT_TRUE(run.clean_exit);
  EXPECT_NE(run.status, TL_OK) << "the limit was never reported";
  EXPECT_GT(run.synced, 0u);
  EXPECT_LT(run.synced, kMostRecords);
  if (truncation_possible && run.problem == kTruncated) return;
  EXPECT_EQ(run.problem, "");
}

TEST(EnhancedLimits, WritesBeyondTheFileSizeLimitAreReported) {
  const std::string path = temp_path("enhanced-fsize");
  FileSizeLimit *limit = nullptr;
  const LimitRun run = run_limited(
      path,
      [&] {
        limit = new FileSizeLimit(200 * 1024 + 1000);
        return limit->set();
      },
      [&] { limit->lift(); });
  // The write that crosses the limit is cut short: HDF5 then writes the
  // superblock of the grown file, and the file is left shorter than it says.
  expect_limit_reported(run, "RLIMIT_FSIZE", true);
  EXPECT_EQ(run.cause_errno, EFBIG);  // told below the library's status
  fs::remove(path);
}

TEST(EnhancedLimits, WritesOnAFullFileSystemFailAndSyncedRecordsSurvive) {
  TinyTmpfs tmpfs(scratch_dir() + "/enhanced-tmpfs", "size=256k");
  if (!tmpfs.mounted())
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(tmpfs.error())
                 << "): needs root or CAP_SYS_ADMIN";
  const std::string path = scratch_dir() + "/enhanced-tmpfs/full.h5";
  const LimitRun run = run_limited(
      path, [] { return true; }, [&] { tmpfs.grow(); });
  expect_limit_reported(run, "full tmpfs", false);
  EXPECT_EQ(run.cause_errno, ENOSPC);
}

}  // namespace
