/*
 * Writes a dataset to a stream as readable text or as JSON. run_dump reads the definitions, turns
 * the requested variables and slices into a Plan, and walks the group tree with either the text or
 * the JSON functions, which share one Context. Attributes are read whole, while variable values
 * come through read_pieces and are formatted as they arrive, so a long array is not held in memory
 * at once. The text gathers in one Output buffer, which passes it to the stream in blocks when the
 * walking functions call spill.
 */
#include "tools/telvar/dump.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "telvar.h"
#include "tools/telvar/error.h"
#include "tools/telvar/model.h"
#include "tools/telvar/pieces.h"
#include "tools/telvar/text.h"
#include "tools/telvar/values.h"

namespace telvar::tool {
namespace {

constexpr std::size_t kPieceBytes = std::size_t{8} << 20;  // values read at a time
constexpr std::size_t kFlushBytes = std::size_t{1} << 16;  // text held before writing
constexpr std::size_t kValuesPerLine = 10;                 // text form, before a row wraps

using Json = nlohmann::ordered_json;

// ---------------------------------------------------------------------------
// The dataset, the output and what is shown.

// Text on its way to the stream, written in blocks.
class Output {
 public:
  explicit Output(std::ostream &os) : os_(os) {}
  // The last block goes out here, so the stream must outlive the Output. Text gathered before an
  // exception is also written when run_dump unwinds.
  ~Output() { flush(); }
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;

  // Callers keep this reference across spill and flush, which empty the string but leave the
  // object in place.
  std::string &text() { return text_; }
  void spill() {
    if (text_.size() >= kFlushBytes) flush();
  }
  void flush() {
    os_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
  }

 private:
  std::ostream &os_;
  std::string text_;
};

struct Chosen {
  std::string slice;  // as given, empty when the whole variable is shown
  Box box;
  std::vector<bool> dropped;  // per axis: given as a single index
};

// What is shown of a variable: the box read, and the lengths of the axes
// shown (those of the box without the axes a single index dropped).
struct Shown {
  Box box;
  std::vector<std::size_t> shape;
};

// Entries are keyed by the address of a Var inside the Dataset, which must therefore stay in place
// while the Plan is used. A variable named without a slice has an entry whose slice is empty, and
// slice_of gives null for it just as for one without an entry.
struct Plan {
  bool all = true;
  std::map<const Var *, Chosen> vars;

