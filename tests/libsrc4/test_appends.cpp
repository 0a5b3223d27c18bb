// Writes of whole records to classic datasets (appends, above all) take a
// lean path of their own; the same boxes written with unit strides take
// the general one.  These tests run random sequences of calls on two
// datasets made alike, one written through each path, and require the same
// status from every call, the same values from every read and the same
// bytes in both files wherever they must have reached the file (after a
// sync, in share mode after every call, after close or abort).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "telvar.h"
#include "test_util.h"

namespace {

using telvar::testing::read_file;
using telvar::testing::temp_path;
using Sizes = std::vector<std::size_t>;

#define ASSERT_TL(call) ASSERT_EQ((call), TL_OK)

// The typed calls of one memory type.
template <class Mem>
struct Calls;
#define TL_TEST_CALLS(suffix, Mem)                                                            \
  template <>                                                                                 \
  struct Calls<Mem> {                                                                         \
    static int put_vara(int id, int v, const size_t *s, const size_t *c, const Mem *p) {      \
      return tl_put_vara_##suffix(id, v, s, c, p);                                            \
    }                                                                                         \
    static int put_vars(int id, int v, const size_t *s, const size_t *c, const ptrdiff_t *st, \
                        const Mem *p) {                                                       \
      return tl_put_vars_##suffix(id, v, s, c, st, p);                                        \
    }                                                                                         \
    static int put_var1(int id, int v, const size_t *i, const Mem *p) {                       \
      return tl_put_var1_##suffix(id, v, i, p);                                               \
    }                                                                                         \
    static int get_vara(int id, int v, const size_t *s, const size_t *c, Mem *p) {            \
      return tl_get_vara_##suffix(id, v, s, c, p);                                            \
    }                                                                                         \
  };
TL_TEST_CALLS(text, char)
TL_TEST_CALLS(schar, signed char)
TL_TEST_CALLS(uchar, unsigned char)
TL_TEST_CALLS(short, short)
TL_TEST_CALLS(int, int)
TL_TEST_CALLS(long, long)
TL_TEST_CALLS(float, float)
TL_TEST_CALLS(double, double)
#undef TL_TEST_CALLS

// Calls f(Mem{}) for the memory type numbered k (0: text).
template <class F>
void with_memory_type(int k, F &&f) {
  switch (k) {
    case 0:
      return f(char{});
    case 1:
      return f(static_cast<signed char>(0));
    case 2:
      return f(static_cast<unsigned char>(0));
    case 3:
      return f(short{});
    case 4:
      return f(int{});
    case 5:
      return f(long{});
    case 6:
      return f(float{});
    default:
      return f(double{});
  }
}
constexpr int kMemoryTypes = 8;

// Values for a variable: mostly inside the range of its type, some beyond
// it (range errors), some fractional (conversions that round).
template <class Mem>
std::vector<Mem> random_values(std::mt19937 &rng, std::size_t n) {
  std::vector<Mem> values(n);
  for (Mem &v : values) {
    if constexpr (std::is_same_v<Mem, char>) {
      v = static_cast<char>('a' + rng() % 26);
    } else {
      const int pick = static_cast<int>(rng() % 8);
      long double x = std::uniform_real_distribution<double>(-100, 100)(rng);
      if (pick == 0) x = 40000;                                  // beyond short and byte
      if (pick == 1) x = -3e9;                                   // beyond int
      if (pick == 2 && std::is_floating_point_v<Mem>) x = 1e39;  // beyond float
      if (std::is_integral_v<Mem>) x = std::round(x);
      using L = std::numeric_limits<Mem>;
      x = std::clamp<long double>(x, static_cast<long double>(L::lowest()),
                                  static_cast<long double>(L::max()));
      v = static_cast<Mem>(x);
    }
  }
  return values;
}

// How one trial's datasets are made.
struct Layout {
  int mode = 0;           // TL_SHARE or 0
  std::size_t chunk = 0;  // block size hint; 0: the default
  bool fill = true;       // fill mode
  int type_a = TL_FLOAT;  // a(rec, width)
  std::size_t width = 3;
  int type_b = TL_NOTYPE;   // b(rec), when not TL_NOTYPE: records shared by two variables
  bool fill_value = false;  // a has a _FillValue attribute of its type
  bool quantize = false;    // a is quantized (floating types)
  bool fixed = false;       // a fixed variable f(width) before the record variables
};

Layout random_layout(std::mt19937 &rng) {
  Layout l;
  l.mode = rng() % 4 == 0 ? TL_SHARE : 0;
  l.chunk = rng() % 2 ? 256 : 0;
  l.fill = rng() % 4 != 0;
  l.type_a = TL_BYTE + static_cast<int>(rng() % 6);
  const std::size_t widths[] = {1, 2, 3, 7, 40};
  l.width = widths[rng() % 5];
  l.type_b = rng() % 2 ? TL_NOTYPE : TL_BYTE + static_cast<int>(rng() % 6);
  l.fill_value = rng() % 3 == 0;
  l.quantize = (l.type_a == TL_FLOAT || l.type_a == TL_DOUBLE) && rng() % 3 == 0;
  l.fixed = rng() % 2;
  return l;
}

// One dataset of the layout, written through one path.
struct Side {
  std::string path;
  int id = -1;
  int rec = -1, a = -1, b = -1, f = -1;
  bool lean = true;
  bool open = false;
};

void make(Side &s, const Layout &l) {
  s.rec = s.a = s.b = s.f = -1;
  std::size_t chunk = l.chunk;
  ASSERT_TL(tl__create(s.path.c_str(), TL_CLOBBER | l.mode, 0, &chunk, &s.id));
  s.open = true;
  if (!l.fill) {
    ASSERT_TL(tl_set_fill(s.id, TL_NOFILL, nullptr));
  }
  int width = -1;
  ASSERT_TL(tl_def_dim(s.id, "rec", TL_UNLIMITED, &s.rec));
  ASSERT_TL(tl_def_dim(s.id, "width", l.width, &width));
  if (l.fixed) {
    ASSERT_TL(tl_def_var(s.id, "f", TL_INT, 1, &width, &s.f));
  }
  const int dims[] = {s.rec, width};
  ASSERT_TL(tl_def_var(s.id, "a", l.type_a, 2, dims, &s.a));
  if (l.type_b != TL_NOTYPE) {
    ASSERT_TL(tl_def_var(s.id, "b", l.type_b, 1, dims, &s.b));
  }
  if (l.fill_value) {
    const double fill = 7;
    if (l.type_a == TL_CHAR) {
      ASSERT_TL(tl_put_att_text(s.id, s.a, "_FillValue", 1, "z"));
    } else {
      ASSERT_TL(tl_put_att_double(s.id, s.a, "_FillValue", l.type_a, 1, &fill));
    }
  }
  if (l.quantize) {
    ASSERT_TL(tl_def_var_quantize(s.id, s.a, TL_QUANTIZE_BITROUND, 5));
  }
  ASSERT_TL(tl_enddef(s.id));
}

std::size_t record_count(const Side &s) {
  std::size_t n = 0;
  EXPECT_EQ(tl_inq_dimlen(s.id, s.rec, &n), TL_OK);
  return n;
}

// Records [first, first + n) of a, whole: put_vara on the lean side, unit
// strides on the general side.
template <class Mem>
int write_records(const Side &s, std::size_t first, std::size_t n, std::size_t width,
                  const std::vector<Mem> &values) {
  const Sizes start = {first, 0}, count = {n, width};
  if (s.lean) return Calls<Mem>::put_vara(s.id, s.a, start.data(), count.data(), values.data());
  const std::vector<ptrdiff_t> ones = {1, 1};
  return Calls<Mem>::put_vars(s.id, s.a, start.data(), count.data(), ones.data(), values.data());
}

// One value at record index of b, or of a when it has one value per record:
// a whole record of the variable.
template <class Mem>
int write_value(const Side &s, bool of_a, std::size_t index, const Mem &value) {
  const int varid = of_a ? s.a : s.b;
  const Sizes at = {index, 0}, one = {1, 1};
  if (s.lean) return Calls<Mem>::put_var1(s.id, varid, at.data(), &value);
  const std::vector<ptrdiff_t> ones = {1, 1};
  return Calls<Mem>::put_vars(s.id, varid, at.data(), one.data(), ones.data(), &value);
}

class Appends : public ::testing::Test {
 protected:
  void SetUp() override {
    lean.path = temp_path("lean");
    general.path = temp_path("general");
    general.lean = false;
  }
  void TearDown() override {
    for (Side *s : {&lean, &general})
      if (s->open) tl_close(s->id);
  }

