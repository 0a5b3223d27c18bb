/*
 * Raw memory of a type known at run time is sized, written as text and released by recursion over
 * the type's description. append_value sends atomic types to the number and string writers and the
 * rest to append_user, whose array, variable-length and compound writers call append_value again
 * for their parts. release_values and release_user descend in the same way to free what the values
 * point to. A Values buffer starts zeroed, is filled by a read, and is released by clear or the
 * destructor, so its values must be formatted before that.
 */
#include "tools/telvar/values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "libsrc/common/atomic_types.h"
#include "telvar.h"
#include "tools/telvar/error.h"

namespace telvar::tool {
namespace {

std::size_t field_count(const Field &field) {
  std::size_t n = 1;
  for (const int d : field.shape) n *= static_cast<std::size_t>(d);
  return n;
}

const Type &user_type(const Dataset &ds, int type) {
  const Type *t = ds.type(type);
  if (t == nullptr) throw Failure("type id " + std::to_string(type) + " is not listed");
  return *t;
}

template <typename T>
void append_number(std::string &out, const void *value) {
  // The value may lie at any offset in a byte buffer, so it is copied out instead of read through
  // a cast pointer. A 64-bit integer takes at most 20 characters, within the 24 below.
  T v;
  std::memcpy(&v, value, sizeof v);
  char text[24];
  const auto done = std::to_chars(text, text + sizeof text, v);
  out.append(text, done.ptr);
}

const char *special_float_name(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  return nullptr;
}

// A finite value with digits significant digits, or in its shortest exact
// form for 0.
template <typename T>
void append_finite(std::string &out, T v, int digits) {
  // Digits as printf's %g gives them, without its cost.
  char text[64];
  // With 15 digits the double sum 0.1 + 0.2 is written 0.3; with 0 it is 0.30000000000000004,
  // which reads back exactly.
  const auto done =
      digits == 0 ? std::to_chars(text, text + sizeof text, v)
                  : std::to_chars(text, text + sizeof text, v, std::chars_format::general, digits);
  out.append(text, done.ptr);
}

template <typename T>
void append_float(std::string &out, const void *value, int digits, bool json) {
  T v;
  std::memcpy(&v, value, sizeof v);
  if (const char *name = special_float_name(static_cast<double>(v))) {
    if (json) out += '"';
    out += name;
    if (json) out += '"';
  } else {
    append_finite(out, v, digits);
  }
}

void append_opaque(std::string &out, const unsigned char *bytes, std::size_t size) {
  static const char kHex[] = "0123456789abcdef";
  out += "0x";
  for (std::size_t i = 0; i < size; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
}

void release_user(const Dataset &ds, const Type &type, unsigned char *value) {
  if (type.type_class == TL_VLEN) {
    tl_vlen_t vlen;
    std::memcpy(&vlen, value, sizeof vlen);
    // The elements go first, since they are reached through vlen.p, which the next call frees.
    if (vlen.p != nullptr) release_values(ds, type.base, vlen.p, vlen.len);
    tl_free_vlen(&vlen);
    // Zeroing leaves no stale pointer, so a later release of the same buffer finds no elements to
    // free twice.
    std::memset(value, 0, sizeof vlen);
    return;
  }
  if (type.type_class != TL_COMPOUND) return;
  // An array field's elements lie side by side from its offset, so they are released as one run of
  // field_count values.
  for (const Field &f : type.fields)
    if (holds_pointers(ds, f.type)) release_values(ds, f.type, value + f.offset, field_count(f));
}

}  // namespace

std::size_t value_size(const Dataset &ds, int type) {
  if (type == TL_STRING) return sizeof(char *);
  // t->size is not used for a variable-length type, whose value in memory is the tl_vlen_t that
  // points to the elements.
  if (const Type *t = ds.type(type)) return t->type_class == TL_VLEN ? sizeof(tl_vlen_t) : t->size;
  std::size_t size = 0;
  check(tl_inq_type(ds.tlid, type, nullptr, &size), "type sizes");
  return size;
}

bool holds_pointers(const Dataset &ds, int type) {
  if (type == TL_STRING) return true;
  const Type *t = ds.type(type);
  if (t == nullptr) return false;
  if (t->type_class == TL_VLEN) return true;
  for (const Field &f : t->fields)
    if (holds_pointers(ds, f.type)) return true;
  return false;
}

void release_values(const Dataset &ds, int type, void *data, std::size_t count) {
  // Pointer-free types stop here, so callers need not test the type first.
  if (data == nullptr || !holds_pointers(ds, type)) return;
  if (type == TL_STRING) {
    auto **strings = static_cast<char **>(data);
    tl_free_string(count, strings);
    std::memset(strings, 0, count * sizeof(char *));
    return;
  }
  const Type &t = user_type(ds, type);
  const std::size_t size = value_size(ds, type);
  auto *bytes = static_cast<unsigned char *>(data);
  for (std::size_t i = 0; i < count; ++i) release_user(ds, t, bytes + i * size);
}

// At least one byte is allocated, so data() is not null even for a count of 0. The zeros matter:
// the destructor releases all count values, including those a failed read never filled. ds is kept
// by reference and must outlive this object.
Values::Values(const Dataset &ds, int type, std::size_t count)
    : ds_(ds),
      type_(type),
      count_(count),
      size_(tool::value_size(ds, type)),
      bytes_(std::max<std::size_t>(count * size_, 1), 0) {}

Values::~Values() { release_values(ds_, type_, bytes_.data(), count_); }

void Values::clear() {
  release_values(ds_, type_, bytes_.data(), count_);
  // The release zeroes only pointers and lengths, and nothing for pointer-free types; this clears
  // the plain data too.
  std::fill(bytes_.begin(), bytes_.end(), 0);
}

// Only the end is cut: the four bytes a, NUL, b, NUL give 3, and a run of NULs gives 0.
std::size_t trimmed_length(const char *s, std::size_t len) {
  while (len > 0 && s[len - 1] == '\0') --len;
  return len;
}

namespace {

// Text and JSON write the same walk over a value; they differ in how
// strings and names are quoted and in the brackets of sequences.
void append_string(std::string &out, const char *s, std::size_t len, bool json) {
  if (json)
    append_json_string(out, {s, len});
  else
    append_quoted(out, {s, len});
}

void append_name(std::string &out, const std::string &name, bool json) {
  if (json)
    append_json_string(out, name);
  else
    out += word(name);
}

void append_enum(std::string &out, const Type &type, const void *value, bool json) {
  const long long v = enum_value(type.base, value);
  // The first member with the value gives the name; without one the number is written, unquoted in
  // JSON too.
  for (const Member &m : type.members)
    if (m.value == v) {
      append_name(out, m.name, json);
      return;
    }
  out += std::to_string(v);
}

// The values of an array field from axis on, as nested lists; the
// innermost rows of a char array as strings without trailing NULs.
void append_array(std::string &out, const Dataset &ds, int type, const unsigned char *bytes,
                  const std::vector<int> &shape, std::size_t axis, const TextStyle &style,
                  bool json) {
  // inner is the number of values in one step along axis. For shape {2, 3} of 4-byte values, axis
  // 0 has inner 3, so row 1 starts at byte 12; on axis 1 inner is 1.
  const std::size_t size = value_size(ds, type);
  std::size_t inner = 1;
  for (std::size_t a = axis + 1; a < shape.size(); ++a) inner *= static_cast<std::size_t>(shape[a]);
  const auto n = static_cast<std::size_t>(shape[axis]);
  const bool innermost = axis + 1 == shape.size();
  // A char array of shape {8} becomes a lone string without brackets; {2, 8} becomes a list of
  // two.
  if (type == TL_CHAR && innermost) {
    const auto *text = reinterpret_cast<const char *>(bytes);
    append_string(out, text, trimmed_length(text, n), json);
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    const unsigned char *at = bytes + i * inner * size;
    if (innermost)
      append_value(out, ds, type, at, style, json);
    else
      append_array(out, ds, type, at, shape, axis + 1, style, json);
  }
  out += ']';
}

void append_vlen(std::string &out, const Dataset &ds, const Type &type, const void *value,
                 const TextStyle &style, bool json) {
  tl_vlen_t vlen;
  std::memcpy(&vlen, value, sizeof vlen);
  const std::size_t size = value_size(ds, type.base);
  out += json ? '[' : '{';
  for (std::size_t i = 0; i < vlen.len; ++i) {
    if (i) out += ", ";
    append_value(out, ds, type.base, static_cast<const unsigned char *>(vlen.p) + i * size, style,
                 json);
  }
  out += json ? ']' : '}';
}

void append_compound(std::string &out, const Dataset &ds, const Type &type,
                     const unsigned char *bytes, const TextStyle &style, bool json) {
  out += '{';
  bool first = true;
  for (const Field &f : type.fields) {
    if (!first) out += ", ";
    first = false;
    append_name(out, f.name, json);
    out += json ? ": " : " = ";
    // append_array reads shape[axis] at once, so a field without axes must not reach it.
    if (f.shape.empty())
      append_value(out, ds, f.type, bytes + f.offset, style, json);
    else
      append_array(out, ds, f.type, bytes + f.offset, f.shape, 0, style, json);
  }
  out += '}';
}

void append_user(std::string &out, const Dataset &ds, const Type &type, const void *value,
                 const TextStyle &style, bool json) {
  const auto *bytes = static_cast<const unsigned char *>(value);
  switch (type.type_class) {
    case TL_ENUM:
      append_enum(out, type, value, json);
      return;
    case TL_OPAQUE:
      if (json) out += '"';
      append_opaque(out, bytes, type.size);
      if (json) out += '"';
      return;
    case TL_VLEN:
      append_vlen(out, ds, type, value, style, json);
      return;
    default:
      append_compound(out, ds, type, bytes, style, json);
  }
}

}  // namespace

void append_value(std::string &out, const Dataset &ds, int type, const void *value,
                  const TextStyle &style, bool json) {
  // The visitor returns true once it has written an atomic value; the false passed last is the
  // result for other types, which then go to append_user.
  const bool atomic = telvar::visit_atomic_type(
      type,
      [&](auto atomic_type) {
        using Atomic = decltype(atomic_type);
        using T = typename Atomic::type;
        if constexpr (Atomic::is_integer) {
          append_number<T>(out, value);
        } else if constexpr (Atomic::is_number) {
          const int digits = sizeof(T) == sizeof(float) ? style.float_digits : style.double_digits;
          append_float<T>(out, value, digits, json);
        } else if constexpr (Atomic::is_char) {
          // A lone char is not trimmed: a NUL is written as an escape, not as an empty string.
          append_string(out, static_cast<const char *>(value), 1, json);
        } else {
          // value is the address of the char pointer, not of the characters. A null pointer gives
          // a bare null, distinct from the quoted string.
          const char *s;
          std::memcpy(&s, value, sizeof s);
          if (s == nullptr)
            out += "null";
          else
            append_string(out, s, std::strlen(s), json);
        }
        return true;
      },
      false);
  // user_type throws a Failure for an id that is neither atomic nor listed in ds.
  if (!atomic) append_user(out, ds, user_type(ds, type), value, style, json);
}

void append_text(std::string &out, const Dataset &ds, int type, const void *value,
                 const TextStyle &style) {
  append_value(out, ds, type, value, style, false);
}
void append_json(std::string &out, const Dataset &ds, int type, const void *value,
                 const TextStyle &style) {
  append_value(out, ds, type, value, style, true);
}

}  // namespace telvar::tool
