// Two processes on one file in share mode: a child appends records with
// TL_SHARE while the parent, on its own descriptor, polls the record count
// and reads the newest records.
//
// The reader learns the count in three ways, in turn: tl_sync (rereads
// the header), and a box or a single-value read of the record just past
// the count it knows (each rereads the count before refusing).  The one expected error is
// TL_ERR_INDEX_BOUND from such a read while the writer has not yet grown
// the count.  Records appear in the file count first, values after, so the
// newest record may still hold fill values (zeros with fill mode off), or,
// read while it is being written, values whose bytes come partly from the
// fill and partly from the value written; any record before it is
// complete.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fault/child_process.h"
#include "telvar.h"
#include "test_util.h"

namespace {

using telvar::testing::ChildProcess;
using telvar::testing::temp_path;

#define ASSERT_TL(call) ASSERT_EQ((call), TL_OK)

constexpr int kValuesVar = 0, kStampVar = 1;

int value_at(std::size_t record, std::size_t i) { return static_cast<int>(record * 100 + i + 1); }
double stamp_of(std::size_t record) { return static_cast<double>(record) + 0.5; }

template <class T>
T fill_value();
template <>
int fill_value<int>() {
  return TL_FILL_INT;
}
template <>
double fill_value<double>() {
  return TL_FILL_DOUBLE;
}

struct ShareCase {
  const char *name;
  int format_flags;  // at create: 0 or TL_OFFSET64
  bool fill;         // fill mode of the writer
  bool stamp;        // a second record variable (records interleaved)
  std::size_t records;
  std::size_t width;  // ints per record; 20000 takes the direct transfers
};

void PrintTo(const ShareCase &c, std::ostream *out) { *out << c.name; }

const ShareCase kCases[] = {
    {"classic_fill_two_vars", 0, true, true, 4000, 8},
    {"offset64_nofill_two_vars", TL_OFFSET64, false, true, 4000, 8},
    {"classic_fill_packed", 0, true, false, 4000, 8},
    {"classic_fill_wide_records", 0, true, true, 300, 20000},
};

void create_dataset(const std::string &path, const ShareCase &c) {
  int id = 0, time = 0, x = 0, v = -1;
  ASSERT_TL(tl_create(path.c_str(), TL_CLOBBER | c.format_flags, &id));
  ASSERT_TL(tl_def_dim(id, "time", TL_UNLIMITED, &time));
  ASSERT_TL(tl_def_dim(id, "x", c.width, &x));
  const int tx[2] = {time, x};
  ASSERT_TL(tl_def_var(id, "values", TL_INT, 2, tx, &v));
  if (c.stamp) {
    ASSERT_TL(tl_def_var(id, "stamp", TL_DOUBLE, 1, &time, &v));
  }
  ASSERT_TL(tl_close(id));
}

// The writer: one record at a time, the whole row, then the stamp.
int append_records(const std::string &path, const ShareCase &c) {
  int id = 0;
  if (tl_open(path.c_str(), TL_WRITE | TL_SHARE, &id) != TL_OK) return 10;
  if (!c.fill && tl_set_fill(id, TL_NOFILL, nullptr) != TL_OK) return 11;
  for (std::size_t r = 0; r < c.records; ++r) {
    std::vector<int> row(c.width);
    for (std::size_t i = 0; i < c.width; ++i) row[i] = value_at(r, i);
    const std::size_t start[2] = {r, 0}, count[2] = {1, c.width};
    if (tl_put_vara_int(id, kValuesVar, start, count, row.data()) != TL_OK) return 12;
    const double stamp = stamp_of(r);
    if (c.stamp && tl_put_var1_double(id, kStampVar, &r, &stamp) != TL_OK) return 13;
  }
  return tl_close(id) == TL_OK ? 0 : 14;
}

struct ReaderTally {
  std::size_t polls = 0;
  std::size_t count_changes = 0;
  std::size_t newest_incomplete = 0;  // polls that found the newest record without all its values
  std::size_t torn_values = 0;        // values read half old, half new
  std::size_t reads_past_count = 0;   // reads of an unknown record that succeeded
  std::map<int, std::size_t> errors;  // status -> times seen
};

class ShareReader {
 public:
  ShareReader(int id, const ShareCase &c, ReaderTally &tally) : id_(id), c_(c), tally_(tally) {}

