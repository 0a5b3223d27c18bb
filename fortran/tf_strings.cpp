/*
 * Converts between blank-padded Fortran text and null-terminated C strings. Input is trimmed into
 * a copy or used in place; output goes through a buffer that copy_back() pads into the caller's
 * variable.
 */
#include "fortran/tf_strings.h"

#include <algorithm>
#include <cstring>

namespace telvar::fortran {

std::size_t trimmed_length(const char *text, tf_len len) {
  while (len > 0 && text[len - 1] == ' ') --len;
  return len;
}

tf_in_string::tf_in_string(const char *text, tf_len len) {
  static constexpr char kNoText[4] = {0, 0, 0, 0};
  if (text == nullptr || (len >= 4 && std::memcmp(text, kNoText, 4) == 0)) return;
  // Text with its own null is used in place, untrimmed, so the caller's storage must outlive this
  // object.
  if (std::memchr(text, '\0', len) != nullptr) {
    text_ = text;
    return;
  }
  copy_.assign(text, trimmed_length(text, len));
  text_ = copy_.c_str();
}

tf_out_string::tf_out_string(char *text, tf_len len, std::size_t room) : text_(text), len_(len) {
  // At least len + 1, so the preloaded text always stays terminated.
  const std::size_t size = std::max(room, len + 1);
  buffer_.assign(size, '\0');
  if (text_ != nullptr) std::memcpy(buffer_.data(), text_, trimmed_length(text_, len_));
}

void tf_out_string::copy_back() {
  if (text_ == nullptr) return;
  copy_blank_padded(buffer_.data(), ::strnlen(buffer_.data(), buffer_.size()), text_, len_);
}

void copy_blank_padded(const char *text, std::size_t count, char *dest, tf_len len) {
  const std::size_t copied = std::min<std::size_t>(count, len);
  // memmove permits text and dest to overlap.
  if (copied > 0) std::memmove(dest, text, copied);
  if (len > copied) std::memset(dest + copied, ' ', len - copied);
}

void copy_blank_padded(const char *text, char *dest, tf_len len) {
  copy_blank_padded(text, text ? std::strlen(text) : 0, dest, len);
}

}  // namespace telvar::fortran
