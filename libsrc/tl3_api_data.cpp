// The classic engine's exported data calls, one set per memory type.
#include "libsrc/common/atomic_types.h"
#include "libsrc/common/capi.h"
#include "libsrc/tl3.h"

using namespace telvar;

#define TL3_DATA_CALLS(suffix, Mem)                                                               \
  TL_API int tl3_put_var1_##suffix(int id, int varid, const size_t *indexp, const Mem *op) {      \
    TL_FORWARD(tl3::put_var1<Mem>(id, varid, indexp, op));                                        \
  }                                                                                               \
  TL_API int tl3_get_var1_##suffix(int id, int varid, const size_t *indexp, Mem *ip) {            \
    TL_FORWARD(tl3::get_var1<Mem>(id, varid, indexp, ip));                                        \
  }                                                                                               \
  TL_API int tl3_put_vara_##suffix(int id, int varid, const size_t *startp, const size_t *countp, \
                                   const Mem *op) {                                               \
    TL_FORWARD(tl3::put_vara<Mem>(id, varid, startp, countp, op));                                \
  }                                                                                               \
  TL_API int tl3_get_vara_##suffix(int id, int varid, const size_t *startp, const size_t *countp, \
                                   Mem *ip) {                                                     \
    TL_FORWARD(tl3::get_vara<Mem>(id, varid, startp, countp, ip));                                \
  }                                                                                               \
  TL_API int tl3_put_vars_##suffix(int id, int varid, const size_t *startp, const size_t *countp, \
                                   const ptrdiff_t *stridep, const Mem *op) {                     \
    TL_FORWARD(tl3::put_vars<Mem>(id, varid, startp, countp, stridep, op));                       \
  }                                                                                               \
  TL_API int tl3_get_vars_##suffix(int id, int varid, const size_t *startp, const size_t *countp, \
                                   const ptrdiff_t *stridep, Mem *ip) {                           \
    TL_FORWARD(tl3::get_vars<Mem>(id, varid, startp, countp, stridep, ip));                       \
  }                                                                                               \
  TL_API int tl3_put_varm_##suffix(int id, int varid, const size_t *startp, const size_t *countp, \
                                   const ptrdiff_t *stridep, const ptrdiff_t *imapp,              \
                                   const Mem *op) {                                               \
    TL_FORWARD(tl3::put_varm<Mem>(id, varid, startp, countp, stridep, imapp, op));                \
  }                                                                                               \
  TL_API int tl3_get_varm_##suffix(int id, int varid, const size_t *startp, const size_t *countp, \
                                   const ptrdiff_t *stridep, const ptrdiff_t *imapp, Mem *ip) {   \
    TL_FORWARD(tl3::get_varm<Mem>(id, varid, startp, countp, stridep, imapp, ip));                \
  }                                                                                               \
  TL_API int tl3_put_var_##suffix(int id, int varid, const Mem *op) {                             \
    TL_FORWARD(tl3::put_var<Mem>(id, varid, op));                                                 \
  }                                                                                               \
  TL_API int tl3_get_var_##suffix(int id, int varid, Mem *ip) {                                   \
    TL_FORWARD(tl3::get_var<Mem>(id, varid, ip));                                                 \
  }

TL_CLASSIC_MEMORY_TYPES(TL3_DATA_CALLS)

TL_API int tl3_put_var1(int id, int varid, const size_t *indexp, const void *op) {
  TL_FORWARD(tl3::put_var1_untyped(id, varid, indexp, op));
}
TL_API int tl3_get_var1(int id, int varid, const size_t *indexp, void *ip) {
  TL_FORWARD(tl3::get_var1_untyped(id, varid, indexp, ip));
}
TL_API int tl3_put_vara(int id, int varid, const size_t *startp, const size_t *countp,
                        const void *op) {
  TL_FORWARD(tl3::put_vara_untyped(id, varid, startp, countp, op));
}
TL_API int tl3_get_vara(int id, int varid, const size_t *startp, const size_t *countp, void *ip) {
  TL_FORWARD(tl3::get_vara_untyped(id, varid, startp, countp, ip));
}
TL_API int tl3_put_vars(int id, int varid, const size_t *startp, const size_t *countp,
                        const ptrdiff_t *stridep, const void *op) {
  TL_FORWARD(tl3::put_vars_untyped(id, varid, startp, countp, stridep, op));
}
TL_API int tl3_get_vars(int id, int varid, const size_t *startp, const size_t *countp,
                        const ptrdiff_t *stridep, void *ip) {
  TL_FORWARD(tl3::get_vars_untyped(id, varid, startp, countp, stridep, ip));
}
TL_API int tl3_put_varm(int id, int varid, const size_t *startp, const size_t *countp,
                        const ptrdiff_t *stridep, const ptrdiff_t *imapp, const void *op) {
  TL_FORWARD(tl3::put_varm_untyped(id, varid, startp, countp, stridep, imapp, op));
}
TL_API int tl3_get_varm(int id, int varid, const size_t *startp, const size_t *countp,
                        const ptrdiff_t *stridep, const ptrdiff_t *imapp, void *ip) {
  TL_FORWARD(tl3::get_varm_untyped(id, varid, startp, countp, stridep, imapp, ip));
}
TL_API int tl3_copy_var(int id_in, int varid, int id_out) {
  TL_FORWARD(tl3::copy_var(id_in, varid, id_out));
}
