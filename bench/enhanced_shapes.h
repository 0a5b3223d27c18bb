// Shapes shared by the enhanced-file benchmarks and their HDF5 baselines:
// both sides must do the same work.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "bench/harness.h"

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

// The metadata-at-scale pair of each count N: "<define>N" writes a new file
// of N variables with define(path, names) (its peak memory reported),
// "<open>N" reads one back with walk(path, N).
template <typename Define, typename Walk>
void add_scale_workloads(const std::string &dir, const std::string &define_name,
                         const std::string &open_name, Define define, Walk walk,
                         std::vector<Workload> *all) {
  for (const std::size_t count : kScaleCounts) {
    const std::string n = std::to_string(count);
    const std::string defined = dir + "/" + define_name + n + ".h5";
    const std::string opened = dir + "/" + open_name + n + ".h5";
    const auto names = std::make_shared<std::vector<std::string>>(var_names(count));
    auto peak = std::make_shared<PeakFigure>();
    Workload defining = named_workload(define_name + n, count);
    defining.prepare = [defined, peak] {
      remove_file(defined);
      peak->start();
    };
    defining.work = [defined, names, define] { define(defined, *names); };
    defining.finish = [peak] { peak->stop(); };
    defining.figures = [peak] { return peak->figures(); };
    all->push_back(defining);
    Workload opening = named_workload(open_name + n, count);
    opening.setup = [opened, names, define] { define(opened, *names); };
    opening.prepare = [peak] { peak->start(); };
    opening.work = [opened, count, walk] { walk(opened, count); };
    opening.finish = [peak] { peak->stop(); };
    opening.figures = [peak] { return peak->figures(); };
    all->push_back(opening);
  }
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
