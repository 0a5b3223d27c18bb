// The facts and visitors of the atomic types, made from the one table
// (libsrc/common/type_table.h), the memory types of the classic engine, and
// the visitors that turn a run-time type code into a C type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "libsrc/common/type_table.h"
#include "telvar.h"

// X(code, name, C type, classic) for every atomic type.
#define TL_ATOMIC_FOUR_COLUMNS(X, code, text, CType, in_classic, ...) \
  X(code, text, CType, in_classic)
#define TL_ATOMIC_TYPES(X) TL_ATOMIC_TYPE_ROWS(TL_ATOMIC_FOUR_COLUMNS, X)

// The memory types of the classic engine's typed operations: name suffix
// and C type.  char (text) goes with TL_CHAR only; unsigned char is how
// the classic engine reads TL_UBYTE memory, long what TL_INT with the long
// flag names.
#define TL_CLASSIC_NUMERIC_MEMORY_TYPE_ROWS(ROW, ...) \
  ROW(__VA_ARGS__, schar, signed char)                \
  ROW(__VA_ARGS__, uchar, unsigned char)              \
  ROW(__VA_ARGS__, short, short)                      \
  ROW(__VA_ARGS__, int, int)                          \
  ROW(__VA_ARGS__, long, long)                        \
  ROW(__VA_ARGS__, float, float)                      \
  ROW(__VA_ARGS__, double, double)
#define TL_CLASSIC_MEMORY_TYPE_ROWS(ROW, ...) \
  ROW(__VA_ARGS__, text, char) TL_CLASSIC_NUMERIC_MEMORY_TYPE_ROWS(ROW, __VA_ARGS__)

// X(suffix, C type) for the classic memory types, without and with text.
#define TL_CLASSIC_NUMERIC_MEMORY_TYPES(X) TL_CLASSIC_NUMERIC_MEMORY_TYPE_ROWS(TL_TABLE_ROW, X)
#define TL_CLASSIC_MEMORY_TYPES(X) TL_CLASSIC_MEMORY_TYPE_ROWS(TL_TABLE_ROW, X)

namespace telvar {

// Compile-time facts of one atomic type.
template <int Code>
struct AtomicType;

#define TL_ATOMIC_TYPE_TRAITS(code, text, CType, in_classic, fill, ...)                      \
  template <>                                                                                \
  struct AtomicType<code> {                                                                  \
    using type = CType;                                                                      \
    static constexpr int tl_code = code;                                                     \
    static constexpr const char *name = text;                                                \
    static constexpr std::size_t size = sizeof(CType);                                       \
    static constexpr bool classic = in_classic != 0;                                         \
    static constexpr bool is_char = code == TL_CHAR;                                         \
    static constexpr bool is_string = code == TL_STRING;                                     \
    static constexpr bool is_number = !is_char && !is_string;                                \
    static constexpr bool is_integer = is_number && std::is_integral_v<CType>;               \
    /* a value of the type; for TL_STRING the empty string */                                \
    static constexpr std::conditional_t<is_string, const char *, CType> default_fill = fill; \
  };
TL_ATOMIC_TYPES_ALL(TL_ATOMIC_TYPE_TRAITS)
#undef TL_ATOMIC_TYPE_TRAITS

inline constexpr int TL_FIRST_ATOMIC = TL_BYTE;
inline constexpr int TL_LAST_ATOMIC = TL_STRING;

constexpr bool is_atomic_type(int code) {
  return code >= TL_FIRST_ATOMIC && code <= TL_LAST_ATOMIC;
}
// Whether the classic format has the type (the table's classic column).
constexpr bool is_classic_type(int code) {
  switch (code) {
#define TL_ATOMIC_TYPE_IS_CLASSIC(tl_code, text, CType, in_classic) \
  case tl_code:                                                     \
    return in_classic != 0;
    TL_ATOMIC_TYPES(TL_ATOMIC_TYPE_IS_CLASSIC)
#undef TL_ATOMIC_TYPE_IS_CLASSIC
    default:
      return false;
  }
}

// Whether the code is that of an integer type (TL_CHAR is a character).
constexpr bool is_integer_type(int code) {
  switch (code) {
#define TL_ATOMIC_TYPE_IS_INTEGER(tl_code, text, CType, in_classic) \
  case tl_code:                                                     \
    return AtomicType<tl_code>::is_integer;
    TL_ATOMIC_TYPES(TL_ATOMIC_TYPE_IS_INTEGER)
#undef TL_ATOMIC_TYPE_IS_INTEGER
    default:
      return false;
  }
}
// Whether the code is that of a number (neither a character nor a string).
constexpr bool is_number_type(int code) {
  return is_atomic_type(code) && code != TL_CHAR && code != TL_STRING;
}

// Calls body(AtomicType<code>{}) for an atomic code; other codes answer
// `otherwise` (a status unless another type of answer is given).
template <class Body, class Result = int>
Result visit_atomic_type(int code, Body &&body, Result otherwise = TL_ERR_BAD_TYPE) {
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

// Calls body(AtomicType<code>{}) for a type of the classic format
// (TL_BYTE .. TL_DOUBLE); other codes answer `otherwise`.
template <class Body>
[[nodiscard]] int visit_classic_type(int code, Body &&body, int otherwise = TL_ERR_BAD_TYPE) {
  return visit_atomic_type(
      code,
      [&](auto atomic) -> int {
        if constexpr (decltype(atomic)::classic)
          return body(atomic);
        else
          return otherwise;
      },
      otherwise);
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

// Writes the default fill value of an atomic type into out (a string's
// default is the empty string, a null-terminated byte here);
// TL_ERR_INVALID_ARG for other codes.
[[nodiscard]] inline int default_fill_value(int code, void *out) {
  return visit_atomic_type(
      code,
      [out](auto atomic) {
        using Atomic = decltype(atomic);
        if constexpr (Atomic::is_string) {
          *static_cast<char *>(out) = '\0';
        } else {
          const typename Atomic::type fill = Atomic::default_fill;
          std::memcpy(out, &fill, sizeof fill);
        }
        return TL_OK;
      },
      TL_ERR_INVALID_ARG);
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
[[nodiscard]] int visit_memory_type(int code, bool is_long, Body &&body) {
  if (code == TL_INT && is_long) return body(std::type_identity<long>{});
  return visit_atomic_type(code, [&](auto atomic) {
    return body(std::type_identity<typename decltype(atomic)::type>{});
  });
}

// Whether Mem is one of the classic engine's memory types.
#define TL_IS_CLASSIC_MEMORY_TYPE(suffix, CType) std::is_same_v<Mem, CType> ||
template <class Mem>
inline constexpr bool is_classic_memory_type =
    TL_CLASSIC_MEMORY_TYPES(TL_IS_CLASSIC_MEMORY_TYPE) false;
#undef TL_IS_CLASSIC_MEMORY_TYPE

}  // namespace telvar
