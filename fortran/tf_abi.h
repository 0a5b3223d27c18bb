// How Fortran programs reach the library: the calling convention of
// gfortran, for which every Fortran entry of the library is written.
//
// - The symbol of a Fortran procedure NAME is its lower-case name with a
//   trailing underscore: TF_OPEN is tf_open_ (TF_SYMBOL).
// - Every argument is passed by reference: INTEGER as const int * (int *
//   when the procedure writes it), INTEGER*8 as long long *, REAL as
//   float *, arrays as a pointer to their first element.
// - Each CHARACTER argument has a hidden length, passed by value as a
//   size_t (tf_len) after all the other arguments, in the order of the
//   character arguments.  An entry reads only the lengths it declares;
//   lengths of later character arguments (text data, whose amount the
//   counts set) are left undeclared, which is harmless since the caller
//   removes its own arguments.  Arguments that may carry numeric data
//   (untyped values) therefore come after every declared character
//   argument or have no length at all.
// - A CHARACTER function passes its result first: the result buffer and
//   its length, then the arguments.
// - An INTEGER function returns int; a LOGICAL function returns int, 1 for
//   true and 0 for false; a SUBROUTINE returns nothing.
//
// The entries are generated from one table (fortran/gen_entries.py), which
// applies these rules.
#pragma once

#include <cstddef>

#include "legacy/barrier.h"

// The hidden length of a CHARACTER argument.
using tf_len = std::size_t;

// The exported symbol of Fortran procedure name (written in lower case).
#define TF_SYMBOL(name) name##_

// Definition of an exported Fortran entry.
#define TF_ENTRY extern "C" TL_EXPORT

// Whether every argument the caller passes by reference is there: a
// Fortran program always passes them, a C caller may not.
template <class... Arguments>
inline bool given(const Arguments *...arguments) {
  return ((arguments != nullptr) && ...);
}
