// Lines of a classic variable (see line_move.h).  Every step is written
// once over the direction of the transfer.
#include "libsrc/line_move.h"

#include <algorithm>
#include <memory>

#include "libsrc/posixio.h"

namespace telvar {

namespace {

// External bytes of a strided line converted in one step.
constexpr std::size_t kSpreadPieceBytes = 8192;

// Region flags: a write's region is written and then must reach the file.
template <Access access>
constexpr int kGetFlags = access == Access::write ? RGN_WRITE : 0;
template <Access access>
constexpr int kReleaseFlags = access == Access::write ? RGN_MODIFIED : 0;

// whole: a write fills every byte of the region.
template <Access access>
[[nodiscard]] int get_region(TL &tl, off64 offset, std::size_t extent, FileBytes<access> *bytes,
                             bool whole = false) {
  void *region = nullptr;
  const int flags = kGetFlags<access> | (access == Access::write && whole ? RGN_OVERWRITE : 0);
  TL_TRY(tlio_get(tl.tliop, offset, extent, flags, &region));
  *bytes = static_cast<unsigned char *>(region);
  return TL_OK;
}

template <Access access>
[[nodiscard]] int release_region(TL &tl, off64 offset) {
  return tlio_rel(tl.tliop, offset, kReleaseFlags<access>);
}

// The file layer's transfer that bypasses the window.
template <Access access>
[[nodiscard]] int transfer_direct(TL &tl, off64 offset, std::size_t n, MemoryBytes<access> bytes) {
  if constexpr (access == Access::write)
    return tlio_write_direct(tl.tliop, offset, n, bytes);
  else
    return tlio_read_direct(tl.tliop, offset, n, bytes);
}

template <class Mem, Access access>
MemoryBytes<access> as_bytes(Values<Mem, access> values) {
  return reinterpret_cast<MemoryBytes<access>>(values);
}

// ---------------------------------------------------------------------------
// Elements adjacent in the file
// ---------------------------------------------------------------------------

// Elements of the next window region: all n when they fit one block (the
// common case of small transfers, which thus needs no division).
std::size_t elements_per_region(const TL &tl, const TL_var &var, std::size_t n) {
  return n * var.xsz <= tl.chunk ? n : std::min(n, tl.chunk / var.xsz);
}

template <class Mem, Access access>
[[nodiscard]] int run_windowed(TL &tl, const TL_var &var, off64 offset, std::size_t n,
                               Values<Mem, access> values) {
  FirstStatus range;
  while (n > 0) {
    const std::size_t k = elements_per_region(tl, var, n);
    FileBytes<access> region = nullptr;
    TL_TRY(get_region<access>(tl, offset, k * var.xsz, &region, true));
    range &= convert_values<Mem, access>(region, k, values, var);
    TL_TRY(release_region<access>(tl, offset));
    offset += static_cast<off64>(k * var.xsz);
    values += k;
    n -= k;
  }
  return range.value();
}

// Single bytes of the file's own representation go straight between the
// file and the caller's array.  Wider elements pass through the scratch
// buffer, which stays in cache, and are reordered on the way: cheaper than
// reordering the caller's array in place.
template <class Mem, Access access>
[[nodiscard]] int run_direct(TL &tl, const TL_var &var, off64 offset, std::size_t n,
                             Values<Mem, access> values) {
  if (sizeof(Mem) == 1 && same_representation<Mem>(var.type))
    return transfer_direct<access>(tl, offset, n, as_bytes<Mem, access>(values));
  const std::size_t per_piece = kScratchBytes / var.xsz;
  const auto scratch =
      std::make_unique_for_overwrite<unsigned char[]>(std::min(n, per_piece) * var.xsz);
  FirstStatus range;
  while (n > 0) {
    const std::size_t k = std::min(n, per_piece);
    if constexpr (access == Access::write)
      range &= convert_values<Mem, access>(scratch.get(), k, values, var);
    TL_TRY(transfer_direct<access>(tl, offset, k * var.xsz, scratch.get()));
    if constexpr (access == Access::read)
      range &= convert_values<Mem, access>(scratch.get(), k, values, var);
    offset += static_cast<off64>(k * var.xsz);
    values += k;
    n -= k;
  }
  return range.value();
}

// External bytes between the file and memory, unconverted.
template <Access access>
[[nodiscard]] int move_bytes(TL &tl, off64 offset, std::size_t nbytes, MemoryBytes<access> bytes) {
  if (nbytes >= kDirectRunBytes) return transfer_direct<access>(tl, offset, nbytes, bytes);
  while (nbytes > 0) {
    const std::size_t piece = std::min(nbytes, tl.chunk);
    FileBytes<access> region = nullptr;
    TL_TRY(get_region<access>(tl, offset, piece, &region, true));
    copy_across<access>(region, bytes, piece);
    TL_TRY(release_region<access>(tl, offset));
    offset += static_cast<off64>(piece);
    bytes += piece;
    nbytes -= piece;
  }
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Elements apart in the file
// ---------------------------------------------------------------------------

// Calls f.template operator()<Size>() with the external element size.
template <class F>
void with_element_size(std::size_t size, F f) {
  switch (size) {
    case 1:
      return f.template operator()<1>();
    case 2:
      return f.template operator()<2>();
    case 4:
      return f.template operator()<4>();
    default:
      return f.template operator()<8>();
  }
}

// n elements `step` bytes apart at `spread` and adjacent at `packed`: a
// write scatters the packed ones, a read gathers them.
template <Access access>
void copy_spread(FileBytes<access> spread, std::uint64_t step, std::size_t n, std::size_t size,
                 MemoryBytes<access> packed) {
  with_element_size(size, [=]<std::size_t Size>() {
    for (std::size_t i = 0; i < n; ++i)
      copy_across<access>(spread + i * step, packed + i * Size, Size);
  });
}

// Elements of one span: the span fits one block.
std::size_t span_elements(std::size_t n, std::uint64_t step, std::size_t xsz, std::size_t chunk) {
  const std::uint64_t by_block = (chunk - xsz) / step + 1;
  return static_cast<std::size_t>(std::min<std::uint64_t>(n, by_block));
}

// n elements `step` bytes apart in the file and adjacent external bytes in
// `packed`; a write leaves the bytes between the elements as they are.
template <Access access>
[[nodiscard]] int move_spread_bytes(TL &tl, off64 offset, std::size_t n, std::uint64_t step,
                                    std::size_t xsz, MemoryBytes<access> packed) {
  for (;;) {
    const std::size_t k = span_elements(n, step, xsz, tl.chunk);
    FileBytes<access> region = nullptr;
    TL_TRY(get_region<access>(tl, offset, (k - 1) * step + xsz, &region));
    copy_spread<access>(region, step, k, xsz, packed);
    TL_TRY(release_region<access>(tl, offset));
    n -= k;
    if (n == 0) return TL_OK;
    offset += static_cast<off64>(k * step);
    packed += k * xsz;
  }
}

template <class Mem, Access access>
[[nodiscard]] int move_spread(TL &tl, const TL_var &var, off64 offset, std::size_t n,
                              std::uint64_t step, Values<Mem, access> values) {
  alignas(8) unsigned char packed[kSpreadPieceBytes];
  const std::size_t per_piece = kSpreadPieceBytes / var.xsz;
  FirstStatus range;
  for (;;) {
    const std::size_t k = std::min(n, per_piece);
    if constexpr (access == Access::write)
      range &= convert_values<Mem, access>(packed, k, values, var);
    TL_TRY(move_spread_bytes<access>(tl, offset, k, step, var.xsz, packed));
    if constexpr (access == Access::read)
      range &= convert_values<Mem, access>(packed, k, values, var);
    n -= k;
    if (n == 0) return range.value();
    offset += static_cast<off64>(k * step);
    values += k;
  }
}

}  // namespace

template <class Mem, Access access>
int move_line(TL &tl, const TL_var &var, off64 offset, std::size_t n, std::uint64_t step,
              Values<Mem, access> values) {
  if (step != var.xsz) return move_spread<Mem, access>(tl, var, offset, n, step, values);
  if (n * var.xsz >= kDirectRunBytes) return run_direct<Mem, access>(tl, var, offset, n, values);
  return run_windowed<Mem, access>(tl, var, offset, n, values);
}

template <Access access>
int move_line_bytes(TL &tl, const TL_var &var, off64 offset, std::size_t n, std::uint64_t step,
                    MemoryBytes<access> packed) {
  if (step != var.xsz) return move_spread_bytes<access>(tl, offset, n, step, var.xsz, packed);
  return move_bytes<access>(tl, offset, n * var.xsz, packed);
}

#define LINE_MOVE_DEFINE(Mem, access) LINE_MOVE_INSTANCES(template, Mem, access)
PUTGET_FOR_EACH_TRANSFER(LINE_MOVE_DEFINE)
#undef LINE_MOVE_DEFINE
template int move_line_bytes<Access::read>(TL &, const TL_var &, off64, std::size_t, std::uint64_t,
                                           MemoryBytes<Access::read>);
template int move_line_bytes<Access::write>(TL &, const TL_var &, off64, std::size_t, std::uint64_t,
                                            MemoryBytes<Access::write>);

}  // namespace telvar
