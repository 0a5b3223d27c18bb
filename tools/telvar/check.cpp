/*
 * Checks a dataset by reading its definitions and values through the library and, for classic
 * formats, by parsing the header a second time on its own to compare the layout with the file's
 * size. run_check drives one Checker: a file marked as unfinished goes first through one of two
 * repair paths, then the file is opened, walked group by group and summed up. The header parser
 * serves both the layout check and the verdict on a version byte of 0. Problems inside the header
 * travel as HeaderError, become findings or reasons in text, and the count of findings decides the
 * exit code.
 */
#include "tools/telvar/check.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "libsrc/common/atomic_types.h"
#include "telvar.h"
#include "tools/telvar/error.h"
#include "tools/telvar/pieces.h"
#include "tools/telvar/text.h"

namespace telvar::tool {
namespace {

// ---------------------------------------------------------------------------
// The classic header, read by the command itself: the library refuses a
// file whose version byte is 0 and does not show where variables lie.
// The file is hostile input: every count and length is checked against
// the bytes left before it is used, and only what the layout needs is
// kept (names, and per variable its place and size).
// ---------------------------------------------------------------------------

// Why a header cannot be taken as it stands.
class HeaderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Each of the header's three lists opens with its own tag; read_list_head compares it with the one
// the caller expects.
constexpr int kTagDimension = 10, kTagVariable = 11, kTagAttribute = 12;
// The largest number a 4-byte size field can hold. A variable with more bytes than this has this
// value in its header instead of its true size, see read_var.
constexpr std::uint64_t kSizeFieldMax = 4294967295u;

// Closes the handle when the scope ends, also by an exception. A null handle is skipped, which
// write_version_byte relies on after closing the file itself.
struct File {
  std::FILE *f = nullptr;
  ~File() {
    if (f) std::fclose(f);
  }
};

// Seeks to the end for the size and then back to the start. ftello gives -1 on failure, so the
// sign is tested before the cast to unsigned.
std::uint64_t file_size(std::FILE *f) {
  if (fseeko(f, 0, SEEK_END) != 0) throw Failure("cannot find the file's size");
  const off_t size = ftello(f);
  if (size < 0 || fseeko(f, 0, SEEK_SET) != 0) throw Failure("cannot find the file's size");
  return static_cast<std::uint64_t>(size);
}

// A cursor over the file's bytes that never passes its end.
class HeaderInput {
 public:
  HeaderInput(std::FILE *f, std::uint64_t size) : f_(f), size_(size) {}

  std::uint64_t position() const { return pos_; }
  // Cannot wrap below 0, because need() keeps pos_ at or under size_.
  std::uint64_t remaining() const { return size_ - pos_; }

  // The bounds are tested before fread and the position moves only after a full read. A length of
  // 0, as for an empty name, does not touch the file.
  void read(void *dst, std::size_t n) {
    need(n);
    if (n && std::fread(dst, 1, n, f_) != n) throw HeaderError("the file cannot be read");
    pos_ += n;
  }
  // Seeks to an absolute position taken from pos_, not relative to where the handle stands, so the
  // first skip also sets a handle right that an earlier parse left elsewhere.
  void skip(std::uint64_t n) {
    need(n);
    pos_ += n;
    if (fseeko(f_, static_cast<off_t>(pos_), SEEK_SET) != 0)
      throw HeaderError("the file cannot be read");
  }
  std::uint64_t size_field() { return big_endian(4); }
  // The same four bytes as size_field but signed: FF FF FF FF is -1 here and 4294967295 there.
  std::int64_t int_field() { return static_cast<std::int32_t>(big_endian(4)); }
  // A 4-byte offset is sign-extended from 32 bits, so 80 00 00 00 becomes -2147483648 and read_var
  // can refuse it as negative instead of taking it for a large offset.
  std::int64_t offset(std::size_t width) {
    const std::uint64_t v = big_endian(width);
    return width == 4 ? static_cast<std::int32_t>(v) : static_cast<std::int64_t>(v);
  }

 private:
  // Compares with the bytes left instead of adding n to pos_, so a huge n cannot overflow the sum
  // and slip through.
  void need(std::uint64_t n) const {
    if (n > remaining())
      throw HeaderError("the header runs past the end of the file (at byte " +
                        std::to_string(pos_) + ")");
  }
  // Puts the most significant byte first: 00 00 01 02 gives 1 * 256 + 2 = 258. The width may be at
  // most 8, the size of the buffer.
  std::uint64_t big_endian(std::size_t width) {
    std::array<unsigned char, 8> b{};
    read(b.data(), width);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = v << 8 | b[i];
    return v;
  }