  bool shows(const Var &var) const { return all || vars.count(&var) != 0; }
  const Chosen *slice_of(const Var &var) const {
    const auto found = vars.find(&var);
    return found == vars.end() || found->second.slice.empty() ? nullptr : &found->second;
  }
};

struct Context {
  const Dataset &ds;
  const Plan &plan;
  const DumpOptions &options;
  TextStyle style;
  Output &out;
};

// ---------------------------------------------------------------------------
// Variables named on the command line, and slices.

const Var &named_var(const Dataset &ds, const std::string &name, const Group **group) {
  const Var *var = find_var(ds, name, group);
  if (var == nullptr) throw UsageError("no variable \"" + name + "\"");
  return *var;
}

// Empty parts are kept, so n separators give n + 1 parts: "2::3" split at ':' gives "2", "" and
// "3", and an empty text gives one empty part. The slice parser needs this to see fields that were
// left blank.
std::vector<std::string> split(const std::string &text, char separator) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  for (std::size_t at; (at = text.find(separator, begin)) != std::string::npos; begin = at + 1)
    parts.push_back(text.substr(begin, at - begin));
  parts.push_back(text.substr(begin));
  return parts;
}

// A blank text means the fallback. Since the target is unsigned, from_chars takes no sign, so "-1"
// is refused; the test of done.ptr refuses "3x", and a number too large for size_t fails through
// done.ec.
std::size_t parse_count(const std::string &text, std::size_t fallback, const std::string &slice) {
  if (text.empty()) return fallback;
  std::size_t value = 0;
  const auto done = std::from_chars(text.data(), text.data() + text.size(), value);
  if (done.ec != std::errc() || done.ptr != text.data() + text.size())
    throw UsageError("slice " + slice + ": \"" + text + "\" is not an index");
  return value;
}

// One axis of a slice: "i", or "start:stop[:step]" with each part optional;
// stop is exclusive and the box must lie within the axis.
void parse_axis(const std::string &part, std::size_t length, const std::string &slice,
                std::size_t axis, Chosen &chosen) {
  Box &box = chosen.box;
  const std::vector<std::string> fields = split(part, ':');
  if (fields.size() > 3)
    throw UsageError("slice " + slice + ": \"" + part + "\" has too many parts");
  const std::string where = "slice " + slice + ": axis " + std::to_string(axis + 1) +
                            " has length " + std::to_string(length);
  std::size_t start = parse_count(fields[0], 0, slice);
  std::size_t stop = length, step = 1;
  // A lone number picks one position and drops the axis from the shape shown. A lone empty part
  // also has one field but is no index: it keeps start 0, the full length and step 1, which is the
  // whole axis.
  const bool index = fields.size() == 1 && !fields[0].empty();
  if (index) {
    if (start >= length) throw UsageError(where);
    stop = start + 1;
  } else if (fields.size() > 1) {
    stop = parse_count(fields[1], length, slice);
    if (fields.size() == 3) step = parse_count(fields[2], 1, slice);
  }
  // A range may start at the very end of the axis: "4:" on length 4 passes and selects nothing,
  // while the index 4 was refused above.
  if (start > length || stop > length) throw UsageError(where);
  // This has to come before the subtraction that gives the count, which is unsigned and would
  // wrap.
  if (start > stop)
    throw UsageError("slice " + slice + ": axis " + std::to_string(axis + 1) + ": the start " +
                     std::to_string(start) + " passes the stop " + std::to_string(stop));
  // Zero would divide by zero below, and a larger step would not fit the signed stride.
  if (step == 0 || step > static_cast<std::size_t>(PTRDIFF_MAX))
    throw UsageError("slice " + slice + ": the step must be at least 1");
  box.start[axis] = start;
  // Rounds up, so that a last incomplete step still counts: "2:9:3" gives (9 - 2 + 3 - 1) / 3 = 3
  // values, at 2, 5 and 8.
  box.count[axis] = (stop - start + step - 1) / step;
  box.stride[axis] = static_cast<std::ptrdiff_t>(step);
  chosen.dropped[axis] = index;
}

// The parts of a slice, one per axis, as in Python: "..." stands for as
// many whole axes as the other parts leave, and axes past the last part
// are whole.
std::vector<std::string> axis_parts(const std::string &inner, std::size_t axes,
                                    const std::string &slice, const std::string &var_name) {
  // Splitting an empty text would give one empty part, which a scalar has no axis for; with no
  // parts at all, "v[]" means the whole variable for any number of axes.
  std::vector<std::string> parts = inner.empty() ? std::vector<std::string>{} : split(inner, ',');
  const auto ellipsis = std::find(parts.begin(), parts.end(), "...");
  if (ellipsis != parts.end() && std::find(ellipsis + 1, parts.end(), "...") != parts.end())
    throw UsageError("slice " + slice + ": \"...\" is given twice");
  // The ellipsis does not count as an axis given. The check that follows keeps axes - given from
  // wrapping below.
  const std::size_t given = parts.size() - (ellipsis != parts.end());
  if (given > axes)
    throw UsageError("slice " + slice + ": " + var_name + " has " + std::to_string(axes) +
                     (axes == 1 ? " axis" : " axes"));
  if (ellipsis == parts.end()) {
    parts.resize(axes);
  } else {
    // Erasing invalidates the iterator and returns the place where the whole axes belong. For four
    // axes, "0,...,5" has two parts given, so two empty ones go in between: "0", "", "", "5". The
    // ellipsis may also stand for no axis at all.
    const auto at = parts.erase(ellipsis);
    parts.insert(at, axes - given, std::string());
  }
  return parts;
}

void add_slice(const Dataset &ds, const std::string &slice, Plan &plan) {
  const std::size_t open = slice.find('[');
  // The first test also rules out an empty slice, for which back() would be undefined.
  if (open == std::string::npos || open == 0 || slice.back() != ']')
    throw UsageError("slice " + slice + ": expected NAME[start:stop:step,...]");
  const Group *group = nullptr;
  const Var &var = named_var(ds, slice.substr(0, open), &group);
  const std::vector<std::size_t> lengths = var_lengths(group->tlid, var.dimids);
  // The text between the brackets is two characters shorter than what follows the name: for
  // "t[0:5]", size 6 and open 1 give a length of 3, "0:5".
  const std::vector<std::string> parts =
      axis_parts(slice.substr(open + 1, slice.size() - open - 2), lengths.size(), slice, var.name);
  // This finds the entry made for a variable that was also named without a slice, or adds one, so
  // such a variable is shown sliced. A stored slice begins with its bracket and is not empty,
  // which is how a second one is noticed.
  Chosen &chosen = plan.vars[&var];
  if (!chosen.slice.empty()) throw UsageError("slice " + slice + ": a second slice of " + var.name);
  chosen.slice = slice.substr(open);
  chosen.box = Box::whole(lengths);
  chosen.dropped.assign(lengths.size(), false);
  for (std::size_t a = 0; a < parts.size(); ++a) parse_axis(parts[a], lengths[a], slice, a, chosen);
}

Plan make_plan(const Dataset &ds, const DumpOptions &options) {
  Plan plan;
  for (const std::string &name : options.vars) {
    const Group *group = nullptr;
    // The lookup itself is the point: operator[] adds an empty entry, which marks the variable as
    // shown in full.
    plan.vars[&named_var(ds, name, &group)];
  }
  for (const std::string &slice : options.slices) add_slice(ds, slice, plan);
  // Slices add entries too, so a slice given alone limits the dump to its variable. With neither
  // names nor slices everything is shown.
  plan.all = plan.vars.empty();
  return plan;
}

// ---------------------------------------------------------------------------
// Values: attributes read whole, variables in pieces.

void read_att(int tlid, int varid, const Att &att, Values &values) {
  check(tl_get_att(tlid, varid, att.name.c_str(), values.data()), "attribute " + att.name);
}

// What is shown of a variable: its slice, else all of it now.
Shown shown_of(const Context &c, const Group &group, const Var &var) {
  // The box keeps its dropped axes, since the read needs a start and count for each one, while the
  // shape leaves them out: [3,0:5] gives counts {1, 5} and shape {5}.
  Shown shown;
  const Chosen *chosen = c.plan.slice_of(var);
  shown.box = chosen ? chosen->box : Box::whole(var_lengths(group.tlid, var.dimids));
  for (std::size_t a = 0; a < shown.box.count.size(); ++a)
    if (!chosen || !chosen->dropped[a]) shown.shape.push_back(shown.box.count[a]);
  return shown;
}

// Reads the values of box in row-major order, in pieces of bounded size,
// and hands each piece to take (values, how many).
void read_pieces(Context &c, const Group &group, const Var &var, const Box &box,
                 const std::function<void(const Values &, std::size_t)> &take) {
  // The inner max keeps the division defined for a value size of 0, the outer one lets a value
  // larger than kPieceBytes be read alone.
  const std::size_t per_piece =
      std::max<std::size_t>(1, kPieceBytes / std::max<std::size_t>(1, value_size(c.ds, var.type)));
  const std::string doing =
      "reading " + group.full_name + (group.full_name == "/" ? "" : "/") + var.name;
  read_in_pieces(c.ds, group.tlid, var.id, var.type, box, per_piece, doing,
                 [&](const Values &values, const Box &piece) {
                   take(values, piece.elements());
                   c.out.spill();
                 });
}

// Characters written in parts as the bodies of quoted strings, one row at
// a time: trailing NULs are held back so that a string ends at the row's
// last other character, and a UTF-8 sequence cut by a piece waits for the
// rest of it.  The text goes out in small parts, however long the
// row.
class CharRow {
 public:
  // The output gets the bodies of strings here; the quotes around them and the row boundaries are
  // the work of CharRows.
  CharRow(Output &output, bool json) : output_(output), json_(json) {}

