// Public calls on user-defined types, and the release of values that reads
// hand out.  Types exist only in enhanced files; a classic dataset answers
// with TL_ERR_NOT_TL4, except for the atomic types, which need no dataset.
#include <cstdlib>
#include <cstring>

#include "libsrc/atomic_types.h"
#include "libsrc4/dispatch.h"

using namespace telvar;

namespace {

// The atomic type named exactly name, or TL_NOTYPE - 1 when none is.
int atomic_type_called(const char *name) {
  for (int code = TL_NOTYPE; code <= TL_LAST_ATOMIC; ++code)
    if (std::strcmp(atomic_type_name(code), name) == 0) return code;
  return TL_NOTYPE - 1;
}

int inq_atomic_type(int code, char *name, size_t *sizep) {
  if (name) std::strcpy(name, atomic_type_name(code));
  if (sizep) *sizep = atomic_type_size(code);
  return TL_OK;
}

}  // namespace

TL_API int tl_def_compound(int tlid, size_t size, const char *name, int *typeidp) {
  (void)size, (void)name, (void)typeidp;
  TL_FORWARD(route(tlid, not_tl4, not_built));
}
TL_API int tl_insert_compound(int tlid, int xtype, const char *name, size_t offset,
                              int field_typeid) {
  return tl_insert_array_compound(tlid, xtype, name, offset, field_typeid, 0, nullptr);
}
TL_API int tl_insert_array_compound(int tlid, int xtype, const char *name, size_t offset,
                                    int field_typeid, int ndims, const int *dim_sizes) {
  (void)xtype, (void)name, (void)offset, (void)field_typeid, (void)ndims, (void)dim_sizes;
  TL_FORWARD(route(tlid, not_tl4, not_built));
}
TL_API int tl_inq_compound(int tlid, int xtype, char *name, size_t *sizep, size_t *nfieldsp) {
  (void)xtype, (void)name, (void)sizep, (void)nfieldsp;
  TL_FORWARD(route(tlid, not_tl4, not_built));
}
TL_API int tl_inq_compound_name(int tlid, int xtype, char *name) {
  return tl_inq_compound(tlid, xtype, name, nullptr, nullptr);
}
TL_API int tl_inq_compound_size(int tlid, int xtype, size_t *sizep) {
  return tl_inq_compound(tlid, xtype, nullptr, sizep, nullptr);
}
TL_API int tl_inq_compound_nfields(int tlid, int xtype, size_t *nfieldsp) {
  return tl_inq_compound(tlid, xtype, nullptr, nullptr, nfieldsp);
}
TL_API int tl_inq_compound_field(int tlid, int xtype, int fieldid, char *name, size_t *offsetp,
                                 int *field_typeidp, int *ndimsp, int *dim_sizesp) {
  (void)xtype, (void)fieldid, (void)name, (void)offsetp, (void)field_typeidp, (void)ndimsp,
      (void)dim_sizesp;
  TL_FORWARD(route(tlid, not_tl4, not_built));
}
TL_API int tl_inq_compound_fieldname(int tlid, int xtype, int fieldid, char *name) {
  return tl_inq_compound_field(tlid, xtype, fieldid, name, nullptr, nullptr, nullptr, nullptr);
}
TL_API int tl_inq_compound_fieldoffset(int tlid, int xtype, int fieldid, size_t *offsetp) {
  return tl_inq_compound_field(tlid, xtype, fieldid, nullptr, offsetp, nullptr, nullptr, nullptr);
}
TL_API int tl_inq_compound_fieldtype(int tlid, int xtype, int fieldid, int *field_typeidp) {
  return tl_inq_compound_field(tlid, xtype, fieldid, nullptr, nullptr, field_typeidp, nullptr,
                               nullptr);
}
TL_API int tl_inq_compound_fieldndims(int tlid, int xtype, int fieldid, int *ndimsp) {
  return tl_inq_compound_field(tlid, xtype, fieldid, nullptr, nullptr, nullptr, ndimsp, nullptr);
}
TL_API int tl_inq_compound_fielddim_sizes(int tlid, int xtype, int fieldid, int *dim_sizesp) {
  return tl_inq_compound_field(tlid, xtype, fieldid, nullptr, nullptr, nullptr, nullptr,
                               dim_sizesp);
}
TL_API int tl_inq_compound_fieldindex(int tlid, int xtype, const char *name, int *fieldidp) {
  (void)xtype, (void)name, (void)fieldidp;
  TL_FORWARD(route(tlid, not_tl4, not_built));
}
TL_API int tl_def_vlen(int tlid, const char *name, int base_typeid, int *typeidp) {
  (void)name, (void)base_typeid, (void)typeidp;
  TL_FORWARD(route(tlid, not_tl4, not_built));
}
TL_API int tl_inq_vlen(int tlid, int xtype, char *name, size_t *datum_sizep, int *base_typeidp) {
  (void)xtype, (void)name, (void)datum_sizep, (void)base_typeidp;
  TL_FORWARD(route(tlid, not_tl4, not_built));
}
TL_API int tl_def_opaque(int tlid, size_t size, const char *name, int *typeidp) {
  (void)size, (void)name, (void)typeidp;
  TL_FORWARD(route(tlid, not_tl4, not_built));
}
TL_API int tl_inq_opaque(int tlid, int xtype, char *name, size_t *sizep) {
  (void)xtype, (void)name, (void)sizep;
  TL_FORWARD(route(tlid, not_tl4, not_built));
}
TL_API int tl_def_enum(int tlid, int base_typeid, const char *name, int *typeidp) {
  (void)base_typeid, (void)name, (void)typeidp;
  TL_FORWARD(route(tlid, not_tl4, not_built));
}
TL_API int tl_insert_enum(int tlid, int xtype, const char *name, const void *value) {
  (void)xtype, (void)name, (void)value;
  TL_FORWARD(route(tlid, not_tl4, not_built));
}
TL_API int tl_inq_enum(int tlid, int xtype, char *name, int *base_typeidp, size_t *base_sizep,
                       size_t *num_membersp) {
  (void)xtype, (void)name, (void)base_typeidp, (void)base_sizep, (void)num_membersp;
  TL_FORWARD(route(tlid, not_tl4, not_built));
}
TL_API int tl_inq_enum_member(int tlid, int xtype, int idx, char *name, void *value) {
  (void)xtype, (void)idx, (void)name, (void)value;
  TL_FORWARD(route(tlid, not_tl4, not_built));
}
TL_API int tl_inq_enum_ident(int tlid, int xtype, long long value, char *identifier) {
  (void)xtype, (void)value, (void)identifier;
  TL_FORWARD(route(tlid, not_tl4, not_built));
}