  std::FILE *f_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
};

// Gives 8 for 5, 8 for 8 and 0 for 0. The sum would wrap just below 2^64; the callers pass bounded
// names, attribute sizes from a 32-bit count, or products capped at INT64_MAX.
std::uint64_t round_up4(std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; }

// Bytes of one value of a classic type in the file: the width of its C
// type in the table of types.
std::uint64_t external_size(std::int64_t type) { return atomic_type_size(static_cast<int>(type)); }

// Values narrower than 4 bytes are padded to a multiple of 4.
bool padded_type(std::int64_t type) { return external_size(type) < 4; }

// Later size calculations look the type up in the table, so a code that is not classic must stop
// here. The range test comes before the cast to int.
std::int64_t read_type(HeaderInput &in, const std::string &owner) {
  const std::int64_t type = in.int_field();
  if (!std::in_range<int>(type) || !is_classic_type(static_cast<int>(type)))
    throw HeaderError(owner + " has the type code " + std::to_string(type));
  return type;
}

// Names are stored padded to a multiple of 4: a name of 5 bytes takes 8, all 8 are read to keep
// the cursor aligned, and the string is then cut to 5. The length is tested before the string is
// allocated.
std::string read_name(HeaderInput &in) {
  const std::uint64_t nchars = in.size_field();
  if (nchars > TL_MAX_NAME) throw HeaderError("a name of " + std::to_string(nchars) + " bytes");
  std::string name(static_cast<std::size_t>(round_up4(nchars)), '\0');
  in.read(name.data(), name.size());
  name.resize(static_cast<std::size_t>(nchars));
  return name;
}

// A list's count: 0 for the absent form, else checked against the format's
// limit and against what the rest of the file can hold.
std::uint64_t read_list_head(HeaderInput &in, std::int64_t tag, const char *what,
                             std::uint64_t limit, std::uint64_t min_element) {
  const std::int64_t stored = in.int_field();
  const std::uint64_t count = in.size_field();
  // With a count of 0 the tag is not looked at.
  if (count == 0) return 0;
  if (stored != tag)
    throw HeaderError(std::string("the list of ") + what + " has the tag " +
                      std::to_string(stored));
  // min_element is the size of the smallest possible element, so 100 bytes left with 12 per
  // element allow 8 at most. This bounds the callers' loops and vectors by the file's real size.
  if (count > limit || count > in.remaining() / min_element)
    throw HeaderError(std::to_string(count) + " " + what + " cannot be in this file");
  return count;
}

// Attribute values are passed over, not read; the cursor must still cross them to reach what
// follows. The minimum of 12 is three 4-byte fields: name length, type and value count.
void skip_attributes(HeaderInput &in, const std::string &owner) {
  const std::uint64_t count = read_list_head(in, kTagAttribute, "attributes", TL_MAX_ATTRS, 12);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string name = read_name(in);
    const std::int64_t type = read_type(in, "attribute " + owner + name);
    const std::uint64_t nelems = in.size_field();
    in.skip(round_up4(nelems * external_size(type)));  // nelems < 2^32: no overflow
  }
}

struct ClassicVar {
  std::string name;
  bool record = false;
  // For a record variable this is the place of its part of the first record.
  std::uint64_t begin = 0;
  std::uint64_t len = 0;     // bytes in the file (of one record), padded to 4
  // Differs from len only for types narrower than 4 bytes; derive_layout needs it when there is a
  // single record variable.
  std::uint64_t packed = 0;  // the same unpadded
};

// parse_classic fills in the fields up to vars, and derive_layout computes the rest from them.
struct ClassicLayout {
  int version = 0;
  std::uint64_t file_size = 0;
  std::uint64_t numrecs = 0;
  std::uint64_t header_size = 0;
  std::vector<ClassicVar> vars;
  std::uint64_t fixed_end = 0;  // end of the last fixed-size variable (header_size: none)
  std::uint64_t begin_rec = 0, recsize = 0;
  bool has_records = false;
  std::uint64_t records_end = 0;