  // NULs at the end of a part may turn out to be inside the row, so they are counted and not
  // written yet. After "ab" and two NULs, a part "c" first writes the two as escapes and then c;
  // had the row ended instead, they would be dropped.
  void add(const char *s, std::size_t n) {
    const std::size_t last = trimmed_length(s, n);
    if (last == 0) {
      held_nuls_ += n;
      return;
    }
    put_held_nuls();
    put(s, last);
    held_nuls_ = n - last;
  }

  // Resets the state for the next row. Bytes of an unfinished UTF-8 sequence can get no more
  // company now and are written as they are held, through the same escaping.
  void end() {
    held_nuls_ = 0;
    append_body(carry_.data(), carry_.size());
    carry_.clear();
  }

 private:
  void put(const char *s, std::size_t n) {
    carry_.append(s, n);
    // The part that is ready ends on a character boundary. If a piece stops after the first byte
    // of a two-byte character, that byte stays in carry_ and goes out with the second one.
    const std::size_t ready = carry_.size() - incomplete_utf8_tail(carry_);
    append_body(carry_.data(), ready);
    carry_.erase(0, ready);
  }

  void append_body(const char *s, std::size_t n) {
    if (json_)
      tool::append_json_body(output_.text(), {s, n});
    else
      append_escaped(output_.text(), {s, n});
  }

