/*
 * Compares two datasets object by object and prints a line for what differs. run_diff opens both
 * files, reads their definitions and hands them to a Differ, which walks the two group trees side
 * by side, pairing objects by name, or takes just the variables asked for. Definitions and
 * attributes are turned into text and compared as text, while variable values are read from both
 * files in the same boxes and compared one by one. Counters in the Differ gather the differences
 * during the walk, so finish must come last: it prints the sum and picks the exit code.
 */
#include "tools/telvar/diff.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "libsrc/common/atomic_types.h"
#include "telvar.h"
#include "tools/telvar/error.h"
#include "tools/telvar/model.h"
#include "tools/telvar/pieces.h"
#include "tools/telvar/text.h"
#include "tools/telvar/values.h"

namespace telvar::tool {
namespace {

// Text of values as compared and shown: the shortest form that reads
// back as the same value.
constexpr TextStyle kExact{0, 0};

// Paths carry no leading slash: a variable t in group /g/h becomes g/h/t, and one in the root
// group stays t.
std::string path_in(const Group &g, const std::string &name) {
  return g.full_name == "/" ? name : g.full_name.substr(1) + "/" + name;
}

// One numeric value, exact for integers of any width.
struct Number {
  // When integer is true, i holds the value; its 128 bits cover both the signed and the unsigned
  // 64-bit range, so the two can be compared without wrapping. d is filled in either way, for
  // comparisons with a float on the other side, and may round a large integer.
  bool integer = true;
  __int128 i = 0;
  double d = 0;
};

template <typename T>
T load(const void *p) {
  // Copying the bytes avoids reading through a pointer of the wrong type or alignment.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

Number number_at(int type, const void *p) {
  switch (type) {
    case TL_FLOAT:
      return {false, 0, static_cast<double>(load<float>(p))};
    case TL_DOUBLE:
      return {false, 0, load<double>(p)};
    // Unsigned 64-bit values have a case of their own because those above the largest long long
    // would not survive the default branch.
    case TL_UINT64: {
      const auto v = load<unsigned long long>(p);
      return {true, static_cast<__int128>(v), static_cast<double>(v)};
    }
    default: {
      const long long v = enum_value(type, p);  // every other integer type
      return {true, v, static_cast<double>(v)};
    }
  }
}

// The tolerance scales with b, so the order of the files matters: with atol 0 and rtol 0.1, a = 9
// and b = 10 are close (1 <= 1), while a = 10 and b = 9 are not (1 > 0.9). Two NaNs count as
// equal, unlike with ==.
bool close_enough(double a, double b, double atol, double rtol) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  // Infinities of the same sign match here, before the next test turns away any other pair with an
  // infinity in it. Without that test an infinite b and a positive rtol would give an infinite
  // bound, which a finite a would pass.
  if (a == b) return true;
  if (std::isinf(a) || std::isinf(b)) return false;
  return std::fabs(a - b) <= atol + rtol * std::fabs(b);
}

// Everything that makes a type what it is, for comparing types of two
// files (their ids differ).
std::string signature(const Dataset &ds, int type) {
  // An id that ds.type does not resolve is described by its name alone. The text of a compound
  // holds its size and field offsets, so the same fields laid out differently count as another
  // type, as do enum members listed in another order.
  const Type *t = ds.type(type);
  if (t == nullptr) return type_name(ds, type);
  std::string s;
  switch (t->type_class) {
    case TL_COMPOUND:
      s = "compound " + t->name + " of " + counted(t->size, "byte") + " {";
      for (const Field &f : t->fields) {
        s += f.name + ": " + signature(ds, f.type) + " at " + std::to_string(f.offset);
        for (const int d : f.shape) s.append("[").append(std::to_string(d)).append("]");
        s += "; ";
      }
      return s + "}";
    case TL_ENUM:
      s = "enum " + t->name + " of " + type_name(ds, t->base) + " {";
      for (const Member &m : t->members) s += m.name + " = " + std::to_string(m.value) + "; ";
      return s + "}";
    case TL_VLEN:
      return "vlen " + t->name + " of " + signature(ds, t->base);
    default:
      return "opaque " + t->name + " of " + counted(t->size, "byte");
  }
}

template <typename T>
std::map<std::string, const T *> by_name(const std::vector<T> &items) {
  // The map points into items, which must outlive it unchanged. Should a name occur twice, the
  // later item wins.
  std::map<std::string, const T *> named;
  for (const T &item : items) named[item.name] = &item;
  return named;
}

// Names in a or in b, in a's order, then b's own.
template <typename T>
std::vector<std::string> names_of_both(const std::vector<T> &a, const std::vector<T> &b) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  // The second part of insert's result tells whether the name was new, so a shared name is taken
  // once: a = {x, y} and b = {z, x} give x, y, z.
  for (const auto *list : {&a, &b})
    for (const T &item : *list)
      if (seen.insert(item.name).second) names.push_back(item.name);
  return names;
}

// Dimension names are part of the text, so var sees (x=3) and (y=3) as different shapes and does
// not go on to compare the values.
std::string shape_text(const Dataset &ds, const Var &v, const std::vector<std::size_t> &lengths) {
  std::string s = "(";
  for (std::size_t i = 0; i < v.dimids.size(); ++i)
    s += (i ? ", " : "") + ds.dim(v.dimids[i]).name + "=" + std::to_string(lengths[i]);
  return s + ")";
}

// Undoes row-major numbering from the last axis: the remainder is the place on that axis, the
// quotient carries on to the axis before. With start {0, 10}, count {2, 3} and index 4, the last
// axis gives 10 + 4 % 3 = 11 and leaves 1, the first gives 0 + 1 % 2 = 1, and the text ends in
// [1,11]. Strides are not applied, which suits the whole-variable boxes that values walks.
std::string position_text(const std::string &name, const Box &piece, std::size_t index) {
  if (piece.count.empty()) return name;
  std::vector<std::size_t> at(piece.count.size());
  for (std::size_t a = at.size(); a-- > 0;) {
    at[a] = piece.start[a] + index % piece.count[a];
    index /= piece.count[a];
  }
  std::string s = name + "[";
  for (std::size_t a = 0; a < at.size(); ++a) s.append(a ? "," : "").append(std::to_string(at[a]));
  return s + "]";
}

class Differ {
 public:
  Differ(const Dataset &a, const Dataset &b, const DiffOptions &options, std::ostream &out)
      : a_(a), b_(b), options_(options), out_(out) {}

