// Shapes shared by the enhanced-file benchmarks and their HDF5 baselines:
// both sides must do the same work.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bench::enhanced {

// The metadata workloads: variables of rows x cols floats sharing the
// dimensions "rows" and "cols", five attributes each (two texts, a double,
// two floats, an int).
inline constexpr std::size_t kVars = 2000;
inline constexpr std::size_t kRows = 4;
inline constexpr std::size_t kCols = 8;
inline constexpr std::size_t kFewVars = 500;
inline constexpr std::size_t kManyVars = 4000;
inline constexpr double kScale = 0.5;
inline constexpr float kRange[2] = {-100.0f, 100.0f};
inline constexpr const char *kUnits = "m s-1 K";

// The metadata-at-scale workloads (enhanced-meta-define-N, -open-N):
// N float variables of kScaleLength on one shared dimension "n", three
// attributes each (units text, scale_factor double, code int).
inline constexpr std::size_t kScaleLength = 16;
inline constexpr std::size_t kScaleCounts[] = {1000, 10000, 50000};

inline std::vector<std::string> var_names(std::size_t count) {
  std::vector<std::string> names(count);
  for (std::size_t v = 0; v < count; ++v) names[v] = "variable_" + std::to_string(v);
  return names;
}

// The scale name the library gives a dimension without a coordinate
// variable (the text and its length in ten characters).
inline std::string dim_only_scale_name(std::size_t len) {
  char text[128];
  std::snprintf(text, sizeof text, "This is a Telvar dimension but not a Telvar variable.%10zu",
                len);
  return text;
}

}  // namespace bench::enhanced
