// User-defined types: their HDF5 types, and the facts that definitions
// and attribute copies need, shared by the type calls and the attribute
// calls.
#pragma once

#include <cstddef>

#include "libsrc4/tl4internal.h"

namespace telvar {

// The HDF5 file type of a variable or attribute type: atomic codes in the
// byte order given, user types their committed type.  0 when unknown.
hid_t tl4_file_type(const tl4_file &file, int xtype, int endianness);
// The HDF5 memory type of a type code; 0 when unknown.
hid_t tl4_memory_type(const tl4_file &file, int xtype);

// Whether values of type xtype hold, at any depth, a value of type inner
// (a compound field or a variable-length base); a type holds itself.
bool tl4_type_holds(const tl4_file &file, int xtype, int inner);

}  // namespace telvar