  void put_held_nuls() {
    if (held_nuls_ == 0) return;
    // Carried bytes came before the NULs and a NUL cannot continue a UTF-8 sequence, so they are
    // written first to keep the order.
    append_body(carry_.data(), carry_.size());
    carry_.clear();
    // Spilling inside the loop keeps a long run of NULs, each of which grows to several
    // characters, from piling up in memory.
    for (; held_nuls_ > 0; --held_nuls_) {
      output_.text() += json_ ? "\\u0000" : "\\0";
      output_.spill();
    }
  }

  Output &output_;
  bool json_;
  std::size_t held_nuls_ = 0;
  std::string carry_;
};

// Rows of row_length characters, each in quotes; calls at_row(true) before
// a row and at_row(false) after it.
class CharRows {
 public:
  CharRows(Output &output, bool json, std::size_t row_length, std::function<void(bool)> at_row)
      : output_(output), row_(output, json), row_length_(row_length), at_row_(std::move(at_row)) {}

  // Parts need not match rows: column_ remembers how far the current row has come, so a row may
  // span several calls and a call several rows. row_length_ must be above zero whenever characters
  // arrive, or the loop would not advance; a last axis of length 0 brings none.
  void add(const char *s, std::size_t n) {
    while (n > 0) {
      if (column_ == 0) {
        at_row_(true);
        output_.text() += '"';
      }
      // The cap of kFlushBytes lets a very long row be spilled along the way.
      const std::size_t run = std::min({n, row_length_ - column_, kFlushBytes});
      row_.add(s, run);
      output_.spill();
      s += run;
      n -= run;
      column_ += run;
      if (column_ == row_length_) {
        row_.end();
        output_.text() += '"';
        at_row_(false);
        column_ = 0;
      }
    }
  }