  // Calls f on both sides; they must agree on the status.
  template <class F>
  int both(F &&f) {
    const int on_lean = f(lean);
    const int on_general = f(general);
    EXPECT_EQ(on_lean, on_general);
    return on_lean;
  }

  void expect_same_files(const char *when) {
    EXPECT_EQ(read_file(lean.path), read_file(general.path)) << "file bytes differ " << when;
  }

  // What both datasets hold now, read back through the general calls.
  void expect_same_contents(std::mt19937 &rng) {
    const std::size_t n = record_count(lean);
    ASSERT_EQ(n, record_count(general));
    with_memory_type(static_cast<int>(rng() % kMemoryTypes), [&](auto tag) {
      using Mem = decltype(tag);
      const Sizes start = {0, 0}, count = {n + rng() % 2, layout.width};
      std::vector<Mem> on_lean(count[0] * count[1] + 1), on_general(on_lean.size());
      EXPECT_EQ(Calls<Mem>::get_vara(lean.id, lean.a, start.data(), count.data(), on_lean.data()),
                Calls<Mem>::get_vara(general.id, general.a, start.data(), count.data(),
                                     on_general.data()));
      EXPECT_EQ(std::memcmp(on_lean.data(), on_general.data(), on_lean.size() * sizeof(Mem)), 0);
    });
  }

