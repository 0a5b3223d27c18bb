// External data representation of the classic format.
//
// Two concerns are kept apart: byte order (the file is big-endian, values
// travel as unsigned bit patterns of their width) and value conversion
// (one template over the source and destination types, whose rule is
// chosen at compile time).  A run decodes or encodes its elements in steps
// of a fixed count, the file side of a step passing through a small local
// array: the fixed trip count and the absence of aliasing with the caller's
// buffers let GCC vectorise a step already at -O2 wherever the target has
// the instructions, and the range flags are OR-ed rather than branched on.
//
// 4- and 8-byte byte reversal needs a byte shuffle (SSSE3 on x86-64), which
// the default x86-64 target lacks, so long runs go through kernels compiled
// several times (AVX2, SSSE3, baseline) and picked once when the library is
// loaded; short runs stay inline, where a call through the kernel's
// resolver would cost more than it saves.  The same kernels serve the
// byte-order runs that the data layer moves without conversion.
#include "libsrc/tlx.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <concepts>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "libsrc/common/range_rules.h"

namespace telvar {

namespace {

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "floating values are stored as their IEEE 754 bit patterns");

// ---------------------------------------------------------------------------
// External types
// ---------------------------------------------------------------------------

// The numeric external types hold what the C types of their table rows
// hold, in the widths of the format.
template <int XType>
using ExternalValue = typename AtomicType<XType>::type;
static_assert(sizeof(ExternalValue<TL_SHORT>) == 2 && sizeof(ExternalValue<TL_INT>) == 4 &&
              sizeof(ExternalValue<TL_FLOAT>) == 4 && sizeof(ExternalValue<TL_DOUBLE>) == 8);

// Runs a callable with the external type's facts (AtomicType); the codes
// that have no numeric routines answer with their error.
template <class Operation>
[[nodiscard]] int with_numeric_external_type(int type, Operation operation) {
  return visit_classic_type(type, [&](auto xtype) -> int {
    if constexpr (decltype(xtype)::is_char)
      return TL_ERR_CHAR;
    else
      return operation(xtype);
  });
}

// Zero padding after a run of `count` elements of `element_size` bytes, up
// to the next multiple of X_ALIGN counted from the start of the run.
constexpr std::size_t padding_after(std::size_t element_size, std::size_t count) {
  const std::size_t used = element_size * count % X_ALIGN;
  return used == 0 ? 0 : X_ALIGN - used;
}

// ---------------------------------------------------------------------------
// Byte order
// ---------------------------------------------------------------------------

template <std::size_t Size>
using UnsignedOfSize = tlx_detail::UnsignedOfSize<Size>;
template <class T>
using Bits = TlxBits<T>;
using tlx_detail::big_endian;

template <class T>
T from_wire(Bits<T> wire) {
  return std::bit_cast<T>(big_endian(wire));
}
template <class T>
Bits<T> to_wire(T value) {
  return big_endian(std::bit_cast<Bits<T>>(value));
}

// One step moves this many bytes of the narrower side of a run.
constexpr std::size_t kStepBytes = 16;

// Calls step.operator()<k>(first, lanes) for full steps of K elements, then
// for the remaining single elements, and says whether a step set a flag.
// The flags have one lane per element of a step, ORed lane by lane across
// the run and folded once at its end: lane-wise ORs of comparisons
// vectorise, a running OR into one flag does not.  Flag is an unsigned type
// as wide as the values compared.  Always inlined, so that a run kernel
// compiled for a wider instruction set carries its steps with it.
template <std::size_t K, class Flag, class Step>
[[gnu::always_inline]] inline bool in_steps(std::size_t n, Step step) {
  Flag lanes[K] = {};
  std::size_t i = 0;
  for (; i + K <= n; i += K) step.template operator()<K>(i, lanes);
  for (; i < n; ++i) step.template operator()<1>(i, lanes);
  Flag any = 0;
  for (const Flag lane : lanes) any |= lane;
  return any != 0;
}

void copy_bytes(void *dst, const void *src, std::size_t n) {
  if (n != 0) std::memcpy(dst, src, n);  // src may be null when n is 0
}

// ---------------------------------------------------------------------------
// Value conversion
// ---------------------------------------------------------------------------

enum class Rule { copy, bit_copy, widen, round, range_checked, clamp, narrow };
enum class Direction { read, write };

template <class From, class To, Direction direction>
consteval Rule conversion_rule() {
  using FromLimits = std::numeric_limits<From>;
  using ToLimits = std::numeric_limits<To>;
  constexpr bool from_integer = std::is_integral_v<From>;
  constexpr bool to_integer = std::is_integral_v<To>;
  if constexpr (std::is_same_v<From, To>) {
    return Rule::copy;
  } else if constexpr (from_integer && to_integer) {
    // uchar <-> TL_BYTE keeps the 8 bits whatever they mean.
    if constexpr (sizeof(From) == 1 && sizeof(To) == 1) return Rule::bit_copy;
    return std::cmp_less_equal(ToLimits::min(), FromLimits::min()) &&
                   std::cmp_greater_equal(ToLimits::max(), FromLimits::max())
               ? Rule::widen
               : Rule::range_checked;
  } else if constexpr (from_integer) {
    return FromLimits::digits <= ToLimits::digits ? Rule::widen : Rule::round;
  } else if constexpr (to_integer) {
    return Rule::range_checked;
  } else if constexpr (sizeof(To) > sizeof(From)) {
    return Rule::widen;
  } else {
    return direction == Direction::read ? Rule::clamp : Rule::narrow;
  }
}

// The range and truncation rules (libsrc/common/range_rules.h); a NaN is
// never reported in the classic format.
template <class To, std::integral From>
constexpr bool outside_integer_range(From v) {
  return range::outside_integer<To>(v);
}
template <class To>
constexpr bool outside_integer_range(double v) {
  return range::outside_integer<To, range::Nan::in_range>(v);
}
using range::clamp_to_float;
using range::outside_float;
using range::truncate_to_integer;

// Converts one value by the rule of the pair; sets `out_of_range` (never
// clears it) when the value did not fit.  The flag is an accumulator rather
// than part of a returned struct because GCC does not vectorise loops over
// small returned structs; it is an unsigned type as wide as From so that
// the comparison and the OR stay in one vector lane.
template <class From, class To, Direction direction, class Flag>
To convert(From v, Flag &out_of_range) {
  constexpr Rule rule = conversion_rule<From, To, direction>();
  if constexpr (rule == Rule::range_checked && std::is_integral_v<From>) {
    out_of_range |= outside_integer_range<To>(v);
    return static_cast<To>(v);
  } else if constexpr (rule == Rule::range_checked) {
    out_of_range |= outside_integer_range<To>(v);
    return truncate_to_integer<To>(v);
  } else if constexpr (rule == Rule::clamp) {
    out_of_range |= outside_float(v);
    return clamp_to_float(v);
  } else if constexpr (rule == Rule::narrow) {
    // IEEE rounding: beyond the float range the result is an infinity.
    out_of_range |= outside_float(v);
    return static_cast<To>(v);
  } else {
    // copy, bit_copy (modular), widen (exact) and round (to nearest) are
    // exactly what the language conversion does.
    return static_cast<To>(v);
  }
}

template <class Ext, class Mem>
constexpr std::size_t kElementsPerStep = kStepBytes / std::min(sizeof(Ext), sizeof(Mem));

template <class Ext, class Mem, Direction direction>
constexpr bool kMovesBytesOnly = conversion_rule<Ext, Mem, direction>() == Rule::copy
                                 || conversion_rule<Ext, Mem, direction>() == Rule::bit_copy;

// Returns whether any element was out of range.
template <class Ext, class Mem>
[[gnu::always_inline]] inline bool decode_run(const unsigned char *x, std::size_t n, Mem *ip) {
  if constexpr (kMovesBytesOnly<Ext, Mem, Direction::read>) {
    tlx_detail::reorder_elements<sizeof(Ext)>(reinterpret_cast<unsigned char *>(ip), x, n);
    return false;
  } else {
    using Flag = Bits<Ext>;
    constexpr std::size_t K = kElementsPerStep<Ext, Mem>;
    return in_steps<K, Flag>(n, [x, ip]<std::size_t k>(std::size_t first, Flag *out_of_range) {
      // The external bytes are all loaded before any store to the caller's
      // array, which may alias them as far as the compiler knows.
      Bits<Ext> wire[k];
      std::memcpy(wire, x + first * sizeof(Ext), sizeof wire);
      for (std::size_t j = 0; j < k; ++j)
        ip[first + j] =
            convert<Ext, Mem, Direction::read>(from_wire<Ext>(wire[j]), out_of_range[j]);
    });
  }
}

template <class Ext, class Mem>
[[gnu::always_inline]] inline bool encode_run(unsigned char *x, std::size_t n, const Mem *ip) {
  if constexpr (kMovesBytesOnly<Ext, Mem, Direction::write>) {
    tlx_detail::reorder_elements<sizeof(Ext)>(x, reinterpret_cast<const unsigned char *>(ip), n);
    return false;
  } else {
    using Flag = Bits<Mem>;
    constexpr std::size_t K = kElementsPerStep<Ext, Mem>;
    return in_steps<K, Flag>(n, [x, ip]<std::size_t k>(std::size_t first, Flag *out_of_range) {
      // Encoded into a local array, stored once all values are read.
      Bits<Ext> wire[k];
      for (std::size_t j = 0; j < k; ++j)
        wire[j] = to_wire(convert<Mem, Ext, Direction::write>(ip[first + j], out_of_range[j]));
      std::memcpy(x + first * sizeof(Ext), wire, sizeof wire);
    });
  }
}

// The run kernels, one copy per instruction set.  GCC on x86-64 ELF only:
// the resolver needs ifunc support, and other compilers and targets get the
// one portable copy, as does a build with ThreadSanitizer (which would
// instrument the resolver, run while the library is loaded: before its
// runtime is set up).
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__)
#define TLX_RUN_KERNEL __attribute__((target_clones("avx2", "ssse3", "default")))
#else
#define TLX_RUN_KERNEL
#endif

