// The classic engine's exported data calls, one set per memory type.
#include <vector>

#include "libsrc/common/atomic_types.h"
#include "libsrc/common/capi.h"
#include "libsrc/common/pointer_rules.h"
#include "libsrc/tl3.h"

using namespace telvar;

namespace {

// The current lengths of a classic variable's dimensions.
[[nodiscard]] int classic_lengths(int id, int varid, std::vector<std::size_t> *lengths) {
  int ndims = 0;
  // The rank is not known before the call, and inq_var gets no array size, so the buffer is made
  // large enough for the highest rank allowed. That lets one call fetch both the rank and the ids.
  std::vector<int> dimids(TL_MAX_VAR_DIMS);
  TL_TRY(tl3::inq_var(id, varid, nullptr, nullptr, &ndims, dimids.data(), nullptr));
  // Replaces whatever the caller's vector held and sets its size to the exact rank. For a scalar
  // variable the rank is 0, so the vector ends up empty, the loop does nothing and the result is
  // TL_OK.
  lengths->assign(static_cast<std::size_t>(ndims), 0);
  // Lengths are stored in the order of the variable's dimensions, not of the dataset's dimension
  // ids. With dimids {2, 0}, where dimension 2 has length 10 and dimension 0 has length 4, the
  // result is {10, 4}.
  for (std::size_t d = 0; d < lengths->size(); ++d)
    TL_TRY(tl3::inq_dim(id, dimids[d], nullptr, &(*lengths)[d]));
  return TL_OK;
}

// A call with a null pointer: out of line, so that the calls given every
// pointer build nothing of it.
[[nodiscard, gnu::noinline]] int check_null_pointers(int id, int varid, DataShape shape,
                                                     const size_t *start, const size_t *count,
                                                     const void *values) {
  // The lookup is handed over as a callable, so nothing is queried here and the rules run it if
  // they need the lengths. It captures id and varid by reference, which is sound only while this
  // call is running.
  auto lengths = [&](std::vector<std::size_t> *out) { return classic_lengths(id, varid, out); };
  // The braces fill the fields by position: shape, start, count, values. Strides and maps are not
  // part of the check, since a null one has a default meaning in the engine.
  return pointer_rules::check_null_pointers({shape, start, count, values}, lengths);
}

// The call, when it has every pointer it needs (pointer_rules.h).
template <class Call>
[[nodiscard]] int checked(int id, int varid, const DataPointers &pointers, Call &&call) {
  // The test comes first so that a call with all its pointers goes straight to the engine, without
  // the out-of-line check or its dimension queries.
  if (!all_pointers_given(pointers))
    TL_TRY(check_null_pointers(id, varid, pointers.shape, pointers.start, pointers.count,
                               pointers.values));
  // Reached with null pointers too, when the check accepts them. The engine operation then
  // receives the same nulls, so it must give them the meaning that the rules assumed.
  return call();
}

}  // namespace

