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

#include <cstddef>
#include <cstdint>

#include "libsrc/status.h"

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
int tlx_get(const void *xp, Mem *ip);
template <int XType, class Mem>
int tlx_put(void *xp, const Mem *ip);

// Runs of n values; the cursor advances by n external elements.
template <int XType, class Mem>
int tlx_getn(const void **xpp, std::size_t n, Mem *ip);
template <int XType, class Mem>
int tlx_putn(void **xpp, std::size_t n, const Mem *ip);

// As getn/putn, then skip / write the zero padding after the run (1-byte
// external values pad to a multiple of 4, 2-byte values pad 2 bytes when n
// is odd, wider values never pad).
template <int XType, class Mem>
int tlx_pad_getn(const void **xpp, std::size_t n, Mem *ip);
template <int XType, class Mem>
int tlx_pad_putn(void **xpp, std::size_t n, const Mem *ip);

// ---------------------------------------------------------------------------
// Run-time dispatch on an external type code, for the layers that know the
// type only as a variable's or attribute's field.
// TL_CHAR gives TL_ERR_CHAR, a code outside 1..6 TL_ERR_BAD_TYPE.
// ---------------------------------------------------------------------------

// Attribute values: the padded routines.
template <class Mem>
int tlx_pad_putn_I(void **xpp, std::size_t n, const Mem *ip, int type);
template <class Mem>
int tlx_pad_getn_I(const void **xpp, std::size_t n, Mem *ip, int type);

// Variable data: the plain (unpadded) routines.
template <class Mem>
int tlx_putn_I(void **xpp, std::size_t n, const Mem *ip, int type);
template <class Mem>
int tlx_getn_I(const void **xpp, std::size_t n, Mem *ip, int type);

// ---------------------------------------------------------------------------
// Text (TL_CHAR): plain byte copies.
// ---------------------------------------------------------------------------
int tlx_getn_text(const void **xpp, std::size_t n, char *cp);
int tlx_putn_text(void **xpp, std::size_t n, const char *cp);
int tlx_pad_getn_text(const void **xpp, std::size_t n, char *cp);
int tlx_pad_putn_text(void **xpp, std::size_t n, const char *cp);

// ---------------------------------------------------------------------------
// Header numbers.
// ---------------------------------------------------------------------------

// 4-byte unsigned size field; the value written must not exceed X_SIZE_MAX.
int tlx_get_size_t(const void **xpp, std::size_t *sp);
int tlx_put_size_t(void **xpp, const std::size_t *sp);

// File offset of sizeof_off_t (4 or 8) bytes.  Writing a negative offset
// gives ERANGE and leaves the cursor unchanged; with 4 bytes the low 32
// bits are written.  Reading 4 bytes sign-extends.
int tlx_get_off_t(const void **xpp, off64 *op, std::size_t sizeof_off_t);
int tlx_put_off_t(void **xpp, const off64 *op, std::size_t sizeof_off_t);

// ---------------------------------------------------------------------------
// The instantiated set.  TLX_FOR_EACH_PAIR(X) expands X(XTYPE, MEM) for the
// 35 (external type, memory type) pairs, TLX_FOR_EACH_MEMORY_TYPE(X) expands
// X(MEM) for the seven numeric memory types.  The definitions live in
// tlx.cpp only, which instantiates exactly this set; the extern
// declarations below state it to every unit that includes this header.
// ---------------------------------------------------------------------------
#define TLX_PAIRS_WITH(X, XTYPE)                                                          \
  X(XTYPE, signed char) X(XTYPE, unsigned char) X(XTYPE, short) X(XTYPE, int) X(XTYPE, long) \
  X(XTYPE, float) X(XTYPE, double)
#define TLX_FOR_EACH_PAIR(X)                                                       \
  TLX_PAIRS_WITH(X, TL_BYTE) TLX_PAIRS_WITH(X, TL_SHORT) TLX_PAIRS_WITH(X, TL_INT) \
  TLX_PAIRS_WITH(X, TL_FLOAT) TLX_PAIRS_WITH(X, TL_DOUBLE)
#define TLX_FOR_EACH_MEMORY_TYPE(X) \
  X(signed char) X(unsigned char) X(short) X(int) X(long) X(float) X(double)

// SPECIFIER is `template` (explicit instantiation) or `extern template`.
#define TLX_PAIR_FAMILIES(SPECIFIER, XTYPE, MEM)                                     \
  SPECIFIER int tlx_get<XTYPE, MEM>(const void *, MEM *);                           \
  SPECIFIER int tlx_put<XTYPE, MEM>(void *, const MEM *);                           \
  SPECIFIER int tlx_getn<XTYPE, MEM>(const void **, std::size_t, MEM *);            \
  SPECIFIER int tlx_putn<XTYPE, MEM>(void **, std::size_t, const MEM *);            \
  SPECIFIER int tlx_pad_getn<XTYPE, MEM>(const void **, std::size_t, MEM *);        \
  SPECIFIER int tlx_pad_putn<XTYPE, MEM>(void **, std::size_t, const MEM *);
#define TLX_DISPATCHER_FAMILIES(SPECIFIER, MEM)                                      \
  SPECIFIER int tlx_pad_putn_I<MEM>(void **, std::size_t, const MEM *, int);        \
  SPECIFIER int tlx_pad_getn_I<MEM>(const void **, std::size_t, MEM *, int);        \
  SPECIFIER int tlx_putn_I<MEM>(void **, std::size_t, const MEM *, int);            \
  SPECIFIER int tlx_getn_I<MEM>(const void **, std::size_t, MEM *, int);

#define TLX_EXTERN_PAIR(XTYPE, MEM) TLX_PAIR_FAMILIES(extern template, XTYPE, MEM)
#define TLX_EXTERN_DISPATCHERS(MEM) TLX_DISPATCHER_FAMILIES(extern template, MEM)
TLX_FOR_EACH_PAIR(TLX_EXTERN_PAIR)
TLX_FOR_EACH_MEMORY_TYPE(TLX_EXTERN_DISPATCHERS)
#undef TLX_EXTERN_PAIR
#undef TLX_EXTERN_DISPATCHERS

// 4-byte signed integers of the header (tags, type codes, dimension ids).
inline int tlx_get_int(const void **xpp, int *ip) { return tlx_getn<TL_INT, int>(xpp, 1, ip); }
inline int tlx_put_int(void **xpp, const int *ip) { return tlx_putn<TL_INT, int>(xpp, 1, ip); }

}  // namespace telvar
