// The vector conversions, and the exported helpers built on them.
#include "fortran/tf_vectors.h"

#include <algorithm>

#include "legacy/barrier.h"

namespace telvar::fortran {

int variable_rank(int tlid, int varid, int &ndims) {
  TL_RETURN_IF_FAILED(tl_inq_varndims(tlid, varid, &ndims));
  // Checked even after the library call succeeds, since callers index their DimVector buffers up
  // to this rank.
  return ndims >= 0 && ndims <= TL_MAX_VAR_DIMS ? TL_OK : TL_ERR_MAX_DIMS;
}

int coords_to_c(int n, const int *fortran, std::size_t *c) {
  // Fortran lists dimensions in the opposite order to C, so the vector is read from its end: (5,
  // 2, 1) becomes {0, 1, 4}. A refusal stops midway and leaves the entries already written: (0, 5,
  // 2) sets c[0] = 1 and c[1] = 4, then fails.
  for (int i = 0; i < n; ++i) {
    const int position = fortran[n - 1 - i];
    if (position < 1) return TL_ERR_INDEX_BOUND;
    c[i] = static_cast<std::size_t>(position) - 1;
  }
  return TL_OK;
}

int counts_to_c(int n, const int *fortran, std::size_t *c) {
  for (int i = 0; i < n; ++i) {
    const int count = fortran[n - 1 - i];
    // Zero is a valid count; only a negative one is refused, as the cast would turn it into a huge
    // size.
    if (count < 0) return TL_ERR_INVALID_ARG;
    c[i] = static_cast<std::size_t>(count);
  }
  return TL_OK;
}

void offsets_to_c(int n, const int *fortran, std::ptrdiff_t *c) {
  // Offsets are distances, not positions: they are reversed but not lowered by 1, and negative
  // ones pass unchanged.
  for (int i = 0; i < n; ++i) c[i] = fortran[n - 1 - i];
}

void dimids_to_c(int n, const int *fortran, int *c) {
  for (int i = 0; i < n; ++i) c[i] = fortran[n - 1 - i] - 1;
}

void dimids_to_fortran(int n, const int *c, int *fortran) {
  for (int i = 0; i < n; ++i) fortran[n - 1 - i] = c[i] + 1;
}

void reverse_order(int n, const int *from, int *to) {
  // In place, the loop below would read entries it had already overwritten: {1, 2, 3} would become
  // {1, 2, 1}. Callers such as FieldSizesOut pass the same array twice.
  if (from == to) {
    std::reverse(to, to + n);
    return;
  }
  for (int i = 0; i < n; ++i) to[n - 1 - i] = from[i];
}

}  // namespace telvar::fortran

// ---------------------------------------------------------------------------
// The exported helpers: null when the rank cannot be found, a vector of a
// variable with dimensions is null, or a value is refused.
// ---------------------------------------------------------------------------

namespace {

using namespace telvar::fortran;

// Converts with convert(n) from `from` to `to` for the rank n of variable
// varid.
template <class From, class To, class Convert>
To *for_variable(int tlid, int varid, const From *from, Convert &&convert, To *to) {
  int n = 0;
  if (variable_rank(tlid, varid, n) != TL_OK) return nullptr;
  // The pointers matter only when there are dimensions. For a rank of 0 the conversion loops do
  // nothing and `to` is returned as it was given.
  if (n > 0 && (from == nullptr || to == nullptr)) return nullptr;
  return convert(n) == TL_OK ? to : nullptr;
}

}  // namespace

TL_PUBLIC size_t *f2c_coords(int tlid, int varid, const int *fcoords, size_t *ccoords) {
  return for_variable(
      tlid, varid, fcoords, [&](int n) { return coords_to_c(n, fcoords, ccoords); }, ccoords);
}
TL_PUBLIC size_t *f2c_counts(int tlid, int varid, const int *fcounts, size_t *ccounts) {
  return for_variable(
      tlid, varid, fcounts, [&](int n) { return counts_to_c(n, fcounts, ccounts); }, ccounts);
}
TL_PUBLIC ptrdiff_t *f2c_strides(int tlid, int varid, const int *fstrides, ptrdiff_t *cstrides) {
  return for_variable(
      tlid, varid, fstrides,
      [&](int n) {
        offsets_to_c(n, fstrides, cstrides);
        return TL_OK;
      },
      cstrides);
}
TL_PUBLIC ptrdiff_t *f2c_maps(int tlid, int varid, const int *fmaps, ptrdiff_t *cmaps) {
  // Maps convert exactly as strides do: order reversed, values kept.
  return f2c_strides(tlid, varid, fmaps, cmaps);
}
TL_PUBLIC int *f2c_dimids(int ndims, const int *fdimids, int *cdimids) {
  // The rank comes from the caller, with no variable to look it up from, so the range that
  // variable_rank enforces is checked here.
  if (ndims < 0 || ndims > TL_MAX_VAR_DIMS) return nullptr;
  if (ndims > 0 && (fdimids == nullptr || cdimids == nullptr)) return nullptr;
  dimids_to_c(ndims, fdimids, cdimids);
  return cdimids;
}
TL_PUBLIC int *c2f_dimids(int tlid, int varid, const int *cdimids, int *fdimids) {
  return for_variable(
      tlid, varid, cdimids,
      [&](int n) {
        // Undoes f2c_dimids: C ids {0, 2} become (3, 1), which that function turns back into {0,
        // 2}.
        dimids_to_fortran(n, cdimids, fdimids);
        return TL_OK;
      },
      fdimids);
}
TL_PUBLIC int *f2c_chunksizes(int tlid, int varid, const int *fchunks, int *cchunks) {
  return for_variable(
      tlid, varid, fchunks,
      [&](int n) {
        reverse_order(n, fchunks, cchunks);
        return TL_OK;
      },
      cchunks);
}
TL_PUBLIC int *c2f_chunksizes(int tlid, int varid, const int *cchunks, int *fchunks) {
  // Reversing is its own inverse, so the same conversion serves both directions; the C vector
  // simply takes the place of the Fortran one.
  return f2c_chunksizes(tlid, varid, cchunks, fchunks);
}