// Makes ten entries per memory type: put and get for each of var1, vara, vars, varm and var. The
// shape tells the check which pointers a call has at all: var1 has no count, and var has neither
// start nor count, so their nullptr fields are not omissions by the caller. The lambdas capture by
// reference and run before checked returns. The commas inside the braces do not split the argument
// of TL_FORWARD, because the parentheses of checked enclose them.
#define TL3_DATA_CALLS(suffix, Mem)                                                               \
  TL_API int tl3_put_var1_##suffix(int id, int varid, const size_t *indexp, const Mem *op) {      \
    TL_FORWARD(checked(id, varid, {DataShape::var1, indexp, nullptr, op},                         \
                       [&] { return tl3::put_var1<Mem>(id, varid, indexp, op); }));               \
  }                                                                                               \
  TL_API int tl3_get_var1_##suffix(int id, int varid, const size_t *indexp, Mem *ip) {            \
    TL_FORWARD(checked(id, varid, {DataShape::var1, indexp, nullptr, ip},                         \
                       [&] { return tl3::get_var1<Mem>(id, varid, indexp, ip); }));               \
  }                                                                                               \
  TL_API int tl3_put_vara_##suffix(int id, int varid, const size_t *startp, const size_t *countp, \
                                   const Mem *op) {                                               \
    TL_FORWARD(checked(id, varid, {DataShape::vara, startp, countp, op},                          \
                       [&] { return tl3::put_vara<Mem>(id, varid, startp, countp, op); }));       \
  }                                                                                               \
  TL_API int tl3_get_vara_##suffix(int id, int varid, const size_t *startp, const size_t *countp, \
                                   Mem *ip) {                                                     \
    TL_FORWARD(checked(id, varid, {DataShape::vara, startp, countp, ip},                          \
                       [&] { return tl3::get_vara<Mem>(id, varid, startp, countp, ip); }));       \
  }                                                                                               \
  TL_API int tl3_put_vars_##suffix(int id, int varid, const size_t *startp, const size_t *countp, \
                                   const ptrdiff_t *stridep, const Mem *op) {                     \
    TL_FORWARD(checked(id, varid, {DataShape::vars, startp, countp, op}, [&] {                    \
      return tl3::put_vars<Mem>(id, varid, startp, countp, stridep, op);                          \
    }));                                                                                          \
  }                                                                                               \
  TL_API int tl3_get_vars_##suffix(int id, int varid, const size_t *startp, const size_t *countp, \
                                   const ptrdiff_t *stridep, Mem *ip) {                           \
    TL_FORWARD(checked(id, varid, {DataShape::vars, startp, countp, ip}, [&] {                    \
      return tl3::get_vars<Mem>(id, varid, startp, countp, stridep, ip);                          \
    }));                                                                                          \
  }                                                                                               \
  TL_API int tl3_put_varm_##suffix(int id, int varid, const size_t *startp, const size_t *countp, \
                                   const ptrdiff_t *stridep, const ptrdiff_t *imapp,              \
                                   const Mem *op) {                                               \
    TL_FORWARD(checked(id, varid, {DataShape::varm, startp, countp, op}, [&] {                    \
      return tl3::put_varm<Mem>(id, varid, startp, countp, stridep, imapp, op);                   \
    }));                                                                                          \
  }                                                                                               \
  TL_API int tl3_get_varm_##suffix(int id, int varid, const size_t *startp, const size_t *countp, \
                                   const ptrdiff_t *stridep, const ptrdiff_t *imapp, Mem *ip) {   \
    TL_FORWARD(checked(id, varid, {DataShape::varm, startp, countp, ip}, [&] {                    \
      return tl3::get_varm<Mem>(id, varid, startp, countp, stridep, imapp, ip);                   \
    }));                                                                                          \
  }                                                                                               \
  TL_API int tl3_put_var_##suffix(int id, int varid, const Mem *op) {                             \
    TL_FORWARD(checked(id, varid, {DataShape::var, nullptr, nullptr, op},                         \
                       [&] { return tl3::put_var<Mem>(id, varid, op); }));                        \
  }                                                                                               \
  TL_API int tl3_get_var_##suffix(int id, int varid, Mem *ip) {                                   \
    TL_FORWARD(checked(id, varid, {DataShape::var, nullptr, nullptr, ip},                         \
                       [&] { return tl3::get_var<Mem>(id, varid, ip); }));                        \
  }

// Each type in the list needs all ten engine templates instantiated for it, as the header only
// declares them. No text calls are written out by hand in this group, in contrast to the attribute
// calls.
TL_CLASSIC_MEMORY_TYPES(TL3_DATA_CALLS)