  // Every object of the two groups and the groups below them.
  void group(const Group &ga, const Group &gb) {
    dims(ga, gb);
    types(ga, gb);
    atts(ga, TL_GLOBAL, ga.atts, gb, TL_GLOBAL, gb.atts, "global attribute " + prefix(ga));
    const auto va = by_name(ga.vars), vb = by_name(gb.vars);
    for (const std::string &name : names_of_both(ga.vars, gb.vars)) {
      const auto ia = va.find(name), ib = vb.find(name);
      if (ib == vb.end() || ia == va.end()) {
        only_in(ia != va.end(), "variable " + path_in(ga, name));
        continue;
      }
      var(ga, *ia->second, gb, *ib->second);
    }
    // A group found in one file counts as one difference and its contents are not listed. Since
    // groups are paired by name from the root down, ga and gb have the same path, and path_in(ga,
    // name) serves for both.
    const auto ca = by_name(ga.children), cb = by_name(gb.children);
    for (const std::string &name : names_of_both(ga.children, gb.children)) {
      const auto ia = ca.find(name), ib = cb.find(name);
      if (ib == cb.end() || ia == ca.end())
        only_in(ia != ca.end(), "group " + path_in(ga, name));
      else
        group(*ia->second, *ib->second);
    }
  }

  // Only the variables named (NAME or GROUP/NAME).
  void named_vars(const std::vector<std::string> &paths) {
    // Dimensions, types and global attributes are left out on this route. A path missing from both
    // files is an error in the request, while one missing from a single file is a difference.
    for (const std::string &path : paths) {
      const Group *ga = nullptr, *gb = nullptr;
      const Var *va = find_var(a_, path, &ga), *vb = find_var(b_, path, &gb);
      if (va == nullptr && vb == nullptr)
        throw UsageError("no variable " + path + " in either file");
      if (va == nullptr || vb == nullptr)
        only_in(va != nullptr, "variable " + path);
      else
        var(*ga, *va, *gb, *vb);
    }
  }

  // vars_ counts the pairs given to var, so with header_only the line can name many variables
  // beside 0 values compared. values_ includes the differences that were too many to print.
  int finish(const std::string &a, const std::string &b) {
    const std::string files = a + " and " + b;
    if (definitions_ == 0 && values_ == 0) {
      say(files + " are equal: " + counted(vars_, "variable") + ", " + counted(compared_, "value") +
          " compared");
      return kExitOk;
    }
    say(files + " differ: " + std::to_string(definitions_) + " in definitions and attributes, " +
        counted(values_, "value") + " in " + counted(vars_differing_, "variable"));
    return kExitDamaged;
  }

