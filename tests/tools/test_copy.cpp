// telvar copy: round trips between the formats with every value compared,
// storage options, subsets, refusals and the safety of the output file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "telvar.h"
#include "test_util.h"
#include "tools/telvar/copy.h"
#include "tools/telvar/error.h"
#include "tools/telvar/filters.h"
#include "tools/telvar/model.h"
#include "tools/telvar/pieces.h"
#include "tools/telvar/progress.h"
#include "tools/telvar/values.h"

namespace telvar::tool {
namespace {

namespace fs = std::filesystem;
using testing::temp_path;

// The fatal assertion only leaves this helper, not the function that called it: after a failed
// call the test is marked as failed and the caller runs on. The text passed as what is then the
// quickest way to the first call that went wrong.
void ok(int status, const char *what) {
  ASSERT_EQ(status, TL_OK) << what << ": " << tl_strerror(status);
}

// A fresh, empty directory, to see every file the copy leaves behind.
std::string fresh_dir(const std::string &stem) {
  // temp_path numbers its results, so each call names a new directory, whose name ends in .tvl
  // like any other temporary path.
  const std::string dir = temp_path(stem);
  fs::create_directories(dir);
  return dir;
}

// The directory iterator gives entries in no defined order, so the names are sorted and can be
// compared with a literal list. Names that begin with a dot are listed too, which is how a
// temporary file left behind by a copy would show up.
std::vector<std::string> files_in(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

using Outcome = telvar::testing::CommandOutcome;
using telvar::testing::run_command;

// Runs the command itself through a shell, with standard error mixed into the output. The
// arguments are pasted in unquoted, so a path with a space in it would fall apart. Tests that need
// the exit status or the exact messages come this way; copy() below runs in the test's own
// process.
Outcome telvar_copy(const std::string &args) {
  return run_command(std::string(TELVAR_COMMAND) + " copy " + args);
}

// ---------------------------------------------------------------------------
// Everything a file holds as text: definitions in order, every attribute
// value and every data value (floats with the digits that tell them apart),
// so that two files hold the same when their texts are equal.  Ids and the
// format are left out: they may differ between a file and its copy.
// ---------------------------------------------------------------------------

void describe_atts(std::string &text, const Dataset &ds, int tlid, int varid,
                   const std::vector<Att> &atts) {
  // Nine significant digits for a float and seventeen for a double are enough to tell any two
  // values of the type apart, so equal texts mean equal numbers.
  const TextStyle style{9, 17};
  for (const Att &a : atts) {
    text += "  att " + a.name + " " + type_name(ds, a.type) + " =";
    Values values(ds, a.type, a.len);
    EXPECT_EQ(tl_get_att(tlid, varid, a.name.c_str(), values.data()), TL_OK) << a.name;
    for (std::size_t i = 0; i < a.len; ++i) {
      text += ' ';
      append_text(text, ds, a.type, values.at(i), style);
    }
    text += '\n';
  }
}

// Writes the group's dimensions, types, attributes and variables, then calls itself for each
// child, so a parent's text precedes that of its children. Tests search this text for literal
// pieces such as "dim time 7 unlimited" or "group /obs/deep", so a change of wording or spacing
// here has to be made there as well.
void describe_group(std::string &text, const Dataset &ds, const Group &g) {
  const TextStyle style{9, 17};
  text += "group " + g.full_name + "\n";
  for (const Dim &d : g.dims)
    text += "  dim " + d.name + " " + std::to_string(d.len) + (d.unlimited ? " unlimited\n" : "\n");
  for (const Type &t : g.types) {
    // A base of 0 counts as no base type and is written as a dash.
    text += "  type " + t.name + " class " + std::to_string(t.type_class) + " size " +
            std::to_string(t.size) + " base " + (t.base ? type_name(ds, t.base) : "-");
    for (const Field &f : t.fields) {
      // Field offsets and array shapes are part of the text, so a copy that packed a compound
      // differently would compare as different even with equal values.
      text += " " + f.name + "@" + std::to_string(f.offset) + ":" + type_name(ds, f.type);
      for (const int n : f.shape) text += "[" + std::to_string(n) + "]";
    }
    for (const Member &m : t.members) text += " " + m.name + "=" + std::to_string(m.value);
    text += "\n";
  }
  describe_atts(text, ds, g.tlid, TL_GLOBAL, g.atts);
  for (const Var &v : g.vars) {
    text += " var " + v.name + " " + type_name(ds, v.type) + " (";
    // Dimensions are written by name because their ids may change in a copy. The space after each
    // name also ends up before the bracket, which gives the "(n )" that a test below looks for.
    for (const int d : v.dimids) text += ds.dim(d).name + " ";
    text += ")\n";
    describe_atts(text, ds, g.tlid, v.id, v.atts);
    const Box box = Box::whole(var_lengths(g.tlid, v.dimids));
    // Room for at least one value, so that a scalar has somewhere to be read into and an empty
    // variable still has a valid buffer.
    Values values(ds, v.type, std::max<std::size_t>(box.elements(), 1));
    std::vector<std::size_t> start = box.start, count = box.count;
    // A scalar has no dimensions and its vectors would be empty; the additional entry makes data()
    // point at a real element. For other variables it lies beyond the last dimension.
    start.push_back(0);
    count.push_back(1);
    // A variable without any records is not read at all and gets an empty data line, while a
    // scalar is read whatever the box says about its size.
    if (box.elements() > 0 || v.dimids.empty()) {
      EXPECT_EQ(tl_get_vara(g.tlid, v.id, start.data(), count.data(), values.data()), TL_OK)
          << v.name;
    }
    text += "  data";
    for (std::size_t i = 0; i < (v.dimids.empty() ? 1 : box.elements()); ++i) {
      text += ' ';
      append_text(text, ds, v.type, values.at(i), style);
    }
    text += '\n';
  }
  for (const Group &child : g.children) describe_group(text, ds, child);
}

// The format is kept apart from the text so that tests can demand equal contents and different
// formats of the same pair of files.
struct Described {
  int format = 0;
  std::string text;
};

// Opens the file, reads its definitions into a Dataset and lets describe_group walk them from the
// root. The file has to stay open until the walk is over, as the values are fetched through its
// ids on the way.
Described describe(const std::string &path) {
  Described d;
  int id = -1;
  EXPECT_EQ(tl_open(path.c_str(), TL_READONLY, &id), TL_OK) << path;
  // With no id there is nothing to read. The empty result could equal another empty one, but the
  // failed expectation above has already marked the test.
  if (id < 0) return d;
  const Dataset ds = read_definitions(id);
  d.format = ds.format;
  describe_group(d.text, ds, ds.root);
  tl_close(id);
  return d;
}

// Runs the copy in this process, so a refusal arrives as an exception instead of an exit status.
// The options are taken by value: setting quiet here does not reach the caller's object.
void copy(const std::string &in, const std::string &out, CopyOptions options = {}) {
  options.quiet = true;
  run_copy(in, out, options);
}

CopyOptions to_format(const std::string &format) {
  CopyOptions o;
  o.format = format;
  return o;
}

// ---------------------------------------------------------------------------
// Fixtures
// ---------------------------------------------------------------------------

constexpr std::size_t kRecords = 7, kWidth = 3, kText = 5;

// Every classic type as data and as attribute, records and fixed variables,
// a scalar, a record variable of text and a global attribute of each type.
void make_classic(const std::string &path, int mode) {
  int id = -1;
  ok(tl_create(path.c_str(), mode | TL_CLOBBER, &id), "create");
  int time = -1, x = -1, len = -1;
  ok(tl_def_dim(id, "time", TL_UNLIMITED, &time), "time");
  ok(tl_def_dim(id, "x", kWidth, &x), "x");
  ok(tl_def_dim(id, "len", kText, &len), "len");
  // The record dimension comes first in both lists, as the classic formats demand of an unlimited
  // dimension.
  const std::array<int, 2> rec_x{time, x}, rec_len{time, len};
  int b = -1, c = -1, s = -1, i = -1, f = -1, d = -1, scalar = -1;
  ok(tl_def_var(id, "b", TL_BYTE, 2, rec_x.data(), &b), "b");
  ok(tl_def_var(id, "c", TL_CHAR, 2, rec_len.data(), &c), "c");
  ok(tl_def_var(id, "s", TL_SHORT, 1, &x, &s), "s");
  ok(tl_def_var(id, "i", TL_INT, 2, rec_x.data(), &i), "i");
  ok(tl_def_var(id, "f", TL_FLOAT, 2, rec_x.data(), &f), "f");
  ok(tl_def_var(id, "d", TL_DOUBLE, 1, &time, &d), "d");
  ok(tl_def_var(id, "scalar", TL_INT, 0, nullptr, &scalar), "scalar");
  const signed char bytes[] = {-128, 0, 127};
  const short shorts[] = {-32768, 1, 32767};
  // The smallest int is written as a difference because 2147483648 does not fit an int, so its
  // negation would have a wider type.
  const int ints[] = {-2147483647 - 1, 42};
  // The extremes are chosen to expose conversions on the way: 0.1 has no exact binary form, 3.4e38
  // is close to the largest float, and the 1e-300 among the doubles would become zero if it passed
  // through a float.
  const float floats[] = {1.5f, -0.1f, 3.4e38f};
  const double doubles[] = {1e-300, -2.5, 0.1};
  // The same attributes go on the file and on one variable, so both paths for copying attributes
  // see each classic type.
  for (const int v : {TL_GLOBAL, f}) {
    ok(tl_put_att_text(id, v, "units", 9, "m s-1 \"x\""), "text att");
    ok(tl_put_att_schar(id, v, "bytes", TL_BYTE, 3, bytes), "byte att");
    ok(tl_put_att_short(id, v, "shorts", TL_SHORT, 3, shorts), "short att");
    ok(tl_put_att_int(id, v, "ints", TL_INT, 2, ints), "int att");
    ok(tl_put_att_float(id, v, "floats", TL_FLOAT, 3, floats), "float att");
    ok(tl_put_att_double(id, v, "doubles", TL_DOUBLE, 3, doubles), "double att");
  }
  const float fill = -999.0f;
  ok(tl_put_att_float(id, f, "_FillValue", TL_FLOAT, 1, &fill), "fill");
  ok(tl_put_att_text(id, TL_GLOBAL, "empty", 0, ""), "empty att");
  ok(tl_enddef(id), "enddef");
  // One buffer feeds all the numeric variables. Element k is k * 1.25 - 7, plus 0.1 unless k is a
  // multiple of 3: element 3 is -3.25 and element 4 is -1.9. The 21 values a record variable of
  // width 3 takes run from -7 to 18.1, which fits even the byte variable.
  std::vector<double> values(kRecords * kText);
  for (std::size_t k = 0; k < values.size(); ++k)
    values[k] = static_cast<double>(k) * 1.25 - 7.0 + (k % 3 ? 0.1 : 0.0);
  std::vector<char> text(kRecords * kText);
  for (std::size_t k = 0; k < text.size(); ++k) text[k] = static_cast<char>('a' + k % 26);
  const std::array<std::size_t, 2> start{0, 0}, all_x{kRecords, kWidth}, all_len{kRecords, kText};
  ok(tl_put_vara_double(id, b, start.data(), all_x.data(), values.data()), "b data");
  ok(tl_put_vara_text(id, c, start.data(), all_len.data(), text.data()), "c data");
  ok(tl_put_var_short(id, s, shorts), "s data");
  ok(tl_put_vara_double(id, i, start.data(), all_x.data(), values.data()), "i data");
  // f's last record stays unwritten: its fill values travel too.
  const std::array<std::size_t, 2> but_last{kRecords - 1, kWidth};
  // The earlier writes have already made time 7 records long, so record 6 of f exists and reads as
  // -999, the _FillValue set above. Two tests below look for that number.
  ok(tl_put_vara_double(id, f, start.data(), but_last.data(), values.data()), "f data");
  // d has one dimension, so only the first entries of start and all_x matter here: 7 values from
  // record 0.
  ok(tl_put_vara_double(id, d, start.data(), all_x.data(), values.data()), "d data");
  const int answer = 42;
  ok(tl_put_var_int(id, scalar, &answer), "scalar data");
  ok(tl_close(id), "close");
}

// The compound type "point" is defined from this struct with sizeof and offsetof, so the padding
// the compiler puts between id and xy is part of the type's layout and the structs can be written
// straight from memory.
struct Point {
  int id;
  double xy[2];
};

// Groups, every kind of user-defined type, the enhanced atomic types, two
// unlimited dimensions and storage properties.
void make_enhanced(const std::string &path) {
  int root = -1;
  ok(tl_create(path.c_str(), TL_ENHANCED | TL_CLOBBER, &root), "create");
  int time = -1, n = -1, step = -1;
  ok(tl_def_dim(root, "time", TL_UNLIMITED, &time), "time");
  ok(tl_def_dim(root, "n", 4, &n), "n");
  ok(tl_def_dim(root, "step", TL_UNLIMITED, &step), "step");
  int obs = -1, deep = -1;
  ok(tl_def_grp(root, "obs", &obs), "obs");
  ok(tl_def_grp(obs, "deep", &deep), "deep");
  int point = -1, color = -1, ragged = -1, blob = -1;
  ok(tl_def_compound(root, sizeof(Point), "point", &point), "point");
  ok(tl_insert_compound(root, point, "id", offsetof(Point, id), TL_INT), "point.id");
  const int two = 2;
  ok(tl_insert_array_compound(root, point, "xy", offsetof(Point, xy), TL_DOUBLE, 1, &two),
     "point.xy");
  ok(tl_def_enum(obs, TL_UBYTE, "color", &color), "color");
  // The members get the values 1, 11 and 21, which differ from their positions 0, 1 and 2, so a
  // copy that mixed up index and value would show. The data written to col below uses only these
  // three values.
  for (unsigned char k = 0; k < 3; ++k) {
    const char *names[] = {"red", "green", "blue"};
    const unsigned char value = static_cast<unsigned char>(k * 10 + 1);
    ok(tl_insert_enum(obs, color, names[k], &value), "member");
  }
  ok(tl_def_vlen(obs, "ragged", TL_INT, &ragged), "ragged");
  ok(tl_def_opaque(deep, 3, "blob", &blob), "blob");
  // A type of the root made of a type of a group below it: the copy must
  // define them in the order they were made, not in the order of groups.
  int wrapped = -1, wraps = -1;
  // The opaque b fills bytes 0 to 2 and k starts at byte 4, so byte 3 belongs to no field. The 8
  // bytes of the type include that gap.
  ok(tl_def_compound(root, 8, "wrapped", &wrapped), "wrapped");
  ok(tl_insert_compound(root, wrapped, "b", 0, blob), "wrapped.b");
  ok(tl_insert_compound(root, wrapped, "k", 4, TL_INT), "wrapped.k");

  int pts = -1, col = -1, rag = -1, names = -1, big = -1, blobs = -1, grid = -1, packed = -1;
  ok(tl_def_var(obs, "pts", point, 1, &n, &pts), "pts");
  ok(tl_def_var(obs, "col", color, 1, &time, &col), "col");
  ok(tl_def_var(obs, "rag", ragged, 1, &n, &rag), "rag");
  ok(tl_def_var(obs, "names", TL_STRING, 1, &n, &names), "names");
  const std::array<int, 2> time_n{time, n}, step_n{step, n};
  // big grows along time and grid along step, so the two unlimited dimensions reach different
  // lengths, 3 and 5.
  ok(tl_def_var(obs, "big", TL_UINT64, 2, time_n.data(), &big), "big");
  ok(tl_def_var(deep, "blobs", blob, 1, &n, &blobs), "blobs");
  ok(tl_def_var(deep, "grid", TL_USHORT, 2, step_n.data(), &grid), "grid");
  ok(tl_def_var(root, "packed", TL_INT64, 1, &n, &packed), "packed");
  ok(tl_def_var(root, "wraps", wrapped, 1, &n, &wraps), "wraps");
  const std::array<std::size_t, 2> grid_chunks{2, 2};
  // Chunking, compression, checksum and byte order do not appear in the text that describe makes.
  // The round trip test asks the library for each of them, with the numbers given here.
  ok(tl_def_var_chunking(deep, grid, 0, grid_chunks.data()), "grid chunks");
  ok(tl_def_var_deflate(deep, grid, 1, 1, 4), "grid deflate");
  ok(tl_def_var_fletcher32(deep, grid, 1), "grid fletcher");
  ok(tl_def_var_endian(root, packed, 2), "packed endian");

  // The subset test searches for this attribute by its id of 7, so that number has to stay in step
  // with it.
  const Point origin{7, {0.5, -1.25}};
  ok(tl_put_att(obs, pts, "origin", point, 1, &origin), "compound att");
  const char *labels[] = {"alpha", "", "gamma \"g\""};
  ok(tl_put_att_string(obs, TL_GLOBAL, "labels", 3, labels), "string att");
  // The variable-length value only points at seq, so the array has to live until the attribute has
  // been written.
  int seq[] = {1, 2, 3};
  tl_vlen_t vl{3, seq};
  ok(tl_put_att(obs, rag, "example", ragged, 1, &vl), "vlen att");
  const unsigned long long u64[] = {18446744073709551615ULL, 0};
  ok(tl_put_att_ulonglong(root, TL_GLOBAL, "u64", TL_UINT64, 2, u64), "u64 att");
  ok(tl_enddef(root), "enddef");

  const std::array<Point, 4> points{{{1, {1, 2}}, {2, {3, 4}}, {3, {5, 6}}, {4, {7, 8}}}};
  ok(tl_put_var(obs, pts, points.data()), "pts data");
  const std::array<unsigned char, 3> colors{1, 21, 11};
  const std::size_t zero = 0, three = 3, four = 4;
  ok(tl_put_vara(obs, col, &zero, &three, colors.data()), "col data");
  int r0[] = {5}, r2[] = {6, 7, 8, 9};
  // The second row is empty and has a null pointer, and the first and last share the same memory:
  // a row's length is what counts, not its address.
  std::array<tl_vlen_t, 4> rows{{{1, r0}, {0, nullptr}, {4, r2}, {1, r0}}};
  ok(tl_put_var(obs, rag, rows.data()), "rag data");
  const char *strings[] = {"one", "two", "", "four"};
  ok(tl_put_var_string(obs, names, strings), "names data");
  std::vector<unsigned long long> bigs(3 * 4);
  // The values count down from the largest 64-bit number. Signed integers cannot hold them and a
  // double would round all twelve to the same number, so any detour through another type shows up
  // as a difference.
  for (std::size_t k = 0; k < bigs.size(); ++k) bigs[k] = 18446744073709551615ULL - k;
  const std::array<std::size_t, 2> start{0, 0}, three_by_four{3, 4}, five_by_four{5, 4};
  ok(tl_put_vara_ulonglong(obs, big, start.data(), three_by_four.data(), bigs.data()), "big data");
  const std::array<unsigned char, 12> opaque{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ok(tl_put_var(deep, blobs, opaque.data()), "blobs data");
  std::vector<unsigned short> cells(5 * 4);
  // The largest value is 19 * 3001 = 57019, which fits an unsigned short but not a signed one.
  for (std::size_t k = 0; k < cells.size(); ++k) cells[k] = static_cast<unsigned short>(k * 3001);
  ok(tl_put_vara_ushort(deep, grid, start.data(), five_by_four.data(), cells.data()), "grid data");
  const long long packs[] = {-1, 1LL << 40, 0, -(1LL << 62)};
  ok(tl_put_vara_longlong(root, packed, &zero, &four, packs), "packed data");
  // Four elements of 8 bytes, filled as raw bytes with 0, 7, 14 and so on up to 217. The first
  // element's b is therefore 00 07 0e in hexadecimal, which the round trip test expects in the
  // text.
  std::array<unsigned char, 32> wrap_bytes{};
  for (std::size_t k = 0; k < wrap_bytes.size(); ++k)
    wrap_bytes[k] = static_cast<unsigned char>(k * 7);
  ok(tl_put_var(root, wraps, wrap_bytes.data()), "wraps data");
  ok(tl_close(root), "close");
}

// A small enhanced file made by a builder, for the refusal cases.
void make_small_enhanced(const std::string &path, const std::function<void(int)> &build) {
  // The builder runs on a file that has just been created, so it can define things at once. One
  // that also writes data may call tl_enddef itself or leave it out; both kinds occur below.
  // Whatever it refers to only needs to live until this function returns.
  int id = -1;
  ok(tl_create(path.c_str(), TL_ENHANCED | TL_CLOBBER, &id), "create");
  build(id);
  ok(tl_close(id), "close");
}

// ---------------------------------------------------------------------------
// Round trips
// ---------------------------------------------------------------------------

TEST(ToolCopy, ClassicToEnhancedToClassicKeepsEveryValue) {
  // Goes through both classic formats. All three texts have to be equal, so a value lost on the
  // way in and one lost on the way back are told apart by which comparison fails. The formats are
  // checked separately, because the text leaves them out.
  for (const int mode : {0, TL_OFFSET64}) {
    const std::string original = temp_path("classic"), enhanced = temp_path("enhanced"),
                      back = temp_path("back");
    make_classic(original, mode);
    CopyOptions small = to_format("enhanced");
    // The 7 doubles of d take 56 bytes and the written and unwritten floats of f 84, so neither
    // fits a single piece of this size and the joins between pieces are tested too.
    small.piece_bytes = 16;  // many pieces per variable
    copy(original, enhanced, small);
    copy(enhanced, back, to_format(mode ? "64bit" : "classic"));
    const Described a = describe(original), b = describe(enhanced), c = describe(back);
    EXPECT_EQ(b.format, TL_FORMAT_ENHANCED);
    EXPECT_EQ(c.format, mode ? TL_FORMAT_OFFSET64 : TL_FORMAT_CLASSIC);
    // Equal texts prove little if both lack the data in question, so these two checks make sure
    // that the records and the fill values are in the original's text.
    EXPECT_NE(a.text.find("dim time 7 unlimited"), std::string::npos) << a.text;
    EXPECT_NE(a.text.find("-999"), std::string::npos) << "the unwritten record's fill values";
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.text, c.text);
  }
}

// Two copies are made without a format: one from a classic file and one from an enhanced-classic
// file. Only a default that follows the input passes both, as a fixed default would get one of
// them wrong.
TEST(ToolCopy, DefaultFormatIsTheInputsAndEnhancedClassicWorks) {
  const std::string original = temp_path("classic"), same = temp_path("same"),
                    model = temp_path("model"), back = temp_path("back");
  make_classic(original, 0);
  copy(original, same);
  copy(original, model, to_format("enhanced-classic"));
  copy(model, back);
  EXPECT_EQ(describe(same).format, TL_FORMAT_CLASSIC);
  EXPECT_EQ(describe(model).format, TL_FORMAT_ENHANCED_CLASSIC);
  EXPECT_EQ(describe(back).format, TL_FORMAT_ENHANCED_CLASSIC);
  EXPECT_EQ(describe(original).text, describe(back).text);
}

TEST(ToolCopy, EnhancedToEnhancedKeepsGroupsTypesAndStorage) {
  const std::string original = temp_path("enhanced"), copied = temp_path("copied");
  make_enhanced(original);
  CopyOptions small;
  // A row of big is 4 values of 8 bytes, 32 in all, so pieces of 24 bytes have to break up even a
  // single row.
  small.piece_bytes = 24;
  copy(original, copied, small);
  const Described a = describe(original), b = describe(copied);
  EXPECT_NE(a.text.find("group /obs/deep"), std::string::npos) << a.text;
  EXPECT_NE(a.text.find("{6, 7, 8, 9}"), std::string::npos) << a.text;
  // The search stops before the value of k, since its four raw bytes make a different integer on
  // machines of another byte order.
  EXPECT_NE(a.text.find("var wraps wrapped (n )\n  data {b = 0x00070e, k = "), std::string::npos)
      << a.text;
  EXPECT_EQ(a.text, b.text);

  int id = -1, deep = -1, grid = -1, packed = -1;
  ok(tl_open(copied.c_str(), TL_READONLY, &id), "open");
  ok(tl_inq_grp_full_tlid(id, "/obs/deep", &deep), "deep");
  ok(tl_inq_varid(deep, "grid", &grid), "grid");
  int shuffle = 0, deflate = 0, level = 0, storage = -1, fletcher = 0, endian = -1;
  std::array<std::size_t, 2> chunks{};
  ok(tl_inq_var_deflate(deep, grid, &shuffle, &deflate, &level), "deflate");
  ok(tl_inq_var_chunking(deep, grid, &storage, chunks.data()), "chunking");
  ok(tl_inq_var_fletcher32(deep, grid, &fletcher), "fletcher");
  EXPECT_EQ(shuffle, 1);
  EXPECT_EQ(deflate, 1);
  EXPECT_EQ(level, 4);
  EXPECT_EQ(storage, 0);
  // The parentheses around the array keep the commas within its braces and angle brackets from
  // splitting the macro's arguments.
  EXPECT_EQ(chunks, (std::array<std::size_t, 2>{2, 2}));
  EXPECT_EQ(fletcher, 1);
  ok(tl_inq_varid(id, "packed", &packed), "packed");
  ok(tl_inq_var_endian(id, packed, &endian), "endian");
  EXPECT_EQ(endian, 2);
  tl_close(id);
}

// Reads the copy with h5py, a reader that shares no code with the library's own interface, so an
// error that the library makes both when writing and when reading cannot hide.
TEST(ToolCopy, EnhancedCopyIsReadByH5py) {
  const std::string original = temp_path("classic"), enhanced = temp_path("enhanced");
  make_classic(original, 0);
  const Outcome copied = telvar_copy("--quiet --format enhanced " + original + " " + enhanced);
  ASSERT_EQ(copied.status, 0) << copied.output;
  // The values h5py must see: those of the original, read with the library.
  std::array<int, 3> row{};
  int id = -1, i = -1;
  ok(tl_open(original.c_str(), TL_READONLY, &id), "open");
  ok(tl_inq_varid(id, "i", &i), "i");
  const std::array<std::size_t, 2> start{1, 0}, count{1, kWidth};
  ok(tl_get_vara_int(id, i, start.data(), count.data(), row.data()), "row");
  tl_close(id);
  // Written the way Python writes a list, so that it can be pasted into the script as a literal.
  // The row comes from the original file because the fixture's fractions, such as -1.9, were
  // converted to integers by the library when stored.
  const std::string expected = "[" + std::to_string(row[0]) + ", " + std::to_string(row[1]) + ", " +
                               std::to_string(row[2]) + "]";
  // The units attribute may come back as bytes or as a string, so both are accepted. The last line
  // is printed only if no assertion failed before it.
  const std::string script =
      "import h5py, sys\n"
      "f = h5py.File(sys.argv[1], 'r')\n"
      "i = f['i'][...]\n"
      "assert i.shape == (7, 3), i.shape\n"
      "assert [int(v) for v in i[1]] == " +
      expected +
      ", list(i[1])\n"
      "assert list(f['s'][...]) == [-32768, 1, 32767]\n"
      "assert float(f['f'][6, 0]) == -999.0\n"
      "assert f['f'].attrs['units'] in (b'm s-1 \"x\"', 'm s-1 \"x\"'), f['f'].attrs['units']\n"
      "print('ok')\n";
  // Passing the script as a file keeps its single and double quotes away from the shell that
  // run_command starts.
  const std::string script_path = temp_path("check") + ".py";
  std::FILE *file = std::fopen(script_path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs(script.c_str(), file);
  std::fclose(file);
  const Outcome read = run_command(std::string(TELVAR_PYTHON) + " " + script_path + " " + enhanced);
  EXPECT_EQ(read.status, 0) << read.output;
  // The output includes standard error, so a warning from Python or h5py fails the test as well.
  EXPECT_EQ(read.output, "ok\n");
}

// ---------------------------------------------------------------------------
// Storage options and subsets
// ---------------------------------------------------------------------------

TEST(ToolCopy, DeflateShuffleAndChunkOptionsReachTheCopy) {
  const std::string original = temp_path("classic"), copied = temp_path("copied");
  make_classic(original, 0);
  CopyOptions o = to_format("enhanced");
  o.deflate = 3;
  o.shuffle = true;
  o.chunks = {"time=2", "x=100"};  // x is 3 long: its chunks cannot be longer
  copy(original, copied, o);
  EXPECT_EQ(describe(original).text, describe(copied).text);
  int id = -1, f = -1, s = -1, c = -1;
  ok(tl_open(copied.c_str(), TL_READONLY, &id), "open");
  ok(tl_inq_varid(id, "f", &f), "f");
  ok(tl_inq_varid(id, "s", &s), "s");
  ok(tl_inq_varid(id, "c", &c), "c");
  int shuffle = 0, deflate = 0, level = 0, storage = -1;
  std::array<std::size_t, 2> chunks{};
  ok(tl_inq_var_deflate(id, f, &shuffle, &deflate, &level), "deflate");
  ok(tl_inq_var_chunking(id, f, &storage, chunks.data()), "chunking");
  EXPECT_EQ((std::array<int, 4>{shuffle, deflate, level, storage}),
            (std::array<int, 4>{1, 1, 3, 0}));
  // f has the dimensions time and x: time=2 is used as given and x=100 is cut down to the
  // dimension's length of 3.
  EXPECT_EQ(chunks, (std::array<std::size_t, 2>{2, 3}));
  // c keeps its whole text rows: only time was named for it.
  ok(tl_inq_var_chunking(id, c, &storage, chunks.data()), "chunking");
  EXPECT_EQ(chunks, (std::array<std::size_t, 2>{2, kText}));
  ok(tl_inq_var_chunking(id, s, &storage, chunks.data()), "chunking");
  EXPECT_EQ(storage, 0);
  // s has one dimension, so only the first entry is set by this query; the second still holds the
  // value left from c.
  EXPECT_EQ(chunks[0], kWidth);
  tl_close(id);

  // --deflate 0 takes compression away.
  const std::string plain = temp_path("plain");
  CopyOptions none;
  none.deflate = 0;
  copy(copied, plain, none);
  ok(tl_open(plain.c_str(), TL_READONLY, &id), "open");
  // f is the id looked up in the first copy. Using it here relies on the second copy defining the
  // variables in the same order.
  ok(tl_inq_var_deflate(id, f, &shuffle, &deflate, &level), "deflate");
  EXPECT_EQ(deflate, 0);
  EXPECT_EQ(shuffle, 1);  // --shuffle can only add the filter
  tl_close(id);
}

TEST(ToolCopy, RecordVariablesGetTheLibrarysDefaultChunks) {
  // Without chunks of its own, an unlimited variable gets the library's
  // default: records of 12 bytes, 64 KiB of them a chunk.
  const std::string original = temp_path("classic"), copied = temp_path("copied");
  make_classic(original, 0);
  copy(original, copied, to_format("enhanced"));
  int id = -1, f = -1, storage = -1;
  std::array<std::size_t, 2> chunks{};
  ok(tl_open(copied.c_str(), TL_READONLY, &id), "open");
  ok(tl_inq_varid(id, "f", &f), "f");
  ok(tl_inq_var_chunking(id, f, &storage, chunks.data()), "chunking");
  // A record of f is 3 floats or 12 bytes, and 65536 / 12 rounds down to 5461 records in a chunk.
  EXPECT_EQ(chunks, (std::array<std::size_t, 2>{65536 / (kWidth * sizeof(float)), kWidth}));
  tl_close(id);
}

TEST(ToolCopy, VarSubsetTakesWhatItNeeds) {
  const std::string original = temp_path("enhanced"), copied = temp_path("copied");
  make_enhanced(original);
  CopyOptions o;
  // One path is given without the leading slash and one with it, and both have to find their
  // variable.
  o.vars = {"obs/pts", "/obs/deep/blobs"};
  copy(original, copied, o);
  const std::string text = describe(copied).text;
  // Besides the two variables, the copy needs the types they use, the dimension n they share,
  // their attributes and those of the groups they are in. None of that is named in the options.
  for (const char *wanted : {"var pts point", "var blobs blob", "type point", "type blob",
                             "dim n 4", "att origin point = {id = 7", "att labels string"})
    EXPECT_NE(text.find(wanted), std::string::npos) << wanted << " in\n" << text;
  // What belongs only to variables left behind has to stay out, down to the dimensions time and
  // step and the type color.
  for (const char *unwanted :
       {"var col", "var rag", "var packed", "dim time", "dim step", "type color"})
    EXPECT_EQ(text.find(unwanted), std::string::npos) << unwanted << " in\n" << text;

  // A classic subset of a classic file keeps its records.
  const std::string classic = temp_path("classic"), part = temp_path("part");
  make_classic(classic, 0);
  CopyOptions just_d;
  just_d.vars = {"d"};
  copy(classic, part, just_d);
  const std::string part_text = describe(part).text;
  EXPECT_NE(part_text.find("dim time 7 unlimited\n"), std::string::npos) << part_text;
  EXPECT_EQ(part_text.find("var f"), std::string::npos) << part_text;
  EXPECT_EQ(part_text.find("dim x"), std::string::npos) << part_text;
}

// ---------------------------------------------------------------------------
// Refusals: before any output is written, naming the object
// ---------------------------------------------------------------------------

struct Refusal {
  // One row of the table of refusals: build defines the input, options sets what the copy is asked
  // for, and message is a piece of the text the exception has to carry. A test case can be added
  // without touching the loop that runs them.
  const char *name;
  std::function<void(int)> build;  // of the enhanced input
  std::function<void(CopyOptions &)> options;
  const char *message;
};

// An empty list of dimensions makes a scalar, for which the library is told 0 dimensions and the
// pointer does not matter.
void one_var(int id, const char *name, int type, const std::vector<int> &dims) {
  int v = -1;
  ok(tl_def_var(id, name, type, static_cast<int>(dims.size()), dims.data(), &v), name);
}

// Returns the new id, so it cannot use a fatal assertion, which is limited to functions that
// return nothing. After a failure the caller gets -1 or whatever the library stored.
int dim(int id, const char *name, std::size_t len) {
  int d = -1;
  EXPECT_EQ(tl_def_dim(id, name, len, &d), TL_OK) << name;
  return d;
}

TEST(ToolCopy, RefusesWhatTheOutputCannotHold) {
  // Makes the option setter for the rows that only choose a format. The inner function keeps the
  // pointer and not a copy of the text, which works because string literals last for the whole
  // program.
  auto format = [](const char *f) { return [f](CopyOptions &o) { o.format = f; }; };
  const std::vector<Refusal> cases = {
      {"group",
       [](int id) {
         int g;
         ok(tl_def_grp(id, "sub", &g), "grp");
       },
       format("classic"),
       "the classic format cannot hold 1 object of the input (--drop-incompatible leaves them "
       "out):\n  group /sub (groups)"},
      {"type",
       [](int id) {
         int t;
         ok(tl_def_opaque(id, 4, "blob", &t), "opaque");
         one_var(id, "v", t, {dim(id, "n", 2)});
       },
       format("enhanced-classic"),
       "\n  user-defined type blob (user-defined types)\n  variable v of type blob (blob values)"},
      {"unlimited",
       [](int id) {
         // t1 is defined before t2, and the message expects the first one to be kept and the
         // second to be refused.
         one_var(id, "a", TL_INT, {dim(id, "t1", TL_UNLIMITED)});
         one_var(id, "b", TL_INT, {dim(id, "t2", TL_UNLIMITED)});
       },
       format("classic"), "unlimited dimension t2 (more than one unlimited dimension; t1 is kept)"},
      {"unsigned", [](int id) { one_var(id, "v", TL_USHORT, {}); }, format("64bit"),
       "the 64bit format cannot hold 1 object of the input (--drop-incompatible leaves them out):\n"
       "  variable v of type ushort (ushort values)"},
      {"int64 attribute",
       [](int id) {
         one_var(id, "v", TL_INT, {});
         // The attribute goes on variable id 0, which is v, the only variable of this file, and
         // not on the file itself. The message shows it as v:big, while a global attribute, as in
         // the next case, appears as :title.
         const long long big = 1;
         ok(tl_put_att_longlong(id, 0, "big", TL_INT64, 1, &big), "att");
       },
       format("classic"), "\n  attribute v:big of type int64 (int64 values)"},
      {"string attribute",
       [](int id) {
         const char *title = "t";
         ok(tl_put_att_string(id, TL_GLOBAL, "title", 1, &title), "att");
       },
       format("enhanced-classic"), "\n  attribute :title of type string (string values)"},
      {"unlimited not first",
       [](int id) {
         // Values within braces are evaluated from left to right, so x is defined first and the
         // unlimited t is the second dimension of v.
         one_var(id, "v", TL_INT, {dim(id, "x", 2), dim(id, "t", TL_UNLIMITED)});
       },
       format("classic"), "variable v (an unlimited dimension other than a variable's first)"},
      {"deflate classic", [](int) {},
       [](CopyOptions &o) {
         o.format = "classic";
         o.deflate = 1;
       },
       "--deflate needs an enhanced output format"},
      {"shuffle classic", [](int) {},
       [](CopyOptions &o) {
         o.format = "64bit";
         o.shuffle = true;
       },
       "--shuffle needs an enhanced output format"},
      {"chunk unknown", [](int id) { dim(id, "x", 2); }, [](CopyOptions &o) { o.chunks = {"y=2"}; },
       "no dimension y in the input"},
      {"chunk malformed", [](int id) { dim(id, "x", 2); },
       [](CopyOptions &o) { o.chunks = {"x=0"}; }, "give DIM=LEN"},
      {"var unknown", [](int id) { one_var(id, "v", TL_INT, {}); },
       [](CopyOptions &o) {
         // v exists and w does not: one good name in the list must not let the copy go ahead
         // without the other.
         o.vars = {"v", "w"};
       },
       "no variable w in the input"},
      {"filter classic", [](int) {},
       [](CopyOptions &o) {
         o.format = "classic";
         o.filters = {"zstd"};
       },
       "--filter needs an enhanced output format"},
      {"filter unknown name", [](int) {}, [](CopyOptions &o) { o.filters = {"zip=3"}; },
       "--filter zip=3: no filter called zip (known: shuffle, deflate=LEVEL"},
      {"filter id 0", [](int) {}, [](CopyOptions &o) { o.filters = {"0"}; }, "no filter called 0"},
      {"filter level out of range", [](int) {}, [](CopyOptions &o) { o.filters = {"zstd=23"}; },
       "--filter zstd=23: the level is -131072 to 22"},
      {"filter level not a number", [](int) {},
       [](CopyOptions &o) { o.filters = {"v:bzip2=fast"}; }, "\"fast\" is not an integer"},
      {"filter value it takes none", [](int) {}, [](CopyOptions &o) { o.filters = {"shuffle=1"}; },
       "this filter takes no value"},
      {"filter zfp without its value", [](int) {},
       [](CopyOptions &o) { o.filters = {"zfp-accuracy"}; }, "give its value: NAME=X"},
      {"filter parameter past 32 bits", [](int) {},
       [](CopyOptions &o) { o.filters = {"lz4=1,4294967296"}; }, "is not a 32-bit value"},
      {"filter of an unknown variable", [](int id) { one_var(id, "v", TL_INT, {dim(id, "x", 2)}); },
       [](CopyOptions &o) { o.filters = {"w:zstd"}; }, "--filter w:zstd: no variable w"},
      {"filter of a variable not copied",
       [](int id) {
         // Here w is in the input but not among the variables asked for, which is a different
         // mistake from naming a variable that does not exist, and has its own message.
         const int x = dim(id, "x", 2);
         one_var(id, "v", TL_INT, {x});
         one_var(id, "w", TL_INT, {x});
       },
       [](CopyOptions &o) {
         o.vars = {"v"};
         o.filters = {"w:zstd"};
       },
       "variable w is not copied"},
      {"filter of a scalar", [](int id) { one_var(id, "s", TL_INT, {}); },
       [](CopyOptions &o) { o.filters = {"s:zstd"}; }, "s is a scalar variable"},
      {"quantize mode unknown", [](int) {}, [](CopyOptions &o) { o.quantize = {"round=3"}; },
       "MODE bitgroom, granularbr or bitround"},
      {"quantize without N", [](int) {}, [](CopyOptions &o) { o.quantize = {"bitround"}; },
       "give MODE=N"},
      {"quantize N of 0", [](int) {}, [](CopyOptions &o) { o.quantize = {"bitgroom=0"}; },
       "N is a number of digits or bits"},
      {"quantize an int variable", [](int id) { one_var(id, "v", TL_INT, {dim(id, "x", 2)}); },
       [](CopyOptions &o) { o.quantize = {"v:bitround=3"}; },
       "v is not a float or double variable"},
  };
  for (const Refusal &c : cases) {
    SCOPED_TRACE(c.name);
    // A directory for each case, so that the list of files at the end shows exactly what this one
    // copy left there.
    const std::string dir = fresh_dir("refusal"), in = dir + "/in.h5", out = dir + "/out";
    make_small_enhanced(in, c.build);
    CopyOptions o;
    o.quiet = true;
    c.options(o);
    // Only a UsageError counts as a refusal. A copy that goes through is reported by the line
    // after the call, and any other exception leaves the test body and is reported by the test
    // framework.
    try {
      run_copy(in, out, o);
      ADD_FAILURE() << "copied";
    } catch (const UsageError &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // The input alone remains: neither an output nor a temporary file may have been made by the
    // time the copy is refused.
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"in.h5"});
  }
}

// The pipeline of one variable of a copy, as "zstd 5, shuffle ...".
std::vector<Filter> pipeline(int id, const char *name) {
  int v = -1;
  EXPECT_EQ(tl_inq_varid(id, name, &v), TL_OK) << name;
  std::size_t n = 0;
  std::array<unsigned, TL_MAX_FILTERS> ids{};
  EXPECT_EQ(tl_inq_var_filter_ids(id, v, &n, ids.data()), TL_OK);
  std::vector<Filter> filters;
  for (std::size_t i = 0; i < n; ++i) {
    // The buffer has to be at least as long as the longest parameter list among the filters under
    // test; the blosc one expected below has seven. It is then cut to the number the library
    // reports, so that filter_text sees real parameters only.
    Filter f{ids[i], std::vector<unsigned>(64)};
    std::size_t count = 0;
    EXPECT_EQ(tl_inq_var_filter_info(id, v, f.id, &count, f.params.data()), TL_OK);
    f.params.resize(count);
    filters.push_back(f);
  }
  return filters;
}

// Joins the filters in the order they are applied, which matters as a pipeline in another order is
// a different one. A variable without filters gives an empty string.
std::string names_of(const std::vector<Filter> &filters) {
  std::string text;
  for (const Filter &f : filters) text += (text.empty() ? "" : ", ") + filter_text(f);
  return text;
}

// --filter replaces the input's pipeline: per variable, else for every
// variable; none takes it away; without --filter a variable keeps the
// input's filters.  --quantize rounds the values of the variables named
// (or of every float and double one) as they are written, also into a
// classic copy, and none stops what the input's attributes record.
TEST(ToolCopy, FilterAndQuantizeOptionsReachTheCopy) {
  const std::string in = temp_path("filters_in"), out = temp_path("filters_out");
  std::vector<float> values(200);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = 1.0f + static_cast<float>(i) / 3.0f;
  make_small_enhanced(in, [&](int id) {
    const int x = dim(id, "x", values.size());
    // Variable ids follow the order of definition: kept is 0, stopped is 5 and ints, defined last,
    // is 6. The calls below use these numbers, so a new name has to go in with care.
    for (const char *name : {"kept", "every", "own", "bare", "rounded", "stopped"})
      one_var(id, name, TL_FLOAT, {x});
    one_var(id, "ints", TL_INT, {x});
    ok(tl_def_var_deflate(id, 0, 1, 1, 2), "kept deflate");
    ok(tl_def_var_filter(id, 0, TL_FILTER_LZ4, 0, nullptr), "kept lz4");
    ok(tl_def_var_fletcher32(id, 0, 1), "kept checksum");
    ok(tl_def_var_quantize(id, 5, TL_QUANTIZE_BITROUND, 10), "stopped quantize");
    ok(tl_enddef(id), "enddef");
    // The loop ends before id 6, as ints is not a float variable and its values are not compared.
    for (int v = 0; v < 6; ++v) ok(tl_put_var_float(id, v, values.data()), "values");
  });
  CopyOptions o;
  o.quiet = true;
  // own is named twice and its two filters add up in the order given. The variables kept and ints
  // are not named, and no filter is given for all variables, so they stay as the input has them.
  o.filters = {"every:zstd=5", "own:shuffle",  "own:blosc-lz4=4",
               "bare:none",    "rounded:zstd", "stopped:bzip2=3"};
  // The entry without a variable applies to each float or double variable that has no entry of its
  // own, so kept ends up with granularbr=2, while ints is passed over without an error.
  o.quantize = {"rounded:bitround=4", "stopped:none", "granularbr=2"};
  o.vars = {"kept", "every", "own", "bare", "rounded", "stopped", "ints"};
  run_copy(in, out, o);
  int id = -1;
  ok(tl_open(out.c_str(), TL_READONLY, &id), "open the copy");
  EXPECT_EQ(names_of(pipeline(id, "kept")), "shuffle, deflate 2, lz4, fletcher32");
  EXPECT_EQ(names_of(pipeline(id, "every")), "zstd 5");
  EXPECT_EQ(names_of(pipeline(id, "own")), "shuffle, blosc (2, 2, 4, 800, 4, 1, 1)");
  EXPECT_EQ(names_of(pipeline(id, "bare")), "");
  EXPECT_EQ(names_of(pipeline(id, "ints")), "");
  int v = -1, mode = -1, nsd = -1;
  std::vector<float> back(values.size());
  ok(tl_inq_varid(id, "rounded", &v), "rounded");
  ok(tl_inq_var_quantize(id, v, &mode, &nsd), "quantize of rounded");
  EXPECT_EQ(std::make_pair(mode, nsd), std::make_pair(TL_QUANTIZE_BITROUND, 4));
  ok(tl_get_var_float(id, v, back.data()), "rounded values");
  // Keeping 4 bits after the leading one makes steps of 1/16 between 1 and 2, and rounding to the
  // nearest is off by at most half a step, or 1/32 of the value. For example 1.3333 becomes
  // 1.3125, which is 0.021 away with 0.042 allowed.
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_LE(std::fabs(back[i] - values[i]), values[i] / 32.0f) << i;
  // The bound above would also hold for values that were not rounded at all, so this makes sure
  // that something has changed.
  EXPECT_NE(back, values);
  ok(tl_inq_varid(id, "stopped", &v), "stopped");
  ok(tl_inq_var_quantize(id, v, &mode, &nsd), "quantize of stopped");
  EXPECT_EQ(mode, TL_NOQUANTIZE);
  ok(tl_inq_varid(id, "kept", &v), "kept");
  ok(tl_inq_var_quantize(id, v, &mode, &nsd), "quantize of kept");
  EXPECT_EQ(std::make_pair(mode, nsd), std::make_pair(TL_QUANTIZE_GRANULARBR, 2));
  ok(tl_close(id), "close");

  // For every variable, but those that have their own.
  const std::string every = temp_path("filters_every");
  CopyOptions e;
  e.quiet = true;
  // A filter for all variables replaces what the input had: kept loses its deflate, lz4 and
  // checksum and has only zstd left. The entry for bare wins over the general one.
  e.filters = {"zstd=1", "bare:none"};
  run_copy(in, every, e);
  ok(tl_open(every.c_str(), TL_READONLY, &id), "open the copy of every variable");
  for (const char *name : {"kept", "every", "ints"})
    EXPECT_EQ(names_of(pipeline(id, name)), "zstd 1");
  EXPECT_EQ(names_of(pipeline(id, "bare")), "");
  ok(tl_close(id), "close");

  // Into a classic copy: the quantization, not the filters.
  const std::string classic = temp_path("filters_classic");
  CopyOptions c;
  c.quiet = true;
  // The input has filters that a classic file cannot store. They are dropped without a refusal,
  // because only filters asked for through the options need an enhanced output.
  c.format = "classic";
  c.quantize = {"every:bitgroom=2"};
  run_copy(in, classic, c);
  ok(tl_open(classic.c_str(), TL_READONLY, &id), "open the classic copy");
  ok(tl_inq_varid(id, "every", &v), "every");
  ok(tl_inq_var_quantize(id, v, &mode, &nsd), "classic quantize");
  EXPECT_EQ(std::make_pair(mode, nsd), std::make_pair(TL_QUANTIZE_BITGROOM, 2));
  ok(tl_get_var_float(id, v, back.data()), "classic values");
  // Two digits allow an error of half a percent. Element 150 is 1 + 150 / 3 = 51, so the copy may
  // be off by 0.255.
  EXPECT_LE(std::fabs(back[150] - values[150]), values[150] * 0.005f);
  ok(tl_close(id), "close the classic copy");
}

// The options as the command takes them; a filter this process cannot use
// fails the copy naming it, leaving no output.
TEST(ToolCopy, FilterOptionsOfTheCommand) {
  const std::string dir = fresh_dir("filter_command"), in = dir + "/in.h5";
  make_small_enhanced(in, [](int id) { one_var(id, "v", TL_DOUBLE, {dim(id, "x", 10)}); });
  const Outcome copied = telvar_copy(
      "--quiet --filter v:zstd=7 --filter v:lz4 --quantize "
      "v:bitround=9 " +
      in + " " + dir + "/out.tvl");
  EXPECT_EQ(copied.status, 0) << copied.output;
  int id = -1, mode = -1;
  ok(tl_open((dir + "/out.tvl").c_str(), TL_READONLY, &id), "open");
  EXPECT_EQ(names_of(pipeline(id, "v")), "zstd 7, lz4");
  ok(tl_inq_var_quantize(id, 0, &mode, nullptr), "quantize");
  EXPECT_EQ(mode, TL_QUANTIZE_BITROUND);
  ok(tl_close(id), "close");
  // The number 300 is well formed, so the options are accepted and the failure comes only when the
  // variable's storage is set up, with status 1. The level x further down is refused while the
  // options are read, with status 2.
  const Outcome missing = telvar_copy("--quiet --filter 300 " + in + " " + dir + "/no.tvl");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("storage of variable v (filter 300): filter 300 is not available"),
            std::string::npos)
      << missing.output;
  const Outcome usage = telvar_copy("--filter v:zstd=x " + in + " " + dir + "/no.tvl");
  EXPECT_EQ(usage.status, 2) << usage.output;
  EXPECT_EQ(files_in(dir), (std::vector<std::string>{"in.h5", "out.tvl"}));
}

// Every object the output cannot hold is named at once; with
// --drop-incompatible each is left out with a note and the rest copied.
TEST(ToolCopy, EveryIncompatibleObjectIsNamedOrLeftOut) {
  const std::string dir = fresh_dir("drop"), in = dir + "/in.h5", out = dir + "/out.tvl";
  make_small_enhanced(in, [](int id) {
    int g = -1;
    ok(tl_def_grp(id, "sub", &g), "grp");
    one_var(g, "inner", TL_INT, {});
    one_var(id, "kept", TL_INT, {dim(id, "n", 2)});
    one_var(id, "u", TL_UINT, {});
    const long long big = 1;
    // Id 0 in the root group is kept: inner was defined earlier but belongs to the group sub,
    // which numbers its variables separately.
    ok(tl_put_att_longlong(id, 0, "big", TL_INT64, 1, &big), "att");
    ok(tl_put_att_text(id, 0, "units", 1, "m"), "att");
  });
  const Outcome refused = telvar_copy("--format classic " + in + " " + out);
  EXPECT_EQ(refused.status, 2);
  // The whole output is compared, so the order counts and nothing may be added. inner has no line
  // of its own, because the group that holds it is already named.
  EXPECT_EQ(refused.output, "telvar: " + in +
                                ": the classic format cannot hold 3 objects of the input "
                                "(--drop-incompatible leaves them out):\n"
                                "  group /sub (groups)\n"
                                "  attribute kept:big of type int64 (int64 values)\n"
                                "  variable u of type uint (uint values)\n");
  EXPECT_EQ(files_in(dir), std::vector<std::string>{"in.h5"});

  // The notes about what is left out have to appear in spite of --quiet, as the copy is then not
  // complete.
  const Outcome dropped =
      telvar_copy("--quiet --drop-incompatible --format classic " + in + " " + out);
  EXPECT_EQ(dropped.status, 0) << dropped.output;
  EXPECT_NE(dropped.output.find("telvar: " + in +
                                ": left out, as the classic format cannot hold it: group /sub"),
            std::string::npos)
      << dropped.output;
  const Described copy = describe(out);
  EXPECT_NE(copy.text.find("kept"), std::string::npos) << copy.text;
  EXPECT_NE(copy.text.find("units"), std::string::npos) << copy.text;
  // The name u is searched for with a space on each side, since the bare letter also occurs in
  // words such as "group" and "units".
  for (const char *gone : {"inner", "big", " u "})
    EXPECT_EQ(copy.text.find(gone), std::string::npos) << gone << "\n" << copy.text;
}

TEST(ToolCopy, CommandReportsRefusalsAsUsageErrors) {
  const std::string dir = fresh_dir("command"), in = dir + "/in.h5", out = dir + "/out.tvl";
  make_enhanced(in);
  const Outcome o = telvar_copy("--format classic " + in + " " + out);
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.output.find("telvar: " + in + ": the classic format cannot hold "), std::string::npos)
      << o.output;
  EXPECT_NE(o.output.find("\n  group /obs (groups)\n"), std::string::npos) << o.output;
  EXPECT_EQ(files_in(dir), std::vector<std::string>{"in.h5"});
  // A missing input is a failure of the run and gives status 1, in contrast to the refusal above,
  // which gives 2.
  const Outcome missing = telvar_copy(dir + "/none.tvl " + out);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("telvar: " + dir + "/none.tvl: cannot be opened: "),
            std::string::npos)
      << missing.output;
}

