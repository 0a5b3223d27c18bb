/*
 * Text is escaped by walking it one decoded character at a time. The loops for C and for JSON ask
 * decode for the character at a byte position, write an escape or copy the source bytes, and step
 * on by the length it reports. That length is at least 1 even for a bad byte, so the loops end on
 * any input. Results are appended to the caller's string, and no state is kept between calls.
 */
#include "tools/telvar/text.h"

#include <algorithm>
#include <cstdio>

namespace telvar::tool {
namespace {

// One character of UTF-8 text, or one byte that does not start a valid
// sequence (valid false, length 1).
struct Decoded {
  char32_t code = 0;
  std::size_t length = 1;
  bool valid = false;
};

// Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
Decoded decode(std::string_view s, std::size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t follow = 0;
  char32_t code = 0, least = 0;
  // C0 and C1 could only start overlong forms, so they fall to the last branch with stray
  // continuation bytes. For C2 A9, code starts as 2 and the loop below makes 2 << 6 | 0x29 = 0xA9.
  if (lead >= 0xC2 && lead <= 0xDF) {
    follow = 1, code = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    follow = 2, code = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    follow = 3, code = lead & 0x07u, least = 0x10000;
  } else {
    return {lead, 1, false};
  }
  // A sequence cut off by the end of s is refused here, which also keeps s[at + k] within s below.
  if (s.size() - at <= follow) return {lead, 1, false};
  for (std::size_t k = 1; k <= follow; ++k) {
    const auto c = static_cast<unsigned char>(s[at + k]);
    if ((c & 0xC0) != 0x80) return {lead, 1, false};
    code = code << 6 | (c & 0x3Fu);
  }
  // E0 80 80 decodes to 0, under its least of 0x800, and ED A0 80 to the surrogate 0xD800; both
  // are refused.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return {lead, 1, false};
  return {code, follow + 1, true};
}

// Characters beyond ASCII that a terminal acts on instead of showing:
// C1 controls, the line and paragraph separators, and the marks that
// change the direction of text.
bool escaped_beyond_ascii(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E ||
         c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool ascii_control(char32_t c) { return c < 0x20 || c == 0x7F; }

// digits is a least width, padded with zeros. Callers pass single bytes or codes up to 0x2069, so
// the result fits in 16 characters.
void append_hex(std::string &out, const char *prefix, unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%s%0*x", prefix, digits, value);
  out += text;
}

// The C escapes; quote_marks also escapes quotes and backslashes.
void append_c_escaped(std::string &out, std::string_view s, bool quote_marks) {
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = decode(s, i);
    const char32_t c = d.code;
    if (!d.valid) {
      // Only the lead byte is consumed, so what follows is decoded afresh: a cut-off E2 82 becomes
      // \xe2\x82.
      append_hex(out, "\\x", c, 2);
    } else if (quote_marks && (c == '"' || c == '\\')) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == 0) {
      out += "\\0";
    } else if (ascii_control(c)) {
      append_hex(out, "\\x", c, 2);
    } else if (escaped_beyond_ascii(c)) {
      append_hex(out, "\\u", c, 4);
    } else {
      out.append(s.substr(i, d.length));
    }
    i += d.length;
  }
}

bool plain_word_character(const Decoded &d) {
  const char32_t c = d.code;
  if (!d.valid) return false;
  if (c >= 0x80) return !escaped_beyond_ascii(c);
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == '.' || c == '-' || c == '+' || c == '@' || c == '/';
}

}  // namespace

void append_escaped(std::string &out, std::string_view s) { append_c_escaped(out, s, true); }

void append_quoted(std::string &out, std::string_view s) {
  out += '"';
  append_escaped(out, s);
  out += '"';
}

void append_json_body(std::string &out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = decode(s, i);
    const char32_t c = d.code;
    if (!d.valid) {
      out += "\xEF\xBF\xBD";  // U+FFFD
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (ascii_control(c) || escaped_beyond_ascii(c)) {
      // No escaped character lies above 0x2069, so four digits are enough and no surrogate pair is
      // needed.
      append_hex(out, "\\u", c, 4);
    } else {
      out.append(s.substr(i, d.length));
    }
    i += d.length;
  }
}

void append_json_string(std::string &out, std::string_view s) {
  out += '"';
  append_json_body(out, s);
  out += '"';
}

std::string word(std::string_view name) {
  // An empty name is not plain, so it is written as "" and stays visible.
  bool plain = !name.empty();
  for (std::size_t i = 0; plain && i < name.size();) {
    const Decoded d = decode(name, i);
    plain = plain_word_character(d);
    i += d.length;
  }
  if (plain) return std::string(name);
  std::string quoted;
  append_quoted(quoted, name);
  return quoted;
}

std::string printable(std::string_view text) {
  std::string out;
  append_c_escaped(out, text, false);
  return out;
}

std::string counted(std::size_t n, std::string_view noun) {
  std::string out = std::to_string(n) + ' ';
  out += noun;
  if (n != 1) out += 's';
  return out;
}

std::size_t incomplete_utf8_tail(std::string_view s) {
  for (std::size_t k = 1; k <= std::min<std::size_t>(3, s.size()); ++k) {
    const auto c = static_cast<unsigned char>(s[s.size() - k]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    if (c < 0xC0) return 0;
    const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    // For a tail of E2 82, k reaches 2 at the lead E2, which needs 3, so 2 bytes are held back;
    // for a complete C2 A9, need equals k and the result is 0.
    return need > k ? k : 0;
  }
  return 0;
}

}  // namespace telvar::tool
