// Reading and writing classic variable data (see putget.h).
//
// Every access becomes a box: the file offset of its first element and, per
// dimension, a count of positions, their distance in the file (bytes) and
// their distance in the caller's memory (elements).  Dimensions of count 1
// drop out and neighbours that continue each other in the file and in memory
// merge, so a box covering whole inner dimensions, a whole fixed-size
// variable or all records of a lone record variable is a single line.
//
// A line of elements adjacent in the file moves through the tlio window in
// pieces of at most one block, converted in place, or, when large, through
// the file layer's direct transfers with a bounded scratch buffer.  A line
// whose elements lie apart in the file is read one block-sized span at a
// time and the wanted elements picked out; a put patches them into the span
// and leaves the bytes between them as they were.  Rows whose elements lie
// apart in memory move as external bytes through a packed buffer and are
// converted a block of columns at a time through a small tile; under a
// transposing map several rows share a pass, so that every column stores a
// run of neighbours.  Values whose memory type has the external type's
// representation only change byte order, which is done here in vector-wide
// steps; tlx converts everything else.
//
// Strided and mapped calls first settle, per dimension, which positions lie
// inside the variable; their status is what one box call per position would
// have returned, and the valid positions then move as one box.
#include "libsrc/putget.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "libsrc/posixio.h"
#include "libsrc/small_vector.h"
#include "libsrc/tl3internal.h"
#include "libsrc/tlx.h"

namespace telvar {

namespace {

// Range reports accumulate in `range`; any other status is returned at once.
#define PUTGET_TRY_RANGE(range, ...)                               \
  do {                                                             \
    if (const int putget_status_ = (__VA_ARGS__);                  \
        putget_status_ != TL_OK && putget_status_ != TL_ERR_RANGE) \
      return putget_status_;                                       \
    else                                                           \
      (range) &= putget_status_;                                   \
  } while (0)

// Runs of at least this many bytes bypass the window.
constexpr std::size_t kDirectRunBytes = std::size_t{64} << 10;
// Converted data of a direct run passes through a buffer of this size.
constexpr std::size_t kScratchBytes = std::size_t{1} << 20;
// External bytes of a strided line converted in one step.
constexpr std::size_t kSpreadPieceBytes = 8192;
// External bytes of the rows that one pass of a mapped box gathers.
constexpr std::size_t kPackedBytes = std::size_t{1024} << 10;
// Converted values of the tile they pass through on the way to memory.
constexpr std::size_t kTileBytes = std::size_t{16} << 10;
// How many columns ahead a transposing copy prefetches its memory.
constexpr std::size_t kPrefetchColumns = 8;
// Writes may create records up to this index.
constexpr std::size_t kMaxRecordIndex = static_cast<std::size_t>(X_INT_MAX);

// ---------------------------------------------------------------------------
// Memory types
// ---------------------------------------------------------------------------

enum class Access { read, write };

// The caller's array: read from by writes, written to by reads.
template <class Mem, Access access>
using Values = std::conditional_t<access == Access::write, const Mem *, Mem *>;

template <class Mem>
constexpr bool kIsText = std::is_same_v<Mem, char>;

// Text goes with TL_CHAR variables only, numbers with every other type.
template <class Mem>
int check_type_rule(const TL_var &var) {
  return kIsText<Mem> == (var.type == TL_CHAR) ? TL_OK : TL_ERR_CHAR;
}

// Whether values of Mem are the external type's bytes up to byte order.
template <class Mem>
bool same_representation(int type) {
  if constexpr (kIsText<Mem>) {
    return type == TL_CHAR;
  } else {
    if (type == TL_CHAR || sizeof(Mem) != tlx_szof(type)) return false;
    return std::is_floating_point_v<Mem> == (type == TL_FLOAT || type == TL_DOUBLE);
  }
}

// 16 bytes of file data; compilers turn lane shifts on these into vector
// instructions on every target, byte-shuffle instructions or not.
using Block = std::uint64_t __attribute__((vector_size(16)));
using Block16 = std::uint16_t __attribute__((vector_size(16)));
using Block32 = std::uint32_t __attribute__((vector_size(16)));

// Reverses the bytes of every Size-byte lane: swap the bytes of each
// 16-bit half, then the halves of each 32-bit lane, then the words.
template <std::size_t Size>
Block reverse_lanes(Block block) {
  auto halves = std::bit_cast<Block16>(block);
  halves = (halves << 8) | (halves >> 8);
  if constexpr (Size == 2) return std::bit_cast<Block>(halves);
  auto words = std::bit_cast<Block32>(halves);
  words = (words << 16) | (words >> 16);
  if constexpr (Size == 4) return std::bit_cast<Block>(words);
  block = std::bit_cast<Block>(words);
  return (block << 32) | (block >> 32);
}

template <std::size_t Size>
void reverse_element(unsigned char *out, const unsigned char *in) {
  using Bits = std::conditional_t<Size == 2, std::uint16_t,
                                  std::conditional_t<Size == 4, std::uint32_t, std::uint64_t>>;
  Bits bits;
  std::memcpy(&bits, in, Size);
  if constexpr (Size == 2) bits = __builtin_bswap16(bits);
  if constexpr (Size == 4) bits = __builtin_bswap32(bits);
  if constexpr (Size == 8) bits = __builtin_bswap64(bits);
  std::memcpy(out, &bits, Size);
}

// Four rows of four 4-byte values in file order, stored as four columns in
// host order: the byte reversal and a 4 x 4 transpose in SSE2 registers
// (every x86-64 processor has them), element by element elsewhere.
void transpose_block4(const unsigned char *rows, std::size_t row_stride, unsigned char *columns,
                      std::ptrdiff_t column_stride) {
#if defined(__SSE2__)
  __m128i r[4];
  for (std::size_t i = 0; i < 4; ++i) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows + i * row_stride));
    x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));          // bytes of each half
    x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);          // halves of each word
    r[i] = x;
  }
  const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]);  // a0 b0 a1 b1
  const __m128i t1 = _mm_unpackhi_epi32(r[0], r[1]);  // a2 b2 a3 b3
  const __m128i t2 = _mm_unpacklo_epi32(r[2], r[3]);  // c0 d0 c1 d1
  const __m128i t3 = _mm_unpackhi_epi32(r[2], r[3]);  // c2 d2 c3 d3
  const __m128i c[4] = {_mm_unpacklo_epi64(t0, t2), _mm_unpackhi_epi64(t0, t2),
                        _mm_unpacklo_epi64(t1, t3), _mm_unpackhi_epi64(t1, t3)};
  for (std::size_t j = 0; j < 4; ++j)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(columns + static_cast<std::ptrdiff_t>(j) * column_stride),
                     c[j]);
#else
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 4; ++j)
      reverse_element<4>(columns + static_cast<std::ptrdiff_t>(j) * column_stride + 4 * i,
                         rows + i * row_stride + 4 * j);
#endif
}


// Copies n elements of Size bytes between file order and host order.
template <std::size_t Size>
void copy_reordered(void *to, const void *from, std::size_t n) {
  auto *out = static_cast<unsigned char *>(to);
  const auto *in = static_cast<const unsigned char *>(from);
  if constexpr (Size == 1 || std::endian::native == std::endian::big) {
    if (n > 0) std::memcpy(out, in, n * Size);
  } else {
    const std::size_t blocks = n * Size / sizeof(Block);
    for (std::size_t i = 0; i < blocks; ++i) {
      Block block;
      std::memcpy(&block, in + i * sizeof block, sizeof block);
      block = reverse_lanes<Size>(block);
      std::memcpy(out + i * sizeof block, &block, sizeof block);
    }
    for (std::size_t b = blocks * sizeof(Block); b < n * Size; b += Size)
      reverse_element<Size>(out + b, in + b);
  }
}

// One value in file order to host order.
template <class Mem>
Mem from_file_order(const unsigned char *bytes) {
  using Bits = std::conditional_t<
      sizeof(Mem) == 1, std::uint8_t,
      std::conditional_t<sizeof(Mem) == 2, std::uint16_t,
                         std::conditional_t<sizeof(Mem) == 4, std::uint32_t, std::uint64_t>>>;
  Bits bits;
  std::memcpy(&bits, bytes, sizeof bits);
  if constexpr (sizeof bits > 1 && std::endian::native == std::endian::little) {
    if constexpr (sizeof bits == 2) bits = __builtin_bswap16(bits);
    if constexpr (sizeof bits == 4) bits = __builtin_bswap32(bits);
    if constexpr (sizeof bits == 8) bits = __builtin_bswap64(bits);
  }
  return std::bit_cast<Mem>(bits);
}

