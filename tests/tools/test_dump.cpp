// telvar dump: the text form of a small dataset of each format, the
// options that choose what is shown, the JSON form read back by Python,
// rows longer than one piece, and the exit statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "telvar.h"
#include "test_util.h"

namespace {

using telvar::testing::read_file;
using telvar::testing::scratch_dir;
using telvar::testing::temp_path;

// Writes small datasets through the library, runs the telvar command on them and checks its exit
// status, standard output and standard error. put_classic and put_enhanced build the two fixtures
// whose full text form stands in kClassicText and kEnhancedText, so a change to a fixture needs
// the same change in its text and in the Python checks. The text form is compared as strings; the
// JSON form goes through python_on, where a failed Python assertion becomes a status other than 0.
// OK returns from the function around it at the first library call that fails, so it fits only
// void functions.
#define OK(call)                                                        \
  do {                                                                  \
    const int status_ = (call);                                         \
    ASSERT_EQ(TL_OK, status_) << #call << ": " << tl_strerror(status_); \
  } while (0)

// out and err are kept apart so that a test can require an empty standard output on an error.
// status is -1 when the command did not exit by itself, for example when a signal ended it.
struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string text_of(const std::string &path) {
  // Goes by the byte count, so NULs in the output stay in the string.
  const std::vector<unsigned char> bytes = read_file(path);
  return {bytes.begin(), bytes.end()};
}

Outcome run_command(const std::string &command) {
  const std::string out = temp_path("out"), err = temp_path("err");
  // The redirections are added at the end of the shell line, so command must be a single command
  // for the two files to hold all it writes.
  const std::string line = command + " >" + out + " 2>" + err;
  const int status = std::system(line.c_str());
  Outcome r;
  // std::system gives a wait status and not an exit status; WEXITSTATUS has a meaning only when
  // WIFEXITED holds.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = text_of(out);
  r.err = text_of(err);
  return r;
}

// options are shell words: quote what the shell would expand.
Outcome dump(const std::string &options, const std::string &file) {
  // The file goes in single quotes, so its path must hold none, while options are left for the
  // shell to split and expand.
  return run_command(std::string(TELVAR_COMMAND) + " dump " + options + " '" + file + "'");
}

// Runs a Python program with d bound to the JSON read from a file; an
// assertion that fails shows on its standard error.
Outcome python_on(const std::string &json, const std::string &program) {
  const std::string data = temp_path("dump") + ".json", script = temp_path("check") + ".py";
  telvar::testing::write_file(data, {json.begin(), json.end()});
  // program is appended after the two lines that bind d, at the top level of the script, so its
  // statements must start in the first column.
  const std::string text = "import json, math, sys\nd = json.load(open(sys.argv[1]))\n" + program;
  telvar::testing::write_file(script, {text.begin(), text.end()});
  return run_command(std::string(TELVAR_PYTHON) + " " + script + " " + data);
}

// ---------------------------------------------------------------------------
// Fixtures, written with the public interface.

void put_classic(const std::string &path) {
  int id = -1, time = -1, x = -1, len = -1, wide = -1;
  OK(tl_create(path.c_str(), TL_CLOBBER, &id));
  OK(tl_def_dim(id, "time", TL_UNLIMITED, &time));
  OK(tl_def_dim(id, "x", 3, &x));
  OK(tl_def_dim(id, "len", 4, &len));
  OK(tl_def_dim(id, "wide", 12, &wide));
  int v_time = -1, v_temp = -1, v_name = -1, v_scalar = -1, v_wide = -1;
  OK(tl_def_var(id, "time", TL_INT, 1, &time, &v_time));
  OK(tl_put_att_text(id, v_time, "units", 1, "s"));
  const int temp_dims[] = {time, x};
  OK(tl_def_var(id, "temp", TL_FLOAT, 2, temp_dims, &v_temp));
  // The length 2 counts a NUL after the K. The expected dump is "K", so trailing NULs of a text
  // are left out.
  OK(tl_put_att_text(id, v_temp, "units", 2, "K\0"));
  const float range[] = {-50, 50};
  OK(tl_put_att_float(id, v_temp, "valid_range", TL_FLOAT, 2, range));
  const int name_dims[] = {x, len};
  OK(tl_def_var(id, "name", TL_CHAR, 2, name_dims, &v_name));
  // With no dimensions, the text form puts the value on the line of the name and the JSON form
  // gives a bare number instead of a list.
  OK(tl_def_var(id, "scalar", TL_DOUBLE, 0, nullptr, &v_scalar));
  OK(tl_def_var(id, "wide_row", TL_SHORT, 1, &wide, &v_wide));
  OK(tl_put_att_text(id, TL_GLOBAL, "title", 15, "classic fixture"));
  const int version = 2;
  OK(tl_put_att_int(id, TL_GLOBAL, "version", TL_INT, 1, &version));
  // The space makes the dump put this name in quotes, unlike the names beside it.
  OK(tl_put_att_text(id, TL_GLOBAL, "two words", 1, "x"));
  OK(tl_enddef(id));
  const int times[] = {0, 1};
  // start serves both writes: the one for v_time uses only its first element, as that variable has
  // one dimension. Writing two records is what gives time its length of 2.
  const std::size_t start[] = {0, 0}, two[] = {2}, temp_count[] = {2, 3};
  OK(tl_put_vara_int(id, v_time, start, two, times));
  // The second record holds the values that have no digits: NaN and both infinities.
  const float temps[] = {1.5f, 2.25f, -3, NAN, INFINITY, -INFINITY};
  OK(tl_put_vara_float(id, v_temp, start, temp_count, temps));
  // Twelve bytes for 3 rows of 4: ab and two NULs, c"d and one NUL, then four NULs. This gives a
  // padded text, one with a quote to escape, and an empty one.
  OK(tl_put_var_text(id, v_name, "ab\0\0c\"d\0\0\0\0\0"));
  // The text form shows 15 significant digits of it, 3.14159265358979, while the JSON form must
  // read back as exactly the same double.
  const double pi = M_PI;
  OK(tl_put_var_double(id, v_scalar, &pi));
  // Twelve values, so that the row passes the ten that one line of the text form holds.
  short row[12];
  for (short i = 0; i < 12; ++i) row[i] = i;
  OK(tl_put_var_short(id, v_wide, row));
  OK(tl_close(id));
}

// With 4-byte ints and doubles aligned to 8, x is at 0, y at 8 and tag at 24, and padding makes
// the size 32. The JSON test expects these numbers.
struct Point {
  int x;
  double y[2];
  char tag[3];
};

// The ids go out through pointers because OK needs a void function. The types are only defined
// here; put_enhanced makes the variables that use them.
void put_enhanced_types(int id, int *point, int *color, int *ragged, int *blob) {
  OK(tl_def_compound(id, sizeof(Point), "point", point));
  OK(tl_insert_compound(id, *point, "x", offsetof(Point, x), TL_INT));
  const int y_shape[] = {2};
  OK(tl_insert_array_compound(id, *point, "y", offsetof(Point, y), TL_DOUBLE, 1, y_shape));
  const int tag_shape[] = {3};
  OK(tl_insert_array_compound(id, *point, "tag", offsetof(Point, tag), TL_CHAR, 1, tag_shape));
  OK(tl_def_enum(id, TL_UBYTE, "color", color));
  const char *names[] = {"red", "green", "blue"};
  // v is an unsigned char because the enum's base is ubyte and the member's value is handed over
  // by address. Each value is the place of its name: red 0, green 1, blue 2.
  for (unsigned char v = 0; v < 3; ++v) OK(tl_insert_enum(id, *color, names[v], &v));
  OK(tl_def_vlen(id, "ragged", TL_INT, ragged));
  OK(tl_def_opaque(id, 3, "blob", blob));
}

// n is a dimension of the root, used by f in g and by none in h, so both groups show a dimension
// they do not define. The function ends the definitions of the whole dataset before it writes
// values, so the root's own definitions must be made before the call.
void put_enhanced_group(int root, int n) {
  int g = -1, h = -1, m = -1, e = -1, u = -1, f = -1, z = -1, none = -1;
  OK(tl_def_grp(root, "g", &g));
  OK(tl_def_dim(g, "m", 3, &m));
  OK(tl_def_var(g, "u", TL_USHORT, 1, &m, &u));
  OK(tl_put_att_text(g, u, "long_name", 8, "u values"));
  OK(tl_def_var(g, "f", TL_FLOAT, 1, &n, &f));
  OK(tl_def_grp(g, "h", &h));
  // Nothing is written along e, so its length stays 0 and the variable none has a shape but no
  // values.
  OK(tl_def_dim(h, "e", TL_UNLIMITED, &e));
  OK(tl_def_var(h, "z", TL_DOUBLE, 0, nullptr, &z));
  const int none_dims[] = {e, n};
  OK(tl_def_var(h, "none", TL_INT, 2, none_dims, &none));
  OK(tl_enddef(root));
  const unsigned short us[] = {1, 2, 65535};
  OK(tl_put_var_ushort(g, u, us));
  // 0.1f is not exactly 0.1. The dump must show the short digits that stand for the float, not the
  // longer ones of the same value as a double.
  const float fs[] = {0.1f, -0.125f};
  OK(tl_put_var_float(g, f, fs));
  const double nan = NAN;
  OK(tl_put_var_double(h, z, &nan));
}

void put_enhanced(const std::string &path) {
  int id = -1, n = -1, rec = -1, point = -1, color = -1, ragged = -1, blob = -1;
  OK(tl_create(path.c_str(), TL_CLOBBER | TL_ENHANCED, &id));
  OK(tl_def_dim(id, "n", 2, &n));
  OK(tl_def_dim(id, "rec", TL_UNLIMITED, &rec));
  put_enhanced_types(id, &point, &color, &ragged, &blob);
  int pts = -1, colors = -1, seqs = -1, words = -1, bits = -1, counter = -1;
  OK(tl_def_var(id, "pts", point, 1, &n, &pts));
  OK(tl_def_var(id, "colors", color, 1, &n, &colors));
  OK(tl_def_var(id, "seqs", ragged, 1, &n, &seqs));
  OK(tl_def_var(id, "words", TL_STRING, 1, &n, &words));
  OK(tl_def_var(id, "bits", blob, 1, &n, &bits));
  OK(tl_def_var(id, "counter", TL_INT64, 1, &rec, &counter));
  // The second string holds a letter of two UTF-8 bytes, which the text form must show unescaped.
  const char *note[] = {"hello", "w\xc3\xb6rld"};
  OK(tl_put_att_string(id, TL_GLOBAL, "note", 2, note));
  // Comes after the last definition of the root and before its first value, since this call ends
  // the definitions.
  put_enhanced_group(id, n);
  // The first tag ends in a NUL and is shown as "ab". The second fills all three bytes, so its end
  // comes from the field's shape and not from a NUL.
  const Point points[] = {{1, {0.5, -1}, {'a', 'b', '\0'}}, {-2, {NAN, 1e300}, {'x', 'y', 'z'}}};
  OK(tl_put_var(id, pts, points));
  // Written as raw ubytes and shown by name: 2, 0 becomes blue, red.
  const unsigned char color_values[] = {2, 0};
  OK(tl_put_var(id, colors, color_values));
  int seq[] = {1, 2, 3};
  // A value of a vlen type is a length and a pointer. Length 0 has no elements to point at, and
  // the dump shows it as {}.
  tl_vlen_t seq_values[] = {{3, seq}, {0, nullptr}};
  OK(tl_put_var(id, seqs, seq_values));
  const char *word_values[] = {"one", "t\"wo"};
  OK(tl_put_var_string(id, words, word_values));
  // Six bytes are two opaque values of three bytes, shown as 0x01abff and 0x000000.
  const unsigned char bit_values[] = {0x01, 0xab, 0xff, 0, 0, 0};
  OK(tl_put_var(id, bits, bit_values));
  // 1LL << 40 is 1099511627776, too large for 32 bits. The three values also give the unlimited
  // rec its length of 3.
  const long long counts[] = {7, -9, 1LL << 40};
  const std::size_t start[] = {0}, three[] = {3};
  OK(tl_put_vara_longlong(id, counter, start, three, counts));
  OK(tl_close(id));
}

std::string classic_fixture() {
  // The name is fixed because the first line of the dump quotes it. Each call writes the file
  // again, which TL_CLOBBER in put_classic allows.
  const std::string path = scratch_dir() + "/classic.tvl";
  put_classic(path);
  return path;
}

std::string enhanced_fixture() {
  const std::string path = scratch_dir() + "/enhanced.tvl";
  put_enhanced(path);
  return path;
}

// The first line holds the file's name without its directory. A row of numbers breaks after ten
// values and goes on one tab deeper, and a row of text that is all NULs still appears, as "".
const char kClassicText[] = R"(dataset "classic.tvl" format classic {
dimensions:
	time = UNLIMITED (2 currently)
	x = 3
	len = 4
	wide = 12
variables:
	int time(time)
		char units = "s"
	float temp(time, x)
		char units = "K"
		float valid_range = -50, 50
	char name(x, len)
	double scalar
	short wide_row(wide)
attributes:
	char title = "classic fixture"
	int version = 2
	char "two words" = "x"
data:
	time =
		0, 1
	temp =
		1.5, 2.25, -3
		NaN, Infinity, -Infinity
	name =
		"ab"
		"c\"d"
		""
	scalar = 3.14159265358979
	wide_row =
		0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
			10, 11
}
)";

