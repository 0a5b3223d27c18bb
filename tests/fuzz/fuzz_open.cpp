// Opens arbitrary bytes as a classic dataset; when that succeeds, inquires
// every definition and attribute value and reads every variable whole and
// by a few boxes, strided and mapped, in several memory types.  Then opens
// a copy for writing, writes, appends records and adds definitions, and
// checks that the file it closed opens again.  Nothing may crash, leak,
// hang or read out of bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "memory_files.h"
#include "telvar.h"

namespace {

using telvar::fuzz::kMaxValues;

// The lengths of a variable's dimensions (the record count for the record
// dimension), or false when a dimension cannot be inquired.
bool variable_shape(int id, int varid, std::vector<std::size_t> *shape) {
  int ndims = 0;
  int dimids[TL_MAX_VAR_DIMS];
  if (tl_inq_varndims(id, varid, &ndims) != TL_OK || ndims < 0 || ndims > TL_MAX_VAR_DIMS)
    return false;
  if (tl_inq_vardimid(id, varid, dimids) != TL_OK) return false;
  shape->assign(static_cast<std::size_t>(ndims), 0);
  for (int d = 0; d < ndims; ++d)
    if (tl_inq_dimlen(id, dimids[d], &(*shape)[static_cast<std::size_t>(d)]) != TL_OK) return false;
  return true;
}

// What one input reads.  Every variable is read in every shape with boxes
// of at most kShortRead values, until kShortReads values have been asked
// for; one variable, picked by the input's size, is read again with boxes
// of kLongReadBytes of file data, enough for runs that bypass the window.
// A header may declare thousands of huge variables, but past the end of
// the file they read as zeros, and reading more of them finds nothing new.
constexpr std::size_t kShortRead = 512;
constexpr std::size_t kShortReads = std::size_t{1} << 15;
constexpr std::size_t kLongReadBytes = std::size_t{1} << 16;
// Mapped reads with a map other than the natural one move one value per
// call, so they get a smaller box.
constexpr std::size_t kMaxMappedValues = 1024;

// Number of elements of the whole variable, or false when it exceeds cap
// (the product is never formed past the cap).
bool small_enough(const std::vector<std::size_t> &shape, std::size_t cap, std::size_t *elements) {
  std::size_t n = 1;
  for (std::size_t len : shape) {
    if (len == 0) {
      *elements = 0;
      return true;
    }
    if (len > cap / n) return false;
    n *= len;
  }
  *elements = n;
  return true;
}

// Counts of a box of at most cap elements, filled from the last (fastest)
// dimension, each count at most what remains after start.
std::vector<std::size_t> capped_counts(const std::vector<std::size_t> &shape,
                                       const std::vector<std::size_t> &start, std::size_t cap) {
  std::vector<std::size_t> count(shape.size(), 0);
  std::size_t budget = cap;
  for (std::size_t d = shape.size(); d-- > 0;) {
    const std::size_t room = shape[d] > start[d] ? shape[d] - start[d] : 0;
    count[d] = std::min(room, std::max<std::size_t>(budget, 1));
    if (count[d] > 0) budget /= count[d];
  }
  return count;
}

std::size_t product(const std::vector<std::size_t> &v) {
  std::size_t n = 1;
  for (std::size_t x : v) n *= x;  // bounded by the read's cap through capped_counts
  return n;
}

// The typed reads of one memory type; Mem is a numeric type or char.
template <class Mem>
struct Reader {
  static int whole(int id, int varid, Mem *values);
  static int box(int id, int varid, const std::size_t *start, const std::size_t *count,
                 Mem *values);
  static int strided(int id, int varid, const std::size_t *start, const std::size_t *count,
                     const std::ptrdiff_t *stride, Mem *values);
  static int mapped(int id, int varid, const std::size_t *start, const std::size_t *count,
                    const std::ptrdiff_t *imap, Mem *values);
  static int one(int id, int varid, const std::size_t *index, Mem *value);
};

#define TELVAR_FUZZ_READER(Mem, suffix)                                                       \
  template <>                                                                                 \
  struct Reader<Mem> {                                                                        \
    static int whole(int id, int varid, Mem *v) { return tl_get_var_##suffix(id, varid, v); } \
    static int box(int id, int varid, const std::size_t *s, const std::size_t *c, Mem *v) {   \
      return tl_get_vara_##suffix(id, varid, s, c, v);                                        \
    }                                                                                         \
    static int strided(int id, int varid, const std::size_t *s, const std::size_t *c,         \
                       const std::ptrdiff_t *st, Mem *v) {                                    \
      return tl_get_vars_##suffix(id, varid, s, c, st, v);                                    \
    }                                                                                         \
    static int mapped(int id, int varid, const std::size_t *s, const std::size_t *c,          \
                      const std::ptrdiff_t *m, Mem *v) {                                      \
      return tl_get_varm_##suffix(id, varid, s, c, nullptr, m, v);                            \
    }                                                                                         \
    static int one(int id, int varid, const std::size_t *i, Mem *v) {                         \
      return tl_get_var1_##suffix(id, varid, i, v);                                           \
    }                                                                                         \
  };
TELVAR_FUZZ_READER(char, text)
TELVAR_FUZZ_READER(signed char, schar)
TELVAR_FUZZ_READER(unsigned char, uchar)
TELVAR_FUZZ_READER(short, short)
TELVAR_FUZZ_READER(int, int)
TELVAR_FUZZ_READER(long, long)
TELVAR_FUZZ_READER(float, float)
TELVAR_FUZZ_READER(double, double)
#undef TELVAR_FUZZ_READER

// The whole variable or, when it is larger, a box at its far end; then
// every third element of a box from the start, whose spread reads take
// several pieces.
template <class Mem>
std::size_t read_long(int id, int varid, const std::vector<std::size_t> &shape, bool whole,
                      const std::vector<std::size_t> &count) {
  const std::size_t ndims = shape.size();
  const std::size_t n = product(count);
  const auto values = std::make_unique_for_overwrite<Mem[]>(std::max<std::size_t>(n, 1));
  std::vector<std::size_t> start(ndims, 0);
  if (whole) {
    Reader<Mem>::whole(id, varid, values.get());
  } else {
    for (std::size_t d = 0; d < ndims; ++d) start[d] = shape[d] - std::min(shape[d], count[d]);
    Reader<Mem>::box(id, varid, start.data(), count.data(), values.get());
  }
  std::fill(start.begin(), start.end(), 0);
  const std::vector<std::ptrdiff_t> stride(ndims, 3);
  std::vector<std::size_t> strided(ndims);
  for (std::size_t d = 0; d < ndims; ++d) strided[d] = (count[d] + 2) / 3;
  Reader<Mem>::strided(id, varid, start.data(), strided.data(), stride.data(), values.get());
  return n + product(strided);
}

// Every read shape once (or the long reads), each bounded by cap elements;
// returns how many elements it asked for.
template <class Mem>
std::size_t read_variable(int id, int varid, const std::vector<std::size_t> &shape, std::size_t cap,
                          bool long_read) {
  const std::size_t ndims = shape.size();
  std::size_t elements = 0;
  const bool whole = small_enough(shape, cap, &elements);
  std::vector<std::size_t> start(ndims, 0);
  const std::vector<std::size_t> count = capped_counts(shape, start, cap);
  if (long_read) return read_long<Mem>(id, varid, shape, whole, count);
  const std::vector<std::size_t> small =
      capped_counts(shape, start, std::min(cap, kMaxMappedValues));
  // One buffer for every read, left for the library to fill.
  const auto values = std::make_unique_for_overwrite<Mem[]>(
      std::max({whole ? elements : 0, product(count), product(small), std::size_t{1}}));
  std::size_t asked = 0;
  if (whole) {
    Reader<Mem>::whole(id, varid, values.get());
    asked += elements;
  }
  asked += 2 * product(count);
  Reader<Mem>::box(id, varid, start.data(), count.data(), values.get());

  // The same box at the far end of every dimension.
  for (std::size_t d = 0; d < ndims; ++d) start[d] = shape[d] - std::min(shape[d], count[d]);
  Reader<Mem>::box(id, varid, start.data(), count.data(), values.get());

  // The last element, and one just past it.
  for (std::size_t d = 0; d < ndims; ++d) start[d] = shape[d] > 0 ? shape[d] - 1 : 0;
  Reader<Mem>::one(id, varid, start.data(), values.get());
  if (ndims > 0) {
    ++start[0];
    Reader<Mem>::one(id, varid, start.data(), values.get());
  }

  // Every other element from the start, and a small box transposed in memory.
  std::fill(start.begin(), start.end(), 0);
  std::vector<std::ptrdiff_t> stride(ndims, 2);
  std::vector<std::size_t> strided(ndims);
  for (std::size_t d = 0; d < ndims; ++d) strided[d] = (count[d] + 1) / 2;
  Reader<Mem>::strided(id, varid, start.data(), strided.data(), stride.data(), values.get());
  std::vector<std::ptrdiff_t> imap(ndims);
  std::ptrdiff_t step = 1;
  for (std::size_t d = 0; d < ndims; ++d) {
    imap[d] = step;
    step *= static_cast<std::ptrdiff_t>(std::max<std::size_t>(small[d], 1));
  }
  Reader<Mem>::mapped(id, varid, start.data(), small.data(), imap.data(), values.get());
  return asked + product(small);
}

// Reads through one of the memory types, chosen by the variable's id so
// that a corpus covers them all; text variables take characters.  A long
// read's box holds kLongReadBytes of the variable's data.
std::size_t read_variable_data(int id, int varid, std::size_t cap, bool long_read = false) {
  std::vector<std::size_t> shape;
  int type = 0;
  if (tl_inq_vartype(id, varid, &type) != TL_OK || !variable_shape(id, varid, &shape)) return 0;
  if (long_read) cap = kLongReadBytes / static_cast<std::size_t>(std::max(tltypelen(type), 1));
  if (type == TL_CHAR) return read_variable<char>(id, varid, shape, cap, long_read);
  switch (varid % 7) {
    case 0:
      return read_variable<double>(id, varid, shape, cap, long_read);
    case 1:
      return read_variable<signed char>(id, varid, shape, cap, long_read);
    case 2:
      return read_variable<unsigned char>(id, varid, shape, cap, long_read);
    case 3:
      return read_variable<short>(id, varid, shape, cap, long_read);
    case 4:
      return read_variable<int>(id, varid, shape, cap, long_read);
    case 5:
      return read_variable<long>(id, varid, shape, cap, long_read);
    default:
      return read_variable<float>(id, varid, shape, cap, long_read);
  }
}

// ---------------------------------------------------------------------------
// Rewriting: the same bytes opened for writing
// ---------------------------------------------------------------------------

// Bytes a rewrite may have to fill or move: every fixed variable, and every
// record of the record variables with two more appended; and the records it
// may move one by one.  Both are well past what the window holds, so moves
// take the spare window and fills go straight to the file.  A header may
// declare far more; such files are only read.
constexpr std::size_t kMaxRewriteBytes = std::size_t{256} << 10;
constexpr std::size_t kMaxRewriteRecords = 256;

bool small_layout(int id) {
  int nvars = 0, unlimited = -1;
  std::size_t numrecs = 0;
  if (tl_inq(id, nullptr, &nvars, nullptr, &unlimited) != TL_OK || nvars > 64) return false;
  if (unlimited >= 0 &&
      (tl_inq_dimlen(id, unlimited, &numrecs) != TL_OK || numrecs > kMaxRewriteRecords))
    return false;
  std::size_t total = 0;
  for (int v = 0; v < nvars; ++v) {
    std::vector<std::size_t> shape;
    int type = 0, dimids[TL_MAX_VAR_DIMS];
    if (!variable_shape(id, v, &shape) || tl_inq_vartype(id, v, &type) != TL_OK) return false;
    if (tl_inq_vardimid(id, v, dimids) != TL_OK) return false;
    const bool record = !shape.empty() && dimids[0] == unlimited;
    if (record) shape[0] = 1;
    std::size_t elements = 0;
    if (!small_enough(shape, kMaxValues, &elements)) return false;
    total += elements * static_cast<std::size_t>(std::max(tltypelen(type), 1)) *
             (record ? numrecs + 2 : 1);
    if (total > kMaxRewriteBytes) return false;
  }
  return true;
}

// One value at the first element of every variable, and one in a new
// record after the last.
void write_every_variable(int id) {
  int nvars = 0, unlimited = -1;
  if (tl_inq(id, nullptr, &nvars, nullptr, &unlimited) != TL_OK) return;
  for (int v = 0; v < nvars; ++v) {
    std::vector<std::size_t> index;
    int type = 0;
    if (!variable_shape(id, v, &index) || tl_inq_vartype(id, v, &type) != TL_OK) continue;
    const std::size_t records = index.empty() ? 0 : index[0];
    std::fill(index.begin(), index.end(), 0);
    const double value = 42;
    const char text = 'w';
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1 && !index.empty()) index[0] = records;
      if (type == TL_CHAR)
        tl_put_var1_text(id, v, index.data(), &text);
      else
        tl_put_var1_double(id, v, index.data(), &value);
    }
  }
}