// From this many elements on, a run goes through the kernels.
using tlx_detail::kKernelRunElements;

template <class Ext, class Mem>
TLX_RUN_KERNEL bool decode_long_run(const unsigned char *x, std::size_t n, Mem *ip) {
  return decode_run<Ext>(x, n, ip);
}

template <class Ext, class Mem>
TLX_RUN_KERNEL bool encode_long_run(unsigned char *x, std::size_t n, const Mem *ip) {
  return encode_run<Ext>(x, n, ip);
}

template <std::size_t Size>
TLX_RUN_KERNEL void reorder_kernel(unsigned char *dst, const unsigned char *src, std::size_t n) {
  tlx_detail::reorder_elements<Size>(dst, src, n);
}

template <class Ext, class Mem>
bool decode_any_run(const unsigned char *x, std::size_t n, Mem *ip) {
  return n >= kKernelRunElements ? decode_long_run<Ext>(x, n, ip) : decode_run<Ext>(x, n, ip);
}

template <class Ext, class Mem>
bool encode_any_run(unsigned char *x, std::size_t n, const Mem *ip) {
  return n >= kKernelRunElements ? encode_long_run<Ext>(x, n, ip) : encode_run<Ext>(x, n, ip);
}

[[nodiscard]] int range_status(bool out_of_range) { return out_of_range ? TL_ERR_RANGE : TL_OK; }

