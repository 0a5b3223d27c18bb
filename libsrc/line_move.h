// Lines of a classic variable: n elements from a file offset, a fixed
// number of bytes apart in the file and adjacent in memory, converted
// between the variable's external type and the caller's memory type on the
// way (or moved as external bytes).
//
// Elements adjacent in the file move through the tlio window in pieces of
// at most one block, converted in place, or, when large, through the file
// layer's direct transfers with a bounded scratch buffer.  Elements apart in
// the file are read one block-sized span at a time and the wanted ones
// picked out; a write patches them into the span and leaves the bytes
// between them as they were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "libsrc/transfer.h"
#include "libsrc/var_quantize.h"

namespace telvar {

template <class Mem>
inline constexpr bool kIsText = std::is_same_v<Mem, char>;

// Whether values of Mem are the external type's bytes up to byte order.
// Inline, without a call: every single value asks.
template <class Mem>
[[gnu::always_inline]] inline bool same_representation(int type) {
  if constexpr (kIsText<Mem>) {
    return type == TL_CHAR;
  } else {
    return visit_classic_type(
               type,
               [](auto atomic) -> int {
                 using External = decltype(atomic);
                 return !External::is_char && External::size == sizeof(Mem) &&
                        std::is_floating_point_v<Mem> ==
                            std::is_floating_point_v<typename External::type>;
               },
               0) != 0;
  }
}

// n values between external bytes of the given type and memory: encoded
// for writes, decoded for reads.  Values of the external type's own
// representation only change byte order; tlx converts the others.
// Always inlined: single values pass here on every call.
template <class Mem, Access access>
[[gnu::always_inline]] inline int convert_type(FileBytes<access> external, std::size_t n,
                                               Values<Mem, access> values, int type) {
  if (same_representation<Mem>(type)) {
    if constexpr (access == Access::write)
      tlx_copy_to_file_order<sizeof(Mem)>(external, values, n);
    else
      tlx_copy_from_file_order<sizeof(Mem)>(values, external, n);
    return TL_OK;
  }
  if constexpr (kIsText<Mem>) {
    return TL_ERR_CHAR;
  } else if constexpr (access == Access::write) {
    void *cursor = external;
    return tlx_putn_I(&cursor, n, values, type);
  } else {
    const void *cursor = external;
    return tlx_getn_I(&cursor, n, values, type);
  }
}

// The same for values of a variable: what is written is quantized as the
// variable's attributes say (var_quantize.h).
template <class Mem, Access access>
[[gnu::always_inline]] inline int convert_values(FileBytes<access> external, std::size_t n,
                                                 Values<Mem, access> values, const TL_var &var) {
  const int status = convert_type<Mem, access>(external, n, values, var.type);
  if constexpr (access == Access::write) {
    if (var.quantize.mode != TL_NOQUANTIZE) quantize_external(external, n, var);
  }
  return status;
}

// n elements from offset, `step` bytes apart in the file, adjacent in
// memory.
template <class Mem, Access access>
[[nodiscard]] int move_line(TL &tl, const TL_var &var, off64 offset, std::size_t n,
                            std::uint64_t step, Values<Mem, access> values);

// The same without conversion: external bytes, adjacent in `packed`.
template <Access access>
[[nodiscard]] int move_line_bytes(TL &tl, const TL_var &var, off64 offset, std::size_t n,
                                  std::uint64_t step, MemoryBytes<access> packed);

#define LINE_MOVE_INSTANCES(SPECIFIER, Mem, access)                                             \
  SPECIFIER int move_line<Mem, access>(TL &, const TL_var &, off64, std::size_t, std::uint64_t, \
                                       Values<Mem, access>);
#define LINE_MOVE_EXTERN(Mem, access) LINE_MOVE_INSTANCES(extern template, Mem, access)
PUTGET_FOR_EACH_TRANSFER(LINE_MOVE_EXTERN)
#undef LINE_MOVE_EXTERN
extern template int move_line_bytes<Access::read>(TL &, const TL_var &, off64, std::size_t,
                                                  std::uint64_t, MemoryBytes<Access::read>);
extern template int move_line_bytes<Access::write>(TL &, const TL_var &, off64, std::size_t,
                                                   std::uint64_t, MemoryBytes<Access::write>);

}  // namespace telvar