// Only the two variables on an unlimited dimension, counter and none, have a storage line here. A
// group repeats the sections at its own depth and leaves out those it has nothing for. The
// variable none, without values, still has its name under data.
const char kEnhancedText[] = R"(dataset "enhanced.tvl" format enhanced {
dimensions:
	n = 2
	rec = UNLIMITED (3 currently)
types:
	compound point {
		int x
		double y[2]
		char tag[3]
	}
	enum color of ubyte {
		red = 0
		green = 1
		blue = 2
	}
	vlen ragged of int
	opaque blob of 3 bytes
variables:
	point pts(n)
	color colors(n)
	ragged seqs(n)
	string words(n)
	blob bits(n)
	int64 counter(rec)
		storage: chunked (8192)
attributes:
	string note = "hello", "wörld"
data:
	pts =
		{x = 1, y = [0.5, -1], tag = "ab"}, {x = -2, y = [NaN, 1e+300], tag = "xyz"}
	colors =
		blue, red
	seqs =
		{1, 2, 3}, {}
	words =
		"one", "t\"wo"
	bits =
		0x01abff, 0x000000
	counter =
		7, -9, 1099511627776
group "g" {
	dimensions:
		m = 3
	variables:
		ushort u(m)
			char long_name = "u values"
		float f(n)
	data:
		u =
			1, 2, 65535
		f =
			0.1, -0.125
	group "h" {
		dimensions:
			e = UNLIMITED (0 currently)
		variables:
			double z
			int none(e, n)
				storage: chunked (8192, 2)
		data:
			z = NaN
			none =
	}
}
}
)";

