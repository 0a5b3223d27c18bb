// telvar check: sound files pass, damaged ones are reported with what is
// wrong, and --repair restores the version byte of a header rewrite that
// was interrupted (made here through the file layer's fault seam) and
// touches nothing else, or finishes from its journal a change that moved
// data.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fault/fault_injection.h"
#include "telvar.h"
#include "test_util.h"

namespace {

using telvar::testing::read_file;
using telvar::testing::scratch_dir;
using telvar::testing::temp_path;
using telvar::testing::write_file;
namespace fi = telvar::testing;

using Outcome = telvar::testing::CommandOutcome;

Outcome run_telvar(const std::string &args) {
  return telvar::testing::run_command(std::string(TELVAR_COMMAND) + " " + args);
}

Outcome check(const std::string &path, bool repair = false) {
  return run_telvar(std::string("check ") + (repair ? "--repair " : "") + "'" + path + "'");
}

// The classic fixture: a fixed variable of kX values, a record variable of
// kX values per record and a small one, kRecords records; large enough
// that its data spans several blocks of the file layer.
constexpr std::size_t kX = 3000, kRecords = 3;

int grid_value(std::size_t i) { return static_cast<int>(i * 7 % 1009) - 500; }
double temp_value(std::size_t r, std::size_t i) { return static_cast<double>(r * 10000 + i) + 0.5; }

void make_classic(const std::string &path, int mode) {
  int id = -1, time = -1, x = -1, grid = -1, temp = -1, count = -1;
  ASSERT_EQ(tl_create(path.c_str(), mode, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "time", TL_UNLIMITED, &time), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", kX, &x), TL_OK);
  ASSERT_EQ(tl_def_var(id, "grid", TL_INT, 1, &x, &grid), TL_OK);
  const int temp_dims[] = {time, x};
  ASSERT_EQ(tl_def_var(id, "temp", TL_DOUBLE, 2, temp_dims, &temp), TL_OK);
  ASSERT_EQ(tl_def_var(id, "count", TL_SHORT, 1, &time, &count), TL_OK);
  ASSERT_EQ(tl_put_att_text(id, temp, "units", 1, "K"), TL_OK);
  ASSERT_EQ(tl_put_att_text(id, TL_GLOBAL, "title", 7, "fixture"), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  std::vector<int> g(kX);
  for (std::size_t i = 0; i < kX; ++i) g[i] = grid_value(i);
  ASSERT_EQ(tl_put_var_int(id, grid, g.data()), TL_OK);
  for (std::size_t r = 0; r < kRecords; ++r) {
    std::vector<double> t(kX);
    for (std::size_t i = 0; i < kX; ++i) t[i] = temp_value(r, i);
    const std::size_t start[] = {r, 0}, edges[] = {1, kX};
    ASSERT_EQ(tl_put_vara_double(id, temp, start, edges, t.data()), TL_OK);
    const short c = static_cast<short>(r + 1);
    ASSERT_EQ(tl_put_var1_short(id, count, start, &c), TL_OK);
  }
  ASSERT_EQ(tl_close(id), TL_OK);
}

// An enhanced fixture with a group, a compound, a variable-length type and
// strings, so that every kind of value passes through the check.
void make_enhanced(const std::string &path) {
  struct Pair {
    int a;
    double b;
  };
  int id = -1, g = -1, x = -1, pair = -1, vlen = -1, pairs = -1, lists = -1, names = -1;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_grp(id, "g", &g), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", 2, &x), TL_OK);
  ASSERT_EQ(tl_def_compound(id, sizeof(Pair), "pair", &pair), TL_OK);
  ASSERT_EQ(tl_insert_compound(id, pair, "a", offsetof(Pair, a), TL_INT), TL_OK);
  ASSERT_EQ(tl_insert_compound(id, pair, "b", offsetof(Pair, b), TL_DOUBLE), TL_OK);
  ASSERT_EQ(tl_def_vlen(id, "list", TL_INT, &vlen), TL_OK);
  ASSERT_EQ(tl_def_var(g, "pairs", pair, 1, &x, &pairs), TL_OK);
  ASSERT_EQ(tl_def_var(g, "lists", vlen, 1, &x, &lists), TL_OK);
  ASSERT_EQ(tl_def_var(id, "names", TL_STRING, 1, &x, &names), TL_OK);
  const char *title = "enhanced";
  ASSERT_EQ(tl_put_att(g, TL_GLOBAL, "title", TL_STRING, 1, &title), TL_OK);
  ASSERT_EQ(tl_enddef(id), TL_OK);
  const Pair p[] = {{1, 1.5}, {2, 2.5}};
  ASSERT_EQ(tl_put_var(g, pairs, p), TL_OK);
  int l0[] = {1, 2, 3}, l1[] = {4};
  const tl_vlen_t l[] = {{3, l0}, {1, l1}};
  ASSERT_EQ(tl_put_var(g, lists, l), TL_OK);
  const char *n[] = {"one", "two"};
  ASSERT_EQ(tl_put_var_string(id, names, n), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);
}

std::string make(const std::string &stem, int mode) {
  const std::string path = temp_path(stem);
  if (mode & TL_ENHANCED)
    make_enhanced(path);
  else
    make_classic(path, mode);
  return path;
}

TEST(ToolCheck, SoundFilesPass) {
  const struct {
    const char *name;
    int mode;
  } cases[] = {{"classic", TL_CLOBBER}, {"64bit", TL_OFFSET64}, {"enhanced", TL_ENHANCED}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = make(c.name, c.mode);
    const Outcome run = check(path);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("sound"), std::string::npos) << run.output;
    // --repair on a sound file is a check and changes nothing.
    const auto before = read_file(path);
    EXPECT_EQ(check(path, true).status, 0);
    EXPECT_EQ(read_file(path), before);
  }
}

// Cut the file: by how many bytes it is short, and where.
TEST(ToolCheck, TruncatedClassicFileIsDamaged) {
  const std::string full = make("whole", TL_CLOBBER);
  const auto bytes = read_file(full);
  const std::uintmax_t record = kX * 8 + 4;  // temp and count of one record
  const struct {
    std::size_t cut;
    const char *says;
  } cases[] = {
      {100, "100 bytes short of the end of its 3 records"},
      {record * kRecords + 4, "bytes short of the end of its fixed-size variables (grid"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.says);
    const std::string path = temp_path("cut");
    write_file(path, {bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(c.cut)});
    const Outcome run = check(path);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("damaged"), std::string::npos) << run.output;
  }
}

// Three deflated variables, the compressed bytes of the first and the last
// overwritten: each is reported with the library's message, and the one
// between them is read.
TEST(ToolCheck, EachDamagedVariableIsReported) {
  const std::string path = temp_path("deflated");
  constexpr std::size_t kLen = 1000;
  int id = -1, x = -1;
  ASSERT_EQ(tl_create(path.c_str(), TL_ENHANCED, &id), TL_OK);
  ASSERT_EQ(tl_def_dim(id, "x", kLen, &x), TL_OK);
  std::vector<int> values(kLen);
  for (std::size_t i = 0; i < kLen; ++i) values[i] = static_cast<int>(i % 17);
  for (const char *name : {"a", "b", "c"}) {
    int v = -1;
    ASSERT_EQ(tl_def_var(id, name, TL_INT, 1, &x, &v), TL_OK);
    ASSERT_EQ(tl_def_var_chunking(id, v, 0 /* chunked */, &kLen), TL_OK);
    ASSERT_EQ(tl_def_var_deflate(id, v, 0, 1, 1), TL_OK);
  }
  ASSERT_EQ(tl_enddef(id), TL_OK);
  for (int v = 0; v < 3; ++v) ASSERT_EQ(tl_put_var_int(id, v, values.data()), TL_OK);
  ASSERT_EQ(tl_close(id), TL_OK);
  const std::string corrupt = std::string(TELVAR_PYTHON) +
                              " -c \"import h5py, sys\n"
                              "f = h5py.File(sys.argv[1], 'r')\n"
                              "spots = [f[n].id.get_chunk_info(0) for n in ('a', 'c')]\n"
                              "f.close()\n"
                              "with open(sys.argv[1], 'r+b') as raw:\n"
                              "    for s in spots:\n"
                              "        raw.seek(s.byte_offset); raw.write(b'\\xff' * s.size)\" '" +
                              path + "'";
  ASSERT_EQ(std::system(corrupt.c_str()), 0);
  const Outcome run = check(path);
  EXPECT_EQ(run.status, 1) << run.output;
  for (const char *says :
       {"variable a: values at (0): ", "variable c: values at (0): ", "damaged: 2 problems"})
    EXPECT_NE(run.output.find(says), std::string::npos) << says << "\n" << run.output;
  EXPECT_EQ(run.output.find("variable b"), std::string::npos) << run.output;
}

TEST(ToolCheck, FilesThatAreNoDatasetAreDamaged) {
  const std::string text = temp_path("text");
  write_file(text, {'h', 'e', 'l', 'l', 'o', '\n'});
  const std::string empty = temp_path("empty");
  write_file(empty, {});
  for (const std::string &path : {text, empty}) {
    const Outcome run = check(path);
    EXPECT_EQ(run.status, 1) << path << run.output;
    EXPECT_NE(run.output.find("cannot be opened"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("damaged: 1 problem"), std::string::npos) << run.output;
  }
}

// A file that is missing or cannot be read is not called damaged.
TEST(ToolCheck, FilesThatCannotBeReadAreNotDamaged) {
  const std::string unreadable = temp_path("unreadable");
  write_file(unreadable, {'T', 'V', 'L', 1});
  ASSERT_EQ(0, chmod(unreadable.c_str(), 0));
  const bool root = geteuid() == 0;  // root reads it anyway
  for (const std::string &path : {temp_path("missing"), scratch_dir(), unreadable}) {
    if (root && path == unreadable) continue;
    const Outcome run = check(path);
    EXPECT_EQ(run.status, 1) << path << run.output;
    EXPECT_NE(run.output.find(path + ": cannot be opened: "), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("damaged"), std::string::npos) << run.output;
  }
}

TEST(ToolCheck, UsageErrors) {
  for (const char *args : {"check", "check --no-such-option f.tvl", "check a.tvl b.tvl"}) {
    const Outcome run = run_telvar(args);
    EXPECT_EQ(run.status, 2) << args << ": " << run.output;
  }
}

// ---------------------------------------------------------------------------
// Interrupted header rewrites
// ---------------------------------------------------------------------------

bool opens(const std::string &path) {
  int id = -1;
  if (tl_open(path.c_str(), TL_READONLY, &id) != TL_OK) return false;
  tl_close(id);
  return true;
}

// Every value of the fixture, under either name of the small record
// variable; empty when all are there.
std::string compare_values(const std::string &path) {
  int id = -1;
  if (tl_open(path.c_str(), TL_READONLY, &id) != TL_OK) return "does not open";
  std::vector<int> grid(kX);
  std::vector<double> temp(kRecords * kX);
  std::vector<short> count(kRecords);
  std::size_t records = 0;
  std::string wrong;
  if (tl_inq_dimlen(id, 0, &records) != TL_OK || records != kRecords) wrong = "records";
  if (tl_get_var_int(id, 0, grid.data()) != TL_OK || tl_get_var_double(id, 1, temp.data()) ||
      tl_get_var_short(id, 2, count.data()) != TL_OK)
    wrong = "unreadable";
  for (std::size_t i = 0; wrong.empty() && i < kX; ++i)
    if (grid[i] != grid_value(i)) wrong = "grid";
  for (std::size_t r = 0; wrong.empty() && r < kRecords; ++r) {
    if (count[r] != static_cast<short>(r + 1)) wrong = "count";
    for (std::size_t i = 0; i < kX; ++i)
      if (temp[r * kX + i] != temp_value(r, i)) wrong = "temp";
  }
  tl_close(id);
  return wrong;
}

// A change of the header of an open fixture, made while the file layer's
// calls may fail.
struct Change {
  const char *name;
  int (*run)(int id);
};

int rename_in_data_mode(int id) {
  if (const int s = tl_rename_var(id, 2, "n"); s != TL_OK) return s;
  return tl_sync(id);
}

// The header grows past the start of the data: every variable moves.
int grow_header(int id) {
  const std::string history(600, 'h');
  if (const int s = tl_redef(id); s != TL_OK) return s;
  if (const int s = tl_put_att_text(id, TL_GLOBAL, "history", history.size(), history.data());
      s != TL_OK)
    return s;
  return tl_enddef(id);
}

// Runs the change with every write from the n-th on failing (0: none), as
// when the process is killed; returns the writes the change made.
long interrupt(const std::string &path, const Change &change, long n) {
  int id = -1;
  EXPECT_EQ(tl_open(path.c_str(), TL_WRITE, &id), TL_OK);
  fi::FaultInjector faults({fi::kWrite, n, EIO, true, false});
  change.run(id);
  if (tl_close(id) != TL_OK) tl_abort(id);  // nothing more reaches the file
  return faults.counted();
}

// For every point at which the rewrite can stop: a file that opens is left
// as it is by --repair; one that does not is either repaired, after which
// it opens with every value, or left byte for byte as it was.  The
// interruption just before the version byte is put back must be repaired.
TEST(ToolCheckRepair, InterruptedHeaderRewrites) {
  const Change changes[] = {{"rename in data mode", rename_in_data_mode},
                            {"header grown past the data", grow_header}};
  for (const Change &change : changes) {
    SCOPED_TRACE(change.name);
    const std::string pristine = make("pristine", TL_CLOBBER);
    const std::string probe = temp_path("probe");
    std::filesystem::copy_file(pristine, probe);
    const long writes = interrupt(probe, change, 0);
    ASSERT_GT(writes, 1);
    int repaired = 0;
    for (long n = 1; n <= writes; ++n) {
      SCOPED_TRACE("writes fail from the " + std::to_string(n) + "th of " + std::to_string(writes));
      const std::string path = temp_path("interrupted");
      std::filesystem::copy_file(pristine, path);
      interrupt(path, change, n);
      const auto before = read_file(path);
      const bool opened = opens(path);
      const bool journal = std::filesystem::exists(path + ".journal");
      const Outcome run = check(path, true);
      if (opened) {
        EXPECT_EQ(read_file(path), before);
        continue;
      }
      if (journal) {
        // A change that moved data is finished from its journal.
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("finished from its journal"), std::string::npos) << run.output;
        EXPECT_EQ(compare_values(path), "") << run.output;
        EXPECT_FALSE(std::filesystem::exists(path + ".journal"));
        ++repaired;
        continue;
      }
      ASSERT_EQ(before.at(3), 0) << "a file that does not open without an unmarked version byte";
      if (run.status == 0) {
        ++repaired;
        EXPECT_NE(run.output.find("repaired"), std::string::npos) << run.output;
        EXPECT_EQ(compare_values(path), "") << run.output;
        auto marked = before;
        marked[3] = 1;
        EXPECT_EQ(read_file(path), marked) << "more than the version byte changed";
      } else {
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("left as it was"), std::string::npos) << run.output;
        EXPECT_EQ(read_file(path), before);
      }
    }
    EXPECT_GE(repaired, 1);
  }
}

