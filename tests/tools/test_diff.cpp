// telvar diff: datasets of both formats that hold the same compare equal;
// each kind of difference is found and shown with its position; float
// tolerances; values compared in pieces; the exit statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "telvar.h"
#include "test_util.h"
#include "tools/telvar/diff.h"
#include "tools/telvar/error.h"

namespace telvar::tool {
namespace {

using testing::temp_path;

// Builds small datasets through the library and checks what telvar diff reports about them. make
// and make_nested write a base dataset and call two optional hooks, one while definitions are
// still open and one after the base values are in, so that a variant differs from its base only by
// what the hooks do. The tests then run the command on two paths and check the exit status (0
// equal, 1 different, 2 error) and the lines printed. One test calls run_diff directly, to set the
// size of its pieces.
void ok(int status, const char *what) {
  ASSERT_EQ(status, TL_OK) << what << ": " << tl_strerror(status);
}

using Outcome = telvar::testing::CommandOutcome;

Outcome telvar(const std::string &args) {
  return telvar::testing::run_command(std::string(TELVAR_COMMAND) + " " + args);
}

// What a variant changes in the base dataset, given its ids.
struct Ids {
  int id = -1, x = -1, t = -1, temp = -1, count = -1;
};
using Change = std::function<void(const Ids &)>;

// The base: dimensions x (4) and time (unlimited, 2 records), float
// temp(time, x) with units, int count(x), a global title; change, when
// given, alters it before the values are written (set_values after).
void make(const std::string &path, int mode, const Change &define = {},
          const Change &set_values = {}) {
  // ok holds its assertion in a function of its own, so a library call that fails is recorded but
  // does not stop make; the calls after it still run.
  Ids ids;
  ok(tl_create(path.c_str(), TL_CLOBBER | mode, &ids.id), "create");
  ok(tl_def_dim(ids.id, "time", TL_UNLIMITED, &ids.t), "time");
  ok(tl_def_dim(ids.id, "x", 4, &ids.x), "x");
  const int dims[] = {ids.t, ids.x};
  ok(tl_def_var(ids.id, "temp", TL_FLOAT, 2, dims, &ids.temp), "temp");
  ok(tl_put_att_text(ids.id, ids.temp, "units", 1, "K"), "units");
  ok(tl_def_var(ids.id, "count", TL_INT, 1, &ids.x, &ids.count), "count");
  ok(tl_put_att_text(ids.id, TL_GLOBAL, "title", 4, "base"), "title");
  // Definitions are still open here and the base ones are all made, so a hook can replace an
  // attribute, rename a variable or add one through the ids it is given.
  if (define) define(ids);
  ok(tl_enddef(ids.id), "enddef");
  // Two records of four: temp[0,2] is NaN, and temp[1,0] to temp[1,3] are 5, 6, 7, 8. The expected
  // lines of the tests quote these values and positions.
  const float temps[] = {1, 2, NAN, 4, 5, 6, 7, 8};
  const std::size_t start[] = {0, 0}, count[] = {2, 4};
  ok(tl_put_vara_float(ids.id, ids.temp, start, count, temps), "temps");
  const int counts[] = {10, 20, 30, 40};
  ok(tl_put_var_int(ids.id, ids.count, counts), "counts");
  if (set_values) set_values(ids);
  ok(tl_close(ids.id), "close");
}

// A record at the current length of time extends it: on the base's two records, put_temp(ids, 2,
// 0, 1) makes a third, of which only x 0 is written.
void put_temp(const Ids &ids, std::size_t record, std::size_t x, float value) {
  const std::size_t at[] = {record, x};
  ok(tl_put_var1_float(ids.id, ids.temp, at, &value), "temp value");
}

TEST(ToolDiff, SameDataInEveryFormatIsEqual) {
  const std::string classic = temp_path("base");
  make(classic, 0);
  for (const int mode : {TL_OFFSET64, TL_ENHANCED, TL_ENHANCED | TL_CLASSIC_MODEL}) {
    const std::string other = temp_path("other");
    make(other, mode);
    const Outcome o = telvar("diff " + classic + " " + other);
    EXPECT_EQ(o.status, 0) << o.output;
    // 12 is 8 values of temp and 4 of count. temp[0,2] is NaN in both files, so the test also
    // needs NaN to count as equal to NaN.
    EXPECT_NE(o.output.find(" are equal: 2 variables, 12 values compared"), std::string::npos)
        << o.output;
  }
}

TEST(ToolDiff, EachDifferenceIsShownWithWhereItIs) {
  struct Case {
    const char *name;
    Change define, set_values;
    std::vector<std::string> lines;  // each shown, in this order
  };
  const Case cases[] = {
      {"a value",
       {},
       [](const Ids &i) { put_temp(i, 1, 2, 6.5f); },
       {"temp[1,2]: 7 in A, 6.5 in B",
        "differ: 0 in definitions and attributes, 1 value in 1 variable"}},
      {"NaN against a number",
       {},
       [](const Ids &i) { put_temp(i, 0, 2, 3); },
       {"temp[0,2]: NaN in A, 3 in B"}},
      {"a record more",
       {},
       [](const Ids &i) { put_temp(i, 2, 0, 1); },
       {"dimension time: unlimited, length 2 in A, unlimited, length 3 in B",
        "variable temp shape: (time=2, x=4) in A, (time=3, x=4) in B"}},
      {"an attribute",
       [](const Ids &i) { ok(tl_put_att_text(i.id, i.temp, "units", 1, "C"), ""); },
       {},
       {"attribute temp:units: \"K\" in A, \"C\" in B"}},
      {"a global attribute only in B",
       [](const Ids &i) { ok(tl_put_att_text(i.id, TL_GLOBAL, "extra", 1, "y"), ""); },
       {},
       {"global attribute extra: only in B"}},
      {"a variable only in B",
       [](const Ids &i) {
         int v = -1;
         ok(tl_def_var(i.id, "more", TL_SHORT, 1, &i.x, &v), "");
       },
       {},
       {"variable more: only in B"}},
  };
  const std::string base = temp_path("base");
  make(base, TL_ENHANCED);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string other = temp_path("variant");
    make(other, TL_ENHANCED, c.define, c.set_values);
    const Outcome o = telvar("diff " + base + " " + other);
    EXPECT_EQ(o.status, 1) << o.output;
    // Each search starts where the line before was found, which checks the order as well. After a
    // miss, at is npos and the searches that follow miss too.
    std::size_t at = 0;
    for (const std::string &line : c.lines) {
      at = o.output.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << "\n" << o.output;
    }
    // Only the variable named, or only definitions.
    const Outcome count = telvar("diff --var count " + base + " " + other);
    // No case touches count or the length of x, so with only count compared the files are equal,
    // even where time or a global attribute differs.
    EXPECT_EQ(count.status, 0);
    EXPECT_NE(count.output.find(" are equal: 1 variable, 4 values compared"), std::string::npos)
        << count.output;
  }
  // A float variable against a double one of the same values: the type
  // differs, the values compare as numbers.
  const std::string doubles = temp_path("doubles");
  // The first hook renames the int variable to free the name count for a double one on the same
  // dimension. make still writes its ints through ids.count, which now belongs to count_int.
  make(
      doubles, TL_ENHANCED,
      [](const Ids &i) {
        int v = -1;
        ok(tl_rename_var(i.id, i.count, "count_int"), "");
        ok(tl_def_var(i.id, "count", TL_DOUBLE, 1, &i.x, &v), "");
      },
      [](const Ids &i) {
        int v = -1;
        ok(tl_inq_varid(i.id, "count", &v), "");
        const double values[] = {10, 20, 30, 40};
        ok(tl_put_var_double(i.id, v, values), "");
      });
  const Outcome typed = telvar("diff --var count " + base + " " + doubles);
  EXPECT_EQ(typed.status, 1);
  EXPECT_NE(typed.output.find("variable count type: int in A, double in B"), std::string::npos)
      << typed.output;
  // A value that differs would be shown as count[position]. None may be, because the int 10 and
  // the double 10.0 are the same number.
  EXPECT_EQ(typed.output.find("count["), std::string::npos) << typed.output;
}

// A dataset of user-defined types in nested groups: in g/h (below g) a
// compound type pair {int n; double x}, an enum colour of ubyte {red = 1,
// blue = 2}, a dimension p (2), variables points(p) of pair and shades(p)
// of colour, and a group attribute title.
struct Nested {
  int h = -1, p = -1, pair = -1, colour = -1, points = -1, shades = -1;
};
// With a 4-byte int and a double aligned to 8, n is at 0, x at 8 and the size is 16. Bytes 4 to 7
// are padding, where a case below puts a further field.
struct Pair {
  int n;
  double x;
};
using NestedChange = std::function<void(Nested &)>;

void make_nested(const std::string &path, const NestedChange &define = {},
                 const NestedChange &set_values = {}) {
  int id = -1, g = -1;
  Nested n;
  ok(tl_create(path.c_str(), TL_CLOBBER | TL_ENHANCED, &id), "create");
  ok(tl_def_grp(id, "g", &g), "g");
  ok(tl_def_grp(g, "h", &n.h), "h");
  ok(tl_def_compound(n.h, sizeof(Pair), "pair", &n.pair), "pair");
  ok(tl_insert_compound(n.h, n.pair, "n", offsetof(Pair, n), TL_INT), "pair.n");
  ok(tl_def_enum(n.h, TL_UBYTE, "colour", &n.colour), "colour");
  const unsigned char red = 1, blue = 2;
  ok(tl_insert_enum(n.h, n.colour, "red", &red), "red");
  if (define) define(n);  // before the rest: fields and members may be added
  // A hook that defines p itself, with length 3, has set n.p; without this test the name p would
  // be defined twice in h.
  if (n.p < 0) ok(tl_def_dim(n.h, "p", 2, &n.p), "p");
  // x and blue come after the hook, so a field or member it inserts goes in second, between n and
  // x or between red and blue.
  ok(tl_insert_compound(n.h, n.pair, "x", offsetof(Pair, x), TL_DOUBLE), "pair.x");
  ok(tl_insert_enum(n.h, n.colour, "blue", &blue), "blue");
  ok(tl_def_var(n.h, "points", n.pair, 1, &n.p, &n.points), "points");
  ok(tl_def_var(n.h, "shades", n.colour, 1, &n.p, &n.shades), "shades");
  ok(tl_put_att_text(n.h, TL_GLOBAL, "title", 1, "h"), "title");
  ok(tl_enddef(id), "enddef");
  const Pair pairs[] = {{1, 0.5}, {2, 2}};
  const std::size_t start = 0, two = 2;
  // Two elements are written by count and not as a whole variable, because p is 3 long in one case
  // and these arrays hold only two.
  ok(tl_put_vara(n.h, n.points, &start, &two, pairs), "points values");
  const unsigned char shades[] = {red, blue};
  ok(tl_put_vara(n.h, n.shades, &start, &two, shades), "shades values");
  if (set_values) set_values(n);
  ok(tl_close(id), "close");
}

// Differences inside compound values, enum values, type definitions and
// nested groups are each shown by their path; --header shows the same
// differences of definitions and none of values.
TEST(ToolDiff, UserTypesAndNestedGroups) {
  struct Case {
    const char *name;
    NestedChange define, set_values;
    // definitions must appear with and without --header; values must appear without it and be
    // absent with it.
    std::vector<std::string> definitions, values;  // each shown, in this order
  };
  const Case cases[] = {
      {"a field of a compound value",
       {},
       [](Nested &n) {
         // n keeps its base value 2 and only x changes, from 2 to 2.5. The report shows the whole
         // compound and counts it as one value.
         const Pair other{2, 2.5};
         const std::size_t at = 1;
         ok(tl_put_var1(n.h, n.points, &at, &other), "");
       },
       {},
       {"g/h/points[1]: {n = 2, x = 2} in A, {n = 2, x = 2.5} in B",
        "differ: 0 in definitions and attributes, 1 value in 1 variable"}},
      {"an enum value",
       {},
       [](Nested &n) {
         const unsigned char blue = 2;
         const std::size_t at = 0;
         ok(tl_put_var1(n.h, n.shades, &at, &blue), "");
       },
       {},
       {"g/h/shades[0]: red in A, blue in B"}},
      {"a field more in the compound type",
       [](Nested &n) {
         // Offset 0 + 4 places m in the padding before x, so both types stay 16 bytes and only the
         // list of fields differs.
         ok(tl_insert_compound(n.h, n.pair, "m", offsetof(Pair, n) + sizeof(int), TL_INT), "");
       },
       {},
       {"type g/h/pair: compound pair of 16 bytes {n: int at 0; x: double at 8; } in A, "
        "compound pair of 16 bytes {n: int at 0; m: int at 4; x: double at 8; } in B",
        "variable g/h/points type: "},
       {}},
      {"an enum member more",
       [](Nested &n) {
         const unsigned char green = 3;
         ok(tl_insert_enum(n.h, n.colour, "green", &green), "");
       },
       {},
       {"type g/h/colour: enum colour of ubyte {red = 1; blue = 2; } in A, enum colour of ubyte {",
        "green = 3; ", "variable g/h/shades type: "},
       {}},
      {"a dimension of a nested group",
       [](Nested &n) { ok(tl_def_dim(n.h, "p", 3, &n.p), ""); },
       {},
       {"dimension g/h/p: length 2 in A, length 3 in B",
        "variable g/h/points shape: (p=2) in A, (p=3) in B"},
       {}},
      {"a group attribute and a group only in B",
       [](Nested &n) {
         int extra = -1;
         ok(tl_def_grp(n.h, "extra", &extra), "");
         ok(tl_put_att_text(n.h, TL_GLOBAL, "more", 1, "y"), "");
       },
       {},
       {"global attribute g/h/more: only in B", "group g/h/extra: only in B"},
       {}},
  };
  const std::string base = temp_path("nested");
  make_nested(base);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string other = temp_path("nested-variant");
    make_nested(other, c.define, c.set_values);
    for (const bool header : {false, true}) {
      const Outcome o =
          telvar(std::string("diff ") + (header ? "--header " : "") + base + " " + other);
      // A case with no definitions lines differs in values only, which --header does not show: its
      // status is 0 with the option and 1 without.
      const bool differ = !c.definitions.empty() || !header;
      EXPECT_EQ(o.status, differ ? 1 : 0) << o.output;
      std::size_t at = 0;
      for (const std::string &line : c.definitions) {
        at = o.output.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << "\n" << o.output;
      }
      for (const std::string &line : c.values)
        EXPECT_EQ(o.output.find(line) != std::string::npos, !header) << line << "\n" << o.output;
      if (header) {
        EXPECT_EQ(o.output.find("points["), std::string::npos) << o.output;
      }
    }
  }
  const Outcome same = telvar("diff " + base + " " + base);
  EXPECT_EQ(same.status, 0) << same.output;
  EXPECT_NE(same.output.find(" are equal: 2 variables, 4 values compared"), std::string::npos)
      << same.output;
}

