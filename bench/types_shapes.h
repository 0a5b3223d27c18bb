// What the enhanced workloads and their HDF5 reference both do.
#pragma once

#include <cstddef>

namespace bench {

inline constexpr std::size_t kCompoundElements = 1000000;  // enhanced-compound-*

// The record of the compound workloads: three fields, padded as a C
// compiler lays them out.
struct Sample3 {
  int id;
  double value;
  float weight;
};

inline Sample3 sample_at(std::size_t i) {
  return {static_cast<int>(i), static_cast<double>(i) * 0.5, static_cast<float>(i % 1000) * 0.25f};
}

// The five attributes of every variable of enhanced-atts (as in the
// classic metadata workloads): two texts, a double, two floats, an int.
inline constexpr const char *kUnitsText = "m s-1 K";
inline constexpr double kScaleFactor = 0.5;
inline constexpr float kValidRange[2] = {-100.0f, 100.0f};

}  // namespace bench
