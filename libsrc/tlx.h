// External data representation of the classic format.
//
// Every number the classic engine writes to or reads from a file passes
// through here: values are big-endian on disk, runs of 1- and 2-byte values
// are padded to a multiple of X_ALIGN bytes in the header, sizes are 4-byte
// unsigned numbers and offsets 4 or 8 bytes.  The routines work on a cursor
// into caller-supplied external bytes and advance it past what they consumed
// or produced; they never allocate, do I/O or keep state.
//
// Value conversion between the external types (TL_BYTE, TL_SHORT, TL_INT,
// TL_FLOAT, TL_DOUBLE) and the memory types (signed char, unsigned char,
// short, int, long, float, double) is one template over the pair.  Every
// element of a run is converted and stored; a run returns TL_ERR_RANGE when
// at least one value did not fit its destination, TL_OK otherwise.
//
// Memory-type mapping of the typed interface: schar = signed char,
// uchar = unsigned char, text = char (TL_CHAR only, plain byte copies).
// long is 64 bits on this platform, so long <-> TL_INT is range-checked on
// writes and widening on reads.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "libsrc/common/atomic_types.h"
#include "libsrc/common/status.h"

namespace telvar {

inline constexpr std::size_t X_ALIGN = 4;
inline constexpr std::uint64_t X_SIZE_MAX = 4294967295u;
inline constexpr std::int64_t X_INT_MAX = 2147483647;

// ---------------------------------------------------------------------------
// Type-keyed sizes (a code outside 1..6 gives 0).
// ---------------------------------------------------------------------------

// External bytes of one element: 1, 1, 2, 4, 4, 8 for TL_BYTE .. TL_DOUBLE.
std::size_t tlx_szof(int type);
// Whole elements in extent bytes.
std::size_t tlx_howmany(int type, std::size_t extent);
// External bytes of an attribute value of n elements, padding included.
std::size_t tlx_len_TL_attr(int type, std::size_t n);

// ---------------------------------------------------------------------------
// Numeric families, for XType in {TL_BYTE, TL_SHORT, TL_INT, TL_FLOAT,
// TL_DOUBLE} and Mem in {signed char, unsigned char, short, int, long,
// float, double}: all 35 pairs are instantiated in tlx.cpp.
// ---------------------------------------------------------------------------

// One value; the pointer is not advanced.
template <int XType, class Mem>
[[nodiscard]] int tlx_get(const void *xp, Mem *ip);
template <int XType, class Mem>
[[nodiscard]] int tlx_put(void *xp, const Mem *ip);

// Runs of n values; the cursor advances by n external elements.
template <int XType, class Mem>
[[nodiscard]] int tlx_getn(const void **xpp, std::size_t n, Mem *ip);
template <int XType, class Mem>
[[nodiscard]] int tlx_putn(void **xpp, std::size_t n, const Mem *ip);

// As getn/putn, then skip / write the zero padding after the run (1-byte
// external values pad to a multiple of 4, 2-byte values pad 2 bytes when n
// is odd, wider values never pad).
template <int XType, class Mem>
[[nodiscard]] int tlx_pad_getn(const void **xpp, std::size_t n, Mem *ip);
template <int XType, class Mem>
[[nodiscard]] int tlx_pad_putn(void **xpp, std::size_t n, const Mem *ip);

// ---------------------------------------------------------------------------
// Run-time dispatch on an external type code, for the layers that know the
// type only as a variable's or attribute's field.
// TL_CHAR gives TL_ERR_CHAR, a code outside 1..6 TL_ERR_BAD_TYPE.
// ---------------------------------------------------------------------------

// Attribute values: the padded routines.
template <class Mem>
[[nodiscard]] int tlx_pad_putn_I(void **xpp, std::size_t n, const Mem *ip, int type);
template <class Mem>
[[nodiscard]] int tlx_pad_getn_I(const void **xpp, std::size_t n, Mem *ip, int type);

// Variable data: the plain (unpadded) routines.
template <class Mem>
[[nodiscard]] int tlx_putn_I(void **xpp, std::size_t n, const Mem *ip, int type);
template <class Mem>
[[nodiscard]] int tlx_getn_I(const void **xpp, std::size_t n, Mem *ip, int type);

// ---------------------------------------------------------------------------
// Text (TL_CHAR): plain byte copies.
// ---------------------------------------------------------------------------
[[nodiscard]] int tlx_getn_text(const void **xpp, std::size_t n, char *cp);
[[nodiscard]] int tlx_putn_text(void **xpp, std::size_t n, const char *cp);
[[nodiscard]] int tlx_pad_getn_text(const void **xpp, std::size_t n, char *cp);
[[nodiscard]] int tlx_pad_putn_text(void **xpp, std::size_t n, const char *cp);

// ---------------------------------------------------------------------------
// Header numbers.
// ---------------------------------------------------------------------------

// 4-byte unsigned size field; the value written must not exceed X_SIZE_MAX.
[[nodiscard]] int tlx_get_size_t(const void **xpp, std::size_t *sp);
[[nodiscard]] int tlx_put_size_t(void **xpp, const std::size_t *sp);

// File offset of sizeof_off_t (4 or 8) bytes.  Writing a negative offset
// gives ERANGE and leaves the cursor unchanged; with 4 bytes the low 32
// bits are written.  Reading 4 bytes sign-extends.
[[nodiscard]] int tlx_get_off_t(const void **xpp, off64 *op, std::size_t sizeof_off_t);
[[nodiscard]] int tlx_put_off_t(void **xpp, const off64 *op, std::size_t sizeof_off_t);

// ---------------------------------------------------------------------------
// Byte order.  Values whose memory type has the external type's
// representation only change byte order on the way; these are the
// kernels for such runs, for every layer that moves them.
// ---------------------------------------------------------------------------

// A block of rows x columns 4-byte values in file order, row after row at
// `external`, stored transposed in host order: the value of row r and
// column c goes to the 4 bytes at out + c * column_stride + 4 * r (a
// stride in bytes, which may be negative).
void tlx_transpose_from_file_order_4(const void *external, std::size_t rows, std::size_t columns,
                                     void *out, std::ptrdiff_t column_stride);

namespace tlx_detail {
template <std::size_t Size>
struct UnsignedOfSize;
template <>
struct UnsignedOfSize<1> {
  using type = std::uint8_t;
};
template <>
struct UnsignedOfSize<2> {
  using type = std::uint16_t;
};
template <>
struct UnsignedOfSize<4> {
  using type = std::uint32_t;
};
template <>
struct UnsignedOfSize<8> {
  using type = std::uint64_t;
};

// Host order <-> file order; the same operation in both directions.
template <class U>
constexpr U big_endian(U u) {
  if constexpr (sizeof(U) == 1 || std::endian::native == std::endian::big) {
    return u;
  } else if constexpr (sizeof(U) == 2) {
    return __builtin_bswap16(u);
  } else if constexpr (sizeof(U) == 4) {
    return __builtin_bswap32(u);
  } else {
    return __builtin_bswap64(u);
  }
}

// From this many elements on, a byte-order run goes through the kernels.
inline constexpr std::size_t kKernelRunElements = 64;

// Each element's bytes reversed, in steps of 16 bytes through a local
// array and then one by one: the fixed trip count and the absence of
// aliasing let the compiler vectorise a step wherever the target has a
// byte shuffle.  dst is src or does not overlap it.
template <std::size_t Size>
[[gnu::always_inline]] inline void reorder_elements(unsigned char *dst, const unsigned char *src,
                                                    std::size_t n) {
  using U = typename UnsignedOfSize<Size>::type;
  if constexpr (Size == 1 || std::endian::native == std::endian::big) {
    if (n != 0 && dst != src) std::memcpy(dst, src, n * Size);
  } else {
    constexpr std::size_t kStep = 16 / Size;
    std::size_t i = 0;
    // Not unrolled: the bound of a short run is known where it is inlined,
    // and peeling it whole there adds code, not speed.
#pragma GCC unroll 1
    for (; i + kStep <= n; i += kStep) {
      U lanes[kStep];
      std::memcpy(lanes, src + i * Size, sizeof lanes);
      for (U &lane : lanes) lane = big_endian(lane);
      std::memcpy(dst + i * Size, lanes, sizeof lanes);
    }
#pragma GCC unroll 1
    for (; i < n; ++i) {
      U lane;
      std::memcpy(&lane, src + i * Size, Size);
      lane = big_endian(lane);
      std::memcpy(dst + i * Size, &lane, Size);
    }
  }
}

// reorder_elements compiled for several instruction sets (AVX2, SSSE3,
// baseline on x86-64), picked once when the library is loaded.
template <std::size_t Size>
void reorder_long_run(unsigned char *dst, const unsigned char *src, std::size_t n);

// Short runs stay inline, where a call through the kernel's resolver would
// cost more than it saves.
template <std::size_t Size>
inline void reorder_run(void *dst, const void *src, std::size_t n) {
  auto *out = static_cast<unsigned char *>(dst);
  const auto *in = static_cast<const unsigned char *>(src);
  if constexpr (Size > 1 && std::endian::native == std::endian::little) {
    if (n >= kKernelRunElements) return reorder_long_run<Size>(out, in, n);
  }
  reorder_elements<Size>(out, in, n);
}
}  // namespace tlx_detail

// Runs of n elements of Size (1, 2, 4 or 8) bytes between file order and
// host order.  The two copies are the same reversal, named for the way the
// data moves; their ranges must not overlap.
template <std::size_t Size>
inline void tlx_copy_to_file_order(void *external, const void *values, std::size_t n) {
  tlx_detail::reorder_run<Size>(external, values, n);
}
template <std::size_t Size>
inline void tlx_copy_from_file_order(void *values, const void *external, std::size_t n) {
  tlx_detail::reorder_run<Size>(values, external, n);
}
// The same reversal in place.
template <std::size_t Size>
inline void tlx_reorder_in_place(void *bytes, std::size_t n) {
  if constexpr (Size > 1 && std::endian::native == std::endian::little)
    tlx_detail::reorder_run<Size>(bytes, bytes, n);
}

// The unsigned type as wide as T, which carries T's bit pattern.
template <class T>
using TlxBits = typename tlx_detail::UnsignedOfSize<sizeof(T)>::type;

// One value in file order at `bytes` (any alignment), for callers that
// move values one at a time; inline, so that such loops stay loops.
template <class T>
inline T tlx_load_file_order(const void *bytes) {
  TlxBits<T> wire;
  std::memcpy(&wire, bytes, sizeof wire);
  return std::bit_cast<T>(tlx_detail::big_endian(wire));
}
template <class T>
inline void tlx_store_file_order(void *bytes, T value) {
  const TlxBits<T> wire = tlx_detail::big_endian(std::bit_cast<TlxBits<T>>(value));
  std::memcpy(bytes, &wire, sizeof wire);
}

// ---------------------------------------------------------------------------
// The instantiated set.  TLX_FOR_EACH_PAIR(X) expands X(XTYPE, MEM) for the
// 35 (external type, memory type) pairs, TLX_FOR_EACH_MEMORY_TYPE(X) expands
// X(MEM) for the seven numeric memory types (the classic memory types of
// atomic_types.h), TLX_FOR_EACH_ELEMENT_SIZE(X) X(SIZE) for the byte-order
// kernels of the sizes that reverse.  The definitions live in
// tlx.cpp only, which instantiates exactly this set; the extern
// declarations below state it to every unit that includes this header.
// ---------------------------------------------------------------------------
#define TLX_PAIR_ROW(X, XTYPE, suffix, MEM) X(XTYPE, MEM)
#define TLX_MEMORY_TYPE_ROW(X, suffix, MEM) X(MEM)
#define TLX_PAIRS_WITH(X, XTYPE) TL_CLASSIC_NUMERIC_MEMORY_TYPE_ROWS(TLX_PAIR_ROW, X, XTYPE)
#define TLX_FOR_EACH_PAIR(X)  \
  TLX_PAIRS_WITH(X, TL_BYTE)  \
  TLX_PAIRS_WITH(X, TL_SHORT) \
  TLX_PAIRS_WITH(X, TL_INT) TLX_PAIRS_WITH(X, TL_FLOAT) TLX_PAIRS_WITH(X, TL_DOUBLE)
#define TLX_FOR_EACH_MEMORY_TYPE(X) TL_CLASSIC_NUMERIC_MEMORY_TYPE_ROWS(TLX_MEMORY_TYPE_ROW, X)
#define TLX_FOR_EACH_ELEMENT_SIZE(X) X(2) X(4) X(8)

// SPECIFIER is `template` (explicit instantiation) or `extern template`.
#define TLX_PAIR_FAMILIES(SPECIFIER, XTYPE, MEM)                             \
  SPECIFIER int tlx_get<XTYPE, MEM>(const void *, MEM *);                    \
  SPECIFIER int tlx_put<XTYPE, MEM>(void *, const MEM *);                    \
  SPECIFIER int tlx_getn<XTYPE, MEM>(const void **, std::size_t, MEM *);     \
  SPECIFIER int tlx_putn<XTYPE, MEM>(void **, std::size_t, const MEM *);     \
  SPECIFIER int tlx_pad_getn<XTYPE, MEM>(const void **, std::size_t, MEM *); \
  SPECIFIER int tlx_pad_putn<XTYPE, MEM>(void **, std::size_t, const MEM *);
#define TLX_DISPATCHER_FAMILIES(SPECIFIER, MEM)                              \
  SPECIFIER int tlx_pad_putn_I<MEM>(void **, std::size_t, const MEM *, int); \
  SPECIFIER int tlx_pad_getn_I<MEM>(const void **, std::size_t, MEM *, int); \
  SPECIFIER int tlx_putn_I<MEM>(void **, std::size_t, const MEM *, int);     \
  SPECIFIER int tlx_getn_I<MEM>(const void **, std::size_t, MEM *, int);

#define TLX_BYTE_ORDER_FAMILIES(SPECIFIER, SIZE)                                            \
  SPECIFIER void tlx_detail::reorder_long_run<SIZE>(unsigned char *, const unsigned char *, \
                                                    std::size_t);

#define TLX_EXTERN_PAIR(XTYPE, MEM) TLX_PAIR_FAMILIES(extern template, XTYPE, MEM)
#define TLX_EXTERN_DISPATCHERS(MEM) TLX_DISPATCHER_FAMILIES(extern template, MEM)
#define TLX_EXTERN_BYTE_ORDER(SIZE) TLX_BYTE_ORDER_FAMILIES(extern template, SIZE)
TLX_FOR_EACH_PAIR(TLX_EXTERN_PAIR)
TLX_FOR_EACH_MEMORY_TYPE(TLX_EXTERN_DISPATCHERS)
TLX_FOR_EACH_ELEMENT_SIZE(TLX_EXTERN_BYTE_ORDER)
#undef TLX_EXTERN_PAIR
#undef TLX_EXTERN_DISPATCHERS
#undef TLX_EXTERN_BYTE_ORDER

// 4-byte signed integers of the header (tags, type codes, dimension ids).
inline int tlx_get_int(const void **xpp, int *ip) { return tlx_getn<TL_INT, int>(xpp, 1, ip); }
inline int tlx_put_int(void **xpp, const int *ip) { return tlx_putn<TL_INT, int>(xpp, 1, ip); }

}  // namespace telvar
