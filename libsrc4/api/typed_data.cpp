// The typed data calls: put and get, for five access shapes and fifteen
// memory forms.  Every call hands its memory type and shape to one
// dispatcher template per direction, which routes classic datasets to the
// classic engine.
#include <vector>

#include "libsrc/common/pointer_rules.h"
#include "libsrc/tl3.h"
#include "libsrc4/api/classic_types.h"
#include "libsrc4/api/memtypes.h"
#include "libsrc4/api/registry.h"
#include "libsrc4/tl4data.h"

using namespace telvar;

namespace {

using Shape = DataShape;

// The shape's arguments; var1 passes its index as start.
struct Box {
  // Members that a shape does not use stay null: var1 sets start alone, vara adds count, vars adds
  // stride, varm sets all four, and var sets none. The pointers are the caller's arrays, borrowed
  // for the length of the call.
  const size_t *start = nullptr;
  const size_t *count = nullptr;
  // Neither stride nor imap is among the pointers that the checks in this file are given, so a
  // null in either one travels on to the engine as it is.
  const ptrdiff_t *stride = nullptr;
  const ptrdiff_t *imap = nullptr;
};

// The classic engine's call for a shape and memory type.
template <class Mem, Shape shape>
[[nodiscard]] int classic_put(int id, int varid, const Box &box, const Mem *values) {
  // The shape is a template argument, so only the matching branch is compiled for each pair of
  // memory type and shape. The type of values then selects the engine's function for that memory
  // type.
  if constexpr (shape == Shape::var1)
    return tl3::put_var1(id, varid, box.start, values);
  else if constexpr (shape == Shape::vara)
    return tl3::put_vara(id, varid, box.start, box.count, values);
  else if constexpr (shape == Shape::vars)
    return tl3::put_vars(id, varid, box.start, box.count, box.stride, values);
  else if constexpr (shape == Shape::varm)
    return tl3::put_varm(id, varid, box.start, box.count, box.stride, box.imap, values);
  else
    return tl3::put_var(id, varid, values);
}

template <class Mem, Shape shape>
[[nodiscard]] int classic_get(int id, int varid, const Box &box, Mem *values) {
  if constexpr (shape == Shape::var1)
    return tl3::get_var1(id, varid, box.start, values);
  else if constexpr (shape == Shape::vara)
    return tl3::get_vara(id, varid, box.start, box.count, values);
  else if constexpr (shape == Shape::vars)
    return tl3::get_vars(id, varid, box.start, box.count, box.stride, values);
  else if constexpr (shape == Shape::varm)
    return tl3::get_varm(id, varid, box.start, box.count, box.stride, box.imap, values);
  else
    return tl3::get_var(id, varid, values);
}

// Values in the variable's own type.  A whole-variable put takes its type
// from the variable; there is no untyped whole-variable read.
[[nodiscard]] int classic_put_untyped(int id, int varid, Shape shape, const Box &box,
                                      const void *values) {
  switch (shape) {
    case Shape::var1:
      return tl3::put_var1_untyped(id, varid, box.start, values);
    case Shape::vara:
      return tl3::put_vara_untyped(id, varid, box.start, box.count, values);
    case Shape::vars:
      return tl3::put_vars_untyped(id, varid, box.start, box.count, box.stride, values);
    case Shape::varm:
      return tl3::put_varm_untyped(id, varid, box.start, box.count, box.stride, box.imap, values);
    case Shape::var:
      break;
  }
  // Only Shape::var ends up here, and classic_put_of does not send it: it looks up the variable's
  // type and makes a typed put instead.
  return TL_ERR_INVALID_ARG;
}

[[nodiscard]] int classic_get_untyped(int id, int varid, Shape shape, const Box &box,
                                      void *values) {
  switch (shape) {
    case Shape::var1:
      return tl3::get_var1_untyped(id, varid, box.start, values);
    case Shape::vara:
      return tl3::get_vara_untyped(id, varid, box.start, box.count, values);
    case Shape::vars:
      return tl3::get_vars_untyped(id, varid, box.start, box.count, box.stride, values);
    case Shape::varm:
      return tl3::get_varm_untyped(id, varid, box.start, box.count, box.stride, box.imap, values);
    case Shape::var:
      break;
  }
  // An untyped tl_get_var on a classic dataset ends here. The error fits because enhanced_get does
  // serve that shape, through tl4_get_var.
  return TL_ERR_NOT_TL4;
}

[[nodiscard]] int enhanced_put(const EnhancedGroup &t, int varid, tl4_memory memory, Shape shape,
                               const Box &box, const void *values) {
  switch (shape) {
    case Shape::var1:
      return tl4_put_var1(t, varid, box.start, memory, values);
    case Shape::vara:
      return tl4_put_vara(t, varid, box.start, box.count, memory, values);
    case Shape::vars:
    case Shape::varm:
      // Both strided shapes share one engine call, which tells them apart by imap: a vars call
      // never sets it, so it arrives null. The leading true selects writing. As the same function
      // also reads, its buffer parameter is not const, and the cast is there to fit it.
      return tl4_put_get_vars(true, t, varid, box.start, box.count, box.stride, box.imap, memory,
                              const_cast<void *>(values));
    case Shape::var:
      return tl4_put_var(t, varid, memory, values);
  }
  return TL_ERR_INVALID_ARG;
}

[[nodiscard]] int enhanced_get(const EnhancedGroup &t, int varid, tl4_memory memory, Shape shape,
                               const Box &box, void *values) {
  switch (shape) {
    case Shape::var1:
      return tl4_get_var1(t, varid, box.start, memory, values);
    case Shape::vara:
      return tl4_get_vara(t, varid, box.start, box.count, memory, values);
    case Shape::vars:
    case Shape::varm:
      // The leading false selects reading; the argument order is otherwise that of enhanced_put,
      // and the flag is all that separates the two directions in this call.
      return tl4_put_get_vars(false, t, varid, box.start, box.count, box.stride, box.imap, memory,
                              values);
    case Shape::var:
      return tl4_get_var(t, varid, memory, values);
  }
  return TL_ERR_INVALID_ARG;
}

// The current lengths of a variable's dimensions, through the public
// inquiries (either engine).
[[nodiscard]] int current_lengths(int tlid, int varid, std::vector<std::size_t> *lengths) {
  // The public inquiries route for themselves, so this can run before the data call has been
  // routed and needs no knowledge of which engine holds the variable. A bad tlid or varid shows up
  // here as the error of the first inquiry.
  int ndims = 0;
  TL_TRY(tl_inq_varndims(tlid, varid, &ndims));
  std::vector<int> dimids(static_cast<std::size_t>(ndims));
  TL_TRY(tl_inq_vardimid(tlid, varid, dimids.data()));
  // The vector gets its full size before the loop, because each inquiry writes through a pointer
  // to its own element. A variable without dimensions leaves it empty, and the loop does not run.
  lengths->assign(dimids.size(), 0);
  for (std::size_t d = 0; d < dimids.size(); ++d)
    TL_TRY(tl_inq_dimlen(tlid, dimids[d], &(*lengths)[d]));
  return TL_OK;
}

[[nodiscard]] int check_pointers(int tlid, int varid, Shape shape, const Box &box,
                                 const void *values) {
  // The lengths are handed over as a callback, so the three kinds of inquiry cost nothing unless
  // the check asks for them. The lambda's references are to this call's own arguments and must not
  // be kept beyond it.
  return check_data_pointers(
      {shape, box.start, box.count, values},
      [&](std::vector<std::size_t> *lengths) { return current_lengths(tlid, varid, lengths); });
}

// The classic memory type of a typed call, fixed at compile time; the
// memory types the classic engine does not take are TL_ERR_BAD_TYPE.
template <int code, int is_long, class Body>
[[nodiscard]] int with_memory_type_of(Body &&body) {
  using Mem = typename MemoryType<code, is_long != 0>::type;
  // The test has to be made at compile time: for a type the classic engine does not take, body is
  // never instantiated, so no call to a missing engine function is compiled. The tag passed to
  // body carries a type and no data.
  if constexpr (is_classic_memory_type<Mem>)
    return body(std::type_identity<Mem>{});
  else
    return TL_ERR_BAD_TYPE;
}

// The classic engine's call of a typed put or get: its memory type and
// shape are fixed at compile time.
template <int code, int is_long, Shape shape>
[[nodiscard]] int classic_put_of(int id, int varid, const Box &box, const void *values) {
  // There are three cases: an untyped call with a shape other than var goes to the engine's
  // untyped functions, an untyped whole-variable put first finds its type, and a typed call has
  // its type fixed by code and is_long.
  if constexpr (code == TL_NOTYPE) {
    if constexpr (shape != Shape::var) {
      return classic_put_untyped(id, varid, shape, box, values);
    } else {
      int type = 0;
      // The caller named no memory type, so the variable's own type is read first and the values
      // are taken to be in that type. The null arguments are properties not wanted here. A bad
      // varid fails at this point, before any value is read.
      TL_TRY(tl3::inq_var(id, varid, nullptr, &type, nullptr, nullptr, nullptr));
      // The type is known only at run time, so this picks the matching instantiation of the
      // lambda, whereas with_memory_type_of settles it while compiling. The untyped calls pass 0
      // for is_long.
      return with_classic_memory_type(type, is_long, [&](auto tag) {
        using Mem = typename decltype(tag)::type;
        return classic_put<Mem, shape>(id, varid, box, static_cast<const Mem *>(values));
      });
    }
  } else {
    return with_memory_type_of<code, is_long>([&](auto tag) {
      using Mem = typename decltype(tag)::type;
      return classic_put<Mem, shape>(id, varid, box, static_cast<const Mem *>(values));
    });
  }
}

template <int code, int is_long, Shape shape>
[[nodiscard]] int classic_get_of(int id, int varid, const Box &box, void *values) {
  if constexpr (code == TL_NOTYPE) {
    // Unlike the put, this needs no case for the whole variable: Shape::var is passed on as well,
    // and classic_get_untyped turns it into an error.
    return classic_get_untyped(id, varid, shape, box, values);
  } else {
    return with_memory_type_of<code, is_long>([&](auto tag) {
      using Mem = typename decltype(tag)::type;
      return classic_get<Mem, shape>(id, varid, box, static_cast<Mem *>(values));
    });
  }
}

// Every data call but the one below: its pointers checked, then routed.
// Out of line, so that the one below builds none of this.
// (The box comes in pieces, so that the caller keeps it in registers.)
template <int code, int is_long, Shape shape>
[[nodiscard, gnu::noinline]] int put_routed(int tlid, int varid, const size_t *start,
                                            const size_t *count, const ptrdiff_t *stride,
                                            const ptrdiff_t *imap, const void *values) {
  const Box box{start, count, stride, imap};
  // The check comes before routing, so a refused pointer or a failed length inquiry returns before
  // either engine is asked to move data.
  TL_TRY(check_pointers(tlid, varid, shape, box, values));
  return route(
      tlid, [&](int id) { return classic_put_of<code, is_long, shape>(id, varid, box, values); },
      [&](const EnhancedGroup &t) {
        // Here the template arguments become an ordinary value. The enhanced engine takes the
        // memory type at run time, so one enhanced_put serves all instantiations, while the
        // classic path has one for each type and shape.
        return enhanced_put(t, varid, {code, is_long != 0}, shape, box, values);
      });
}

template <int code, int is_long, Shape shape>
[[nodiscard, gnu::noinline]] int get_routed(int tlid, int varid, const size_t *start,
                                            const size_t *count, const ptrdiff_t *stride,
                                            const ptrdiff_t *imap, void *values) {
  const Box box{start, count, stride, imap};
  TL_TRY(check_pointers(tlid, varid, shape, box, values));
  // Exactly one of the two lambdas runs, and it runs before route returns, so capturing the local
  // box by reference is sound. The classic one receives the engine's id, the enhanced one the
  // resolved group.
  return route(
      tlid, [&](int id) { return classic_get_of<code, is_long, shape>(id, varid, box, values); },
      [&](const EnhancedGroup &t) {
        return enhanced_get(t, varid, {code, is_long != 0}, shape, box, values);
      });
}

// A call on a classic dataset that was given every pointer it could need
// goes to the engine at once (appends of one record at a time are calls
// this cheap), its failure without a cause as route would have it; every
// other call is checked and routed.
template <int code, int is_long, Shape shape>
[[nodiscard]] int put_dispatch(int tlid, int varid, const Box &box, const void *values) {
  // Take a classic dataset with tlid 0x10000 and classic_id 5: with the needed pointers given, the
  // put goes straight to the engine with id 5. An enhanced or unknown tlid gives -1 and falls
  // through to put_routed. The test is id >= 0 because the id is a file descriptor, for which 0 is
  // valid.
  if (all_pointers_given({shape, box.start, box.count, values}))
    if (const int id = classic_id_of(tlid); id >= 0)
      return without_cause(classic_put_of<code, is_long, shape>(id, varid, box, values));
  return put_routed<code, is_long, shape>(tlid, varid, box.start, box.count, box.stride, box.imap,
                                          values);
}

template <int code, int is_long, Shape shape>
[[nodiscard]] int get_dispatch(int tlid, int varid, const Box &box, void *values) {
  // The condition must stay in step with put_dispatch. Skipping the pointer check is right only
  // when all_pointers_given has accepted the call, since nothing after this point in the file
  // looks at the pointers again.
  if (all_pointers_given({shape, box.start, box.count, values}))
    if (const int id = classic_id_of(tlid); id >= 0)
      return without_cause(classic_get_of<code, is_long, shape>(id, varid, box, values));
  return get_routed<code, is_long, shape>(tlid, varid, box.start, box.count, box.stride, box.imap,
                                          values);
}

}  // namespace