// ---------------------------------------------------------------------------
// The output file
// ---------------------------------------------------------------------------

// An enhanced file whose variable fails its checksum when read: one byte
// of its stored values is changed.
void make_damaged_enhanced(const std::string &path) {
  constexpr std::size_t kValues = 1024;
  constexpr unsigned kMark = 0x5a5a0000;
  make_small_enhanced(path, [](int id) {
    int v = -1;
    const int n = dim(id, "n", kValues);
    ok(tl_def_var(id, "v", TL_UINT, 1, &n, &v), "v");
    ok(tl_def_var_fletcher32(id, v, 1), "fletcher");
    std::vector<unsigned> values(kValues);
    // Each value is the mark plus its index, so its four bytes are very unlikely to turn up
    // elsewhere in the file. The middle one is 0x5a5a0000 + 512, or 0x5a5a0200.
    for (std::size_t k = 0; k < kValues; ++k) values[k] = kMark + static_cast<unsigned>(k);
    ok(tl_put_var_uint(id, v, values.data()), "data");
  });
  std::vector<unsigned char> bytes = testing::read_file(path);
  const unsigned middle = kMark + kValues / 2;
  // The pattern is taken from memory in the machine's own byte order, and the variable is stored
  // without compression, so its values can be found in the file as they are.
  unsigned char pattern[sizeof middle];
  std::memcpy(pattern, &middle, sizeof middle);
  const auto found = std::search(bytes.begin(), bytes.end(), pattern, pattern + sizeof middle);
  // Leaves the function if the value was not found; the next line changes the byte found, and
  // there is none at the end of the vector.
  ASSERT_NE(found, bytes.end());
  *found ^= 0xff;
  testing::write_file(path, bytes);
}

