// What the filter benchmarks and their HDF5 reference share: the 1 GiB
// float variable in chunks of 1 MiB, the two fields written into it, the
// pipelines, and the one file each program keeps at a time.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/harness.h"

namespace bench::filters {

// z x y x x floats: 1 GiB, in chunks of one z-level of 256 rows (1 MiB).
inline constexpr std::size_t kNz = 256, kNy = 1024, kNx = 1024;
inline constexpr std::size_t kValues = kNz * kNy * kNx;
inline constexpr std::array<std::size_t, 3> kChunk{1, 256, 1024};
inline constexpr int kZstdLevel = 3;
inline constexpr int kDeflateLevel = 1;
inline constexpr int kBloscLevel = 5;  // blosc's own default
inline constexpr int kBitroundBits = 12;
inline constexpr unsigned kZstdId = 32015;
inline constexpr unsigned kBloscId = 32001;
// blosc: four places its filter fills in, the level, byte shuffle, lz4.
inline constexpr std::array<unsigned, 7> kBloscLz4Shuffle{0, 0, 0, 0, kBloscLevel, 1, 1};

enum class Field { smooth, random };
inline const char *field_name(Field f) { return f == Field::smooth ? "smooth" : "random"; }

// A smooth 3-D field with a little noise, as model output is (a
// temperature-like 280 with waves along each axis, noise of 0.01), or
// random floats (random mantissas over [-1000, 1000)).  Made once,
// outside the clock.
inline std::vector<float> make_field(Field f) {
  std::vector<float> v(kValues);
  std::vector<double> along_z(kNz), along_y(kNy), along_x(kNx);
  for (std::size_t z = 0; z < kNz; ++z) along_z[z] = 5.0 * std::cos(static_cast<double>(z) / 30);
  for (std::size_t y = 0; y < kNy; ++y) along_y[y] = 20.0 * std::sin(static_cast<double>(y) / 70);
  for (std::size_t x = 0; x < kNx; ++x) along_x[x] = std::cos(static_cast<double>(x) / 50);
  std::uint64_t state = kIndexSeed;
  auto next = [&state] {  // splitmix64: the same sequence on both sides
    state += 0x9e3779b97f4a7c15u;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  };
  auto unit = [&next] { return static_cast<double>(next() >> 11) * 0x1.0p-53; };
  std::size_t at = 0;
  for (std::size_t z = 0; z < kNz; ++z)
    for (std::size_t y = 0; y < kNy; ++y)
      for (std::size_t x = 0; x < kNx; ++x, ++at)
        v[at] = f == Field::smooth
                    ? static_cast<float>(280.0 + along_z[z] + along_y[y] * along_x[x] +
                                         0.02 * (unit() - 0.5))
                    : static_cast<float>(2000.0 * unit() - 1000.0);
  return v;
}

// The fields, made on first use (each 1 GiB).
inline const std::vector<float> &field(Field f) {
  static std::vector<float> smooth, random;
  std::vector<float> &made = f == Field::smooth ? smooth : random;
  if (made.empty()) made = make_field(f);
  return made;
}

// The pipelines: deflate 1, shuffle + deflate 1, zstd 3, shuffle + zstd 3,
// blosc with lz4 and its shuffle, bitround of 12 bits + zstd 3.
enum class Pipeline { deflate1, shuffle_deflate1, zstd3, shuffle_zstd3, blosc_lz4, bitround_zstd3 };
inline constexpr std::array kPipelines = {Pipeline::deflate1,  Pipeline::shuffle_deflate1,
                                          Pipeline::zstd3,     Pipeline::shuffle_zstd3,
                                          Pipeline::blosc_lz4, Pipeline::bitround_zstd3};
inline const char *pipeline_name(Pipeline p) {
  switch (p) {
    case Pipeline::deflate1:
      return "deflate1";
    case Pipeline::shuffle_deflate1:
      return "shuffle-deflate1";
    case Pipeline::zstd3:
      return "zstd3";
    case Pipeline::shuffle_zstd3:
      return "shuffle-zstd3";
    case Pipeline::blosc_lz4:
      return "blosc-lz4-shuffle";
    default:
      return "bitround12-zstd3";
  }
}
inline bool shuffles(Pipeline p) {
  return p == Pipeline::shuffle_deflate1 || p == Pipeline::shuffle_zstd3;
}
inline bool deflates(Pipeline p) {
  return p == Pipeline::deflate1 || p == Pipeline::shuffle_deflate1;
}
inline bool zstds(Pipeline p) {
  return p == Pipeline::zstd3 || p == Pipeline::shuffle_zstd3 || p == Pipeline::bitround_zstd3;
}

// "filter-write-smooth-zstd3" and the like; the reference's names start
// with "hdf5-".
inline std::string workload_name(const char *what, Field f, Pipeline p) {
  return std::string("filter-") + what + "-" + field_name(f) + "-" + pipeline_name(p);
}

// The file of a case: "filter-smooth-zstd3.h5" and the like in dir, after
// the program's prefix.
inline std::string file_path(const std::string &dir, const char *prefix, Field f, Pipeline p) {
  return dir + "/" + prefix + "filter-" + field_name(f) + "-" + pipeline_name(p) + ".h5";
}

// The workload of a case, its steps to be set: its name after the
// program's prefix, and the bytes of the variable it moves.
inline Workload case_workload(const char *prefix, const char *what, Field f, Pipeline p) {
  Workload w;
  w.name = prefix + workload_name(what, f, p);
  w.bytes = kValues * sizeof(float);
  return w;
}

// The workloads of both programs: write(dir, field, pipeline) and then
// read(...) of each field through each pipeline, in the same order.
template <typename Write, typename Read>
std::vector<Workload> every_case(const std::string &dir, Write write, Read read) {
  std::vector<Workload> workloads;
  for (const Field field : {Field::smooth, Field::random})
    for (const Pipeline p : kPipelines) {
      workloads.push_back(write(dir, field, p));
      workloads.push_back(read(dir, field, p));
    }
  return workloads;
}

// BitRound of the values' mantissas to nsb bits, rounding to nearest
// (ties to even), as the reference applies it by hand: values that would
// round to an infinity, NaN and the infinities stay.
inline void bitround(float *values, std::size_t n, int nsb) {
  const int drop = 23 - nsb;
  const std::uint32_t low = (1u << drop) - 1, half = 1u << (drop - 1);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &values[i], sizeof bits);
    if ((bits & 0x7F800000u) == 0x7F800000u) continue;
    const std::uint32_t rounded = (bits + (half - 1) + ((bits >> drop) & 1)) & ~low;
    if ((rounded & 0x7F800000u) != 0x7F800000u) std::memcpy(&values[i], &rounded, sizeof bits);
  }
}

// Each program keeps one benchmark file at a time (they are up to 1 GiB
// each): a workload's file replaces the one before.
inline void keep_only(const std::string &path) {
  static std::string kept;
  if (!kept.empty() && kept != path) remove_file(kept);
  kept = path;
}

inline std::string ratio_field(double value_bytes, double stored_bytes) {
  char text[64];
  std::snprintf(text, sizeof text, " compression=%.3f",
                stored_bytes > 0 ? value_bytes / stored_bytes : 0);
  return text;
}

}  // namespace bench::filters
