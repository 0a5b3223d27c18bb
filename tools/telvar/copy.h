// telvar copy: a dataset copied into a new file, in any format that can
// hold it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace telvar::tool {

struct CopyOptions {
  std::string format;  // "classic", "64bit", "enhanced", "enhanced-classic"; empty: the input's
  int deflate = -1;    // -1: as the input
  bool shuffle = false;
  std::vector<std::string> chunks;  // "DIM=LEN", parsed by the copy
  // "[VAR:]NAME[=LEVEL|PARAMS]" and "[VAR:]MODE=N", parsed by the copy
  // (tools/telvar/filters.h): the filters a variable (or every one) is
  // stored with in place of the input's, its quantization.
  std::vector<std::string> filters;
  std::vector<std::string> quantize;
  std::vector<std::string> vars;  // empty: all
  bool overwrite = false;
  bool drop_incompatible = false;  // leave out what the output cannot hold
  bool progress = false;           // shown even when standard error is not a terminal
  bool quiet = false;              // never shown
  // Values pass through a buffer of at most this many bytes (at least one
  // value); tests make it small to walk variables in many pieces.
  std::size_t piece_bytes = std::size_t{4} << 20;
};

// Copies in to out; throws Failure or UsageError, leaving no partial output.
// What the output format cannot hold (every such object named at once;
// with drop_incompatible left out instead, each with a note on standard
// error), an existing out without overwrite and
// options that do not fit the file are UsageErrors, found before any output
// is written.  The copy is made under a temporary name beside out and
// renamed onto it once complete, so that an existing out is only replaced
// by a whole copy.
void run_copy(const std::string &in, const std::string &out, const CopyOptions &options);

}  // namespace telvar::tool