TEST(ToolCopy, ExistingOutputIsReplacedOnlyWithOverwriteAndOnlyBySuccess) {
  const std::string dir = fresh_dir("overwrite"), in = dir + "/in.tvl", out = dir + "/out.tvl";
  make_classic(in, 0);
  // Four bytes that are no dataset: the existing file is protected whatever it contains, and any
  // change to it is easy to see.
  const std::vector<unsigned char> precious{'k', 'e', 'e', 'p'};
  testing::write_file(out, precious);

  const Outcome refused = telvar_copy("--quiet " + in + " " + out);
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.output.find("output " + out + " exists (give --overwrite"), std::string::npos)
      << refused.output;
  EXPECT_EQ(testing::read_file(out), precious);

  // A copy that fails half way (a checksum of the input's data does not
  // match) leaves the existing file as it was and no temporary file.
  const std::string bad = dir + "/bad.h5";
  make_damaged_enhanced(bad);
  // The damage is found only when the data is read, after the copy has begun its work, so this
  // tests the cleaning up and not the checks made beforehand.
  const Outcome failed = telvar_copy("--quiet --overwrite " + bad + " " + out);
  EXPECT_EQ(failed.status, 1) << failed.output;
  EXPECT_NE(failed.output.find("reading variable v at (0): HDF error (HDF5: "), std::string::npos)
      << failed.output;
  EXPECT_EQ(testing::read_file(out), precious);
  EXPECT_EQ(files_in(dir), (std::vector<std::string>{"bad.h5", "in.tvl", "out.tvl"}));

  const Outcome replaced = telvar_copy("--quiet --overwrite " + in + " " + out);
  EXPECT_EQ(replaced.status, 0) << replaced.output;
  EXPECT_EQ(describe(out).text, describe(in).text);
  EXPECT_EQ(files_in(dir), (std::vector<std::string>{"bad.h5", "in.tvl", "out.tvl"}));
}

