// Micro-benchmarks of the external-representation runs (Google Benchmark):
// one run of a 1 MiB piece, the size the data layer converts at a time, for
// the pairs the classic workloads use and a few range-checked ones.  Not
// part of the compared figures; run it by hand when changing tlx.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "libsrc/tlx.h"

namespace {

using telvar::tlx_getn;
using telvar::tlx_putn;

constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

template <class Mem>
std::vector<Mem> values(std::size_t n) {
  std::vector<Mem> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<Mem>(static_cast<int>(i % 1000) - 500);
  return v;
}

template <int XType, class Mem, std::size_t ExternalSize>
void encode(benchmark::State &state) {
  const std::size_t n = kPieceBytes / ExternalSize;
  const std::vector<Mem> in = values<Mem>(n);
  std::vector<unsigned char> out(kPieceBytes);
  for (auto _ : state) {
    void *cursor = out.data();
    benchmark::DoNotOptimize(tlx_putn<XType, Mem>(&cursor, n, in.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<long>(state.iterations() * kPieceBytes));
}

template <int XType, class Mem, std::size_t ExternalSize>
void decode(benchmark::State &state) {
  const std::size_t n = kPieceBytes / ExternalSize;
  std::vector<unsigned char> in(kPieceBytes);
  {
    const std::vector<Mem> source = values<Mem>(n);
    void *cursor = in.data();
    tlx_putn<XType, Mem>(&cursor, n, source.data());
  }
  std::vector<Mem> out(n);
  for (auto _ : state) {
    const void *cursor = in.data();
    benchmark::DoNotOptimize(tlx_getn<XType, Mem>(&cursor, n, out.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<long>(state.iterations() * kPieceBytes));
}

}  // namespace

BENCHMARK(encode<TL_FLOAT, float, 4>)->Name("encode float as TL_FLOAT");
BENCHMARK(encode<TL_FLOAT, double, 4>)->Name("encode double as TL_FLOAT");
BENCHMARK(encode<TL_DOUBLE, double, 8>)->Name("encode double as TL_DOUBLE");
BENCHMARK(encode<TL_INT, int, 4>)->Name("encode int as TL_INT");
BENCHMARK(encode<TL_SHORT, int, 2>)->Name("encode int as TL_SHORT");
BENCHMARK(decode<TL_FLOAT, float, 4>)->Name("decode TL_FLOAT as float");
BENCHMARK(decode<TL_FLOAT, double, 4>)->Name("decode TL_FLOAT as double");
BENCHMARK(decode<TL_DOUBLE, float, 8>)->Name("decode TL_DOUBLE as float");
BENCHMARK(decode<TL_INT, int, 4>)->Name("decode TL_INT as int");
BENCHMARK(decode<TL_SHORT, short, 2>)->Name("decode TL_SHORT as short");

BENCHMARK_MAIN();
