// Per-dimension vectors between Fortran and C.  Fortran lists the
// fastest-varying dimension first and counts indices and dimension ids
// from 1; C lists the slowest first and counts from 0.  Element i of a C
// vector of n entries is element n-1-i of the Fortran vector.
#pragma once

#include <array>
#include <cstddef>

#include "telvar.h"

namespace telvar::fortran {

// The number of dimensions of variable varid (a C id) of tlid.  A variable
// of more than TL_MAX_VAR_DIMS dimensions is TL_ERR_MAX_DIMS: the
// converted vectors hold that many entries.
[[nodiscard]] int variable_rank(int tlid, int varid, int &ndims);

// Start and index vectors: 1-based positions (below 1: TL_ERR_INDEX_BOUND).
[[nodiscard]] int coords_to_c(int n, const int *fortran, std::size_t *c);
// Counts (negative: TL_ERR_INVALID_ARG).
[[nodiscard]] int counts_to_c(int n, const int *fortran, std::size_t *c);
// Strides and index maps, signed and taken as they are.
void offsets_to_c(int n, const int *fortran, std::ptrdiff_t *c);
// Dimension ids, 1-based in Fortran.
void dimids_to_c(int n, const int *fortran, int *c);
void dimids_to_fortran(int n, const int *c, int *fortran);
// Any other vector of integers (chunk sizes, field dimension sizes): the
// order is reversed, the values kept.  from and to may be the same array.
void reverse_order(int n, const int *from, int *to);

// A converted vector of the largest size a variable may have.
template <class T>
using DimVector = std::array<T, TL_MAX_VAR_DIMS>;

}  // namespace telvar::fortran
