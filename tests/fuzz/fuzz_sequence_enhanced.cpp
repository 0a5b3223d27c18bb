// Drives a random series of public calls on one enhanced (HDF5-backed)
// dataset and checks every status and every value read against an
// in-memory model: a tree of groups with their dimensions (fixed and
// unlimited), variables of atomic and user-defined types with their storage
// properties, fill values and data, attributes and user-defined types.
// Any disagreement traps, so that libFuzzer reports the input.
//
// The file lives in a scratch folder of this process under /dev/shm; every
// run removes it and checks that no descriptor is left open.
#include <dirent.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "telvar.h"

namespace {

// ---------------------------------------------------------------------------
// Reporting
// ---------------------------------------------------------------------------

const bool kTrace = std::getenv("TELVAR_FUZZ_TRACE") != nullptr;

// Ends the run at the first disagreement. Both numbers serve only the message: where no status is
// at hand, callers pass a position or an id instead, so `what` has to name the check clearly
// enough to find it.
[[noreturn]] void mismatch(const char *what, long long got, long long want) {
  std::fprintf(stderr, "fuzz_sequence_enhanced mismatch: %s: got %lld, expected %lld\n", what, got,
               want);
  __builtin_trap();
}

// The trace line is written before the comparison, so with tracing on the last line printed is the
// very status that failed.
void expect(int got, int want, const char *what) {
  if (kTrace) std::fprintf(stderr, "%s: %d\n", what, got);
  if (got != want) mismatch(what, got, want);
}

void trace_ints(const char *what, int first, const std::vector<int> &rest) {
  std::fprintf(stderr, "%s: %d", what, first);
  for (int r : rest) std::fprintf(stderr, " %d", r);
  std::fprintf(stderr, "\n");
}

void trace_box(const char *what, int varid, int mem, const std::vector<std::size_t> &start,
               const std::vector<std::size_t> &count) {
  std::fprintf(stderr, "%s var %d memory type %d:", what, varid, mem);
  for (std::size_t d = 0; d < start.size(); ++d)
    std::fprintf(stderr, " %zu+%zu", start[d], count[d]);
  std::fprintf(stderr, "\n");
}

// A failed condition is reported as got 0, expected 1.
void expect_true(bool ok, const char *what) {
  if (!ok) mismatch(what, 0, 1);
}

// A transfer whose range status cannot be foreseen (it touches values the
// model does not know) may return either.
enum class Range { ok, out, unknown };

// Folds the range result of one more value into that of the whole transfer. A value known to be
// out decides the status whatever the others do, so `out` wins over `unknown`, and `unknown` wins
// over `ok`: folding ok, unknown and out in any order gives out, while ok and unknown give
// unknown.
Range merge(Range a, Range b) {
  if (a == Range::out || b == Range::out) return Range::out;
  if (a == Range::unknown || b == Range::unknown) return Range::unknown;
  return Range::ok;
}

// With `unknown`, any status other than the two accepted ones still reaches expect and fails there
// against TL_OK, so an unforeseen range never hides an error of another kind.
void expect_transfer(int got, Range range, const char *what) {
  if (range == Range::unknown && (got == TL_OK || got == TL_ERR_RANGE)) return;
  expect(got, range == Range::out ? TL_ERR_RANGE : TL_OK, what);
}

// ---------------------------------------------------------------------------
// Values and the conversions between atomic types
// ---------------------------------------------------------------------------

using i128 = __int128;

// One value: integers exactly, floating values as doubles, strings, and the
// bytes of user-defined values (for a variable-length value the bytes of
// its elements).
struct Value {
  // False means that the model cannot tell what the library holds, and comparisons skip such a
  // value. A default-made Value is therefore an unknown one; code that fills in a value has to set
  // this flag too.
  bool known = false;
  // Wide enough for both the lowest TL_INT64 and the highest TL_UINT64 value, so that range tests
  // can compare any two integers without a sign change.
  i128 i = 0;
  double f = 0;
  std::string s;
  std::vector<unsigned char> b;
};

bool is_integer(int t) {
  // The range test takes in the unsigned types and both 64-bit types, so it depends on their codes
  // standing next to each other, with no other kind of type between them.
  return t == TL_BYTE || t == TL_SHORT || t == TL_INT || (t >= TL_UBYTE && t <= TL_UINT64);
}
bool is_floating(int t) { return t == TL_FLOAT || t == TL_DOUBLE; }
bool is_number(int t) { return is_integer(t) || is_floating(t); }
bool is_atomic(int t) { return t >= TL_BYTE && t <= TL_STRING; }

// Size of one value in the caller's memory, where a string is a pointer. The default covers the
// one-byte types, and also answers 1 for a code that is not atomic, so user-defined types must go
// through Model::type_size.
std::size_t atomic_size(int t) {
  switch (t) {
    case TL_SHORT:
    case TL_USHORT:
      return 2;
    case TL_INT:
    case TL_FLOAT:
    case TL_UINT:
      return 4;
    case TL_DOUBLE:
    case TL_INT64:
    case TL_UINT64:
      return 8;
    case TL_STRING:
      return sizeof(char *);
    default:
      return 1;
  }
}

// Lowest value of an integer type; the default serves the unsigned ones. Like max_of, it has no
// meaning for floating types or characters, and the callers check is_integer first.
i128 min_of(int t) {
  switch (t) {
    case TL_BYTE:
      return -128;
    case TL_SHORT:
      return -32768;
    case TL_INT:
      return -2147483648LL;
    case TL_INT64:
      return std::numeric_limits<long long>::min();
    default:
      return 0;
  }
}
// Highest value of an integer type. The default is the TL_UINT64 limit, which fits i128 as a
// positive number.
i128 max_of(int t) {
  switch (t) {
    case TL_BYTE:
      return 127;
    case TL_SHORT:
      return 32767;
    case TL_INT:
      return 2147483647;
    case TL_UBYTE:
      return 255;
    case TL_USHORT:
      return 65535;
    case TL_UINT:
      return 4294967295LL;
    case TL_INT64:
      return std::numeric_limits<long long>::max();
    default:
      return static_cast<i128>(std::numeric_limits<unsigned long long>::max());
  }
}

// The low-order bits of an integer, as the target type reads them.
i128 wrap(i128 v, int t) {
  // The conversion to unsigned long long reduces the value modulo 2^64, and the casts below keep
  // the low bits of that. For example 200 as TL_BYTE gives -56, and -1 as TL_USHORT gives 65535.
  const auto bits = static_cast<unsigned long long>(v);
  switch (t) {
    case TL_BYTE:
      return static_cast<signed char>(bits);
    case TL_SHORT:
      return static_cast<short>(bits);
    case TL_INT:
      return static_cast<int>(bits);
    case TL_UBYTE:
      return static_cast<unsigned char>(bits);
    case TL_USHORT:
      return static_cast<unsigned short>(bits);
    case TL_UINT:
      return static_cast<unsigned int>(bits);
    case TL_INT64:
      return static_cast<long long>(bits);
    default:
      return bits;
  }
}

template <class F>
F int_to_floating(i128 v, int from) {
  // The cast starts from the 64-bit C type of the right sign, so the value is rounded once,
  // straight to F. Going through double on the way to float could round twice and differ in the
  // last bit from a direct conversion.
  if (from == TL_UINT64) return static_cast<F>(static_cast<unsigned long long>(v));
  return static_cast<F>(static_cast<long long>(v));
}

// `out` is separate from `value.known`: an integer that wraps is out of range and yet known, while
// a floating value out of an integer's range is out and unknown.
struct Converted {
  Value value;
  bool out = false;
};

// A known numeric value of type `from` as type `to` holds it, and whether
// that counts as out of range.
Converted convert(const Value &v, int from, int to) {
  Converted c;
  c.value.known = true;
  // The value passes through whole, with its string, its bytes and its `known` flag. Past this
  // line v has to be a known number, because the code below reads v.i or v.f without looking at
  // the flag.
  if (from == to) return {v, false};
  if (is_integer(from)) {
    if (is_integer(to)) {
      // The wrapped value is kept as known even when it is out of range, so a later read is still
      // compared with it. Storing 256 as TL_UBYTE expects the range status now and the value 0
      // afterwards.
      c.value.i = wrap(v.i, to);
      c.out = v.i < min_of(to) || v.i > max_of(to);
    } else if (to == TL_FLOAT) {
      // No integer here is out of range for a floating type, since even the highest TL_UINT64
      // value, about 1.8e19, lies far below the largest float. Precision may be lost, which does
      // not count as a range error.
      c.value.f = int_to_floating<float>(v.i, from);
    } else {
      c.value.f = int_to_floating<double>(v.i, from);
    }
    return c;
  }
  if (is_integer(to)) {
    const double lo = static_cast<double>(min_of(to));
    // The highest 64-bit values have no exact double: 2^63-1 would round up to 2^63, and a test
    // with <= would let 2^63 itself through. The limit is therefore the first power of two past
    // the range, compared with a strict <.
    if (to == TL_INT64 || to == TL_UINT64) {
      const double past = to == TL_INT64 ? 0x1p63 : 0x1p64;
      c.out = !(v.f >= lo && v.f < past);
    } else {
      // The value is compared before its fraction is dropped, so 127.5 counts as out for TL_BYTE
      // although it would truncate to 127, and -0.5 counts as out for unsigned types. The negated
      // form also makes a NaN out of range.
      c.out = !(v.f >= lo && v.f <= static_cast<double>(max_of(to)));
    }
    if (c.out)
      c.value.known = false;  // the stored value is the library's choice
    else
      c.value.i = static_cast<i128>(std::trunc(v.f));
    return c;
  }
  // The limits themselves are in range: 3.4028234663852886e38, the largest float, passes, and 1e39
  // is out. Unlike the integer case above, the result stays known when it is out, so later reads
  // are compared with what the cast gave.
  if (to == TL_FLOAT) {
    const double fmax = std::numeric_limits<float>::max();
    c.value.f = static_cast<float>(v.f);
    c.out = v.f > fmax || v.f < -fmax;
    return c;
  }
  // What is left is float to double, which is exact and cannot be out of range.
  c.value.f = v.f;
  return c;
}

// Memory forms of the typed calls on numbers; kLong is TL_INT with the
// long flag, a 64-bit integer here.  Inputs pick a form by its place in
// this list, so the list is written out rather than made from the table
// of memory types: a new row there would reinterpret the committed corpus.
enum Mem {
  kSchar,
  kUbyte,
  kShort,
  kInt,
  kLong,
  kFloat,
  kDouble,
  kUshort,
  kUint,
  kLonglong,
  kUlonglong,
  kMemCount
};
// Indexed by Mem, so both lists must keep the same order and length. TL_INT64 stands here twice,
// for kLong and kLonglong; the type alone does not tell which call to make, and callers have to
// keep the form as well.
constexpr int kMemType[] = {TL_BYTE,   TL_UBYTE,  TL_SHORT, TL_INT,   TL_INT64, TL_FLOAT,
                            TL_DOUBLE, TL_USHORT, TL_UINT,  TL_INT64, TL_UINT64};

// Calls f(T{}) with the C type of a numeric or character type t.
template <class F>
void with_c_type(int t, F &&f) {
  // The argument passed to f carries nothing but its type: callers take T from decltype and ignore
  // the zero. The default stands for TL_DOUBLE, but strings and user-defined types would land
  // there as well, so callers must not pass them.
  switch (t) {
    case TL_BYTE:
      return f(static_cast<signed char>(0));
    case TL_CHAR:
    case TL_UBYTE:
      return f(static_cast<unsigned char>(0));
    case TL_SHORT:
      return f(short{0});
    case TL_USHORT:
      return f(static_cast<unsigned short>(0));
    case TL_INT:
      return f(0);
    case TL_UINT:
      return f(0u);
    case TL_INT64:
      return f(0ll);
    case TL_UINT64:
      return f(0ull);
    case TL_FLOAT:
      return f(0.0f);
    default:
      return f(0.0);
  }
}

// Writes a numeric or character value of type t at p, and reads one back.
void store(int t, void *p, const Value &v) {
  with_c_type(t, [&](auto zero) {
    using T = decltype(zero);
    // Takes the member of v that matches T. The value must already fit t, because the cast does no
    // range check; number_in and convert see to that.
    const T x = std::is_floating_point_v<T> ? static_cast<T>(v.f) : static_cast<T>(v.i);
    // The bytes are copied because p need not be aligned for T: it may point at a field inside a
    // compound or anywhere in a vector of bytes.
    std::memcpy(p, &x, sizeof x);
  });
}

// Fills in f for a floating type and i for the others, the same split as store and same_number
// use, so that a stored value loaded back compares equal.
Value load(int t, const void *p) {
  Value v;
  v.known = true;
  with_c_type(t, [&](auto zero) {
    using T = decltype(zero);
    T x;
    std::memcpy(&x, p, sizeof x);
    if constexpr (std::is_floating_point_v<T>)
      v.f = x;
    else
      v.i = x;
  });
  return v;
}

// Exact equality is enough, without a tolerance, because the expected value went through the same
// conversion as the library is held to. The pool has no NaN, which would compare unequal to
// itself.
bool same_number(int t, const Value &a, const Value &b) {
  return is_floating(t) ? a.f == b.f : a.i == b.i;
}

// Interesting numbers: integers, then floating values.
constexpr long long kInts[] = {0,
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
                               32767,
                               -32768,
                               32768,
                               -32769,
                               65535,
                               65536,
                               -100000,
                               2147483647,
                               -2147483647 - 1,
                               2147483648LL,
                               -2147483649LL,
                               4294967295LL,
                               4294967296LL,
                               10000000000LL,
                               9223372036854775807LL,
                               -9223372036854775807LL - 1};
constexpr double kFloats[] = {0.5,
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
                              9.9692099683868690e36,
                              1.8446744073709552e19,
                              9.2233720368547758e18,
                              -9.2233720368547758e18};
constexpr std::size_t kIntCount = sizeof kInts / sizeof kInts[0];
// The count is 32 integers, 17 floating values and one more place at the end, 50 in all. That last
// place, index 49, stands for the highest unsigned 64-bit value, which kInts cannot hold since its
// elements are long long.
constexpr std::size_t kNumberCount = kIntCount + sizeof kFloats / sizeof kFloats[0] + 1;

// Number `index` of the pool as a value of type t, exact in t; a number t
// cannot hold exactly becomes a small integer.
Value number_in(std::size_t index, int t) {
  // Any index is welcome, so callers can add steps to a byte without checking its range; 50 starts
  // again at the first number.
  index %= kNumberCount;
  Value v;
  v.known = true;
  bool integral = index < kIntCount;
  i128 i = integral ? kInts[index] : 0;
  // The remainder keeps index 49 inside kFloats, where it reads the first element. That reading is
  // dropped later: the next line turns index 49 into an integer, and f is then recomputed from i.
  double f = integral ? static_cast<double>(kInts[index]) : kFloats[(index - kIntCount) % 17];
  if (index == kNumberCount - 1) i = static_cast<i128>(18446744073709551615ULL), integral = true;
  if (is_integer(t)) {
    if (!integral) {
      // A fraction or a very large magnitude falls back to the index itself. The limit also has to
      // stand before the cast below, since 1e39 would not fit even i128. Of the floating numbers
      // just 3.0e9 gets past this line.
      if (f != std::trunc(f) || std::fabs(f) > 1e18) return v.i = static_cast<i128>(index % 50), v;
      i = static_cast<i128>(f);
    }
    // Index 12 is 200: TL_UBYTE keeps it, while for TL_BYTE it is above 127 and becomes 12. The
    // fallback is below 50, so it fits every integer type.
    if (i < min_of(t) || i > max_of(t)) return v.i = static_cast<i128>(index % 50), v;
    v.i = i;
    return v;
  }
  if (integral) f = static_cast<double>(i);
  // An integer has to survive the way to double and back, and for TL_FLOAT the narrowing as well.
  // 2147483647, index 23, stays as it is for TL_DOUBLE, but a float would round it, so TL_FLOAT
  // gets 23. Exact values let a write and a read in the variable's own type be compared bit for
  // bit.
  const bool exact =
      integral ? static_cast<i128>(f) == i && (t == TL_DOUBLE || static_cast<float>(f) == f)
               : t == TL_DOUBLE || static_cast<double>(static_cast<float>(f)) == f;
  v.f = exact ? f : static_cast<double>(index % 50);
  return v;
}

const char *const kStrings[] = {"", "a", "hello", "x y z",
                                "a rather longer string of forty letters!"};

// ---------------------------------------------------------------------------
// The model
// ---------------------------------------------------------------------------

struct Field {
  std::string name;
  std::size_t offset = 0;
  int type = 0;
};

// What the model knows of a user-defined type. Which of the later members count depends on cls: a
// compound has fields, an enumeration has a base and members, a variable-length type has a base,
// and an opaque type has its size alone.
struct UserType {
  int id = 0;
  std::string name;
  int cls = 0;
  std::size_t size = 0;  // bytes of one value in memory (tl_vlen_t for vlen)
  int base = 0;          // enum and vlen
  std::vector<Field> fields;
  // Name and value of each enumeration member in insertion order; the value is kept as the bytes
  // of the base type, `size` of them, ready to be passed to the library or compared with memcmp.
  std::vector<std::pair<std::string, std::vector<unsigned char>>> members;
  // Set when define mode ends and not cleared again. From then on op_insert expects
  // TL_ERR_TYPE_DEFINED for a further field or member.
  bool committed = false;
  std::size_t group = 0;
};

// An attribute has no separate length: the number of values is its length, and an empty list is a
// valid attribute. Its number is its place in the list that holds it.
struct Att {
  std::string name;
  int type = 0;
  std::vector<Value> values;
};

struct Dim {
  int id = 0;
  std::string name;
  std::size_t len = 0;  // fixed dimensions
  bool unlimited = false;
  std::size_t group = 0;
};

struct Var {
  std::string name;
  int type = 0;
  std::vector<int> dimids;
  std::vector<Att> atts;
  // Set when define mode ends. It closes the storage properties, which then give TL_ERR_LATE_DEF,
  // and the _FillValue attribute, which then gives TL_ERR_LATE_FILL.
  bool created = false;
  // The variable had the name of one of its own dimensions from the same group when it was
  // defined. Renaming either one then renames both. It is decided at the definition alone; later
  // renames do not change it.
  bool coord = false;
  // How far the variable's own data reaches in each dimension. A fixed dimension has its full
  // length from the start; an unlimited one starts at 0 and grows with the writes, and may stay
  // behind the dimension when another variable is longer.
  std::vector<std::size_t> extent;
  // Holds just the positions that were written, keyed by the full coordinates; a scalar uses the
  // empty vector as its key. read_cell decides what a position missing here is expected to hold.
  std::map<std::vector<std::size_t>, Value> cells;
  // Storage properties.
  bool shuffle = false, deflate = false, fletcher32 = false, contiguous_asked = false;
  // The level is replaced only by a call that switches deflate on, so it may be left over from an
  // earlier setting while deflate is false.
  int level = 0, endian = 0;
  std::vector<std::size_t> chunks;  // given explicitly
  bool no_fill = false;
  Value fill;                 // known: the variable's own fill value
  bool fill_unknown = false;  // set out of range: the stored fill is the library's choice
};

// Groups refer to each other by their index in Model::groups, which stays the same for the life of
// the model. Dimensions and types are referred to by library ids, and grp_id is the library's
// number for the group, which a reopen may change.
struct Group {
  std::string name;
  std::size_t parent = 0;  // the root is its own parent
  int grp_id = 0;
  std::vector<std::size_t> children;
  std::vector<int> dims;  // ids, in definition order
  std::vector<Var> vars;
  std::vector<Att> atts;
  std::vector<int> types;  // ids, in definition order
};

struct Model {
  std::vector<Group> groups;
  std::map<int, Dim> dims;
  std::map<int, UserType> types;
  // The numbers the library is expected to give next. Each successful definition compares the id
  // it got with the counter here, so a refused definition must not advance it.
  int next_grp = 0, next_dim = 0, next_type = 17;
  bool define = true;
  bool read_only = false;
  bool created = true;  // still in the define mode of the create
  int fill_mode = TL_FILL;

