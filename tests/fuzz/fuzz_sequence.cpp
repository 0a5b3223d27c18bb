// Drives a random series of public calls on one classic dataset and checks
// every status and every value read against a small in-memory model of the
// dataset: dimensions, variables and their values, attributes, the record
// count, define or data mode and the fill mode.  Any disagreement traps, so
// that libFuzzer reports it with the input that caused it.
//
// The input is a list of operations decoded with FuzzedDataProvider; the
// first bytes choose the format version, share mode and I/O block size.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "memory_files.h"
#include "telvar.h"

namespace {

// ---------------------------------------------------------------------------
// Reporting
// ---------------------------------------------------------------------------

[[noreturn]] void mismatch(const char *what, double got, double want) {
  std::fprintf(stderr, "fuzz_sequence mismatch: %s: got %.17g, expected %.17g\n", what, got, want);
  __builtin_trap();
}

// TELVAR_FUZZ_TRACE=1 prints every checked status, to follow a reproducer.
const bool kTrace = std::getenv("TELVAR_FUZZ_TRACE") != nullptr;

// Also used for ids, counts and types, not just statuses, since those are plain ints too. The
// trace line is printed before the comparison, so the value that leads to a trap is the last one
// in the trace.
void expect_status(int got, int want, const char *what) {
  if (kTrace) std::fprintf(stderr, "%s: %d\n", what, got);
  if (got != want) mismatch(what, got, want);
}

// A transfer whose range status cannot be foreseen (it touches values the
// model does not know) may return either.
enum class Range { ok, out, unknown };

// With an unknown range, a status other than these two falls through to expect_status, which then
// wants TL_OK and reports it.
void expect_transfer(int got, Range range, const char *what) {
  if (range == Range::unknown && (got == TL_OK || got == TL_ERR_RANGE)) return;
  expect_status(got, range == Range::out ? TL_ERR_RANGE : TL_OK, what);
}

// One value known to be out of range forces TL_ERR_RANGE for the whole transfer, whatever the
// others do, so out wins over unknown. Unknown in turn wins over ok. For example, ok, unknown, out
// merge to out, while ok, unknown, ok merge to unknown.
Range merge(Range a, Range b) {
  if (a == Range::out || b == Range::out) return Range::out;
  if (a == Range::unknown || b == Range::unknown) return Range::unknown;
  return Range::ok;
}

// ---------------------------------------------------------------------------
// Memory types and the conversions the model expects
// ---------------------------------------------------------------------------

enum Mem { kText, kSchar, kUchar, kShort, kInt, kLong, kFloat, kDouble, kUshort, kMemCount };

// Relies on the order of the enum: the integer types the model converts must stay together from
// kSchar to kLong. kUshort stands after kDouble on purpose of this test, so it does not count as
// an integer here and exact_in treats it by itself.
bool mem_is_integer(Mem m) { return m >= kSchar && m <= kLong; }

// The smallest and largest value of an integer memory type or classic
// integer type.
double mem_min(Mem m) {
  switch (m) {
    case kSchar:
      return -128;
    case kUchar:
      return 0;
    case kShort:
      return -32768;
    case kInt:
      return -2147483648.0;
    default:
      return -0x1p63;
  }
}
double mem_max(Mem m) {
  switch (m) {
    case kSchar:
      return 127;
    case kUchar:
      return 255;
    case kShort:
      return 32767;
    case kInt:
      return 2147483647.0;
    default:
      return 0x1p63;  // exclusive bound for long, see below
  }
}

// The default also takes in types the library is expected to refuse, such as TL_NOTYPE and
// TL_UBYTE. op_put_att converts its values before it works out the status, so a result is needed
// for them, but it is dropped together with the refused attribute.
Mem native_mem(int xtype) {
  switch (xtype) {
    case TL_BYTE:
      return kSchar;
    case TL_CHAR:
      return kText;
    case TL_SHORT:
      return kShort;
    case TL_INT:
      return kInt;
    case TL_FLOAT:
      return kFloat;
    default:
      return kDouble;
  }
}

// The largest 64-bit long, 2^63 - 1, has no exact double and would round up to 2^63. The bound for
// kLong is therefore 2^63 itself and equality counts as outside; the narrower types have exact
// limits, so there equality is inside.
bool outside(double v, Mem m) {
  if (m == kLong) return v < mem_min(m) || v >= mem_max(m);
  return v < mem_min(m) || v > mem_max(m);
}

// Integer wrap-around as the language converts an in-range integer of
// another width (modular for the narrow types).
double wrap_integer(double v, Mem to) {
  // The detour through long long matters: converting a double straight to a narrow integer type
  // that cannot hold it is undefined, while narrowing an integer is modular. 200 becomes -56 as a
  // signed char, and -129 becomes 127. The caller must pass a value that fits in long long.
  const long long i = static_cast<long long>(v);
  switch (to) {
    case kSchar:
      return static_cast<signed char>(i);
    case kUchar:
      return static_cast<unsigned char>(i);
    case kShort:
      return static_cast<short>(i);
    case kInt:
      return static_cast<int>(i);
    default:
      return static_cast<double>(i);
  }
}

// A cell that is not known stands for a value the model cannot predict, such as data written with
// fill mode off or a conversion without a defined result. Comparisons skip such cells, and their
// value field means nothing.
struct Cell {
  double value = 0;
  bool known = false;
};

// A known cell and a range error can go together: narrowing 32768 from int to short gives the
// known value -32768 with out set, because the library is expected to store the wrapped value and
// still report the range.
struct Converted {
  Cell cell;
  bool out = false;  // meaningful only when the source was known
};

// A value of memory type `from` (exactly representable in it) converted to
// memory type `to`, both numeric: the rules of the library's typed calls.
Converted convert(double v, Mem from, Mem to) {
  // Equal types copy without a range check, and the order of the tests below matters. The signed
  // and unsigned byte pair must be taken before the general integer rule, because it wraps without
  // a range error: 200 as an unsigned char becomes -56 in a signed byte and the status stays
  // TL_OK.
  if (from == to) return {{v, true}, false};
  const bool byte_pair = (from == kSchar && to == kUchar) || (from == kUchar && to == kSchar);
  if (byte_pair) return {{wrap_integer(v, to), true}, false};
  if (mem_is_integer(from) && mem_is_integer(to))
    return {{wrap_integer(v, to), true}, outside(v, to)};
  // Integers always fit the range of float and double, so out stays false. The cast to float
  // starts from an integer, as a conversion in the library would, and may round: 2147483647
  // becomes 2147483648.
  if (mem_is_integer(from))
    return {{to == kFloat ? static_cast<float>(static_cast<long long>(v)) : v, true}, false};
  // The limits apply to the value before truncation, so 127.5 is out of range for a signed char
  // although it would truncate to 127, and -0.5 is out of range for an unsigned char. An
  // out-of-range result is marked unknown, since the language leaves that conversion undefined. In
  // range, -2.75 becomes -2.
  if (mem_is_integer(to)) {
    if (outside(v, to)) return {{0, false}, true};
    return {{std::trunc(v), true}, false};
  }
  // Past this point the target is float. A value beyond the largest float, such as 1e39, is out of
  // range but counts as known, with the infinity that the cast produces. The largest float itself
  // is still in range, because the comparison is strict.
  if (to == kDouble) return {{v, true}, false};
  const double fmax = std::numeric_limits<float>::max();
  return {{static_cast<float>(v), true}, v > fmax || v < -fmax};
}

// Writing to a variable or attribute of xtype; reading from one.
Converted to_external(double v, Mem from, int xtype) { return convert(v, from, native_mem(xtype)); }

// The reading counterpart of to_external. An unknown cell gives an unknown result with out false,
// so callers must test known before they look at out; otherwise a read of unknown data would be
// taken for one that must return TL_OK.
Converted to_memory(Cell stored, int xtype, Mem to) {
  if (!stored.known) return {{0, false}, false};
  const Mem from = native_mem(xtype);
  if (from == kDouble && to == kFloat) {
    // Reads clamp to the float range instead of overflowing.
    const double fmax = std::numeric_limits<float>::max();
    // The clamp applies to reads of double data as float and not to writes, which go through
    // convert. Stored 1e39 is expected to give the largest float together with a range error,
    // whereas writing it to a float variable stores infinity.
    const double clamped =
        stored.value > fmax ? fmax : (stored.value < -fmax ? -fmax : stored.value);
    return {{static_cast<float>(clamped), true}, stored.value > fmax || stored.value < -fmax};
  }
  return convert(stored.value, from, to);
}

// Interesting numbers; a memory type that cannot hold one exactly gets a
// small integer instead, so a put's memory value is always exact.
constexpr double kNumbers[] = {0,
                               1,
                               -1,
                               2,
                               -3,
                               7,
                               100,
                               -100,
                               127,
                               -128,
                               128,
                               -129,
                               200,
                               255,
                               256,
                               -256,
                               1000,
                               32767,
                               -32768,
                               32768,
                               -32769,
                               65535,
                               100000,
                               -100000,
                               2147483647.0,
                               -2147483648.0,
                               2147483648.0,
                               -2147483649.0,
                               1e10,
                               0.5,
                               -0.5,
                               1.25,
                               -2.75,
                               127.5,
                               -128.5,
                               3.0e9,
                               1e30,
                               -1e30,
                               3.4028234663852886e38,
                               1e39,
                               -1e39,
                               1e300,
                               9.9692099683868690e+36};
constexpr std::size_t kNumberCount = sizeof kNumbers / sizeof kNumbers[0];

// Integers must also stay below 2^53 in magnitude, so that the double used by the model and the
// integer handed to the library are the same number. kText and kDouble fall through to true.
bool exact_in(double v, Mem m) {
  if (m == kUshort) return v == std::trunc(v) && v >= 0 && v <= 65535;
  if (mem_is_integer(m)) return v == std::trunc(v) && !outside(v, m) && std::fabs(v) < 0x1p53;
  if (m == kFloat) return static_cast<double>(static_cast<float>(v)) == v;
  return true;
}

// The replacement lies between 0 and 49, which every memory type holds exactly. There are 43
// numbers, so index 55 picks entry 12, which is 200; as a signed char 200 does not fit, and 55 %
// 50 gives 5 instead.
double memory_value(std::size_t index, Mem m) {
  const double v = kNumbers[index % kNumberCount];
  return exact_in(v, m) ? v : static_cast<double>(index % 50);
}

// ---------------------------------------------------------------------------
// The model
// ---------------------------------------------------------------------------

// A stored name keeps the length it was given in define mode: a rename in
// data mode may not exceed it.
struct Name {
  // Text and capacity move together only through set. A data mode rename changes text alone:
  // "units" has capacity 5, and after a rename to "x" it can still be renamed to "abc", though not
  // to "temperature".
  std::string text;
  std::size_t capacity = 0;
  void set(const std::string &s) { text = s, capacity = s.size(); }
};

struct Attribute {
  Name name;
  int type = 0;
  std::vector<Cell> values;  // characters of a text attribute as their byte values
  // Bytes the values take in the file, rounded up to a multiple of four. Three shorts need 6 bytes
  // and count as 8; five characters also count as 8; an empty attribute counts as 0.
  // attribute_target compares these padded sizes to decide whether a rewrite in data mode fits.
  std::size_t external_size() const {
    const std::size_t width = type == TL_SHORT                     ? 2
                              : type == TL_INT || type == TL_FLOAT ? 4
                              : type == TL_DOUBLE                  ? 8
                                                                   : 1;
    return (values.size() * width + 3) / 4 * 4;
  }
};

struct Dimension {
  Name name;
  std::size_t length = 0;  // 0: the record dimension
};

// Outside a function that is changing it, data holds exactly Dataset::cells values, in row order
// with the last dimension fastest. Code that changes numrecs or adds a variable must keep that
// size, because offsets index data without a bounds check.
struct Variable {
  Name name;
  int type = 0;
  std::vector<int> dimids;
  std::vector<Attribute> atts;
  std::vector<Cell> data;  // records one after another for a record variable
};

// The expected contents of the file. Dimensions, variables and attributes are identified by their
// position in these vectors, which must match the ids the library hands out, so new ones go at the
// end.
struct Dataset {
  std::vector<Dimension> dims;
  std::vector<Attribute> gatts;
  std::vector<Variable> vars;
  std::size_t numrecs = 0;