// Unmarked files that --repair must leave untouched, each with the reason
// it gives.
TEST(ToolCheckRepair, LeavesUnrepairableFilesUntouched) {
  const auto sound = read_file(make("sound", TL_CLOBBER));
  auto unmarked = sound;
  unmarked[3] = 0;
  std::vector<unsigned char> empty_header(32, 0);
  std::copy_n("TVL", 3, empty_header.begin());
  auto longer = unmarked;
  longer.resize(longer.size() + 8, 0);
  auto wrong_tag = unmarked;
  wrong_tag[11] = 11;  // the dimension list's tag
  auto bad_dimid = unmarked;
  // The last byte of grid's one dimension id (grid follows the header's
  // names: found by its name).
  const std::string grid_name = "grid";
  const auto at =
      std::search(bad_dimid.begin(), bad_dimid.end(), grid_name.begin(), grid_name.end()) -
      bad_dimid.begin();
  bad_dimid[static_cast<std::size_t>(at) + 4 + 7] = 9;
  const struct {
    const char *name;
    std::vector<unsigned char> bytes;
    const char *says;
  } cases[] = {
      {"header cut", {unmarked.begin(), unmarked.begin() + 60}, "runs past the end of the file"},
      {"data cut", {unmarked.begin(), unmarked.end() - 1}, "1 byte shorter than its layout"},
      {"file longer than its layout", longer, "8 bytes longer than its layout"},
      {"no variables: either version", empty_header, "cannot be told"},
      {"wrong list tag", wrong_tag, "has the tag 11"},
      {"undefined dimension", bad_dimid, "names the dimension id 9"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_path("unrepairable");
    write_file(path, c.bytes);
    const Outcome run = check(path, true);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("left as it was"), std::string::npos) << run.output;
    EXPECT_EQ(read_file(path), c.bytes);
  }
}

// Without --repair an unmarked file is reported, and the report says
// whether --repair can restore it.
TEST(ToolCheckRepair, CheckAloneSaysWhatRepairWouldDo) {
  auto bytes = read_file(make("sound", TL_OFFSET64));
  bytes[3] = 0;
  const std::string path = temp_path("unmarked");
  write_file(path, bytes);
  const Outcome run = check(path);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("(64bit): --repair restores it"), std::string::npos) << run.output;
  EXPECT_EQ(read_file(path), bytes);
  const Outcome repair = check(path, true);
  EXPECT_EQ(repair.status, 0) << repair.output;
  EXPECT_EQ(read_file(path).at(3), 2);
}

}  // namespace
