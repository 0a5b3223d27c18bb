// telvar check: every definition and every value of a dataset read, and
// what is wrong reported.
#pragma once

#include <ostream>
#include <string>

namespace telvar::tool {

struct CheckOptions {
  bool repair = false;
};

// Checks the file at path, writing findings to report; returns kExitOk for
// a sound file and kExitDamaged for a damaged one.  Throws UsageError for
// bad use.
int run_check(const std::string &path, const CheckOptions &options, std::ostream &report);

}  // namespace telvar::tool