// ---------------------------------------------------------------------------
// The text form.

TEST(ToolDump, TextOfEachFormat) {
  const Outcome classic = dump("", classic_fixture());
  EXPECT_EQ(0, classic.status) << classic.err;
  EXPECT_EQ(kClassicText, classic.out);
  const Outcome enhanced = dump("", enhanced_fixture());
  EXPECT_EQ(0, enhanced.status) << enhanced.err;
  EXPECT_EQ(kEnhancedText, enhanced.out);
}

TEST(ToolDump, HeaderLeavesOutTheData) {
  const std::string classic = classic_fixture();
  const std::string text = kClassicText;
  const Outcome header = dump("--header", classic);
  EXPECT_EQ(0, header.status) << header.err;
  // Built from the full text, as all that comes before the first data: line plus the closing
  // brace, so a change to the header part needs only one edit.
  EXPECT_EQ(text.substr(0, text.find("data:\n")) + "}\n", header.out);
  // --var narrows the variables section alone: the global attributes stay, and so do len and wide,
  // which temp does not use.
  const Outcome one = dump("--header --var temp", classic);
  EXPECT_EQ(R"(dataset "classic.tvl" format classic {
dimensions:
	time = UNLIMITED (2 currently)
	x = 3
	len = 4
	wide = 12
variables:
	float temp(time, x)
		char units = "K"
		float valid_range = -50, 50
attributes:
	char title = "classic fixture"
	int version = 2
	char "two words" = "x"
}
)",
            one.out);
}

