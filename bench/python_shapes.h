// What the Python package's workloads (bench/python_bench.py) and their C
// references (python_reference.cpp) both do: the files, shapes and places.
// python_bench.py repeats these numbers; the file names are its files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/harness.h"

namespace bench {

// One float variable of 1 GiB.
inline constexpr std::size_t kBigRows = 16384;
inline constexpr std::size_t kBigCols = 16384;
inline constexpr std::size_t kBigValues = kBigRows * kBigCols;
inline constexpr const char *kBigClassic = "python-1g-classic.tvl";
inline constexpr const char *kBigEnhanced = "python-1g-enhanced.tvl";

// 10 x 10 boxes at pseudo-random corners of a float variable: one of
// 500 x 500 that the file layers keep in memory (the classic file's block
// cache; in the enhanced file, chunks of 100 x 100 that the default chunk
// cache of 1 MiB holds), so the figure is the cost of a call, and one of
// 4096 x 4096 (contiguous) whose reads go to the file.
inline constexpr std::size_t kBoxReads = 100000;
inline constexpr std::size_t kBoxSide = 10;
inline constexpr std::size_t kBoxGrid = 500;
inline constexpr std::size_t kBoxChunk = 100;
inline constexpr std::size_t kBoxGridLarge = 4096;
inline constexpr const char *kBoxClassic = "python-box-classic.tvl";
inline constexpr const char *kBoxEnhanced = "python-box-enhanced.tvl";
inline constexpr const char *kBoxClassicLarge = "python-box-4096-classic.tvl";
inline constexpr const char *kBoxEnhancedLarge = "python-box-4096-enhanced.tvl";

// 2000 variables of 4 x 8 floats with five attributes each.
inline constexpr std::size_t kOpenVars = 2000;
inline constexpr const char *kOpenEnhanced = "python-open-2000-enhanced.tvl";
inline constexpr const char *kOpenClassic = "python-open-2000-classic.tvl";

// The corners in a grid of side x side: row and column from two splitmix64
// draws each.
inline std::vector<std::array<std::size_t, 2>> box_corners(std::size_t side) {
  const std::vector<std::size_t> draws = random_indexes(2 * kBoxReads, side - kBoxSide + 1);
  std::vector<std::array<std::size_t, 2>> corners(kBoxReads);
  for (std::size_t i = 0; i < kBoxReads; ++i) corners[i] = {draws[2 * i], draws[2 * i + 1]};
  return corners;
}

}  // namespace bench