TL_API int tl3_put_var1(int id, int varid, const size_t *indexp, const void *op) {
  // From here on the calls carry no memory type: the engine uses the one that matches the
  // variable's external type. op must therefore point to a value of that type, which the compiler
  // cannot check through a void pointer.
  TL_FORWARD(checked(id, varid, {DataShape::var1, indexp, nullptr, op},
                     [&] { return tl3::put_var1_untyped(id, varid, indexp, op); }));
}
// The buffer must hold one value of the variable's own type, so a caller who doesn't know the type
// asks tl3_inq_vartype first.
TL_API int tl3_get_var1(int id, int varid, const size_t *indexp, void *ip) {
  TL_FORWARD(checked(id, varid, {DataShape::var1, indexp, nullptr, ip},
                     [&] { return tl3::get_var1_untyped(id, varid, indexp, ip); }));
}
TL_API int tl3_put_vara(int id, int varid, const size_t *startp, const size_t *countp,
                        const void *op) {
  // op must supply the product of the counts in elements: counts {2, 3} on a variable of 4-byte
  // values means 24 bytes are read from it.
  TL_FORWARD(checked(id, varid, {DataShape::vara, startp, countp, op},
                     [&] { return tl3::put_vara_untyped(id, varid, startp, countp, op); }));
}
// A box that ends past the record count is an error here, while tl3_put_vara with the same box
// would grow the dataset.
TL_API int tl3_get_vara(int id, int varid, const size_t *startp, const size_t *countp, void *ip) {
  TL_FORWARD(checked(id, varid, {DataShape::vara, startp, countp, ip},
                     [&] { return tl3::get_vara_untyped(id, varid, startp, countp, ip); }));
}
TL_API int tl3_put_vars(int id, int varid, const size_t *startp, const size_t *countp,
                        const ptrdiff_t *stridep, const void *op) {
  // The stride stays out of the checked pointers because null means ones. Along a dimension of
  // length 10, start 1, count 3 and stride 4 touch positions 1, 5 and 9; a count of 4 would add
  // 13, which is skipped and turns the result into TL_ERR_INDEX_BOUND.
  TL_FORWARD(checked(id, varid, {DataShape::vars, startp, countp, op}, [&] {
    return tl3::put_vars_untyped(id, varid, startp, countp, stridep, op);
  }));
}
TL_API int tl3_get_vars(int id, int varid, const size_t *startp, const size_t *countp,
                        const ptrdiff_t *stridep, void *ip) {
  // When the stride carries some positions out of bounds, the others are still read, so an error
  // status does not mean that the buffer is untouched.
  TL_FORWARD(checked(id, varid, {DataShape::vars, startp, countp, ip}, [&] {
    return tl3::get_vars_untyped(id, varid, startp, countp, stridep, ip);
  }));
}
// Here imapp counts bytes, whereas in the typed tl3_put_varm_* calls it counts elements. For a 2
// by 3 box of 4-byte values stored row by row, the typed map is {3, 1} and this one is {12, 4}.
// Passing a typed map on unchanged would make the values overlap in memory.
TL_API int tl3_put_varm(int id, int varid, const size_t *startp, const size_t *countp,
                        const ptrdiff_t *stridep, const ptrdiff_t *imapp, const void *op) {
  TL_FORWARD(checked(id, varid, {DataShape::varm, startp, countp, op}, [&] {
    return tl3::put_varm_untyped(id, varid, startp, countp, stridep, imapp, op);
  }));
}
TL_API int tl3_get_varm(int id, int varid, const size_t *startp, const size_t *countp,
                        const ptrdiff_t *stridep, const ptrdiff_t *imapp, void *ip) {
  // As in tl3_put_varm, the map is in bytes and goes to the engine unscaled. A null map means
  // row-major order in count, so it is left out of the pointer check just as the stride is.
  TL_FORWARD(checked(id, varid, {DataShape::varm, startp, countp, ip}, [&] {
    return tl3::get_varm_untyped(id, varid, startp, countp, stridep, imapp, ip);
  }));
}
TL_API int tl3_copy_var(int id_in, int varid, int id_out) {
  // Skips checked because the call takes no pointers. varid belongs to id_in only: the target
  // variable is found by name, and its id in id_out may differ.
  TL_FORWARD(tl3::copy_var(id_in, varid, id_out));
}