 private:
  Output &output_;
  CharRow row_;
  std::size_t row_length_, column_ = 0;
  std::function<void(bool)> at_row_;
};

// The characters of an attribute without its trailing NULs.
std::size_t trimmed_length(const Values &values, std::size_t len) {
  return tool::trimmed_length(static_cast<const char *>(values.data()), len);
}

// The row is the last axis shown, not the last axis of the variable: for a character variable
// sliced as [0:3,2] the shape is {3}, and the three characters down the first axis make one
// string. A shape without axes counts as a row of one.
std::size_t row_length(const std::vector<std::size_t> &shape) {
  return shape.empty() ? 1 : shape.back();
}

// ---------------------------------------------------------------------------
// The text form.

std::string tabs(int level) { return std::string(static_cast<std::size_t>(level), '\t'); }

std::string type_word(const Dataset &ds, int type) { return word(type_name(ds, type)); }

void text_att(Context &c, int tlid, int varid, const Att &att, int level) {
  std::string &out = c.out.text();
  out += tabs(level) + type_word(c.ds, att.type) + ' ' + word(att.name) + " =";
  Values values(c.ds, att.type, att.len);
  read_att(tlid, varid, att, values);
  if (att.type == TL_CHAR) {
    out += ' ';
    append_quoted(out, {static_cast<const char *>(values.data()), trimmed_length(values, att.len)});
  }
  // The type test in the condition skips the loop for characters, already written as one string
  // above. An attribute of no values ends after the equals sign.
  for (std::size_t i = 0; att.type != TL_CHAR && i < att.len; ++i) {
    out += i ? ", " : " ";
    append_text(out, c.ds, att.type, values.at(i), c.style);
  }
  out += '\n';
  c.out.spill();
}

void text_dims(Context &c, const Group &g, int level) {
  if (g.dims.empty()) return;
  std::string &out = c.out.text();
  out += tabs(level) + "dimensions:\n";
  for (const Dim &d : g.dims) {
    out += tabs(level + 1) + word(d.name) + " = ";
    if (d.unlimited)
      out += "UNLIMITED (" + std::to_string(d.len) + " currently)\n";
    else
      out += std::to_string(d.len) + '\n';
  }
}

void text_type(Context &c, const Type &t, int level) {
  std::string &out = c.out.text();
  const std::string at = tabs(level);
  switch (t.type_class) {
    case TL_COMPOUND:
      out += at + "compound " + word(t.name) + " {\n";
      for (const Field &f : t.fields) {
        out += at + '\t' + type_word(c.ds, f.type) + ' ' + word(f.name);
        if (!f.shape.empty()) out += '[' + joined(f.shape) + ']';
        out += '\n';
      }
      out += at + "}\n";
      return;
    case TL_ENUM:
      out += at + "enum " + word(t.name) + " of " + type_word(c.ds, t.base) + " {\n";
      for (const Member &m : t.members)
        out += at + '\t' + word(m.name) + " = " + std::to_string(m.value) + '\n';
      out += at + "}\n";
      return;
    case TL_VLEN:
      out += at + "vlen " + word(t.name) + " of " + type_word(c.ds, t.base) + '\n';
      return;
    default:
      out += at + "opaque " + word(t.name) + " of " + counted(t.size, "byte") + "\n";
  }
}

void text_types(Context &c, const Group &g, int level) {
  if (g.types.empty()) return;
  c.out.text() += tabs(level) + "types:\n";
  for (const Type &t : g.types) text_type(c, t, level + 1);
}

// Chunking and filters of an enhanced variable, when it has any: every
// filter of the pipeline, in its order, by name and parameters.
std::string storage_text(const Storage &s) {
  // An empty result makes text_vars leave out the storage line.
  if (!s.chunked && s.filters.empty()) return "";
  std::string text = "storage: ";
  if (s.chunked) {
    text += "chunked (" + joined(s.chunks) + ')';
  } else {
    text += "contiguous";
  }
  for (const Filter &f : s.filters) text += ", " + filter_text(f);
  return text;
}

void text_vars(Context &c, const Group &g, int level) {
  bool any = false;
  for (const Var &v : g.vars) {
    if (!c.plan.shows(v)) continue;
    std::string &out = c.out.text();
    if (!any) out += tabs(level) + "variables:\n";
    // The heading waits for the first variable shown, so a group in which the plan shows none has
    // no empty section.
    any = true;
    out += tabs(level + 1) + type_word(c.ds, v.type) + ' ' + word(v.name);
    // The first dimension brings the opening parenthesis and the line after the loop the closing
    // one; a scalar gets neither.
    for (std::size_t i = 0; i < v.dimids.size(); ++i)
      out += (i ? ", " : "(") + word(c.ds.dim(v.dimids[i]).name);
    out += v.dimids.empty() ? "\n" : ")\n";
    if (const std::string storage = storage_text(v.storage); !storage.empty())
      out += tabs(level + 2) + storage + '\n';
    for (const Att &a : v.atts) text_att(c, g.tlid, v.id, a, level + 2);
  }
}

void text_global_atts(Context &c, const Group &g, int level) {
  if (g.atts.empty()) return;
  c.out.text() += tabs(level) + "attributes:\n";
  for (const Att &a : g.atts) text_att(c, g.tlid, TL_GLOBAL, a, level + 1);
}

// Values of a box, one innermost row a line (wrapped after
// kValuesPerLine values, the continued line ending with a comma), a row of
// characters as one string; a scalar on the line of its name.
void text_values(Context &c, const Group &g, const Var &v, const Shown &shown, int level) {
  const Box &box = shown.box;
  std::string &out = c.out.text();
  // A row begins with the line break and not ends with one, because the break depends on what
  // follows. The final newline after the values closes the last row, or the name's own line when
  // there are no values.
  const std::string row_start = '\n' + tabs(level);
  const bool scalar = shown.shape.empty();
  const std::size_t row = row_length(shown.shape);
  if (v.type == TL_CHAR) {
    CharRows rows(c.out, false, row, [&](bool starts) {
      if (starts) out += scalar ? " " : row_start;
    });
    read_pieces(c, g, v, box, [&](const Values &values, std::size_t n) {
      rows.add(static_cast<const char *>(values.data()), n);
    });
  } else {
    // The column lives outside the callback since a row can continue in the next piece. For a row
    // of 12 values, column 10 ends the line with a comma and goes on one tab deeper, and after the
    // twelfth value the column returns to 0.
    std::size_t column = 0;
    read_pieces(c, g, v, box, [&](const Values &values, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) {
        if (column == 0)
          out += scalar ? " " : row_start;
        else if (column % kValuesPerLine == 0)
          out += ',' + row_start + '\t';
        else
          out += ", ";
        append_text(out, c.ds, v.type, values.at(i), c.style);
        column = column + 1 == row ? 0 : column + 1;
        c.out.spill();
      }
    });
  }
  out += '\n';
}