// The options that choose variables, boxes and digits: each case gives the
// end of the output.
TEST(ToolDump, VariablesSlicesAndPrecision) {
  struct Case {
    bool enhanced;
    // tail is compared with the end of the output only, which leaves the sections before it to the
    // tests above.
    const char *options, *tail;
  };
  // temp[1:2,::2] takes record 1 and x 0 and 2, which are NaN and -Infinity. A single index drops
  // its axis, so temp[0,1] has no axis left and its value stands on the line of the name.
  // temp[2:,:] starts at the length of time, which is allowed and gives nothing. name[1:,0:2] cuts
  // each row to two characters. scalar,temp comes out in the order of the file, not of the option.
  const Case cases[] = {
      {false, "--var temp",
       "data:\n\ttemp =\n\t\t1.5, 2.25, -3\n\t\tNaN, Infinity, -Infinity\n}\n"},
      {false, "--slice 'temp[1:2,::2]'", "data:\n\ttemp[1:2,::2] =\n\t\tNaN, -Infinity\n}\n"},
      {false, "--slice 'temp[0,1]'", "data:\n\ttemp[0,1] = 2.25\n}\n"},
      {false, "--slice 'temp[:,1]'", "data:\n\ttemp[:,1] =\n\t\t2.25, Infinity\n}\n"},
      {false, "--slice 'name[1,:]'", "data:\n\tname[1,:] =\n\t\t\"c\\\"d\"\n}\n"},
      {false, "--slice 'temp[2:,:]'", "data:\n\ttemp[2:,:] =\n}\n"},
      {false, "--slice 'name[1:,0:2]'", "data:\n\tname[1:,0:2] =\n\t\t\"c\\\"\"\n\t\t\"\"\n}\n"},
      {false, "--slice 'wide_row[3:12:4]'", "data:\n\twide_row[3:12:4] =\n\t\t3, 7, 11\n}\n"},
      {false, "--slice 'scalar[]'", "data:\n\tscalar[] = 3.14159265358979\n}\n"},
      {false, "--slice 'temp[1]'", "data:\n\ttemp[1] =\n\t\tNaN, Infinity, -Infinity\n}\n"},
      {false, "--slice 'temp[...,1]'", "data:\n\ttemp[...,1] =\n\t\t2.25, Infinity\n}\n"},
      {false, "--slice 'temp[1,...,::2]'", "data:\n\ttemp[1,...,::2] =\n\t\tNaN, -Infinity\n}\n"},
      {false, "--slice 'scalar[...]'", "data:\n\tscalar[...] = 3.14159265358979\n}\n"},
      {false, "--precision 3 --var scalar,temp",
       "data:\n\ttemp =\n\t\t1.5, 2.25, -3\n\t\tNaN, Infinity, -Infinity\n\tscalar = 3.14\n}\n"},
      {false, "--slice 'temp[1:,2]' --var time",
       "data:\n\ttime =\n\t\t0, 1\n\ttemp[1:,2] =\n\t\t-Infinity\n}\n"},
      {true, "--var /g/u",
       "\tdata:\n\t\tu =\n\t\t\t1, 2, 65535\n\tgroup \"h\" {\n\t\tdimensions:\n"
       "\t\t\te = UNLIMITED (0 currently)\n\t}\n}\n}\n"},
      {true, "--slice 'g/h/none[:,1]'", "\t\tdata:\n\t\t\tnone[:,1] =\n\t}\n}\n}\n"},
  };
  const std::string classic = classic_fixture(), enhanced = enhanced_fixture();
  for (const Case &c : cases) {
    const Outcome r = dump(c.options, c.enhanced ? enhanced : classic);
    EXPECT_EQ(0, r.status) << c.options << ": " << r.err;
    const std::string tail = c.tail;
    // When the output is shorter than tail, min makes the start 0 and the comparison fails as a
    // plain difference; a bare subtraction would wrap around and substr would throw.
    EXPECT_EQ(tail, r.out.substr(r.out.size() - std::min(r.out.size(), tail.size())))
        << c.options << "\n"
        << r.out;
  }
}

// ---------------------------------------------------------------------------
// The JSON form, read back by Python.

TEST(ToolDump, JsonOfClassicHoldsTheValuesWritten) {
  const std::string classic = classic_fixture();
  const Outcome all = dump("--json", classic);
  ASSERT_EQ(0, all.status) << all.err;
  // Python's dicts keep the order of the JSON text, so the list made from v.items() also checks
  // the order of the variables. NaN and the infinities are expected as strings, as JSON has no
  // number for them. A char attribute is a string, while a numeric one is a list even with a
  // single value.
  const Outcome checked = python_on(all.out, R"(
v = d['variables']
assert d['dataset'] == 'classic.tvl' and d['format'] == 'classic', d
assert d['dimensions'] == {'time': {'length': 2, 'unlimited': True},
    'x': {'length': 3, 'unlimited': False}, 'len': {'length': 4, 'unlimited': False},
    'wide': {'length': 12, 'unlimited': False}}, d['dimensions']
assert d['types'] == {} and d['groups'] == {}
assert d['attributes'] == {'title': {'type': 'char', 'value': 'classic fixture'},
    'version': {'type': 'int', 'value': [2]}, 'two words': {'type': 'char', 'value': 'x'}}, \
    d['attributes']
assert [(k, x['type'], x['dimensions'], x['shape']) for k, x in v.items()] == [
    ('time', 'int', ['time'], [2]), ('temp', 'float', ['time', 'x'], [2, 3]),
    ('name', 'char', ['x', 'len'], [3, 4]), ('scalar', 'double', [], []),
    ('wide_row', 'short', ['wide'], [12])], v
assert v['temp']['attributes'] == {'units': {'type': 'char', 'value': 'K'},
    'valid_range': {'type': 'float', 'value': [-50, 50]}}
assert v['time']['data'] == [0, 1]
assert v['temp']['data'] == [[1.5, 2.25, -3], ['NaN', 'Infinity', '-Infinity']], v['temp']
assert v['name']['data'] == ['ab', 'c"d', ''], v['name']
assert v['scalar']['data'] == math.pi, v['scalar']
assert v['wide_row']['data'] == list(range(12))
)");
  EXPECT_EQ(0, checked.status) << checked.err;

  // The range 1: keeps its axis, with x 1 and 2, so the shape is [2, 2]. scalar is shown whole and
  // must have no slice entry.
  const Outcome part = dump("--json --slice 'temp[:,1:]' --var scalar", classic);
  ASSERT_EQ(0, part.status) << part.err;
  const Outcome part_checked = python_on(part.out, R"(
v = d['variables']
assert list(v) == ['temp', 'scalar'], v
assert v['temp']['slice'] == {'start': [0, 1], 'count': [2, 2], 'stride': [1, 1],
                              'shape': [2, 2]}, v['temp']
assert v['temp']['data'] == [[2.25, -3], ['Infinity', '-Infinity']], v['temp']
assert 'slice' not in v['scalar']
)");
  EXPECT_EQ(0, part_checked.status) << part_checked.err;

  // A single index drops its axis, as in Python.
  const Outcome index = dump("--json --slice 'temp[:,1]' --slice 'name[1,:]'", classic);
  ASSERT_EQ(0, index.status) << index.err;
  // The last axis of a char variable becomes the string itself, so with x dropped the data of name
  // is one string and not a list.
  const Outcome index_checked = python_on(index.out, R"(
v = d['variables']
assert v['temp']['slice']['shape'] == [2] and v['temp']['data'] == [2.25, 'Infinity'], v['temp']
assert v['name']['data'] == 'c"d', v['name']
)");
  EXPECT_EQ(0, index_checked.status) << index_checked.err;

  const Outcome header = dump("--json --header", classic);
  ASSERT_EQ(0, header.status) << header.err;
  // The count of five comes first because the second assertion alone would also pass with no
  // variables at all.
  const Outcome header_checked = python_on(header.out, R"(
assert len(d['variables']) == 5
assert all('data' not in x for x in d['variables'].values())
)");
  EXPECT_EQ(0, header_checked.status) << header_checked.err;
}

