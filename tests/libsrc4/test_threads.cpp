// Threads calling the library at once: every exported call of every
// interface holds one process-wide lock, so threads may share datasets or
// keep their own.  Built also with ThreadSanitizer (./build.sh test --tsan),
// which reports any state of the library touched by two threads without
// the lock between them; the checks here catch lost or mixed-up values in
// every build.
//
// The threads synchronise with each other through nothing but the library
// (no mutex or barrier of the test between their calls), so that a call
// that forgot the lock shows as a race rather than being ordered by the
// test.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "telvar.h"
#include "test_util.h"

extern "C" {
int tf_get_var1_int_(const int *, const int *, const int *, int *);
int tf_inq_varid_(const int *, const char *, int *, std::size_t);
void tlvgt1_(const int *, const int *, const int *, void *, int *);
}

namespace {

constexpr int kThreads = 4;
constexpr int kSlice = 8;  // values of the fixed variable each thread owns

// Rounds each thread makes: $TELVAR_THREAD_ROUNDS, 60 by default.
int rounds() {
  const char *text = std::getenv("TELVAR_THREAD_ROUNDS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 60;
}

// The value thread t writes at position i in round r.
int value_of(int t, int r, int i) { return t * 1000000 + r * 100 + i; }

// A dataset all threads share: a fixed variable of a slice per thread, a
// record variable they append to in turn, an attribute per thread.
struct SharedDataset {
  int tlid = -1;
  int fixed = -1;
  int records = -1;
};

SharedDataset make_shared(const std::string &path, int mode) {
  SharedDataset d;
  EXPECT_EQ(tl_create(path.c_str(), mode, &d.tlid), TL_OK);
  int n = -1, rec = -1;
  EXPECT_EQ(tl_def_dim(d.tlid, "n", kThreads * kSlice, &n), TL_OK);
  EXPECT_EQ(tl_def_dim(d.tlid, "rec", TL_UNLIMITED, &rec), TL_OK);
  EXPECT_EQ(tl_def_var(d.tlid, "fixed", TL_INT, 1, &n, &d.fixed), TL_OK);
  EXPECT_EQ(tl_def_var(d.tlid, "records", TL_INT, 1, &rec, &d.records), TL_OK);
  for (int t = 0; t < kThreads; ++t) {
    const int zero = 0;
    const std::string name = "thread" + std::to_string(t);
    EXPECT_EQ(tl_put_att_int(d.tlid, d.fixed, name.c_str(), TL_INT, 1, &zero), TL_OK);
  }
  EXPECT_EQ(tl_enddef(d.tlid), TL_OK);
  return d;
}

// What one thread saw go wrong: counted, and the first few described.
struct Faults {
  int count = 0;
  std::vector<std::string> first;
  void add(const std::string &what) {
    if (count++ < 5) first.push_back(what);
  }
};

#define CHECK_OK(faults, call)                                                            \
  do {                                                                                    \
    const int status_ = (call);                                                           \
    if (status_ != TL_OK) (faults).add(std::string(#call) + ": " + tl_strerror(status_)); \
  } while (0)

#define CHECK_EQ(faults, got, want)                                              \
  do {                                                                           \
    const long long got_ = (got), want_ = (want);                                \
    if (got_ != want_)                                                           \
      (faults).add(std::string(#got) + " = " + std::to_string(got_) + ", not " + \
                   std::to_string(want_));                                       \
  } while (0)

// Writes and reads back the thread's slice of the fixed variable, appends
// the thread's record of the round, sets its attribute, and asks about the
// dataset.
void use_shared(const SharedDataset &d, int t, int r, Faults &faults) {
  int values[kSlice], back[kSlice];
  for (int i = 0; i < kSlice; ++i) values[i] = value_of(t, r, i);
  const size_t start = static_cast<size_t>(t) * kSlice, count = kSlice;
  CHECK_OK(faults, tl_put_vara_int(d.tlid, d.fixed, &start, &count, values));
  CHECK_OK(faults, tl_get_vara_int(d.tlid, d.fixed, &start, &count, back));
  for (int i = 0; i < kSlice; ++i) CHECK_EQ(faults, back[i], values[i]);

  const size_t record = static_cast<size_t>(r) * kThreads + static_cast<size_t>(t);
  const int mark = value_of(t, r, 0);
  CHECK_OK(faults, tl_put_var1_int(d.tlid, d.records, &record, &mark));
  int read_mark = 0;
  CHECK_OK(faults, tl_get_var1_int(d.tlid, d.records, &record, &read_mark));
  CHECK_EQ(faults, read_mark, mark);

  const std::string name = "thread" + std::to_string(t);
  CHECK_OK(faults, tl_put_att_int(d.tlid, d.fixed, name.c_str(), TL_INT, 1, &r));
  int att = -1;
  CHECK_OK(faults, tl_get_att_int(d.tlid, d.fixed, name.c_str(), &att));
  CHECK_EQ(faults, att, r);

  int varid = -1, dimid = -1;
  size_t records = 0;
  CHECK_OK(faults, tl_inq_varid(d.tlid, "records", &varid));
  CHECK_EQ(faults, varid, d.records);
  CHECK_OK(faults, tl_inq_dimid(d.tlid, "rec", &dimid));
  CHECK_OK(faults, tl_inq_dimlen(d.tlid, dimid, &records));
  if (records <= record) faults.add("the record dimension lost a record");
  if (r % 8 == 7) CHECK_OK(faults, tl_sync(d.tlid));
}

// The older interfaces on a shared dataset: the version-2 C calls, the
// Fortran entries and the version-2 Fortran routines read the slice the
// thread wrote last.
void use_older_interfaces(const SharedDataset &d, int t, int r, Faults &faults) {
  const long index = static_cast<long>(t) * kSlice + 1;
  int value = -1;
  CHECK_EQ(faults, tlvarid(d.tlid, "fixed"), d.fixed);
  CHECK_EQ(faults, tlvarget1(d.tlid, d.fixed, &index, &value), 0);
  CHECK_EQ(faults, value, value_of(t, r, 1));

  int fvarid = 0;
  CHECK_OK(faults, tf_inq_varid_(&d.tlid, "fixed", &fvarid, 5));
  const int findex = t * kSlice + 3;  // Fortran: from 1
  CHECK_OK(faults, tf_get_var1_int_(&d.tlid, &fvarid, &findex, &value));
  CHECK_EQ(faults, value, value_of(t, r, 2));

  int rcode = -1;
  tlvgt1_(&d.tlid, &fvarid, &findex, &value, &rcode);
  CHECK_EQ(faults, rcode, 0);
  CHECK_EQ(faults, value, value_of(t, r, 2));

  // A failure reported through tl_advise (silent: tlopts is 0).
  CHECK_EQ(faults, tlvarid(d.tlid, "no such variable"), -1);
}

// A dataset of the thread's own, start to end: created, defined, written,
// closed, opened again and read.  Enhanced ones get a group and a
// compressed variable; classic ones go through the classic face.
void own_dataset(const std::string &path, int t, int r, Faults &faults) {
  const bool enhanced = r % 2 == 0;
  int values[kSlice], back[kSlice];
  for (int i = 0; i < kSlice; ++i) values[i] = value_of(t, r, i);
  const size_t start = 0, count = kSlice;
  int id = -1, dim = -1, var = -1;
  if (enhanced) {
    CHECK_OK(faults, tl_create(path.c_str(), TL_CLOBBER | TL_ENHANCED, &id));
    int group = -1;
    CHECK_OK(faults, tl_def_grp(id, "inner", &group));
    CHECK_OK(faults, tl_def_dim(group, "x", kSlice, &dim));
    CHECK_OK(faults, tl_def_var(group, "v", TL_INT, 1, &dim, &var));
    CHECK_OK(faults, tl_def_var_deflate(group, var, 1, 1, 4));
    CHECK_OK(faults, tl_put_att_text(group, var, "units", 1, "m"));
    CHECK_OK(faults, tl_enddef(id));
    CHECK_OK(faults, tl_put_vara_int(group, var, &start, &count, values));
    CHECK_OK(faults, tl_close(id));
    CHECK_OK(faults, tl_open(path.c_str(), TL_READONLY, &id));
    CHECK_OK(faults, tl_inq_grp_tlid(id, "inner", &group));
    CHECK_OK(faults, tl_inq_varid(group, "v", &var));
    CHECK_OK(faults, tl_get_vara_int(group, var, &start, &count, back));
    CHECK_OK(faults, tl_close(id));
  } else {
    CHECK_OK(faults, tl3_create(path.c_str(), TL_CLOBBER, &id));
    CHECK_OK(faults, tl3_def_dim(id, "x", kSlice, &dim));
    CHECK_OK(faults, tl3_def_var(id, "v", TL_INT, 1, &dim, &var));
    CHECK_OK(faults, tl3_enddef(id));
    CHECK_OK(faults, tl3_put_vara_int(id, var, &start, &count, values));
    CHECK_OK(faults, tl3_close(id));
    CHECK_OK(faults, tl3_open(path.c_str(), TL_READONLY, &id));
    CHECK_OK(faults, tl3_inq_varid(id, "v", &var));
    CHECK_OK(faults, tl3_get_vara_int(id, var, &start, &count, back));
    CHECK_OK(faults, tl3_close(id));
  }
  for (int i = 0; i < kSlice; ++i) CHECK_EQ(faults, back[i], values[i]);
}

// The process-wide settings and messages: the chunk cache's defaults (set
// to what they are), the default format, the texts of statuses.
void use_process_settings(size_t cache, size_t elements, float preemption, Faults &faults) {
  CHECK_OK(faults, tl_set_chunk_cache(cache, elements, preemption));
  size_t got_cache = 0, got_elements = 0;
  float got_preemption = 0;
  CHECK_OK(faults, tl_get_chunk_cache(&got_cache, &got_elements, &got_preemption));
  CHECK_EQ(faults, got_cache, cache);
  int old_format = -1;
  CHECK_OK(faults, tl_set_default_format(TL_FORMAT_CLASSIC, &old_format));
  CHECK_EQ(faults, old_format, TL_FORMAT_CLASSIC);
  if (std::string(tl_errmsg(TL_ERR_BAD_ID)) != tl_strerror(TL_ERR_BAD_ID))
    faults.add("tl_errmsg differs from tl_strerror");
  int ignored = 0;
  CHECK_EQ(faults, tl_inq_ndims(-12345, &ignored), TL_ERR_BAD_ID);
}

struct Hammering {
  SharedDataset classic, enhanced;
  std::vector<std::vector<std::string>> paths;  // per thread, per round
  size_t cache = 0, elements = 0;
  float preemption = 0;
  int rounds = 0;
};

void work(const Hammering &run, int t, Faults &faults) {
  for (int r = 0; r < run.rounds; ++r) {
    use_shared(run.classic, t, r, faults);
    use_shared(run.enhanced, t, r, faults);
    use_older_interfaces(r % 2 ? run.classic : run.enhanced, t, r, faults);
    if (r % 4 == t % 4) own_dataset(run.paths[t][r], t, r, faults);
    use_process_settings(run.cache, run.elements, run.preemption, faults);
  }
}

// Reads what every thread left in a shared dataset: its last slice, every
// record of every round, its attribute.
void check_shared(const SharedDataset &d, int rounds) {
  int fixed[kThreads * kSlice];
  ASSERT_EQ(tl_get_var_int(d.tlid, d.fixed, fixed), TL_OK);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kSlice; ++i) EXPECT_EQ(fixed[t * kSlice + i], value_of(t, rounds - 1, i));
    int att = -1;
    EXPECT_EQ(tl_get_att_int(d.tlid, d.fixed, ("thread" + std::to_string(t)).c_str(), &att), TL_OK);
    EXPECT_EQ(att, rounds - 1);
  }
  std::vector<int> records(static_cast<size_t>(rounds) * kThreads);
  ASSERT_EQ(tl_get_var_int(d.tlid, d.records, records.data()), TL_OK);
  for (int r = 0; r < rounds; ++r)
    for (int t = 0; t < kThreads; ++t)
      EXPECT_EQ(records[static_cast<size_t>(r) * kThreads + t], value_of(t, r, 0))
          << "record of thread " << t << " in round " << r;
}

// Several threads hammer two shared datasets (classic and enhanced) and
// datasets of their own, through every interface.  The test's own thread
// is one of them: it made the first calls of the process, so the others
// arrive while it is calling.
TEST(Threads, SharedAndOwnDatasets) {
  Hammering run;
  run.rounds = rounds();
  run.classic = make_shared(telvar::testing::temp_path("shared-classic"), TL_CLOBBER);
  run.enhanced =
      make_shared(telvar::testing::temp_path("shared-enhanced"), TL_CLOBBER | TL_ENHANCED);
  ASSERT_EQ(tl_get_chunk_cache(&run.cache, &run.elements, &run.preemption), TL_OK);
  run.paths.resize(kThreads);
  for (int t = 0; t < kThreads; ++t)
    for (int r = 0; r < run.rounds; ++r)
      run.paths[t].push_back(telvar::testing::temp_path("own-" + std::to_string(t)));

  std::vector<Faults> faults(kThreads);
  std::vector<std::thread> others;
  for (int t = 1; t < kThreads; ++t)
    others.emplace_back([&run, &faults, t] { work(run, t, faults[t]); });
  work(run, 0, faults[0]);
  for (std::thread &other : others) other.join();

  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(faults[t].count, 0) << "thread " << t;
    for (const std::string &what : faults[t].first) ADD_FAILURE() << "thread " << t << ": " << what;
  }
  check_shared(run.classic, run.rounds);
  check_shared(run.enhanced, run.rounds);
  EXPECT_EQ(tl_close(run.classic.tlid), TL_OK);
  EXPECT_EQ(tl_close(run.enhanced.tlid), TL_OK);
}

// Threads that open, use and close the same file at once: the registry of
// open datasets and HDF5's own file sharing see arrivals and departures
// from every thread.
TEST(Threads, OpenAndCloseTheSameFile) {
  const std::string path = telvar::testing::temp_path("opened");
  {
    int id = -1, dim = -1, var = -1;
    ASSERT_EQ(tl_create(path.c_str(), TL_CLOBBER | TL_ENHANCED, &id), TL_OK);
    ASSERT_EQ(tl_def_dim(id, "x", 4, &dim), TL_OK);
    ASSERT_EQ(tl_def_var(id, "v", TL_DOUBLE, 1, &dim, &var), TL_OK);
    ASSERT_EQ(tl_enddef(id), TL_OK);
    const double values[4] = {1, 2, 3, 4};
    ASSERT_EQ(tl_put_var_double(id, var, values), TL_OK);
    ASSERT_EQ(tl_close(id), TL_OK);
  }
  const int opens = rounds() * 2;
  std::vector<Faults> faults(kThreads);
  auto reader = [&](int t) {
    for (int k = 0; k < opens; ++k) {
      int id = -1, var = -1;
      double values[4] = {};
      CHECK_OK(faults[t], tl_open(path.c_str(), TL_READONLY, &id));
      CHECK_OK(faults[t], tl_inq_varid(id, "v", &var));
      CHECK_OK(faults[t], tl_get_var_double(id, var, values));
      CHECK_EQ(faults[t], values[3], 4);
      CHECK_OK(faults[t], tl_close(id));
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(reader, t);
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(faults[t].count, 0) << "thread " << t;
    for (const std::string &what : faults[t].first) ADD_FAILURE() << "thread " << t << ": " << what;
  }
}

}  // namespace