void text_data(Context &c, const Group &g, int level) {
  bool any = false;
  for (const Var &v : g.vars) {
    if (!c.plan.shows(v)) continue;
    if (!any) c.out.text() += tabs(level) + "data:\n";
    any = true;
    const Chosen *slice = c.plan.slice_of(v);
    c.out.text() += tabs(level + 1) + word(v.name) + (slice ? slice->slice : "") + " =";
    text_values(c, g, v, shown_of(c, g, v), level + 2);
  }
}

// The plan limits variables alone: dimensions, types, attributes and child groups are written even
// where no variable is shown. Children repeat the same order one level deeper, after the group's
// own data.
void text_group(Context &c, const Group &g, int level) {
  text_dims(c, g, level);
  text_types(c, g, level);
  text_vars(c, g, level);
  text_global_atts(c, g, level);
  if (!c.options.header_only) text_data(c, g, level);
  for (const Group &child : g.children) {
    c.out.text() += tabs(level) + "group ";
    append_quoted(c.out.text(), child.name);
    c.out.text() += " {\n";
    text_group(c, child, level + 1);
    c.out.text() += tabs(level) + "}\n";
  }
}

// ---------------------------------------------------------------------------
// The JSON form: definitions made with the JSON library, values written as
// they are read.

// Compact JSON text of j, its strings (names from the file among them)
// escaped as every string the command writes.
void append_dumped(std::string &out, const Json &j) {
  // Strings do not go through the library's dump(), which by default throws on text that is not
  // valid UTF-8. The containers are walked by hand so that nested strings and keys are caught too;
  // an ordered_json keeps its keys in insertion order.
  if (j.is_string()) {
    append_json_string(out, j.get_ref<const std::string &>());
  } else if (j.is_object()) {
    out += '{';
    bool first = true;
    for (const auto &[key, value] : j.items()) {
      if (!first) out += ',';
      first = false;
      append_json_string(out, key);
      out += ':';
      append_dumped(out, value);
    }
    out += '}';
  } else if (j.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < j.size(); ++i) {
      if (i) out += ',';
      append_dumped(out, j[i]);
    }
    out += ']';
  } else {
    out += j.dump();  // numbers, booleans and null
  }
}

// A plain string passed here converts to a Json and comes back quoted and escaped.
std::string dumped(const Json &j) {
  std::string out;
  append_dumped(out, j);
  return out;
}

void json_key(std::string &out, const std::string &key) {
  append_json_string(out, key);
  out += ": ";
}

Json json_dims(const Group &g) {
  Json dims = Json::object();
  // The library turns a braced list of pairs that start with strings into an object, not an array
  // of arrays; the functions below build their objects the same way.
  for (const Dim &d : g.dims) dims[d.name] = {{"length", d.len}, {"unlimited", d.unlimited}};
  return dims;
}

Json json_type(const Dataset &ds, const Type &t) {
  switch (t.type_class) {
    case TL_COMPOUND: {
      Json fields = Json::object();
      for (const Field &f : t.fields)
        fields[f.name] = {
            {"type", type_name(ds, f.type)}, {"offset", f.offset}, {"shape", f.shape}};
      return {{"class", "compound"}, {"size", t.size}, {"fields", fields}};
    }
    case TL_ENUM: {
      Json members = Json::object();
      for (const Member &m : t.members) members[m.name] = m.value;
      return {{"class", "enum"}, {"base", type_name(ds, t.base)}, {"members", members}};
    }
    case TL_VLEN:
      return {{"class", "vlen"}, {"base", type_name(ds, t.base)}};
    default:
      return {{"class", "opaque"}, {"size", t.size}};
  }
}

Json json_types(const Dataset &ds, const Group &g) {
  Json types = Json::object();
  for (const Type &t : g.types) types[t.name] = json_type(ds, t);
  return types;
}

Json json_storage(const Storage &s) {
  Json filters = Json::array();
  for (const Filter &f : s.filters)
    filters.push_back({{"id", f.id}, {"name", filter_name(f.id)}, {"params", f.params}});
  // The conditional needs both sides as Json: chunk lengths for chunked storage and an explicit
  // null otherwise.
  return {{"chunks", s.chunked ? Json(s.chunks) : Json(nullptr)},
          {"deflate", s.deflate_level},
          {"shuffle", s.shuffle},
          {"fletcher32", s.fletcher32},
          {"filters", filters}};
}

