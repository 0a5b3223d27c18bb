// Filters and quantization by name, for the command: the names that
// telvar copy's --filter and --quantize take, and the text dump and ls
// show for a filter of a pipeline.
#pragma once

#include <string>
#include <vector>

namespace telvar::tool {

// One filter of a pipeline: its HDF5 id and parameters.
struct Filter {
  unsigned id = 0;
  std::vector<unsigned> params;
  bool operator==(const Filter &) const = default;
};

// "shuffle", "deflate 4", "zstd 3", "blosc (2, 2, 4, 4096, 5, 1, 1)",
// "filter 300 (1, 2)": the filter's name (or id) and its parameters, the
// level alone for the filters that take one.
std::string filter_text(const Filter &filter);
// The name of a filter id, or "filter ID".
std::string filter_name(unsigned id);

// One --filter request: for the variable at `var` (empty: every variable),
// the filters given (none: its filters are taken away).
struct FilterRequest {
  std::string var;
  bool none = false;
  Filter filter;
};
// Parses [VAR:]NAME[=LEVEL|PARAMS] (UsageError when it is not one).
FilterRequest parse_filter_request(const std::string &text);
// The names --filter knows, for the help text: each with its value.
std::string filter_names();
// The same names alone.
std::vector<std::string> filter_name_list();

// One --quantize request: [VAR:]MODE=N, or [VAR:]none.
struct QuantizeRequest {
  std::string var;
  int mode = 0;
  int nsd = 0;
};
QuantizeRequest parse_quantize_request(const std::string &text);

}  // namespace telvar::tool