  // Gives null for an id outside the group's variables, which the operations turn into
  // TL_ERR_NO_VAR. The pointer is into a vector, so it holds only until a variable or a group is
  // added.
  Var *var(std::size_t g, int varid) {
    if (varid < 0 || static_cast<std::size_t>(varid) >= groups[g].vars.size()) return nullptr;
    return &groups[g].vars[static_cast<std::size_t>(varid)];
  }
  // One lookup for both owners of attributes: the group for TL_GLOBAL, otherwise the variable.
  // Null means that there is no such variable.
  std::vector<Att> *atts(std::size_t g, int varid) {
    if (varid == TL_GLOBAL) return &groups[g].atts;
    Var *v = var(g, varid);
    return v ? &v->atts : nullptr;
  }
  const UserType *type(int id) const {
    auto it = types.find(id);
    return it == types.end() ? nullptr : &it->second;
  }
  // The dimension with that id visible from group g.
  const Dim *visible_dim(std::size_t g, int id) const {
    auto it = dims.find(id);
    if (it == dims.end()) return nullptr;
    // Climbs from g to the root and stops where the dimension lives. The root is its own parent,
    // so without the test for index 0 the walk would not end. A dimension of a sibling or a child
    // group is not on this path and counts as missing.
    for (std::size_t at = g;; at = groups[at].parent) {
      if (it->second.group == at) return &it->second;
      if (at == 0) return nullptr;
    }
  }
  // Names shared by the variables, types and child groups of a group, and
  // (in the file) the dimensions of that group.
  bool name_in_use(std::size_t g, const std::string &name) const {
    // Dimensions are left out on purpose of the result: a variable may share the name of a
    // dimension. Callers for which a dimension also blocks the name, such as op_def_grp and
    // op_def_type, ask dim_named as well.
    const Group &grp = groups[g];
    for (std::size_t c : grp.children)
      if (groups[c].name == name) return true;
    for (const Var &v : grp.vars)
      if (v.name == name) return true;
    for (int t : grp.types)
      if (types.at(t).name == name) return true;
    return false;
  }
  // Looks at the dimensions of this one group. A dimension of the same name in a parent group does
  // not get in the way of a new one.
  const Dim *dim_named(std::size_t g, const std::string &name) const {
    for (int id : groups[g].dims)
      if (dims.at(id).name == name) return &dims.at(id);
    return nullptr;
  }
  // Current length of a dimension: an unlimited one is as long as the
  // longest variable along it.
  std::size_t dim_len(int id) const {
    const Dim &d = dims.at(id);
    if (!d.unlimited) return d.len;
    // The search goes through all groups, because a variable in a child group can use a dimension
    // of its parent. If two variables share an unlimited dimension and reach 2 and 5 along it, the
    // length is 5, and the shorter one reads as fill beyond 2.
    std::size_t len = 0;
    for (const Group &grp : groups)
      for (const Var &v : grp.vars)
        for (std::size_t k = 0; k < v.dimids.size(); ++k)
          if (v.dimids[k] == id) len = std::max(len, v.extent[k]);
    return len;
  }
  // Bytes of one value in memory for either kind of type. A type id that the model does not know
  // makes at() throw, so the caller must be sure of it.
  std::size_t type_size(int t) const {
    if (is_atomic(t)) return atomic_size(t);
    return types.at(t).size;
  }
};

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

const std::string kTooLong(300, 'n');
// Mixes usable names with ones that name_status refuses: the empty one, one that ends in a space
// and one of 300 characters. kTooLong has to be defined above this table and stay unchanged, since
// the table keeps a pointer into it. The short list makes names collide often.
const char *const kNames[] = {"x", "y",          "t", "abc",    "units",
                              "g", "_FillValue", "",  "trail ", kTooLong.c_str()};
constexpr std::size_t kNameCount = sizeof kNames / sizeof kNames[0];

// The status of a name being defined.
int name_status(const std::string &s) {
  // Length is tested first because it has a status of its own. The emptiness test must come before
  // back(), which has no meaning on an empty string.
  if (s.size() > TL_MAX_NAME) return TL_ERR_MAX_NAME;
  return s.empty() || s.back() == ' ' ? TL_ERR_BAD_NAME : TL_OK;
}

// ---------------------------------------------------------------------------
// Scratch files and descriptors
// ---------------------------------------------------------------------------

const std::string &scratch_dir() {
  // The function-local static runs this setup once, on the first call. The process id in the name
  // keeps fuzzers that run side by side out of each other's files.
  static const std::string dir = [] {
    const char *base = access("/dev/shm", W_OK) == 0
                           ? "/dev/shm"
                           : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    std::string d = std::string(base) + "/telvar-fuzz-seq4-" + std::to_string(getpid());
    mkdir(d.c_str(), 0700);
    // A process of this number that crashed may have left its file.
    unlink((d + "/f.h5").c_str());
    std::atexit([] { rmdir(scratch_dir().c_str()); });
    return d;
  }();
  return dir;
}

// Counts directory entries, so the result also includes the dot entries and the descriptor that
// opendir itself uses. These are the same in each count and cancel out when two counts are
// compared. Without /proc every count is -1, and the comparison passes.
int open_descriptors() {
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int n = 0;
  while (readdir(dir) != nullptr) ++n;
  closedir(dir);
  return n;
}

// ---------------------------------------------------------------------------
// The harness
// ---------------------------------------------------------------------------

constexpr std::size_t kMaxOps = 120;
// The limits also guard fixed arrays: check_group reads children into kMaxGroups + 1 places and
// ids into 64, and reopen does the same for types. Raising a limit means looking at those arrays
// too.
constexpr std::size_t kMaxGroups = 4;
constexpr std::size_t kMaxDims = 6;
constexpr std::size_t kMaxVars = 5;  // per group
constexpr std::size_t kMaxTypes = 4;
constexpr std::size_t kMaxRecords = 5;  // reach of writes along unlimited dimensions
// A write of up to this many values draws each one from the input. A larger one, up to 5 x 5 x 5 =
// 125 values, takes numbers from one seed byte, so that a single operation does not eat up the
// input.
constexpr std::size_t kValuesFromInput = 32;

// Runs one series of operations. An operation draws its arguments, makes the library call, works
// out the expected status from the model as it was before the call, compares the two, and changes
// the model only as far as the call should have had an effect. The order of the status tests in an
// operation is part of the expectation, since a call with two faults must report the right one.
class Sequence {
 public:
  explicit Sequence(FuzzedDataProvider &in) : in_(in), path_(scratch_dir() + "/f.h5") {}
  // Removes the file on every normal way out; LLVMFuzzerTestOneInput checks afterwards that it is
  // gone. A mismatch traps and does not come here.
  ~Sequence() {
    if (open_) tl_abort(id_);
    unlink(path_.c_str());
  }
  void run();

 private:
  // The place and range of every draw are part of the input format: a draw that is added, removed
  // or moved gives the bytes used after it another meaning. Once the input is used up, draws
  // return the low end of their range.
  FuzzedDataProvider &in_;
  Model m_;
  std::string path_;
  int id_ = -1;
  bool open_ = false;

  // The id of a group is the dataset id with the group number in its low bits; the root has number
  // 0, so its id is id_ itself. The result changes with id_ and grp_id, so it must not be kept
  // across a reopen.
  int tlid(std::size_t g) const { return id_ | m_.groups[g].grp_id; }
  std::size_t pick_group() {
    // The range is not empty, because create puts the root into the model before any operation
    // runs.
    const auto g = in_.ConsumeIntegralInRange<std::size_t>(0, m_.groups.size() - 1);
    if (kTrace) std::fprintf(stderr, "group %zu\n", g);
    return g;
  }
  std::string pick_name() {
    std::string name = kNames[in_.ConsumeIntegralInRange<std::size_t>(0, kNameCount - 1)];
    if (kTrace) std::fprintf(stderr, "name [%s]\n", name.c_str());
    return name;
  }
  // The upper end is one past the last variable, so a missing variable is tried as well; a group
  // without variables gives just that one. With `global` the range also starts at -1.
  int pick_varid(std::size_t g, bool global) {
    return in_.ConsumeIntegralInRange<int>(global ? -1 : 0,
                                           static_cast<int>(m_.groups[g].vars.size()));
  }
  // Any atomic type, a user-defined one, or no type.
  int pick_type() {
    // 0 to 12 are taken as type codes, with a second draw that turns some of the zeros into 1. 13
    // and 14 pick a user-defined type, or TL_INT while there is none, and 15 gives 99, which the
    // model has no type for.
    const int n = in_.ConsumeIntegralInRange<int>(0, 15);
    if (n <= 12) return n == 0 && in_.ConsumeBool() ? 1 : n;
    if (n == 15 || m_.types.empty()) return n == 15 ? 99 : TL_INT;
    auto it = m_.types.begin();
    std::advance(it, in_.ConsumeIntegralInRange<std::size_t>(0, m_.types.size() - 1));
    return it->first;
  }
  void enter_define() { m_.define = true; }