void json_atts(Context &c, int tlid, int varid, const std::vector<Att> &atts) {
  std::string &out = c.out.text();
  // The braces are written here even without attributes, so the caller has a complete value in
  // either case.
  out += '{';
  for (std::size_t i = 0; i < atts.size(); ++i) {
    const Att &att = atts[i];
    if (i) out += ", ";
    json_key(out, att.name);
    out += "{\"type\": " + dumped(type_name(c.ds, att.type)) + ", \"value\": ";
    // Values go straight into the output text and are not gathered in a Json first. Characters
    // become one string without trailing NULs; other types become an array, even for a single
    // value.
    Values values(c.ds, att.type, att.len);
    read_att(tlid, varid, att, values);
    if (att.type == TL_CHAR) {
      append_json_string(
          out, {static_cast<const char *>(values.data()), trimmed_length(values, att.len)});
    } else {
      out += '[';
      for (std::size_t v = 0; v < att.len; ++v) {
        if (v) out += ", ";
        append_json(out, c.ds, att.type, values.at(v), c.style);
      }
      out += ']';
    }
    out += '}';
    c.out.spill();
  }
  out += '}';
}

// The values of a box as nested arrays, one level per axis (for characters
// one level fewer: the innermost rows are strings).  Units are values, or
// rows of characters.
class JsonNest {
 public:
  JsonNest(Context &c, const Var &v, const std::vector<std::size_t> &shape)
      : c_(c), chars_(v.type == TL_CHAR) {
    units_ = shape;
    // A row of characters is one string, so its axis gets no brackets. A scalar has no units at
    // all and is written bare.
    if (chars_ && !units_.empty()) units_.pop_back();
    // The units in one element of each axis level: units_below_[a] is the
    // number of units of axis a on.
    units_below_.assign(units_.size(), 1);
    std::size_t n = 1;
    // Products are built from the last axis on: units {2, 3} give units_below_ {6, 3}, so a new
    // outer array starts every 6 units and an inner one every 3.
    for (std::size_t a = units_.size(); a-- > 0;) units_below_[a] = n *= units_[a];
  }

  // Before unit u: a comma, and brackets for the axes that start there.
  void open(std::string &out) {
    std::size_t opens = 0;
    // An axis opens when the unit number is a multiple of its size. With {6, 3}, unit 0 opens two
    // brackets, unit 3 opens one after a comma and line break, and unit 1 just follows a comma.
    for (std::size_t a = 0; a < units_.size(); ++a) opens += unit_ % units_below_[a] == 0;
    if (unit_ > 0) out += opens > 0 ? ",\n" : ", ";
    out.append(opens, '[');
  }
  void close(std::string &out) {
    // The count moves on first, so the test sees the units finished so far: with {6, 3}, one
    // bracket closes after the third unit and two after the sixth.
    ++unit_;
    for (std::size_t a = 0; a < units_.size(); ++a) out += unit_ % units_below_[a] == 0 ? "]" : "";
  }

  // The structure of a box without values: empty arrays, or empty strings
  // for rows of no characters.
  void empty(std::string &out, std::size_t axis = 0) {
    // Only characters get this far: for other types the axis of length 0 ends the recursion
    // earlier. Shape {3, 0} thus gives three empty strings for characters and three empty arrays
    // for numbers.
    if (axis == units_.size()) {
      out += "\"\"";
      return;
    }
    out += '[';
    for (std::size_t i = 0; i < units_[axis]; ++i) {
      if (i) out += ", ";
      empty(out, axis + 1);
      c_.out.spill();
    }
    out += ']';
  }

 private:
  Context &c_;
  bool chars_;
  std::vector<std::size_t> units_, units_below_;
  std::size_t unit_ = 0;
};

void json_values(Context &c, const Group &g, const Var &v, const Shown &shown) {
  const Box &box = shown.box;
  std::string &out = c.out.text();
  JsonNest nest(c, v, shown.shape);
  // A box without values must not reach open and close, whose remainders could divide by a length
  // of 0. It would also bring no callback, and so no brackets.
  if (box.elements() == 0) {
    nest.empty(out);
    return;
  }
  if (v.type == TL_CHAR) {
    // One unit is a whole row, so brackets are opened before its first quote and closed after its
    // last, however many pieces the row came in.
    CharRows rows(c.out, true, row_length(shown.shape), [&](bool starts) {
      if (starts)
        nest.open(out);
      else
        nest.close(out);
    });
    read_pieces(c, g, v, box, [&](const Values &values, std::size_t n) {
      rows.add(static_cast<const char *>(values.data()), n);
    });
    return;
  }
  read_pieces(c, g, v, box, [&](const Values &values, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      nest.open(out);
      append_json(out, c.ds, v.type, values.at(i), c.style);
      nest.close(out);
      c.out.spill();
    }
  });
}