  // The -1 for a dataset without a record dimension is also what check_all expects tl_inq to
  // report. There can be at most one such dimension, since op_def_dim adds a second only if the
  // library wrongly accepted it, and that traps first.
  int record_dim() const {
    for (std::size_t d = 0; d < dims.size(); ++d)
      if (dims[d].length == 0) return static_cast<int>(d);
    return -1;
  }
  // Looking at the first dimension is enough, because a variable with the record dimension in a
  // later position is refused with TL_ERR_UNLIM_POS and does not enter the model.
  bool is_record(const Variable &v) const {
    return !v.dimids.empty() && dims[v.dimids[0]].length == 0;
  }
  // Elements of one record (record variables) or of the whole variable.
  std::size_t per_record(const Variable &v) const {
    // A scalar variable has no factors and gives 1. The result is at least 1 for a variable in the
    // model: the only dimension of length 0 is the record dimension, which is skipped here. The
    // put code relies on this when it divides by the result.
    std::size_t n = 1;
    for (std::size_t d = is_record(v) ? 1 : 0; d < v.dimids.size(); ++d)
      n *= dims[v.dimids[d]].length;
    return n;
  }
  std::size_t length(const Variable &v, std::size_t d) const {
    const std::size_t len = dims[v.dimids[d]].length;
    return len == 0 ? numrecs : len;
  }
  std::size_t cells(const Variable &v) const {
    return per_record(v) * (is_record(v) ? numrecs : 1);
  }
  // In the first step e is 0, so the length of the first dimension has no influence. That is why
  // positions in old records stay valid when numrecs grows. With dimensions (record, 3, 4), the
  // coordinates (2, 1, 3) give (2 * 3 + 1) * 4 + 3 = 31.
  std::size_t offset(const Variable &v, const std::size_t *coord) const {
    std::size_t e = 0;
    for (std::size_t d = 0; d < v.dimids.size(); ++d) e = e * length(v, d) + coord[d];
    return e;
  }
  // TL_GLOBAL must be tested before the check for negative ids. Null means there is no such
  // variable, which callers translate to TL_ERR_NO_VAR. The pointer leads into vars and must not
  // be kept across a change to that vector.
  std::vector<Attribute> *atts_of(int varid) {
    if (varid == TL_GLOBAL) return &gatts;
    if (varid < 0 || static_cast<std::size_t>(varid) >= vars.size()) return nullptr;
    return &vars[static_cast<std::size_t>(varid)].atts;
  }
};

// The fill a library without a _FillValue attribute is expected to write. TL_FILL_FLOAT is
// narrowed to float first, because the file holds a float and a later read as double must compare
// equal to exactly that number.
Cell default_fill(int type) {
  switch (type) {
    case TL_BYTE:
      return {-127, true};
    case TL_CHAR:
      return {0, true};
    case TL_SHORT:
      return {-32767, true};
    case TL_INT:
      return {-2147483647, true};
    case TL_FLOAT:
      return {static_cast<float>(TL_FILL_FLOAT), true};
    default:
      return {TL_FILL_DOUBLE, true};
  }
}

// Exact byte comparison, first match, -1 when nothing matches. It works for dimensions, variables
// and attributes alike because each has a Name member called name.
template <class T>
int find_name(const std::vector<T> &list, const std::string &name) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].name.text == name) return static_cast<int>(i);
  return -1;
}

// While define is true, exactly one of two things holds: created is set, or before_redef has a
// value. leave_define and after_abort depend on this to tell a new file from a reopened
// definition; leave_define dereferences before_redef whenever created is false.
struct Model {
  Dataset now;
  std::optional<Dataset> before_redef;  // set in the define mode of a redef
  bool open = false;
  bool define = false;
  bool created = false;  // first define mode after create
  bool writable = true;
  bool fill = true;

  // The value new data of a variable gets: a _FillValue attribute of the
  // variable's type and one value, else the type's default; nothing known
  // with fill mode off.  False when the attribute makes filling fail.
  bool fill_value(const Variable &v, Cell *cell) const {
    *cell = Cell{};
    // This comes before the search for the attribute, so with fill mode off even a _FillValue that
    // could not be used causes no failure.
    if (!fill) return true;
    const int slot = find_name(v.atts, "_FillValue");
    if (slot < 0) return *cell = default_fill(v.type), true;
    const Attribute &a = v.atts[static_cast<std::size_t>(slot)];
    // Type and count must both fit: a double _FillValue on a float variable fails, and so does one
    // with two values. The copied value may itself be unknown, if it came from an out-of-range
    // write; then the filled data is unknown too.
    if (a.type != v.type || a.values.size() != 1) return false;
    *cell = a.values[0];
    return true;
  }

  // Record growth: every record variable gets the new records, prefilled
  // in fill mode.  A fill value that cannot be used stops the growth
  // before the first new record is complete.
  int grow(std::size_t records) {
    // The count of records never shrinks, so a put into existing records passes through without
    // change.
    if (records <= now.numrecs) return TL_OK;
    // All fill values are fetched before any variable is resized, so a failure leaves the model as
    // it was. Records lie one after another, so growth only appends: with 6 values per record,
    // going from 2 to 5 records extends data from 12 to 30 cells and keeps the first 12.
    std::vector<Cell> fills(now.vars.size());
    for (std::size_t i = 0; i < now.vars.size(); ++i)
      if (now.is_record(now.vars[i]) && !fill_value(now.vars[i], &fills[i])) return TL_ERR_BAD_TYPE;
    for (std::size_t i = 0; i < now.vars.size(); ++i) {
      Variable &v = now.vars[i];
      if (now.is_record(v)) v.data.resize(now.per_record(v) * records, fills[i]);
    }
    now.numrecs = records;
    return TL_OK;
  }

  // Leaving define mode prefills the variables defined since it began;
  // the fill values of what it fills (new fixed variables, new record
  // variables when records exist) are checked first, and a bad one keeps
  // define mode.
  int leave_define() {
    // Variables are added at the end and not deleted, so those defined since the redef are exactly
    // the ones past the old count. Older variables keep their data.
    const std::size_t first_new = created ? 0 : before_redef->vars.size();
    const bool records_exist = !created && before_redef->numrecs > 0;
    std::vector<Cell> fills(now.vars.size());
    for (std::size_t i = first_new; i < now.vars.size(); ++i) {
      // A new record variable in a file without records has nothing to fill, so a bad _FillValue
      // is accepted here. It shows up later, when a put makes grow ask for the same fill value and
      // fail with TL_ERR_BAD_TYPE.
      const bool filled = !now.is_record(now.vars[i]) || records_exist;
      if (!fill_value(now.vars[i], &fills[i]) && filled) return TL_ERR_BAD_TYPE;
    }
    // Runs only after every check has passed. Variables defined in this define mode had unknown
    // cells until now; they get their fill value, or remain unknown with fill mode off.
    for (std::size_t i = first_new; i < now.vars.size(); ++i)
      now.vars[i].data.assign(now.cells(now.vars[i]), fills[i]);
    // Reached on success only. On a failure define, created and before_redef stay set, which lets
    // op_close hand over to after_abort and roll back.
    define = created = false;
    before_redef.reset();
    return TL_OK;
  }
};

// ---------------------------------------------------------------------------
// Typed calls, one set per memory type
// ---------------------------------------------------------------------------

template <class T>
struct Calls;

