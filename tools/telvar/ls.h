// telvar ls: one line per variable, with its storage in the file.
#pragma once

#include <ostream>
#include <string>

namespace telvar::tool {

struct LsOptions {
  bool recursive = false;  // through the groups (else their names only)
  bool json = false;       // one JSON object per line
};

// Lists the variables of the file at path on out; throws Failure.
void run_ls(const std::string &path, const LsOptions &options, std::ostream &out);

}  // namespace telvar::tool