// Only a regular file is replaced: the test makes each other kind of node
// itself (a character device only where it may, as root).
TEST(ToolCopy, OnlyRegularFilesAreReplaced) {
  const std::string dir = fresh_dir("nodes"), in = dir + "/in.tvl";
  make_classic(in, 0);
  const std::string copy_text = describe(in).text;
  const std::vector<unsigned char> precious{'k', 'e', 'e', 'p'};
  // One kind of thing that can be in the way at the output path. make creates it and returns false
  // where that is not possible, and a null refusal marks the cases where --overwrite has to
  // succeed.
  struct Node {
    const char *name;
    std::function<bool(const std::string &)> make;  // false: cannot be made here
    const char *refusal;                            // null: the copy is written
  };
  const auto fifo = [](const std::string &p) { return ::mkfifo(p.c_str(), 0600) == 0; };
  const Node nodes[] = {
      {"fifo", fifo, "is a FIFO: only a regular file is replaced"},
      {"socket",
       [](const std::string &p) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // The address has a small fixed array for the path, and the path has to fit with its
         // final zero. A test directory nested too deep therefore skips the case.
         if (fd < 0 || p.size() >= sizeof address.sun_path) return false;
         std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
         // Binding creates the node in the directory, and it stays there after the descriptor is
         // closed.
         const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
         ::close(fd);
         return bound;
       },
       "is a socket"},
      {"device",
       [](const std::string &p) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
       "is a character device"},
      {"directory", [](const std::string &p) { return fs::create_directory(p); }, "is a directory"},
      {"link to a fifo",
       [&](const std::string &p) {
         return fifo(p + ".fifo") && ::symlink((p + ".fifo").c_str(), p.c_str()) == 0;
       },
       "which is a FIFO"},
      {"link to a file",
       [&](const std::string &p) {
         testing::write_file(p + ".target", precious);
         return ::symlink((p + ".target").c_str(), p.c_str()) == 0;
       },
       nullptr},
      {"dangling link",
       [](const std::string &p) { return ::symlink((p + ".target").c_str(), p.c_str()) == 0; },
       nullptr},
  };
  for (const Node &node : nodes) {
    SCOPED_TRACE(node.name);
    const std::string out = fresh_dir("node") + "/out";
    // A node that cannot be made, such as a device without root's rights, is reported and skipped
    // but does not fail the test.
    if (!node.make(out)) {
      std::printf("%s cannot be made here: case skipped\n", node.name);
      continue;
    }
    // symlink_status looks at the link itself and not at what it leads to, so a link that was
    // replaced by a regular file would be noticed.
    const auto type_before = fs::symlink_status(out).type();
    const std::vector<std::string> before = files_in(fs::path(out).parent_path());
    // The run without --overwrite comes first. It has to be refused for each kind of node and to
    // leave the directory as it was, so the list taken before still holds for the second run.
    for (const bool overwrite : {false, true}) {
      const Outcome o =
          telvar_copy(std::string("--quiet ") + (overwrite ? "--overwrite " : "") + in + " " + out);
      EXPECT_EQ(fs::symlink_status(out).type(), type_before) << o.output;
      const bool link = type_before == fs::file_type::symlink;
      // A link is refused without --overwrite even where it leads to a regular file or to nothing.
      // With it, the target decides.
      if (node.refusal != nullptr || (link && !overwrite)) {
        EXPECT_EQ(o.status, 2) << o.output;
        // Without --overwrite a link is described as a link, even one to a FIFO. This choice also
        // keeps a null refusal from being turned into a string, since those cases get here only as
        // links without --overwrite.
        const std::string says = link && !overwrite ? "is a symbolic link" : node.refusal;
        EXPECT_NE(o.output.find(says), std::string::npos) << o.output;
        EXPECT_EQ(files_in(fs::path(out).parent_path()), before);
        continue;
      }
      // The link stays and what it leads to holds the copy.
      EXPECT_EQ(o.status, 0) << o.output;
      // Only the two links without a refusal get this far, and both lead to the path with .target
      // added. For the dangling one the copy has created that file.
      EXPECT_EQ(describe(out + ".target").text, copy_text);
    }
  }
}

