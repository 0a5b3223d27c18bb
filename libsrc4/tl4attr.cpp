// Public attribute calls.  Classic datasets are served by the classic
// engine's attribute operations, chosen by the caller's memory type.
#include <cstring>
#include <vector>

#include "libsrc/tl3.h"
#include "libsrc4/classic_types.h"
#include "libsrc4/memtypes.h"
#include "libsrc4/dispatch.h"

using namespace telvar;

namespace {

int put_att_typed(int tlid, int varid, const char *name, int file_type, int mem_type, int is_long,
                  size_t len, const void *values) {
  if (name == nullptr || std::strlen(name) > TL_MAX_NAME) return TL_ERR_BAD_NAME;
  if (len > 2147483647u) return TL_ERR_INVALID_ARG;
  return route(tlid, [&](int id) {
    if (mem_type == TL_NOTYPE) return tl3::put_att_untyped(id, varid, name, file_type, len, values);
    return with_classic_memory_type(mem_type, is_long, [&](auto tag) {
      using Mem = typename decltype(tag)::type;
      if constexpr (std::is_same_v<Mem, char>)
        return tl3::put_att_text(id, varid, name, len, static_cast<const char *>(values));
      else
        return tl3::put_att<Mem>(id, varid, name, file_type, len, static_cast<const Mem *>(values));
    });
  }, not_built);
}

int get_att_typed(int tlid, int varid, const char *name, int mem_type, int is_long, void *values) {
  return route(tlid, [&](int id) {
    if (mem_type == TL_NOTYPE) return tl3::get_att_untyped(id, varid, name, values);
    return with_classic_memory_type(mem_type, is_long, [&](auto tag) {
      using Mem = typename decltype(tag)::type;
      if constexpr (std::is_same_v<Mem, char>)
        return tl3::get_att_text(id, varid, name, static_cast<char *>(values));
      else
        return tl3::get_att<Mem>(id, varid, name, static_cast<Mem *>(values));
    });
  }, not_built);
}

}  // namespace

// ---------------------------------------------------------------------------
// The typed families, one member per memory type.
// ---------------------------------------------------------------------------
#define TL_ATT_NUMERIC_CALLS(suffix, PUT_PTR, GET_PTR, code, is_long, refuses_notype)         \
  TL_API int tl_put_att_##suffix(int tlid, int varid, const char *name, int xtype, size_t len,  \
                                 PUT_PTR op) {                                                 \
    if (refuses_notype && xtype == TL_NOTYPE) return TL_ERR_BAD_TYPE;                          \
    TL_FORWARD(put_att_typed(tlid, varid, name, xtype, code, is_long, len, op));              \
  }                                                                                            \
  TL_API int tl_get_att_##suffix(int tlid, int varid, const char *name, GET_PTR ip) {          \
    TL_FORWARD(get_att_typed(tlid, varid, name, code, is_long, ip));                           \
  }

#define TL_ATT_TEXT_CALLS(suffix, PUT_PTR, GET_PTR, code, is_long, refuses_notype)              \
  TL_API int tl_put_att_##suffix(int tlid, int varid, const char *name, size_t len, PUT_PTR op) { \
    TL_FORWARD(put_att_typed(tlid, varid, name, code, code, is_long, len, op));               \
  }                                                                                            \
  TL_API int tl_get_att_##suffix(int tlid, int varid, const char *name, GET_PTR ip) {          \
    TL_FORWARD(get_att_typed(tlid, varid, name, code, is_long, ip));                           \
  }

TL_TEXT_MEMORY_TYPES(TL_ATT_TEXT_CALLS)
TL_NUMERIC_MEMORY_TYPES(TL_ATT_NUMERIC_CALLS)

TL_API int tl_put_att(int tlid, int varid, const char *name, int xtype, size_t len, const void *op) {
  TL_FORWARD(put_att_typed(tlid, varid, name, xtype, xtype, 0, len, op));
}
TL_API int tl_get_att(int tlid, int varid, const char *name, void *ip) {
  TL_FORWARD(get_att_typed(tlid, varid, name, TL_NOTYPE, 0, ip));
}

// ---------------------------------------------------------------------------
// Inquiries, copy, rename, delete
// ---------------------------------------------------------------------------

TL_API int tl_inq_att(int tlid, int varid, const char *name, int *xtypep, size_t *lenp) {
  TL_FORWARD(route(tlid, [&](int id) { return tl3::inq_att(id, varid, name, xtypep, lenp); }, not_built));
}
TL_API int tl_inq_atttype(int tlid, int varid, const char *name, int *xtypep) {
  return tl_inq_att(tlid, varid, name, xtypep, nullptr);
}
TL_API int tl_inq_attlen(int tlid, int varid, const char *name, size_t *lenp) {
  return tl_inq_att(tlid, varid, name, nullptr, lenp);
}
TL_API int tl_inq_attid(int tlid, int varid, const char *name, int *attnump) {
  TL_FORWARD(route(tlid, [&](int id) { return tl3::inq_attid(id, varid, name, attnump); }, not_built));
}
TL_API int tl_inq_attname(int tlid, int varid, int attnum, char *name) {
  TL_FORWARD(route(tlid, [&](int id) { return tl3::inq_attname(id, varid, attnum, name); }, not_built));
}

// Built on the public calls, so it works between any two open datasets.
TL_API int tl_copy_att(int tlid_in, int varid_in, const char *name, int tlid_out, int varid_out) {
  TL_FORWARD([&] {
    int type = 0;
    size_t len = 0;
    TL_TRY(tl_inq_att(tlid_in, varid_in, name, &type, &len));
    if (tlid_in == tlid_out && varid_in == varid_out) return TL_OK;
    if (type >= TL_STRING) return TL_ERR_BAD_TYPE;
    std::vector<unsigned char> buffer(len * tl_atomic_size(type));
    TL_TRY(tl_get_att(tlid_in, varid_in, name, buffer.data()));
    return tl_put_att(tlid_out, varid_out, name, type, len, buffer.data());
  }());
}

TL_API int tl_rename_att(int tlid, int varid, const char *name, const char *newname) {
  if (name == nullptr || newname == nullptr) return TL_ERR_INVALID_ARG;
  if (std::strlen(newname) > TL_MAX_NAME) return TL_ERR_MAX_NAME;
  TL_FORWARD(route(tlid, [&](int id) { return tl3::rename_att(id, varid, name, newname); }, not_built));
}
TL_API int tl_del_att(int tlid, int varid, const char *name) {
  if (name == nullptr) return TL_ERR_INVALID_ARG;
  TL_FORWARD(route(tlid, [&](int id) { return tl3::del_att(id, varid, name); }, not_built));
}