// Four rows of four 4-byte values in file order, stored as four columns in
// host order: the byte reversal and a 4 x 4 transpose in SSE2 registers
// (every x86-64 processor has them), element by element elsewhere.
void transpose_block4(const unsigned char *rows, std::size_t row_stride, unsigned char *columns,
                      std::ptrdiff_t column_stride) {
#if defined(__SSE2__)
  static_assert(std::endian::native == std::endian::little);
  __m128i r[4];
  for (std::size_t i = 0; i < 4; ++i) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows + i * row_stride));
    x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));  // bytes of each half
    x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);   // halves of each word
    r[i] = x;
  }
  const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]);  // a0 b0 a1 b1
  const __m128i t1 = _mm_unpackhi_epi32(r[0], r[1]);  // a2 b2 a3 b3
  const __m128i t2 = _mm_unpacklo_epi32(r[2], r[3]);  // c0 d0 c1 d1
  const __m128i t3 = _mm_unpackhi_epi32(r[2], r[3]);  // c2 d2 c3 d3
  const __m128i c[4] = {_mm_unpacklo_epi64(t0, t2), _mm_unpackhi_epi64(t0, t2),
                        _mm_unpacklo_epi64(t1, t3), _mm_unpackhi_epi64(t1, t3)};
  for (std::size_t j = 0; j < 4; ++j)
    _mm_storeu_si128(
        reinterpret_cast<__m128i *>(columns + static_cast<std::ptrdiff_t>(j) * column_stride),
        c[j]);
