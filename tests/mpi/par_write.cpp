// Disjoint boxes written by every process, collectively and independently,
// into variables of several types and storages; read back whole by every
// process after a sync; and compared, after close, value by value and
// definition by definition with the same dataset written by one process
// through the serial calls.  Then every process opens the file again for
// parallel access and reads another process's box.
//
//   par_write PREFIX     (writes PREFIX.tvl and PREFIX_serial.tvl)
//
// h5py_read.py reads PREFIX.tvl afterwards with the same expectations.
#include <cstring>
#include <string>
#include <vector>

#include "par_check.h"

namespace {

using par_test::processes;
using par_test::rank;

// The share [first, first + count) of process p among n along an axis of
// length len, by weights (p + 1 when uneven, else equal).
struct Share {
  // Both stay 0 for an empty share, which happens when there are more processes than places on the
  // axis.
  std::size_t first = 0;
  std::size_t count = 0;
};

// Splits by running totals of weights, so the end of one share is computed from the same sum as
// the start of the next: shares neither overlap nor leave gaps, and the last ends at len. With len
// 60 and 3 uneven processes the weights are 1, 2, 3 and the shares [0, 10), [10, 30), [30, 60).
// With p = 0 and n = 1 the share is the whole axis, which box_of relies on for whole boxes.
Share share_of(std::size_t len, int p, int n, bool uneven) {
  std::size_t total = 0, before = 0;
  for (int q = 0; q < n; ++q) {
    const std::size_t weight = uneven ? static_cast<std::size_t>(q + 1) : 1;
    total += weight;
    if (q < p) before += weight;
  }
  const std::size_t mine = uneven ? static_cast<std::size_t>(p + 1) : 1;
  // Multiplying before dividing keeps the rounding in one place: len 10 over 3 equal processes
  // gives 3, 3 and 4. Len 3 over 4 gives process 0 nothing, since 3 * 1 / 4 is 0.
  const std::size_t first = len * before / total, end = len * (before + mine) / total;
  return {first, end - first};
}

// The type of the buffer handed to the put call, chosen apart from the stored type so that some
// writes convert and others do not.
enum class Memory { as_double, as_int, as_short };

struct TestVar {
  const char *name;
  int xtype;
  // Names from kDims, slowest varying first; empty for a scalar.
  std::vector<const char *> dims;
  std::vector<std::size_t> chunks;  // empty: contiguous
  bool deflate;
  // Applies to the parallel write and the check after its sync; the reads after reopening go
  // through both modes whatever is set here.
  int access;
  int split_axis;  // the axis divided among the processes; -1: none (scalar)
  bool uneven;
  Memory written_as;
};

struct TestDim {
  const char *name;
  std::size_t len;
};

// "few" is shorter than a run of more than 3 processes, so some of them then write an empty box of
// "sparse".
const TestDim kDims[] = {{"y", 10}, {"x", 12}, {"z", 3}, {"few", 3}, {"rows", 60}, {"wide", 16384}};

// "big" moves in blocks of about a megabyte through a conversion buffer: the
// processes, with shares of different sizes, make different numbers of
// HDF5 calls in one collective write or read.
const std::vector<TestVar> &test_vars() {
  // The order matters: a variable's index here enters its expected values, selects its entry in
  // varids, and is taken by compare_files to be its id in the file.
  static const std::vector<TestVar> vars = {
      {"temp", TL_FLOAT, {"y", "x"}, {}, false, TL_COLLECTIVE, 0, false, Memory::as_double},
      {"count", TL_INT, {"y", "x"}, {3, 5}, false, TL_INDEPENDENT, 0, false, Memory::as_int},
      {"cube",
       TL_DOUBLE,
       {"z", "y", "x"},
       {2, 4, 4},
       false,
       TL_COLLECTIVE,
       2,
       false,
       Memory::as_double},
      {"mask", TL_UBYTE, {"y", "x"}, {}, false, TL_INDEPENDENT, 1, false, Memory::as_double},
      {"zipped", TL_SHORT, {"y", "x"}, {5, 6}, true, TL_COLLECTIVE, 0, false, Memory::as_short},
      {"sparse", TL_INT, {"few"}, {}, false, TL_COLLECTIVE, 0, false, Memory::as_int},
      {"big",
       TL_FLOAT,
       {"rows", "wide"},
       {4, 4096},
       false,
       TL_COLLECTIVE,
       0,
       true,
       Memory::as_double},
      {"total", TL_DOUBLE, {}, {}, false, TL_COLLECTIVE, -1, false, Memory::as_double},
  };
  return vars;
}

std::size_t dim_len(const char *name) {
  for (const TestDim &d : kDims)
    if (std::strcmp(d.name, name) == 0) return d.len;
  // An unknown name gives length 0, and with it boxes that hold no values.
  return 0;
}

// The value at flat position i of variable v (exact in every type used).
double expected_value(std::size_t v, std::size_t i) {
  const TestVar &var = test_vars()[v];
  switch (var.xtype) {
    case TL_UBYTE:
      return static_cast<double>((i * 7) % 256);
    case TL_SHORT:
      // The conversion comes before the subtraction because i is unsigned: position 0 must give
      // -100, not a wrapped huge number. The last position of "zipped", 119, gives 257.
      return static_cast<double>(i * 3) - 100;
    default:
      // The largest value is in "big", index 6: 6000 + 983039 = 989039, well below 2^24, up to
      // which a float holds every integer exactly.
      return static_cast<double>(v * 1000 + i);
  }
}

struct Box {
  std::vector<std::size_t> start, count;
  std::size_t values() const {
    // Starting from 1 makes a scalar, which has no counts, hold one value, while any zero count
    // makes the box empty.
    std::size_t n = 1;
    for (std::size_t c : count) n *= c;
    return n;
  }
};

std::vector<std::size_t> shape_of(const TestVar &var) {
  std::vector<std::size_t> shape;
  for (const char *d : var.dims) shape.push_back(dim_len(d));
  return shape;
}

// Starts from the whole variable and narrows only the split axis. A scalar has no such axis, so
// every process gets the same one-value box and writes the same number to it.
Box box_of(const TestVar &var, int p, int n) {
  Box b;
  b.count = shape_of(var);
  b.start.assign(b.count.size(), 0);
  if (var.split_axis >= 0) {
    const auto axis = static_cast<std::size_t>(var.split_axis);
    const Share s = share_of(b.count[axis], p, n, var.uneven);
    b.start[axis] = s.first;
    b.count[axis] = s.count;
  }
  return b;
}

// The expected values of a box, in row-major order.
std::vector<double> expected_box(std::size_t v, const Box &b) {
  // Walks the box like an odometer, last axis fastest, and values each place by its position in
  // the whole variable, not in the box. That way any box, whoever wrote or reads it, expects the
  // same numbers. For "temp" (10 by 12), process 1 of 3 starts at row 3, so its first flat
  // position is 3 * 12 = 36.
  const std::vector<std::size_t> shape = shape_of(test_vars()[v]);
  std::vector<double> values;
  values.reserve(b.values());
  std::vector<std::size_t> at(b.count.size(), 0);
  // Must come before the loop, which adds a value before it tests for the end.
  if (b.values() == 0) return values;
  for (;;) {
    std::size_t flat = 0;
    for (std::size_t d = 0; d < shape.size(); ++d) flat = flat * shape[d] + b.start[d] + at[d];
    values.push_back(expected_value(v, flat));
    std::size_t d = at.size();
    // Advances the last axis and carries into the one before when it reaches its count. A break
    // leaves d at the axis that moved; running out of axes wraps d to the largest size_t, which is
    // the sign that the box is finished. A scalar has no axes, so it ends after one value.
    for (; d-- > 0;) {
      if (++at[d] < b.count[d]) break;
      at[d] = 0;
    }
    if (d == static_cast<std::size_t>(-1)) return values;
  }
}

// Shared by the parallel and the serial writer, so that both datasets get the same definitions in
// the same order. Returns the first failing status of a definition or attribute call. The caller
// passes varids empty, as entry 0 must be "temp" when the attributes are written.
int define(int id, std::vector<int> *varids) {
  std::vector<int> dimids;
  for (const TestDim &d : kDims) {
    int dimid = 0;
    if (const int s = tl_def_dim(id, d.name, d.len, &dimid); s != TL_OK) return s;
    dimids.push_back(dimid);
  }
  for (const TestVar &var : test_vars()) {
    std::vector<int> ids;
    for (const char *d : var.dims) {
      int dimid = 0;
      tl_inq_dimid(id, d, &dimid);
      ids.push_back(dimid);
    }
    int varid = 0;
    if (const int s =
            tl_def_var(id, var.name, var.xtype, static_cast<int>(ids.size()), ids.data(), &varid);
        s != TL_OK)
      return s;
    varids->push_back(varid);
    // Scalars are left out, having no axes to chunk.
    if (!var.dims.empty()) {
      const int storage = var.chunks.empty() ? TL_CONTIGUOUS : TL_CHUNKED;
      if (const int s = tl_def_var_chunking(id, varid, storage,
                                            var.chunks.empty() ? nullptr : var.chunks.data());
          s != TL_OK)
        return s;
    }
    if (var.deflate)
      if (const int s = tl_def_var_deflate(id, varid, 1, 1, 2); s != TL_OK) return s;
  }
  const char title[] = "boxes of many processes";
  const float range[2] = {-1.0f, 1.0e6f};
  // The terminating null is not stored: the length is 23, which compare_files uses to rebuild the
  // string.
  if (const int s = tl_put_att_text(id, TL_GLOBAL, "title", sizeof title - 1, title); s != TL_OK)
    return s;
  if (const int s = tl_put_att_text(id, (*varids)[0], "units", 1, "K"); s != TL_OK) return s;
  return tl_put_att_float(id, (*varids)[0], "valid_range", TL_FLOAT, 2, range);
}

// Converts the expected doubles to the variable's memory type before writing. The values are whole
// numbers that fit that type, so nothing is lost. An empty box still makes the put call, because a
// collective write needs every process to take part.
int put_box(int id, int varid, const TestVar &var, const Box &b,
            const std::vector<double> &values) {
  const std::size_t *start = b.start.data(), *count = b.count.data();
  switch (var.written_as) {
    case Memory::as_int: {
      std::vector<int> ints(values.begin(), values.end());
      return tl_put_vara_int(id, varid, start, count, ints.data());
    }
    case Memory::as_short: {
      std::vector<short> shorts(values.size());
      for (std::size_t i = 0; i < values.size(); ++i) shorts[i] = static_cast<short>(values[i]);
      return tl_put_vara_short(id, varid, start, count, shorts.data());
    }
    default:
      return tl_put_vara_double(id, varid, start, count, values.data());
  }
}

// Reads a box as doubles, except "big", which is read into ints (a
// conversion made in blocks) and compared as such.
void check_box(int id, int varid, std::size_t v, const Box &b, const char *when) {
  // An empty box is still read, so that in collective mode all processes make the same call. The
  // status is checked after either branch.
  const TestVar &var = test_vars()[v];
  const std::vector<double> expected = expected_box(v, b);
  std::vector<double> got(expected.size(), -1);
  int status = TL_OK;
  if (std::strcmp(var.name, "big") == 0) {
    std::vector<int> ints(expected.size(), -1);
    status = tl_get_vara_int(id, varid, b.start.data(), b.count.data(), ints.data());
    got.assign(ints.begin(), ints.end());
  } else {
    status = tl_get_vara_double(id, varid, b.start.data(), b.count.data(), got.data());
  }
  PAR_STATUS(TL_OK, status);
  std::size_t wrong = 0;
  // Mismatches are counted and reported once for the box, since "big" alone could otherwise give
  // 983040 messages.
  for (std::size_t i = 0; i < expected.size(); ++i) wrong += got[i] != expected[i];
  if (wrong != 0)
    par_test::fail(
        __FILE__, __LINE__,
        std::string(when) + ": " + std::to_string(wrong) + " wrong values of " + var.name);
}

// The dataset written by every process, checked whole by each after a sync.
void write_in_parallel(const std::string &path) {
  int id = 0;
  PAR_OK(tl_create_par(path.c_str(), TL_ENHANCED | TL_CLOBBER, par_test::world(),
                       par_test::no_info(), &id));
  std::vector<int> varids;
  PAR_OK(define(id, &varids));
  PAR_OK(tl_enddef(id));
  const auto &vars = test_vars();
  // Every process goes through the variables in the same order, which keeps the collective calls
  // matched even where its own box is empty.
  for (std::size_t v = 0; v < vars.size(); ++v) {
    PAR_OK(tl_var_par_access(id, varids[v], vars[v].access));
    const Box mine = box_of(vars[v], rank(), processes());
    PAR_OK(put_box(id, varids[v], vars[v], mine, expected_box(v, mine)));
  }
  // Each process is about to read values that others wrote, some of them independently, so the
  // writes have to be synchronised first.
  PAR_OK(tl_sync(id));
  for (std::size_t v = 0; v < vars.size(); ++v)
    check_box(id, varids[v], v, box_of(vars[v], 0, 1), "after sync");
  PAR_OK(tl_close(id));
}

// Writes each variable as one box, that of process 0 among 1, from the same table and value
// formula as the parallel writer. Only one process may call it, as it creates the file with the
// serial call.
void write_serially(const std::string &path) {
  int id = 0;
  PAR_OK(tl_create(path.c_str(), TL_ENHANCED | TL_CLOBBER, &id));
  std::vector<int> varids;
  PAR_OK(define(id, &varids));
  PAR_OK(tl_enddef(id));
  const auto &vars = test_vars();
  for (std::size_t v = 0; v < vars.size(); ++v) {
    const Box whole = box_of(vars[v], 0, 1);
    PAR_OK(put_box(id, varids[v], vars[v], whole, expected_box(v, whole)));
  }
  PAR_OK(tl_close(id));
}

// The two datasets have the same definitions, attributes and values.
void compare_files(const std::string &parallel, const std::string &serial) {
  int a = 0, b = 0;
  PAR_OK(tl_open(parallel.c_str(), TL_READONLY, &a));
  PAR_OK(tl_open(serial.c_str(), TL_READONLY, &b));
  int nvars_a = 0, nvars_b = 0, natts_a = 0, natts_b = 0;
  PAR_OK(tl_inq(a, nullptr, &nvars_a, &natts_a, nullptr));
  PAR_OK(tl_inq(b, nullptr, &nvars_b, &natts_b, nullptr));
  PAR_CHECK(nvars_a == nvars_b && natts_a == natts_b);
  // Bounded by both counts, so a difference already reported above does not lead to asking for
  // variables that one file lacks.
  for (int v = 0; v < nvars_a && v < nvars_b; ++v) {
    char name_a[TL_MAX_NAME + 1], name_b[TL_MAX_NAME + 1];
    int type_a = 0, type_b = 0, ndims_a = 0, ndims_b = 0, vatts_a = 0, vatts_b = 0;
    PAR_OK(tl_inq_var(a, v, name_a, &type_a, &ndims_a, nullptr, &vatts_a));
    PAR_OK(tl_inq_var(b, v, name_b, &type_b, &ndims_b, nullptr, &vatts_b));
    PAR_CHECK(std::strcmp(name_a, name_b) == 0 && type_a == type_b && ndims_a == ndims_b &&
              vatts_a == vatts_b);
    int storage_a = -1, storage_b = -1, deflate_a = -1, deflate_b = -1;
    // The extra element gives scalars a buffer too; places that are not filled stay 0 in both
    // vectors and compare equal.
    std::vector<size_t> chunks_a(static_cast<std::size_t>(ndims_a) + 1), chunks_b(chunks_a.size());
    PAR_OK(tl_inq_var_chunking(a, v, &storage_a, chunks_a.data()));
    PAR_OK(tl_inq_var_chunking(b, v, &storage_b, chunks_b.data()));
    PAR_OK(tl_inq_var_deflate(a, v, nullptr, &deflate_a, nullptr));
    PAR_OK(tl_inq_var_deflate(b, v, nullptr, &deflate_b, nullptr));
    PAR_CHECK(storage_a == storage_b && deflate_a == deflate_b);
    if (storage_a == 0) PAR_CHECK(chunks_a == chunks_b);
    // The shape comes from the table, not from the file, and only sizes the two buffers here: the
    // files are compared with each other, not with the expected values.
    const Box whole = box_of(test_vars()[static_cast<std::size_t>(v)], 0, 1);
    std::vector<double> values_a(whole.values()), values_b(whole.values());
    PAR_OK(tl_get_var_double(a, v, values_a.data()));
    PAR_OK(tl_get_var_double(b, v, values_b.data()));
    if (values_a != values_b)
      par_test::fail(__FILE__, __LINE__, std::string("values of ") + name_a + " differ");
  }
  char title[64] = {0};
  size_t len = 0;
  PAR_OK(tl_inq_attlen(a, TL_GLOBAL, "title", &len));
  PAR_OK(tl_get_att_text(a, TL_GLOBAL, "title", title));
  PAR_CHECK(std::string(title, len) == "boxes of many processes");
  PAR_OK(tl_close(a));
  PAR_OK(tl_close(b));
}

// Every process reads the box of another, in both access modes.
void read_in_parallel(const std::string &path) {
  int id = 0;
  PAR_OK(tl_open_par(path.c_str(), TL_READONLY, par_test::world(), par_test::no_info(), &id));
  const auto &vars = test_vars();
  // Pairs the processes from both ends: among 3, process 0 reads the box of 2 and the reverse,
  // while the middle one reads its own. For "big" this also swaps the uneven shares, so process 0
  // reads 30 rows and process 2 reads 10.
  const int other = processes() - 1 - rank();
  for (int access : {TL_INDEPENDENT, TL_COLLECTIVE})
    for (std::size_t v = 0; v < vars.size(); ++v) {
      int varid = -1;
      PAR_OK(tl_inq_varid(id, vars[v].name, &varid));
      PAR_OK(tl_var_par_access(id, varid, access));
      check_box(id, varid, v, box_of(vars[v], other, processes()), "after reopen");
    }
  PAR_OK(tl_close(id));
}

}  // namespace

int main(int argc, char **argv) {
  MPI_Init(&argc, &argv);
  if (argc != 2) {
    if (rank() == 0) std::fprintf(stderr, "usage: par_write PREFIX\n");
    MPI_Finalize();
    return 2;
  }
  const std::string parallel = std::string(argv[1]) + ".tvl";
  const std::string serial = std::string(argv[1]) + "_serial.tvl";
  write_in_parallel(parallel);
  // The serial work is done by one process after the parallel close, while the others wait at the
  // barrier below; they reopen the file together only once it has closed its serial handles.
  if (rank() == 0) {
    write_serially(serial);
    compare_files(parallel, serial);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  read_in_parallel(parallel);
  return par_test::finish();
}