  // One poll: learn the count, then check the newest two records.
  enum class Way { sync, box_past_count, value_past_count };

  void poll(Way way) {
    ++tally_.polls;
    if (way == Way::sync) {
      expect_status(tl_sync(id_), TL_OK);
      check_definitions();
    } else {
      read_past_count(way == Way::box_past_count);
    }
    std::size_t n = 0;
    expect_status(tl_inq_dimlen(id_, 0, &n), TL_OK);
    EXPECT_GE(n, known_) << "the record count went back";
    EXPECT_LE(n, c_.records) << "a record count nobody wrote";
    if (n != known_) ++tally_.count_changes;
    known_ = n;
    if (n >= 1) check_record(n - 1, false);
    if (n >= 2) check_record(n - 2, true);
  }

  std::size_t known() const { return known_; }

  // Every record, exactly.
  void check_all() {
    for (std::size_t r = 0; r < known_; ++r) check_record(r, true);
  }

 private:
  void expect_status(int status, int expected) {
    if (status != TL_OK) ++tally_.errors[status];
    EXPECT_EQ(status, expected) << tl_strerror(status);
  }

  void check_definitions() {
    int ndims = 0, nvars = 0, natts = 0, unlimited = -1;
    ASSERT_TL(tl_inq(id_, &ndims, &nvars, &natts, &unlimited));
    EXPECT_EQ(ndims, 2);
    EXPECT_EQ(nvars, c_.stamp ? 2 : 1);
    EXPECT_EQ(natts, 0);
    EXPECT_EQ(unlimited, 0);
  }

  // Record `known_` does not exist yet for this reader: the read either
  // finds it (the writer grew the count meanwhile) or is refused.
  void read_past_count(bool whole_row) {
    std::vector<int> row(c_.width);
    const std::size_t start[2] = {known_, 0}, count[2] = {1, whole_row ? c_.width : 1};
    const int status = whole_row ? tl_get_vara_int(id_, kValuesVar, start, count, row.data())
                                 : tl_get_var1_int(id_, kValuesVar, start, row.data());
    if (status == TL_OK) {
      ++tally_.reads_past_count;
      std::size_t unexpected = 0;
      for (std::size_t i = 0; i < count[1]; ++i)
        unexpected += allowed(row[i], value_at(known_, i)) ? 0 : 1;
      EXPECT_EQ(unexpected, 0u) << "record " << known_ << " holds bytes nobody wrote";
      return;
    }
    ++tally_.errors[status];
    EXPECT_EQ(status, TL_ERR_INDEX_BOUND) << tl_strerror(status);
  }

  // A value of a record that may be being written: reads and writes of a
  // file are not atomic against each other, so each byte may come from the
  // fill value (zero without fill) or from the value being written.
  template <class T>
  bool allowed(T value, T expected) const {
    const T fill = c_.fill ? fill_value<T>() : T{0};
    if (value == expected || value == fill) return true;
    unsigned char v[sizeof(T)], e[sizeof(T)], f[sizeof(T)];
    std::memcpy(v, &value, sizeof(T));
    std::memcpy(e, &expected, sizeof(T));
    std::memcpy(f, &fill, sizeof(T));
    for (std::size_t k = 0; k < sizeof(T); ++k)
      if (v[k] != e[k] && v[k] != f[k]) return false;
    ++tally_.torn_values;
    return true;
  }