// The schema installed for the JSON form describes what dump writes.
TEST(ToolDump, JsonFollowsItsSchema) {
  const std::string classic = classic_fixture(), enhanced = enhanced_fixture();
  // The schema's path is pasted between double quotes into the Python source. check_schema runs
  // before validate, so a mistake in the schema itself fails as such and is not taken for a fault
  // of the dump.
  const std::string program = std::string(R"(
import jsonschema
schema = json.load(open(")") + TELVAR_DUMP_SCHEMA +
                              R"("))
jsonschema.Draft202012Validator.check_schema(schema)
jsonschema.validate(d, schema, cls=jsonschema.Draft202012Validator)
)";
  // Each run carries its own quoted file, which is why it goes to run_command below and not to
  // dump.
  for (const std::string &run : {"--json '" + classic + "'", "--json --header '" + enhanced + "'",
                                 "--json '" + enhanced + "'",
                                 "--json --slice 'temp[1,::2]' --var scalar '" + classic + "'"}) {
    const Outcome json = run_command(std::string(TELVAR_COMMAND) + " dump " + run);
    ASSERT_EQ(0, json.status) << run << ": " << json.err;
    const Outcome valid = python_on(json.out, program);
    EXPECT_EQ(0, valid.status) << run << ": " << valid.err;
  }
  // A dump that breaks the schema is told apart.
  const Outcome broken = python_on(R"({"dataset": "x", "format": "zip"})", program);
  // Without this, a schema that accepts everything would pass the loop above.
  EXPECT_NE(0, broken.status);
}

TEST(ToolDump, JsonOfEnhancedHoldsTheValuesWritten) {
  const Outcome all = dump("--json", enhanced_fixture());
  ASSERT_EQ(0, all.status) << all.err;
  // f must equal Python's 0.1, so the float has to be written with its own short digits. Enum
  // values come as names, opaque ones as hex strings, and 2**40 must come through as an integer.
  // chunks is null for pts, which is not chunked, although its storage entry is there.
  const Outcome checked = python_on(all.out, R"(
v = d['variables']
g = d['groups']['g']
h = g['groups']['h']
assert d['format'] == 'enhanced'
assert d['types'] == {
    'point': {'class': 'compound', 'size': 32, 'fields': {
        'x': {'type': 'int', 'offset': 0, 'shape': []},
        'y': {'type': 'double', 'offset': 8, 'shape': [2]},
        'tag': {'type': 'char', 'offset': 24, 'shape': [3]}}},
    'color': {'class': 'enum', 'base': 'ubyte', 'members': {'red': 0, 'green': 1, 'blue': 2}},
    'ragged': {'class': 'vlen', 'base': 'int'},
    'blob': {'class': 'opaque', 'size': 3}}, d['types']
assert d['dimensions'] == {'n': {'length': 2, 'unlimited': False},
    'rec': {'length': 3, 'unlimited': True}}
assert d['attributes'] == {'note': {'type': 'string', 'value': ['hello', 'w\u00f6rld']}}
assert v['pts']['data'] == [{'x': 1, 'y': [0.5, -1], 'tag': 'ab'},
    {'x': -2, 'y': ['NaN', 1e300], 'tag': 'xyz'}], v['pts']
assert v['colors']['data'] == ['blue', 'red']
assert v['seqs']['data'] == [[1, 2, 3], []]
assert v['words']['data'] == ['one', 't"wo']
assert v['bits']['data'] == ['0x01abff', '0x000000']
assert v['counter']['data'] == [7, -9, 2**40]
assert set(v['counter']['storage']) == {'chunks', 'deflate', 'shuffle', 'fletcher32', 'filters'}
assert v['pts']['storage']['chunks'] is None
assert g['dimensions'] == {'m': {'length': 3, 'unlimited': False}}
assert g['variables']['u']['attributes'] == {'long_name': {'type': 'char', 'value': 'u values'}}
assert g['variables']['u']['data'] == [1, 2, 65535]
assert g['variables']['f']['dimensions'] == ['n']
assert g['variables']['f']['data'] == [0.1, -0.125], g['variables']['f']
assert h['variables']['z']['data'] == 'NaN'
assert h['variables']['none']['shape'] == [0, 2] and h['variables']['none']['data'] == []
assert h['groups'] == {}
)");
  EXPECT_EQ(0, checked.status) << checked.err;
}

// ---------------------------------------------------------------------------
// Rows longer than a piece read at once (8 MiB): a UTF-8 character and
// NULs that a piece boundary cuts, and numbers whose rows go on across
// pieces.

constexpr std::size_t kPiece = std::size_t{8} << 20;
// 2097152 + 3 = 2097155 values: one full piece of 4-byte ints and three more.
constexpr std::size_t kNumbers = kPiece / sizeof(int) + 3;

