// The classic-format workloads, through the public C interface only.
//
// Each workload's timed work is what an application would do: create or
// open the dataset, move the data, close.  The data arrays are made before
// the clock starts; files that a read needs are written once, untimed.
#include <telvar.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/library_calls.h"

namespace {

using bench::Workload;

using bench::ok;

// ---------------------------------------------------------------------------
// Datasets
// ---------------------------------------------------------------------------

// An open dataset and the variable a workload uses.
struct GridFile {
  // Both fields stay -1 until a tl_ call fills them through its out pointer. The struct owns
  // nothing and has no destructor, so whoever receives one must pass its id to tl_close.
  int id = -1;
  int var = -1;
};

// A dataset with one fixed TL_FLOAT variable rows x cols, left in data mode.
GridFile create_grid(const std::string &path, std::size_t rows, std::size_t cols, bool prefill) {
  GridFile f;
  ok(tl_create(path.c_str(), TL_CLOBBER, &f.id), "tl_create");
  // With prefill the call is skipped and the dataset keeps its default fill mode; without it
  // filling is turned off, as the callers go on to write the whole variable anyway.
  if (!prefill) ok(tl_set_fill(f.id, TL_NOFILL, nullptr), "tl_set_fill");
  std::array<int, 2> dims{};
  // The order of the two ids in dims gives the variable its shape: y first, so element (row, col)
  // sits at row * cols + col in the arrays the workloads pass.
  ok(tl_def_dim(f.id, "y", rows, &dims[0]), "tl_def_dim");
  ok(tl_def_dim(f.id, "x", cols, &dims[1]), "tl_def_dim");
  ok(tl_def_var(f.id, "v", TL_FLOAT, 2, dims.data(), &f.var), "tl_def_var");
  ok(tl_enddef(f.id), "tl_enddef");
  // The dataset is returned open; the caller writes the data and closes it.
  return f;
}

// Writes the input file of a read workload, from its untimed setup. The put takes a bare pointer,
// so values must hold at least side * side floats; nothing here checks that.
void write_grid(const std::string &path, std::size_t side, const std::vector<float> &values) {
  const GridFile f = create_grid(path, side, side, false);
  ok(tl_put_var_float(f.id, f.var, values.data()), "tl_put_var_float");
  ok(tl_close(f.id), "tl_close");
}

// Opens a dataset; the workloads use its first variable (id 0).
GridFile open_first_var(const std::string &path, int mode) {
  GridFile f;
  ok(tl_open(path.c_str(), mode, &f.id), "tl_open");
  // Id 0 fits because each file made here defines the variable in question first. The exception is
  // "t" of the records file, which is defined second and read by its id, 1.
  f.var = 0;
  return f;
}

// Copies the first n values. n may not exceed values.size(), as the end iterator is computed
// without a check; callers pass side * side with a side no greater than kGridSide.
std::vector<float> leading(const std::vector<float> &values, std::size_t n) {
  return {values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n)};
}

// ---------------------------------------------------------------------------
// Whole fixed-size variables
// ---------------------------------------------------------------------------

struct GridData {
  // One set of arrays serves all the grid workloads, which hold it by reference. read_back has
  // room for the largest read, and each read overwrites it from the front, so a verify has to run
  // before another workload's read.
  std::vector<float> floats = bench::patterned<float>(bench::kGridSide * bench::kGridSide);
  std::vector<double> doubles = bench::patterned<double>(bench::kGridSide * bench::kGridSide);
  std::vector<float> read_back = std::vector<float>(bench::kGridSide * bench::kGridSide);
};

// Times creating the file, writing the floats in one call and closing. The lambdas copy path but
// keep only a reference to data, so data must outlive the returned Workload; classic_workloads
// makes it static for that reason.
Workload grid_write(const std::string &name, const std::string &path, bool prefill,
                    const GridData &data) {
  Workload w;
  w.name = name;
  w.bytes = data.floats.size() * sizeof(float);
  // Removing the old file here keeps its deletion out of the timed work and lets each run create
  // the file from nothing.
  w.prepare = [path] { bench::remove_file(path); };
  w.work = [path, prefill, &data] {
    const GridFile f = create_grid(path, bench::kGridSide, bench::kGridSide, prefill);
    ok(tl_put_var_float(f.id, f.var, data.floats.data()), "tl_put_var_float");
    ok(tl_close(f.id), "tl_close");
  };
  return w;
}

