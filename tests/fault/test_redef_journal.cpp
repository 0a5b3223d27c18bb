// A redefinition that moves data, stopped at every write it makes: the
// N-th write is torn (half of its bytes reach the file) and nothing is
// written or deleted after it, as when the process is killed there.  After
// each stop tl_recover must bring the file back with every value and the
// old definitions or the new ones complete.  The random kills of
// test_redef_crash.cpp cover the moments between writes.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "libsrc/posixio.h"
#include "telvar.h"
#include "test_util.h"

namespace {

using telvar::tlio_default_syscalls;
using telvar::tlio_sys;
using telvar::testing::temp_path;

#define ASSERT_TL(call) ASSERT_EQ((call), TL_OK)

// Writes counted from arming; the one at `stop` is torn and every later
// write or deletion fails.
struct Stop {
  long writes = 0;
  long stop = 0;  // 0: never
  bool stopped() const { return stop > 0 && writes >= stop; }
};
Stop g_stop;

ssize_t stopping_pwrite(int fd, const void *buf, std::size_t n, off_t at) {
  if (g_stop.stopped()) {
    errno = EIO;
    return -1;
  }
  if (++g_stop.writes == g_stop.stop) {
    if (n > 1) (void)tlio_default_syscalls.pwrite(fd, buf, n / 2, at);
    errno = EIO;
    return -1;
  }
  return tlio_default_syscalls.pwrite(fd, buf, n, at);
}
int stopping_unlink(const char *path) {
  if (g_stop.stopped()) {
    errno = EIO;
    return -1;
  }
  return tlio_default_syscalls.unlink(path);
}

struct Armed {
  explicit Armed(long stop) {
    g_stop = Stop{0, stop};
    tlio_sys.pwrite = stopping_pwrite;
    tlio_sys.unlink = stopping_unlink;
  }
  ~Armed() { tlio_sys = tlio_default_syscalls; }
};

constexpr std::size_t kFixed = 300000;  // doubles: a move of several batches
constexpr std::size_t kRecords = 40, kWidth = 100;

double value(std::size_t i) { return static_cast<double>(i) + 0.5; }

void create(const std::string &path, std::size_t block) {
  int id = -1, n = -1, t = -1, w = -1, fixed = -1, records = -1;
  std::size_t hint = block;
  ASSERT_TL(tl__create(path.c_str(), TL_CLOBBER, 0, &hint, &id));
  ASSERT_TL(tl_def_dim(id, "n", kFixed, &n));
  ASSERT_TL(tl_def_dim(id, "t", TL_UNLIMITED, &t));
  ASSERT_TL(tl_def_dim(id, "w", kWidth, &w));
  ASSERT_TL(tl_def_var(id, "fixed", TL_DOUBLE, 1, &n, &fixed));
  const int dims[] = {t, w};
  ASSERT_TL(tl_def_var(id, "records", TL_DOUBLE, 2, dims, &records));
  ASSERT_TL(tl_enddef(id));
  std::vector<double> values(kFixed);
  for (std::size_t i = 0; i < kFixed; ++i) values[i] = value(i);
  ASSERT_TL(tl_put_var_double(id, fixed, values.data()));
  const std::size_t start[] = {0, 0}, count[] = {kRecords, kWidth};
  ASSERT_TL(tl_put_vara_double(id, records, start, count, values.data()));
  ASSERT_TL(tl_close(id));
}

// The redefinition: a long attribute, a fixed and a record variable.
int redefine(const std::string &path, std::size_t block) {
  int id = -1, one = -1, t = -1;
  std::size_t hint = block;
  if (const int s = tl__open(path.c_str(), TL_WRITE, &hint, &id); s != TL_OK) return s;
  const std::string note(700, 'n');
  int status = tl_redef(id);
  if (status == TL_OK) status = tl_put_att_text(id, TL_GLOBAL, "note", note.size(), note.c_str());
  if (status == TL_OK) status = tl_def_dim(id, "one", 3, &one);
  if (status == TL_OK) status = tl_def_var(id, "added", TL_INT, 1, &one, nullptr);
  if (status == TL_OK) status = tl_inq_unlimdim(id, &t);
  const int dims[] = {t, one};
  if (status == TL_OK) status = tl_def_var(id, "added_records", TL_SHORT, 2, dims, nullptr);
  if (status == TL_OK) status = tl_enddef(id);
  const int closed = status == TL_OK ? tl_close(id) : tl_abort(id);
  return status != TL_OK ? status : closed;
}

// Every value, and the definitions old or new and complete; true for new.
void check(const std::string &path, bool *is_new) {
  int id = -1, v = -1;
  ASSERT_TL(tl_open(path.c_str(), TL_READONLY, &id));
  std::vector<double> values(kFixed);
  ASSERT_TL(tl_inq_varid(id, "fixed", &v));
  ASSERT_TL(tl_get_var_double(id, v, values.data()));
  for (std::size_t i = 0; i < kFixed; ++i) ASSERT_EQ(values[i], value(i)) << "fixed " << i;
  ASSERT_TL(tl_inq_varid(id, "records", &v));
  ASSERT_TL(tl_get_var_double(id, v, values.data()));
  for (std::size_t i = 0; i < kRecords * kWidth; ++i)
    ASSERT_EQ(values[i], value(i)) << "record value " << i;
  *is_new = tl_inq_varid(id, "added", &v) == TL_OK;
  if (*is_new) {
    int added[3] = {};
    ASSERT_TL(tl_get_var_int(id, v, added));
    for (int a : added) ASSERT_EQ(a, TL_FILL_INT);
    ASSERT_TL(tl_inq_varid(id, "added_records", &v));
    std::vector<short> shorts(kRecords * 3);
    ASSERT_TL(tl_get_var_short(id, v, shorts.data()));
    for (short s : shorts) ASSERT_EQ(s, TL_FILL_SHORT);
  }
  ASSERT_TL(tl_close(id));
}

TEST(RedefJournal, AStopAtAnyWriteIsRecovered) {
  for (const std::size_t block : {std::size_t{0}, std::size_t{4096}}) {
    SCOPED_TRACE("block " + std::to_string(block));
    const std::string path = temp_path("redef-journal");
    ASSERT_NO_FATAL_FAILURE(create(path, block));
    long writes = 0;
    {
      Armed counting(0);
      ASSERT_TL(redefine(path, block));
      writes = g_stop.writes;
    }
    ASSERT_GT(writes, 10);
    int old_layouts = 0, new_layouts = 0;
    for (long stop = 1; stop <= writes && !HasFatalFailure(); ++stop) {
      SCOPED_TRACE("stopped at write " + std::to_string(stop) + " of " + std::to_string(writes));
      // The stopped dataset, whose abort could write nothing, still holds
      // the file it left: the trial makes a new one in its place.
      std::filesystem::remove(path);
      ASSERT_NO_FATAL_FAILURE(create(path, block));
      {
        Armed stopping(stop);
        EXPECT_NE(redefine(path, block), TL_OK);
      }
      int id = -1;
      const int opened = tl_open(path.c_str(), TL_READONLY, &id);
      if (opened == TL_OK) {
        ASSERT_TL(tl_close(id));
      } else {
        ASSERT_EQ(opened, TL_ERR_INTERRUPTED);
      }
      ASSERT_TL(tl_recover(path.c_str()));
      ASSERT_FALSE(std::filesystem::exists(path + ".journal"));
      bool is_new = false;
      ASSERT_NO_FATAL_FAILURE(check(path, &is_new));
      (is_new ? new_layouts : old_layouts) += 1;
    }
    // Stops before the journal was whole keep the old definitions; stops
    // after it finish the new ones.
    EXPECT_GT(old_layouts, 0);
    EXPECT_GT(new_layouts, 0);
    std::filesystem::remove(path);
  }
}

// A failure to make the journal changes nothing: the dataset stays in
// define mode with the file as it was.
TEST(RedefJournal, NoJournalNoChange) {
  const std::string path = temp_path("redef-no-journal");
  ASSERT_NO_FATAL_FAILURE(create(path, 0));
  const std::string journal = path + ".journal";
  std::filesystem::create_directory(journal);  // the journal cannot be made
  int id = -1, v = -1;
  ASSERT_TL(tl_open(path.c_str(), TL_WRITE, &id));
  ASSERT_TL(tl_redef(id));
  const std::string note(700, 'n');
  ASSERT_TL(tl_put_att_text(id, TL_GLOBAL, "note", note.size(), note.c_str()));
  EXPECT_NE(tl_enddef(id), TL_OK);
  EXPECT_EQ(tl_inq_varid(id, "fixed", &v), TL_OK);
  EXPECT_EQ(tl_abort(id), TL_OK);
  std::filesystem::remove(journal);
  bool is_new = true;
  ASSERT_NO_FATAL_FAILURE(check(path, &is_new));
  EXPECT_FALSE(is_new);
  std::filesystem::remove(path);
}

}  // namespace
