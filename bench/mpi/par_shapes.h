// What both sides of the parallel workloads do: the processes of an MPI job
// write disjoint blocks of rows of one 1 GiB float variable (16384 x 16384)
// into a new file, then open it again and read the same blocks back; the
// serial library does the same with one process writing everything.
// par_run.h times and reports the runs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "bench/harness.h"

namespace bench::par {

inline constexpr std::size_t kRows = 16384;
inline constexpr std::size_t kCols = 16384;      // kRows x kCols floats: 1 GiB
inline constexpr std::size_t kChunkRows = 1024;  // chunks of 4 MiB
inline constexpr std::size_t kChunkCols = 1024;
inline constexpr std::size_t kBytes = kRows * kCols * sizeof(float);

struct Workload {
  std::string_view name;
  bool chunked;
  bool collective;
};

inline constexpr Workload kWorkloads[] = {
    {"par-contiguous-collective", false, true},
    {"par-contiguous-independent", false, false},
    {"par-chunked-collective", true, true},
    {"par-chunked-independent", true, false},
    // The serial library writing the whole variable alone.
    {"serial-contiguous", false, false},
};

inline const Workload &workload_named(std::string_view name) {
  for (const Workload &w : kWorkloads)
    if (w.name == name) return w;
  fail("unknown workload " + std::string(name));
}

// The rows of one process: as even a share as the count allows.
struct Rows {
  std::size_t first = 0;
  std::size_t count = 0;
  std::size_t values() const { return count * kCols; }
};

inline Rows rows_of(int rank, int processes) {
  const auto r = static_cast<std::size_t>(rank), n = static_cast<std::size_t>(processes);
  const std::size_t share = kRows / n, extra = kRows % n;
  return {r * share + std::min(r, extra), share + (r < extra ? 1 : 0)};
}

// The values of a block of rows: the pattern of their positions in the
// whole variable.
inline std::vector<float> block_values(const Rows &rows) {
  std::vector<float> values(rows.values());
  const std::size_t base = rows.first * kCols;
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = pattern_value(base + i);
  return values;
}

inline void check_block(const Rows &rows, const std::vector<float> &values) {
  const std::size_t base = rows.first * kCols;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i] != pattern_value(base + i))
      fail("value " + std::to_string(base + i) + " read back differs");
}

}  // namespace bench::par