 private:
  static std::string prefix(const Group &g) {
    return g.full_name == "/" ? "" : g.full_name.substr(1) + "/";
  }

  void say(const std::string &line) { out_ << printable(line) << '\n'; }
  void differs(const std::string &line) {
    say(line);
    ++definitions_;
  }
  void only_in(bool in_a, const std::string &what) {
    differs(what + ": only in " + (in_a ? "A" : "B"));
  }
  void both(const std::string &what, const std::string &in_a, const std::string &in_b) {
    if (in_a != in_b) differs(what + ": " + in_a + " in A, " + in_b + " in B");
  }

  void dims(const Group &ga, const Group &gb) {
    const auto da = by_name(ga.dims), db = by_name(gb.dims);
    for (const std::string &name : names_of_both(ga.dims, gb.dims)) {
      const auto ia = da.find(name), ib = db.find(name);
      const std::string what = "dimension " + path_in(ga, name);
      if (ia == da.end() || ib == db.end()) {
        only_in(ia != da.end(), what);
        continue;
      }
      // The text tells unlimited from fixed, so a dimension that changed kind is reported even
      // when its length did not.
      const auto text = [](const Dim &d) {
        return (d.unlimited ? "unlimited, length " : "length ") + std::to_string(d.len);
      };
      both(what, text(*ia->second), text(*ib->second));
    }
  }

  void types(const Group &ga, const Group &gb) {
    const auto ta = by_name(ga.types), tb = by_name(gb.types);
    for (const std::string &name : names_of_both(ga.types, gb.types)) {
      const auto ia = ta.find(name), ib = tb.find(name);
      const std::string what = "type " + path_in(ga, name);
      if (ia == ta.end() || ib == tb.end())
        only_in(ia != ta.end(), what);
      else
        both(what, signature(a_, ia->second->id), signature(b_, ib->second->id));
    }
  }

  // The values of an attribute as text: a string for characters.
  static std::string att_text(const Dataset &ds, int tlid, int varid, const Att &att) {
    Values values(ds, att.type, att.len);
    check(tl_get_att(tlid, varid, att.name.c_str(), values.data()), "attribute " + att.name);
    std::string text;
    // Trailing NULs are cut first, so a text attribute padded with NULs matches the same text
    // without them.
    if (att.type == TL_CHAR) {
      const auto *s = static_cast<const char *>(values.data());
      append_quoted(text, {s, trimmed_length(s, att.len)});
      return text;
    }
    for (std::size_t i = 0; i < att.len; ++i) {
      if (i) text += ", ";
      append_text(text, ds, att.type, values.at(i), kExact);
    }
    return text;
  }

  void atts(const Group &ga, int va, const std::vector<Att> &aa, const Group &gb, int vb,
            const std::vector<Att> &ab, const std::string &owner) {
    const auto na = by_name(aa), nb = by_name(ab);
    for (const std::string &name : names_of_both(aa, ab)) {
      const auto ia = na.find(name), ib = nb.find(name);
      const std::string what = owner + name;
      if (ia == na.end() || ib == nb.end()) {
        only_in(ia != na.end(), what);
        continue;
      }
      const Att &x = *ia->second, &y = *ib->second;
      const std::string sa = signature(a_, x.type), sb = signature(b_, y.type);
      // Attributes of different types count as one difference and their values are not compared.
      // Those of one type are compared by exact text, so atol and rtol have no effect on them.
      if (sa != sb) {
        both(what + " type", sa, sb);
        continue;
      }
      both(what, att_text(a_, ga.tlid, va, x), att_text(b_, gb.tlid, vb, y));
    }
  }

  void var(const Group &ga, const Var &va, const Group &gb, const Var &vb) {
    ++vars_;
    const std::string path = path_in(ga, va.name);
    atts(ga, va.id, va.atts, gb, vb.id, vb.atts, "attribute " + path + ":");
    const std::string sa = signature(a_, va.type), sb = signature(b_, vb.type);
    const bool numbers = is_number_type(va.type) && is_number_type(vb.type);
    if (sa != sb) {
      both("variable " + path + " type", sa, sb);
      if (!numbers) return;  // numbers of other types still compare
    }
    const std::vector<std::size_t> la = var_lengths(ga.tlid, va.dimids);
    const std::vector<std::size_t> lb = var_lengths(gb.tlid, vb.dimids);
    const std::string shape_a = shape_text(a_, va, la), shape_b = shape_text(b_, vb, lb);
    // values reads both files with boxes built from la alone, so it may run only once the shapes
    // are known to agree.
    if (shape_a != shape_b) {
      both("variable " + path + " shape", shape_a, shape_b);
      return;
    }
    if (!options_.header_only) values(ga, va, gb, vb, path, la);
  }