// One put and one get per shape for each memory form: the untyped forms
// pass TL_NOTYPE.
#define TL_DATA_CALLS(suffix, code, is_long, PUT_PTR, GET_PTR)                                    \
  TL_API int tl_put_var1##suffix(int tlid, int varid, const size_t *indexp, PUT_PTR op) {         \
    TL_FORWARD(put_dispatch<code, is_long, Shape::var1>(tlid, varid, {indexp}, op));              \
  }                                                                                               \
  TL_API int tl_get_var1##suffix(int tlid, int varid, const size_t *indexp, GET_PTR ip) {         \
    TL_FORWARD(get_dispatch<code, is_long, Shape::var1>(tlid, varid, {indexp}, ip));              \
  }                                                                                               \
  TL_API int tl_put_vara##suffix(int tlid, int varid, const size_t *startp, const size_t *countp, \
                                 PUT_PTR op) {                                                    \
    TL_FORWARD(put_dispatch<code, is_long, Shape::vara>(tlid, varid, {startp, countp}, op));      \
  }                                                                                               \
  TL_API int tl_get_vara##suffix(int tlid, int varid, const size_t *startp, const size_t *countp, \
                                 GET_PTR ip) {                                                    \
    TL_FORWARD(get_dispatch<code, is_long, Shape::vara>(tlid, varid, {startp, countp}, ip));      \
  }                                                                                               \
  TL_API int tl_put_vars##suffix(int tlid, int varid, const size_t *startp, const size_t *countp, \
                                 const ptrdiff_t *stridep, PUT_PTR op) {                          \
    TL_FORWARD(                                                                                   \
        put_dispatch<code, is_long, Shape::vars>(tlid, varid, {startp, countp, stridep}, op));    \
  }                                                                                               \
  TL_API int tl_get_vars##suffix(int tlid, int varid, const size_t *startp, const size_t *countp, \
                                 const ptrdiff_t *stridep, GET_PTR ip) {                          \
    TL_FORWARD(                                                                                   \
        get_dispatch<code, is_long, Shape::vars>(tlid, varid, {startp, countp, stridep}, ip));    \
  }                                                                                               \
  TL_API int tl_put_varm##suffix(int tlid, int varid, const size_t *startp, const size_t *countp, \
                                 const ptrdiff_t *stridep, const ptrdiff_t *imapp, PUT_PTR op) {  \
    TL_FORWARD(put_dispatch<code, is_long, Shape::varm>(tlid, varid,                              \
                                                        {startp, countp, stridep, imapp}, op));   \
  }                                                                                               \
  TL_API int tl_get_varm##suffix(int tlid, int varid, const size_t *startp, const size_t *countp, \
                                 const ptrdiff_t *stridep, const ptrdiff_t *imapp, GET_PTR ip) {  \
    TL_FORWARD(get_dispatch<code, is_long, Shape::varm>(tlid, varid,                              \
                                                        {startp, countp, stridep, imapp}, ip));   \
  }                                                                                               \
  TL_API int tl_put_var##suffix(int tlid, int varid, PUT_PTR op) {                                \
    TL_FORWARD(put_dispatch<code, is_long, Shape::var>(tlid, varid, {}, op));                     \
  }                                                                                               \
  TL_API int tl_get_var##suffix(int tlid, int varid, GET_PTR ip) {                                \
    TL_FORWARD(get_dispatch<code, is_long, Shape::var>(tlid, varid, {}, ip));                     \
  }

// This adapts the argument order of the type list to TL_DATA_CALLS, which wants code and is_long
// ahead of the pointer types. It also puts in the underscore: a suffix abc would yield
// tl_put_vara_abc and tl_get_vara_abc.
#define TL_TYPED_DATA_CALLS(suffix, PUT_PTR, GET_PTR, code, is_long, refuses_notype) \
  TL_DATA_CALLS(_##suffix, code, is_long, PUT_PTR, GET_PTR)

// The empty first argument gives the plain names, such as tl_put_vara and tl_get_var. Each use of
// the macro defines ten functions, a put and a get for each of the five shapes. With TL_NOTYPE as
// the code, the classic helpers above take their untyped branches.
TL_DATA_CALLS(, TL_NOTYPE, 0, const void *, void *)
TL_MEMORY_TYPES(TL_TYPED_DATA_CALLS)