  void create();
  void reopen();
  void leave_define();
  void op_def_grp();
  void op_def_dim();
  void op_def_var();
  void op_storage();
  void op_def_type();
  void op_insert();
  void op_put_att();
  void op_get_att();
  void op_del_att();
  void op_rename();
  void op_mode();
  void op_close();
  void op_bad_id();
  void op_put();
  void op_get();
  int data_status(std::size_t g, int varid, int mem, bool write);
  void check_all();
  void check_group(std::size_t g);
  void check_var(std::size_t g, std::size_t v);
  void check_atts(std::size_t g, int varid, const std::vector<Att> &atts);
  void compare_att(std::size_t g, int varid, const Att &a, int mem);
  Value random_value(int type);
  Value read_cell(const Var &v, const std::vector<std::size_t> &c) const;
  Value fill_value(const Var &v) const;
  void compare_values(int type, int mem, const std::vector<Value> &want, const void *got,
                      std::size_t n, Range *range, const char *what);
  void pack(int type, const std::vector<Value> &values, std::vector<unsigned char> *bytes,
            std::vector<const char *> *strings, std::vector<tl_vlen_t> *vlens);
};

void Sequence::create() {
  // Both modes must succeed, since no file is there: a new run starts without one, and op_close
  // comes back here only after it has checked that the aborted file is gone.
  const int mode = TL_ENHANCED | (in_.ConsumeBool() ? TL_CLOBBER : TL_NOCLOBBER);
  expect(tl_create(path_.c_str(), mode, &id_), TL_OK, "create");
  open_ = true;
  // Drops everything known about an earlier dataset. The defaults of Model describe a fresh one:
  // in define mode, writable, and with fill values on.
  m_ = Model{};
  Group root;
  root.name = "/";
  m_.groups.push_back(root);
  m_.next_grp = 1;
  int format = 0;
  expect(tl_inq_format(id_, &format), TL_OK, "inq_format");
  expect(format, TL_FORMAT_ENHANCED, "format");
}

// What the metadata writer does when define mode ends: types are
// committed and variables created.
void Sequence::leave_define() {
  // Must be called wherever the library leaves define mode, also when it does so without being
  // asked: data calls, sync and close all do. If one were missed, later storage calls and
  // insertions would expect to be accepted.
  m_.define = m_.created = false;
  for (auto &[id, t] : m_.types) t.committed = true;
  for (Group &g : m_.groups)
    for (Var &v : g.vars) v.created = true;
}

void Sequence::reopen() {
  // One in four opens is read-only. Since used-up input gives 0, an open after the end of the
  // input is read-only too.
  const bool write = in_.ConsumeIntegralInRange<int>(0, 3) != 0;
  expect(tl_open(path_.c_str(), write ? TL_WRITE : TL_READONLY, &id_), TL_OK, "open");
  open_ = true;
  m_.define = m_.created = false;
  m_.read_only = !write;
  // The fill mode belongs to the open dataset and not to the file, so a TL_NOFILL set before does
  // not last. What each variable got from it is kept in its no_fill.
  m_.fill_mode = TL_FILL;
  // Groups are numbered depth first in creation order as the reader
  // meets them.
  int next = 0;
  // Children are pushed in reverse so that the first one is taken off first and its whole subtree
  // is numbered before the next. If the root has A and B, created in this order, and A then gets a
  // child C, the numbers were 1, 2 and 3; after a reopen A is 1, C is 2 and B is 3.
  std::vector<std::size_t> stack{0};
  while (!stack.empty()) {
    const std::size_t g = stack.back();
    stack.pop_back();
    m_.groups[g].grp_id = next++;
    for (auto it = m_.groups[g].children.rbegin(); it != m_.groups[g].children.rend(); ++it)
      stack.push_back(*it);
  }
  // From here on tlid gives the new group ids, so the numbering above has to be finished before
  // the first call on a group below.
  m_.next_grp = next;
  // Types are numbered as the reader meets them: take the ids the file
  // reports for each group, in the group's order.
  std::map<int, int> renumber;
  for (std::size_t g = 0; g < m_.groups.size(); ++g) {
    int n = -1;
    int ids[64];
    expect(tl_inq_typeids(tlid(g), &n, ids), TL_OK, "inq_typeids after open");
    expect(n, static_cast<int>(m_.groups[g].types.size()), "type count after open");
    // Pairs old and new ids by their place in the group's list, which requires that the file keeps
    // the definition order within a group. The count was checked just before, so both lists are
    // equally long.
    for (int k = 0; k < n; ++k) renumber[m_.groups[g].types[static_cast<std::size_t>(k)]] = ids[k];
  }
  // Atomic types have fixed codes, and 0 means that a type has no base; both stay as they are.
  // at() would throw for a user-defined type that no group listed.
  auto remap = [&](int t) { return is_atomic(t) || t == 0 ? t : renumber.at(t); };
  std::map<int, UserType> types;
  // A new map is built because the ids are its keys: changed in place, a type that moves from 17
  // to 18 could overwrite the one that still sits at 18. Bases and field types are translated
  // along with the key.
  for (auto &[id, t] : m_.types) {
    UserType u = t;
    u.id = remap(id);
    u.base = remap(u.base);
    for (Field &f : u.fields) f.type = remap(f.type);
    types[u.id] = u;
  }
  m_.types = types;
  for (Group &g : m_.groups) {
    for (int &t : g.types) t = remap(t);
    for (Att &a : g.atts) a.type = remap(a.type);
    for (Var &v : g.vars) {
      v.type = remap(v.type);
      for (Att &a : v.atts) a.type = remap(a.type);
      // What the file keeps of the storage properties.
      if (is_number(v.type))
        v.endian = v.endian == 0 ? 1 : v.endian;
      else
        v.endian = 0;
      // A variable without fill also forgets a value it was given before, so fill_value falls back
      // to the default of its type. The _FillValue attribute, if there is one, stays in the list
      // and is still expected.
      if (v.no_fill) v.fill = Value{};
    }
  }
  // Keeps the counter above every id in use, so that the next definition is expected to get a
  // fresh one.
  for (auto &[id, t] : m_.types) m_.next_type = std::max(m_.next_type, id + 1);
  // The reader numbers variables in the order of their links, which a
  // moved link (a rename, or a later dimension of the variable's name)
  // changes: find each by name.
  for (std::size_t g = 0; g < m_.groups.size(); ++g) {
    // Puts the variables in the order of the ids found by name. `taken` makes sure that the ids
    // form a permutation: each one in range and used once, so no place in `ordered` is left empty
    // or filled twice.
    std::vector<Var> &vars = m_.groups[g].vars;
    std::vector<Var> ordered(vars.size());
    std::vector<bool> taken(vars.size(), false);
    for (Var &v : vars) {
      int varid = -1;
      expect(tl_inq_varid(tlid(g), v.name.c_str(), &varid), TL_OK, "inq_varid after open");
      expect_true(varid >= 0 && static_cast<std::size_t>(varid) < vars.size() &&
                      !taken[static_cast<std::size_t>(varid)],
                  "variable id after open");
      taken[static_cast<std::size_t>(varid)] = true;
      ordered[static_cast<std::size_t>(varid)] = std::move(v);
    }
    vars = std::move(ordered);
  }
  // Compares the reopened file with the model in full, which makes every reopen a test of what was
  // written.
  check_all();
}

// ---------------------------------------------------------------------------
// Definitions
// ---------------------------------------------------------------------------

void Sequence::op_def_grp() {
  // Returns before any draw, so a skipped operation costs nothing but the number that chose it.
  if (m_.groups.size() >= kMaxGroups) return;
  const std::size_t parent = pick_group();
  const std::string name = pick_name();
  int grp = -1;
  const int got = tl_def_grp(tlid(parent), name.c_str(), &grp);
  int want = name_status(name);
  // The name is looked at before the read-only state, the other way round than in op_def_dim and
  // op_def_var. An empty name on a read-only file gives TL_ERR_BAD_NAME here and TL_ERR_READ_ONLY
  // there.
  if (want == TL_OK && (m_.name_in_use(parent, name) || m_.dim_named(parent, name)))
    want = TL_ERR_NAME_IN_USE;
  if (want == TL_OK && m_.read_only) want = TL_ERR_READ_ONLY;
  expect(got, want, "def_grp");
  if (want != TL_OK) return;
  // Define mode starts here only after success; a refused group leaves the mode as it was.
  // op_def_dim and op_def_var enter it before they check the name.
  enter_define();
  Group g;
  g.name = name;
  g.parent = parent;
  g.grp_id = m_.next_grp++;
  expect(grp, id_ | g.grp_id, "def_grp id");
  // The size before the push below is the index the new group will have, so the two lines must
  // keep this order.
  m_.groups[parent].children.push_back(m_.groups.size());
  m_.groups.push_back(g);
}

void Sequence::op_def_dim() {
  if (m_.dims.size() >= kMaxDims) return;
  const std::size_t g = pick_group();
  const std::string name = pick_name();
  // 0 asks for an unlimited dimension, so a fixed one is at least 1 long.
  std::size_t len = in_.ConsumeIntegralInRange<std::size_t>(0, 4);
  if (kTrace) std::fprintf(stderr, "length %zu\n", len);
  int dimid = -1;
  const int got = tl_def_dim(tlid(g), name.c_str(), len, &dimid);
  int want = m_.read_only ? TL_ERR_READ_ONLY : TL_OK;
  // On a writable file define mode is entered before the arguments are checked, so a call refused
  // for its name still leaves the dataset in define mode. Moving this line down would break the
  // expectations of the next mode or data call.
  if (want == TL_OK) enter_define();
  if (want == TL_OK) want = name_status(name);
  if (want == TL_OK && m_.dim_named(g, name)) want = TL_ERR_NAME_IN_USE;
  // A variable that already has this name is no obstacle, which is why name_in_use, which would
  // find it, is not used here.
  if (want == TL_OK) {
    // The dimension's scale is an object of the group: child groups and
    // types of that name take its place.
    for (std::size_t c : m_.groups[g].children)
      if (m_.groups[c].name == name) want = TL_ERR_NAME_IN_USE;
    for (int t : m_.groups[g].types)
      if (m_.types.at(t).name == name) want = TL_ERR_NAME_IN_USE;
  }
  expect(got, want, "def_dim");
  if (want != TL_OK) return;
  Dim d;
  d.id = m_.next_dim++;
  d.name = name;
  d.len = len;
  d.unlimited = len == 0;
  d.group = g;
  expect(dimid, d.id, "def_dim id");
  m_.dims[d.id] = d;
  m_.groups[g].dims.push_back(d.id);
}

void Sequence::op_def_var() {
  const std::size_t g = pick_group();
  if (m_.groups[g].vars.size() >= kMaxVars) return;
  const std::string name = pick_name();
  const int type = pick_type();
  const int ndims = in_.ConsumeIntegralInRange<int>(0, 3);
  std::vector<int> dimids(static_cast<std::size_t>(ndims));
  // next_dim itself has not been given out yet, so the draw includes one id that must be refused.
  // A dimension from a group that g cannot see is refused by the same test below.
  for (int &d : dimids) d = in_.ConsumeIntegralInRange<int>(0, m_.next_dim);
  if (kTrace) trace_ints("type and dimension ids", type, dimids);
  int varid = -1;
  const int got = tl_def_var(tlid(g), name.c_str(), type, ndims, dimids.data(), &varid);
  int want = m_.read_only ? TL_ERR_READ_ONLY : TL_OK;
  if (want == TL_OK) enter_define();
  if (want == TL_OK) want = name_status(name);
  // Codes up to TL_STRING are accepted as they are; above that the model has to know the type.
  // Since this follows enter_define, a bad type also leaves the dataset in define mode.
  if (want == TL_OK && (type <= 0 || (type > TL_STRING && m_.type(type) == nullptr)))
    want = TL_ERR_BAD_TYPE;
  if (want == TL_OK && m_.name_in_use(g, name)) want = TL_ERR_NAME_IN_USE;
  for (int d : dimids)
    if (want == TL_OK && m_.visible_dim(g, d) == nullptr) want = TL_ERR_BAD_DIM;
  expect(got, want, "def_var");
  if (want != TL_OK) return;
  Var v;
  v.name = name;
  v.type = type;
  v.dimids = dimids;
  // The dataset's fill mode holds for the new variables of fixed-size
  // atomic types.
  v.no_fill = m_.fill_mode == TL_NOFILL && type < TL_STRING;
  for (int d : dimids) {
    const Dim &dim = m_.dims.at(d);
    // A fixed dimension counts as filled at once, so unwritten positions in it are inside the
    // data. Along an unlimited one nothing is inside until a write reaches it.
    v.extent.push_back(dim.unlimited ? 0 : dim.len);
    // Any place in the list counts, not just the first, but the dimension has to be from this very
    // group: one of the same name in a parent does not make a coordinate variable.
    if (dim.name == name && dim.group == g) v.coord = true;
  }
  expect(varid, static_cast<int>(m_.groups[g].vars.size()), "def_var id");
  m_.groups[g].vars.push_back(v);
}

// Storage properties: before the dataset exists, and refused after.
void Sequence::op_storage() {
  const std::size_t g = pick_group();
  const int varid = pick_varid(g, false);
  Var *v = m_.var(g, varid);
  const int kind = in_.ConsumeIntegralInRange<int>(0, 6);
  const int id = tlid(g);
  bool unlimited = false;
  if (v)
    for (int d : v->dimids) unlimited = unlimited || m_.dims.at(d).unlimited;
  // A missing variable comes first, then a dataset that is already created, and only then the
  // arguments. The tests below look at v only while want is TL_OK, which also guarantees that v is
  // not null.
  int got = 0, want = !v ? TL_ERR_NO_VAR : v->created ? TL_ERR_LATE_DEF : TL_OK;
  switch (kind) {
    case 0: {  // deflate with shuffle
      const int shuffle = in_.ConsumeIntegralInRange<int>(0, 1),
                deflate = in_.ConsumeIntegralInRange<int>(0, 1);
      // The draw goes one step past each end of the valid levels 0 to 9. With deflate off the
      // level is not checked, so -1 is then accepted, and it is not recorded either. A scalar is
      // refused even when both filters are off.
      const int level = in_.ConsumeIntegralInRange<int>(-1, 10);
      got = tl_def_var_deflate(id, varid, shuffle, deflate, level);
      if (want == TL_OK && ((deflate && (level < 0 || level > 9)) || v->dimids.empty()))
        want = TL_ERR_INVALID_ARG;
      expect(got, want, "def_var_deflate");
      if (want != TL_OK) return;
      v->deflate = deflate;
      if (deflate) v->level = level;
      v->shuffle = shuffle;
      return;
    }
    case 1: {
      const int on = in_.ConsumeIntegralInRange<int>(0, 1);
      got = tl_def_var_fletcher32(id, varid, on);
      const UserType *t = v ? m_.type(v->type) : nullptr;
      const bool variable_length = v && (v->type == TL_STRING || (t && t->cls == TL_VLEN));
      // Just switching the checksum on can be refused; switching it off is accepted for scalars
      // and variable-length types too.
      if (want == TL_OK && on && (v->dimids.empty() || variable_length)) want = TL_ERR_INVALID_ARG;
      expect(got, want, "def_var_fletcher32");
      if (want == TL_OK) v->fletcher32 = on;
      return;
    }
    case 2: {  // chunk sizes, some of them refused
      // One entry more than the rank, so that even a scalar passes a real array; the copy into the
      // model leaves the extra entry out. Without a variable the length is arbitrary, since the
      // call is refused before the sizes matter.
      std::vector<std::size_t> chunks(v ? v->dimids.size() + 1 : 4);
      for (std::size_t &c : chunks) c = in_.ConsumeIntegralInRange<std::size_t>(0, 3);
      got = tl_def_var_chunking(id, varid, 0, chunks.data());
      // A single zero among the sizes that count refuses the whole call, and the earlier chunk
      // sizes stay in force.
      if (want == TL_OK)
        for (std::size_t k = 0; k < v->dimids.size(); ++k)
          if (chunks[k] == 0) want = TL_ERR_BAD_CHUNK;
      expect(got, want, "def_var_chunking");
      if (want != TL_OK) return;
      v->chunks.assign(chunks.begin(),
                       chunks.begin() + static_cast<std::ptrdiff_t>(v->dimids.size()));
      v->contiguous_asked = false;
      return;
    }
    case 3: {
      got = tl_def_var_chunking(id, varid, 1, nullptr);
      // Contiguous storage goes with neither a filter nor an unlimited dimension. Once accepted,
      // it drops chunk sizes given earlier, so check_var no longer expects them.
      if (want == TL_OK && (v->deflate || v->shuffle || v->fletcher32 || unlimited))
        want = TL_ERR_INVALID_ARG;
      expect(got, want, "def_var_chunking contiguous");
      if (want != TL_OK) return;
      v->contiguous_asked = true;
      v->chunks.clear();
      return;
    }
    case 4: {
      const int endian = in_.ConsumeIntegralInRange<int>(0, 3);
      got = tl_def_var_endian(id, varid, endian);
      if (want == TL_OK && endian > 2) want = TL_ERR_INVALID_ARG;
      expect(got, want, "def_var_endian");
      if (want == TL_OK) v->endian = endian;
      return;
    }
    default: {  // fill value, or none
      // Kinds 5 and 6 both draw a value and pass it, so they use the same input; with no_fill the
      // value has no effect and the model keeps its old one.
      const bool no_fill = kind == 6;
      const int type = v ? v->type : TL_INT;
      const Value value = random_value(type);
      std::vector<unsigned char> bytes;
      std::vector<const char *> strings;
      std::vector<tl_vlen_t> vlens;
      // Must live until the call returns: for strings and variable-length values, pack hands out
      // pointers into it instead of copies.
      const std::vector<Value> one{value};
      pack(type, one, &bytes, &strings, &vlens);
      const void *p = type == TL_STRING ? static_cast<const void *>(strings.data())
                      : !vlens.empty()  ? static_cast<const void *>(vlens.data())
                                        : bytes.data();
      got = tl_def_var_fill(id, varid, no_fill, p);
      expect(got, want, "def_var_fill");
      if (want != TL_OK) return;
      v->no_fill = no_fill;
      if (no_fill) return;
      v->fill = value;
      v->fill_unknown = false;
      Att a;
      a.name = "_FillValue";
      a.type = v->type;
      a.values = {value};
      // Setting the fill value also shows up as an attribute. One that is there already is
      // replaced in its place and keeps its number; otherwise it is added at the end. check_atts
      // compares the numbers, so the place matters.
      auto slot = std::find_if(v->atts.begin(), v->atts.end(),
                               [](const Att &x) { return x.name == "_FillValue"; });
      if (slot == v->atts.end())
        v->atts.push_back(a);
      else
        *slot = a;
      return;
    }
  }
}

// A whole user-defined type: a compound of a few numeric fields, an
// enumeration with members, an opaque blob or a variable-length sequence.
void Sequence::op_def_type() {
  if (m_.types.size() >= kMaxTypes) return;
  const std::size_t g = pick_group();
  const std::string name = pick_name();
  // The classes are drawn as a range, which relies on the codes from TL_VLEN to TL_COMPOUND
  // following each other.
  const int cls = in_.ConsumeIntegralInRange<int>(TL_VLEN, TL_COMPOUND);
  const int id = tlid(g);
  // A fixed subset of the numeric types, picked by place from the input:
  // the committed corpus encodes these places, so a new atomic type does
  // not join it.
  constexpr int kBases[] = {TL_BYTE,   TL_SHORT, TL_INT,   TL_FLOAT,
                            TL_DOUBLE, TL_UBYTE, TL_INT64, TL_UINT};
  int base = kBases[in_.ConsumeIntegralInRange<int>(0, 7)];
  UserType t;
  t.name = name;
  t.cls = cls;
  t.base = cls == TL_VLEN || cls == TL_ENUM ? base : 0;
  std::vector<Field> fields;
  int typeid_ = -1, got = 0;
  switch (cls) {
    case TL_COMPOUND: {
      // Laid out as the platform aligns a structure: a file keeps the
      // native layout of a compound, which a reopened file reports.
      const int n = in_.ConsumeIntegralInRange<int>(1, 3);
      std::size_t offset = 0, align = 1;
      for (int k = 0; k < n; ++k) {
        Field f;
        // Gives the names a, b and c. op_insert relies on this: it uses "a" as a name that is
        // taken and names that start with z as free ones.
        f.name = std::string(1, static_cast<char>('a' + k));
        f.type = kBases[in_.ConsumeIntegralInRange<int>(0, 7)];
        const std::size_t size = atomic_size(f.type);
        // Rounds up to a multiple of the field's size, which serves as its alignment. Fields of 1,
        // 4 and 2 bytes get the offsets 0, 4 and 8 and end at 10; the largest alignment is 4, so
        // the whole value takes 12 bytes.
        f.offset = (offset + size - 1) / size * size;
        offset = f.offset + size;
        align = std::max(align, size);
        fields.push_back(f);
      }
      t.size = (offset + align - 1) / align * align;
      got = tl_def_compound(id, t.size, name.c_str(), &typeid_);
      break;
    }
    case TL_OPAQUE:
      t.size = in_.ConsumeIntegralInRange<std::size_t>(1, 6);
      got = tl_def_opaque(id, t.size, name.c_str(), &typeid_);
      break;
    case TL_ENUM:
      t.size = atomic_size(base);
      got = tl_def_enum(id, base, name.c_str(), &typeid_);
      break;
    default:
      t.size = sizeof(tl_vlen_t);
      got = tl_def_vlen(id, name.c_str(), base, &typeid_);
      break;
  }
  // The expected status is worked out after the call, from a model that the call has not changed.
  // The order is name, read-only file, floating base of an enumeration, name in use. Define mode
  // begins after the second, so the last two refusals leave the dataset in it.
  int want = name_status(name);
  if (want == TL_OK && m_.read_only) want = TL_ERR_READ_ONLY;
  if (want == TL_OK) enter_define();
  if (want == TL_OK && cls == TL_ENUM && is_floating(base)) want = TL_ERR_BAD_TYPE;
  if (want == TL_OK && (m_.name_in_use(g, name) || m_.dim_named(g, name)))
    want = TL_ERR_NAME_IN_USE;
  expect(got, want, "def_type");
  if (want != TL_OK) return;
  t.id = m_.next_type++;
  t.group = g;
  expect(typeid_, t.id, "def_type id");
  // Fields or members; every type gets at least one, so that it can be
  // written.
  for (const Field &f : fields) {
    expect(tl_insert_compound(id, t.id, f.name.c_str(), f.offset, f.type), TL_OK,
           "insert_compound");
    t.fields.push_back(f);
  }
  if (cls == TL_ENUM) {
    const int n = in_.ConsumeIntegralInRange<int>(1, 3);
    for (int k = 0; k < n; ++k) {
      std::vector<unsigned char> value(t.size);
      // The members take the numbers 1, 4 and 7 of the pool: 1, -3 and -100 for signed bases.
      // Unsigned ones cannot hold the negative two and get 1, 4 and 7. Either way the values
      // differ, as op_insert expects a repeated value to be refused.
      store(base, value.data(), number_in(static_cast<std::size_t>(k) * 3 + 1, base));
      const std::string member = "m" + std::to_string(k);
      expect(tl_insert_enum(id, t.id, member.c_str(), value.data()), TL_OK, "insert_enum");
      t.members.emplace_back(member, value);
    }
  }
  // The type enters the model only after its fields or members are in, so that the model has it
  // complete.
  m_.types[t.id] = t;
  m_.groups[g].types.push_back(t.id);
}

// A further field or member: refused once the type is in the file, and
// for a taken name or value.
void Sequence::op_insert() {
  if (m_.types.empty()) return;
  auto it = m_.types.begin();
  std::advance(it, in_.ConsumeIntegralInRange<std::size_t>(0, m_.types.size() - 1));
  // A reference, because an accepted member is added to the type in the model. The group drawn
  // next may be another one than the type's own; the expected status does not depend on it.
  UserType &t = it->second;
  const std::size_t g = pick_group();
  if (t.cls == TL_COMPOUND) {
    const bool taken = in_.ConsumeBool();
    const std::string name = taken ? "a" : "z" + std::to_string(t.fields.size());
    const int got = tl_insert_compound(tlid(g), t.id, name.c_str(), 0, TL_BYTE);
    // A new field at offset 0 always overlaps the first.
    expect(got, t.committed ? TL_ERR_TYPE_DEFINED : TL_ERR_BAD_FIELD, "insert_compound late");
  } else if (t.cls == TL_ENUM) {
    std::vector<unsigned char> value(t.size);
    store(t.base, value.data(), number_in(in_.ConsumeIntegralInRange<std::size_t>(0, 9), t.base));
    // Existing members are named m or n with a number, and the list only grows, so this name is
    // free and a refusal can come from the value alone.
    const std::string name = "n" + std::to_string(t.members.size());
    const int got = tl_insert_enum(tlid(g), t.id, name.c_str(), value.data());
    bool dup = false;
    for (const auto &mbr : t.members) dup = dup || mbr.second == value;
    // A type in the file refuses before the value is looked at. There is no read-only case: a type
    // that is not committed exists only in define mode of a writable dataset, and reopened types
    // are committed.
    const int want = t.committed ? TL_ERR_TYPE_DEFINED : dup ? TL_ERR_INVALID_ARG : TL_OK;
    expect(got, want, "insert_enum late");
    if (want == TL_OK) t.members.emplace_back(name, value);
  } else {
    // Opaque and variable-length types take no members at all, committed or not. The pointer just
    // has to be something non-null; the class is refused before a value could be used.
    expect(tl_insert_enum(tlid(g), t.id, "q", &t), TL_ERR_BAD_TYPE,
           "insert_enum into another class");
  }
}

// ---------------------------------------------------------------------------
// Values of any type
// ---------------------------------------------------------------------------

Value Sequence::random_value(int type) {
  Value v;
  v.known = true;
  // One byte is drawn per value whatever its type, so the amount of input used depends on the
  // number of values and not on their types.
  const auto pick = in_.ConsumeIntegral<std::uint8_t>();
  if (is_number(type) || type == TL_CHAR || !m_.type(type)) {
    if (type == TL_CHAR) return v.i = pick, v;
    return number_in(pick, is_number(type) ? type : TL_INT);
  }
  if (type == TL_STRING) return v.s = kStrings[pick % 5], v;
  const UserType &t = *m_.type(type);
  switch (t.cls) {
    case TL_COMPOUND:
      // The gaps between fields are set to zero, so the bytes handed to the library are defined
      // throughout.
      v.b.assign(t.size, 0);
      // Consecutive fields take numbers five places apart in the pool: a pick of 10 gives the
      // numbers 10, 15 and 20, each fitted to the type of its field.
      for (std::size_t k = 0; k < t.fields.size(); ++k)
        store(t.fields[k].type, v.b.data() + t.fields[k].offset,
              number_in(pick + 5 * k, t.fields[k].type));
      return v;
    case TL_ENUM:
      // A quarter of the picks give a value that need not belong to any member: every byte is the
      // pick itself, so 7 with a TL_SHORT base gives 0x0707, or 1799. Such a value is expected to
      // be stored like any other.
      if (pick % 4 == 3) return v.b.assign(t.size, static_cast<unsigned char>(pick)), v;
      // The list is not empty, because op_def_type inserts at least one member before the type
      // enters the model; the remainder would otherwise divide by zero.
      v.b = t.members[pick % t.members.size()].second;
      return v;
    case TL_OPAQUE:
      for (std::size_t k = 0; k < t.size; ++k)
        v.b.push_back(static_cast<unsigned char>(pick * 7 + k));
      return v;
    default: {
      // Lengths from 0 to 3, so empty sequences occur too. A pick of 6 gives two elements, the
      // numbers 6 and 7 of the pool: 100 and -100 with a TL_INT base.
      const std::size_t n = pick % 4;
      const std::size_t size = atomic_size(t.base);
      v.b.assign(n * size, 0);
      for (std::size_t k = 0; k < n; ++k)
        store(t.base, v.b.data() + k * size, number_in(pick + k, t.base));
      return v;
    }
  }
}

// The caller's form of values of a type: bytes, string pointers, or
// variable-length values pointing into the model's bytes.
void Sequence::pack(int type, const std::vector<Value> &values, std::vector<unsigned char> *bytes,
                    std::vector<const char *> *strings, std::vector<tl_vlen_t> *vlens) {
  // Exactly one of the three outputs receives the values. `strings` and `vlens` point into
  // `values`, so the caller must keep that vector alive and unchanged until the library call has
  // returned.
  const UserType *t = m_.type(type);
  for (const Value &v : values) {
    if (type == TL_STRING) {
      strings->push_back(v.s.c_str());
    } else if (t && t->cls == TL_VLEN) {
      tl_vlen_t x;
      // The length counts elements, while the model keeps bytes. The cast below is needed because
      // tl_vlen_t has a plain pointer also for data that is just read.
      x.len = v.b.size() / atomic_size(t->base);
      x.p = const_cast<unsigned char *>(v.b.data());
      vlens->push_back(x);
    } else if (t) {
      // Values of the other user-defined classes are `size` bytes each and follow each other
      // without gaps, which is the layout of a C array of them.
      bytes->insert(bytes->end(), v.b.begin(), v.b.end());
    } else {
      const std::size_t at = bytes->size();
      bytes->resize(at + atomic_size(type));
      store(type, bytes->data() + at, v);
    }
  }
  // The spare bytes make sure that data() is a real pointer even when there are no values or when
  // they went to one of the other two outputs.
  bytes->resize(bytes->size() + 16);
}

// Compares n values of the caller's memory `mem` (a number type, or the
// variable's own type) at `got` with what the model holds in `type`.
void Sequence::compare_values(int type, int mem, const std::vector<Value> &want, const void *got,
                              std::size_t n, Range *range, const char *what) {
  const auto *p = static_cast<const unsigned char *>(got);
  const UserType *t = m_.type(type);
  for (std::size_t k = 0; k < n; ++k) {
    const Value &w = want[k];
    if (type == TL_STRING) {
      const char *s = static_cast<const char *const *>(got)[k];
      // Unknown strings are passed over, even a null pointer. For a known one null counts as a
      // mismatch, and the message shows the position in place of a status.
      if (w.known && (s == nullptr || w.s != s)) mismatch(what, static_cast<long long>(k), 0);
    } else if (t && t->cls == TL_VLEN) {
      const tl_vlen_t &x = static_cast<const tl_vlen_t *>(got)[k];
      // Both lengths are brought to bytes before they are compared. The content is looked at only
      // when there is some, so the pointer of an empty sequence does not matter.
      const std::size_t size = atomic_size(t->base);
      if (w.known &&
          (x.len * size != w.b.size() || (x.len && std::memcmp(x.p, w.b.data(), w.b.size()) != 0)))
        mismatch(what, static_cast<long long>(x.len), static_cast<long long>(w.b.size() / size));
    } else if (t && t->cls == TL_COMPOUND) {
      // Compares field by field, since the bytes between fields need not survive the way through
      // the file.
      for (const Field &f : t->fields)
        if (w.known && std::memcmp(p + k * t->size + f.offset, w.b.data() + f.offset,
                                   atomic_size(f.type)) != 0)
          mismatch(what, static_cast<long long>(k), 0);
    } else if (t) {
      if (w.known && std::memcmp(p + k * t->size, w.b.data(), t->size) != 0)
        mismatch(what, static_cast<long long>(k), 0);
    } else if (type == TL_CHAR) {
      if (w.known && p[k] != static_cast<unsigned char>(w.i))
        mismatch(what, p[k], static_cast<long long>(w.i));
    } else {
      // Only numbers can affect the range of a transfer. An unknown one may or may not fit the
      // caller's type, so it makes the status of the whole call unforeseeable, although its
      // neighbours are still compared.
      if (!w.known) {
        *range = merge(*range, Range::unknown);
        continue;
      }
      // The same conversion as on writing, now from the stored type to the caller's. A stored 256
      // read as TL_UBYTE is out: the status must then say so, but what the library leaves in the
      // buffer at that place is not compared.
      const Converted c = convert(w, type, mem);
      *range = merge(*range, c.out ? Range::out : Range::ok);
      const Value read = load(mem, p + k * atomic_size(mem));
      if (c.value.known && !c.out && !same_number(mem, read, c.value))
        mismatch(
            what, static_cast<long long>(is_floating(mem) ? read.f : static_cast<double>(read.i)),
            static_cast<long long>(is_floating(mem) ? c.value.f : static_cast<double>(c.value.i)));
    }
  }
}

// The value a read finds at a position: what was written, else the fill
// value inside the variable's data (when the dataset has one) and beyond it
// (always: the variable's, or its type's default).
Value Sequence::read_cell(const Var &v, const std::vector<std::size_t> &c) const {
  // Starts as true so that a scalar, which has no coordinates, is always inside its data.
  bool inside = true;
  for (std::size_t d = 0; d < c.size(); ++d) inside = inside && c[d] < v.extent[d];
  if (inside) {
    auto it = v.cells.find(c);
    if (it != v.cells.end()) return it->second;
    // Inside the data of a variable without fill nothing is promised for a position that was not
    // written, so it is unknown. Beyond the data the fill value still holds, which is why this
    // test sits in the inner block.
    if (v.no_fill) return Value{};
    // The model makes no prediction inside the data for a user-defined type that has no fill value
    // of its own, nor for a variable-length type in any case.
    if (!is_atomic(v.type) && (!v.fill.known || m_.types.at(v.type).cls == TL_VLEN)) return Value{};
  }
  // Reached for positions beyond the variable's own data, which exist when another variable has
  // made a shared unlimited dimension longer, and for unwritten positions inside it when fill
  // applies.
  return fill_value(v);
}

// The variable's fill value, or its type's default.
Value Sequence::fill_value(const Var &v) const {
  // With fill_unknown set, v.fill is an unknown value; returning it makes the comparisons skip it.
  // Falling through to the default would expect the wrong number.
  if (v.fill.known || v.fill_unknown) return v.fill;
  Value f;
  f.known = true;
  switch (v.type) {
    case TL_BYTE:
      f.i = -127;
      break;
    case TL_CHAR:
      f.i = 0;
      break;
    case TL_SHORT:
      f.i = -32767;
      break;
    case TL_INT:
      f.i = -2147483647;
      break;
    case TL_FLOAT:
      // Narrowed first, since the comparison is exact and a float read back widens to this rounded
      // value.
      f.f = static_cast<float>(TL_FILL_FLOAT);
      break;
    case TL_DOUBLE:
      f.f = TL_FILL_DOUBLE;
      break;
    case TL_UBYTE:
      f.i = 255;
      break;
    case TL_USHORT:
      f.i = 65535;
      break;
    case TL_UINT:
      f.i = 4294967295LL;
      break;
    case TL_INT64:
      f.i = TL_FILL_INT64;
      break;
    case TL_UINT64:
      f.i = static_cast<i128>(TL_FILL_UINT64);
      break;
    case TL_STRING:
      break;
    default: {
      const UserType &t = m_.types.at(v.type);
      // Values of fixed size default to zero bytes; a variable-length value keeps its empty byte
      // list, which means no elements.
      if (t.cls != TL_VLEN) f.b.assign(t.size, 0);
    }
  }
  return f;
}

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

bool grows(const Att &old, int type, std::size_t len) {
  // Tells whether replacing an attribute needs more room than the old one had, in which case the
  // library is expected to enter define mode. Two TL_INT values take 8 bytes: one TL_DOUBLE fits
  // in their place, two need 16 and grow. Strings, user-defined types and a missing type count as
  // growing whatever their length.
  auto fixed = [](int t) { return is_atomic(t) && t != TL_STRING; };
  if (!fixed(old.type) || !fixed(type)) return true;
  return atomic_size(type) * len > atomic_size(old.type) * old.values.size();
}

void Sequence::op_put_att() {
  const std::size_t g = pick_group();
  const int varid = pick_varid(g, true);
  // Gives _FillValue an extra chance beside its place among the names, because it has rules of its
  // own further down.
  const std::string name = in_.ConsumeIntegralInRange<int>(0, 4) == 0 ? "_FillValue" : pick_name();
  const int form = in_.ConsumeIntegralInRange<int>(0, 3);  // numbers, text, string, own type
  // `mem` is the type of the caller's values and `xtype` the type asked for in the file. The first
  // form alone lets them differ; the other three set both to the same type.
  int mem = TL_NOTYPE;
  Mem mem_form = kDouble;
  int xtype = 0;
  if (form == 0) {
    mem_form = static_cast<Mem>(in_.ConsumeIntegralInRange<int>(0, kMemCount - 1));
    mem = kMemType[mem_form];
    xtype = pick_type();
  } else if (form == 1) {
    mem = xtype = TL_CHAR;
  } else if (form == 2) {
    mem = xtype = TL_STRING;
  } else {
    xtype = pick_type();
    // The values are built in the type itself here, which is not possible for a type the model
    // does not know, so TL_INT takes its place. The numeric form keeps such a type and tests the
    // refusal.
    if (xtype > TL_STRING && !m_.type(xtype)) xtype = TL_INT;
    mem = xtype;
  }
  const std::size_t len = in_.ConsumeIntegralInRange<std::size_t>(0, 4);
  std::vector<Value> values;
  for (std::size_t k = 0; k < len; ++k)
    values.push_back(random_value(mem == TL_NOTYPE ? TL_INT : mem));
  std::vector<unsigned char> bytes;
  std::vector<const char *> strings;
  std::vector<tl_vlen_t> vlens;
  pack(mem == TL_NOTYPE ? TL_INT : mem, values, &bytes, &strings, &vlens);
  const int id = tlid(g);
  const char *n = name.c_str();
  int got = 0;
  const auto *b = bytes.data();
  switch (form) {
    case 0:
      switch (mem_form) {
        case kSchar:
          got =
              tl_put_att_schar(id, varid, n, xtype, len, reinterpret_cast<const signed char *>(b));
          break;
        case kUbyte:
          got = tl_put_att_ubyte(id, varid, n, xtype, len, b);
          break;
        case kShort:
          got = tl_put_att_short(id, varid, n, xtype, len, reinterpret_cast<const short *>(b));
          break;
        case kInt:
          got = tl_put_att_int(id, varid, n, xtype, len, reinterpret_cast<const int *>(b));
          break;
        case kLong:
          got = tl_put_att_long(id, varid, n, xtype, len, reinterpret_cast<const long *>(b));
          break;
        case kFloat:
          got = tl_put_att_float(id, varid, n, xtype, len, reinterpret_cast<const float *>(b));
          break;
        case kDouble:
          got = tl_put_att_double(id, varid, n, xtype, len, reinterpret_cast<const double *>(b));
          break;
        case kUshort:
          got = tl_put_att_ushort(id, varid, n, xtype, len,
                                  reinterpret_cast<const unsigned short *>(b));
          break;
        case kUint:
          got = tl_put_att_uint(id, varid, n, xtype, len, reinterpret_cast<const unsigned *>(b));
          break;
        case kLonglong:
          got =
              tl_put_att_longlong(id, varid, n, xtype, len, reinterpret_cast<const long long *>(b));
          break;
        default:
          got = tl_put_att_ulonglong(id, varid, n, xtype, len,
                                     reinterpret_cast<const unsigned long long *>(b));
          break;
      }
      break;
    case 1: {
      std::string text;
      for (const Value &v : values) text += static_cast<char>(v.i);
      got = tl_put_att_text(id, varid, n, len, text.data());
      break;
    }
    case 2:
      got = tl_put_att_string(id, varid, n, len, strings.data());
      break;
    default:
      got = tl_put_att(id, varid, n, xtype, len,
                       xtype == TL_STRING ? static_cast<const void *>(strings.data())
                       : !vlens.empty()   ? static_cast<const void *>(vlens.data())
                                          : b);
      break;
  }
  // The statuses in the order the library checks them.
  const bool early_notype =
      form == 0 && xtype == TL_NOTYPE && mem_form <= kDouble && mem_form != kUbyte;
  // The calls for signed char, short, int, long, float and double refuse TL_NOTYPE before anything
  // else, even before the name. The other numeric forms and the untyped call meet that refusal
  // much later, after define mode has begun.
  std::vector<Att> *atts = m_.atts(g, varid);
  // A name that is too long gives TL_ERR_BAD_NAME here, where the other calls give
  // TL_ERR_MAX_NAME. That is why the length is tested apart from name_status, and before the
  // read-only state.
  int want = TL_OK;
  if (early_notype)
    want = TL_ERR_BAD_TYPE;
  else if (name.size() > TL_MAX_NAME)
    want = TL_ERR_BAD_NAME;
  else if (m_.read_only)
    want = TL_ERR_READ_ONLY;
  else if (name_status(name) != TL_OK)
    want = name_status(name);
  else if (atts == nullptr)
    want = TL_ERR_NO_VAR;
  // Points into the list, so it has to be used before anything is added to it; at the end it is
  // either written through or null.
  Att *old = nullptr;
  if (want == TL_OK)
    for (Att &a : *atts)
      if (a.name == name) old = &a;
  // In data mode an attribute can be overwritten if it does not grow; a new or larger one puts the
  // dataset into define mode. This happens before the types are checked, so a call refused below
  // for its type may still have changed the mode.
  if (want == TL_OK && !m_.define && (old == nullptr || grows(*old, xtype, len))) enter_define();
  if (want == TL_OK && xtype == TL_NOTYPE) want = TL_ERR_BAD_TYPE;
  if (want == TL_OK && xtype > TL_STRING && !m_.type(xtype)) want = TL_ERR_BAD_TYPE_ID;
  // Text and strings convert to and from nothing else. This comes before the _FillValue rules, so
  // text for the fill value of a TL_INT variable gives TL_ERR_CHAR and not TL_ERR_INVALID_ARG.
  if (want == TL_OK && xtype != mem &&
      (xtype == TL_CHAR || xtype == TL_STRING || mem == TL_CHAR || mem == TL_STRING))
    want = TL_ERR_CHAR;
  // Null for a group, where _FillValue is an attribute like any other.
  Var *fill_of = varid != TL_GLOBAL && name == "_FillValue" ? m_.var(g, varid) : nullptr;
  if (want == TL_OK && fill_of) {
    // The order counts: the wrong type is reported even when the variable is already created, and
    // the late change even when the list is empty.
    if (xtype != fill_of->type)
      want = TL_ERR_INVALID_ARG;
    else if (fill_of->created)
      want = TL_ERR_LATE_FILL;
    else if (len == 0)
      want = TL_ERR_INVALID_ARG;
  }
  // What is left at this point with differing types is a number on one side and a user-defined
  // type on the other.
  if (want == TL_OK && xtype != mem && !(is_number(xtype) && is_number(mem)))
    want = TL_ERR_BAD_TYPE;
  Att att;
  att.name = name;
  att.type = xtype;
  bool out = false;
  if (want == TL_OK)
    for (const Value &v : values) {
      if (xtype == mem) {
        att.values.push_back(v);
        continue;
      }
      const Converted c = convert(v, mem, xtype);
      att.values.push_back(c.value);
      out = out || c.out;
    }
  // A range error is a report and not a refusal: the attribute is stored all the same. The code
  // below therefore goes on for both statuses.
  if (want == TL_OK && out) want = TL_ERR_RANGE;
  expect(got, want, "put_att");
  if (want != TL_OK && want != TL_ERR_RANGE) return;
  if (fill_of) {
    // The first value exists, since an empty list was refused for a fill value. It is unknown if a
    // floating value did not fit the variable's integer type, and fill_unknown then keeps
    // fill_value from answering with the default.
    fill_of->fill = att.values[0];
    fill_of->fill_unknown = !att.values[0].known;
  }
  // Replaced in its place, an attribute keeps its number; a new one gets the next.
  if (old)
    *old = att;
  else
    atts->push_back(att);
}

// Reads one attribute in a memory form and compares every value.
void Sequence::compare_att(std::size_t g, int varid, const Att &a, int mem_form) {
  const int id = tlid(g);
  const char *n = a.name.c_str();
  const std::size_t len = a.values.size();
  // 64 bytes for each value are more than any form needs: the largest value is a compound of three
  // fields with at most 8 bytes each. The extra bytes keep the pointer real for an empty
  // attribute.
  std::vector<unsigned char> buffer(len * 64 + 16);
  void *p = buffer.data();
  int got = 0, mem = 0;
  // Forms below kMemCount are the typed numeric calls, kMemCount itself is the text call, and
  // anything above is the untyped call, which delivers the attribute's own type. check_atts uses
  // the last one.
  if (mem_form < kMemCount) {
    mem = kMemType[mem_form];
    switch (static_cast<Mem>(mem_form)) {
      case kSchar:
        got = tl_get_att_schar(id, varid, n, static_cast<signed char *>(p));
        break;
      case kUbyte:
        got = tl_get_att_ubyte(id, varid, n, static_cast<unsigned char *>(p));
        break;
      case kShort:
        got = tl_get_att_short(id, varid, n, static_cast<short *>(p));
        break;
      case kInt:
        got = tl_get_att_int(id, varid, n, static_cast<int *>(p));
        break;
      case kLong:
        got = tl_get_att_long(id, varid, n, static_cast<long *>(p));
        break;
      case kFloat:
        got = tl_get_att_float(id, varid, n, static_cast<float *>(p));
        break;
      case kDouble:
        got = tl_get_att_double(id, varid, n, static_cast<double *>(p));
        break;
      case kUshort:
        got = tl_get_att_ushort(id, varid, n, static_cast<unsigned short *>(p));
        break;
      case kUint:
        got = tl_get_att_uint(id, varid, n, static_cast<unsigned *>(p));
        break;
      case kLonglong:
        got = tl_get_att_longlong(id, varid, n, static_cast<long long *>(p));
        break;
      default:
        got = tl_get_att_ulonglong(id, varid, n, static_cast<unsigned long long *>(p));
        break;
    }
  } else if (mem_form == kMemCount) {
    mem = TL_CHAR;
    got = tl_get_att_text(id, varid, n, static_cast<char *>(p));
  } else {
    mem = a.type;
    got = tl_get_att(id, varid, n, p);
  }
  // Both tests on the length come before the general type test: reading an attribute without
  // values succeeds in any form, while mixing text and other types is an error as soon as there is
  // one value.
  const bool char_mix = (mem == TL_CHAR) != (a.type == TL_CHAR);
  if (len > 0 && char_mix) return expect(got, TL_ERR_CHAR, "get_att char");
  if (len == 0) return expect(got, TL_OK, "get_att empty");
  if (mem != a.type && !(is_number(mem) && is_number(a.type)))
    return expect(got, TL_ERR_BAD_TYPE, "get_att type");
  Range range = Range::ok;
  // The buffer is looked at only when the library has delivered values; with any other status the
  // comparison would read zeros and report the wrong fault.
  if (got == TL_OK || got == TL_ERR_RANGE)
    compare_values(a.type, mem, a.values, p, len, &range, "att value");
  // Nothing is converted in the attribute's own type, so an unknown value cannot excuse a range
  // error and TL_OK is required.
  if (mem == a.type) range = Range::ok;
  expect_transfer(got, range, "get_att");
  if (got != TL_OK && got != TL_ERR_RANGE) return;
  // The library has allocated the strings and sequences that the buffer points to. They are given
  // back after the comparison, which still reads them.
  if (a.type == TL_STRING) tl_free_string(len, static_cast<char **>(p));
  if (const UserType *t = m_.type(a.type); t && t->cls == TL_VLEN && mem == a.type)
    tl_free_vlens(len, static_cast<tl_vlen_t *>(p));
}

void Sequence::op_get_att() {
  const std::size_t g = pick_group();
  const int varid = pick_varid(g, true);
  const std::string name = pick_name();
  // Drawn even if the attribute turns out to be missing, so the input is used the same way in both
  // cases.
  const int mem_form = in_.ConsumeIntegralInRange<int>(0, kMemCount + 1);
  std::vector<Att> *atts = m_.atts(g, varid);
  if (atts)
    for (const Att &a : *atts)
      if (a.name == name) return compare_att(g, varid, a, mem_form);
  double buffer[8];
  // No attribute of that name is in the model, so nothing should be written to the buffer. A name
  // that is too long is reported before a missing variable, and a missing variable before a
  // missing attribute.
  const int got = tl_get_att_double(tlid(g), varid, name.c_str(), buffer);
  expect(got,
         name.size() > TL_MAX_NAME ? TL_ERR_MAX_NAME
         : atts                    ? TL_ERR_NO_ATT
                                   : TL_ERR_NO_VAR,
         "get_att missing");
}

void Sequence::op_del_att() {
  const std::size_t g = pick_group();
  const int varid = pick_varid(g, true);
  const std::string name = pick_name();
  const int got = tl_del_att(tlid(g), varid, name.c_str());
  std::vector<Att> *atts = m_.atts(g, varid);
  // The name is not checked as such: an empty or overlong one is simply not found. On a writable
  // file define mode begins before the search, so a failed deletion also leaves the dataset in it.
  int want = m_.read_only ? TL_ERR_READ_ONLY : TL_OK;
  if (want == TL_OK) enter_define();
  if (want == TL_OK && !atts) want = TL_ERR_NO_VAR;
  auto slot =
      atts ? std::find_if(atts->begin(), atts->end(), [&](const Att &a) { return a.name == name; })
           : std::vector<Att>::iterator{};
  if (want == TL_OK && slot == atts->end()) want = TL_ERR_NO_ATT;
  expect(got, want, "del_att");
  // Later attributes move down by one number, as check_atts expects. The variable's fill value in
  // the model stays as it is, even when the attribute removed is _FillValue.
  if (want == TL_OK) atts->erase(slot);
}

// ---------------------------------------------------------------------------
// Renames
// ---------------------------------------------------------------------------

void Sequence::op_rename() {
  const int kind = in_.ConsumeIntegralInRange<int>(0, 2);
  const std::size_t g = pick_group();
  const std::string name = pick_name();
  int got = 0;
  // The common start of the three renames: length, then read-only state, then the other name
  // rules. No branch enters define mode, so a rename is expected to work in either mode and to
  // leave it unchanged.
  int want = name.size() > TL_MAX_NAME ? TL_ERR_MAX_NAME
             : m_.read_only            ? TL_ERR_READ_ONLY
                                       : name_status(name);
  Group &grp = m_.groups[g];
  if (kind == 0) {
    // A dimension rename refuses a read-only file before it looks at the name.
    if (m_.read_only) want = TL_ERR_READ_ONLY;
    const int dimid = in_.ConsumeIntegralInRange<int>(0, m_.next_dim);
    got = tl_rename_dim(tlid(g), dimid, name.c_str());
    auto it = m_.dims.find(dimid);
    // A rename has to go through the group that owns the dimension; one inherited from a parent
    // can be used by variables here but is refused as TL_ERR_BAD_DIM.
    const bool here = it != m_.dims.end() && it->second.group == g;
    // A dimension renamed to the name it has already finds itself here and is refused. The same
    // holds for variables and attributes below.
    if (want == TL_OK && m_.dim_named(g, name)) want = TL_ERR_NAME_IN_USE;
    if (want == TL_OK && !here) want = TL_ERR_BAD_DIM;
    // A coordinate variable follows its dimension, so its new name must also be free among
    // variables, types and groups. Without one, a variable of the new name does not matter, and
    // just child groups and types are searched.
    Var *coord = nullptr;
    if (want == TL_OK)
      for (Var &v : grp.vars)
        if (v.coord && v.name == it->second.name) coord = &v;
    if (want == TL_OK && coord && m_.name_in_use(g, name)) want = TL_ERR_NAME_IN_USE;
    if (want == TL_OK && !coord) {
      for (std::size_t c : grp.children)
        if (m_.groups[c].name == name) want = TL_ERR_NAME_IN_USE;
      for (int t : grp.types)
        if (m_.types.at(t).name == name) want = TL_ERR_NAME_IN_USE;
    }
    expect(got, want, "rename_dim");
    if (want != TL_OK) return;
    if (coord) coord->name = name;
    it->second.name = name;
  } else if (kind == 1) {
    const int varid = pick_varid(g, false);
    got = tl_rename_var(tlid(g), varid, name.c_str());
    Var *v = m_.var(g, varid);
    if (want == TL_OK && m_.name_in_use(g, name)) want = TL_ERR_NAME_IN_USE;
    if (want == TL_OK && !v) want = TL_ERR_NO_VAR;
    // A dimension of the new name blocks a coordinate variable in any case, since its own
    // dimension would have to take that name too. Another variable is blocked only if it uses that
    // dimension; otherwise sharing the name is fine.
    const Dim *same = want == TL_OK ? m_.dim_named(g, name) : nullptr;
    if (want == TL_OK && v->coord && same) want = TL_ERR_NAME_IN_USE;
    if (want == TL_OK && !v->coord && same &&
        std::count(v->dimids.begin(), v->dimids.end(), same->id))
      want = TL_ERR_NAME_IN_USE;
    expect(got, want, "rename_var");
    if (want != TL_OK) return;
    // The dimension is found through the old name of the variable, so this loop must run before
    // v->name changes.
    if (v->coord)
      for (int d : v->dimids)
        if (m_.dims.at(d).group == g && m_.dims.at(d).name == v->name) m_.dims.at(d).name = name;
    v->name = name;
  } else {
    const int varid = pick_varid(g, true);
    const std::string old = pick_name();
    got = tl_rename_att(tlid(g), varid, old.c_str(), name.c_str());
    std::vector<Att> *atts = m_.atts(g, varid);
    // Looks into *atts, which may be null, so it may be called only after the test for a missing
    // variable has left want at TL_OK.
    auto find = [&](const std::string &n) {
      return std::find_if(atts->begin(), atts->end(), [&](const Att &a) { return a.name == n; });
    };
    if (want == TL_OK && !atts) want = TL_ERR_NO_VAR;
    // The new name is tested before the old one, so a missing attribute renamed to an existing
    // name gives TL_ERR_NAME_IN_USE. Renaming to or from _FillValue leaves the variable's fill
    // value in the model alone.
    if (want == TL_OK && find(name) != atts->end()) want = TL_ERR_NAME_IN_USE;
    if (want == TL_OK && old.size() > TL_MAX_NAME) want = TL_ERR_MAX_NAME;
    if (want == TL_OK && find(old) == atts->end()) want = TL_ERR_NO_ATT;
    expect(got, want, "rename_att");
    if (want == TL_OK) find(old)->name = name;
  }
}

// ---------------------------------------------------------------------------
// Modes, sync, close
// ---------------------------------------------------------------------------

void Sequence::op_mode() {
  switch (in_.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: {
      const int got = tl_redef(id_);
      // Being in define mode already is reported first. A read-only dataset is never in that mode
      // here, so it gives the second status.
      const int want = m_.define ? TL_ERR_IN_DEFINE : m_.read_only ? TL_ERR_READ_ONLY : TL_OK;
      expect(got, want, "redef");
      if (want == TL_OK) enter_define();
      return;
    }
    case 1: {
      const int got = tl_enddef(id_);
      expect(got, m_.define ? TL_OK : TL_ERR_NOT_IN_DEFINE, "enddef");
      if (m_.define) leave_define();
      return;
    }
    case 2: {
      // Sync succeeds in either mode and ends define mode by itself, unlike enddef, which is an
      // error outside it.
      expect(tl_sync(id_), TL_OK, "sync");
      if (!m_.read_only) leave_define();
      m_.define = false;
      return;
    }
    default: {
      // 7 stands for a mode that must be refused with TL_ERR_INVALID_ARG. An accepted mode affects
      // variables defined later and leaves existing ones alone.
      const int modes[] = {TL_FILL, TL_NOFILL, 7};
      const int mode = modes[in_.ConsumeIntegralInRange<int>(0, 2)];
      int old = -1;
      const int got = tl_set_fill(id_, mode, &old);
      const int want = m_.read_only ? TL_ERR_READ_ONLY : mode == 7 ? TL_ERR_INVALID_ARG : TL_OK;
      expect(got, want, "set_fill");
      if (want != TL_OK) return;
      expect(old, m_.fill_mode, "set_fill old mode");
      m_.fill_mode = mode;
    }
  }
}

void Sequence::op_close() {
  // The last look at the dataset while it is still open: a difference found after the reopen then
  // lies in the writing or reading of the file.
  check_all();
  if (in_.ConsumeIntegralInRange<int>(0, 3) == 0) {
    // An abort keeps what the last sync wrote: sync first.
    const bool fresh = m_.created;
    // `fresh` was read before this block because leave_define clears the flag. A dataset still in
    // the define mode of its creation is not synced: its abort is expected to remove the file, and
    // a sync would end that state.
    if (!fresh) {
      expect(tl_sync(id_), TL_OK, "sync before abort");
      if (!m_.read_only) leave_define();
      m_.define = false;
    }
    expect(tl_abort(id_), TL_OK, "abort");
    open_ = false;
    if (fresh) {
      struct stat st;
      expect_true(stat(path_.c_str(), &st) != 0, "aborted new file is gone");
      // Starts over with an empty dataset and model; the rest of the input then works on that.
      return create();
    }
    return reopen();
  }
  expect(tl_close(id_), TL_OK, "close");
  open_ = false;
  // Closing ends define mode. The model has to follow before the reopen, which does not itself
  // mark types as committed or variables as created.
  if (!m_.read_only) leave_define();
  int n = 0;
  // id_ still holds the old id at this point; it has to be refused now, before reopen stores a new
  // one.
  expect(tl_inq_nvars(id_, &n), TL_ERR_BAD_ID, "closed id");
  reopen();
}

// Calls on ids that name no dataset or no group.
void Sequence::op_bad_id() {
  const bool no_group = in_.ConsumeBool();
  // There are at most four groups, so no group number comes near 0x7ff0. The first id thus names
  // the open dataset and a group it does not have.
  const int id = no_group ? (id_ | 0x7ff0) : 0x7abc0000;
  const int want = no_group ? TL_ERR_BAD_GROUP_ID : TL_ERR_BAD_ID;
  int n = 0;
  std::size_t len = 0;
  switch (in_.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
      return expect(tl_inq(id, &n, &n, &n, &n), want, "inq bad id");
    case 1:
      return expect(tl_def_dim(id, "x", 1, &n), want, "def_dim bad id");
    case 2:
      return expect(tl_def_var(id, "x", TL_INT, 0, nullptr, &n), want, "def_var bad id");
    case 3:
      return expect(tl_put_att_int(id, TL_GLOBAL, "x", TL_INT, 1, &n), want, "put_att bad id");
    case 4:
      return expect(tl_inq_dimlen(id, 0, &len), want, "inq_dimlen bad id");
    default:
      return expect(tl_def_grp(id, "x", &n), want, "def_grp bad id");
  }
}

// ---------------------------------------------------------------------------
// Data
// ---------------------------------------------------------------------------

// The checks of every data call before any position is looked at; a call
// in define mode first ends it.
int Sequence::data_status(std::size_t g, int varid, int mem, bool write) {
  // Call it once for each data call, and before want is used further: besides giving the status it
  // may end define mode in the model.
  Var *v = m_.var(g, varid);
  if (!v) return TL_ERR_NO_VAR;
  const int own = mem == TL_NOTYPE ? v->type : mem;
  // Mixing text and numbers is refused before define mode ends, as is a missing variable, so both
  // leave the mode alone. The two refusals after the next line come with define mode already over.
  if (own != v->type && (own == TL_CHAR || v->type == TL_CHAR)) return TL_ERR_CHAR;
  if (m_.define) leave_define();
  if (write && m_.read_only) return TL_ERR_READ_ONLY;
  if (own != v->type && !(is_number(own) && is_number(v->type))) return TL_ERR_BAD_TYPE;
  return TL_OK;
}

// The cases of a switch over the caller's memory type that make the typed
// call of that type (TL_INT64 memory, either long or long long, is left to
// the default case).
#define TELVAR_TYPED_CASES(CALL)         \
  case TL_CHAR:                          \
    CALL(text, char);                    \
    break;                               \
  case TL_BYTE:                          \
    CALL(schar, signed char);            \
    break;                               \
  case TL_UBYTE:                         \
    CALL(ubyte, unsigned char);          \
    break;                               \
  case TL_SHORT:                         \
    CALL(short, short);                  \
    break;                               \
  case TL_INT:                           \
    CALL(int, int);                      \
    break;                               \
  case TL_FLOAT:                         \
    CALL(float, float);                  \
    break;                               \
  case TL_DOUBLE:                        \
    CALL(double, double);                \
    break;                               \
  case TL_USHORT:                        \
    CALL(ushort, unsigned short);        \
    break;                               \
  case TL_UINT:                          \
    CALL(uint, unsigned);                \
    break;                               \
  case TL_UINT64:                        \
    CALL(ulonglong, unsigned long long); \
    break;

// How much of the variable a call names: `one` has a position, `box` a position and counts,
// `whole` neither. The operations draw the shape as a number from 0 to 2.
enum class Shape { one, box, whole };

// One data call in a shape and a memory form (TL_NOTYPE: untyped; TL_INT64
// memory as long when `as_long`), writing or reading the values at p.
int transfer(bool write, int id, int varid, Shape shape, int mem, bool as_long,
             const std::size_t *s, const std::size_t *c, void *p) {
// Every path through an expansion returns, so the breaks in the list of cases are not reached, and
// the closing lines of the default case work without an else.
#define TELVAR_CALL(suffix, T)                                      \
  {                                                                 \
    T *values = static_cast<T *>(p);                                \
    if (shape == Shape::one)                                        \
      return write ? tl_put_var1_##suffix(id, varid, s, values)     \
                   : tl_get_var1_##suffix(id, varid, s, values);    \
    if (shape == Shape::box)                                        \
      return write ? tl_put_vara_##suffix(id, varid, s, c, values)  \
                   : tl_get_vara_##suffix(id, varid, s, c, values); \
    return write ? tl_put_var_##suffix(id, varid, values)           \
                 : tl_get_var_##suffix(id, varid, values);          \
  }
  // Strings and user-defined types have no typed call here and must come in as TL_NOTYPE; any
  // other code without a case of its own would end in the long long call.
  switch (mem) {
    case TL_NOTYPE:
      if (shape == Shape::one)
        return write ? tl_put_var1(id, varid, s, p) : tl_get_var1(id, varid, s, p);
      if (shape == Shape::box)
        return write ? tl_put_vara(id, varid, s, c, p) : tl_get_vara(id, varid, s, c, p);
      return write ? tl_put_var(id, varid, p) : tl_get_var(id, varid, p);
      TELVAR_TYPED_CASES(TELVAR_CALL)
    default:
      if (as_long) TELVAR_CALL(long, long)
      TELVAR_CALL(longlong, long long)
  }
#undef TELVAR_CALL
}

void Sequence::op_put() {
  const std::size_t g = pick_group();
  const int varid = pick_varid(g, false);
  Var *v = m_.var(g, varid);
  const int own = v ? v->type : TL_INT;
  const int form =
      in_.ConsumeIntegralInRange<int>(0, kMemCount);  // kMemCount: the variable's own type
  // Form 0 becomes the text call on a character variable, so that such a variable can be written
  // in a typed way as well; the other numeric forms test the refusal there.
  const int mem = form == kMemCount             ? TL_NOTYPE
                  : own == TL_CHAR && form == 0 ? TL_CHAR
                                                : kMemType[form];
  const auto shape = static_cast<Shape>(in_.ConsumeIntegralInRange<int>(0, 2));
  const std::size_t n = v ? v->dimids.size() : 1;
  // Without a variable one position of one dimension is passed, just enough for the call to be
  // made and refused.
  std::vector<std::size_t> start(n, 0), count(n, 1);
  for (std::size_t d = 0; d < n && v; ++d) {
    const Dim &dim = m_.dims.at(v->dimids[d]);
    // A fixed dimension also allows a start right at its length, which must be refused. Along an
    // unlimited one the start goes up to 4 and the end up to 5, whatever the present length is.
    const std::size_t limit = dim.unlimited ? kMaxRecords - 1 : dim.len;
    start[d] = in_.ConsumeIntegralInRange<std::size_t>(0, limit);
    // The count may go one past the end: with a length of 3 and a start of 2 it is 0, 1 or 2, and
    // 2 must give TL_ERR_EDGE. A count of 0 is drawn too and writes nothing.
    if (shape == Shape::box)
      count[d] = in_.ConsumeIntegralInRange<std::size_t>(0, limit + 1 - std::min(limit, start[d]));
    if (shape == Shape::whole) start[d] = 0, count[d] = m_.dim_len(v->dimids[d]);
    if (dim.unlimited && start[d] + count[d] > kMaxRecords) count[d] = kMaxRecords - start[d];
  }
  if (kTrace) trace_box("put", varid, mem, start, count);
  const int early = data_status(g, varid, mem, true);
  int want = early;
  const int vtype = v ? v->type : TL_INT;
  const int mtype = mem == TL_NOTYPE ? vtype : mem;
  std::size_t total = 1;
  for (std::size_t d = 0; d < n; ++d) total *= count[d];
  // Positions are judged in the order of the dimensions, and the first fault decides. The start is
  // tested even when the count is 0. Unlimited dimensions are skipped, because a write past their
  // end makes them longer.
  for (std::size_t d = 0; d < n && want == TL_OK; ++d) {
    const Dim &dim = m_.dims.at(v->dimids[d]);
    if (dim.unlimited) continue;
    if (start[d] >= dim.len)
      want = TL_ERR_INDEX_BOUND;
    else if (start[d] + count[d] > dim.len)
      want = TL_ERR_EDGE;
  }
  // Values in the caller's type, and what the variable stores.
  std::vector<Value> values;
  const bool from_input = total <= kValuesFromInput;
  // The seed byte is drawn only for a large write, so small ones use input for their values alone.
  // Steps of 7 share no factor with the pool of 50 numbers, so 50 values in a row are taken from
  // different places.
  const auto seed = from_input ? 0 : in_.ConsumeIntegral<std::uint8_t>();
  for (std::size_t k = 0; k < total; ++k) {
    if (from_input)
      values.push_back(random_value(mtype));
    else
      values.push_back(number_in(seed + 7 * k, is_number(mtype) ? mtype : TL_INT));
    if (!from_input && !is_number(mtype)) values.back() = random_value(mtype);
  }
  std::vector<unsigned char> bytes;
  std::vector<const char *> strings;
  std::vector<tl_vlen_t> vlens;
  pack(mtype, values, &bytes, &strings, &vlens);
  const void *p = mtype == TL_STRING ? static_cast<const void *>(strings.data())
                  : !vlens.empty()   ? static_cast<const void *>(vlens.data())
                                     : bytes.data();
  // The put calls only read the values.
  const int got = transfer(true, tlid(g), varid, shape, mem, form == kLong, start.data(),
                           count.data(), const_cast<void *>(p));
  // A refused or empty write changes nothing: no cells, and no extent along unlimited dimensions.
  if (want != TL_OK || total == 0) return expect(got, want, "put refused");
  Range range = Range::ok;
  std::vector<std::size_t> at(n, 0);
  // Goes through the box with the last dimension fastest, the order in which the library takes the
  // values. For counts 2 and 3 the steps are (0,0), (0,1), (0,2), (1,0) and so on.
  for (std::size_t k = 0; k < total; ++k) {
    std::vector<std::size_t> coord(n);
    for (std::size_t d = 0; d < n; ++d) coord[d] = start[d] + at[d];
    Value stored = values[k];
    if (mtype != vtype) {
      const Converted cv = convert(values[k], mtype, vtype);
      stored = cv.value;
      range = merge(range, cv.out ? Range::out : Range::ok);
    }
    // Stored even when the value was out of range, since such a write still takes place. If
    // convert could not tell the result, the cell becomes unknown and later reads of it are not
    // compared.
    v->cells[coord] = stored;
    for (std::size_t d = n; d-- > 0;) {
      if (++at[d] < count[d]) break;
      at[d] = 0;
    }
  }
  // Comes after the checks, so that only a write that took effect extends the variable. For fixed
  // dimensions the extent is already the full length and stays so.
  for (std::size_t d = 0; d < n; ++d) v->extent[d] = std::max(v->extent[d], start[d] + count[d]);
  expect_transfer(got, range, "put");
}

void Sequence::op_get() {
  const std::size_t g = pick_group();
  const int varid = pick_varid(g, false);
  Var *v = m_.var(g, varid);
  const int own = v ? v->type : TL_INT;
  const int form = in_.ConsumeIntegralInRange<int>(0, kMemCount);
  const int mem = form == kMemCount             ? TL_NOTYPE
                  : own == TL_CHAR && form == 0 ? TL_CHAR
                                                : kMemType[form];
  const auto shape = static_cast<Shape>(in_.ConsumeIntegralInRange<int>(0, 2));
  const std::size_t n = v ? v->dimids.size() : 1;
  std::vector<std::size_t> start(n, 0), count(n, 1);
  for (std::size_t d = 0; d < n && v; ++d) {
    // For reading, the present length bounds unlimited dimensions too, unlike in op_put. It may be
    // 0, in which case the only start drawn is 0 and is itself out of bounds.
    const std::size_t len = m_.dim_len(v->dimids[d]);
    start[d] = in_.ConsumeIntegralInRange<std::size_t>(0, len);
    if (shape == Shape::box)
      count[d] = in_.ConsumeIntegralInRange<std::size_t>(0, len + 1 - std::min(len, start[d]));
    if (shape == Shape::whole) start[d] = 0, count[d] = len;
  }
  int want = data_status(g, varid, mem, false);
  // A whole variable without data along an unlimited dimension reads nothing.
  const bool nothing_whole =
      shape == Shape::whole && v && std::find(count.begin(), count.end(), 0) != count.end();
  // Without the exception for whole reads, an unlimited dimension of length 0 would give
  // TL_ERR_INDEX_BOUND here, since its start 0 is not below 0.
  for (std::size_t d = 0; d < n && want == TL_OK && !nothing_whole; ++d) {
    const std::size_t len = m_.dim_len(v->dimids[d]);
    if (start[d] >= len)
      want = TL_ERR_INDEX_BOUND;
    else if (count[d] > len - start[d])
      want = TL_ERR_EDGE;
  }
  const int vtype = v ? v->type : TL_INT;
  const int mtype = mem == TL_NOTYPE ? vtype : mem;
  std::size_t total = 1;
  for (std::size_t d = 0; d < n; ++d) total *= count[d];
  const std::size_t size = is_atomic(mtype) || m_.type(mtype) ? m_.type_size(mtype) : 8;
  // At least 8 bytes for each value. The size follows the counts drawn, also when they go past the
  // end and the call is expected to be refused.
  std::vector<unsigned char> buffer(total * std::max<std::size_t>(size, 8) + 16);
  void *p = buffer.data();
  const int got =
      transfer(false, tlid(g), varid, shape, mem, form == kLong, start.data(), count.data(), p);
  if (want != TL_OK || total == 0) return expect(got, want, "get refused");
  std::vector<Value> expected;
  std::vector<std::size_t> at(n, 0);
  for (std::size_t k = 0; k < total; ++k) {
    std::vector<std::size_t> coord(n);
    for (std::size_t d = 0; d < n; ++d) coord[d] = start[d] + at[d];
    // The expected values are in the variable's type; compare_values converts them to the
    // caller's. Positions that another variable's writes brought into being come out as fill
    // values.
    expected.push_back(read_cell(*v, coord));
    for (std::size_t d = n; d-- > 0;) {
      if (++at[d] < count[d]) break;
      at[d] = 0;
    }
  }
  Range range = Range::ok;
  if (got == TL_OK || got == TL_ERR_RANGE)
    compare_values(vtype, mtype, expected, p, total, &range, "data value");
  // In the variable's own type there is no conversion, so TL_OK is required even where unknown
  // values were read.
  if (mtype == vtype) range = Range::ok;
  expect_transfer(got, range, "get");
  if (got != TL_OK && got != TL_ERR_RANGE) return;
  // The library allocated what these pointers refer to, and compare_values has finished with it by
  // now.
  if (mtype == TL_STRING) tl_free_string(total, static_cast<char **>(p));
  if (const UserType *t = m_.type(mtype); t && t->cls == TL_VLEN)
    tl_free_vlens(total, static_cast<tl_vlen_t *>(p));
}

// ---------------------------------------------------------------------------
// Whole comparison
// ---------------------------------------------------------------------------

void Sequence::check_atts(std::size_t g, int varid, const std::vector<Att> &atts) {
  const int id = tlid(g);
  int natts = -1;
  expect(tl_inq_varnatts(id, varid, &natts), TL_OK, "inq_varnatts");
  expect(natts, static_cast<int>(atts.size()), "attribute count");
  // Attributes must come in the order of the model, and the lookups by number and by name must
  // agree with each other. The buffer `name` is then used as the key, so the name the library
  // reports is the one it is asked for.
  for (std::size_t k = 0; k < atts.size(); ++k) {
    char name[TL_MAX_NAME + 1];
    expect(tl_inq_attname(id, varid, static_cast<int>(k), name), TL_OK, "inq_attname");
    if (atts[k].name != name) mismatch("attribute name", static_cast<long long>(k), varid);
    int type = 0, attnum = -1;
    std::size_t len = 0;
    expect(tl_inq_att(id, varid, name, &type, &len), TL_OK, "inq_att");
    expect(type, atts[k].type, "attribute type");
    expect(static_cast<int>(len), static_cast<int>(atts[k].values.size()), "attribute length");
    expect(tl_inq_attid(id, varid, name, &attnum), TL_OK, "inq_attid");
    expect(attnum, static_cast<int>(k), "attribute number");
    // The untyped form delivers the attribute's own type, so every known value is compared without
    // any conversion.
    compare_att(g, varid, atts[k], kMemCount + 1);
  }
  expect(tl_inq_attname(id, varid, static_cast<int>(atts.size()), nullptr), TL_ERR_NO_ATT,
         "inq_attname past end");
}

void Sequence::check_var(std::size_t g, std::size_t index) {
  const Var &v = m_.groups[g].vars[index];
  const int id = tlid(g), varid = static_cast<int>(index);
  char name[TL_MAX_NAME + 1];
  int type = 0, ndims = 0, natts = 0, dimids[TL_MAX_VAR_DIMS];
  expect(tl_inq_var(id, varid, name, &type, &ndims, dimids, &natts), TL_OK, "inq_var");
  if (v.name != name) {
    if (kTrace)
      std::fprintf(stderr, "variable %d: \"%s\", expected \"%s\"\n", varid, name, v.name.c_str());
    mismatch("variable name", static_cast<long long>(g), varid);
  }
  expect(type, v.type, "variable type");
  expect(ndims, static_cast<int>(v.dimids.size()), "variable rank");
  for (int d = 0; d < ndims; ++d)
    expect(dimids[d], v.dimids[static_cast<std::size_t>(d)], "variable dimension");
  int found = -1;
  // Looks the variable up by the name just reported, so that number and name lead to each other.
  expect(tl_inq_varid(id, name, &found), TL_OK, "inq_varid");
  expect(found, varid, "variable found by name");
  int shuffle = -1, deflate = -1, level = -1, fletcher = -1, endian = -1, storage = -1,
      no_fill = -1;
  expect(tl_inq_var_deflate(id, varid, &shuffle, &deflate, &level), TL_OK, "inq_var_deflate");
  expect(shuffle, v.shuffle, "shuffle");
  expect(deflate, v.deflate, "deflate");
  // The level is compared only with deflate on; the model does not follow the level otherwise.
  if (v.deflate) expect(level, v.level, "deflate level");
  expect(tl_inq_var_fletcher32(id, varid, &fletcher), TL_OK, "inq_var_fletcher32");
  expect(fletcher, v.fletcher32, "fletcher32");
  expect(tl_inq_var_endian(id, varid, &endian), TL_OK, "inq_var_endian");
  expect(endian, v.endian, "endianness");
  std::size_t chunks[TL_MAX_VAR_DIMS];
  expect(tl_inq_var_chunking(id, varid, &storage, chunks), TL_OK, "inq_var_chunking");
  // Chunk sizes are compared only if they were given; without that, the layout is the library's
  // choice and not foreseen here.
  if (!v.chunks.empty() && !v.dimids.empty()) {
    expect(storage, 0, "chunked storage");
    for (std::size_t d = 0; d < v.chunks.size(); ++d)
      expect(static_cast<int>(chunks[d]), static_cast<int>(v.chunks[d]), "chunk size");
  }
  // Holds once the variable has been created; before that nothing is claimed about the storage of
  // a scalar.
  if (v.created && v.dimids.empty()) expect(storage, 1, "scalar storage");
  if (is_atomic(v.type) && v.type != TL_STRING) {
    unsigned char fill[16] = {0};
    expect(tl_inq_var_fill(id, varid, &no_fill, fill), TL_OK, "inq_var_fill");
    expect(no_fill, v.no_fill, "no_fill");
    if (!v.no_fill) {
      const Value want = fill_value(v);
      // A fill value that was set out of range is unknown and is passed over, and that of a
      // character variable is not compared.
      if (want.known && !same_number(v.type, load(v.type, fill), want) && v.type != TL_CHAR)
        mismatch("fill value", 0, 0);
    }
  }
  check_atts(g, varid, v.atts);
  // Every value, read whole in the variable's own type (a read in define
  // mode would end it).
  if (m_.define) return;
  std::vector<std::size_t> count;
  std::size_t total = 1;
  // The product over no dimensions is 1, so a scalar is read as one value. The lengths are those
  // of the dimensions, which may exceed this variable's own extent; read_cell then expects fill
  // values.
  for (int d : v.dimids) count.push_back(m_.dim_len(d)), total *= count.back();
  if (total == 0 && !v.dimids.empty()) return;
  std::vector<unsigned char> buffer(total * std::max<std::size_t>(m_.type_size(v.type), 8) + 16);
  const std::vector<std::size_t> start(v.dimids.size(), 0);
  const int got = tl_get_vara(id, varid, start.data(), count.data(), buffer.data());
  expect(got, TL_OK, "read whole variable");
  std::vector<Value> expected;
  std::vector<std::size_t> at(v.dimids.size(), 0);
  for (std::size_t k = 0; k < total; ++k) {
    expected.push_back(read_cell(v, at));
    for (std::size_t d = at.size(); d-- > 0;) {
      if (++at[d] < count[d]) break;
      at[d] = 0;
    }
  }
  Range range = Range::ok;
  // The range result is not used: reading in the stored type must succeed outright, as was checked
  // above.
  compare_values(v.type, v.type, expected, buffer.data(), total, &range, "stored value");
  if (v.type == TL_STRING) tl_free_string(total, reinterpret_cast<char **>(buffer.data()));
  if (const UserType *t = m_.type(v.type); t && t->cls == TL_VLEN)
    tl_free_vlens(total, reinterpret_cast<tl_vlen_t *>(buffer.data()));
}

void Sequence::check_group(std::size_t g) {
  const Group &grp = m_.groups[g];
  const int id = tlid(g);
  // Starting values that no correct answer would leave in place, so an output the library forgets
  // to set shows up as a mismatch.
  int ndims = -1, nvars = -1, natts = -1, unlimited = -2;
  expect(tl_inq(id, &ndims, &nvars, &natts, &unlimited), TL_OK, "inq");
  expect(ndims, static_cast<int>(grp.dims.size()), "dimension count");
  expect(nvars, static_cast<int>(grp.vars.size()), "variable count");
  expect(natts, static_cast<int>(grp.atts.size()), "global attribute count");
  // The first unlimited dimension in definition order, from this group alone, or -1 if there is
  // none.
  int oldest = -1;
  for (int d : grp.dims)
    if (oldest < 0 && m_.dims.at(d).unlimited) oldest = d;
  expect(unlimited, oldest, "oldest unlimited dimension");
  // Groups: names, parents, children.
  char name[TL_MAX_NAME + 1];
  expect(tl_inq_grpname(id, name), TL_OK, "inq_grpname");
  if (grp.name != name) mismatch("group name", static_cast<long long>(g), 0);
  int parent = -1;
  // The root is its own parent in the model, but the library is expected to report that it has
  // none.
  expect(tl_inq_grp_parent(id, &parent), g == 0 ? TL_ERR_NO_GROUP : TL_OK, "inq_grp_parent");
  if (g != 0) expect(parent, tlid(grp.parent), "group parent");
  int nchildren = -1, children[kMaxGroups + 1];
  expect(tl_inq_grps(id, &nchildren, children), TL_OK, "inq_grps");
  expect(nchildren, static_cast<int>(grp.children.size()), "child count");
  for (std::size_t k = 0; k < grp.children.size(); ++k) {
    expect(children[k], tlid(grp.children[k]), "child id");
    int child = -1;
    expect(tl_inq_grp_tlid(id, m_.groups[grp.children[k]].name.c_str(), &child), TL_OK,
           "inq_grp_tlid");
    expect(child, tlid(grp.children[k]), "child found by name");
  }
  std::string full;
  // Builds the path from the inside out, each step putting its name in front: for x inside g it
  // goes from "/x" to "/g/x". The root adds nothing and becomes "/" below.
  for (std::size_t at = g; at != 0; at = m_.groups[at].parent)
    full = "/" + m_.groups[at].name + full;
  if (full.empty()) full = "/";
  std::size_t len = 0;
  std::vector<char> text(full.size() + 64);
  expect(tl_inq_grpname_full(id, &len, text.data()), TL_OK, "inq_grpname_full");
  if (full != text.data()) mismatch("full group name", static_cast<long long>(g), 0);
  int by_path = -1;
  // Asked from the root with the absolute path, this must lead back to the id the check started
  // from.
  expect(tl_inq_grp_full_tlid(id_, full.c_str(), &by_path), TL_OK, "inq_grp_full_tlid");
  expect(by_path, id, "group found by path");
  // Dimensions: those of the group and their lookups from it.
  int count = -1, ids[64];
  expect(tl_inq_dimids(id, &count, ids, 0), TL_OK, "inq_dimids");
  expect(count, static_cast<int>(grp.dims.size()), "own dimension ids");
  for (int k = 0; k < count; ++k)
    expect(ids[k], grp.dims[static_cast<std::size_t>(k)], "own dimension id");
  for (int d : grp.dims) {
    const Dim &dim = m_.dims.at(d);
    std::size_t dim_len = 0;
    expect(tl_inq_dim(id, d, name, &dim_len), TL_OK, "inq_dim");
    if (dim.name != name) mismatch("dimension name", d, 0);
    // For an unlimited dimension the model derives the length from the longest variable in any
    // group, so this also checks that writes elsewhere have extended it.
    expect(static_cast<int>(dim_len), static_cast<int>(m_.dim_len(d)), "dimension length");
    int found = -1;
    expect(tl_inq_dimid(id, name, &found), TL_OK, "inq_dimid");
    expect(found, d, "dimension found by name");
  }
  expect(tl_inq_varids(id, &count, ids), TL_OK, "inq_varids");
  expect(count, static_cast<int>(grp.vars.size()), "variable ids");
  expect(tl_inq_typeids(id, &count, ids), TL_OK, "inq_typeids");
  expect(count, static_cast<int>(grp.types.size()), "type count");
  for (int k = 0; k < count; ++k) expect(ids[k], grp.types[static_cast<std::size_t>(k)], "type id");
  for (int tid : grp.types) {
    const UserType &t = m_.types.at(tid);
    std::size_t size = 0, nfields = 0;
    int base = -1, cls = -1;
    expect(tl_inq_user_type(id, tid, name, &size, &base, &nfields, &cls), TL_OK, "inq_user_type");
    if (t.name != name) mismatch("type name", tid, 0);
    expect(cls, t.cls, "type class");
    expect(static_cast<int>(size), static_cast<int>(t.size), "type size");
    expect(base, t.base, "base type");
    // The library reports one count for both classes, the members of an enumeration or the fields
    // of a compound. For the other classes the model has no fields and expects 0.
    expect(static_cast<int>(nfields),
           static_cast<int>(t.cls == TL_ENUM ? t.members.size() : t.fields.size()),
           "fields or members");
    int found = -1;
    expect(tl_inq_typeid(id, t.name.c_str(), &found), TL_OK, "inq_typeid");
    expect(found, tid, "type found by name");
    for (std::size_t k = 0; k < t.fields.size(); ++k) {
      std::size_t offset = 0;
      int ftype = 0, fdims = -1;
      expect(tl_inq_compound_field(id, tid, static_cast<int>(k), name, &offset, &ftype, &fdims,
                                   nullptr),
             TL_OK, "inq_compound_field");
      if (t.fields[k].name != name) mismatch("field name", tid, static_cast<long long>(k));
      expect(static_cast<int>(offset), static_cast<int>(t.fields[k].offset), "field offset");
      expect(ftype, t.fields[k].type, "field type");
      expect(fdims, 0, "field rank");
    }
    for (std::size_t k = 0; k < t.members.size(); ++k) {
      // 8 bytes hold the largest base type of an enumeration; the comparison looks at the first
      // `size` of them.
      unsigned char value[8] = {0};
      expect(tl_inq_enum_member(id, tid, static_cast<int>(k), name, value), TL_OK,
             "inq_enum_member");
      if (t.members[k].first != name || std::memcmp(value, t.members[k].second.data(), t.size) != 0)
        mismatch("enum member", tid, static_cast<long long>(k));
    }
  }
  check_atts(g, TL_GLOBAL, grp.atts);
  for (std::size_t v = 0; v < grp.vars.size(); ++v) check_var(g, v);
}

void Sequence::check_all() {
  for (std::size_t g = 0; g < m_.groups.size(); ++g) check_group(g);
}

void Sequence::run() {
  create();
  // Ends when the input is used up or after kMaxOps operations, which limits the time of one run.
  for (std::size_t n = 0; n < kMaxOps && in_.remaining_bytes() > 0; ++n) {
    // An operation listed under two numbers is drawn twice as often. The default takes 18 and 19
    // for reads. The numbers are part of the input format, so a new operation that shifts them
    // changes the meaning of existing inputs.
    switch (in_.ConsumeIntegralInRange<int>(0, 19)) {
      case 0:
        op_def_grp();
        break;
      case 1:
      case 2:
        op_def_dim();
        break;
      case 3:
      case 4:
        op_def_var();
        break;
      case 5:
        op_storage();
        break;
      case 6:
        op_def_type();
        break;
      case 7:
        op_insert();
        break;
      case 8:
      case 9:
        op_put_att();
        break;
      case 10:
        op_get_att();
        break;
      case 11:
        op_del_att();
        break;
      case 12:
        op_rename();
        break;
      case 13:
        op_mode();
        break;
      case 14:
        op_close();
        break;
      case 15:
        op_bad_id();
        break;
      case 16:
      case 17:
        op_put();
        break;
      default:
        op_get();
        break;
    }
  }
  // Checked while still open, then once more by the reopen below from what is in the file.
  check_all();
  expect(tl_close(id_), TL_OK, "final close");
  open_ = false;
  // What the library closed without error opens again as it was.
  if (!m_.read_only) leave_define();
  // reopen compares everything itself. The model had to leave define mode before it, as in
  // op_close.
  reopen();
  expect(tl_close(id_), TL_OK, "close after the final reopen");
  open_ = false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  (void)scratch_dir();
  // Counted after the scratch folder is set up and before the first library call, so a difference
  // at the end comes from the run itself.
  const int before = open_descriptors();
  {
    // The inner block and the temporary Sequence make sure that its destructor has removed the
    // file before the checks below look for it.
    FuzzedDataProvider in(data, size);
    Sequence(in).run();
  }
  struct stat st;
  expect_true(stat((scratch_dir() + "/f.h5").c_str(), &st) != 0, "scratch file removed");
  // Equality is required, not just no increase, so a descriptor closed by mistake is noticed as
  // well as one left open.
  expect(open_descriptors(), before, "open descriptors");
  return 0;
}