#else
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 4; ++j)
      tlx_store_file_order(columns + static_cast<std::ptrdiff_t>(j) * column_stride + 4 * i,
                           tlx_load_file_order<std::uint32_t>(rows + i * row_stride + 4 * j));
#endif
}

// ---------------------------------------------------------------------------
// Cursor-level runs, shared by the public families and the dispatchers
// ---------------------------------------------------------------------------

template <int XType, class Mem>
[[nodiscard]] int get_run(const void **xpp, std::size_t n, Mem *ip) {
  using Ext = ExternalValue<XType>;
  const auto *x = static_cast<const unsigned char *>(*xpp);
  const bool out_of_range = decode_any_run<Ext>(x, n, ip);
  *xpp = x + n * sizeof(Ext);
  return range_status(out_of_range);
}

template <int XType, class Mem>
[[nodiscard]] int put_run(void **xpp, std::size_t n, const Mem *ip) {
  using Ext = ExternalValue<XType>;
  auto *x = static_cast<unsigned char *>(*xpp);
  const bool out_of_range = encode_any_run<Ext>(x, n, ip);
  *xpp = x + n * sizeof(Ext);
  return range_status(out_of_range);
}

void skip_padding(const void **xpp, std::size_t element_size, std::size_t n) {
  *xpp = static_cast<const unsigned char *>(*xpp) + padding_after(element_size, n);
}

void write_padding(void **xpp, std::size_t element_size, std::size_t n) {
  auto *x = static_cast<unsigned char *>(*xpp);
  const std::size_t padding = padding_after(element_size, n);
  std::memset(x, 0, padding);
  *xpp = x + padding;
}

template <int XType, class Mem>
[[nodiscard]] int pad_get_run(const void **xpp, std::size_t n, Mem *ip) {
  const int status = get_run<XType>(xpp, n, ip);
  skip_padding(xpp, sizeof(ExternalValue<XType>), n);
  return status;
}

template <int XType, class Mem>
[[nodiscard]] int pad_put_run(void **xpp, std::size_t n, const Mem *ip) {
  const int status = put_run<XType>(xpp, n, ip);
  write_padding(xpp, sizeof(ExternalValue<XType>), n);
  return status;
}

}  // namespace

// ---------------------------------------------------------------------------
// Type-keyed sizes
// ---------------------------------------------------------------------------

// The classic C types have the external widths (see ExternalValue).
std::size_t tlx_szof(int type) {
  return static_cast<std::size_t>(visit_classic_type(
      type, [](auto xtype) { return static_cast<int>(decltype(xtype)::size); }, 0));
}