// Runs the copy of in into out and interrupts it (SIGTERM) once its
// temporary file is there.  False when the copy ended by itself first.
bool copy_interrupted(const std::string &dir, const std::string &in, const std::string &out) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  // The child becomes the command through execl. If that fails it leaves at once with 127, without
  // running the test program's own cleanup, and the parent sees a copy that ended by itself.
  if (pid == 0) {
    ::execl(TELVAR_COMMAND, TELVAR_COMMAND, "copy", "--quiet", "--deflate", "1", in.c_str(),
            out.c_str(), static_cast<char *>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  bool started = false;
  // Looks about every millisecond, as long as the child is running, for a name that starts with
  // .out.h5.telvar-. The prefix contains the output's file name, so the caller has to use out.h5
  // as its output.
  while (!started && ::waitpid(pid, &status, WNOHANG) == 0) {
    for (const std::string &name : files_in(dir))
      started = started || name.starts_with(".out.h5.telvar-");
    if (!started) ::usleep(1000);
  }
  if (!started) return false;  // reaped: it ended by itself
  ::kill(pid, SIGTERM);
  // The child is waited for before anything is checked, so that its cleanup is over when the
  // caller lists the directory, and no zombie remains.
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  // A copy that ended between the look and the stop is no interruption.
  if (WIFEXITED(status)) return false;
  // The command has to die of the signal itself after cleaning up, so that a shell or script that
  // started it can see that it was interrupted.
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  return true;
}

TEST(ToolCopy, InterruptedCopyLeavesNoFileBehind) {
  const std::string dir = fresh_dir("interrupt"), in = dir + "/in.tvl", out = dir + "/out.h5";
  // Large enough that compressing it takes a good part of a second.
  make_small_enhanced(in, [](int id) {
    // 16 times 2 to the 20th is 16777216 floats, or 64 MiB to compress.
    constexpr std::size_t kValues = std::size_t{16} << 20;
    int v = -1;
    const int n = dim(id, "n", kValues);
    ok(tl_def_var(id, "v", TL_FLOAT, 1, &n, &v), "v");
    std::vector<float> values(kValues);
    for (std::size_t k = 0; k < kValues; ++k) values[k] = static_cast<float>(k % 65521) * 0.37f;
    ok(tl_put_var_float(id, v, values.data()), "data");
  });
  // A machine too busy to see the copy at work before it ends gets
  // another try.
  bool interrupted = false;
  for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
    // An attempt that ended too early has left a finished output. Without removing it the next
    // copy, which does not pass --overwrite, would be refused at once.
    std::filesystem::remove(out);
    interrupted = copy_interrupted(dir, in, out);
    if (!interrupted) continue;
    // Neither the temporary file nor a partial output may remain, only the input.
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"in.tvl"});
  }
  EXPECT_TRUE(interrupted) << "every copy ended before it could be interrupted";
}