// The variable is TL_FLOAT but the values put are doubles, so the library has to narrow each one
// while writing. Apart from that the work is that of grid_write without prefill.
Workload grid_convert_write(const std::string &path, const GridData &data) {
  Workload w;
  w.name = "classic-convert-write";
  // Counts the floats that reach the file, not the doubles read from memory, which take twice as
  // much; the rate is then comparable with grid_write's.
  w.bytes = data.floats.size() * sizeof(float);
  w.prepare = [path] { bench::remove_file(path); };
  w.work = [path, &data] {
    const GridFile f = create_grid(path, bench::kGridSide, bench::kGridSide, false);
    ok(tl_put_var_double(f.id, f.var, data.doubles.data()), "tl_put_var_double");
    ok(tl_close(f.id), "tl_close");
  };
  return w;
}

// Times open, one whole-variable read and close on a file that setup wrote. side may be at most
// kGridSide, since the values come from data.floats and land in data.read_back, both sized for
// that side.
Workload grid_read(const std::string &name, const std::string &path, std::size_t side,
                   GridData &data) {
  Workload w;
  w.name = name;
  w.bytes = side * side * sizeof(float);
  w.setup = [path, side, &data] { write_grid(path, side, leading(data.floats, side * side)); };
  w.work = [path, &data] {
    const GridFile f = open_first_var(path, TL_READONLY);
    ok(tl_get_var_float(f.id, f.var, data.read_back.data()), "tl_get_var_float");
    ok(tl_close(f.id), "tl_close");
  };
  // Compares the first side * side values and no more: with a smaller side, the rest of read_back
  // may still hold what an earlier workload read.
  w.verify = [side, &data] {
    bench::check(leading(data.read_back, side * side) == leading(data.floats, side * side),
                 "read back differs from what was written");
  };
  return w;
}

// Reads every second element in both dimensions, a quarter of the variable, packed into the front
// of read_back. With a side of 4, half is 2 and the elements taken are (0,0), (0,2), (2,0) and
// (2,2), at offsets 0, 2, 8 and 10 of the file's values.
Workload grid_strided(const std::string &path, GridData &data) {
  Workload w;
  w.name = "classic-strided";
  constexpr std::size_t half = bench::kGridSide / 2;
  // Only the values delivered are counted, not the ones stepped over, so the rate is per useful
  // byte.
  w.bytes = half * half * sizeof(float);
  w.setup = [path, &data] { write_grid(path, bench::kGridSide, data.floats); };
  w.work = [path, &data] {
    const GridFile f = open_first_var(path, TL_READONLY);
    const std::array<size_t, 2> start{0, 0};
    const std::array<size_t, 2> count{half, half};
    const std::array<ptrdiff_t, 2> stride{2, 2};
    ok(tl_get_vars_float(f.id, f.var, start.data(), count.data(), stride.data(),
                         data.read_back.data()),
       "tl_get_vars_float");
    ok(tl_close(f.id), "tl_close");
  };
  w.verify = [&data] {
    // Result (i, j) must be file element (2i, 2j). The result's rows are half long while the
    // source's are kGridSide long, hence the two different row factors.
    for (std::size_t i = 0; i < half; ++i)
      for (std::size_t j = 0; j < half; ++j)
        bench::check(data.read_back[i * half + j] == data.floats[2 * i * bench::kGridSide + 2 * j],
                     "strided read picked the wrong elements");
  };
  return w;
}

