// telvar check: every definition and every value of a dataset read, and
// what is wrong reported; for classic files also the layout against the
// file's size, and the repair of a header rewrite that was interrupted
// before its version byte was put back.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

#include "tools/telvar/model.h"
#include "tools/telvar/values.h"

namespace telvar::tool {

struct CheckOptions {
  bool repair = false;
  // Values read of each variable and attribute at most; 0 reads them all
  // (the fuzz target bounds its work with it).
  std::size_t max_values = 0;
};

// Called with each piece of values read (count of them at the front of
// values), for callers that look at the values themselves.
using ValueVisitor =
    std::function<void(const Dataset &ds, int type, const Values &values, std::size_t count)>;

// Checks the file at path, writing findings to report; returns kExitOk for
// a sound file and kExitDamaged for a damaged one.  Throws UsageError for
// bad use.
int run_check(const std::string &path, const CheckOptions &options, std::ostream &report,
              const ValueVisitor &visit = {});

// What the file at path, a classic file whose version byte is 0, would be
// repaired to: the version (1 or 2) its header parses under completely
// with a layout that fits the file, or 0 with the reason it cannot be
// repaired.  Reads only.
struct RepairVerdict {
  int version = 0;
  std::string reason;
};
RepairVerdict judge_unmarked_header(const std::string &path);

}  // namespace telvar::tool