// Both texts share the dimension big, whose length comes from first, so second must be at least as
// long or the write would read past its end.
void put_long_rows(const std::string &path, const std::string &first, const std::string &second) {
  int id = -1, big = -1, count = -1, v_first = -1, v_second = -1, v_numbers = -1;
  OK(tl_create(path.c_str(), TL_CLOBBER | TL_OFFSET64, &id));
  OK(tl_def_dim(id, "big", first.size(), &big));
  OK(tl_def_dim(id, "count", kNumbers, &count));
  OK(tl_def_var(id, "first", TL_CHAR, 1, &big, &v_first));
  OK(tl_def_var(id, "second", TL_CHAR, 1, &big, &v_second));
  OK(tl_def_var(id, "numbers", TL_INT, 1, &count, &v_numbers));
  OK(tl_enddef(id));
  OK(tl_put_var_text(id, v_first, first.data()));
  OK(tl_put_var_text(id, v_second, second.data()));
  std::vector<int> numbers(kNumbers);
  // The values repeat every 1000, which does not divide the 2097152 ints of a piece, so a row that
  // began again at the piece boundary would show wrong numbers.
  for (std::size_t i = 0; i < kNumbers; ++i) numbers[i] = static_cast<int>(i % 1000);
  OK(tl_put_var_int(id, v_numbers, numbers.data()));
  OK(tl_close(id));
}

// The storage line names every filter of the pipeline, in its order, with
// its parameters: the level of those that take one, the others' as the
// file holds them; the JSON form lists them with their ids.
TEST(ToolDump, StorageLineShowsEveryFilterByNameAndParameters) {
  const std::string path = temp_path("filters");
  int id = -1, x = -1, a = -1, b = -1, c = -1;
  OK(tl_create(path.c_str(), TL_ENHANCED, &id));
  OK(tl_def_dim(id, "x", 100, &x));
  OK(tl_def_var(id, "a", TL_INT, 1, &x, &a));
  // Asked for first but expected last: shuffle and deflate, set by the final call for a, are shown
  // ahead of zstd and lz4. The order of these calls is therefore part of the test, which wants the
  // pipeline's order and not theirs.
  OK(tl_def_var_fletcher32(id, a, 1));
  const unsigned zstd5[] = {5}, blosc[] = {0, 0, 0, 0, 7, 2, 5};
  OK(tl_def_var_filter(id, a, TL_FILTER_ZSTD, 1, zstd5));
  OK(tl_def_var_filter(id, a, TL_FILTER_LZ4, 0, nullptr));
  OK(tl_def_var_deflate(id, a, 1, 1, 3));
  OK(tl_def_var(id, "b", TL_FLOAT, 1, &x, &b));
  // The first four parameters go in as 0 and are expected back as 2, 2, 4, 400; the last three
  // stay 7, 2, 5.
  OK(tl_def_var_filter(id, b, TL_FILTER_BLOSC, 7, blosc));
  OK(tl_def_var_filter(id, b, TL_FILTER_BZIP2, 0, nullptr));
  OK(tl_def_var(id, "c", TL_FLOAT, 1, &x, &c));
  // No values are written, as both dumps below ask for the header only.
  OK(tl_close(id));
  const Outcome text = dump("--header", path);
  ASSERT_EQ(0, text.status) << text.err;
  EXPECT_NE(
      text.out.find("\t\tstorage: chunked (100), shuffle, deflate 3, zstd 5, lz4, fletcher32\n"),
      std::string::npos)
      << text.out;
  // blosc's first four places as the filter completed them.
  EXPECT_NE(text.out.find("\t\tstorage: chunked (100), blosc (2, 2, 4, 400, 7, 2, 5), bzip2\n"),
            std::string::npos)
      << text.out;
  // c has no filter and a dimension of fixed length, so no storage line may follow it. Its JSON
  // entry still has a list of filters, an empty one.
  EXPECT_EQ(text.out.find("float c(x)\n\t\tstorage"), std::string::npos) << text.out;
  const Outcome json = dump("--json --header", path);
  ASSERT_EQ(0, json.status) << json.err;
  const Outcome checked = python_on(json.out, R"(
f = d['variables']['a']['storage']['filters']
assert [(x['id'], x['name']) for x in f] == [(2, 'shuffle'), (1, 'deflate'), (32015, 'zstd'),
    (32004, 'lz4'), (3, 'fletcher32')], f
assert f[2]['params'] == [5], f
assert d['variables']['c']['storage']['filters'] == []
)");
  EXPECT_EQ(0, checked.status) << checked.err;
}

TEST(ToolDump, RowsLongerThanAPiece) {
  // The last byte of the first piece is c3 and the first of the next is a9, the two halves of one
  // UTF-8 character. With z and six NULs the length is kPiece + 8.
  const std::string first = std::string(kPiece - 1, 'a') + "\xc3\xa9z" + std::string(6, '\0');
  // The two NULs are the last bytes of the first piece and c is the first byte of the next, so
  // only the next piece tells that they are not padding. They must be shown, while the seven at
  // the end are dropped. The length is kPiece + 8, as big requires.
  const std::string second =
      std::string(kPiece - 2, 'b') + std::string(2, '\0') + "c" + std::string(7, '\0');
  const std::string path = temp_path("long");
  put_long_rows(path, first, second);

  const Outcome text = dump("", path);
  ASSERT_EQ(0, text.status) << text.err;
  std::string numbers = "\tnumbers =";
  // Breaks the row as the dump does: the first value after two tabs, then a new line, one tab
  // deeper, before each further group of ten.
  for (std::size_t i = 0; i < kNumbers; ++i) {
    numbers += i == 0 ? "\n\t\t" : i % 10 == 0 ? ",\n\t\t\t" : ", ";
    numbers += std::to_string(i % 1000);
  }
  // kPiece - 1 letters, the two bytes of the cut character and z make the kPiece + 2 bytes of
  // first that are shown; its six NULs are not.
  const std::string data = "data:\n\tfirst =\n\t\t\"" + first.substr(0, kPiece + 2) +
                           "\"\n\tsecond =\n\t\t\"" + std::string(kPiece - 2, 'b') + "\\0\\0c\"\n" +
                           numbers + "\n}\n";
  const std::size_t at = text.out.find("data:\n");
  ASSERT_NE(std::string::npos, at);
  // Compared inside EXPECT_TRUE, because a failing EXPECT_EQ would print both texts, of many
  // megabytes each.
  EXPECT_TRUE(text.out.compare(at, std::string::npos, data) == 0) << "the data differ";

  const Outcome json = dump("--json", path);
  ASSERT_EQ(0, json.status) << json.err;
  // 2 * 2**20 + 3 is kNumbers. The C++ string is raw, so Python itself reads '\0\0c' as two NUL
  // characters and a c.
  const Outcome checked = python_on(json.out, R"(
v = d['variables']
assert v['first']['data'] == 'a' * (8 * 2**20 - 1) + '\u00e9z'
assert v['second']['data'] == 'b' * (8 * 2**20 - 2) + '\0\0c'
assert v['numbers']['data'] == [i % 1000 for i in range(2 * 2**20 + 3)]
)");
  EXPECT_EQ(0, checked.status) << checked.err;
}