// Reads a square variable and transposes it in the same call, by means of the index map. side
// stays within kGridSide for the same reason as in grid_read.
Workload grid_mapped(const std::string &path, GridData &data) {
  Workload w;
  w.name = "classic-mapped";
  constexpr std::size_t side = bench::kMappedSide;
  w.bytes = side * side * sizeof(float);
  w.setup = [path, &data] { write_grid(path, side, leading(data.floats, side * side)); };
  w.work = [path, &data] {
    const GridFile f = open_first_var(path, TL_READONLY);
    const std::array<size_t, 2> start{0, 0};
    const std::array<size_t, 2> count{side, side};
    // The map gives the distance in memory between neighbours along each file dimension: 1 along y
    // and side along x. File element (i, j) therefore lands at i + j * side. With a side of 3,
    // element (1, 2) goes to offset 7, which is row 2, column 1 of the result.
    const std::array<ptrdiff_t, 2> imap{1, static_cast<ptrdiff_t>(side)};
    ok(tl_get_varm_float(f.id, f.var, start.data(), count.data(), nullptr, imap.data(),
                         data.read_back.data()),
       "tl_get_varm_float");
    ok(tl_close(f.id), "tl_close");
  };
  w.verify = [&data] {
    for (std::size_t i = 0; i < side; ++i)
      for (std::size_t j = 0; j < side; ++j)
        bench::check(data.read_back[j * side + i] == data.floats[i * side + j],
                     "mapped read did not transpose");
  };
  return w;
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

struct RecordData {
  // The three floats of a record lie together, so record r starts at xyz[3 * r]; t has one double
  // per record.
  std::vector<float> xyz = bench::patterned<float>(3 * bench::kRecords);
  std::vector<double> t = bench::patterned<double>(bench::kRecords);
};

// Appends records one at a time to two record variables. A record is 12 bytes of floats and 8 of
// double, and counts as one op although it takes two put calls, so the time per op covers both.
Workload records(const std::string &path, const RecordData &data) {
  Workload w;
  w.name = "classic-records";
  w.bytes = bench::kRecords * (3 * sizeof(float) + sizeof(double));
  w.ops = bench::kRecords;
  w.prepare = [path] { bench::remove_file(path); };
  w.work = [path, &data] {
    int id = -1;
    std::array<int, 2> dims{};
    int xyz = -1;
    int t = -1;
    ok(tl_create(path.c_str(), TL_CLOBBER, &id), "tl_create");
    ok(tl_def_dim(id, "time", TL_UNLIMITED, &dims[0]), "tl_def_dim");
    ok(tl_def_dim(id, "xyz", 3, &dims[1]), "tl_def_dim");
    ok(tl_def_var(id, "xyz", TL_FLOAT, 2, dims.data(), &xyz), "tl_def_var");
    // t has one dimension, so of dims only the first entry, the unlimited "time", is used.
    ok(tl_def_var(id, "t", TL_DOUBLE, 1, dims.data(), &t), "tl_def_var");
    ok(tl_enddef(id), "tl_enddef");
    for (std::size_t r = 0; r < bench::kRecords; ++r) {
      // The same start serves both puts: xyz needs both entries, while the one-dimensional t uses
      // just the record number. For r = 2 the first put takes floats 6 to 8 and the second t[2].
      const std::array<size_t, 2> start{r, 0};
      const std::array<size_t, 2> count{1, 3};
      ok(tl_put_vara_float(id, xyz, start.data(), count.data(), &data.xyz[3 * r]),
         "tl_put_vara_float");
      ok(tl_put_var1_double(id, t, start.data(), &data.t[r]), "tl_put_var1_double");
    }
    ok(tl_close(id), "tl_close");
  };
  w.verify = [path, &data] {
    const GridFile f = open_first_var(path, TL_READONLY);
    // The read fills this buffer with as many values as the file has records. That count is
    // kRecords because each run starts from a new file; a file with more records would overrun the
    // vector.
    std::vector<double> t(bench::kRecords);
    ok(tl_get_var_double(f.id, 1, t.data()), "tl_get_var_double");
    ok(tl_close(f.id), "tl_close");
    bench::check(t == data.t, "records read back differ");
  };
  return w;
}

// A redefinition that grows the header past the start of 1 GiB of data:
// the end of define mode moves all of it (under its journal).  The file is
// written anew before every run, untimed.
Workload redef_move(const std::string &path) {
  Workload w;
  w.name = "classic-redef-move-1g";
  w.bytes = bench::kMoveBytes;
  w.prepare = [path] {
    int id = -1, n = -1, v = -1;
    ok(tl_create(path.c_str(), TL_CLOBBER | TL_OFFSET64, &id), "tl_create");
    // The loop below writes each value, so filling the variable first would only write the whole
    // size twice.
    ok(tl_set_fill(id, TL_NOFILL, nullptr), "tl_set_fill");
    ok(tl_def_dim(id, "n", bench::kMoveBytes / sizeof(double), &n), "tl_def_dim");
    ok(tl_def_var(id, "v", TL_DOUBLE, 1, &n, &v), "tl_def_var");
    ok(tl_enddef(id), "tl_enddef");
    // A piece is 2^21 doubles, 16 MiB, written over and over so that the full size is never held
    // in memory: 1 GiB takes 64 puts. The total must be a multiple of the piece, because count is
    // not cut down for the last put, which would otherwise run past the end of the dimension.
    const std::vector<double> piece = bench::patterned<double>(std::size_t{1} << 21);
    for (std::size_t at = 0; at < bench::kMoveBytes / sizeof(double); at += piece.size()) {
      const std::size_t count = piece.size();
      ok(tl_put_vara_double(id, v, &at, &count, piece.data()), "tl_put_vara_double");
    }
    ok(tl_close(id), "tl_close");
  };
  w.work = [path] {
    int id = -1;
    ok(tl_open(path.c_str(), TL_WRITE, &id), "tl_open");
    ok(tl_redef(id), "tl_redef");
    // This attribute is what makes the header grow. It can be added only after tl_redef, and the
    // tl_enddef that follows has to make room for it, which is the cost being timed.
    const std::string history(bench::kMoveHeaderGrowth, 'h');
    ok(tl_put_att_text(id, TL_GLOBAL, "history", history.size(), history.c_str()),
       "tl_put_att_text");
    ok(tl_enddef(id), "tl_enddef");
    ok(tl_close(id), "tl_close");
  };
  // Reads just the two ends of the data instead of all of it. The file is a whole number of
  // pieces, so its last value is piece.back(); data moved by a wrong distance or cut short would
  // be expected to show at one of the ends.
  w.verify = [path] {
    const GridFile f = open_first_var(path, TL_READONLY);
    const std::vector<double> piece = bench::patterned<double>(std::size_t{1} << 21);
    const std::size_t last = bench::kMoveBytes / sizeof(double) - 1;
    double first = 0, end = 0;
    const std::size_t zero = 0;
    ok(tl_get_var1_double(f.id, f.var, &zero, &first), "tl_get_var1_double");
    ok(tl_get_var1_double(f.id, f.var, &last, &end), "tl_get_var1_double");
    ok(tl_close(f.id), "tl_close");
    bench::check(first == piece.front() && end == piece.back(), "moved values differ");
  };
  return w;
}

// Records of 3 floats appended one call each, in the default fill mode.
// In share mode every record and the count that covers it reach the file
// at once; otherwise they reach it at close.
Workload records_xyz(const char *name, int share, const std::string &path, const RecordData &data) {
  Workload w;
  w.name = name;
  w.bytes = bench::kRecords * 3 * sizeof(float);
  w.ops = bench::kRecords;
  w.prepare = [path] { bench::remove_file(path); };
  w.work = [path, share, &data] {
    int id = -1;
    std::array<int, 2> dims{};
    int xyz = -1;
    // share is either 0, which leaves the flags as they are, or TL_SHARE; it is the sole
    // difference between the two workloads built here.
    ok(tl_create(path.c_str(), TL_CLOBBER | share, &id), "tl_create");
    ok(tl_def_dim(id, "time", TL_UNLIMITED, &dims[0]), "tl_def_dim");
    ok(tl_def_dim(id, "xyz", 3, &dims[1]), "tl_def_dim");
    ok(tl_def_var(id, "xyz", TL_FLOAT, 2, dims.data(), &xyz), "tl_def_var");
    ok(tl_enddef(id), "tl_enddef");
    for (std::size_t r = 0; r < bench::kRecords; ++r) {
      const std::array<size_t, 2> start{r, 0};
      const std::array<size_t, 2> count{1, 3};
      ok(tl_put_vara_float(id, xyz, start.data(), count.data(), &data.xyz[3 * r]),
         "tl_put_vara_float");
    }
    ok(tl_close(id), "tl_close");
  };
  // Reads the whole variable through a new open, after the timed work has closed the file, so the
  // comparison covers each record as stored.
  w.verify = [path, &data] {
    const GridFile f = open_first_var(path, TL_READONLY);
    std::vector<float> xyz(3 * bench::kRecords);
    ok(tl_get_var_float(f.id, 0, xyz.data()), "tl_get_var_float");
    ok(tl_close(f.id), "tl_close");
    bench::check(xyz == data.xyz, "3-float records read back differ");
  };
  return w;
}

// ---------------------------------------------------------------------------
// Single values
// ---------------------------------------------------------------------------

void create_points(const std::string &path) {
  // Defines the variable but puts no values and leaves the fill mode at its default, so a point
  // that has not been put yet reads as whatever the library filled in.
  int id = -1;
  int dim = -1;
  int var = -1;
  ok(tl_create(path.c_str(), TL_CLOBBER, &id), "tl_create");
  ok(tl_def_dim(id, "n", bench::kPoints, &dim), "tl_def_dim");
  ok(tl_def_var(id, "v", TL_INT, 1, &dim, &var), "tl_def_var");
  ok(tl_enddef(id), "tl_enddef");
  ok(tl_close(id), "tl_close");
}

// Times one tl_put_var1_int per index between a single open and close. The file is created once in
// setup, so later runs overwrite the same points. indexes is held by reference and must outlive
// the Workload.
Workload point_put(const std::string &name, const std::string &path,
                   const std::vector<std::size_t> &indexes) {
  Workload w;
  w.name = name;
  w.bytes = indexes.size() * sizeof(int);
  w.ops = indexes.size();
  w.setup = [path] { create_points(path); };
  w.work = [path, &indexes] {
    const GridFile f = open_first_var(path, TL_WRITE);
    for (const std::size_t &index : indexes) {
      // The value depends on the index alone (index 5 gives 38), so the order of the puts does not
      // matter and an index that occurs twice gets the same value both times. verify repeats the
      // same expression, cast included.
      const int value = static_cast<int>(index * 7 + 3);
      ok(tl_put_var1_int(f.id, f.var, &index, &value), "tl_put_var1_int");
    }
    ok(tl_close(f.id), "tl_close");
  };
  // Checks the point put last. indexes must not be empty, as back() on an empty vector is
  // undefined.
  w.verify = [path, &indexes] {
    const GridFile f = open_first_var(path, TL_READONLY);
    int value = 0;
    ok(tl_get_var1_int(f.id, f.var, &indexes.back(), &value), "tl_get_var1_int");
    ok(tl_close(f.id), "tl_close");
    bench::check(value == static_cast<int>(indexes.back() * 7 + 3), "point put was lost");
  };
  return w;
}

Workload point_get(const std::string &name, const std::string &path,
                   const std::vector<std::size_t> &indexes) {
  Workload w;
  w.name = name;
  w.bytes = indexes.size() * sizeof(int);
  w.ops = indexes.size();
  // Creates the file only if it does not exist, so values left by a point_put workload on the same
  // path are kept. Run alone, the gets read fill values instead; the sum therefore has no fixed
  // value to be checked against.
  w.setup = [path] {
    if (!bench::file_exists(path)) create_points(path);
  };
  w.work = [path, &indexes] {
    const GridFile f = open_first_var(path, TL_READONLY);
    std::uint64_t sum = 0;
    for (const std::size_t &index : indexes) {
      int value = 0;
      ok(tl_get_var1_int(f.id, f.var, &index, &value), "tl_get_var1_int");
      // Going through unsigned keeps a negative value from being sign-extended to 64 bits: -1 adds
      // 4294967295. The sum gives each read a result that is used, handed to bench::keep after the
      // close.
      sum += static_cast<unsigned>(value);
    }
    ok(tl_close(f.id), "tl_close");
    bench::keep(sum);
  };
  return w;
}

// ---------------------------------------------------------------------------
// Many open datasets: single values read in turn through kManyHandles
// datasets open on one file, and the resident memory they take.
// ---------------------------------------------------------------------------

void create_many_values(const std::string &path) {
  int id = -1;
  int dim = -1;
  int var = -1;
  ok(tl_create(path.c_str(), TL_CLOBBER, &id), "tl_create");
  ok(tl_set_fill(id, TL_NOFILL, nullptr), "tl_set_fill");
  ok(tl_def_dim(id, "n", bench::kManyValues, &dim), "tl_def_dim");
  ok(tl_def_var(id, "v", TL_INT, 1, &dim, &var), "tl_def_var");
  ok(tl_enddef(id), "tl_enddef");
  // verify in many_handles works out the expected sum from pattern_value(index) without opening
  // the file, so the values written here must stay the same pattern.
  const std::vector<int> values = bench::patterned<int>(bench::kManyValues);
  ok(tl_put_var_int(id, var, values.data()), "tl_put_var_int");
  ok(tl_close(id), "tl_close");
}

// Read i goes to dataset i % kManyHandles, so every dataset's reads are
// spread over the whole run.
Workload many_handles(const std::string &path, const std::vector<std::size_t> &indexes) {
  // Carries results from one lambda to the next: prepare sets the memory baseline, work stores the
  // growth and the sum, verify and figures read them. Being a static local, it is shared by all
  // Workloads this function returns, and it holds the latest run's results.
  struct State {
    bench::ResidentGrowth growth;
    double grown_mib = 0;
    std::uint64_t sum = 0;
  };
  static State state;
  Workload w;
  w.name = "classic-many-handles";
  w.bytes = indexes.size() * sizeof(int);
  w.ops = indexes.size();
  w.setup = [path] { create_many_values(path); };
  // The baseline is taken before work opens the datasets, so that their memory counts as growth.
  w.prepare = [] { state.growth.start(); };
  w.work = [path, &indexes] {
    std::vector<int> ids(bench::kManyHandles);
    // All datasets are opened before the first read, and on the same file, so the reads run with
    // kManyHandles of them open at once.
    for (int &id : ids) ok(tl_open(path.c_str(), TL_READONLY, &id), "tl_open");
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < indexes.size(); ++i) {
      int value = 0;
      ok(tl_get_var1_int(ids[i % ids.size()], 0, &indexes[i], &value), "tl_get_var1_int");
      sum += static_cast<unsigned>(value);
    }
    // Has to come before the closes, while all the datasets are still open; afterwards their
    // memory may already have been given back.
    state.grown_mib = state.growth.mib_now();
    for (const int id : ids) ok(tl_close(id), "tl_close");
    state.sum = sum;
    bench::keep(sum);
  };
  // Recomputes the sum with the same casts as work, to int and then to unsigned, so that narrowed
  // or negative values add up alike on both sides.
  w.verify = [&indexes] {
    std::uint64_t expected = 0;
    for (const std::size_t index : indexes)
      expected += static_cast<unsigned>(static_cast<int>(bench::pattern_value(index)));
    bench::check(state.sum == expected, "values read through many datasets differ");
  };
  w.figures = [] {
    char text[64];
    // The leading space is part of the format: compare.cpp finds a figure in the result line by
    // searching for a space, the key and an equals sign.
    std::snprintf(text, sizeof text, " rss_grown_mib=%.1f", state.grown_mib);
    return std::string(text);
  };
  return w;
}