std::size_t tlx_howmany(int type, std::size_t extent) {
  const std::size_t size = tlx_szof(type);
  return size == 0 ? 0 : extent / size;
}

std::size_t tlx_len_TL_attr(int type, std::size_t n) {
  const std::size_t size = tlx_szof(type);
  return size * n + (size == 0 ? 0 : padding_after(size, n));
}

// ---------------------------------------------------------------------------
// Numeric families
// ---------------------------------------------------------------------------

template <int XType, class Mem>
int tlx_get(const void *xp, Mem *ip) {
  return get_run<XType>(&xp, 1, ip);
}

template <int XType, class Mem>
int tlx_put(void *xp, const Mem *ip) {
  return put_run<XType>(&xp, 1, ip);
}

template <int XType, class Mem>
int tlx_getn(const void **xpp, std::size_t n, Mem *ip) {
  return get_run<XType>(xpp, n, ip);
}

template <int XType, class Mem>
int tlx_putn(void **xpp, std::size_t n, const Mem *ip) {
  return put_run<XType>(xpp, n, ip);
}

template <int XType, class Mem>
int tlx_pad_getn(const void **xpp, std::size_t n, Mem *ip) {
  return pad_get_run<XType>(xpp, n, ip);
}

template <int XType, class Mem>
int tlx_pad_putn(void **xpp, std::size_t n, const Mem *ip) {
  return pad_put_run<XType>(xpp, n, ip);
}

// ---------------------------------------------------------------------------
// Dispatchers
// ---------------------------------------------------------------------------

template <class Mem>
int tlx_pad_putn_I(void **xpp, std::size_t n, const Mem *ip, int type) {
  return with_numeric_external_type(
      type, [&](auto xtype) { return pad_put_run<decltype(xtype)::tl_code>(xpp, n, ip); });
}

template <class Mem>
int tlx_pad_getn_I(const void **xpp, std::size_t n, Mem *ip, int type) {
  return with_numeric_external_type(
      type, [&](auto xtype) { return pad_get_run<decltype(xtype)::tl_code>(xpp, n, ip); });
}

template <class Mem>
int tlx_putn_I(void **xpp, std::size_t n, const Mem *ip, int type) {
  return with_numeric_external_type(
      type, [&](auto xtype) { return put_run<decltype(xtype)::tl_code>(xpp, n, ip); });
}

template <class Mem>
int tlx_getn_I(const void **xpp, std::size_t n, Mem *ip, int type) {
  return with_numeric_external_type(
      type, [&](auto xtype) { return get_run<decltype(xtype)::tl_code>(xpp, n, ip); });
}

// ---------------------------------------------------------------------------
// Byte-order runs
// ---------------------------------------------------------------------------

template <std::size_t Size>
void tlx_detail::reorder_long_run(unsigned char *dst, const unsigned char *src, std::size_t n) {
  reorder_kernel<Size>(dst, src, n);
}

// Four columns at a time, down all the rows: each column's stores are one
// run, so whole cache lines are written one after another.
void tlx_transpose_from_file_order_4(const void *external, std::size_t rows, std::size_t columns,
                                     void *out, std::ptrdiff_t column_stride) {
  const auto *in = static_cast<const unsigned char *>(external);
  auto *base = static_cast<unsigned char *>(out);
  const std::size_t row_bytes = 4 * columns;
  auto target = [=](std::size_t r, std::size_t c) {
    return base + static_cast<std::ptrdiff_t>(c) * column_stride +
           static_cast<std::ptrdiff_t>(4 * r);
  };
  auto element = [=](std::size_t r, std::size_t c) {
    const auto value = tlx_load_file_order<std::uint32_t>(in + r * row_bytes + 4 * c);
    std::memcpy(target(r, c), &value, sizeof value);
  };
  const std::size_t whole_rows = rows - rows % 4;
  std::size_t c0 = 0;
  for (; c0 + 4 <= columns; c0 += 4) {
    for (std::size_t r0 = 0; r0 < whole_rows; r0 += 4)
      transpose_block4(in + r0 * row_bytes + 4 * c0, row_bytes, target(r0, c0), column_stride);
    for (std::size_t r = whole_rows; r < rows; ++r)
      for (std::size_t c = c0; c < c0 + 4; ++c) element(r, c);
  }
  for (; c0 < columns; ++c0)
    for (std::size_t r = 0; r < rows; ++r) element(r, c0);
}

