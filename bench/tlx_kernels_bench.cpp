// Micro-benchmarks of the external-representation runs (Google Benchmark):
// one run of a 1 MiB piece, the size the data layer converts at a time, for
// the pairs the classic workloads use and a few range-checked ones, and the
// byte-order kernels that the data layer calls for values of the file's
// own representation.  Not part of the compared figures; run it by hand
// when changing tlx.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "libsrc/tlx.h"

namespace {

using telvar::tlx_copy_from_file_order;
using telvar::tlx_copy_to_file_order;
using telvar::tlx_getn;
using telvar::tlx_putn;
using telvar::tlx_reorder_in_place;

constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// The values repeat from -500 to 499: index 0 gives -500 and index 1499 gives -1. They fit even a
// short, so the range-checked conversions meet no value out of range.
template <class Mem>
std::vector<Mem> values(std::size_t n) {
  std::vector<Mem> v(n);
  // The remainder becomes an int before 500 is subtracted; in the unsigned type of i, 0 - 500
  // would wrap to a huge number.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<Mem>(static_cast<int>(i % 1000) - 500);
  return v;
}

// ExternalSize must be the file size of one XType value, because it sets how many values fill the
// piece: 524288 for a size of 2, 131072 for 8.
template <int XType, class Mem, std::size_t ExternalSize>
void encode(benchmark::State &state) {
  const std::size_t n = kPieceBytes / ExternalSize;
  const std::vector<Mem> in = values<Mem>(n);
  std::vector<unsigned char> out(kPieceBytes);
  for (auto _ : state) {
    // The cursor is passed by address and may be moved, so each iteration sets it back to the
    // start of the buffer.
    void *cursor = out.data();
    benchmark::DoNotOptimize(tlx_putn<XType, Mem>(&cursor, n, in.data()));
    // Makes the compiler assume the output is read, so the stores cannot be dropped.
    benchmark::ClobberMemory();
  }
  // Throughput counts external bytes, so a double encoded as TL_FLOAT counts as 4 bytes and not 8.
  state.SetBytesProcessed(static_cast<long>(state.iterations() * kPieceBytes));
}

template <int XType, class Mem, std::size_t ExternalSize>
void decode(benchmark::State &state) {
  const std::size_t n = kPieceBytes / ExternalSize;
  std::vector<unsigned char> in(kPieceBytes);
  {
    const std::vector<Mem> source = values<Mem>(n);
    void *cursor = in.data();
    // The piece to decode; values out of a narrow type's range are stored too.
    (void)tlx_putn<XType, Mem>(&cursor, n, source.data());
  }
  std::vector<Mem> out(n);
  for (auto _ : state) {
    const void *cursor = in.data();
    benchmark::DoNotOptimize(tlx_getn<XType, Mem>(&cursor, n, out.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<long>(state.iterations() * kPieceBytes));
}

enum class Reorder { to_file, from_file, in_place };

// The direction is a template argument, so the choice among the three kernels is made at compile
// time and adds no branch to the timed loop.
template <std::size_t Size, Reorder way>
void reorder(benchmark::State &state) {
  const std::size_t n = kPieceBytes / Size;
  std::vector<unsigned char> in(kPieceBytes), out(kPieceBytes);
  // The product wraps modulo 256, so index 37 gives 259 - 256 = 3. Any bytes will do, since the
  // kernels only move them.
  for (std::size_t i = 0; i < kPieceBytes; ++i) in[i] = static_cast<unsigned char>(i * 7);
  for (auto _ : state) {
    // The two copying forms leave the input unchanged. The in-place form works on its own result
    // from the iteration before and does not use out.
    if constexpr (way == Reorder::to_file)
      tlx_copy_to_file_order<Size>(out.data(), in.data(), n);
    else if constexpr (way == Reorder::from_file)
      tlx_copy_from_file_order<Size>(out.data(), in.data(), n);
    else
      tlx_reorder_in_place<Size>(in.data(), n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<long>(state.iterations() * kPieceBytes));
}

// 256 rows of 1024 values into 1024 columns of 256, as a transposing read
// stores them.
void transpose4(benchmark::State &state) {
  constexpr std::size_t kRows = 256;
  // 1048576 / 4 / 256 = 1024, so rows times columns fill the piece exactly.
  constexpr std::size_t kColumns = kPieceBytes / 4 / kRows;
  std::vector<unsigned char> in(kPieceBytes, 1), out(kPieceBytes);
  for (auto _ : state) {
    // The last argument is the distance in bytes between output columns: 256 values of 4 bytes are
    // 1024, so the columns lie end to end and fill out.
    telvar::tlx_transpose_from_file_order_4(in.data(), kRows, kColumns, out.data(), 4 * kRows);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<long>(state.iterations() * kPieceBytes));
}

}  // namespace

// The third argument has to agree with the external type in the first: 4 for TL_FLOAT and TL_INT,
// 8 for TL_DOUBLE, 2 for TL_SHORT.
BENCHMARK(encode<TL_FLOAT, float, 4>)->Name("encode float as TL_FLOAT");
BENCHMARK(encode<TL_FLOAT, double, 4>)->Name("encode double as TL_FLOAT");
BENCHMARK(encode<TL_DOUBLE, double, 8>)->Name("encode double as TL_DOUBLE");
BENCHMARK(encode<TL_INT, int, 4>)->Name("encode int as TL_INT");
BENCHMARK(encode<TL_SHORT, int, 2>)->Name("encode int as TL_SHORT");
BENCHMARK(decode<TL_FLOAT, float, 4>)->Name("decode TL_FLOAT as float");
BENCHMARK(decode<TL_FLOAT, double, 4>)->Name("decode TL_FLOAT as double");
// The narrowing direction: 8 external bytes become a 4-byte float, so the output is half the size
// of the input.
BENCHMARK(decode<TL_DOUBLE, float, 8>)->Name("decode TL_DOUBLE as float");
BENCHMARK(decode<TL_INT, int, 4>)->Name("decode TL_INT as int");
BENCHMARK(decode<TL_SHORT, short, 2>)->Name("decode TL_SHORT as short");

BENCHMARK(reorder<2, Reorder::from_file>)->Name("reorder 2-byte values from file order");
BENCHMARK(reorder<4, Reorder::to_file>)->Name("reorder 4-byte values to file order");
BENCHMARK(reorder<4, Reorder::from_file>)->Name("reorder 4-byte values from file order");
BENCHMARK(reorder<4, Reorder::in_place>)->Name("reorder 4-byte values in place");
BENCHMARK(reorder<8, Reorder::from_file>)->Name("reorder 8-byte values from file order");
BENCHMARK(transpose4)->Name("transpose 4-byte values from file order");

BENCHMARK_MAIN();