// ---------------------------------------------------------------------------
// Metadata
// ---------------------------------------------------------------------------

struct MetaData {
  std::vector<std::string> names = bench::meta_var_names();
};

// Defines two dimensions and kMetaVars variables with five attributes each. The dataset must be in
// define mode and is left in it; data.names needs at least kMetaVars entries, as it is indexed
// unchecked.
void define_meta(int id, const MetaData &data) {
  std::array<int, 2> dims{};
  ok(tl_def_dim(id, "row", bench::kMetaRows, &dims[0]), "tl_def_dim");
  ok(tl_def_dim(id, "col", bench::kMetaCols, &dims[1]), "tl_def_dim");
  const double scale = 0.5;
  const std::array<float, 2> range{-100.0f, 100.0f};
  for (std::size_t v = 0; v < bench::kMetaVars; ++v) {
    int var = -1;
    ok(tl_def_var(id, data.names[v].c_str(), TL_FLOAT, 2, dims.data(), &var), "tl_def_var");
    const int code = static_cast<int>(v);
    // The length is that of the text without its terminating null, 7 characters here; it has to be
    // changed along with the string.
    ok(tl_put_att_text(id, var, "units", 7, "m s-1 K"), "tl_put_att_text");
    ok(tl_put_att_text(id, var, "long_name", data.names[v].size(), data.names[v].c_str()),
       "tl_put_att_text");
    ok(tl_put_att_double(id, var, "scale_factor", TL_DOUBLE, 1, &scale), "tl_put_att_double");
    ok(tl_put_att_float(id, var, "valid_range", TL_FLOAT, 2, range.data()), "tl_put_att_float");
    ok(tl_put_att_int(id, var, "code", TL_INT, 1, &code), "tl_put_att_int");
  }
}