Json json_slice(const Shown &shown) {
  const Box &box = shown.box;
  return {
      {"start", box.start}, {"count", box.count}, {"stride", box.stride}, {"shape", shown.shape}};
}

void json_var(Context &c, const Group &g, const Var &v) {
  std::string &out = c.out.text();
  json_key(out, v.name);
  Json dims = Json::array();
  for (const int id : v.dimids) dims.push_back(c.ds.dim(id).name);
  // Needed even with header_only, because the slice is described there too. The "shape" of the
  // variable gives its full lengths, while the nesting of the data follows the "shape" inside
  // "slice".
  const Shown shown = shown_of(c, g, v);
  out += "{\"type\": " + dumped(type_name(c.ds, v.type)) + ", \"dimensions\": " + dumped(dims) +
         ", \"shape\": " + dumped(var_lengths(g.tlid, v.dimids));
  if (c.ds.enhanced()) out += ", \"storage\": " + dumped(json_storage(v.storage));
  out += ", \"attributes\": ";
  json_atts(c, g.tlid, v.id, v.atts);
  if (c.plan.slice_of(v)) out += ", \"slice\": " + dumped(json_slice(shown));
  if (!c.options.header_only) {
    out += ", \"data\": ";
    json_values(c, g, v, shown);
  }
  out += '}';
}

// Writes the members of an object without its braces. The caller supplies them, which lets
// run_dump put the format before the root group's members and the omitted list after them.
void json_group(Context &c, const Group &g) {
  std::string &out = c.out.text();
  out += "\"dimensions\": " + dumped(json_dims(g)) + ",\n";
  out += "\"types\": " + dumped(json_types(c.ds, g)) + ",\n";
  out += "\"attributes\": ";
  json_atts(c, g.tlid, TL_GLOBAL, g.atts);
  out += ",\n\"variables\": {";
  bool first = true;
  for (const Var &v : g.vars) {
    if (!c.plan.shows(v)) continue;
    out += first ? "\n" : ",\n";
    first = false;
    json_var(c, g, v);
  }
  out += "},\n\"groups\": {";
  for (std::size_t i = 0; i < g.children.size(); ++i) {
    out += i ? ",\n" : "\n";
    json_key(out, g.children[i].name);
    out += "{\n";
    json_group(c, g.children[i]);
    out += '}';
  }
  out += '}';
}

// What the library left out of the dataset, after everything else.
void text_omitted(Context &c) {
  if (c.ds.omitted.empty()) return;
  std::string &out = c.out.text();
  out += "omitted:\n";
  for (const Omitted &o : c.ds.omitted) {
    out += '\t';
    append_quoted(out, o.path);
    out += ": " + printable(o.reason) + "\n";
  }
}

void json_omitted(Context &c) {
  if (c.ds.omitted.empty()) return;
  Json list = Json::array();
  for (const Omitted &o : c.ds.omitted) list.push_back({{"path", o.path}, {"reason", o.reason}});
  // The leading comma is right because json_group has just written "groups". With nothing omitted
  // the key is absent, not an empty list.
  c.out.text() += ",\n\"omitted\": " + dumped(list);
}

TextStyle style_of(const DumpOptions &options) {
  // A precision asked for wins over the exact form that JSON uses otherwise, and applies to both
  // precisions of the style.
  if (options.precision > 0) return {options.precision, options.precision};
  if (options.json) return {0, 0};  // exact
  return {};
}

}  // namespace

void run_dump(const std::string &path, const DumpOptions &options, std::ostream &os) {
  const OpenDataset file(path);
  const Dataset ds = read_definitions(file.id());
  // Names and slices are checked here, before the first text is made, so a bad request throws
  // without leaving output behind.
  const Plan plan = make_plan(ds, options);
  Output out(os);
  Context c{ds, plan, options, style_of(options), out};
  // The dump names the dataset by its file name, without the directories of the path.
  const std::string name = std::filesystem::path(path).filename().string();
  if (options.json) {
    out.text() +=
        "{\"dataset\": " + dumped(name) + ", \"format\": " + dumped(format_name(ds.format)) + ",\n";
    json_group(c, ds.root);
    json_omitted(c);
    out.text() += "}\n";
  } else {
    out.text() += "dataset ";
    append_quoted(out.text(), name);
    out.text() += " format " + format_name(ds.format) + " {\n";
    text_group(c, ds.root, 0);
    text_omitted(c);
    out.text() += "}\n";
  }
}

}  // namespace telvar::tool
