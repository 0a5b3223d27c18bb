// CHARACTER arguments of the Fortran entries.  A Fortran string has a
// declared length and no terminating zero; unused positions hold blanks.
#pragma once

#include <string>

#include "fortran/tf_abi.h"

namespace telvar::fortran {

// A CHARACTER argument the C call reads.  Four zero bytes at its start (in
// a length of at least 4) stand for "no text" and give a null pointer; text
// with a zero byte within its length is taken as a C string where it is;
// any other text is copied without its trailing blanks (all blanks give the
// empty string).
class tf_in_string {
 public:
  tf_in_string(const char *text, tf_len len);
  tf_in_string(const tf_in_string &) = delete;
  tf_in_string &operator=(const tf_in_string &) = delete;

  const char *c() const { return text_; }

 private:
  std::string copy_;
  const char *text_ = nullptr;
};

// A CHARACTER argument the C call writes: the call writes a C string into
// a buffer of room bytes at least (TL_MAX_NAME + 1 for names) that starts
// as a copy of the caller's text without its trailing blanks.  copy_back
// copies the result into the caller's variable, truncated to its length
// and blank-filled behind it; after a failed call the caller's variable
// keeps its text.
class tf_out_string {
 public:
  tf_out_string(char *text, tf_len len, std::size_t room = TL_MAX_NAME + 1);
  tf_out_string(const tf_out_string &) = delete;
  tf_out_string &operator=(const tf_out_string &) = delete;

  char *c() { return buffer_.data(); }
  void copy_back();

 private:
  char *text_;
  tf_len len_;
  std::string buffer_;
};

// Copies count bytes of text into a CHARACTER variable of length len,
// truncated to len and blank-filled behind it (CHARACTER results too).
void copy_blank_padded(const char *text, std::size_t count, char *dest, tf_len len);
// The same for a C string.
void copy_blank_padded(const char *text, char *dest, tf_len len);

// The length of a Fortran text without its trailing blanks.
std::size_t trimmed_length(const char *text, tf_len len);

}  // namespace telvar::fortran