Workload meta_create(const std::string &path, const MetaData &data) {
  Workload w;
  w.name = "classic-meta-create";
  // No data is written, so bytes is left unset and the cost is reported per variable.
  w.ops = bench::kMetaVars;
  w.prepare = [path] { bench::remove_file(path); };
  w.work = [path, &data] {
    int id = -1;
    ok(tl_create(path.c_str(), TL_CLOBBER, &id), "tl_create");
    define_meta(id, data);
    ok(tl_enddef(id), "tl_enddef");
    ok(tl_close(id), "tl_close");
  };
  return w;
}

// Every attribute's value, whatever its type, as text or doubles.
std::uint64_t read_attribute(int id, int var, int att) {
  // An attribute is reached in steps: its number gives the name, the name gives type and length,
  // and the type decides which get is called. The sum of first element and length is returned for
  // the caller to add up; the text "m s-1 K" gives 109 + 7 = 116.
  std::array<char, TL_MAX_NAME + 1> name{};
  ok(tl_inq_attname(id, var, att, name.data()), "tl_inq_attname");
  int type = 0;
  size_t len = 0;
  ok(tl_inq_att(id, var, name.data(), &type, &len), "tl_inq_att");
  if (type == TL_CHAR) {
    std::array<char, 256> text{};
    // The get writes len characters into a fixed array, so the length must be checked before it.
    // The text is not null-terminated by this and is never used as a C string.
    bench::check(len <= text.size(), "attribute text too long");
    ok(tl_get_att_text(id, var, name.data(), text.data()), "tl_get_att_text");
    return static_cast<unsigned char>(text[0]) + len;
  }
  std::array<double, 8> values{};
  // The same check for numbers, which are read as doubles whatever their stored type; the
  // attributes made here have one or two values.
  bench::check(len <= values.size(), "attribute too long");
  ok(tl_get_att_double(id, var, name.data(), values.data()), "tl_get_att_double");
  return static_cast<std::uint64_t>(values[0]) + len;
}

