// The one table of atomic types, shared by both engines and the dispatch
// layer, and the visitors that turn a run-time type code into a C type.
//
// Columns: type code, name (as tl_inq_type reports it), the C type of one
// value in memory, whether the classic format has the type.
// TL_CHAR is a character, not a number; TL_STRING values are pointers to
// zero-terminated strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "telvar.h"

#define TL_ATOMIC_TYPES(X)                          \
  X(TL_BYTE, "byte", signed char, 1)                \
  X(TL_CHAR, "char", char, 1)                       \
  X(TL_SHORT, "short", short, 1)                    \
  X(TL_INT, "int", int, 1)                          \
  X(TL_FLOAT, "float", float, 1)                    \
  X(TL_DOUBLE, "double", double, 1)                 \
  X(TL_UBYTE, "ubyte", unsigned char, 0)            \
  X(TL_USHORT, "ushort", unsigned short, 0)         \
  X(TL_UINT, "uint", unsigned int, 0)               \
  X(TL_INT64, "int64", long long, 0)                \
  X(TL_UINT64, "uint64", unsigned long long, 0)     \
  X(TL_STRING, "string", char *, 0)

namespace telvar {

// Compile-time facts of one atomic type.
template <int Code>
struct AtomicType;

#define TL_ATOMIC_TYPE_TRAITS(code, text, CType, in_classic)               \
  template <>                                                              \
  struct AtomicType<code> {                                                \
    using type = CType;                                                    \
    static constexpr int tl_code = code;                                   \
    static constexpr const char *name = text;                              \
    static constexpr std::size_t size = sizeof(CType);                     \
    static constexpr bool classic = in_classic != 0;                       \
    static constexpr bool is_char = code == TL_CHAR;                       \
    static constexpr bool is_string = code == TL_STRING;                   \
    static constexpr bool is_number = !is_char && !is_string;              \
    static constexpr bool is_integer = is_number && std::is_integral_v<CType>; \
  };
TL_ATOMIC_TYPES(TL_ATOMIC_TYPE_TRAITS)
#undef TL_ATOMIC_TYPE_TRAITS

inline constexpr int TL_FIRST_ATOMIC = TL_BYTE;
inline constexpr int TL_LAST_ATOMIC = TL_STRING;

constexpr bool is_atomic_type(int code) { return code >= TL_FIRST_ATOMIC && code <= TL_LAST_ATOMIC; }
constexpr bool is_classic_type(int code) { return code >= TL_BYTE && code <= TL_DOUBLE; }

// Calls body(AtomicType<code>{}) for an atomic code; other codes answer
// `otherwise`.
template <class Body>
int visit_atomic_type(int code, Body &&body, int otherwise = TL_ERR_BAD_TYPE) {
  switch (code) {
#define TL_ATOMIC_TYPE_CASE(tl_code, text, CType, in_classic) \
  case tl_code:                                               \
    return body(AtomicType<tl_code>{});
    TL_ATOMIC_TYPES(TL_ATOMIC_TYPE_CASE)
#undef TL_ATOMIC_TYPE_CASE
    default:
      return otherwise;
  }
}

// Bytes in memory of one value of an atomic type (a pointer for
// TL_STRING); 0 for every other code.
constexpr std::size_t atomic_type_size(int code) {
  switch (code) {
#define TL_ATOMIC_TYPE_SIZE(tl_code, text, CType, in_classic) \
  case tl_code:                                               \
    return sizeof(CType);
    TL_ATOMIC_TYPES(TL_ATOMIC_TYPE_SIZE)
#undef TL_ATOMIC_TYPE_SIZE
    default:
      return 0;
  }
}

// The name of an atomic type ("byte" .. "string"), "none" for TL_NOTYPE,
// null for every other code.
constexpr const char *atomic_type_name(int code) {
  if (code == TL_NOTYPE) return "none";
  switch (code) {
#define TL_ATOMIC_TYPE_NAME(tl_code, text, CType, in_classic) \
  case tl_code:                                               \
    return text;
    TL_ATOMIC_TYPES(TL_ATOMIC_TYPE_NAME)
#undef TL_ATOMIC_TYPE_NAME
    default:
      return nullptr;
  }
}

// The C type of a caller's buffer: the atomic type of the code, except that
// TL_INT with the long flag is `long` (64 bits here).
template <int Code, bool Long>
struct MemoryType {
  using type = typename AtomicType<Code>::type;
};
template <>
struct MemoryType<TL_INT, true> {
  using type = long;
};

// Calls body(std::type_identity<Mem>{}) for the caller's memory type that a
// type code and long flag name; codes that are not atomic answer
// TL_ERR_BAD_TYPE.
template <class Body>
int visit_memory_type(int code, bool is_long, Body &&body) {
  if (code == TL_INT && is_long) return body(std::type_identity<long>{});
  return visit_atomic_type(code, [&](auto atomic) {
    return body(std::type_identity<typename decltype(atomic)::type>{});
  });
}

}  // namespace telvar