// Same-representation runs only change byte order and are done here; tlx
// converts the others.
template <class Mem>
int encode(void *external, std::size_t n, const Mem *values, int type) {
  if (same_representation<Mem>(type)) {
    copy_reordered<sizeof(Mem)>(external, values, n);
    return TL_OK;
  }
  if constexpr (kIsText<Mem>) {
    return TL_ERR_CHAR;
  } else {
    return tlx_putn_I(&external, n, values, type);
  }
}

template <class Mem>
int decode(const void *external, std::size_t n, Mem *values, int type) {
  if (same_representation<Mem>(type)) {
    copy_reordered<sizeof(Mem)>(values, external, n);
    return TL_OK;
  }
  if constexpr (kIsText<Mem>) {
    return TL_ERR_CHAR;
  } else {
    return tlx_getn_I(&external, n, values, type);
  }
}

// ---------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------

// The dataset and variable of a data call, after the checks that every
// call makes before it looks at coordinates.
template <class Mem>
int find_variable(int id, int varid, Access access, TL **tlp, TL_var **varp) {
  TL_TRY(find_classic_dataset(id, tlp));
  if (access == Access::write && TL_readonly(**tlp)) return TL_ERR_READ_ONLY;
  if (TL_indef(**tlp)) return TL_ERR_IN_DEFINE;
  *varp = tl_lookup_var(**tlp, varid);
  if (*varp == nullptr) return TL_ERR_NO_VAR;
  return check_type_rule<Mem>(**varp);
}

std::size_t saturating_add(std::size_t a, std::size_t b) {
  std::size_t sum;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::size_t>::max() : sum;
}

// In share mode another process may have appended records since the count
// was last read, so a refusal waits for a fresh count.  A count this
// process changed and has not yet written is the newer one and stays.
int refresh_numrecs(TL &tl, std::size_t needed) {
  if (tl.numrecs >= needed || !(tl.flags & TL_NUMRECS_SYNC) || (tl.flags & TL_NUMRECS_DIRTY))
    return TL_OK;
  return read_numrecs(tl);
}

// Every coordinate inside its dimension.  Reads need an existing record;
// writes may name any record up to kMaxRecordIndex.
int check_coords(TL &tl, const TL_var &var, const std::size_t *coord, Access access) {
  std::size_t first = 0;
  if (IS_RECVAR(var)) {
    if (coord[0] > kMaxRecordIndex) return TL_ERR_INDEX_BOUND;
    if (access == Access::read) {
      TL_TRY(refresh_numrecs(tl, coord[0] + 1));
      if (coord[0] >= tl.numrecs) return TL_ERR_INDEX_BOUND;
    }
    first = 1;
  }
  for (std::size_t d = first; d < var.ndims; ++d)
    if (coord[d] >= var.shape[d]) return TL_ERR_INDEX_BOUND;
  return TL_OK;
}

// The box ends inside every dimension but the record dimension.
int check_edges(const TL_var &var, const std::size_t *start, const std::size_t *count) {
  for (std::size_t d = IS_RECVAR(var) ? 1 : 0; d < var.ndims; ++d)
    if (count[d] > var.shape[d] || start[d] > var.shape[d] - count[d]) return TL_ERR_EDGE;
  return TL_OK;
}

// A box read must end at an existing record, a box write at the largest
// record index.  start is a checked coordinate.
int check_record_extent(TL &tl, std::size_t start, std::size_t count, Access access) {
  if (access == Access::write) return count > kMaxRecordIndex + 1 - start ? TL_ERR_EDGE : TL_OK;
  TL_TRY(refresh_numrecs(tl, saturating_add(start, count)));
  return count > tl.numrecs - start ? TL_ERR_EDGE : TL_OK;
}

// ---------------------------------------------------------------------------
// File offsets
// ---------------------------------------------------------------------------

// acc += a * b, false when the result leaves the range of file offsets.
bool add_product(off64 &acc, std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return true;
  std::uint64_t product;
  if (__builtin_mul_overflow(a, b, &product) ||
      product > static_cast<std::uint64_t>(std::numeric_limits<off64>::max()))
    return false;
  return !__builtin_add_overflow(acc, static_cast<off64>(product), &acc);
}

// Bytes from one position to the next along dimension d; the largest value
// when that does not fit 64 bits (no position past 0 is then reachable).
std::uint64_t dimension_step(const TL &tl, const TL_var &var, std::size_t d) {
  if (d == 0 && IS_RECVAR(var)) return static_cast<std::uint64_t>(tl.recsize);
  if (d + 1 == var.ndims) return var.xsz;
  std::uint64_t step;
  if (__builtin_mul_overflow(var.products[d + 1], var.xsz, &step))
    return std::numeric_limits<std::uint64_t>::max();
  return step;
}