Workload meta_open(const std::string &path, const MetaData &data) {
  Workload w;
  w.name = "classic-meta-open";
  w.ops = bench::kMetaVars;
  w.setup = [path, &data] {
    int id = -1;
    ok(tl_create(path.c_str(), TL_CLOBBER, &id), "tl_create");
    define_meta(id, data);
    // Closes straight from define mode, without tl_enddef; the definitions must still reach the
    // file, as work counts and reads them.
    ok(tl_close(id), "tl_close");
  };
  // Times the open together with a full walk over the metadata: each variable, the length of each
  // of its dimensions and each attribute's value. A library that put off parsing at open would
  // still have to do it within this time.
  w.work = [path] {
    int id = -1;
    ok(tl_open(path.c_str(), TL_READONLY, &id), "tl_open");
    int nvars = 0;
    ok(tl_inq_nvars(id, &nvars), "tl_inq_nvars");
    bench::check(nvars == static_cast<int>(bench::kMetaVars), "wrong number of variables");
    std::uint64_t seen = 0;
    // Sized for the largest rank allowed, because a variable's rank is known only once the inquiry
    // has filled the array; one buffer serves all variables.
    std::vector<int> dimids(TL_MAX_VAR_DIMS);
    for (int var = 0; var < nvars; ++var) {
      std::array<char, TL_MAX_NAME + 1> name{};
      int type = 0;
      int ndims = 0;
      int natts = 0;
      ok(tl_inq_var(id, var, name.data(), &type, &ndims, dimids.data(), &natts), "tl_inq_var");
      for (int d = 0; d < ndims; ++d) {
        size_t len = 0;
        ok(tl_inq_dimlen(id, dimids[static_cast<std::size_t>(d)], &len), "tl_inq_dimlen");
        seen += len;
      }
      for (int att = 0; att < natts; ++att) seen += read_attribute(id, var, att);
      seen += static_cast<std::uint64_t>(type) + static_cast<unsigned char>(name[0]);
    }
    ok(tl_close(id), "tl_close");
    bench::keep(seen);
  };
  return w;
}

