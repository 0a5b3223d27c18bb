// Counted name strings of the classic records.
#include "libsrc/records.h"

namespace telvar {

// Cuts text longer than length and pads shorter text with zero bytes: length 4 with "ab" holds a,
// b, 0, 0.
TL_string_ptr tl_string_new(std::size_t length, std::string_view text) {
  auto s = std::make_unique<TL_string>();
  s->nchars = length;
  s->chars.assign(length, '\0');
  s->chars.replace(0, text.size() < length ? text.size() : length, text.substr(0, length));
  return s;
}

int tl_string_set(TL_string &string, std::string_view text) {
  if (text.size() > string.nchars) return TL_ERR_NOT_IN_DEFINE;
  // Clears the old name first, or its tail would survive a shorter one.
  string.chars.assign(string.nchars, '\0');
  string.chars.replace(0, text.size(), text);
  return TL_OK;
}

}  // namespace telvar