// ---------------------------------------------------------------------------
// Exit statuses.

TEST(ToolDump, UsageErrorsExitWithTwo) {
  struct Case {
    const char *options, *message;
  };
  // The messages count axes from 1, so x is axis 2 of temp. In x[0] the name is that of a
  // dimension, which is no variable. A negative index is refused and does not count from the end.
  // One unknown name in temp,g/u is enough to refuse the whole command.
  const Case cases[] = {
      {"--var nope", "no variable \"nope\""},
      {"--var temp,g/u", "no variable \"g/u\""},
      {"--slice 'temp[0:3,:]'", "axis 1 has length 2"},
      {"--slice 'temp[:,3]'", "axis 2 has length 3"},
      {"--slice 'temp[1:0,:]'", "axis 1: the start 1 passes the stop 0"},
      {"--slice 'temp[0,1,2]'", "temp has 2 axes"},
      {"--slice 'temp[0,...,1,2]'", "temp has 2 axes"},
      {"--slice 'wide_row[0,0]'", "wide_row has 1 axis"},
      {"--slice 'temp[...,0,...]'", "\"...\" is given twice"},
      {"--slice 'temp[::0,:]'", "the step must be at least 1"},
      {"--slice 'temp[a,:]'", "\"a\" is not an index"},
      {"--slice 'temp[-1,:]'", "\"-1\" is not an index"},
      {"--slice 'temp[0:1:1:1,:]'", "has too many parts"},
      {"--slice temp", "expected NAME[start:stop:step,...]"},
      {"--slice 'x[0]'", "no variable \"x\""},
      {"--slice 'temp[0,:]' --slice 'temp[1,:]'", "a second slice of temp"},
  };
  const std::string classic = classic_fixture();
  for (const Case &c : cases) {
    const Outcome r = dump(c.options, classic);
    EXPECT_EQ(2, r.status) << c.options;
    // The options must be checked against the file before anything is printed, so a refused
    // command leaves standard output empty.
    EXPECT_EQ("", r.out) << c.options;
    EXPECT_NE(std::string::npos, r.err.find("telvar: " + classic + ": ")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << c.options << ": " << r.err;
  }
  EXPECT_EQ(2, dump("--precision 0", classic).status);
  // --var takes the path as its value, which leaves no file to dump.
  EXPECT_EQ(2, dump("--var", classic).status);
  EXPECT_EQ(2, run_command(std::string(TELVAR_COMMAND) + " dump").status);
}

// Options that take a list take one value each time, so that options may
// follow the file.
TEST(ToolDump, OptionsComeInAnyOrder) {
  const std::string classic = classic_fixture();
  const std::string command = std::string(TELVAR_COMMAND) + " dump ";
  // If --var took all the words after it, the path would become a variable name and no file would
  // be left.
  const Outcome after = run_command(command + "--var time '" + classic + "' --header");
  ASSERT_EQ(0, after.status) << after.err;
  EXPECT_EQ(std::string::npos, after.out.find("data:")) << after.out;
  EXPECT_EQ(std::string::npos, after.out.find("float temp")) << after.out;
  // The choices add up over a repeated --var, a list with commas and a --slice: four variables in
  // all are shown.
  const Outcome repeated =
      run_command(command + "--var time '" + classic + "' --var temp,scalar --slice 'name[0,:]'");
  ASSERT_EQ(0, repeated.status) << repeated.err;
  for (const char *shown : {"\ttime =", "\ttemp =", "\tscalar =", "\tname[0,:] =\n\t\t\"ab\""})
    EXPECT_NE(std::string::npos, repeated.out.find(shown)) << shown << "\n" << repeated.out;
}

TEST(ToolDump, VersionNamesThePackageAndTheLibrary) {
  const Outcome r = run_command(std::string(TELVAR_COMMAND) + " --version");
  EXPECT_EQ(0, r.status);
  // The test asks the library it is linked with for its version, so this also fails when the
  // command reports another one.
  EXPECT_EQ(
      std::string("telvar ") + TELVAR_PACKAGE_VERSION + " (library: " + tl_inq_libvers() + ")\n",
      r.out);
}

TEST(ToolDump, FilesThatAreNoDatasetsExitWithOne) {
  const std::string notes = temp_path("notes");
  const std::string text = "just some words, not a dataset\n";
  telvar::testing::write_file(notes, {text.begin(), text.end()});
  const Outcome r = dump("", notes);
  // 1 is for a file that cannot be dumped, apart from the 2 of a wrong command line.
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_NE(std::string::npos, r.err.find("telvar: " + notes + ": ")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find(tl_strerror(TL_ERR_NOT_TELVAR))) << r.err;

  const std::string missing = scratch_dir() + "/missing.tvl";
  const Outcome gone = dump("--json", missing);
  EXPECT_EQ(1, gone.status);
  // 2 is the system's error number for a file that does not exist, so tl_strerror must give the
  // text for system errors too.
  EXPECT_NE(std::string::npos, gone.err.find(missing + ": cannot be opened: " + tl_strerror(2)))
      << gone.err;

  // A classic file whose header rewrite was cut short (version byte 0).
  const std::string unmarked = temp_path("unmarked");
  put_classic(unmarked);
  std::vector<unsigned char> bytes = read_file(unmarked);
  // The rest of the file stays as put_classic wrote it, so the advice in the message can come only
  // from this byte.
  bytes[3] = 0;
  telvar::testing::write_file(unmarked, bytes);
  const Outcome cut = dump("", unmarked);
  EXPECT_EQ(1, cut.status);
  EXPECT_NE(std::string::npos, cut.err.find("telvar check --repair")) << cut.err;
}

// ---------------------------------------------------------------------------
// Bytes a file may hold in names and text, written by h5py: C0 and C1
// controls, DEL, a direction override and bytes that are not UTF-8.

const char kHostileWriter[] = R"(import h5py, numpy as np, sys
with h5py.File(sys.argv[1], "w") as f:
    d = f.create_dataset(b"v\x1b[31m\xc2\x9b\x7f\x9b\xe2\x80\xae", data=np.arange(3, dtype="i4"))
    d.attrs.create(b"a\x9b", np.array([b"s\x1b]0;x\x07\x7f\xc2\x85\x9b"],
                                      dtype=h5py.string_dtype("ascii")))
    g = f.create_group("g\u0085")
    g.create_dataset("e", data=np.array([0, 1], dtype="u1"),
                     dtype=h5py.enum_dtype({"\u009b": 0, "ok\x1b": 1}, basetype="u1"))
    g.create_dataset("c", data=np.zeros(1, dtype=[("x\x7f", "i4")]))
    f.create_dataset("chars", data=np.frombuffer(b"\x9b\x1b\xc2\x85ok\xe2\x80", dtype="S1"))
)";

