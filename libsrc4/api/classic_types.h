// Choice of the classic engine's memory type for a public call.
#pragma once

#include <type_traits>

#include "libsrc/common/atomic_types.h"
#include "telvar.h"

namespace telvar {

// Calls body with std::type_identity<Mem> for the classic memory type that
// a type code and long flag select: char for TL_CHAR, signed char for
// TL_BYTE, unsigned char for TL_UBYTE, long for TL_INT with the long flag.
// The enhanced-only memory types give TL_ERR_BAD_TYPE.
template <class Body>
[[nodiscard]] int with_classic_memory_type(int code, int is_long, Body &&body) {
  return visit_memory_type(code, is_long != 0, [&](auto memory) -> int {
    if constexpr (is_classic_memory_type<typename decltype(memory)::type>)
      return body(memory);
    else
      return TL_ERR_BAD_TYPE;
  });
}

}  // namespace telvar
