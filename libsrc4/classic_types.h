// Choice of the classic engine's memory type for a public call.
#pragma once

#include <cstddef>
#include <type_traits>

#include "telvar.h"

namespace telvar {

// Calls body with std::type_identity<Mem> for the classic memory type that
// a type code and long flag select: char for TL_CHAR, signed char for
// TL_BYTE, unsigned char for TL_UBYTE, long for TL_INT with the long flag.
// The enhanced-only memory types give TL_ERR_BAD_TYPE.
template <class Body>
int with_classic_memory_type(int code, int is_long, Body &&body) {
  switch (code) {
    case TL_CHAR:
      return body(std::type_identity<char>{});
    case TL_BYTE:
      return body(std::type_identity<signed char>{});
    case TL_UBYTE:
      return body(std::type_identity<unsigned char>{});
    case TL_SHORT:
      return body(std::type_identity<short>{});
    case TL_INT:
      return is_long ? body(std::type_identity<long>{}) : body(std::type_identity<int>{});
    case TL_FLOAT:
      return body(std::type_identity<float>{});
    case TL_DOUBLE:
      return body(std::type_identity<double>{});
    default:
      return TL_ERR_BAD_TYPE;
  }
}

// Bytes in memory of one value of an atomic type (1 to 11); 0 for every
// other code.
inline std::size_t tl_atomic_size(int type) {
  static constexpr std::size_t sizes[] = {0, 1, 1, 2, 4, 4, 8, 1, 2, 4, 8, 8};
  return type >= TL_BYTE && type <= TL_UINT64 ? sizes[type] : 0;
}

}  // namespace telvar