  // Where the file's data ends by its header.
  std::uint64_t data_end() const { return has_records ? records_end : fixed_end; }
};

// Results are held to INT64_MAX, not just to 64 unsigned bits, because file offsets are signed.
std::uint64_t checked_product(std::uint64_t a, std::uint64_t b, const std::string &what) {
  std::uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r) || r > static_cast<std::uint64_t>(INT64_MAX))
    throw HeaderError(what + " is larger than any file");
  return r;
}

std::uint64_t checked_sum(std::uint64_t a, std::uint64_t b, const std::string &what) {
  std::uint64_t r = 0;
  if (__builtin_add_overflow(a, b, &r) || r > static_cast<std::uint64_t>(INT64_MAX))
    throw HeaderError(what + " is larger than any file");
  return r;
}

// Reads one variable in the order the header stores it: name, dimension ids, attributes, type,
// size, offset. dims holds the lengths by dimension id, with 0 for the record dimension.
ClassicVar read_var(HeaderInput &in, const std::vector<std::uint64_t> &dims,
                    std::size_t sizeof_off_t) {
  ClassicVar var;
  var.name = read_name(in);
  const std::string what = "variable " + var.name;
  const std::uint64_t ndims = in.size_field();
  // Each id takes 4 bytes, so the count is held against the bytes left before the loop runs. As
  // ndims came from a 4-byte field, the product cannot overflow.
  if (ndims > TL_MAX_VAR_DIMS || 4 * ndims > in.remaining())
    throw HeaderError(what + " has " + counted(ndims, "dimension"));
  // Starting at 1 gives a scalar, which has no dimensions, one value.
  std::uint64_t product = 1;
  for (std::uint64_t i = 0; i < ndims; ++i) {
    const std::int64_t id = in.int_field();
    if (id < 0 || static_cast<std::uint64_t>(id) >= dims.size())
      throw HeaderError(what + " names the dimension id " + std::to_string(id) +
                        ", which is not defined");
    const std::uint64_t len = dims[static_cast<std::size_t>(id)];
    if (len == 0 && i > 0) throw HeaderError(what + " has the record dimension past its first");
    // The record dimension stays out of the product, so the sizes are those of one record. With
    // dimensions (record, 3, 5) and 2-byte values the product is 15, packed is 30 and len is 32.
    if (len == 0)
      var.record = true;
    else
      product = checked_product(product, len, what);
  }
  skip_attributes(in, var.name + ":");
  const std::int64_t type = read_type(in, what);
  const std::uint64_t stated = in.size_field();
  const std::int64_t begin = in.offset(sizeof_off_t);
  if (begin < 0) throw HeaderError(what + " begins at the offset " + std::to_string(begin));
  var.begin = static_cast<std::uint64_t>(begin);
  var.packed = checked_product(product, external_size(type), what);
  var.len = padded_type(type) ? round_up4(var.packed) : var.packed;
  // The stored size must agree with the one computed from the shape, capped to what the field can
  // hold: a variable of 5368709120 bytes must state 4294967295.
  if (stated != std::min(var.len, kSizeFieldMax))
    throw HeaderError(what + ": the header gives its size as " + counted(stated, "byte") +
                      ", its shape makes " + std::to_string(var.len));
  // The result is not needed, only the check: derive_layout and cut_short add begin and len
  // without testing for overflow.
  checked_sum(var.begin, var.len, what);
  return var;
}

// Places the variables as the library does, refusing overlaps and data
// inside the header.
void derive_layout(ClassicLayout &layout) {
  // Without fixed-size variables the fixed part ends where the header does.
  layout.fixed_end = layout.header_size;
  const ClassicVar *last_fixed = nullptr;
  for (const ClassicVar &var : layout.vars) {
    if (var.begin < layout.header_size)
      throw HeaderError("variable " + var.name + " begins at byte " + std::to_string(var.begin) +
                        ", inside the header of " + std::to_string(layout.header_size) + " bytes");
    if (var.record) continue;
    // Each fixed-size variable is compared with the one defined before it, so offsets must rise in
    // definition order. Gaps between variables are accepted.
    if (last_fixed && var.begin < layout.fixed_end)
      throw HeaderError("variables " + last_fixed->name + " and " + var.name + " overlap");
    layout.fixed_end = var.begin + var.len;
    last_fixed = &var;
  }
  // A second pass, because the start of the records is held against the final fixed_end, and a
  // record variable may be defined before the last fixed-size one.
  const ClassicVar *last_record = nullptr;
  std::size_t record_vars = 0;
  for (const ClassicVar &var : layout.vars) {
    if (!var.record) continue;
    if (!last_record) {
      layout.begin_rec = var.begin;
      if (var.begin < layout.fixed_end)
        throw HeaderError("the records begin at byte " + std::to_string(var.begin) +
                          ", before the end of the fixed-size variables at " +
                          std::to_string(layout.fixed_end));
    } else if (var.begin < last_record->begin + last_record->len) {
      throw HeaderError("variables " + last_record->name + " and " + var.name + " overlap");
    }
    layout.recsize = checked_sum(layout.recsize, var.len, "a record");
    last_record = &var;
    ++record_vars;
  }
  layout.has_records = last_record != nullptr;
  if (!layout.has_records) return;
  // A lone record variable has no padding between its records. With one 2-byte value per record,
  // ten records take 20 bytes, where the padded len would make 40.
  if (record_vars == 1) layout.recsize = last_record->packed;
  // With no records yet this equals begin_rec, so the data ends where the first record would
  // start.
  layout.records_end =
      checked_sum(layout.begin_rec, checked_product(layout.numrecs, layout.recsize, "the records"),
                  "the records");
}

