// telvar diff: two datasets of any formats compared, definitions,
// attributes and values, each difference printed with its position.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace telvar::tool {

struct DiffOptions {
  std::vector<std::string> vars;  // "NAME" or "GROUP/NAME"; empty: all
  bool header_only = false;       // definitions and attributes, no values
  double atol = 0, rtol = 0;      // floats equal when |a - b| <= atol + rtol * |b|
  std::size_t max_shown = 10;     // value differences printed per variable
  // Values compared at a time (at least one); tests make it small.
  std::size_t piece_bytes = std::size_t{4} << 20;
};

// Compares the datasets at a and b, writing each difference and a last
// line that sums up to out; returns kExitOk when they are equal and
// kExitDamaged (1) when they differ.  Throws Failure or UsageError.
int run_diff(const std::string &a, const std::string &b, const DiffOptions &options,
             std::ostream &out);

}  // namespace telvar::tool