  // Two integers are compared exactly, whatever the tolerances. With a float on either side both
  // values go through double and close_enough, and if either type is not a number type, the exact
  // texts decide.
  bool equal(int ta, const void *pa, int tb, const void *pb) const {
    if (is_number_type(ta) && is_number_type(tb)) {
      const Number x = number_at(ta, pa), y = number_at(tb, pb);
      if (x.integer && y.integer) return x.i == y.i;
      return close_enough(x.d, y.d, options_.atol, options_.rtol);
    }
    std::string sa, sb;
    append_text(sa, a_, ta, pa, kExact);
    append_text(sb, b_, tb, pb, kExact);
    return sa == sb;
  }

  // The values of two variables of one shape, box by box.
  void values(const Group &ga, const Var &va, const Group &gb, const Var &vb,
              const std::string &path, const std::vector<std::size_t> &lengths) {
    // The larger value size sets the piece, so both buffers can hold the same number of values
    // within piece_bytes: for 4 MiB with 4-byte values in A and 8-byte values in B, 4194304 / 8 =
    // 524288 values. The count is cut to the size of the variable but stays at least one.
    const std::size_t size = std::max(value_size(a_, va.type), value_size(b_, vb.type));
    const std::size_t per_piece = std::max<std::size_t>(1, options_.piece_bytes / size);
    const Box box = Box::whole(lengths);
    Values xa(a_, va.type, std::max<std::size_t>(1, std::min(per_piece, box.elements())));
    Values xb(b_, vb.type, xa.count());
    const ChunkCacheBound cache_a(ga.tlid, va.id, xa.value_size());
    const ChunkCacheBound cache_b(gb.tlid, vb.id, xb.value_size());
    std::size_t found = 0;
    static const std::size_t kZero = 0, kOne = 1;  // start and count of a scalar
    for_each_piece(box, xa.count(), [&](const Box &piece) {
      xa.clear();
      xb.clear();
      // A scalar has no axes, so its vectors are empty and data() may be null; the two constants
      // stand in for them.
      const bool scalar = piece.count.empty();
      const std::size_t *start = scalar ? &kZero : piece.start.data();
      const std::size_t *count = scalar ? &kOne : piece.count.data();
      check(tl_get_vara(ga.tlid, va.id, start, count, xa.data()), "reading " + path + " of A");
      check(tl_get_vara(gb.tlid, vb.id, start, count, xb.data()), "reading " + path + " of B");
      const std::size_t n = piece.elements();
      compared_ += n;
      for (std::size_t i = 0; i < n; ++i) {
        if (equal(va.type, xa.at(i), vb.type, xb.at(i))) continue;
        // found goes on counting past max_shown, which limits just the printing: with max_shown 10
        // and 13 differences, ten lines appear and the closing line speaks of 3 more.
        if (found++ < options_.max_shown) {
          std::string line = position_text(path, piece, i);
          line += ": ";
          append_text(line, a_, va.type, xa.at(i), kExact);
          line += " in A, ";
          append_text(line, b_, vb.type, xb.at(i), kExact);
          say(line + " in B");
        }
      }
    });
    if (found > options_.max_shown) {
      const std::size_t more = found - options_.max_shown;
      say(path + ": " + counted(more, "more value") + (more == 1 ? " differs" : " differ"));
    }
    values_ += found;
    vars_differing_ += found > 0;
  }

  const Dataset &a_, &b_;
  const DiffOptions &options_;
  std::ostream &out_;
  std::size_t definitions_ = 0, values_ = 0, vars_ = 0, vars_differing_ = 0, compared_ = 0;
};

}  // namespace

int run_diff(const std::string &a, const std::string &b, const DiffOptions &options,
             std::ostream &out) {
  // The path is put before the message to show which of the two files failed; the status is passed
  // on unchanged.
  const auto open = [](const std::string &path) {
    try {
      return std::make_unique<OpenDataset>(path);
    } catch (const Failure &e) {
      throw Failure(path + ": " + e.what(), e.status());
    }
  };
  const auto held_a = open(a), held_b = open(b);
  const OpenDataset &fa = *held_a, &fb = *held_b;
  // Attributes and values are read through these files during the walk, so both stay open until
  // finish has returned.
  const Dataset da = read_definitions(fa.id()), db = read_definitions(fb.id());
  Differ differ(da, db, options, out);
  if (options.vars.empty())
    differ.group(da.root, db.root);
  else
    differ.named_vars(options.vars);
  return differ.finish(a, b);
}

}  // namespace telvar::tool