// Reads the whole header as the given version (whatever its version byte
// says).
ClassicLayout parse_classic(std::FILE *f, std::uint64_t size, int version) {
  HeaderInput in(f, size);
  ClassicLayout layout;
  layout.version = version;
  layout.file_size = size;
  // Being the first move, this skip also puts the handle at byte 4 when judge_unmarked_header
  // parses the same open file a second time.
  in.skip(4);  // magic and version byte, looked at by the caller
  layout.numrecs = in.size_field();
  const std::uint64_t ndims = read_list_head(in, kTagDimension, "dimensions", TL_MAX_DIMS, 8);
  // A dimension's id is its position in this list, so the entries must keep the header's order.
  std::vector<std::uint64_t> dims;
  for (std::uint64_t i = 0; i < ndims; ++i) {
    read_name(in);
    dims.push_back(in.size_field());
  }
  skip_attributes(in, "");
  // The 28 bytes are the smallest variable: name length 4, dimension count 4, empty attribute list
  // 8, type 4, size 4 and a 4-byte offset.
  const std::uint64_t nvars = read_list_head(in, kTagVariable, "variables", TL_MAX_VARS, 28);
  // The version matters to the parse only through the width of the variables' offsets.
  const std::size_t sizeof_off_t = version == 2 ? 8 : 4;
  for (std::uint64_t i = 0; i < nvars; ++i) layout.vars.push_back(read_var(in, dims, sizeof_off_t));
  // The cursor stands just past the last variable, which is the header's size; derive_layout needs
  // it, so it must be set first.
  layout.header_size = in.position();
  derive_layout(layout);
  return layout;
}

File open_file(const std::string &path, const char *mode) {
  File file{std::fopen(path.c_str(), mode)};
  if (!file.f) throw Failure(std::string("cannot open the file: ") + std::strerror(errno));
  return file;
}

const char *version_name(int version) { return version == 2 ? "64bit" : "classic"; }

std::string bytes_text(std::uint64_t n) { return counted(n, "byte"); }

// An empty string means an exact fit. This is stricter than cut_short, which accepts a file longer
// than its layout, because here the answer decides whether the file gets written to.
std::string layout_misfit(const ClassicLayout &layout) {
  const std::uint64_t end = layout.data_end();
  if (layout.file_size == end) return {};
  if (layout.file_size < end)
    return "the file is " + bytes_text(end - layout.file_size) + " shorter than its layout";
  // Data moved towards the end of the file by a change of definitions
  // makes the file longer than the header of before the change says: its
  // header no longer describes the bytes.
  return "the file is " + bytes_text(layout.file_size - end) +
         " longer than its layout (data may have been moved)";
}

// Overwrites the one byte after the three bytes of magic. The mode "r+b" keeps the rest of the
// file, where "wb" would empty it.
void write_version_byte(const std::string &path, int version) {
  File file = open_file(path, "r+b");
  const auto byte = static_cast<unsigned char>(version);
  if (fseeko(file.f, 3, SEEK_SET) != 0 || std::fwrite(&byte, 1, 1, file.f) != 1 ||
      std::fflush(file.f) != 0)
    throw Failure(std::string("cannot write the version byte: ") + std::strerror(errno));
  // Closed by hand because fclose can report a late write error that the destructor would drop.
  // The handle is cleared before the throw, so it is not closed twice.
  const int closed = std::fclose(file.f);
  file.f = nullptr;
  if (closed != 0)
    throw Failure(std::string("cannot write the version byte: ") + std::strerror(errno));
}