// ---------------------------------------------------------------------------
// Growth of the metadata cost: the same definitions and lookups at two
// counts, so that a cost per variable that grows with the count shows in
// one run.
// ---------------------------------------------------------------------------

struct ScaleData {
  // names must have count entries, since define_scale and scale_lookup index it up to count.
  std::size_t count;
  std::vector<std::string> names;
  explicit ScaleData(std::size_t n) : count(n), names(bench::scale_var_names(n)) {}
};

// count TL_FLOAT variables over one dimension, three attributes each.
void define_scale(int id, const ScaleData &data) {
  int dim = -1;
  ok(tl_def_dim(id, "x", bench::kScaleLength, &dim), "tl_def_dim");
  const double scale = 0.5;
  for (std::size_t v = 0; v < data.count; ++v) {
    int var = -1;
    ok(tl_def_var(id, data.names[v].c_str(), TL_FLOAT, 1, &dim, &var), "tl_def_var");
    ok(tl_put_att_text(id, var, "units", 1, "K"), "tl_put_att_text");
    ok(tl_put_att_double(id, var, "scale_factor", TL_DOUBLE, 1, &scale), "tl_put_att_double");
    const int code = static_cast<int>(v);
    ok(tl_put_att_int(id, var, "code", TL_INT, 1, &code), "tl_put_att_int");
  }
}

// The count is part of the workload's name, and compare.cpp asks for the names ending in 1000 and
// 8000. Changing kScaleSmall or kScaleLarge means changing that table too.
Workload scale_define(const std::string &dir, const ScaleData &data) {
  Workload w;
  w.name = "classic-meta-define-" + std::to_string(data.count);
  const std::string path = dir + "/meta-define-" + std::to_string(data.count) + ".tvl";
  // With one op per variable, the two counts can be compared by time per op. If 1000 variables
  // take 1 ms and 8000 take 8 ms, both cost 1000 ns each and the ratio is 1; a cost growing with
  // the square would take 64 ms and give 8, above the limit of 3 in compare.cpp.
  w.ops = data.count;
  w.prepare = [path] { bench::remove_file(path); };
  w.work = [path, &data] {
    int id = -1;
    ok(tl_create(path.c_str(), TL_CLOBBER, &id), "tl_create");
    define_scale(id, data);
    ok(tl_enddef(id), "tl_enddef");
    ok(tl_close(id), "tl_close");
  };
  return w;
}