// File offset of the element at coord; EFBIG when the element would end
// beyond the range of file offsets.
int var_offset(const TL &tl, const TL_var &var, const std::size_t *coord, off64 *offsetp) {
  off64 offset = var.begin;
  for (std::size_t d = 0; d < var.ndims; ++d)
    if (!add_product(offset, coord[d], dimension_step(tl, var, d))) return EFBIG;
  if (!add_product(offset, 1, var.xsz)) return EFBIG;
  *offsetp = offset - static_cast<off64>(var.xsz);
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Lines of elements adjacent in the file
// ---------------------------------------------------------------------------

// Elements of the next window region: all n when they fit one block (the
// common case of small transfers, which thus needs no division).
std::size_t elements_per_region(const TL &tl, const TL_var &var, std::size_t n) {
  return n * var.xsz <= tl.chunk ? n : std::min(n, tl.chunk / var.xsz);
}

template <class Mem>
int put_run_windowed(TL &tl, const TL_var &var, off64 offset, std::size_t n, const Mem *values) {
  FirstStatus range;
  while (n > 0) {
    const std::size_t k = elements_per_region(tl, var, n);
    void *region = nullptr;
    TL_TRY(tlio_get(tl.tliop, offset, k * var.xsz, RGN_WRITE, &region));
    range &= encode(region, k, values, var.type);
    TL_TRY(tlio_rel(tl.tliop, offset, RGN_MODIFIED));
    offset += static_cast<off64>(k * var.xsz);
    values += k;
    n -= k;
  }
  return range.value();
}

template <class Mem>
int get_run_windowed(TL &tl, const TL_var &var, off64 offset, std::size_t n, Mem *values) {
  FirstStatus range;
  while (n > 0) {
    const std::size_t k = elements_per_region(tl, var, n);
    void *region = nullptr;
    TL_TRY(tlio_get(tl.tliop, offset, k * var.xsz, 0, &region));
    range &= decode(region, k, values, var.type);
    TL_TRY(tlio_rel(tl.tliop, offset, 0));
    offset += static_cast<off64>(k * var.xsz);
    values += k;
    n -= k;
  }
  return range.value();
}

template <class Mem>
int put_run_direct(TL &tl, const TL_var &var, off64 offset, std::size_t n, const Mem *values) {
  if constexpr (sizeof(Mem) == 1) {
    if (same_representation<Mem>(var.type)) return tlio_write_direct(tl.tliop, offset, n, values);
  }
  const std::size_t per_piece = kScratchBytes / var.xsz;
  const auto scratch =
      std::make_unique_for_overwrite<unsigned char[]>(std::min(n, per_piece) * var.xsz);
  FirstStatus range;
  while (n > 0) {
    const std::size_t k = std::min(n, per_piece);
    range &= encode(scratch.get(), k, values, var.type);
    TL_TRY(tlio_write_direct(tl.tliop, offset, k * var.xsz, scratch.get()));
    offset += static_cast<off64>(k * var.xsz);
    values += k;
    n -= k;
  }
  return range.value();
}

template <class Mem>
int get_run_direct(TL &tl, const TL_var &var, off64 offset, std::size_t n, Mem *values) {
  // Single bytes go straight into the caller's array.  Wider elements pass
  // through the scratch buffer, which stays in cache, and are reordered on
  // the way out: cheaper than reordering the caller's array in place.
  if (sizeof(Mem) == 1 && same_representation<Mem>(var.type))
    return tlio_read_direct(tl.tliop, offset, n, values);
  const std::size_t per_piece = kScratchBytes / var.xsz;
  const auto scratch =
      std::make_unique_for_overwrite<unsigned char[]>(std::min(n, per_piece) * var.xsz);
  FirstStatus range;
  while (n > 0) {
    const std::size_t k = std::min(n, per_piece);
    TL_TRY(tlio_read_direct(tl.tliop, offset, k * var.xsz, scratch.get()));
    range &= decode(scratch.get(), k, values, var.type);
    offset += static_cast<off64>(k * var.xsz);
    values += k;
    n -= k;
  }
  return range.value();
}

// External bytes between the file and memory, unconverted.
int read_bytes(TL &tl, off64 offset, std::size_t nbytes, unsigned char *bytes) {
  if (nbytes >= kDirectRunBytes) return tlio_read_direct(tl.tliop, offset, nbytes, bytes);
  while (nbytes > 0) {
    const std::size_t piece = std::min(nbytes, tl.chunk);
    void *region = nullptr;
    TL_TRY(tlio_get(tl.tliop, offset, piece, 0, &region));
    std::memcpy(bytes, region, piece);
    TL_TRY(tlio_rel(tl.tliop, offset, 0));
    offset += static_cast<off64>(piece);
    bytes += piece;
    nbytes -= piece;
  }
  return TL_OK;
}

int write_bytes(TL &tl, off64 offset, std::size_t nbytes, const unsigned char *bytes) {
  if (nbytes >= kDirectRunBytes) return tlio_write_direct(tl.tliop, offset, nbytes, bytes);
  while (nbytes > 0) {
    const std::size_t piece = std::min(nbytes, tl.chunk);
    void *region = nullptr;
    TL_TRY(tlio_get(tl.tliop, offset, piece, RGN_WRITE, &region));
    std::memcpy(region, bytes, piece);
    TL_TRY(tlio_rel(tl.tliop, offset, RGN_MODIFIED));
    offset += static_cast<off64>(piece);
    bytes += piece;
    nbytes -= piece;
  }
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Lines of elements apart in the file
// ---------------------------------------------------------------------------

// Calls f.template operator()<Size>() with the external element size.
template <class F>
void with_element_size(std::size_t size, F f) {
  switch (size) {
    case 1: return f.template operator()<1>();
    case 2: return f.template operator()<2>();
    case 4: return f.template operator()<4>();
    default: return f.template operator()<8>();
  }
}

// n elements `step` bytes apart at `spread` to adjacent elements at `packed`.
void gather(const unsigned char *spread, std::uint64_t step, std::size_t n, std::size_t size,
            unsigned char *packed) {
  with_element_size(size, [=]<std::size_t Size>() {
    for (std::size_t i = 0; i < n; ++i) std::memcpy(packed + i * Size, spread + i * step, Size);
  });
}

void scatter(const unsigned char *packed, std::size_t n, std::size_t size, std::uint64_t step,
             unsigned char *spread) {
  with_element_size(size, [=]<std::size_t Size>() {
    for (std::size_t i = 0; i < n; ++i) std::memcpy(spread + i * step, packed + i * Size, Size);
  });
}

// Elements of one span: the span fits one block.
std::size_t span_elements(std::size_t n, std::uint64_t step, std::size_t xsz, std::size_t chunk) {
  const std::uint64_t by_block = (chunk - xsz) / step + 1;
  return static_cast<std::size_t>(std::min<std::uint64_t>(n, by_block));
}

// n elements `step` bytes apart in the file to adjacent external bytes.
int read_spread(TL &tl, off64 offset, std::size_t n, std::uint64_t step, std::size_t xsz,
                unsigned char *packed) {
  for (;;) {
    const std::size_t k = span_elements(n, step, xsz, tl.chunk);
    void *region = nullptr;
    TL_TRY(tlio_get(tl.tliop, offset, (k - 1) * step + xsz, 0, &region));
    gather(static_cast<const unsigned char *>(region), step, k, xsz, packed);
    TL_TRY(tlio_rel(tl.tliop, offset, 0));
    n -= k;
    if (n == 0) return TL_OK;
    offset += static_cast<off64>(k * step);
    packed += k * xsz;
  }
}

// The reverse; the bytes between the elements stay as they are.
int write_spread(TL &tl, off64 offset, std::size_t n, std::uint64_t step, std::size_t xsz,
                 const unsigned char *packed) {
  for (;;) {
    const std::size_t k = span_elements(n, step, xsz, tl.chunk);
    void *region = nullptr;
    TL_TRY(tlio_get(tl.tliop, offset, (k - 1) * step + xsz, RGN_WRITE, &region));
    scatter(packed, k, xsz, step, static_cast<unsigned char *>(region));
    TL_TRY(tlio_rel(tl.tliop, offset, RGN_MODIFIED));
    n -= k;
    if (n == 0) return TL_OK;
    offset += static_cast<off64>(k * step);
    packed += k * xsz;
  }
}

template <class Mem>
int get_spread(TL &tl, const TL_var &var, off64 offset, std::size_t n, std::uint64_t step,
               Mem *values) {
  alignas(8) unsigned char packed[kSpreadPieceBytes];
  const std::size_t per_piece = kSpreadPieceBytes / var.xsz;
  FirstStatus range;
  for (;;) {
    const std::size_t k = std::min(n, per_piece);
    TL_TRY(read_spread(tl, offset, k, step, var.xsz, packed));
    range &= decode(packed, k, values, var.type);
    n -= k;
    if (n == 0) return range.value();
    offset += static_cast<off64>(k * step);
    values += k;
  }
}

template <class Mem>
int put_spread(TL &tl, const TL_var &var, off64 offset, std::size_t n, std::uint64_t step,
               const Mem *values) {
  alignas(8) unsigned char packed[kSpreadPieceBytes];
  const std::size_t per_piece = kSpreadPieceBytes / var.xsz;
  FirstStatus range;
  for (;;) {
    const std::size_t k = std::min(n, per_piece);
    range &= encode(packed, k, values, var.type);
    TL_TRY(write_spread(tl, offset, k, step, var.xsz, packed));
    n -= k;
    if (n == 0) return range.value();
    offset += static_cast<off64>(k * step);
    values += k;
  }
}

// n elements from offset, `step` bytes apart in the file, adjacent in memory.
template <class Mem, Access access>
int move_line(TL &tl, const TL_var &var, off64 offset, std::size_t n, std::uint64_t step,
              Values<Mem, access> values) {
  const bool direct = n * var.xsz >= kDirectRunBytes;
  if constexpr (access == Access::write) {
    if (step != var.xsz) return put_spread(tl, var, offset, n, step, values);
    return direct ? put_run_direct(tl, var, offset, n, values)
                  : put_run_windowed(tl, var, offset, n, values);
  } else {
    if (step != var.xsz) return get_spread(tl, var, offset, n, step, values);
    return direct ? get_run_direct(tl, var, offset, n, values)
                  : get_run_windowed(tl, var, offset, n, values);
  }
}

// The same without conversion: external bytes, adjacent in `packed`.
template <Access access>
int move_line_bytes(TL &tl, const TL_var &var, off64 offset, std::size_t n, std::uint64_t step,
                    unsigned char *packed) {
  if constexpr (access == Access::write) {
    if (step != var.xsz) return write_spread(tl, offset, n, step, var.xsz, packed);
    return write_bytes(tl, offset, n * var.xsz, packed);
  } else {
    if (step != var.xsz) return read_spread(tl, offset, n, step, var.xsz, packed);
    return read_bytes(tl, offset, n * var.xsz, packed);
  }
}

// ---------------------------------------------------------------------------
// Boxes
// ---------------------------------------------------------------------------

// One dimension of a box as the caller gives it.
struct BoxDim {
  std::size_t start;
  std::size_t count;
  std::size_t stride;
  std::ptrdiff_t map;  // memory distance between neighbours, in elements
};

// One dimension of a planned box.
struct Axis {
  std::size_t count;
  off64 file_step;          // bytes
  std::ptrdiff_t mem_step;  // elements
};
using Axes = SmallVector<Axis>;

// A box ready to move: the file offset of its first element and its axes,
// slowest first; empty when some count is 0.
struct PlannedBox {
  explicit PlannedBox(std::size_t ndims) : axes(ndims) {}
  off64 origin = 0;
  Axes axes;
  bool empty = false;
};

std::uint64_t magnitude(std::ptrdiff_t value) {
  return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

// Whether `outer` steps exactly over the whole of `inner`, in the file and
// in memory, so that the two are one longer axis.
bool continues(const Axis &outer, const Axis &inner) {
  off64 file_span;
  std::ptrdiff_t mem_span;
  return !__builtin_mul_overflow(static_cast<off64>(inner.count), inner.file_step, &file_span) &&
         !__builtin_mul_overflow(static_cast<std::ptrdiff_t>(inner.count), inner.mem_step,
                                 &mem_span) &&
         file_span == outer.file_step && mem_span == outer.mem_step;
}

void merge_axes(Axes &axes) {
  std::size_t kept = 0;
  for (const Axis &axis : axes) {
    if (kept > 0 && continues(axes[kept - 1], axis))
      axes[kept - 1] = {axes[kept - 1].count * axis.count, axis.file_step, axis.mem_step};
    else
      axes[kept++] = axis;
  }
  axes.resize(kept);
}

// Plans a box of checked coordinates.  A box reaching beyond the range of
// file offsets gives EFBIG, one whose memory distances leave the address
// range TL_ERR_INVALID_ARG.
int plan_box(const TL &tl, const TL_var &var, const BoxDim *dims, PlannedBox &box) {
  Axes &axes = box.axes;
  axes.resize(0);
  box.empty = std::any_of(dims, dims + var.ndims, [](const BoxDim &d) { return d.count == 0; });
  if (box.empty) return TL_OK;
  off64 origin = var.begin;
  off64 extent = 0;
  std::uint64_t mem_extent = 0;
  for (std::size_t d = 0; d < var.ndims; ++d) {
    const std::uint64_t step = dimension_step(tl, var, d);
    if (!add_product(origin, dims[d].start, step)) return EFBIG;
    if (dims[d].count == 1) continue;
    std::uint64_t file_step;
    if (__builtin_mul_overflow(step, dims[d].stride, &file_step) ||
        !add_product(extent, dims[d].count - 1, file_step))
      return EFBIG;
    std::uint64_t mem_span;
    if (__builtin_mul_overflow(dims[d].count - 1, magnitude(dims[d].map), &mem_span) ||
        __builtin_add_overflow(mem_extent, mem_span, &mem_extent) ||
        mem_extent > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()))
      return TL_ERR_INVALID_ARG;
    axes.push_back({dims[d].count, static_cast<off64>(file_step), dims[d].map});
  }
  if (!add_product(extent, 1, var.xsz) || __builtin_add_overflow(origin, extent, &extent))
    return EFBIG;
  if (axes.size() == 0) axes.push_back({1, static_cast<off64>(var.xsz), 1});
  merge_axes(axes);
  box.origin = origin;
  return TL_OK;
}

// Whether no two positions of the box share a memory location, by the
// sufficient test that every memory distance exceeds the span of all the
// smaller ones.
bool distinct_in_memory(const Axes &axes) {
  Axes sorted(axes.size(), axes.size());
  std::copy(axes.begin(), axes.end(), sorted.begin());
  std::sort(sorted.begin(), sorted.end(), [](const Axis &a, const Axis &b) {
    return magnitude(a.mem_step) < magnitude(b.mem_step);
  });
  std::uint64_t span = 0;
  for (const Axis &axis : sorted) {
    if (magnitude(axis.mem_step) <= span) return false;
    span += (axis.count - 1) * magnitude(axis.mem_step);
  }
  return true;
}

// Moves a planned box: an odometer over the outer axes, and for each of
// its positions a plane of rows (the last two axes).
template <class Mem, Access access>
class BoxMover {
 public:
  using Ptr = Values<Mem, access>;

  BoxMover(TL &tl, const TL_var &var, off64 origin, const Axes &axes, Ptr values)
      : tl_(tl),
        var_(var),
        origin_(origin),
        axes_(axes),
        values_(values),
        inner_(axes.back()),
        row_(axes.size() >= 2 ? axes[axes.size() - 2] : Axis{1, 0, 0}),
        segment_(std::min(inner_.count, kPackedBytes / var.xsz)),
        tile_rows_(rows_per_tile()),
        tile_columns_(
            std::clamp<std::size_t>(kTileBytes / (tile_rows_ * sizeof(Mem)), 1, segment_)),
        adjacent_rows_(tile_rows_ > 1 && static_cast<std::size_t>(inner_.file_step) == var.xsz &&
                       static_cast<std::size_t>(row_.file_step) == inner_.count * var.xsz),
        packed_(inner_.mem_step == 1 ? 0 : tile_rows_ * segment_ * var.xsz),
        tile_(inner_.mem_step == 1 ? 0 : tile_rows_ * tile_columns_),
        row_buffer_(tile_rows_ > 1 ? tile_columns_ : 0) {}

  int run() {
    const std::size_t outer = axes_.size() - std::min<std::size_t>(axes_.size(), 2);
    SmallVector<std::size_t> index(outer, outer);
    std::fill(index.begin(), index.end(), 0);
    FirstStatus range;
    for (;;) {
      off64 offset = origin_;
      std::ptrdiff_t position = 0;
      for (std::size_t a = 0; a < outer; ++a) {
        offset += static_cast<off64>(index[a]) * axes_[a].file_step;
        position += static_cast<std::ptrdiff_t>(index[a]) * axes_[a].mem_step;
      }
      PUTGET_TRY_RANGE(range, move_plane(offset, values_ + position));
      if (!advance(index)) return range.value();
    }
  }

 private:
  bool advance(SmallVector<std::size_t> &index) const {
    for (std::size_t a = index.size(); a-- > 0;) {
      if (++index[a] < axes_[a].count) return true;
      index[a] = 0;
    }
    return false;
  }

  // Several rows per pass pay off when neighbouring rows are closer in
  // memory than neighbouring elements of a row (a transposing map): each
  // pass over the columns then stores a run of neighbours.  A read may only
  // reorder its stores when no two positions share a memory location.
  std::size_t rows_per_tile() const {
    if (inner_.mem_step == 1 || axes_.size() < 2 || segment_ < inner_.count) return 1;
    if (magnitude(row_.mem_step) >= magnitude(inner_.mem_step)) return 1;
    if (access == Access::read && !distinct_in_memory(axes_)) return 1;
    const std::size_t by_packed = kPackedBytes / (inner_.count * var_.xsz);
    return std::clamp<std::size_t>(std::min(by_packed, kTileBytes / sizeof(Mem)), 1, row_.count);
  }

  int move_plane(off64 offset, Ptr base) {
    if (inner_.mem_step != 1) return move_rows_through_tiles(offset, base);
    FirstStatus range;
    for (std::size_t r = 0; r < row_.count; ++r) {
      PUTGET_TRY_RANGE(
          range, move_line<Mem, access>(tl_, var_, offset + static_cast<off64>(r) * row_.file_step,
                                        inner_.count, static_cast<std::uint64_t>(inner_.file_step),
                                        base + static_cast<std::ptrdiff_t>(r) * row_.mem_step));
    }
    return range.value();
  }

  // Rows whose elements are apart in memory: their external bytes move
  // between the file and the packed buffer, and are converted a block of
  // columns at a time through a tile small enough to stay in cache.
  int move_rows_through_tiles(off64 offset, Ptr base) {
    FirstStatus range;
    for (std::size_t r0 = 0; r0 < row_.count; r0 += tile_rows_) {
      const std::size_t rows = std::min(tile_rows_, row_.count - r0);
      for (std::size_t j0 = 0; j0 < inner_.count; j0 += segment_) {
        const std::size_t k = std::min(segment_, inner_.count - j0);
        const off64 first = offset + static_cast<off64>(r0) * row_.file_step +
                            static_cast<off64>(j0) * inner_.file_step;
        Ptr memory = base + static_cast<std::ptrdiff_t>(r0) * row_.mem_step +
                     static_cast<std::ptrdiff_t>(j0) * inner_.mem_step;
        if constexpr (access == Access::write) range &= pack(memory, rows, k);
        TL_TRY(move_packed(first, rows, k));
        if constexpr (access == Access::read) range &= unpack(memory, rows, k);
      }
    }
    return range.value();
  }

  int move_packed(off64 first, std::size_t rows, std::size_t k) {
    const auto step = static_cast<std::uint64_t>(inner_.file_step);
    if (adjacent_rows_)
      return move_line_bytes<access>(tl_, var_, first, rows * k, step, packed_.data());
    for (std::size_t b = 0; b < rows; ++b) {
      TL_TRY(move_line_bytes<access>(tl_, var_, first + static_cast<off64>(b) * row_.file_step, k,
                                     step, packed_.data() + b * k * var_.xsz));
    }
    return TL_OK;
  }

  // Reads: packed rows of k elements to memory.
  int unpack(Mem *memory, std::size_t rows, std::size_t k) {
    if (rows > 1 && row_.mem_step == 1) return unpack_columns(memory, rows, k);
    FirstStatus range;
    for (std::size_t c0 = 0; c0 < k; c0 += tile_columns_) {
      const std::size_t c = std::min(tile_columns_, k - c0);
      for (std::size_t b = 0; b < rows; ++b)
        range &=
            decode(packed_.data() + (b * k + c0) * var_.xsz, c, tile_.data() + b * c, var_.type);
      copy_tile(memory + static_cast<std::ptrdiff_t>(c0) * inner_.mem_step, rows, c);
    }
    return range.value();
  }

  // Rows adjacent in memory (a transposing map): every column of the tile
  // is one run in memory.  Each row is decoded and spread into a
  // column-major tile, whose columns are then stored whole.
  int unpack_columns(Mem *memory, std::size_t rows, std::size_t k) {
    if constexpr (sizeof(Mem) == 4 && std::endian::native == std::endian::little) {
      if (same_representation<Mem>(var_.type)) {
        transpose_into_columns(memory, rows, k);
        return TL_OK;
      }
    }
    FirstStatus range;
    Mem *tile = tile_.data();
    Mem *row = row_buffer_.data();
    for (std::size_t c0 = 0; c0 < k; c0 += tile_columns_) {
      const std::size_t c = std::min(tile_columns_, k - c0);
      for (std::size_t b = 0; b < rows; ++b) {
        const unsigned char *external = packed_.data() + (b * k + c0) * var_.xsz;
        if (same_representation<Mem>(var_.type)) {
          // Reordered on the way into the tile: one pass instead of two.
          for (std::size_t j = 0; j < c; ++j)
            tile[j * rows + b] = from_file_order<Mem>(external + j * sizeof(Mem));
          continue;
        }
        range &= decode(external, c, row, var_.type);
        for (std::size_t j = 0; j < c; ++j) tile[j * rows + b] = row[j];
      }
      Mem *first = memory + static_cast<std::ptrdiff_t>(c0) * inner_.mem_step;
      for (std::size_t j = 0; j < c; ++j) {
        Mem *run = first + static_cast<std::ptrdiff_t>(j) * inner_.mem_step;
        if (j + kPrefetchColumns < c)
          prefetch_run(run + static_cast<std::ptrdiff_t>(kPrefetchColumns) * inner_.mem_step, rows);
        std::copy_n(tile + j * rows, rows, run);
      }
    }
    return range.value();
  }

  // Writes: memory to packed rows of k elements.
  int pack(const Mem *memory, std::size_t rows, std::size_t k) {
    FirstStatus range;
    for (std::size_t c0 = 0; c0 < k; c0 += tile_columns_) {
      const std::size_t c = std::min(tile_columns_, k - c0);
      copy_tile(memory + static_cast<std::ptrdiff_t>(c0) * inner_.mem_step, rows, c);
      for (std::size_t b = 0; b < rows; ++b)
        range &=
            encode(packed_.data() + (b * k + c0) * var_.xsz, c, tile_.data() + b * c, var_.type);
    }
    return range.value();
  }

  // 4-byte values that only change byte order: 4 x 4 blocks go from the
  // packed rows straight to the memory columns.
  void transpose_into_columns(Mem *memory, std::size_t rows, std::size_t k) {
    const unsigned char *packed = packed_.data();
    const std::ptrdiff_t column = inner_.mem_step;
    auto element = [&](std::size_t b, std::size_t j) {
      memory[static_cast<std::ptrdiff_t>(j) * column + static_cast<std::ptrdiff_t>(b)] =
          from_file_order<Mem>(packed + (b * k + j) * sizeof(Mem));
    };
    // Four columns at a time, down all the rows: each column's stores are
    // one run, so whole cache lines are written one after another.
    const std::size_t whole_rows = rows - rows % 4;
    std::size_t j0 = 0;
    for (; j0 + 4 <= k; j0 += 4) {
      for (std::size_t b0 = 0; b0 < whole_rows; b0 += 4)
        transpose_block4(
            packed + (b0 * k + j0) * sizeof(Mem), k * sizeof(Mem),
            reinterpret_cast<unsigned char *>(memory + static_cast<std::ptrdiff_t>(j0) * column +
                                              static_cast<std::ptrdiff_t>(b0)),
            column * static_cast<std::ptrdiff_t>(sizeof(Mem)));
      for (std::size_t b = whole_rows; b < rows; ++b)
        for (std::size_t j = j0; j < j0 + 4; ++j) element(b, j);
    }
    for (; j0 < k; ++j0)
      for (std::size_t b = 0; b < rows; ++b) element(b, j0);
  }

  // Writes fill tile[b * c + j] from memory[b * row step + j * inner step],
  // reads store it there, walking memory along the smaller step innermost.
  void copy_tile(Ptr memory, std::size_t rows, std::size_t c) {
    Mem *tile = tile_.data();
    const std::ptrdiff_t rs = row_.mem_step;
    const std::ptrdiff_t es = inner_.mem_step;
    auto copy = [=](std::size_t b, std::size_t j) {
      const std::ptrdiff_t at =
          static_cast<std::ptrdiff_t>(b) * rs + static_cast<std::ptrdiff_t>(j) * es;
      if constexpr (access == Access::write)
        tile[b * c + j] = memory[at];
      else
        memory[at] = tile[b * c + j];
    };
    if (rows > 1 && magnitude(rs) < magnitude(es)) {
      for (std::size_t j = 0; j < c; ++j) {
        if (rs == 1 && j + kPrefetchColumns < c)
          prefetch_run(memory + static_cast<std::ptrdiff_t>(j + kPrefetchColumns) * es, rows);
        for (std::size_t b = 0; b < rows; ++b) copy(b, j);
      }
    } else {
      for (std::size_t b = 0; b < rows; ++b)
        for (std::size_t j = 0; j < c; ++j) copy(b, j);
    }
  }

  // Each column of a transposing copy lands in other pages, where hardware
  // prefetch does not follow: the lines of a later column are asked for
  // early.
  static void prefetch_run(const Mem *run, std::size_t n) {
    const auto *bytes = reinterpret_cast<const char *>(run);
    for (std::size_t line = 0; line < n * sizeof(Mem); line += 64)
      __builtin_prefetch(bytes + line, access == Access::read);
  }

  TL &tl_;
  const TL_var &var_;
  const off64 origin_;
  const Axes &axes_;
  const Ptr values_;
  const Axis inner_;
  const Axis row_;
  const std::size_t segment_;  // elements of a row in one pass
  const std::size_t tile_rows_;
  const std::size_t tile_columns_;
  const bool adjacent_rows_;  // the rows of a pass are one run in the file
  SmallVector<unsigned char, 1024> packed_;
  SmallVector<Mem, 256> tile_;
  SmallVector<Mem> row_buffer_;
};

template <class Mem, Access access>
int move_planned(TL &tl, const TL_var &var, const PlannedBox &box, Values<Mem, access> values) {
  if (box.empty) return TL_OK;
  return BoxMover<Mem, access>(tl, var, box.origin, box.axes, values).run();
}

template <class Mem, Access access>
int move_box(TL &tl, const TL_var &var, const BoxDim *dims, Values<Mem, access> values) {
  PlannedBox box(var.ndims);
  TL_TRY(plan_box(tl, var, dims, box));
  return move_planned<Mem, access>(tl, var, box, values);
}

// A box laid out in memory in the natural row-major order of its counts.
int natural_box(const TL_var &var, const std::size_t *start, const std::size_t *count,
                BoxDim *dims) {
  std::ptrdiff_t map = 1;
  for (std::size_t d = var.ndims; d-- > 0;) {
    dims[d] = {start[d], count[d], 1, map};
    // An overflow here means the box itself cannot fit the file.
    if (d > 0 && __builtin_mul_overflow(map, count[d], &map)) return EFBIG;
  }
  return TL_OK;
}

template <class Mem, Access access>
int move_scalar(TL &tl, const TL_var &var, Values<Mem, access> values) {
  return move_line<Mem, access>(tl, var, var.begin, 1, var.xsz, values);
}

// ---------------------------------------------------------------------------
// Strided and mapped calls
// ---------------------------------------------------------------------------

int check_strides(const std::ptrdiff_t *stride, std::size_t ndims) {
  if (stride == nullptr) return TL_OK;
  for (std::size_t d = 0; d < ndims; ++d) {
    const auto s = static_cast<std::size_t>(stride[d]);
    if (s == 0 || s >= static_cast<std::size_t>(X_INT_MAX)) return TL_ERR_STRIDE;
  }
  return TL_OK;
}

bool any_zero(const std::size_t *count, std::size_t ndims) {
  return count && std::find(count, count + ndims, std::size_t{0}) != count + ndims;
}

std::size_t dimension_length(const TL &tl, const TL_var &var, std::size_t d) {
  return d == 0 && IS_RECVAR(var) ? tl.numrecs : var.shape[d];
}

// Start, count, stride and map of every dimension with their defaults.
int describe_mapped(const TL &tl, const TL_var &var, const std::size_t *start,
                    const std::size_t *count, const std::ptrdiff_t *stride,
                    const std::ptrdiff_t *imap, BoxDim *dims) {
  for (std::size_t d = 0; d < var.ndims; ++d) {
    const std::size_t first = start ? start[d] : 0;
    const std::size_t length = dimension_length(tl, var, d);
    dims[d].start = first;
    dims[d].count = count ? count[d] : (length > first ? length - first : 0);
    dims[d].stride = stride ? static_cast<std::size_t>(stride[d]) : 1;
  }
  std::ptrdiff_t natural = 1;
  for (std::size_t d = var.ndims; d-- > 0;) {
    dims[d].map = imap ? imap[d] : natural;
    if (!imap && d > 0 && __builtin_mul_overflow(natural, dims[d].count, &natural))
      return TL_ERR_INVALID_ARG;
  }
  return TL_OK;
}

// The refusals made before any position is looked at; the stride is not
// taken into account.  Reads check every dimension against its length,
// writes only the dimensions between the record dimension and the last.
int precheck_mapped(TL &tl, const TL_var &var, const BoxDim *dims, Access access) {
  const bool record = IS_RECVAR(var);
  if (access == Access::write) {
    for (std::size_t d = record ? 1 : 0; d + 1 < var.ndims; ++d) {
      if (dims[d].start > var.shape[d]) return TL_ERR_INDEX_BOUND;
      if (dims[d].count > var.shape[d] - dims[d].start) return TL_ERR_EDGE;
    }
    return TL_OK;
  }
  if (record) TL_TRY(refresh_numrecs(tl, saturating_add(dims[0].start, dims[0].count)));
  for (std::size_t d = 0; d < var.ndims; ++d) {
    const std::size_t length = dimension_length(tl, var, d);
    if (dims[d].start >= length) return TL_ERR_INDEX_BOUND;
    if (dims[d].count > length - dims[d].start) return TL_ERR_EDGE;
  }
  return TL_OK;
}

// How many leading positions start, start + stride, ... lie below limit.
std::size_t positions_below(const BoxDim &dim, std::size_t limit) {
  if (dim.start >= limit) return 0;
  return std::min(dim.count, (limit - dim.start - 1) / dim.stride + 1);
}

// The valid leading positions of every dimension: below the length, for
// the record dimension below the record count (reads) or up to the largest
// record index (writes).
int count_valid(TL &tl, const TL_var &var, const BoxDim *dims, Access access, std::size_t *valid) {
  for (std::size_t d = 0; d < var.ndims; ++d) {
    std::size_t limit = var.shape[d];
    if (d == 0 && IS_RECVAR(var)) {
      if (access == Access::write) {
        limit = kMaxRecordIndex + 1;
      } else {
        if (positions_below(dims[0], tl.numrecs) < dims[0].count)
          TL_TRY(refresh_numrecs(tl, std::numeric_limits<std::size_t>::max()));
        limit = tl.numrecs;
      }
    }
    valid[d] = positions_below(dims[d], limit);
  }
  return TL_OK;
}

// What one box call per position would have reported.  The calls run in
// odometer order and the last one sits at the last position of every
// dimension, so any position outside its dimension makes the result
// TL_ERR_INDEX_BOUND.  With whole rows (last stride 1, map 1) a row is one
// call: its start must lie inside the dimension, and a row reaching past
// the end is refused whole with TL_ERR_EDGE.
struct MappedOutcome {
  bool outside = false;  // some position outside its dimension
  bool rows_refused = false;
  bool moves = false;  // some position transfers
};

MappedOutcome classify(const BoxDim *dims, const std::size_t *valid, std::size_t ndims) {
  const std::size_t last = ndims - 1;
  const bool whole_rows = dims[last].stride == 1 && dims[last].map == 1;
  MappedOutcome outcome;
  bool empty = false;
  for (std::size_t d = 0; d < ndims; ++d) {
    empty = empty || valid[d] == 0;
    if (valid[d] == dims[d].count) continue;
    if (d == last && whole_rows && valid[d] > 0)
      outcome.rows_refused = true;
    else
      outcome.outside = true;
  }
  outcome.moves = !empty && !outcome.rows_refused;
  return outcome;
}

// Writes grow the record count once, to the last record any position
// names.  If growth fails part way, the positions in records that exist
// move and the others fail as their own calls would.
template <class Mem, Access access>
int move_valid_positions(TL &tl, const TL_var &var, BoxDim *dims, const std::size_t *valid,
                         Values<Mem, access> values) {
  for (std::size_t d = 0; d < var.ndims; ++d) dims[d].count = valid[d];
  // Planned before any record is made, so that a box beyond the range of
  // file offsets creates none.
  PlannedBox box(var.ndims);
  TL_TRY(plan_box(tl, var, dims, box));
  int growth = TL_OK;
  if (access == Access::write && IS_RECVAR(var)) {
    growth = grow_records(tl, dims[0].start + (dims[0].count - 1) * dims[0].stride + 1);
    if (growth != TL_OK) {
      dims[0].count = positions_below(dims[0], tl.numrecs);
      TL_TRY(plan_box(tl, var, dims, box));
    }
  }
  const int moved = move_planned<Mem, access>(tl, var, box, values);
  return growth != TL_OK ? growth : moved;
}

template <class Mem, Access access>
int varm(int id, int varid, const std::size_t *start, const std::size_t *count,
         const std::ptrdiff_t *stride, const std::ptrdiff_t *imap, Values<Mem, access> values) {
  TL *tl = nullptr;
  TL_var *var = nullptr;
  TL_TRY(find_variable<Mem>(id, varid, access, &tl, &var));
  if (var->ndims == 0) return move_scalar<Mem, access>(*tl, *var, values);
  const std::size_t ndims = var->ndims;
  TL_TRY(check_strides(stride, ndims));
  if (any_zero(count, ndims)) return TL_OK;
  SmallVector<BoxDim> dims(ndims, ndims);
  TL_TRY(describe_mapped(*tl, *var, start, count, stride, imap, dims.data()));
  TL_TRY(precheck_mapped(*tl, *var, dims.data(), access));
  for (const BoxDim &dim : dims)
    if (dim.count == 0) return TL_OK;
  SmallVector<std::size_t> valid(ndims, ndims);
  TL_TRY(count_valid(*tl, *var, dims.data(), access, valid.data()));
  const MappedOutcome outcome = classify(dims.data(), valid.data(), ndims);
  const int moved = outcome.moves ? move_valid_positions<Mem, access>(*tl, *var, dims.data(),
                                                                      valid.data(), values)
                                  : TL_OK;
  if (outcome.outside) return TL_ERR_INDEX_BOUND;
  if (outcome.rows_refused) return TL_ERR_EDGE;
  return moved;
}

// ---------------------------------------------------------------------------
// Single values, boxes, whole variables
// ---------------------------------------------------------------------------

// A box whose counts are 1 in every dimension but the last is one line of
// the file, which needs no planning (appending one record at a time, for
// one).
bool is_single_line(const TL_var &var, const std::size_t *count) {
  return std::all_of(count, count + var.ndims - 1, [](std::size_t c) { return c == 1; });
}

template <class Mem, Access access>
int move_single_line(TL &tl, const TL_var &var, const std::size_t *start, const std::size_t *count,
                     Values<Mem, access> values) {
  const std::size_t last = var.ndims - 1;
  const std::size_t n = count[last];
  const std::uint64_t step = dimension_step(tl, var, last);
  off64 offset = 0;
  TL_TRY(var_offset(tl, var, start, &offset));
  off64 end = offset;
  if (n > 0 && !(add_product(end, n - 1, step) && add_product(end, 1, var.xsz))) return EFBIG;
  if (access == Access::write && IS_RECVAR(var)) TL_TRY(grow_records(tl, start[0] + count[0]));
  if (n == 0) return TL_OK;
  return move_line<Mem, access>(tl, var, offset, n, step, values);
}

// Offsets are computed before a write creates records, so that a write
// beyond the range of file offsets creates none.
template <class Mem, Access access>
int var1(int id, int varid, const std::size_t *index, Values<Mem, access> value) {
  TL *tl = nullptr;
  TL_var *var = nullptr;
  TL_TRY(find_variable<Mem>(id, varid, access, &tl, &var));
  TL_TRY(check_coords(*tl, *var, index, access));
  off64 offset = 0;
  TL_TRY(var_offset(*tl, *var, index, &offset));
  if (access == Access::write && IS_RECVAR(*var)) TL_TRY(grow_records(*tl, index[0] + 1));
  return move_line<Mem, access>(*tl, *var, offset, 1, var->xsz, value);
}

template <class Mem, Access access>
int vara(int id, int varid, const std::size_t *start, const std::size_t *count,
         Values<Mem, access> values) {
  TL *tl = nullptr;
  TL_var *var = nullptr;
  TL_TRY(find_variable<Mem>(id, varid, access, &tl, &var));
  TL_TRY(check_coords(*tl, *var, start, access));
  TL_TRY(check_edges(*var, start, count));
  if (var->ndims == 0) return move_scalar<Mem, access>(*tl, *var, values);
  const bool record = IS_RECVAR(*var);
  if (record) TL_TRY(check_record_extent(*tl, start[0], count[0], access));
  if (is_single_line(*var, count)) return move_single_line<Mem, access>(*tl, *var, start, count, values);
  SmallVector<BoxDim> dims(var->ndims, var->ndims);
  TL_TRY(natural_box(*var, start, count, dims.data()));
  PlannedBox box(var->ndims);
  TL_TRY(plan_box(*tl, *var, dims.data(), box));
  if (access == Access::write && record) TL_TRY(grow_records(*tl, start[0] + count[0]));
  return move_planned<Mem, access>(*tl, *var, box, values);
}

// All current records of a record variable; the record count never changes.
template <class Mem, Access access>
int var_whole(int id, int varid, Values<Mem, access> values) {
  TL *tl = nullptr;
  TL_var *var = nullptr;
  TL_TRY(find_variable<Mem>(id, varid, access, &tl, &var));
  if (var->ndims == 0) return move_scalar<Mem, access>(*tl, *var, values);
  SmallVector<std::size_t> start(var->ndims, var->ndims);
  std::fill(start.begin(), start.end(), 0);
  SmallVector<std::size_t> count(var->ndims, var->ndims);
  std::copy(var->shape.begin(), var->shape.end(), count.begin());
  if (IS_RECVAR(*var)) count[0] = tl->numrecs;
  SmallVector<BoxDim> dims(var->ndims, var->ndims);
  TL_TRY(natural_box(*var, start.data(), count.data(), dims.data()));
  return move_box<Mem, access>(*tl, *var, dims.data(), values);
}

// ---------------------------------------------------------------------------
// Untyped access
// ---------------------------------------------------------------------------

template <class T>
struct TypeTag {
  using type = T;
};

// Calls f(TypeTag<Mem>) with the memory type that matches the external type.
template <class F>
int with_matching_type(int type, F f) {
  switch (type) {
    case TL_BYTE: return f(TypeTag<signed char>{});
    case TL_CHAR: return f(TypeTag<char>{});
    case TL_SHORT: return f(TypeTag<short>{});
    case TL_INT: return f(TypeTag<int>{});
    case TL_FLOAT: return f(TypeTag<float>{});
    case TL_DOUBLE: return f(TypeTag<double>{});
    default: return TL_ERR_BAD_TYPE;
  }
}

int variable_type(int id, int varid, int *typep, int *ndimsp = nullptr) {
  return tl3::inq_var(id, varid, nullptr, typep, ndimsp, nullptr, nullptr);
}

template <class Mem, class Void>
auto typed(Void *values) {
  if constexpr (std::is_const_v<Void>)
    return static_cast<const Mem *>(values);
  else
    return static_cast<Mem *>(values);
}

// The byte map in elements of the variable's type.
int map_in_elements(const std::ptrdiff_t *imap, std::size_t ndims, int type,
                    SmallVector<std::ptrdiff_t> &elements) {
  const auto size = static_cast<std::ptrdiff_t>(tlx_szof(type));
  if (size == 0) return TL_ERR_BAD_TYPE;
  for (std::size_t d = 0; d < ndims; ++d) {
    if (imap[d] % size != 0) return TL_ERR_INVALID_ARG;
    elements.push_back(imap[d] / size);
  }
  return TL_OK;
}

template <Access access, class Void>
int varm_untyped(int id, int varid, const std::size_t *start, const std::size_t *count,
                 const std::ptrdiff_t *stride, const std::ptrdiff_t *imap, Void *values) {
  int type = 0;
  int ndims = 0;
  TL_TRY(variable_type(id, varid, &type, &ndims));
  const auto rank = static_cast<std::size_t>(ndims);
  SmallVector<std::ptrdiff_t> elements(rank);
  const bool mapped = imap != nullptr && rank > 0;
  if (mapped) TL_TRY(map_in_elements(imap, rank, type, elements));
  return with_matching_type(type, [&]<class T>(TypeTag<T>) {
    return varm<T, access>(id, varid, start, count, stride, mapped ? elements.data() : nullptr,
                           typed<T>(values));
  });
}

// ---------------------------------------------------------------------------
// Variable copy
// ---------------------------------------------------------------------------

int copy_bytes_direct(TL &in, off64 from, TL &out, off64 to, std::size_t nbytes) {
  const auto scratch =
      std::make_unique_for_overwrite<unsigned char[]>(std::min(nbytes, kScratchBytes));
  while (nbytes > 0) {
    const std::size_t piece = std::min(nbytes, kScratchBytes);
    TL_TRY(tlio_read_direct(in.tliop, from, piece, scratch.get()));
    TL_TRY(tlio_write_direct(out.tliop, to, piece, scratch.get()));
    from += static_cast<off64>(piece);
    to += static_cast<off64>(piece);
    nbytes -= piece;
  }
  return TL_OK;
}

// External bytes from one dataset's file to another's, block by block
// between their windows.
int copy_bytes(TL &in, off64 from, TL &out, off64 to, std::size_t nbytes) {
  if (nbytes >= kDirectRunBytes) return copy_bytes_direct(in, from, out, to, nbytes);
  const std::size_t most = std::min(in.chunk, out.chunk);
  while (nbytes > 0) {
    const std::size_t piece = std::min(nbytes, most);
    void *source = nullptr;
    void *target = nullptr;
    TL_TRY(tlio_get(in.tliop, from, piece, 0, &source));
    if (const int status = tlio_get(out.tliop, to, piece, RGN_WRITE, &target); status != TL_OK) {
      tlio_rel(in.tliop, from, 0);
      return status;
    }
    std::memcpy(target, source, piece);
    const int status = tlio_rel(out.tliop, to, RGN_MODIFIED);
    tlio_rel(in.tliop, from, 0);
    TL_TRY(status);
    from += static_cast<off64>(piece);
    to += static_cast<off64>(piece);
    nbytes -= piece;
  }
  return TL_OK;
}

bool compatible(const TL_var &a, const TL_var &b) {
  return a.type == b.type && (a.ndims == 0) == (b.ndims == 0) && IS_RECVAR(a) == IS_RECVAR(b) &&
         a.len == b.len;
}

// The source's last position must be a position the target can take.
int check_copy_extent(TL &in, const TL_var &src, TL &out, const TL_var &dst) {
  SmallVector<std::size_t> last(src.ndims, src.ndims);
  for (std::size_t d = 0; d < src.ndims; ++d) last[d] = dimension_length(in, src, d) - 1;
  return check_coords(out, dst, last.data(), Access::write) == TL_OK ? TL_OK : TL_ERR_INVALID_ARG;
}

// A record holds len bytes of a variable, except that a lone record
// variable's records are packed without padding, so its data ends earlier.
int copy_records(TL &in, const TL_var &src, TL &out, const TL_var &dst) {
  TL_TRY(grow_records(out, in.numrecs));
  const std::size_t nbytes = std::min(
      {src.len, static_cast<std::size_t>(in.recsize), static_cast<std::size_t>(out.recsize)});
  for (std::size_t r = 0; r < in.numrecs; ++r) {
    off64 from = src.begin;
    off64 to = dst.begin;
    if (!add_product(from, r, static_cast<std::uint64_t>(in.recsize)) ||
        !add_product(to, r, static_cast<std::uint64_t>(out.recsize)))
      return EFBIG;
    TL_TRY(copy_bytes(in, from, out, to, nbytes));
  }
  return TL_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Record growth
// ---------------------------------------------------------------------------

int grow_records(TL &tl, std::size_t n) {
  if (n <= tl.numrecs) return TL_OK;
  tl.flags |= TL_NUMRECS_DIRTY;
  if (TL_dofill(tl))
    TL_TRY(fill_new_records(tl, n));
  else
    tl.numrecs = n;
  // In share mode readers see the new count before the data that follows.
  if (tl.flags & TL_NUMRECS_SYNC) return write_numrecs(tl);
  return TL_OK;
}

namespace tl3 {

template <class Mem>
int put_var1(int id, int varid, const std::size_t *index, const Mem *value) {
  return var1<Mem, Access::write>(id, varid, index, value);
}
template <class Mem>
int get_var1(int id, int varid, const std::size_t *index, Mem *value) {
  return var1<Mem, Access::read>(id, varid, index, value);
}
template <class Mem>
int put_vara(int id, int varid, const std::size_t *start, const std::size_t *count,
             const Mem *values) {
  return vara<Mem, Access::write>(id, varid, start, count, values);
}
template <class Mem>
int get_vara(int id, int varid, const std::size_t *start, const std::size_t *count, Mem *values) {
  return vara<Mem, Access::read>(id, varid, start, count, values);
}
template <class Mem>
int put_var(int id, int varid, const Mem *values) {
  return var_whole<Mem, Access::write>(id, varid, values);
}
template <class Mem>
int get_var(int id, int varid, Mem *values) {
  return var_whole<Mem, Access::read>(id, varid, values);
}
template <class Mem>
int put_vars(int id, int varid, const std::size_t *start, const std::size_t *count,
             const std::ptrdiff_t *stride, const Mem *values) {
  return varm<Mem, Access::write>(id, varid, start, count, stride, nullptr, values);
}
template <class Mem>
int get_vars(int id, int varid, const std::size_t *start, const std::size_t *count,
             const std::ptrdiff_t *stride, Mem *values) {
  return varm<Mem, Access::read>(id, varid, start, count, stride, nullptr, values);
}
template <class Mem>
int put_varm(int id, int varid, const std::size_t *start, const std::size_t *count,
             const std::ptrdiff_t *stride, const std::ptrdiff_t *imap, const Mem *values) {
  return varm<Mem, Access::write>(id, varid, start, count, stride, imap, values);
}
template <class Mem>
int get_varm(int id, int varid, const std::size_t *start, const std::size_t *count,
             const std::ptrdiff_t *stride, const std::ptrdiff_t *imap, Mem *values) {
  return varm<Mem, Access::read>(id, varid, start, count, stride, imap, values);
}

#define PUTGET_INSTANTIATE(MEM)                                                                \
  template int put_var1<MEM>(int, int, const std::size_t *, const MEM *);                      \
  template int get_var1<MEM>(int, int, const std::size_t *, MEM *);                            \
  template int put_vara<MEM>(int, int, const std::size_t *, const std::size_t *, const MEM *); \
  template int get_vara<MEM>(int, int, const std::size_t *, const std::size_t *, MEM *);       \
  template int put_var<MEM>(int, int, const MEM *);                                            \
  template int get_var<MEM>(int, int, MEM *);                                                  \
  template int put_vars<MEM>(int, int, const std::size_t *, const std::size_t *,               \
                             const std::ptrdiff_t *, const MEM *);                             \
  template int get_vars<MEM>(int, int, const std::size_t *, const std::size_t *,               \
                             const std::ptrdiff_t *, MEM *);                                   \
  template int put_varm<MEM>(int, int, const std::size_t *, const std::size_t *,               \
                             const std::ptrdiff_t *, const std::ptrdiff_t *, const MEM *);     \
  template int get_varm<MEM>(int, int, const std::size_t *, const std::size_t *,               \
                             const std::ptrdiff_t *, const std::ptrdiff_t *, MEM *);
PUTGET_INSTANTIATE(char)
PUTGET_INSTANTIATE(signed char)
PUTGET_INSTANTIATE(unsigned char)
PUTGET_INSTANTIATE(short)
PUTGET_INSTANTIATE(int)
PUTGET_INSTANTIATE(long)
PUTGET_INSTANTIATE(float)
PUTGET_INSTANTIATE(double)
#undef PUTGET_INSTANTIATE

int put_var1_untyped(int id, int varid, const std::size_t *index, const void *value) {
  int type = 0;
  TL_TRY(variable_type(id, varid, &type));
  return with_matching_type(
      type, [&]<class T>(TypeTag<T>) { return put_var1<T>(id, varid, index, typed<T>(value)); });
}

int get_var1_untyped(int id, int varid, const std::size_t *index, void *value) {
  int type = 0;
  TL_TRY(variable_type(id, varid, &type));
  return with_matching_type(
      type, [&]<class T>(TypeTag<T>) { return get_var1<T>(id, varid, index, typed<T>(value)); });
}

int put_vara_untyped(int id, int varid, const std::size_t *start, const std::size_t *count,
                     const void *values) {
  int type = 0;
  TL_TRY(variable_type(id, varid, &type));
  return with_matching_type(type, [&]<class T>(TypeTag<T>) {
    return put_vara<T>(id, varid, start, count, typed<T>(values));
  });
}

int get_vara_untyped(int id, int varid, const std::size_t *start, const std::size_t *count,
                     void *values) {
  int type = 0;
  TL_TRY(variable_type(id, varid, &type));
  return with_matching_type(type, [&]<class T>(TypeTag<T>) {
    return get_vara<T>(id, varid, start, count, typed<T>(values));
  });
}

int put_vars_untyped(int id, int varid, const std::size_t *start, const std::size_t *count,
                     const std::ptrdiff_t *stride, const void *values) {
  return varm_untyped<Access::write>(id, varid, start, count, stride, nullptr, values);
}

int get_vars_untyped(int id, int varid, const std::size_t *start, const std::size_t *count,
                     const std::ptrdiff_t *stride, void *values) {
  return varm_untyped<Access::read>(id, varid, start, count, stride, nullptr, values);
}

int put_varm_untyped(int id, int varid, const std::size_t *start, const std::size_t *count,
                     const std::ptrdiff_t *stride, const std::ptrdiff_t *imap, const void *values) {
  return varm_untyped<Access::write>(id, varid, start, count, stride, imap, values);
}

int get_varm_untyped(int id, int varid, const std::size_t *start, const std::size_t *count,
                     const std::ptrdiff_t *stride, const std::ptrdiff_t *imap, void *values) {
  return varm_untyped<Access::read>(id, varid, start, count, stride, imap, values);
}

int copy_var(int id_in, int varid, int id_out) {
  TL *in = nullptr;
  TL *out = nullptr;
  TL_TRY(find_classic_dataset(id_in, &in));
  if (TL_indef(*in)) return TL_ERR_IN_DEFINE;
  TL_TRY(find_classic_dataset(id_out, &out));
  if (TL_readonly(*out)) return TL_ERR_READ_ONLY;
  if (TL_indef(*out)) return TL_ERR_IN_DEFINE;
  const TL_var *src = tl_lookup_var(*in, varid);
  if (src == nullptr) return TL_ERR_NO_VAR;
  TL_var *dst = nullptr;
  if (tl_vararray_find(out->vars, src->name->c_str(), &dst) < 0) return TL_ERR_NO_VAR;
  if (!compatible(*src, *dst)) return TL_ERR_INVALID_ARG;
  TL_TRY(check_copy_extent(*in, *src, *out, *dst));
  // A variable copied onto itself already holds its data.
  if (in == out) return TL_OK;
  if (IS_RECVAR(*src)) return copy_records(*in, *src, *out, *dst);
  return copy_bytes(*in, src->begin, *out, dst->begin, src->len);
}

}  // namespace tl3
}  // namespace telvar