// "_" and 127 times U+0344: 255 bytes, but 509 once normalised (each
// character decomposes into two), so no call may take it as a name.
const std::string kLongOnceNormalised = [] {
  std::string s = "_";
  for (int i = 0; i < 127; ++i) s += "\xCD\x84";
  return s;
}();

// New definitions after a redef: a long global attribute grows the header
// past the data, so everything moves; a new fixed and a new record
// variable are prefilled.
void add_definitions(int id) {
  if (tl_redef(id) != TL_OK) return;
  if (tl_put_att_text(id, TL_GLOBAL, kLongOnceNormalised.c_str(), 1, "x") != TL_ERR_MAX_NAME ||
      tl_def_var(id, kLongOnceNormalised.c_str(), TL_INT, 0, nullptr, nullptr) != TL_ERR_MAX_NAME)
    __builtin_trap();
  const std::string history(300, 'h');
  tl_put_att_text(id, TL_GLOBAL, "fuzz_history", history.size(), history.data());
  int dim = -1, unlimited = -1, fixed = -1, record = -1;
  tl_def_dim(id, "fuzz_extra", 3, &dim);
  tl_def_var(id, "fuzz_fixed", TL_INT, 1, &dim, &fixed);
  if (tl_inq_unlimdim(id, &unlimited) == TL_OK && unlimited >= 0)
    tl_def_var(id, "fuzz_record", TL_SHORT, 1, &unlimited, &record);
  tl_enddef(id);
}