// Opens the file and looks every variable up by its name.
Workload scale_lookup(const std::string &dir, const ScaleData &data) {
  Workload w;
  w.name = "classic-meta-lookup-" + std::to_string(data.count);
  const std::string path = dir + "/meta-lookup-" + std::to_string(data.count) + ".tvl";
  w.ops = data.count;
  w.setup = [path, &data] {
    int id = -1;
    ok(tl_create(path.c_str(), TL_CLOBBER, &id), "tl_create");
    define_scale(id, data);
    ok(tl_close(id), "tl_close");
  };
  w.work = [path, &data] {
    int id = -1;
    ok(tl_open(path.c_str(), TL_READONLY, &id), "tl_open");
    for (std::size_t v = 0; v < data.count; ++v) {
      int var = -1;
      ok(tl_inq_varid(id, data.names[v].c_str(), &var), "tl_inq_varid");
      // define_scale defines the names in order, so name v must have id v. The test runs inside
      // the timed loop, but it is one integer comparison per lookup.
      if (var != static_cast<int>(v)) [[unlikely]]
        bench::fail("tl_inq_varid found the wrong variable");
    }
    ok(tl_close(id), "tl_close");
  };
  return w;
}

// ---------------------------------------------------------------------------

std::vector<Workload> classic_workloads(const std::string &dir) {
  // These are static because the lambdas in the returned list refer to them after this function
  // has returned. grid is not const, as the read workloads write into its read_back.
  static GridData grid;
  static RecordData recs;
  static MetaData meta;
  static const ScaleData small_scale(bench::kScaleSmall);
  static const ScaleData large_scale(bench::kScaleLarge);
  static const std::vector<std::size_t> in_order = bench::sequential_indexes(bench::kPoints);
  static const std::vector<std::size_t> shuffled =
      bench::random_indexes(bench::kPoints, bench::kPoints);
  // The reads are dealt out in turn, so kManyHandles * kManyReads of them give each dataset
  // kManyReads.
  static const std::vector<std::size_t> spread =
      bench::random_indexes(bench::kManyHandles * bench::kManyReads, bench::kManyValues);
  // Workloads share paths. The grid writes each remove and recreate grid_path, while classic-read
  // and classic-strided both write the same values to read_path in their setup, so either can run
  // alone.
  const std::string grid_path = dir + "/grid.tvl";
  const std::string read_path = dir + "/grid-read.tvl";
  const std::string mapped_path = dir + "/grid-2048.tvl";
  // Shared by the four point workloads, with each put listed before its get, so that in list order
  // the gets find a file with values in it.
  const std::string points_path = dir + "/points.tvl";
  return {
      grid_write("classic-write", grid_path, false, grid),
      grid_write("classic-write-prefill", grid_path, true, grid),
      grid_convert_write(grid_path, grid),
      grid_read("classic-read", read_path, bench::kGridSide, grid),
      grid_strided(read_path, grid),
      grid_read("classic-read-2048", mapped_path, bench::kMappedSide, grid),
      grid_mapped(mapped_path, grid),
      records(dir + "/records.tvl", recs),
      records_xyz("classic-records-xyz", 0, dir + "/records-xyz.tvl", recs),
      records_xyz("classic-records-share", TL_SHARE, dir + "/records-share.tvl", recs),
      redef_move(dir + "/redef-move.tvl"),
      point_put("classic-point-seq-put", points_path, in_order),
      point_get("classic-point-seq-get", points_path, in_order),
      point_put("classic-point-rand-put", points_path, shuffled),
      point_get("classic-point-rand-get", points_path, shuffled),
      many_handles(dir + "/many-handles.tvl", spread),
      meta_create(dir + "/meta-create.tvl", meta),
      meta_open(dir + "/meta-open.tvl", meta),
      scale_define(dir, small_scale),
      scale_define(dir, large_scale),
      scale_lookup(dir, small_scale),
      scale_lookup(dir, large_scale),
  };
}

}  // namespace

// The function itself is passed, not its result, because the file paths depend on the directory,
// which is known only when the arguments have been parsed.
int main(int argc, char **argv) { return bench::run_main(argc, argv, classic_workloads); }