// ---------------------------------------------------------------------------
// The walk over a dataset
// ---------------------------------------------------------------------------

// Bytes of values read at once, and the largest single value or attribute
// that is read at all.
constexpr std::size_t kPieceBytes = std::size_t{4} << 20;
// Larger than kPieceBytes, so one value can exceed a piece; values() then reads a single value at
// a time.
constexpr std::size_t kMaxValueBytes = std::size_t{16} << 20;
constexpr std::size_t kMaxAttributeBytes = std::size_t{256} << 20;

// Ends the reading of one variable early (the value budget is spent).
struct BudgetSpent {};

// Holds the counts and the report for one run. A finding makes the file damaged, a note only
// informs. The two repair methods return whether the file can now be opened, dataset() does the
// walk, and summary() comes last because it turns the counts into the exit code.
class Checker {
 public:
  Checker(const std::string &path, const CheckOptions &options, std::ostream &report,
          const ValueVisitor &visit)
      : path_(path), options_(options), report_(report), visit_(visit) {}

  void finding(const std::string &what) {
    note(what);
    ++problems_;
  }
  // Names from the file reach the terminal escaped.
  void note(const std::string &what) { report_ << printable(path_ + ": " + what) << '\n'; }

  // A change of definitions that a crash interrupted while it moved data,
  // with its journal beside the file; true when it was finished.
  bool interrupted_change() {
    const std::string state = "a change of definitions was interrupted while it moved data";
    if (!options_.repair) {
      finding(state + ": --repair finishes it from its journal");
      return false;
    }
    if (const int status = tl_recover(path_.c_str()); status != TL_OK) {
      finding(state + "; finishing it failed: " + tl_strerror(status));
      return false;
    }
    // A note and not a finding, so a repaired file that passes the rest of the check still ends as
    // sound.
    note("repaired: the interrupted change of definitions was finished from its journal");
    return true;
  }

  // The version byte of a file whose header rewrite was interrupted; true
  // when the file is fit to be opened afterwards.
  bool unmarked_header() {
    // Judging only reads the file, so the same verdict serves with and without --repair.
    const RepairVerdict verdict = judge_unmarked_header(path_);
    const std::string state = "the version byte is 0: a header rewrite was interrupted";
    if (verdict.version == 0) {
      finding(state + "; the header cannot be restored (" + verdict.reason + ")" +
              (options_.repair ? "; the file is left as it was" : ""));
      return false;
    }
    if (!options_.repair) {
      finding(state + "; the header is whole (" + version_name(verdict.version) +
              "): --repair restores it");
      return false;
    }
    write_version_byte(path_, verdict.version);
    int id = -1;
    // Tries the library on the restored file at once; if it refuses, the byte goes back to 0 and
    // the file is as it was before.
    if (tl_open(path_.c_str(), TL_READONLY, &id) != TL_OK) {
      write_version_byte(path_, 0);
      finding(state +
              "; restoring the version byte did not make the file open, so it is put "
              "back to 0");
      return false;
    }
    // run_check opens the file again for the walk, so this trial handle is not kept.
    tl_close(id);
    note("repaired: the version byte of the interrupted header rewrite is restored to " +
         std::to_string(verdict.version) + " (" + version_name(verdict.version) +
         "); nothing else was changed");
    return true;
  }

  void dataset(int id) {
    // Declared outside the try block so that the definitions outlive it, while only failures of
    // read_definitions are reported as such.
    std::optional<Dataset> ds;
    try {
      ds.emplace(read_definitions(id));
    } catch (const std::exception &e) {
      finding(std::string("definitions: ") + e.what());
      return;
    }
    // The reading helpers reach the definitions through this pointer to a local, so it is valid
    // only during this call and is cleared at the end.
    ds_ = &*ds;
    // What the data model has no form for is not damage: the file keeps it.
    for (const Omitted &o : ds->omitted) note("left out " + o.path + ": " + o.reason);
    omitted_ = ds->omitted.size();
    group(ds->root);
    if (!ds->enhanced()) classic_layout(ds->format);
    ds_ = nullptr;
  }

