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

#define OK(call)                                              \
  do {                                                        \
    const int status_ = (call);                               \
    ASSERT_EQ(TL_OK, status_) << #call << ": " << tl_strerror(status_); \
  } while (0)

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string text_of(const std::string &path) {
  const std::vector<unsigned char> bytes = read_file(path);
  return {bytes.begin(), bytes.end()};
}

Outcome run_command(const std::string &command) {
  const std::string out = temp_path("out"), err = temp_path("err");
  const std::string line = command + " >" + out + " 2>" + err;
  const int status = std::system(line.c_str());
  Outcome r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = text_of(out);
  r.err = text_of(err);
  return r;
}

// options are shell words: quote what the shell would expand.
Outcome dump(const std::string &options, const std::string &file) {
  return run_command(std::string(TELVAR_COMMAND) + " dump " + options + " '" + file + "'");
}

// Runs a Python program with d bound to the JSON read from a file; an
// assertion that fails shows on its standard error.
Outcome python_on(const std::string &json, const std::string &program) {
  const std::string data = temp_path("dump") + ".json", script = temp_path("check") + ".py";
  telvar::testing::write_file(data, {json.begin(), json.end()});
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
  OK(tl_put_att_text(id, v_temp, "units", 2, "K\0"));
  const float range[] = {-50, 50};
  OK(tl_put_att_float(id, v_temp, "valid_range", TL_FLOAT, 2, range));
  const int name_dims[] = {x, len};
  OK(tl_def_var(id, "name", TL_CHAR, 2, name_dims, &v_name));
  OK(tl_def_var(id, "scalar", TL_DOUBLE, 0, nullptr, &v_scalar));
  OK(tl_def_var(id, "wide_row", TL_SHORT, 1, &wide, &v_wide));
  OK(tl_put_att_text(id, TL_GLOBAL, "title", 15, "classic fixture"));
  const int version = 2;
  OK(tl_put_att_int(id, TL_GLOBAL, "version", TL_INT, 1, &version));
  OK(tl_enddef(id));
  const int times[] = {0, 1};
  const std::size_t start[] = {0, 0}, two[] = {2}, temp_count[] = {2, 3};
  OK(tl_put_vara_int(id, v_time, start, two, times));
  const float temps[] = {1.5f, 2.25f, -3, NAN, INFINITY, -INFINITY};
  OK(tl_put_vara_float(id, v_temp, start, temp_count, temps));
  OK(tl_put_var_text(id, v_name, "ab\0\0c\"d\0\0\0\0\0"));
  const double pi = M_PI;
  OK(tl_put_var_double(id, v_scalar, &pi));
  short row[12];
  for (short i = 0; i < 12; ++i) row[i] = i;
  OK(tl_put_var_short(id, v_wide, row));
  OK(tl_close(id));
}

struct Point {
  int x;
  double y[2];
};

void put_enhanced_types(int id, int *point, int *color, int *ragged, int *blob) {
  OK(tl_def_compound(id, sizeof(Point), "point", point));
  OK(tl_insert_compound(id, *point, "x", offsetof(Point, x), TL_INT));
  const int y_shape[] = {2};
  OK(tl_insert_array_compound(id, *point, "y", offsetof(Point, y), TL_DOUBLE, 1, y_shape));
  OK(tl_def_enum(id, TL_UBYTE, "color", color));
  const char *names[] = {"red", "green", "blue"};
  for (unsigned char v = 0; v < 3; ++v) OK(tl_insert_enum(id, *color, names[v], &v));
  OK(tl_def_vlen(id, "ragged", TL_INT, ragged));
  OK(tl_def_opaque(id, 3, "blob", blob));
}

void put_enhanced_group(int root, int n) {
  int g = -1, h = -1, m = -1, e = -1, u = -1, f = -1, z = -1, none = -1;
  OK(tl_def_grp(root, "g", &g));
  OK(tl_def_dim(g, "m", 3, &m));
  OK(tl_def_var(g, "u", TL_USHORT, 1, &m, &u));
  OK(tl_put_att_text(g, u, "long_name", 8, "u values"));
  OK(tl_def_var(g, "f", TL_FLOAT, 1, &n, &f));
  OK(tl_def_grp(g, "h", &h));
  OK(tl_def_dim(h, "e", TL_UNLIMITED, &e));
  OK(tl_def_var(h, "z", TL_DOUBLE, 0, nullptr, &z));
  const int none_dims[] = {e, n};
  OK(tl_def_var(h, "none", TL_INT, 2, none_dims, &none));
  OK(tl_enddef(root));
  const unsigned short us[] = {1, 2, 65535};
  OK(tl_put_var_ushort(g, u, us));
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
  const char *note[] = {"hello", "w\xc3\xb6rld"};
  OK(tl_put_att_string(id, TL_GLOBAL, "note", 2, note));
  put_enhanced_group(id, n);
  const Point points[] = {{1, {0.5, -1}}, {-2, {NAN, 1e300}}};
  OK(tl_put_var(id, pts, points));
  const unsigned char color_values[] = {2, 0};
  OK(tl_put_var(id, colors, color_values));
  int seq[] = {1, 2, 3};
  tl_vlen_t seq_values[] = {{3, seq}, {0, nullptr}};
  OK(tl_put_var(id, seqs, seq_values));
  const char *word_values[] = {"one", "t\"wo"};
  OK(tl_put_var_string(id, words, word_values));
  const unsigned char bit_values[] = {0x01, 0xab, 0xff, 0, 0, 0};
  OK(tl_put_var(id, bits, bit_values));
  const long long counts[] = {7, -9, 1LL << 40};
  const std::size_t start[] = {0}, three[] = {3};
  OK(tl_put_vara_longlong(id, counter, start, three, counts));
  OK(tl_close(id));
}

std::string classic_fixture() {
  const std::string path = scratch_dir() + "/classic.tvl";
  put_classic(path);
  return path;
}

std::string enhanced_fixture() {
  const std::string path = scratch_dir() + "/enhanced.tvl";
  put_enhanced(path);
  return path;
}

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

// ---------------------------------------------------------------------------

TEST(ToolDump, ClassicText) {
  const Outcome r = dump("", classic_fixture());
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(kClassicText, r.out);
}

TEST(ToolDump, Scratch) {
  const Outcome r = dump("", enhanced_fixture());
  std::printf("%d\n%s\n%s", r.status, r.out.c_str(), r.err.c_str());
  const Outcome j = dump("--json", enhanced_fixture());
  std::printf("%d\n%s\n%s", j.status, j.out.c_str(), j.err.c_str());
  const Outcome k = dump("--json", classic_fixture());
  std::printf("%d\n%s\n%s", k.status, k.out.c_str(), k.err.c_str());
  python_on(j.out, "");
}

}  // namespace
