// telvar dump: a dataset in text (or JSON) form.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace telvar::tool {

struct DumpOptions {
  bool header_only = false;         // definitions only
  std::vector<std::string> vars;    // "NAME" or "GROUP/NAME"; empty: all
  std::vector<std::string> slices;  // "NAME[start:stop:step,...]"
  bool json = false;
  int precision = -1;  // significant digits of floats; -1: 7 and 15
};

// Writes the dump of the file at path to out; throws Failure or UsageError.
void run_dump(const std::string &path, const DumpOptions &options, std::ostream &out);

}  // namespace telvar::tool