#define TLX_INSTANTIATE_PAIR(XTYPE, MEM) TLX_PAIR_FAMILIES(template, XTYPE, MEM)
#define TLX_INSTANTIATE_DISPATCHERS(MEM) TLX_DISPATCHER_FAMILIES(template, MEM)
#define TLX_INSTANTIATE_BYTE_ORDER(SIZE) TLX_BYTE_ORDER_FAMILIES(template, SIZE)
TLX_FOR_EACH_PAIR(TLX_INSTANTIATE_PAIR)
TLX_FOR_EACH_MEMORY_TYPE(TLX_INSTANTIATE_DISPATCHERS)
TLX_FOR_EACH_ELEMENT_SIZE(TLX_INSTANTIATE_BYTE_ORDER)
#undef TLX_INSTANTIATE_PAIR
#undef TLX_INSTANTIATE_DISPATCHERS
#undef TLX_INSTANTIATE_BYTE_ORDER

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

int tlx_getn_text(const void **xpp, std::size_t n, char *cp) {
  const auto *x = static_cast<const unsigned char *>(*xpp);
  copy_bytes(cp, x, n);
  *xpp = x + n;
  return TL_OK;
}

int tlx_putn_text(void **xpp, std::size_t n, const char *cp) {
  auto *x = static_cast<unsigned char *>(*xpp);
  copy_bytes(x, cp, n);
  *xpp = x + n;
  return TL_OK;
}

int tlx_pad_getn_text(const void **xpp, std::size_t n, char *cp) {
  const int status = tlx_getn_text(xpp, n, cp);
  skip_padding(xpp, 1, n);
  return status;
}

int tlx_pad_putn_text(void **xpp, std::size_t n, const char *cp) {
  const int status = tlx_putn_text(xpp, n, cp);
  write_padding(xpp, 1, n);
  return status;
}

// ---------------------------------------------------------------------------
// Header numbers
// ---------------------------------------------------------------------------

namespace {
constexpr std::size_t kSizeFieldBytes = 4;
}  // namespace

int tlx_get_size_t(const void **xpp, std::size_t *sp) {
  const auto *x = static_cast<const unsigned char *>(*xpp);
  *sp = tlx_load_file_order<std::uint32_t>(x);
  *xpp = x + kSizeFieldBytes;
  return TL_OK;
}

int tlx_put_size_t(void **xpp, const std::size_t *sp) {
  auto *x = static_cast<unsigned char *>(*xpp);
  tlx_store_file_order(x, static_cast<std::uint32_t>(*sp));
  *xpp = x + kSizeFieldBytes;
  return TL_OK;
}

int tlx_get_off_t(const void **xpp, off64 *op, std::size_t sizeof_off_t) {
  const auto *x = static_cast<const unsigned char *>(*xpp);
  *op = sizeof_off_t == 4 ? tlx_load_file_order<std::int32_t>(x)
                          : tlx_load_file_order<std::int64_t>(x);
  *xpp = x + sizeof_off_t;
  return TL_OK;
}

int tlx_put_off_t(void **xpp, const off64 *op, std::size_t sizeof_off_t) {
  if (*op < 0) return ERANGE;
  auto *x = static_cast<unsigned char *>(*xpp);
  if (sizeof_off_t == 4) {
    tlx_store_file_order(x, static_cast<std::uint32_t>(*op));  // version 1 offsets fit in 31 bits
  } else {
    tlx_store_file_order(x, *op);
  }
  *xpp = x + sizeof_off_t;
  return TL_OK;
}

}  // namespace telvar
