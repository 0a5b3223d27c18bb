// Values of any type in memory form: their size, the release of what
// reads hand out (strings and variable-length values, nested ones too),
// and their text form.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/telvar/model.h"
#include "tools/telvar/text.h"

namespace telvar::tool {

// Bytes of one value in memory (a string is a pointer, a variable-length
// value a tl_vlen_t).
std::size_t value_size(const Dataset &ds, int type);

// True when values of the type hold memory that reads hand out.
bool holds_pointers(const Dataset &ds, int type);

// Frees what reads handed out in count values at data (the array itself
// stays the caller's); values left zeroed are skipped.
void release_values(const Dataset &ds, int type, void *data, std::size_t count);

// A zeroed buffer of count values of one type; what reads put into it is
// released with it.
class Values {
 public:
  Values(const Dataset &ds, int type, std::size_t count);
  ~Values();
  Values(const Values &) = delete;
  Values &operator=(const Values &) = delete;

  void *data() { return bytes_.data(); }
  const void *data() const { return bytes_.data(); }
  const void *at(std::size_t i) const { return bytes_.data() + i * size_; }
  std::size_t count() const { return count_; }
  std::size_t value_size() const { return size_; }
  // Releases the values read so far and zeroes them, for the next read.
  void clear();

 private:
  const Dataset &ds_;
  int type_;
  std::size_t count_, size_;
  std::vector<unsigned char> bytes_;
};

// Significant digits of floating-point values; 0 stands for the shortest
// form that reads back as the same value.
struct TextStyle {
  int float_digits = 7;    // significant digits of a float
  int double_digits = 15;  // of a double
};

// Appends the text form of one value: numbers in C's forms, NaN and
// infinities as "NaN", "Infinity", "-Infinity", strings and characters
// quoted with C escapes, enumeration values by member name, opaque values
// as 0x and hex digits, variable-length values as {a, b}, compound values
// as {name = value, ...} with array fields as [a, b], one list per axis
// (char arrays as strings of their innermost rows, trailing NULs trimmed).
void append_text(std::string &out, const Dataset &ds, int type, const void *value,
                 const TextStyle &style);

// The length of the len characters at s without their trailing NULs.
std::size_t trimmed_length(const char *s, std::size_t len);

// Appends the JSON form of one value: numbers as JSON numbers, NaN and
// infinities as the strings "NaN", "Infinity", "-Infinity", characters and
// strings as JSON strings (a null string as null), enumeration values by
// member name (a value without a member as its number), opaque values as
// "0x..." strings, variable-length values as arrays, compound values as
// objects keyed by field name, with array fields as nested arrays (char
// arrays as strings of their innermost rows, trailing NULs trimmed).
void append_json(std::string &out, const Dataset &ds, int type, const void *value,
                 const TextStyle &style);

// The text form (json false) or the JSON form of one value: the one walk
// that append_text and append_json name.
void append_value(std::string &out, const Dataset &ds, int type, const void *value,
                  const TextStyle &style, bool json);

}  // namespace telvar::tool
