// Bytes from a file made safe to show: names, strings and characters of a
// dataset may hold anything, and what the command writes reaches a
// terminal or a JSON parser.  Every form written here is valid UTF-8 and
// holds no control character: C0 and C1 controls, DEL, the line and
// paragraph separators and the bidirectional controls (which reorder what
// a terminal shows) are escaped, and so is every byte that is not part of
// a valid UTF-8 sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace telvar::tool {

// Appends s with C escapes: \" \\ \n \t \r \0, \xNN for other control
// bytes and for bytes that are not UTF-8, \uNNNN for the escaped
// characters beyond ASCII.
void append_escaped(std::string &out, std::string_view s);
// The same between double quotes.
void append_quoted(std::string &out, std::string_view s);

// Appends s as a JSON string: the JSON escapes, \uNNNN for the escaped
// characters, and U+FFFD for each byte that is not UTF-8.
void append_json_string(std::string &out, std::string_view s);
// The same without the quotes, for a string written in several parts.
void append_json_body(std::string &out, std::string_view s);

// A name as the text form writes it: as it is when it is one plain word
// (letters, digits, _ . - + @ /, and characters beyond ASCII that need no
// escape), else quoted with escapes.
std::string word(std::string_view name);

// Text for a message: control characters and bytes that are not UTF-8
// escaped as by append_escaped, quotes and backslashes left as they are.
std::string printable(std::string_view text);

// A count with its noun, singular for one: "1 variable", "2 variables".
std::string counted(std::size_t n, std::string_view noun);

// Integers as lists in messages and JSON write them: "3, 0, 12".
template <class Integer>
std::string joined(const std::vector<Integer> &values) {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i)
    text += (i ? ", " : "") + std::to_string(values[i]);
  return text;
}

// The number of bytes at the end of s that begin a UTF-8 sequence cut
// short (0 to 3): text written in pieces holds them back for the next.
std::size_t incomplete_utf8_tail(std::string_view s);

}  // namespace telvar::tool