TEST(ToolDiff, TolerancesOfFloats) {
  const std::string a = temp_path("a"), b = temp_path("b");
  make(a, 0);
  // The base has 5 here, so the absolute difference is about 0.001 and the relative one about
  // 0.0002. --atol 0.01 and --rtol 0.001 are above these and give 0; 0.0001 and 0.00001 are below
  // and give 1.
  make(b, 0, {}, [](const Ids &i) { put_temp(i, 1, 0, 5.001f); });
  struct Case {
    const char *options;
    int status;
  };
  for (const Case &c : {Case{"", 1}, Case{"--atol 0.01", 0}, Case{"--atol 0.0001", 1},
                        Case{"--rtol 0.001", 0}, Case{"--rtol 0.00001", 1}}) {
    const Outcome o = telvar(std::string("diff ") + c.options + " " + a + " " + b);
    EXPECT_EQ(o.status, c.status) << c.options << "\n" << o.output;
  }
}

// Values pass in pieces; the position of a difference in a late piece is
// still right, and only --max of them are shown while all are counted.
TEST(ToolDiff, PiecesAndTheLimitOfValuesShown) {
  const std::string a = temp_path("a"), b = temp_path("b");
  make(a, TL_ENHANCED);
  make(b, TL_ENHANCED, {}, [](const Ids &i) {
    put_temp(i, 1, 1, -1);
    put_temp(i, 1, 3, -1);
  });
  DiffOptions options;
  options.piece_bytes = 4;  // one value at a time
  options.max_shown = 1;
  std::ostringstream out;
  // kExitDamaged is what run_diff returns for two datasets that differ, whatever its name
  // suggests.
  EXPECT_EQ(run_diff(a, b, options, out), kExitDamaged);
  // temp[1,1] is value 1 * 4 + 1 = 5 counted from 0, so its position must be worked out from a
  // late piece. temp[1,3] passes the limit of one and appears only in the count of further values
  // and in the total of 2.
  EXPECT_EQ(out.str(), "temp[1,1]: 6 in A, -1 in B\ntemp: 1 more value differs\n" + a + " and " +
                           b +
                           " differ: 0 in definitions and attributes, 2 values in 1 variable\n");
}