  int summary() {
    if (problems_ == 0) {
      note("sound: " + counted(vars_, "variable") + ", " + counted(atts_, "attribute") + ", " +
           counted(values_, "value") + " read" +
           (omitted_ ? ", " + counted(omitted_, "object") + " left out" : ""));
      return kExitOk;
    }
    note("damaged: " + counted(problems_, "problem"));
    return kExitDamaged;
  }

 private:
  // Turns "/a/b" into "a/b/" and the root into nothing, ready to stand before a variable's or
  // attribute's name.
  static std::string prefix(const Group &g) {
    return g.full_name == "/" ? "" : g.full_name.substr(1) + "/";
  }

  void group(const Group &g) {
    attributes(g, TL_GLOBAL, g.atts, "global attribute " + prefix(g));
    for (const Var &var : g.vars) {
      ++vars_;
      attributes(g, var.id, var.atts, "attribute " + prefix(g) + var.name + ":");
      values(g, var);
    }
    for (const Group &child : g.children) group(child);
  }

  // Never returns 0, so the callers may divide by the result.
  std::size_t checked_value_size(int type) {
    const std::size_t size = value_size(*ds_, type);
    if (size == 0 || size > kMaxValueBytes)
      throw Failure("values of " + std::to_string(size) + " bytes are not read");
    return size;
  }

  void attributes(const Group &g, int varid, const std::vector<Att> &atts,
                  const std::string &owner) {
    for (const Att &att : atts) {
      // Counted before the read, so skipped and unreadable attributes are in the total too.
      ++atts_;
      // The try block is inside the loop, so one bad attribute does not keep the others from being
      // read.
      try {
        // An attribute is read whole in one call, so one above the value budget is passed over,
        // not cut.
        if (options_.max_values && att.len > options_.max_values) continue;
        const std::size_t size = checked_value_size(att.type);
        // Dividing the limit avoids an overflow in len * size. For 8-byte values the most is
        // 268435456 / 8 = 33554432. It must come before Values is built with that length.
        if (att.len > kMaxAttributeBytes / size)
          throw Failure(std::to_string(att.len) + " values are more than check reads");
        Values values(*ds_, att.type, att.len);
        const int status = tl_get_att(g.tlid, varid, att.name.c_str(), values.data());
        if (status != TL_OK) throw Failure(failure_text(status));
        values_ += att.len;
        if (visit_) visit_(*ds_, att.type, values, att.len);
      } catch (const std::exception &e) {
        finding(owner + att.name + ": " + e.what());
      }
    }
  }

  void values(const Group &g, const Var &var) {
    const std::string name = "variable " + prefix(g) + var.name;
    std::vector<std::size_t> at;
    try {
      // With 8-byte values a piece is 4194304 / 8 = 524288 values; a value of 6 MiB would give 0,
      // so at least 1 is taken.
      std::size_t piece = std::max<std::size_t>(1, kPieceBytes / checked_value_size(var.type));
      if (options_.max_values) piece = std::min(piece, options_.max_values);
      const Box box = Box::whole(var_lengths(g.tlid, var.dimids));
      std::size_t read = 0;
      read_in_pieces(*ds_, g.tlid, var.id, var.type, box, piece, "",
                     [&](const Values &values, const Box &p) {
                       // Set before the visitor runs, so that an exception from it is reported
                       // with the piece it was given.
                       at = p.start;
                       const std::size_t n = p.elements();
                       read += n;
                       values_ += n;
                       if (visit_) visit_(*ds_, var.type, values, n);
                       // Throwing is how the lambda ends read_in_pieces early; the empty handler
                       // below takes it as a normal end. read counts this variable alone, values_
                       // the whole dataset.
                       if (options_.max_values && read >= options_.max_values) throw BudgetSpent{};
                     });
    } catch (const BudgetSpent &) {
    } catch (const PieceFailure &e) {
      // The position comes from the exception, as at only knows pieces that reached the lambda.
      const std::vector<std::size_t> &start = e.start();
      finding(name + (start.empty() ? "" : ": values at " + position_of(start)) + ": " + e.what());
    } catch (const std::exception &e) {
      // at is empty when nothing was read yet, or for a scalar, and the position is then left out.
      finding(name + (at.empty() ? "" : ": values at " + position_of(at)) + ": " + e.what());
    }
  }

