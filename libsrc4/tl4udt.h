// User-defined types: comparison and the facts that definitions and
// attribute copies need, shared by the type calls and the attribute calls.
#pragma once

#include <cstddef>

#include "libsrc4/tl4internal.h"

namespace telvar {

// Whether values of type xtype hold, at any depth, a value of type inner
// (a compound field or a variable-length base); a type holds itself.
bool tl4_type_holds(const tl4_file &file, int xtype, int inner);

}  // namespace telvar