  void check_record(std::size_t r, bool complete) {
    std::vector<int> row(c_.width);
    const std::size_t start[2] = {r, 0}, count[2] = {1, c_.width};
    expect_status(tl_get_vara_int(id_, kValuesVar, start, count, row.data()), TL_OK);
    double stamp = stamp_of(r);
    if (c_.stamp) expect_status(tl_get_var1_double(id_, kStampVar, &r, &stamp), TL_OK);
    bool exact = stamp == stamp_of(r);
    std::size_t unexpected = 0;
    for (std::size_t i = 0; i < c_.width; ++i) {
      exact = exact && row[i] == value_at(r, i);
      unexpected += allowed(row[i], value_at(r, i)) ? 0 : 1;
    }
    EXPECT_EQ(unexpected, 0u) << "record " << r << " holds bytes nobody wrote";
    EXPECT_TRUE(allowed(stamp, stamp_of(r))) << "record " << r << " stamp";
    if (complete) {
      EXPECT_TRUE(exact) << "record " << r << " is not complete";
    } else if (!exact) {
      ++tally_.newest_incomplete;
    }
  }

  int id_;
  const ShareCase &c_;
  ReaderTally &tally_;
  std::size_t known_ = 0;
};

std::string describe(const std::map<int, std::size_t> &errors) {
  std::string text;
  for (const auto &[status, times] : errors)
    text += " " + std::to_string(status) + " x" + std::to_string(times);
  return text.empty() ? " none" : text;
}

class ShareProcesses : public ::testing::TestWithParam<ShareCase> {};

TEST_P(ShareProcesses, ReaderSeesEveryRecordAndNothingHalfWritten) {
  const ShareCase &c = GetParam();
  const std::string path = temp_path(c.name);
  ASSERT_NO_FATAL_FAILURE(create_dataset(path, c));
  int id = 0, stale = 0;
  ASSERT_TL(tl_open(path.c_str(), TL_READONLY | TL_SHARE, &id));
  ASSERT_TL(tl_open(path.c_str(), TL_READONLY | TL_SHARE, &stale));
  ReaderTally tally;
  ShareReader reader(id, c, tally);
  {
    ChildProcess writer([&](const auto &) { return append_records(path, c); });
    ASSERT_TRUE(writer.started());
    constexpr ShareReader::Way kWays[] = {ShareReader::Way::sync, ShareReader::Way::box_past_count,
                                          ShareReader::Way::value_past_count};
    for (std::size_t turn = 0; writer.running() && !::testing::Test::HasFailure(); ++turn) {
      reader.poll(kWays[turn % 3]);
    }
    writer.wait();
    ASSERT_EQ(writer.exit_status(), 0) << "the writer failed";
  }
  // A handle opened before the first record knows no records: a read past
  // its count must look at the file's count again.
  const std::size_t last = c.records - 1;
  std::vector<int> row(c.width);
  const std::size_t start[2] = {last, 0}, count[2] = {1, c.width};
  EXPECT_EQ(tl_get_vara_int(stale, kValuesVar, start, count, row.data()), TL_OK);
  EXPECT_EQ(row.back(), value_at(last, c.width - 1));
  std::size_t stale_count = 0;
  EXPECT_EQ(tl_inq_dimlen(stale, 0, &stale_count), TL_OK);
  EXPECT_EQ(stale_count, c.records);
  ASSERT_TL(tl_close(stale));
  reader.poll(ShareReader::Way::sync);
  EXPECT_EQ(reader.known(), c.records);
  reader.check_all();
  ASSERT_TL(tl_close(id));
  std::printf(
      "share %s: %zu records, %zu polls, %zu count changes seen, %zu polls "
      "found the newest record before its values, %zu values read while being written, "
      "%zu reads past the known count, errors:%s\n",
      c.name, c.records, tally.polls, tally.count_changes, tally.newest_incomplete,
      tally.torn_values, tally.reads_past_count, describe(tally.errors).c_str());
  for (const auto &[status, times] : tally.errors)
    EXPECT_EQ(status, TL_ERR_INDEX_BOUND) << times << " times";
}

INSTANTIATE_TEST_SUITE_P(Writers, ShareProcesses, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