  void random_step(std::mt19937 &rng) {
    const std::size_t numrecs = record_count(lean);
    const unsigned op = rng() % 12;
    SCOPED_TRACE("operation " + std::to_string(op));
    switch (op) {
      case 0:
      case 1:
      case 2:
      case 3: {  // whole records of a: appended, rewritten, or past a gap
        const std::size_t first =
            rng() % 4 == 0 ? numrecs + rng() % 3 : (rng() % 3 ? numrecs : rng() % (numrecs + 1));
        const std::size_t n = rng() % 3 ? 1 : 1 + rng() % 5;
        with_memory_type(static_cast<int>(rng() % kMemoryTypes), [&](auto tag) {
          using Mem = decltype(tag);
          const std::vector<Mem> values = random_values<Mem>(rng, n * layout.width);
          both([&](Side &s) { return write_records(s, first, n, layout.width, values); });
        });
        break;
      }
      case 4: {  // one value that is a whole record: of b (or of a missing b), of a(rec, 1)
        const std::size_t index = rng() % 3 ? numrecs : rng() % (numrecs + 2);
        const bool of_a = layout.width == 1 && rng() % 2;
        with_memory_type(static_cast<int>(rng() % kMemoryTypes), [&](auto tag) {
          using Mem = decltype(tag);
          const Mem value = random_values<Mem>(rng, 1)[0];
          both([&](Side &s) { return write_value(s, of_a, index, value); });
        });
        break;
      }
      case 5:
        expect_same_contents(rng);
        break;
      case 6:
        both([](Side &s) { return tl_sync(s.id); });
        expect_same_files("after sync");
        break;
      case 7: {  // a redefinition, with a refused write in define mode
        both([](Side &s) { return tl_redef(s.id); });
        const std::vector<float> values(layout.width, 1.0f);
        both([&](Side &s) { return write_records(s, numrecs, 1, layout.width, values); });
        const std::string text(rng() % 300, 'h');
        both([&](Side &s) {
          return tl_put_att_text(s.id, TL_GLOBAL, "history", text.size(), text.c_str());
        });
        both([](Side &s) { return tl_enddef(s.id); });
        break;
      }
      case 8:
        if (layout.fixed) {
          const std::vector<int> values(layout.width, static_cast<int>(rng() % 100));
          both([&](Side &s) { return tl_put_var_int(s.id, s.f, values.data()); });
        }
        break;
      case 9: {  // fill mode changed in data mode
        const int mode = rng() % 2 ? TL_FILL : TL_NOFILL;
        both([&](Side &s) { return tl_set_fill(s.id, mode, nullptr); });
        break;
      }
      case 10:  // closed and opened again
        both([](Side &s) {
          s.open = false;
          return tl_close(s.id);
        });
        expect_same_files("after close");
        both([&](Side &s) {
          const int status = tl_open(s.path.c_str(), TL_WRITE | layout.mode, &s.id);
          s.open = status == TL_OK;
          return status;
        });
        break;
      default: {  // refusals (of the box calls on both sides): past the largest
                  // record index, a partial record, a bad variable
        const std::vector<double> values(2 * layout.width, 2.0);
        const Sizes past = {2147483647, 0}, two = {2, layout.width};
        const Sizes inner = {numrecs, 1}, whole = {1, layout.width};
        const Sizes first = {0, 0};
        both([&](Side &s) {
          return tl_put_vara_double(s.id, s.a, past.data(), two.data(), values.data());
        });
        both([&](Side &s) {
          return tl_put_vara_double(s.id, s.a, inner.data(), whole.data(), values.data());
        });
        both([&](Side &s) {
          return tl_put_vara_double(s.id, 99, first.data(), whole.data(), values.data());
        });
        break;
      }
    }
    if (layout.mode & TL_SHARE) expect_same_files("in share mode");
  }

  Layout layout;
  Side lean, general;
};

TEST_F(Appends, RandomSequencesMatchTheGeneralPath) {
  std::mt19937 rng(20270104);
  for (int trial = 0; trial < 300; ++trial) {
    layout = random_layout(rng);
    SCOPED_TRACE("trial " + std::to_string(trial) + ": type " + std::to_string(layout.type_a) +
                 " x " + std::to_string(layout.width) + ", b " + std::to_string(layout.type_b) +
                 (layout.mode ? ", share" : "") + (layout.chunk ? ", 256-byte blocks" : "") +
                 (layout.fill ? "" : ", no fill") + (layout.quantize ? ", quantized" : ""));
    make(lean, layout);
    make(general, layout);
    for (int step = 0; step < 40 && !HasFailure(); ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      random_step(rng);
    }
    expect_same_contents(rng);
    const bool abort = rng() % 3 == 0;
    both([&](Side &s) {
      s.open = false;
      return abort ? tl_abort(s.id) : tl_close(s.id);
    });
    expect_same_files(abort ? "after abort" : "after close");
    if (HasFailure()) break;
  }
}

}  // namespace