// Gives the generic put and get code one set of names for the library's typed functions. The
// mapped calls pass a null stride, which matches the stride of 1 that pick_box gives mapped boxes.
// There is no attribute put here, because the text version takes no external type; op_put_att
// selects the function itself.
#define TELVAR_FUZZ_CALLS(T, suffix)                                                              \
  template <>                                                                                     \
  struct Calls<T> {                                                                               \
    static int put1(int id, int v, const size_t *i, const T *p) {                                 \
      return tl_put_var1_##suffix(id, v, i, p);                                                   \
    }                                                                                             \
    static int get1(int id, int v, const size_t *i, T *p) {                                       \
      return tl_get_var1_##suffix(id, v, i, p);                                                   \
    }                                                                                             \
    static int puta(int id, int v, const size_t *s, const size_t *c, const T *p) {                \
      return tl_put_vara_##suffix(id, v, s, c, p);                                                \
    }                                                                                             \
    static int geta(int id, int v, const size_t *s, const size_t *c, T *p) {                      \
      return tl_get_vara_##suffix(id, v, s, c, p);                                                \
    }                                                                                             \
    static int puts(int id, int v, const size_t *s, const size_t *c, const ptrdiff_t *st,         \
                    const T *p) {                                                                 \
      return tl_put_vars_##suffix(id, v, s, c, st, p);                                            \
    }                                                                                             \
    static int gets(int id, int v, const size_t *s, const size_t *c, const ptrdiff_t *st, T *p) { \
      return tl_get_vars_##suffix(id, v, s, c, st, p);                                            \
    }                                                                                             \
    static int putm(int id, int v, const size_t *s, const size_t *c, const ptrdiff_t *m,          \
                    const T *p) {                                                                 \
      return tl_put_varm_##suffix(id, v, s, c, nullptr, m, p);                                    \
    }                                                                                             \
    static int getm(int id, int v, const size_t *s, const size_t *c, const ptrdiff_t *m, T *p) {  \
      return tl_get_varm_##suffix(id, v, s, c, nullptr, m, p);                                    \
    }                                                                                             \
    static int putv(int id, int v, const T *p) { return tl_put_var_##suffix(id, v, p); }          \
    static int getv(int id, int v, T *p) { return tl_get_var_##suffix(id, v, p); }                \
    static int getatt(int id, int v, const char *n, T *p) {                                       \
      return tl_get_att_##suffix(id, v, n, p);                                                    \
    }                                                                                             \
  };
TELVAR_FUZZ_CALLS(char, text)
TELVAR_FUZZ_CALLS(signed char, schar)
TELVAR_FUZZ_CALLS(unsigned char, uchar)
TELVAR_FUZZ_CALLS(short, short)
TELVAR_FUZZ_CALLS(int, int)
TELVAR_FUZZ_CALLS(long, long)
TELVAR_FUZZ_CALLS(float, float)
TELVAR_FUZZ_CALLS(double, double)
TELVAR_FUZZ_CALLS(unsigned short, ushort)
#undef TELVAR_FUZZ_CALLS

template <class F>
decltype(auto) with_mem(Mem m, F &&f) {
  // Turns a memory type chosen at run time into a C++ type. The callable receives a dummy value
  // and uses only its decltype, so its body is compiled once for each type and has to return the
  // same type in all of them. The default stands for kUshort.
  switch (m) {
    case kText:
      return f(char{});
    case kSchar:
      return f(static_cast<signed char>(0));
    case kUchar:
      return f(static_cast<unsigned char>(0));
    case kShort:
      return f(short{});
    case kInt:
      return f(int{});
    case kLong:
      return f(long{});
    case kFloat:
      return f(float{});
    case kDouble:
      return f(double{});
    default:
      return f(static_cast<unsigned short>(0));
  }
}

// Text bytes count as 0 to 255, as the model stores them. Without the step through unsigned char,
// the byte 0xCD would read as -51 where char is signed and never match the stored 205.
template <class T>
double as_number(T v) {
  if constexpr (std::is_same_v<T, char>)
    return static_cast<unsigned char>(v);
  else
    return static_cast<double>(v);
}

// The inverse of as_number for values the type can hold. Callers must pass numbers that fit, since
// an out-of-range conversion from double is undefined; memory_value sees to that for the numeric
// types.
template <class T>
T from_number(double v) {
  if constexpr (std::is_same_v<T, char>)
    return static_cast<char>(static_cast<unsigned char>(v));
  else
    return static_cast<T>(v);
}

// ---------------------------------------------------------------------------
// The harness
// ---------------------------------------------------------------------------

// "_" and 127 times U+0344: 255 bytes as given, 509 once normalised.
const std::string kLongOnceNormalised = [] {
  // U+0344 normalises to two combining marks, U+0308 and U+0301, and is not composed again. Its 2
  // bytes thus become 4: 1 + 127 * 2 = 255 bytes as given, 1 + 127 * 4 = 509 after normalising. A
  // length check before normalising would miss it.
  std::string s = "_";
  for (int i = 0; i < 127; ++i) s += "\xCD\x84";
  return s;
}();

// Names every kind of object draws from; the last three are refused.
const char *const kNames[] = {"x",
                              "y",
                              "t",
                              "abc",
                              "units",
                              "temperature",
                              "a_much_longer_name",
                              "v2",
                              "_FillValue",
                              "",
                              "trail ",
                              kLongOnceNormalised.c_str()};
constexpr std::size_t kNameCount = sizeof kNames / sizeof kNames[0];
// The empty test has to come before back(), which is undefined on an empty string. The result is
// the refusal a name earns by itself, before any question of whether it is already in use.
int name_status(const std::string &s) {
  if (s == kLongOnceNormalised) return TL_ERR_MAX_NAME;
  return s.empty() || s.back() == ' ' ? TL_ERR_BAD_NAME : TL_OK;
}

constexpr std::size_t kMaxDims = 6;
constexpr std::size_t kMaxVars = 8;
constexpr std::size_t kMaxRecords = 8;
constexpr std::size_t kMaxOps = 160;
// 70000 bytes: a run of a whole row of any type goes straight to the file.
constexpr std::size_t kLongDimension = 70000;
// Past this many values a put takes them from a sequence seeded by one
// input byte, so that long rows do not swallow the input.
constexpr std::size_t kValuesFromInput = 64;
// Values compared with the model over a run before the last check: every
// close and reopen compares everything, which for variables along the long
// dimension would make the comparisons most of a run's work.  What a run
// stored is compared whole at its end in any case.
constexpr std::size_t kValuesComparedBefore = std::size_t{1} << 18;

// The dataset's file, in memory; the real file at its path stays empty, so
// the look at its first bytes before an open always finds a classic file.
struct DatasetFile {
  telvar::fuzz::MemoryFiles memory;
  telvar::fuzz::ProbeFile probe;
};

// Built on first use and then shared by all inputs the process runs, so its contents must be
// cleared between runs; the destructor of Sequence does that.
DatasetFile &dataset_file() {
  static DatasetFile file;
  return file;
}

class Sequence {
 public:
  explicit Sequence(FuzzedDataProvider &in) : in_(in) {}
  ~Sequence() {
    if (m_.open) tl_abort(id_);
    // Nothing of the run may stay open.
    dataset_file().memory.clear();
    if (dataset_file().memory.open_descriptors() != 0) __builtin_trap();
  }
  void run();

 private:
  FuzzedDataProvider &in_;
  Model m_;
  int id_ = -1;
  int create_mode_ = 0;
  // The block size chosen at create is used again for later opens. The calls take a pointer, so
  // they get a local copy and cannot change this value.
  std::size_t hint_ = 0;
  const std::string &path_ = dataset_file().probe.path();

  std::string pick_name() {
    return kNames[in_.ConsumeIntegralInRange<std::size_t>(0, kNameCount - 1)];
  }
  // Includes kUshort, for which the model expects TL_ERR_BAD_TYPE from the typed calls.
  Mem pick_mem() { return static_cast<Mem>(in_.ConsumeIntegralInRange<int>(0, kMemCount - 1)); }
  int pick_varid(bool allow_global) {
    const int n = static_cast<int>(m_.now.vars.size());
    return in_.ConsumeIntegralInRange<int>(allow_global ? -1 : 0, n);  // n: no such variable
  }

  void create();
  void reopen();
  void op_def_dim();
  bool too_large(const std::vector<int> &dimids, int type) const;
  std::size_t vast_dimension() const;
  bool passes_offset_range(const std::vector<int> &dimids, int type) const;
  void op_def_var();
  void op_copy_att();
  void op_put_att();
  void op_put_att_text();
  void op_get_att();
  void op_del_att();
  void op_rename();
  void op_redef();
  void op_enddef();
  void op_set_fill();
  void op_sync();
  void op_close();
  void op_abort();
  void after_abort();
  bool pick_untyped(int varid, Mem *mem, bool write);
  void op_put();
  void op_get();
  // Compares everything with the model; the values only while the run's
  // budget of compared values lasts, and always at the end.
  void check_all(bool last = false);
  void check_lookups();
  void check_variable(std::size_t varid, bool last);
  std::size_t values_compared_ = 0;
  void check_attributes(int varid, const std::vector<Attribute> &atts);

  template <class T>
  void put(Mem mem, int varid, bool untyped);
  template <class T>
  void get(Mem mem, int varid, bool untyped);
  // Unlike Box::status this covers the call as a whole: type, access, mode and variable. put and
  // get let it override the status of the box.
  int data_call_status(Mem mem, int varid, bool write) const;
  // mapped: a box laid out transposed in memory (first dimension fastest).
  enum class Shape { one, box, strided, mapped, whole };
  // A request for data together with the refusal it should meet. Start, count and stride are
  // passed to the library even when status is an error, and the whole shape ignores all three.
  struct Box {
    Shape shape = Shape::one;
    std::vector<std::size_t> start, count;
    std::vector<std::ptrdiff_t> stride;
    int status = TL_OK;  // what the checks before any transfer report
  };
  Box pick_box(const Variable &v, bool write);
  // Parallel lists: the k-th value moved belongs at cells[k] in Variable::data and at memory[k] in
  // the caller's buffer. The two orders differ only for mapped requests.
  struct Transfer {
    std::vector<std::size_t> cells, memory;
  };
  Transfer box_cells(const Variable &v, const Box &b) const;
  static std::vector<std::ptrdiff_t> memory_map(const Box &b);
};

void Sequence::create() {
  // One byte decides everything: bit 0 the format, bit 1 share mode, the rest the block size. The
  // value 7 sets both flags and, as 7 >> 2 is 1, picks a hint of 256.
  const int flags = in_.ConsumeIntegral<std::uint8_t>();
  create_mode_ = TL_CLOBBER | ((flags & 1) ? TL_OFFSET64 : 0) | ((flags & 2) ? TL_SHARE : 0);
  const std::size_t hints[] = {0, 256, 264, 512, 1000};
  hint_ = hints[(flags >> 2) % 5];
  std::size_t hint = hint_;
  expect_status(tl__create(path_.c_str(), create_mode_, 0, &hint, &id_), TL_OK, "create");
  // Starts from an empty model, which also turns fill mode and write access back on. after_abort
  // depends on this when it creates the file again after a failed first define mode.
  m_ = Model{};
  m_.open = m_.define = m_.created = true;
  int format = 0;
  expect_status(tl_inq_format(id_, &format), TL_OK, "inq_format");
  if (format != ((create_mode_ & TL_OFFSET64) ? TL_FORMAT_OFFSET64 : TL_FORMAT_CLASSIC))
    mismatch("format", format, create_mode_);
}

void Sequence::reopen() {
  // Here bit 0 chooses write access, so a file may come back read-only and later changes must then
  // be refused.
  const int flags = in_.ConsumeIntegral<std::uint8_t>();
  const int mode = ((flags & 1) ? TL_WRITE : TL_READONLY) | ((flags & 2) ? TL_SHARE : 0);
  std::size_t hint = hint_;
  expect_status(tl__open(path_.c_str(), mode, &hint, &id_), TL_OK, "open");
  m_.open = true;
  m_.define = m_.created = false;
  m_.writable = (mode & TL_WRITE) != 0;
  // Fill mode belongs to the open dataset and not to the file, so it is on again after each open,
  // even if it was off at the close.
  m_.fill = true;
  // The contents in m_.now were carried over from before the close or abort, so this comparison
  // shows whether the file really holds them.
  check_all();
}

void Sequence::op_def_dim() {
  if (m_.now.dims.size() >= kMaxDims) return;
  const std::string name = pick_name();
  // Mostly tiny; now and then long enough for runs that bypass the window.
  // Vast ones (the longest the format allows) make variables whose size
  // passes the range of file offsets.
  std::size_t len = in_.ConsumeIntegralInRange<std::size_t>(0, 6);
  if (len == 5) len = kLongDimension;
  if (len == 6) len = vast_dimension();
  int dimid = -1;
  const int got = tl_def_dim(id_, name.c_str(), len, &dimid);
  int want = TL_OK;
  if (!m_.define)
    want = TL_ERR_NOT_IN_DEFINE;
  else if (name_status(name) != TL_OK)
    want = name_status(name);
  else if (len == 0 && m_.now.record_dim() >= 0)
    want = TL_ERR_UNLIMIT;
  else if (find_name(m_.now.dims, name) >= 0)
    want = TL_ERR_NAME_IN_USE;
  expect_status(got, want, "def_dim");
  if (want != TL_OK) return;
  Dimension d;
  d.name.set(name);
  d.length = len;
  m_.now.dims.push_back(d);
  expect_status(dimid, static_cast<int>(m_.now.dims.size() - 1), "def_dim id");
}

// A long dimension is used only alone or after the record dimension, which
// keeps every variable below a few hundred thousand values; a vast one only
// where the variable's size passes the range of file offsets, which the
// library must refuse.
bool Sequence::too_large(const std::vector<int> &dimids, int type) const {
  std::size_t longs = 0, others = 0, vasts = 0;
  for (std::size_t i = 0; i < dimids.size(); ++i) {
    const auto d = static_cast<std::size_t>(dimids[i]);
    if (d < m_.now.dims.size() && m_.now.dims[d].length == kLongDimension)
      ++longs;
    else if (d < m_.now.dims.size() && m_.now.dims[d].length == vast_dimension())
      ++vasts;
    else if (!(i == 0 && d < m_.now.dims.size() && m_.now.dims[d].length == 0))
      ++others;
  }
  if (vasts > 0) return !passes_offset_range(dimids, type);
  return longs > 1 || (longs == 1 && others > 0);
}

std::size_t Sequence::vast_dimension() const {
  return (create_mode_ & TL_OFFSET64) ? 4294967292u : 2147483644u;
}

// Whether the variable's size (one record of a record variable) passes the
// largest 64-bit file offset, less the rounding of small types to 4 bytes.
bool Sequence::passes_offset_range(const std::vector<int> &dimids, int type) const {
  static constexpr std::size_t kSizes[] = {0, 1, 1, 2, 4, 4, 8};
  if (type < TL_BYTE || type > TL_DOUBLE) return false;
  std::size_t bytes = kSizes[type];
  for (std::size_t i = 0; i < dimids.size(); ++i) {
    const auto d = static_cast<std::size_t>(dimids[i]);
    if (d >= m_.now.dims.size()) return false;
    const std::size_t len = m_.now.dims[d].length;
    if (i == 0 && len == 0) continue;
    if (__builtin_mul_overflow(bytes, len, &bytes)) return true;
  }
  return bytes > static_cast<std::size_t>(INT64_MAX) - 3;
}

void Sequence::op_def_var() {
  if (m_.now.vars.size() >= kMaxVars) return;
  const std::string name = pick_name();
  const int type = in_.ConsumeIntegralInRange<int>(TL_NOTYPE, TL_UBYTE);
  const int ndims = in_.ConsumeIntegralInRange<int>(0, 3);
  std::vector<int> dimids(static_cast<std::size_t>(ndims));
  for (int &d : dimids)
    d = in_.ConsumeIntegralInRange<int>(0, static_cast<int>(m_.now.dims.size()));
  if (too_large(dimids, type)) return;
  int varid = -1;
  const int got = tl_def_var(id_, name.c_str(), type, ndims, dimids.data(), &varid);
  int want = TL_OK;
  if (!m_.define)
    want = TL_ERR_NOT_IN_DEFINE;
  else if (name_status(name) != TL_OK)
    want = name_status(name);
  else if (type < TL_BYTE || type > TL_DOUBLE)
    want = TL_ERR_BAD_TYPE;
  else if (find_name(m_.now.vars, name) >= 0)
    want = TL_ERR_NAME_IN_USE;
  for (std::size_t i = 0; want == TL_OK && i < dimids.size(); ++i) {
    if (static_cast<std::size_t>(dimids[i]) >= m_.now.dims.size())
      want = TL_ERR_BAD_DIM;
    else if (i > 0 && m_.now.dims[static_cast<std::size_t>(dimids[i])].length == 0)
      want = TL_ERR_UNLIM_POS;
  }
  if (want == TL_OK && passes_offset_range(dimids, type)) want = TL_ERR_VAR_SIZE;
  expect_status(got, want, "def_var");
  if (want != TL_OK) return;
  Variable v;
  v.name.set(name);
  v.type = type;
  v.dimids = dimids;
  v.data.assign(m_.now.cells(v), Cell{});
  m_.now.vars.push_back(v);
  expect_status(varid, static_cast<int>(m_.now.vars.size() - 1), "def_var id");
}

// Where an attribute write goes, or the status that refuses it: an existing
// attribute is replaced in define mode and rewritten in place in data mode
// when the value does not grow; new attributes need define mode.
int attribute_target(const Model &m, std::vector<Attribute> &atts, const std::string &name,
                     const Attribute &replacement, int *slot) {
  *slot = find_name(atts, name);
  // In data mode the padded sizes decide. "abc" occupies 4 bytes, so it may be replaced by four
  // characters or by a single int, but five characters need 8 bytes and are refused.
  if (*slot >= 0) {
    if (m.define) return TL_OK;
    return replacement.external_size() > atts[static_cast<std::size_t>(*slot)].external_size()
               ? TL_ERR_NOT_IN_DEFINE
               : TL_OK;
  }
  return m.define ? TL_OK : TL_ERR_NOT_IN_DEFINE;
}

void store_attribute(const Model &m, std::vector<Attribute> &atts, int slot, Attribute attr) {
  // A new attribute goes to the end and a replaced one keeps its place, since the position is the
  // attribute number that check_attributes asks for. Keeping the existing name in data mode also
  // keeps its capacity for later renames.
  if (slot < 0) {
    atts.push_back(std::move(attr));
    return;
  }
  Attribute &existing = atts[static_cast<std::size_t>(slot)];
  if (!m.define) attr.name = existing.name;  // rewritten in place: the stored name stays
  existing = std::move(attr);
}

template <class T>
std::vector<T> to_memory_values(const std::vector<double> &numbers) {
  // The extra element keeps data() non-null when there are no values, so an empty put still passes
  // a valid pointer.
  std::vector<T> values(numbers.size() + 1);
  for (std::size_t i = 0; i < numbers.size(); ++i) values[i] = from_number<T>(numbers[i]);
  return values;
}

void Sequence::op_put_att() {
  const int varid = pick_varid(true);
  const std::string name = pick_name();
  Mem mem = pick_mem();
  if (mem == kText) mem = kDouble;
  const int xtype = in_.ConsumeIntegralInRange<int>(TL_NOTYPE, TL_UBYTE);
  // Half of the attributes get at most three values, which makes the single value that a usable
  // _FillValue needs a frequent case.
  const std::size_t len = in_.ConsumeBool() ? in_.ConsumeIntegralInRange<std::size_t>(0, 3)
                                            : in_.ConsumeIntegralInRange<std::size_t>(0, 60);
  std::vector<double> numbers(len);
  for (double &n : numbers) n = memory_value(in_.ConsumeIntegral<std::uint8_t>(), mem);

  Attribute attr;
  attr.name.set(name);
  attr.type = xtype;
  bool out = false;
  // Predicts the stored values before the call. If a single one is out of range the whole put is
  // expected to report it, yet all the values are kept.
  for (double n : numbers) {
    const Converted c = to_external(n, mem, xtype);
    attr.values.push_back(c.cell);
    out = out || c.out;
  }
  const int got = with_mem(mem, [&](auto tag) {
    using T = decltype(tag);
    const std::vector<T> values = to_memory_values<T>(numbers);
    if constexpr (std::is_same_v<T, signed char>)
      return tl_put_att_schar(id_, varid, name.c_str(), xtype, len, values.data());
    else if constexpr (std::is_same_v<T, unsigned char>)
      return tl_put_att_uchar(id_, varid, name.c_str(), xtype, len, values.data());
    else if constexpr (std::is_same_v<T, short>)
      return tl_put_att_short(id_, varid, name.c_str(), xtype, len, values.data());
    else if constexpr (std::is_same_v<T, int>)
      return tl_put_att_int(id_, varid, name.c_str(), xtype, len, values.data());
    else if constexpr (std::is_same_v<T, long>)
      return tl_put_att_long(id_, varid, name.c_str(), xtype, len, values.data());
    else if constexpr (std::is_same_v<T, float>)
      return tl_put_att_float(id_, varid, name.c_str(), xtype, len, values.data());
    else if constexpr (std::is_same_v<T, double>)
      return tl_put_att_double(id_, varid, name.c_str(), xtype, len, values.data());
    else if constexpr (std::is_same_v<T, unsigned short>)
      return tl_put_att_ushort(id_, varid, name.c_str(), xtype, len, values.data());
    else
      return TL_ERR_INVALID_ARG;  // text has its own operation
  });

  std::vector<Attribute> *atts = m_.now.atts_of(varid);
  int slot = -1;
  int want = TL_OK;
  // The memory type and TL_NOTYPE are judged before access and variable, while other unsupported
  // external types come after both. On a read-only file TL_NOTYPE thus gives TL_ERR_BAD_TYPE, but
  // TL_UBYTE gives TL_ERR_READ_ONLY.
  if (xtype == TL_NOTYPE || mem == kUshort)
    want = TL_ERR_BAD_TYPE;
  else if (!m_.writable)
    want = TL_ERR_READ_ONLY;
  else if (atts == nullptr)
    want = TL_ERR_NO_VAR;
  else if (xtype > TL_DOUBLE)
    want = TL_ERR_BAD_TYPE;
  else if (xtype == TL_CHAR)
    want = TL_ERR_CHAR;
  else
    want = attribute_target(m_, *atts, name, attr, &slot);
  // The name is checked only for a new attribute and only after the mode, so a bad name in data
  // mode gives TL_ERR_NOT_IN_DEFINE. op_put_att_text expects the opposite order, with the name
  // first.
  if (want == TL_OK && slot < 0) want = name_status(name);
  if (want == TL_OK && out) want = TL_ERR_RANGE;
  expect_status(got, want, "put_att");
  // A range error does not undo the write: the attribute exists afterwards with the converted
  // values, some perhaps unknown, and the model must follow.
  if (want == TL_OK || want == TL_ERR_RANGE) store_attribute(m_, *atts, slot, std::move(attr));
}

void Sequence::op_put_att_text() {
  const int varid = pick_varid(true);
  const std::string name = pick_name();
  // The text may contain zero bytes. Its length is passed explicitly and the model keeps each
  // byte, so nothing ends at the first zero.
  const std::string text = in_.ConsumeRandomLengthString(40);
  const int got = tl_put_att_text(id_, varid, name.c_str(), text.size(), text.data());
  Attribute attr;
  attr.name.set(name);
  attr.type = TL_CHAR;
  for (char c : text)
    attr.values.push_back({static_cast<double>(static_cast<unsigned char>(c)), true});
  std::vector<Attribute> *atts = m_.now.atts_of(varid);
  int slot = -1;
  int want = TL_OK;
  if (!m_.writable)
    want = TL_ERR_READ_ONLY;
  else if (atts == nullptr)
    want = TL_ERR_NO_VAR;
  else if (name_status(name) != TL_OK)
    want = name_status(name);
  else
    want = attribute_target(m_, *atts, name, attr, &slot);
  expect_status(got, want, "put_att_text");
  if (want == TL_OK) store_attribute(m_, *atts, slot, std::move(attr));
}

// Reads one attribute in a memory type and compares every known value.
template <class T>
void compare_attribute(int id, int varid, const Attribute &a, Mem mem) {
  std::vector<T> values(a.values.size() + 1);
  const int got = Calls<T>::getatt(id, varid, a.name.text.c_str(), values.data());
  if (mem == kUshort) return expect_status(got, TL_ERR_BAD_TYPE, "get_att ushort");
  // Comes before the text test: an attribute without values can be read in any supported memory
  // type, so an empty text attribute read as double gives TL_OK and not TL_ERR_CHAR.
  if (a.values.empty()) return expect_status(got, TL_OK, "get_att empty");
  if ((a.type == TL_CHAR) != (mem == kText)) return expect_status(got, TL_ERR_CHAR, "get_att char");
  Range range = Range::ok;
  for (std::size_t i = 0; i < a.values.size(); ++i) {
    if (mem == kText) {
      if (as_number(values[i]) != a.values[i].value) mismatch("att text", (i), 0);
      continue;
    }
    const Converted c = to_memory(a.values[i], a.type, mem);
    // Unknown values leave the status open, and out-of-range ones demand TL_ERR_RANGE. Only values
    // that are known and in range are compared below.
    range = merge(range, !c.cell.known ? Range::unknown : c.out ? Range::out : Range::ok);
    if (c.cell.known && !c.out && as_number(values[i]) != c.cell.value)
      mismatch("att value", as_number(values[i]), c.cell.value);
  }
  expect_transfer(got, range, "get_att");
}

void Sequence::op_get_att() {
  const int varid = pick_varid(true);
  const std::string name = pick_name();
  const Mem mem = pick_mem();
  std::vector<Attribute> *atts = m_.now.atts_of(varid);
  const int slot = atts ? find_name(*atts, name) : -1;
  if (slot >= 0) {
    with_mem(mem, [&](auto tag) {
      compare_attribute<decltype(tag)>(id_, varid, (*atts)[static_cast<std::size_t>(slot)], mem);
    });
    return;
  }
  // An array of double is aligned for all the memory types. Nothing should be written to it,
  // because the attribute or its variable does not exist.
  double buffer[64];
  const int got = with_mem(mem, [&](auto tag) {
    return Calls<decltype(tag)>::getatt(id_, varid, name.c_str(),
                                        reinterpret_cast<decltype(tag) *>(buffer));
  });
  expect_status(got,
                mem == kUshort ? TL_ERR_BAD_TYPE
                : atts         ? TL_ERR_NO_ATT
                               : TL_ERR_NO_VAR,
                "get_att missing");
}

// tl_copy_att reads the attribute and writes it with its own type and
// values, under the rules of an attribute write; a copy onto itself does
// nothing.
void Sequence::op_copy_att() {
  const int from = pick_varid(true);
  const int to = pick_varid(true);
  const std::string name = pick_name();
  const int got = tl_copy_att(id_, from, name.c_str(), id_, to);
  std::vector<Attribute> *source = m_.now.atts_of(from);
  std::vector<Attribute> *target = m_.now.atts_of(to);
  const int found = source ? find_name(*source, name) : -1;
  int want = TL_OK, slot = -1;
  // These three answers come before any look at access, mode or target: copying an attribute onto
  // itself is fine even in a read-only file, and a missing source attribute is reported even if
  // the target variable is missing too.
  if (source == nullptr) return expect_status(got, TL_ERR_NO_VAR, "copy_att source");
  if (found < 0) return expect_status(got, TL_ERR_NO_ATT, "copy_att missing");
  if (from == to) return expect_status(got, TL_OK, "copy_att onto itself");
  Attribute copy = (*source)[static_cast<std::size_t>(found)];
  // Gives the copy a capacity equal to the name's current length. An attribute defined as "units"
  // and renamed to "x" in data mode has capacity 5, but its copy has capacity 1.
  copy.name.set(name);
  if (!m_.writable)
    want = TL_ERR_READ_ONLY;
  else if (target == nullptr)
    want = TL_ERR_NO_VAR;
  else
    want = attribute_target(m_, *target, name, copy, &slot);
  expect_status(got, want, "copy_att");
  if (want == TL_OK) store_attribute(m_, *target, slot, std::move(copy));
}

void Sequence::op_del_att() {
  const int varid = pick_varid(true);
  const std::string name = pick_name();
  const int got = tl_del_att(id_, varid, name.c_str());
  std::vector<Attribute> *atts = m_.now.atts_of(varid);
  const int slot = atts ? find_name(*atts, name) : -1;
  int want = TL_OK;
  if (!m_.define)
    want = TL_ERR_NOT_IN_DEFINE;
  else if (atts == nullptr)
    want = TL_ERR_NO_VAR;
  else if (slot < 0)
    want = TL_ERR_NO_ATT;
  expect_status(got, want, "del_att");
  // Later attributes move down by one, as their numbers in the library must.
  if (want == TL_OK) atts->erase(atts->begin() + slot);
}

// A rename replaces the stored name in define mode; in data mode it
// overwrites it and may not be longer.
int rename_status(const Model &m, const Name &current, const std::string &name) {
  // Compares with the capacity and not with the current text, so a name that was shortened in data
  // mode can grow back to its defined length.
  if (!m.define && name.size() > current.capacity) return TL_ERR_NOT_IN_DEFINE;
  return TL_OK;
}

void apply_rename(const Model &m, Name &current, const std::string &name) {
  if (m.define)
    current.set(name);
  else
    current.text = name;
}

void Sequence::op_rename() {
  const int kind = in_.ConsumeIntegralInRange<int>(0, 2);
  const std::string name = pick_name();
  // For dimensions and variables a name in use is reported before a missing object, so renaming an
  // object to its own name gives TL_ERR_NAME_IN_USE. For attributes the variable and the old name
  // are checked before that.
  int got = 0, want = TL_OK;
  Name *target = nullptr;
  if (kind == 0) {
    const int dimid = in_.ConsumeIntegralInRange<int>(0, static_cast<int>(m_.now.dims.size()));
    got = tl_rename_dim(id_, dimid, name.c_str());
    const bool exists = static_cast<std::size_t>(dimid) < m_.now.dims.size();
    if (!m_.writable)
      want = TL_ERR_READ_ONLY;
    else if (name_status(name) != TL_OK)
      want = name_status(name);
    else if (find_name(m_.now.dims, name) >= 0)
      want = TL_ERR_NAME_IN_USE;
    else if (!exists)
      want = TL_ERR_BAD_DIM;
    else
      target = &m_.now.dims[static_cast<std::size_t>(dimid)].name;
  } else if (kind == 1) {
    const int varid = pick_varid(false);
    got = tl_rename_var(id_, varid, name.c_str());
    const bool exists = static_cast<std::size_t>(varid) < m_.now.vars.size();
    if (!m_.writable)
      want = TL_ERR_READ_ONLY;
    else if (name_status(name) != TL_OK)
      want = name_status(name);
    else if (find_name(m_.now.vars, name) >= 0)
      want = TL_ERR_NAME_IN_USE;
    else if (!exists)
      want = TL_ERR_NO_VAR;
    else
      target = &m_.now.vars[static_cast<std::size_t>(varid)].name;
  } else {
    const int varid = pick_varid(true);
    const std::string old = pick_name();
    got = tl_rename_att(id_, varid, old.c_str(), name.c_str());
    std::vector<Attribute> *atts = m_.now.atts_of(varid);
    if (!m_.writable)
      want = TL_ERR_READ_ONLY;
    else if (atts == nullptr)
      want = TL_ERR_NO_VAR;
    else if (name_status(name) != TL_OK)
      want = name_status(name);
    else if (find_name(*atts, old) < 0)
      want = TL_ERR_NO_ATT;
    else if (find_name(*atts, name) >= 0)
      want = TL_ERR_NAME_IN_USE;
    else
      target = &(*atts)[static_cast<std::size_t>(find_name(*atts, old))].name;
  }
  // target is set only when all the other checks passed, so the length rule of data mode comes
  // last.
  if (target) want = rename_status(m_, *target, name);
  expect_status(got, want, "rename");
  if (target && want == TL_OK) apply_rename(m_, *target, name);
}

void Sequence::op_redef() {
  const int got = tl_redef(id_);
  const int want = !m_.writable ? TL_ERR_READ_ONLY : m_.define ? TL_ERR_IN_DEFINE : TL_OK;
  expect_status(got, want, "redef");
  if (want != TL_OK) return;
  // The copy serves two ends: after_abort restores it, and leave_define compares with it to find
  // the new variables and to learn whether records existed.
  m_.before_redef = m_.now;
  m_.define = true;
}

void Sequence::op_enddef() {
  const bool plain = in_.ConsumeBool();
  int got = 0;
  if (plain) {
    got = tl_enddef(id_);
  } else {
    const std::size_t h_minfree[] = {0, 4, 100};
    const std::size_t align[] = {1, 4, 512, TL_ALIGN_TO_CHUNK};
    const std::size_t v_minfree[] = {0, 8, 64};
    got = tl__enddef(id_, h_minfree[in_.ConsumeIntegralInRange<int>(0, 2)],
                     align[in_.ConsumeIntegralInRange<int>(0, 3)],
                     v_minfree[in_.ConsumeIntegralInRange<int>(0, 2)],
                     align[in_.ConsumeIntegralInRange<int>(0, 3)]);
  }
  if (!m_.define) return expect_status(got, TL_ERR_NOT_IN_DEFINE, "enddef");
  // After a redef, alignments that would move data towards the start of
  // the file are refused and define mode goes on.
  if (!plain && !m_.created && got == TL_ERR_INVALID_ARG) return;
  expect_status(got, m_.leave_define(), "enddef");
}

void Sequence::op_set_fill() {
  // 3 is neither of the two modes and must be refused without changing the current one.
  const int modes[] = {TL_FILL, TL_NOFILL, 3};
  const int mode = modes[in_.ConsumeIntegralInRange<int>(0, 2)];
  int old = -1;
  const int got = tl_set_fill(id_, mode, &old);
  const int want = !m_.writable ? TL_ERR_READ_ONLY : mode == 3 ? TL_ERR_INVALID_ARG : TL_OK;
  expect_status(got, want, "set_fill");
  if (want != TL_OK) return;
  expect_status(old, m_.fill ? TL_FILL : TL_NOFILL, "set_fill old mode");
  m_.fill = mode == TL_FILL;
}

void Sequence::op_sync() {
  expect_status(tl_sync(id_), m_.define ? TL_ERR_IN_DEFINE : TL_OK, "sync");
}

void Sequence::op_close() {
  check_all();
  const int got = tl_close(id_);
  // Closing in define mode ends it first, under the same fill checks as tl_enddef. If they fail,
  // leave_define returns early with created or before_redef still set, and that is what
  // after_abort goes by.
  const int want = m_.define ? m_.leave_define() : TL_OK;
  expect_status(got, want, "close");
  m_.open = false;
  if (want != TL_OK) return after_abort();  // close gave up and aborted
  reopen();
}

void Sequence::op_abort() {
  expect_status(tl_abort(id_), TL_OK, "abort");
  m_.open = false;
  after_abort();
}

// Three cases. An abort in the first define mode discards the file, so a new one is created with
// fresh flags. One after a redef brings back the dataset from before it. One in data mode keeps
// all that was written, so the model stays as it is.
void Sequence::after_abort() {
  if (m_.created) return create();  // the new file is gone
  if (m_.before_redef) m_.now = std::move(*m_.before_redef);
  // Moving out of the optional leaves it holding an empty dataset, so it has to be reset
  // explicitly.
  m_.before_redef.reset();
  reopen();
}

// ---------------------------------------------------------------------------
// Data
// ---------------------------------------------------------------------------

// The statuses every data call checks before it looks at coordinates.
int Sequence::data_call_status(Mem mem, int varid, bool write) const {
  // The order matters when several apply: a write to a read-only file gives TL_ERR_READ_ONLY even
  // for a missing variable, and define mode is reported before the variable is looked up.
  if (mem == kUshort) return TL_ERR_BAD_TYPE;
  if (write && !m_.writable) return TL_ERR_READ_ONLY;
  if (m_.define) return TL_ERR_IN_DEFINE;
  if (varid < 0 || static_cast<std::size_t>(varid) >= m_.now.vars.size()) return TL_ERR_NO_VAR;
  const bool text_var = m_.now.vars[static_cast<std::size_t>(varid)].type == TL_CHAR;
  if (text_var != (mem == kText)) return TL_ERR_CHAR;
  return TL_OK;
}

// A request of one of the shapes, mostly inside the variable, with the
// status its checks give.  Strided requests are always valid except for a
// zero stride: a partly valid one transfers part of its values.
void trace_box(const char *what, int shape, const std::vector<std::size_t> &start,
               const std::vector<std::size_t> &count, const std::vector<std::ptrdiff_t> &stride) {
  if (!kTrace) return;
  std::fprintf(stderr, "%s shape %d:", what, shape);
  for (std::size_t d = 0; d < start.size(); ++d)
    std::fprintf(stderr, " [%zu +%zu by %td]", start[d], count[d], stride[d]);
  std::fprintf(stderr, "\n");
}

Sequence::Box Sequence::pick_box(const Variable &v, bool write) {
  Box b;
  b.shape = static_cast<Shape>(in_.ConsumeIntegralInRange<int>(0, 4));
  const std::size_t n = v.dimids.size();
  const bool record = m_.now.is_record(v);
  b.start.assign(n, 0);
  b.count.assign(n, 1);
  b.stride.assign(n, 1);
  for (std::size_t d = 0; d < n; ++d) {
    const bool rec_dim = record && d == 0;
    // A put may address records up to kMaxRecords and so make the file grow; a get is held to
    // those that exist.
    const std::size_t len = rec_dim ? (write ? kMaxRecords : m_.now.numrecs) : m_.now.length(v, d);
    if (b.shape == Shape::strided || b.shape == Shape::mapped) {
      if (len == 0) {
        b.count[d] = 0;
        continue;
      }
      b.stride[d] = b.shape == Shape::mapped ? 1 : in_.ConsumeIntegralInRange<std::ptrdiff_t>(0, 3);
      // The start and count of this dimension keep their defaults of 0 and 1. The remaining
      // dimensions are still drawn, but TL_ERR_STRIDE stays the expected status.
      if (b.stride[d] == 0) {
        b.status = TL_ERR_STRIDE;
        continue;
      }
      b.start[d] = in_.ConsumeIntegralInRange<std::size_t>(0, len - 1);
      // The largest count that stays inside the dimension. With length 5, start 1 and stride 3 it
      // is (5 - 1 - 1) / 3 + 1 = 2, for positions 1 and 4.
      const std::size_t most = (len - 1 - b.start[d]) / static_cast<std::size_t>(b.stride[d]) + 1;
      b.count[d] = in_.ConsumeIntegralInRange<std::size_t>(0, most);
      continue;
    }
    // Coordinates reach one past the end; records stay below kMaxRecords.
    const std::size_t limit = rec_dim ? kMaxRecords - 1 : m_.now.length(v, d);
    b.start[d] = in_.ConsumeIntegralInRange<std::size_t>(0, limit);
    // The count may go one beyond what fits. For length 4 and start 2 it lies between 0 and 3, and
    // 3 should bring TL_ERR_EDGE.
    b.count[d] = b.shape == Shape::box ? in_.ConsumeIntegralInRange<std::size_t>(
                                             0, limit - std::min(limit, b.start[d]) + 1)
                                       : 1;
    if (rec_dim && b.start[d] + b.count[d] > kMaxRecords) b.count[d] = kMaxRecords - b.start[d];
  }
  if (b.shape == Shape::strided || b.shape == Shape::mapped || b.shape == Shape::whole || n == 0)
    return b;
  // One value or a box: the start must name an element (a record that
  // exists, for reads); the box must end inside every dimension but the
  // record dimension, and a read inside the records.
  for (std::size_t d = 0; d < n; ++d) {
    const bool rec_dim = record && d == 0;
    if (rec_dim ? (!write && b.start[d] >= m_.now.numrecs) : b.start[d] >= m_.now.length(v, d))
      return b.status = TL_ERR_INDEX_BOUND, b;
  }
  if (b.shape == Shape::one) return b;
  for (std::size_t d = record ? 1 : 0; d < n; ++d)
    if (b.start[d] + b.count[d] > m_.now.length(v, d)) return b.status = TL_ERR_EDGE, b;
  if (record && !write && b.start[0] + b.count[0] > m_.now.numrecs) b.status = TL_ERR_EDGE;
  return b;
}

// Model positions of the values a request moves, in the file's order, and
// where each sits in the caller's memory.
Sequence::Transfer Sequence::box_cells(const Variable &v, const Box &b) const {
  const std::size_t n = v.dimids.size();
  // A scalar has one cell and no coordinates, so the general loop below, which steps through
  // dimensions, cannot handle it.
  if (n == 0) return {{0}, {0}};
  std::vector<std::size_t> count = b.count;
  std::vector<std::size_t> start = b.start;
  std::vector<std::ptrdiff_t> stride = b.stride;
  // Uses the lengths as they are now. For a record variable without records the count is 0, and
  // the transfer is empty.
  if (b.shape == Shape::whole) {
    std::fill(start.begin(), start.end(), 0);
    for (std::size_t d = 0; d < n; ++d) count[d] = m_.now.length(v, d);
    std::fill(stride.begin(), stride.end(), 1);
  }
  Transfer t;
  for (std::size_t c : count)
    if (c == 0) return t;
  const std::vector<std::ptrdiff_t> map = memory_map(b);
  std::vector<std::size_t> i(n, 0), coord(n);
  // Counts through the box like an odometer, last dimension fastest, and returns when the first
  // dimension wraps. Counts {2, 3} visit (0,0), (0,1), (0,2), (1,0) and so on. Zero counts were
  // excluded above, since the loop handles one position before it tests.
  while (true) {
    std::size_t at = t.cells.size();
    // For a mapped request the buffer position comes from the map. Counts {2, 3} have the map {1,
    // 2}, so the six values in file order sit at 0, 2, 4, 1, 3, 5.
    if (b.shape == Shape::mapped) {
      at = 0;
      for (std::size_t d = 0; d < n; ++d) at += i[d] * static_cast<std::size_t>(map[d]);
    }
    for (std::size_t d = 0; d < n; ++d)
      coord[d] = start[d] + i[d] * static_cast<std::size_t>(stride[d]);
    t.cells.push_back(m_.now.offset(v, coord.data()));
    t.memory.push_back(at);
    std::size_t d = n;
    while (d-- > 0) {
      if (++i[d] < count[d]) break;
      i[d] = 0;
      if (d == 0) return t;
    }
  }
}

// The transposed map of a mapped request: the first dimension varies
// fastest in memory.
std::vector<std::ptrdiff_t> Sequence::memory_map(const Box &b) {
  // Each step is the product of the counts before it, so counts {2, 3, 4} give {1, 2, 6}. It is
  // computed for all shapes but used for mapped ones.
  std::vector<std::ptrdiff_t> map(b.count.size());
  std::ptrdiff_t step = 1;
  for (std::size_t d = 0; d < map.size(); ++d) {
    map[d] = step;
    step *= static_cast<std::ptrdiff_t>(b.count[d]);
  }
  return map;
}

std::size_t last_record(const Dataset &ds, const Variable &v, const std::vector<std::size_t> &start,
                        const std::vector<std::size_t> &count,
                        const std::vector<std::ptrdiff_t> &stride) {
  // Returns how many records the file must have, not the index of the last one. Start 2, count 3
  // and stride 2 touch records 2, 4 and 6, so the result is 2 + 2 * 2 + 1 = 7.
  if (!ds.is_record(v) || count[0] == 0) return start.empty() ? 0 : start[0];
  return start[0] + (count[0] - 1) * static_cast<std::size_t>(stride[0]) + 1;
}

template <class T>
void Sequence::put(Mem mem, int varid, bool untyped) {
  const bool known_var = varid >= 0 && static_cast<std::size_t>(varid) < m_.now.vars.size();
  // Stands in for a variable that does not exist, so that a request can still be drawn and sent.
  // It has no dimensions, and data_call_status makes sure that a refusal is expected.
  static const Variable empty{};
  const Variable &v = known_var ? m_.now.vars[static_cast<std::size_t>(varid)] : empty;
  Box b = pick_box(v, true);
  trace_box("put", static_cast<int>(b.shape), b.start, b.count, b.stride);
  const int early = data_call_status(mem, varid, true);
  if (early != TL_OK) b.status = early;
  const bool any_zero = std::find(b.count.begin(), b.count.end(), std::size_t{0}) != b.count.end();
  const bool per_position = b.shape == Shape::strided || b.shape == Shape::mapped;

  // Grow first (the model's positions then name the new records too).  A
  // strided or mapped put whose growth fails still moves the values that
  // fall in existing records.
  int growth = TL_OK;
  // A whole put writes the existing records and does not add any. A box grows the file to start
  // plus count of the record dimension even if that count is 0, whereas a strided or mapped put
  // with a zero count leaves the file alone.
  if (b.status == TL_OK && m_.now.is_record(v) && b.shape != Shape::whole) {
    const std::size_t records =
        per_position ? (any_zero ? 0 : last_record(m_.now, v, b.start, b.count, b.stride))
                     : b.start[0] + (b.shape == Shape::one ? 1 : b.count[0]);
    growth = m_.grow(records);
    // One value or a box is refused entirely when growth fails. For strided and mapped puts the
    // status stays TL_OK here, so their values are still worked out, and growth is reported at the
    // end.
    if (growth != TL_OK && !per_position) b.status = growth;
  }
  Transfer t;
  if (b.status == TL_OK && !(per_position && any_zero && !v.dimids.empty())) t = box_cells(v, b);
  std::vector<T> values(t.cells.size() + 1);
  std::vector<double> numbers(t.cells.size());
  const bool from_input = t.cells.size() <= kValuesFromInput;
  const std::size_t seed = from_input ? 0 : in_.ConsumeIntegral<std::uint8_t>();
  for (std::size_t k = 0; k < t.cells.size(); ++k) {
    // Long puts step through byte values from the seed in steps of 7, modulo 256. As 7 shares no
    // factor with 256, all 256 values occur before one repeats.
    const auto pick =
        static_cast<std::uint8_t>(from_input ? in_.ConsumeIntegral<std::uint8_t>() : seed + 7 * k);
    numbers[k] = mem == kText ? pick : memory_value(pick, mem);
    // numbers follows the file's order and values the caller's memory, so a transposed request is
    // filled the way the library should read it.
    values[t.memory[k]] = from_number<T>(numbers[k]);
  }
  const std::vector<std::ptrdiff_t> map = memory_map(b);
  int got = 0;
  // untyped matters for the first two shapes only. The others use the typed call, which moves the
  // same values because pick_untyped has set mem to the variable's own type.
  switch (b.shape) {
    case Shape::one:
      got = untyped ? tl_put_var1(id_, varid, b.start.data(), values.data())
                    : Calls<T>::put1(id_, varid, b.start.data(), values.data());
      break;
    case Shape::box:
      got = untyped ? tl_put_vara(id_, varid, b.start.data(), b.count.data(), values.data())
                    : Calls<T>::puta(id_, varid, b.start.data(), b.count.data(), values.data());
      break;
    case Shape::strided:
      got = Calls<T>::puts(id_, varid, b.start.data(), b.count.data(), b.stride.data(),
                           values.data());
      break;
    case Shape::mapped:
      got = Calls<T>::putm(id_, varid, b.start.data(), b.count.data(), map.data(), values.data());
      break;
    case Shape::whole:
      got = Calls<T>::putv(id_, varid, values.data());
      break;
  }
  // A refused put must leave the data untouched, so the model is not changed. Records are not
  // affected either, because grow runs only when no refusal is expected and changes nothing when
  // it fails.
  if (b.status != TL_OK) return expect_status(got, b.status, "put refused");
  Variable &target = m_.now.vars[static_cast<std::size_t>(varid)];
  const std::size_t per_record = m_.now.per_record(target);
  const std::size_t records = m_.now.is_record(target) ? m_.now.numrecs : 1;
  Range range = Range::ok;
  for (std::size_t k = 0; k < t.cells.size(); ++k) {
    // Dividing a position by the values per record gives the record number: with 6 per record,
    // cell 14 lies in record 2 and is skipped if just two records exist. For a fixed variable the
    // quotient is 0 and records is 1, so nothing is skipped.
    if (t.cells[k] / per_record >= records) continue;  // growth failed before this record
    const Converted c = mem == kText ? Converted{{numbers[k], true}, false}
                                     : to_external(numbers[k], mem, target.type);
    target.data[t.cells[k]] = c.cell;
    range = merge(range, c.out ? Range::out : Range::ok);
  }
  // A failure to grow takes precedence over a range error among the values that were moved.
  if (growth != TL_OK) return expect_status(got, growth, "put growth");
  expect_transfer(got, range, "put");
}

template <class T>
void Sequence::get(Mem mem, int varid, bool untyped) {
  const bool known_var = varid >= 0 && static_cast<std::size_t>(varid) < m_.now.vars.size();
  static const Variable empty{};
  const Variable &v = known_var ? m_.now.vars[static_cast<std::size_t>(varid)] : empty;
  Box b = pick_box(v, false);
  trace_box("get", static_cast<int>(b.shape), b.start, b.count, b.stride);
  const int early = data_call_status(mem, varid, false);
  if (early != TL_OK) b.status = early;
  const bool any_zero = std::find(b.count.begin(), b.count.end(), std::size_t{0}) != b.count.end();
  const bool per_position = b.shape == Shape::strided || b.shape == Shape::mapped;
  Transfer t;
  // A refused request leaves the transfer empty, so the buffer below has a single element and the
  // loop over the values is not reached.
  if (b.status == TL_OK && !(per_position && any_zero && !v.dimids.empty())) t = box_cells(v, b);
  std::vector<T> values(t.cells.size() + 1);
  const std::vector<std::ptrdiff_t> map = memory_map(b);
  int got = 0;
  switch (b.shape) {
    case Shape::one:
      got = untyped ? tl_get_var1(id_, varid, b.start.data(), values.data())
                    : Calls<T>::get1(id_, varid, b.start.data(), values.data());
      break;
    case Shape::box:
      got = untyped ? tl_get_vara(id_, varid, b.start.data(), b.count.data(), values.data())
                    : Calls<T>::geta(id_, varid, b.start.data(), b.count.data(), values.data());
      break;
    case Shape::strided:
      got = Calls<T>::gets(id_, varid, b.start.data(), b.count.data(), b.stride.data(),
                           values.data());
      break;
    case Shape::mapped:
      got = Calls<T>::getm(id_, varid, b.start.data(), b.count.data(), map.data(), values.data());
      break;
    case Shape::whole:
      got = Calls<T>::getv(id_, varid, values.data());
      break;
  }
  if (b.status != TL_OK) return expect_status(got, b.status, "get refused");
  Range range = Range::ok;
  for (std::size_t k = 0; k < t.cells.size(); ++k) {
    const Cell stored = v.data[t.cells[k]];
    const T value = values[t.memory[k]];
    if (mem == kText) {
      if (stored.known && as_number(value) != stored.value)
        mismatch("text value", (as_number(value)), (stored.value));
      continue;
    }
    const Converted c = to_memory(stored, v.type, mem);
    // Works as in compare_attribute: an unknown cell leaves the status open, and a value out of
    // range sets it without being compared.
    range = merge(range, !c.cell.known ? Range::unknown : c.out ? Range::out : Range::ok);
    if (c.cell.known && !c.out && as_number(value) != c.cell.value)
      mismatch("value", as_number(value), c.cell.value);
  }
  expect_transfer(got, range, "get");
}

// The untyped calls (one value and boxes) take the variable's own type;
// they look the variable up before anything else.
bool Sequence::pick_untyped(int varid, Mem *mem, bool write) {
  // About one request in eight is untyped. When the variable is missing, the untyped call is made
  // right here with zero counts and must report TL_ERR_NO_VAR in any mode; the caller then goes on
  // with the typed call on the same id.
  if (in_.ConsumeIntegralInRange<int>(0, 7) != 0) return false;
  if (varid >= 0 && static_cast<std::size_t>(varid) < m_.now.vars.size()) {
    *mem = native_mem(m_.now.vars[static_cast<std::size_t>(varid)].type);
    return true;
  }
  const std::size_t zeros[3] = {0, 0, 0};
  double buffer[1] = {0};
  const int got = write ? tl_put_vara(id_, varid, zeros, zeros, buffer)
                        : tl_get_vara(id_, varid, zeros, zeros, buffer);
  expect_status(got, TL_ERR_NO_VAR, "untyped call on no variable");
  return false;
}

void Sequence::op_put() {
  Mem mem = pick_mem();
  const int varid = pick_varid(false);
  const bool untyped = pick_untyped(varid, &mem, true);
  // put is instantiated for the type that belongs to mem, so T and mem must always describe the
  // same memory type.
  with_mem(mem, [&](auto tag) { put<decltype(tag)>(mem, varid, untyped); });
}

void Sequence::op_get() {
  Mem mem = pick_mem();
  const int varid = pick_varid(false);
  const bool untyped = pick_untyped(varid, &mem, false);
  with_mem(mem, [&](auto tag) { get<decltype(tag)>(mem, varid, untyped); });
}

// ---------------------------------------------------------------------------
// Whole comparison
// ---------------------------------------------------------------------------

void Sequence::check_attributes(int varid, const std::vector<Attribute> &atts) {
  for (std::size_t a = 0; a < atts.size(); ++a) {
    char name[TL_MAX_NAME + 1];
    expect_status(tl_inq_attname(id_, varid, static_cast<int>(a), name), TL_OK, "inq_attname");
    if (atts[a].name.text != name) mismatch("attribute name", (a), varid);
    int type = 0;
    std::size_t len = 0;
    expect_status(tl_inq_att(id_, varid, name, &type, &len), TL_OK, "inq_att");
    expect_status(type, atts[a].type, "attribute type");
    expect_status(static_cast<int>(len), static_cast<int>(atts[a].values.size()),
                  "attribute length");
    // Numeric attributes are read as double, which holds each classic numeric type exactly, so
    // known values can be compared without loss.
    if (atts[a].type == TL_CHAR)
      compare_attribute<char>(id_, varid, atts[a], kText);
    else
      compare_attribute<double>(id_, varid, atts[a], kDouble);
  }
  // Together with the loop above this pins the number of attributes exactly: the numbers up to the
  // last one work and the next does not.
  expect_status(tl_inq_attname(id_, varid, static_cast<int>(atts.size()), nullptr), TL_ERR_NO_ATT,
                "inq_attname past the end");
}

// For char and double these plain functions are preferred over the template of the same name in
// the comparisons below. Both must give the same results, or the bulk check and the single reads
// would judge a byte differently.
double as_number(char c) { return static_cast<unsigned char>(c); }
double as_number(double d) { return d; }

// The first known cell whose value differs from what was read, or the
// number of cells.  Without coverage: the branches of a bulk comparison
// tell the fuzzer nothing about the library, and instrumented they cost
// more than the reads.
template <class T>
__attribute__((no_sanitize("coverage"))) std::size_t first_difference(
    const std::vector<Cell> &cells, const T *read) {
  for (std::size_t k = 0; k < cells.size(); ++k)
    if (cells[k].known && as_number(read[k]) != cells[k].value) return k;
  return cells.size();
}

// Fills a buffer for a read with values that differ from every known
// cell, so that a value the library fails to store cannot pass for the
// right one left over from an earlier read.
__attribute__((no_sanitize("coverage"))) void poison(const std::vector<Cell> &cells,
                                                     double *buffer) {
  // NaN compares unequal to every number, so an element the library did not write differs from its
  // known cell.
  std::fill_n(buffer, cells.size(), std::numeric_limits<double>::quiet_NaN());
}
__attribute__((no_sanitize("coverage"))) void poison(const std::vector<Cell> &cells, char *buffer) {
  // The complement differs from the expected byte in every bit: 0x41 is prefilled with 0xBE.
  for (std::size_t k = 0; k < cells.size(); ++k)
    buffer[k] = static_cast<char>(~static_cast<unsigned char>(cells[k].value));
}

template <class T>
void expect_cells(const std::vector<Cell> &cells, const T *read, std::size_t varid) {
  const std::size_t k = first_difference(cells, read);
  if (k == cells.size()) return;
  if (kTrace) std::fprintf(stderr, "variable %zu element %zu\n", varid, k);
  mismatch("stored value", as_number(read[k]), cells[k].value);
}

void Sequence::check_variable(std::size_t varid, bool last) {
  const Variable &v = m_.now.vars[varid];
  const int id = static_cast<int>(varid);
  char name[TL_MAX_NAME + 1];
  int type = 0, ndims = 0, natts = 0;
  int dimids[TL_MAX_VAR_DIMS];
  expect_status(tl_inq_var(id_, id, name, &type, &ndims, dimids, &natts), TL_OK, "inq_var");
  if (v.name.text != name) mismatch("variable name", id, 0);
  expect_status(type, v.type, "variable type");
  expect_status(ndims, static_cast<int>(v.dimids.size()), "variable rank");
  for (int d = 0; d < ndims; ++d)
    expect_status(dimids[d], v.dimids[static_cast<std::size_t>(d)], "variable dimension");
  expect_status(natts, static_cast<int>(v.atts.size()), "variable attribute count");
  check_attributes(id, v.atts);
  // Data calls are refused in define mode, and new variables have not been filled yet, so there
  // are no values to read.
  if (m_.define) return;
  // A variable that would exceed the budget is skipped without being charged, and smaller ones
  // after it may still be compared. The budget is 262144 values: a variable of 70000 fits three
  // times, while eight records of 70000 have to wait for the last check.
  if (!last && values_compared_ + v.data.size() > kValuesComparedBefore) return;
  values_compared_ += v.data.size();
  const std::size_t n = v.data.size() + 1;
  if (v.type == TL_CHAR) {
    const auto text = std::make_unique_for_overwrite<char[]>(n);
    poison(v.data, text.get());
    expect_status(tl_get_var_text(id_, id, text.get()), TL_OK, "get_var");
    expect_cells(v.data, text.get(), varid);
  } else {
    const auto numbers = std::make_unique_for_overwrite<double[]>(n);
    poison(v.data, numbers.get());
    // TL_OK is expected whatever the cells contain, since converting any classic numeric type to
    // double cannot go out of range.
    expect_status(tl_get_var_double(id_, id, numbers.get()), TL_OK, "get_var");
    expect_cells(v.data, numbers.get(), varid);
  }
}

void Sequence::check_all(bool last) {
  int ndims = 0, nvars = 0, natts = 0, unlimited = 0;
  expect_status(tl_inq(id_, &ndims, &nvars, &natts, &unlimited), TL_OK, "inq");
  expect_status(ndims, static_cast<int>(m_.now.dims.size()), "dimension count");
  expect_status(nvars, static_cast<int>(m_.now.vars.size()), "variable count");
  expect_status(natts, static_cast<int>(m_.now.gatts.size()), "global attribute count");
  expect_status(unlimited, m_.now.record_dim(), "record dimension");
  for (std::size_t d = 0; d < m_.now.dims.size(); ++d) {
    char name[TL_MAX_NAME + 1];
    std::size_t len = 0;
    expect_status(tl_inq_dim(id_, static_cast<int>(d), name, &len), TL_OK, "inq_dim");
    if (m_.now.dims[d].name.text != name) mismatch("dimension name", (d), 0);
    // The library reports the record dimension with the current number of records, not with the 0
    // that marks it in the model.
    const std::size_t want = m_.now.dims[d].length == 0 ? m_.now.numrecs : m_.now.dims[d].length;
    expect_status(static_cast<int>(len), static_cast<int>(want), "dimension length");
  }
  check_attributes(TL_GLOBAL, m_.now.gatts);
  for (std::size_t v = 0; v < m_.now.vars.size(); ++v) check_variable(v, last);
  check_lookups();
}

// Every name finds its own object, also after renames in data mode that
// left zero bytes behind a shorter name.
void Sequence::check_lookups() {
  // The same names as in check_all, but found through the library's search by name. A stale or
  // wrongly compared name shows up here even when listing by number is right.
  for (std::size_t d = 0; d < m_.now.dims.size(); ++d) {
    int dimid = -1;
    expect_status(tl_inq_dimid(id_, m_.now.dims[d].name.text.c_str(), &dimid), TL_OK, "inq_dimid");
    expect_status(dimid, static_cast<int>(d), "dimension found by name");
  }
  for (std::size_t v = 0; v < m_.now.vars.size(); ++v) {
    int varid = -1;
    expect_status(tl_inq_varid(id_, m_.now.vars[v].name.text.c_str(), &varid), TL_OK, "inq_varid");
    expect_status(varid, static_cast<int>(v), "variable found by name");
  }
  for (int varid = TL_GLOBAL; varid < static_cast<int>(m_.now.vars.size()); ++varid) {
    const std::vector<Attribute> &atts = *m_.now.atts_of(varid);
    for (std::size_t a = 0; a < atts.size(); ++a) {
      int attnum = -1;
      expect_status(tl_inq_attid(id_, varid, atts[a].name.text.c_str(), &attnum), TL_OK,
                    "inq_attid");
      expect_status(attnum, static_cast<int>(a), "attribute found by name");
    }
  }
  // (a null id pointer is answered TL_OK without a lookup)
  for (std::size_t n = 0; n + 2 < kNameCount; ++n) {
    // Covers the valid names and the empty one, and leaves out the last two. This also catches an
    // old name that can still be found after a rename or an abort.
    const bool used = find_name(m_.now.vars, kNames[n]) >= 0;
    int varid = -1;
    expect_status(tl_inq_varid(id_, kNames[n], &varid), used ? TL_OK : TL_ERR_NO_VAR,
                  "inq_varid of a name");
  }
}

void Sequence::run() {
  create();
  for (std::size_t n = 0; n < kMaxOps && in_.remaining_bytes() > 0; ++n) {
    switch (in_.ConsumeIntegralInRange<int>(0, 18)) {
      case 0:
      case 1:
        op_def_dim();
        break;
      case 2:
      case 3:
        op_def_var();
        break;
      case 4:
        op_put_att();
        break;
      case 5:
        op_put_att_text();
        break;
      case 6:
        op_get_att();
        break;
      case 7:
        op_del_att();
        break;
      case 8:
        op_rename();
        break;
      case 9:
        op_redef();
        break;
      case 10:
        op_enddef();
        break;
      case 11:
        op_set_fill();
        break;
      case 12:
        op_sync();
        break;
      case 13:
        op_close();
        break;
      case 14:
        op_abort();
        break;
      case 18:
        op_copy_att();
        break;
      case 15:
      case 16:
        op_put();
        break;
      default:
        op_get();
        break;
    }
  }
  check_all(true);
  const int got = tl_close(id_);
  m_.open = false;
  const int want = m_.define ? m_.leave_define() : TL_OK;
  expect_status(got, want, "final close");
  // Whatever the library closed without error opens again as it was.
  if (want != TL_OK) return;
  reopen();
  expect_status(tl_close(id_), TL_OK, "close after the final reopen");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // The temporary is destroyed at the end of this statement, so the in-memory file is cleared and
  // the check for open descriptors done before the next input starts. The provider must outlive
  // it, because Sequence keeps a reference to it.
  Sequence(in).run();
  return 0;
}