  // Parses the file through a handle of its own while the library has it open. The version comes
  // from the format the library reported, not from the version byte.
  void classic_layout(int format) {
    try {
      File file = open_file(path_, "rb");
      const std::uint64_t size = file_size(file.f);
      const ClassicLayout layout =
          parse_classic(file.f, size, format == TL_FORMAT_OFFSET64 ? 2 : 1);
      cut_short(layout);
    } catch (const std::exception &e) {
      finding(std::string("layout: ") + e.what());
    }
  }

  // A file shorter than its header says: by how many bytes, and the first
  // variable whose data is cut.
  void cut_short(const ClassicLayout &layout) {
    const std::uint64_t size = layout.file_size;
    if (size < layout.fixed_end) {
      std::string cut;
      // Takes the first variable, in definition order, that ends past the file. With ends at 800
      // and 1000 and a size of 900, the second is named and the file is 100 bytes short.
      for (const ClassicVar &var : layout.vars)
        if (!var.record && var.begin + var.len > size && cut.empty()) cut = var.name;
      finding("layout: the file is " + bytes_text(size) + " long, " +
              bytes_text(layout.fixed_end - size) +
              " short of the end of its fixed-size variables (" + cut + " is cut short)");
    } else if (layout.has_records && size < layout.records_end) {
      // With 10 records of 20 bytes from byte 1000 the end is 1200, so a file of 1150 bytes is 50
      // short.
      finding("layout: the file is " + bytes_text(size) + " long, " +
              bytes_text(layout.records_end - size) + " short of the end of its " +
              counted(layout.numrecs, "record") + " (" + counted(layout.recsize, "byte") +
              " each from byte " + std::to_string(layout.begin_rec) + ")");
    }
  }

  // The four references point at run_check's arguments, so a Checker must not outlive that call.
  const std::string &path_;
  const CheckOptions &options_;
  std::ostream &report_;
  const ValueVisitor &visit_;
  const Dataset *ds_ = nullptr;
  std::size_t problems_ = 0, vars_ = 0, atts_ = 0, values_ = 0, omitted_ = 0;
};

}  // namespace

RepairVerdict judge_unmarked_header(const std::string &path) {
  File file = open_file(path, "rb");
  const std::uint64_t size = file_size(file.f);
  std::vector<int> fits;
  std::string reasons;
  // Both versions are tried even if the first fits, since a repair needs exactly one answer.
  for (const int version : {1, 2}) {
    std::string reason;
    try {
      reason = layout_misfit(parse_classic(file.f, size, version));
    } catch (const HeaderError &e) {
      reason = e.what();
    }
    if (reason.empty())
      fits.push_back(version);
    else
      reasons +=
          std::string(reasons.empty() ? "" : "; ") + "as " + version_name(version) + ": " + reason;
  }
  if (fits.size() == 1) return {fits[0], {}};
  if (fits.empty()) return {0, reasons};
  // A header without variables gets here when its size fits, as it has no offsets and so reads the
  // same in both versions.
  return {0, "it reads as both classic and 64bit, and which it was cannot be told"};
}

int run_check(const std::string &path, const CheckOptions &options, std::ostream &report,
              const ValueVisitor &visit) {
  Checker checker(path, options, report, visit);
  if (unmarked_classic(path)) {
    // A journal beside the file tells an interrupted change of definitions
    // from an interrupted header rewrite.
    std::error_code ignored;
    // The overload with an error code does not throw; a failed lookup counts as no journal.
    const bool journal = std::filesystem::exists(path + ".journal", ignored);
    // False means the file is not fit to be opened, so the run ends with the findings so far;
    // after a repair the full check goes on.
    if (!(journal ? checker.interrupted_change() : checker.unmarked_header()))
      return checker.summary();
  }
  int id = -1;
  const int status = tl_open(path.c_str(), TL_READONLY, &id);
  // A system error says nothing about the contents, so it is a note without a summary line, yet
  // the exit code is still kExitDamaged.
  if (status > 0) {  // a system error: missing, unreadable, a directory
    checker.note(std::string("cannot be opened: ") + tl_strerror(status));
    return kExitDamaged;
  }
  if (status != TL_OK) {
    checker.finding(std::string("cannot be opened: ") + failure_text(status));
    return checker.summary();
  }
  checker.dataset(id);
  // Closing comes before the summary, so that a failure here still counts towards the exit code.
  if (const int closed = tl_close(id); closed != TL_OK)
    checker.finding(std::string("closing: ") + failure_text(closed));
  return checker.summary();
}

}  // namespace telvar::tool
