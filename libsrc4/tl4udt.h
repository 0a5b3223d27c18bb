// User-defined types: comparison and the facts that definitions and
// attribute copies need, shared by the type calls and the attribute calls.
#pragma once

#include <cstddef>

#include "libsrc4/tl4internal.h"

namespace telvar {

// Whether type a of file fa and type b of file fb describe the same values
// in the same layout: atomic codes by code; user-defined types by class
// and size, then compound fields (names, offsets, dimensions and field
// types, recursively), enumeration members (names and values, in order,
// on the same base), the base of a variable-length type (recursively).
// The names of the types themselves are not compared.  TL_ERR_BAD_TYPE
// when an id names no type.
int tl4_types_equal(const tl4_file &fa, int a, const tl4_file &fb, int b, bool *equal);

// Whether values of type xtype hold, at any depth, a value of type inner
// (a compound field or a variable-length base); a type holds itself.
bool tl4_type_holds(const tl4_file &file, int xtype, int inner);

}  // namespace telvar