// Fails (on standard error) unless the file is UTF-8 without a control
// character other than newline and tab, and without U+2028, U+2029 and
// the direction marks.
const char kSafeText[] = R"(import sys, unicodedata
text = open(sys.argv[1], "rb").read().decode("utf-8")
marks = "\u2028\u2029\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069"
bad = [c for c in text if (unicodedata.category(c) == "Cc" and c not in "\n\t") or c in marks]
assert not bad, bad
)";

// Adds no lines of its own, unlike python_on: program imports what it needs and finds argument in
// sys.argv[1].
Outcome python_file(const std::string &program, const std::string &argument) {
  const std::string script = temp_path("script") + ".py";
  telvar::testing::write_file(script, {program.begin(), program.end()});
  return run_command(std::string(TELVAR_PYTHON) + " " + script + " '" + argument + "'");
}

// Status 0 means that kSafeText found nothing to object to; otherwise err lists the characters it
// found.
Outcome safe_text(const std::string &text) {
  const std::string path = temp_path("shown");
  telvar::testing::write_file(path, {text.begin(), text.end()});
  return python_file(kSafeText, path);
}

TEST(ToolDump, ControlCharactersAndInvalidBytesAreEscaped) {
  const std::string path = scratch_dir() + "/hostile.h5";
  const Outcome written = python_file(kHostileWriter, path);
  ASSERT_EQ(0, written.status) << written.err;

  const Outcome text = dump("", path);
  ASSERT_EQ(0, text.status) << text.err;
  const Outcome text_safe = safe_text(text.out);
  EXPECT_EQ(0, text_safe.status) << text_safe.err << text.out;
  for (const char *shown :
       {R"("v\x1b[31m\u009b\x7f\x9b\u202e")", R"(string "a\x9b" = )",
        R"("s\x1b]0;x\x07\x7f\u0085\x9b")", R"(group "g\u0085" {)", R"("\u009b" = 0)",
        R"("ok\x1b" = 1)", R"(int "x\x7f")", R"("\x9b\x1b\u0085ok\xe2\x80")"})
    EXPECT_NE(std::string::npos, text.out.find(shown)) << shown << "\n" << text.out;

  // JSON parses, shows nothing unsafe, and keeps every character that is
  // UTF-8 (a byte that is not becomes U+FFFD).
  const Outcome json = dump("--json", path);
  ASSERT_EQ(0, json.status) << json.err;
  const Outcome json_safe = safe_text(json.out);
  EXPECT_EQ(0, json_safe.status) << json_safe.err << json.out;
  // Python reads the escapes in this raw string, so the comparison is with the real characters.
  // Each byte that is not UTF-8 gives one U+FFFD, so the cut e2 80 gives two.
  const Outcome parsed = python_on(json.out, R"(
v = d["variables"]["v\x1b[31m\x9b\x7f\ufffd\u202e"]
assert v["attributes"]["a\ufffd"]["value"] == ["s\x1b]0;x\x07\x7f\x85\ufffd"], v["attributes"]
g = d["groups"]["g\x85"]
assert g["variables"]["e"]["data"] == ["\x9b", "ok\x1b"], g["variables"]["e"]
assert list(g["variables"]["c"]["data"][0]) == ["x\x7f"], g["variables"]["c"]
assert d["variables"]["chars"]["data"] == "\ufffd\x1b\x85ok\ufffd\ufffd", d["variables"]["chars"]
)");
  EXPECT_EQ(0, parsed.status) << parsed.err;

  // A file name echoed in a message, on standard error and in check's
  // report.
  const std::string named = scratch_dir() + "/bad\x1b]0;\x07\xc2\x9b\xff.tvl";
  const std::string junk = "no dataset";
  telvar::testing::write_file(named, {junk.begin(), junk.end()});
  const Outcome refused = dump("", named);
  EXPECT_EQ(1, refused.status);
  const Outcome refused_safe = safe_text(refused.err);
  EXPECT_EQ(0, refused_safe.status) << refused_safe.err << refused.err;
  EXPECT_NE(std::string::npos, refused.err.find(R"(bad\x1b]0;\x07\u009b\xff.tvl)")) << refused.err;
  // check writes its report to standard output, so out is examined here, where the refused dump
  // above had its message in err.
  const Outcome checked = run_command(std::string(TELVAR_COMMAND) + " check '" + named + "'");
  EXPECT_EQ(1, checked.status);
  const Outcome checked_safe = safe_text(checked.out);
  EXPECT_EQ(0, checked_safe.status) << checked_safe.err << checked.out;
}

}  // namespace