TEST(ToolDiff, ErrorsExitWithTwo) {
  const std::string a = temp_path("a");
  make(a, 0);
  struct Case {
    std::string args, message;
  };
  // The option cases give the same file as A and B, so nothing but the option can fail. NaN is
  // refused as a tolerance, since every ordered comparison with it is false.
  for (const Case &c : {
           Case{"diff " + a + " " + temp_path("missing"), "cannot be opened"},
           Case{"diff --var nothing " + a + " " + a, "no variable nothing"},
           Case{"diff " + a, "B is required"},
           Case{"diff --atol -1 " + a + " " + a, "\"-1\" is not a number of 0 or more"},
           Case{"diff --rtol x " + a + " " + a, "\"x\" is not a number of 0 or more"},
           Case{"diff --atol nan " + a + " " + a, "\"nan\" is not a number of 0 or more"},
           Case{"dif " + a + " " + a, "telvar: dif is not a subcommand (dump, copy, check"},
       }) {
    const Outcome o = telvar(c.args);
    EXPECT_EQ(o.status, 2) << c.args << "\n" << o.output;
    EXPECT_NE(o.output.find(c.message), std::string::npos) << c.args << "\n" << o.output;
    // The bound keeps a long help text from following the message, which must fit in it together
    // with its paths.
    EXPECT_LT(o.output.size(), 300u) << c.args << "\n" << o.output;
  }
}

}  // namespace
}  // namespace telvar::tool
