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
  std::vector<std::string> vars;                            // empty: all
  bool overwrite = false;
  bool progress = false;  // shown even when standard error is not a terminal
  bool quiet = false;     // never shown
};

// Copies in to out; throws Failure or UsageError, leaving no partial output.
void run_copy(const std::string &in, const std::string &out, const CopyOptions &options);

}  // namespace telvar::tool