TL_API int tl_inq_type_equal(int tlid1, int typeid1, int tlid2, int typeid2, int *equalp) {
  if (typeid1 <= 0 || typeid2 <= 0) return TL_ERR_INVALID_ARG;
  const bool atomic1 = typeid1 <= TL_LAST_ATOMIC, atomic2 = typeid2 <= TL_LAST_ATOMIC;
  if (atomic1 || atomic2) {
    if (equalp) *equalp = atomic1 && atomic2 && typeid1 == typeid2;
    return TL_OK;
  }
  (void)tlid2;
  TL_FORWARD(route(tlid1, not_tl4, not_built));
}
TL_API int tl_inq_typeid(int tlid, const char *name, int *typeidp) {
  if (name == nullptr) return TL_ERR_INVALID_ARG;
  if (const int code = atomic_type_called(name); code >= TL_NOTYPE) {
    if (typeidp) *typeidp = code;
    return TL_OK;
  }
  TL_FORWARD(route(tlid, not_tl4, not_built));
}
TL_API int tl_inq_type(int tlid, int xtype, char *name, size_t *sizep) {
  if (xtype >= TL_NOTYPE && xtype <= TL_LAST_ATOMIC) return inq_atomic_type(xtype, name, sizep);
  TL_FORWARD(route(tlid, not_tl4, not_built));
}
TL_API int tl_inq_user_type(int tlid, int xtype, char *name, size_t *sizep, int *base_typeidp,
                            size_t *nfieldsp, int *classp) {
  (void)xtype, (void)name, (void)sizep, (void)base_typeidp, (void)nfieldsp, (void)classp;
  TL_FORWARD(route(tlid, not_tl4, not_built));
}

TL_API int tl_free_string(size_t count, char **strings) {
  if (count > 0 && strings == nullptr) return TL_ERR_INVALID_ARG;
  for (size_t i = 0; i < count; ++i) {
    std::free(strings[i]);
    strings[i] = nullptr;
  }
  return TL_OK;
}
TL_API int tl_free_vlen(tl_vlen_t *vlen) {
  if (vlen == nullptr) return TL_ERR_INVALID_ARG;
  std::free(vlen->p);
  vlen->p = nullptr;
  return TL_OK;
}
TL_API int tl_free_vlens(size_t count, tl_vlen_t *vlens) {
  if (count > 0 && vlens == nullptr) return TL_ERR_INVALID_ARG;
  for (size_t i = 0; i < count; ++i) TL_TRY(tl_free_vlen(&vlens[i]));
  return TL_OK;
}
TL_API int tl_put_vlen_element(int tlid, int xtype, void *element, size_t len, const void *data) {
  (void)tlid, (void)xtype;
  if (element == nullptr) return TL_ERR_INVALID_ARG;
  auto *vlen = static_cast<tl_vlen_t *>(element);
  vlen->len = len;
  vlen->p = const_cast<void *>(data);
  return TL_OK;
}
TL_API int tl_get_vlen_element(int tlid, int xtype, const void *element, size_t *lenp,
                               void *data) {
  (void)element, (void)lenp, (void)data, (void)xtype;
  TL_FORWARD(route(tlid, not_tl4, not_built));
}