// The input's bytes as a file in memory, under a path whose real file
// shows the same first bytes.
struct InputFile {
  telvar::fuzz::MemoryFiles memory;
  telvar::fuzz::ProbeFile probe;

  const char *path() const { return probe.path().c_str(); }
  void put(const std::uint8_t *data, std::size_t size) {
    probe.show(data, size);
    memory.put(probe.path(), data, size);
  }
};

InputFile &input_file() {
  static InputFile file;
  return file;
}

// A file the library accepted and wrote back must open again.
void rewrite(const std::uint8_t *data, std::size_t size) {
  InputFile &file = input_file();
  file.put(data, size);
  int id = -1;
  if (tl_open(file.path(), TL_WRITE, &id) != TL_OK) return;
  if (small_layout(id)) {
    write_every_variable(id);
    add_definitions(id);
    write_every_variable(id);
  }
  if (tl_close(id) != TL_OK) {
    tl_abort(id);
    return;
  }
  if (tl_open(file.path(), TL_READONLY, &id) != TL_OK) __builtin_trap();
  telvar::fuzz::walk_dataset(id);
  tl_close(id);
}

// Every dataset of the input closed, nothing of it may stay open.
void check_all_closed() {
  InputFile &file = input_file();
  file.memory.clear();
  if (file.memory.open_descriptors() != 0) __builtin_trap();
}

void read_and_rewrite(const std::uint8_t *data, std::size_t size) {
  InputFile &file = input_file();
  file.put(data, size);
  int id = -1;
  if (tl_open(file.path(), TL_READONLY, &id) != TL_OK) return;
  telvar::fuzz::walk_dataset(id);
  int nvars = 0;
  std::size_t left = kShortReads;
  if (tl_inq_nvars(id, &nvars) == TL_OK && nvars > 0) {
    for (int v = 0; v < nvars && left > 0; ++v)
      left -= std::min(left, 1 + read_variable_data(id, v, std::min(left, kShortRead)));
    read_variable_data(id, static_cast<int>(size % static_cast<std::size_t>(nvars)), 0, true);
  }
  tl_close(id);
  rewrite(data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  read_and_rewrite(data, size);
  check_all_closed();
  return 0;
}