TEST(ToolCopy, ProgressGoesToStandardErrorOnlyWhenAsked) {
  const std::string dir = fresh_dir("progress"), in = dir + "/in.tvl";
  make_classic(in, 0);
  // The command writes into a pipe here and not to a terminal, so progress appears only because it
  // is asked for.
  const Outcome shown = telvar_copy("--progress " + in + " " + dir + "/a.tvl");
  EXPECT_EQ(shown.status, 0);
  EXPECT_NE(shown.output.find("100%"), std::string::npos) << shown.output;
  EXPECT_EQ(shown.output.back(), '\n');
  // Not a terminal, or --quiet: nothing.
  EXPECT_EQ(telvar_copy(in + " " + dir + "/b.tvl").output, "");
  const Outcome both = telvar_copy("--progress --quiet " + in + " " + dir + "/c.tvl");
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.output.find("--progress excludes --quiet"), std::string::npos) << both.output;
  // c.tvl is missing from the list, because options that exclude each other are refused before an
  // output is made.
  EXPECT_EQ(files_in(dir), (std::vector<std::string>{"a.tvl", "b.tvl", "in.tvl"}));
}

// Options that take a list take one value each time, so that they may
// follow the operands.
TEST(ToolCopy, OptionsComeInAnyOrder) {
  const std::string dir = fresh_dir("order"), in = dir + "/in.h5", out = dir + "/out.h5";
  make_enhanced(in);
  // The operands stand between options that take lists. If --chunk took as many values as it
  // could, it would swallow the input path. A comma still separates several values given at once,
  // as with --var.
  const Outcome o = telvar_copy("--chunk time=1 --chunk n=2 " + in + " " + out +
                                " --var obs/pts,obs/big --quiet");
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(files_in(dir), (std::vector<std::string>{"in.h5", "out.h5"}));
}

TEST(ToolCopy, ProgressLineShowsBytesRateAndTimeLeft) {
  // Half of the total in 4 seconds is 512 MiB / 4 = 128 MiB a second, and the other 512 MiB need 4
  // seconds more. Half of the bar's 24 places are filled.
  EXPECT_EQ(progress_line(512ull << 20, 1ull << 30, 4.0),
            "[############............]  50%  512.0 MiB / 1.0 GiB  128.0 MiB/s  0:04 left");
  // With nothing to copy the line shows a full bar and 100%, and leaves out the rate and the time
  // left, which would both need a division by zero.
  EXPECT_EQ(progress_line(0, 0, 0.0), "[########################] 100%  0 B / 0 B");
  EXPECT_EQ(byte_text(1536), "1.5 KiB");
}

}  // namespace
}  // namespace telvar::tool
