// Public calls on user-defined types, and the release of values that reads
// hand out.  Types exist only in enhanced files; a classic dataset answers
// with TL_ERR_NOT_TL4, except for the atomic types, which need no dataset.
#include <cstdlib>
#include <cstring>
#include <string>

#include "libsrc/common/atomic_types.h"
#include "libsrc/common/names.h"
#include "libsrc4/api/registry.h"
#include "libsrc4/tl4.h"

using namespace telvar;

namespace {

// The atomic type named exactly name, or TL_NOTYPE - 1 when none is.
int atomic_type_called(const char *name) {
  // The search starts at TL_NOTYPE itself, so that code's name is found too. The failure value
  // lies one below the first code searched, which lets the caller test for a hit with code >=
  // TL_NOTYPE.
  for (int code = TL_NOTYPE; code <= TL_LAST_ATOMIC; ++code)
    if (std::strcmp(atomic_type_name(code), name) == 0) return code;
  return TL_NOTYPE - 1;
}

[[nodiscard]] int inq_atomic_type(int code, char *name, size_t *sizep) {
  // The caller's buffer must have room for the name and its terminating zero, as no length is
  // passed in. The code must already lie in TL_NOTYPE..TL_LAST_ATOMIC, which tl_inq_type checks
  // before calling.
  if (name) std::strcpy(name, atomic_type_name(code));
  if (sizep) *sizep = atomic_type_size(code);
  return TL_OK;
}

// This goes through route, not route_full_model, so an enhanced dataset of the classic model
// reaches tl4_def_type and gets its answer there. The engine is handed the whole target, group
// included, while the insert and inquiry helpers below hand on only the file.
[[nodiscard]] int def_type(int tlid, const char *name, const tl4_type_definition &d, int *typeidp) {
  std::string nfc;
  // The name is checked before the tlid is looked up: when both are bad, the caller gets the
  // name's error. From here on the engine sees the string the check filled in, not the caller's.
  TL_TRY(tl_check_stored_name(name, &nfc));
  return route(tlid, not_tl4,
               [&](const EnhancedGroup &t) { return tl4_def_type(t, nfc, d, typeidp); });
}

[[nodiscard]] int insert_field(int tlid, const char *name, const tl4_field_definition &f) {
  std::string nfc;
  TL_TRY(tl_check_stored_name(name, &nfc));
  // The field goes to the file, but the low half of tlid must still name an existing group,
  // because route refuses the call with TL_ERR_BAD_GROUP_ID before the lambda runs.
  return route_full_model(tlid,
                          [&](const EnhancedGroup &t) { return tl4_insert_field(t.file, nfc, f); });
}

[[nodiscard]] int insert_member(int tlid, int xtype, const char *name, const void *value) {
  std::string nfc;
  TL_TRY(tl_check_stored_name(name, &nfc));
  return route_full_model(
      tlid, [&](const EnhancedGroup &t) { return tl4_insert_member(t.file, xtype, nfc, value); });
}

// The calls for one class pass its code as wanted_class, while tl_inq_type and tl_inq_user_type
// pass 0 because they name no class. The slots of the answers are, in order, name, size, base
// type, field or member count, and class; a null slot is an answer the caller does not want.
[[nodiscard]] int inq_user_type(int tlid, int xtype, int wanted_class, const tl4_type_answers &a) {
  return route_full_model(tlid, [&](const EnhancedGroup &t) {
    return tl4_inq_user_type(t.file, xtype, wanted_class, a);
  });
}

[[nodiscard]] int inq_field(int tlid, int xtype, int fieldid, const tl4_field_answers &a) {
  return route_full_model(
      tlid, [&](const EnhancedGroup &t) { return tl4_inq_field(t.file, xtype, fieldid, a); });
}

[[nodiscard]] int equal_user_types(int tlid1, int typeid1, int tlid2, int typeid2, int *equalp) {
  const tl4_file *files[2] = {nullptr, nullptr};
  const int tlids[2] = {tlid1, tlid2}, ids[2] = {typeid1, typeid2};
  // Each pair is routed by itself, since the two tlids may name different datasets, and the first
  // failure ends the call. Past the loop both file pointers are therefore set and both ids are
  // known to their files.
  for (int i = 0; i < 2; ++i)
    TL_TRY(route_full_model(tlids[i], [&](const EnhancedGroup &t) {
      // The pointer refers to the file record held by the registry entry, not to the temporary
      // target, so it stays good after route returns.
      files[i] = &t.file;
      return tl4_has_user_type(t.file, ids[i]) ? TL_OK : TL_ERR_BAD_TYPE;
    }));
  bool equal = false;
  TL_TRY(tl4_types_equal(*files[0], typeid1, *files[1], typeid2, &equal));
  // The answer is written only after the comparison has succeeded; on an error *equalp keeps its
  // old value.
  if (equalp) *equalp = equal ? 1 : 0;
  return TL_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Exported calls
// ---------------------------------------------------------------------------

TL_API int tl_def_compound(int tlid, size_t size, const char *name, int *typeidp) {
  // The definition's slots are class, size and base type. Compound and opaque types give a size
  // and base 0; variable-length and enum types give a base type and size 0.
  TL_FORWARD(def_type(tlid, name, {TL_COMPOUND, size, 0}, typeidp));
}
TL_API int tl_insert_compound(int tlid, int xtype, const char *name, size_t offset,
                              int field_typeid) {
  // A plain field is an array field of zero dimensions, so both kinds take the same path and no
  // dimension sizes are needed.
  return tl_insert_array_compound(tlid, xtype, name, offset, field_typeid, 0, nullptr);
}
TL_API int tl_insert_array_compound(int tlid, int xtype, const char *name, size_t offset,
                                    int field_typeid, int ndims, const int *dim_sizes) {
  TL_FORWARD(insert_field(tlid, name, {xtype, offset, field_typeid, ndims, dim_sizes}));
}
TL_API int tl_inq_compound(int tlid, int xtype, char *name, size_t *sizep, size_t *nfieldsp) {
  TL_FORWARD(inq_user_type(tlid, xtype, TL_COMPOUND, {name, sizep, nullptr, nfieldsp, nullptr}));
}
TL_API int tl_inq_compound_name(int tlid, int xtype, char *name) {
  // The calls for a single property ask the full inquiry with null for every other answer, so they
  // share its checks and error codes.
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
  TL_FORWARD(inq_field(tlid, xtype, fieldid, {name, offsetp, field_typeidp, ndimsp, dim_sizesp}));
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
  // This routes by file, so the group half is ignored: if the dataset is 0x10000 and has no group
  // 9, tlid 0x10009 works here but gives TL_ERR_BAD_GROUP_ID in the other field inquiries. The
  // model test is spelled out because route_full_model would look the group up.
  TL_FORWARD(route_file(tlid, not_tl4, [&](const EnhancedFile &t) {
    if (tl4_is_classic_model(t.file)) return TL_ERR_STRICT_TL3;
    return tl4_inq_fieldindex(t.file, xtype, name, fieldidp);
  }));
}
TL_API int tl_def_vlen(int tlid, const char *name, int base_typeid, int *typeidp) {
  TL_FORWARD(def_type(tlid, name, {TL_VLEN, 0, base_typeid}, typeidp));
}
TL_API int tl_inq_vlen(int tlid, int xtype, char *name, size_t *datum_sizep, int *base_typeidp) {
  TL_FORWARD(
      inq_user_type(tlid, xtype, TL_VLEN, {name, datum_sizep, base_typeidp, nullptr, nullptr}));
}
TL_API int tl_def_opaque(int tlid, size_t size, const char *name, int *typeidp) {
  TL_FORWARD(def_type(tlid, name, {TL_OPAQUE, size, 0}, typeidp));
}
TL_API int tl_inq_opaque(int tlid, int xtype, char *name, size_t *sizep) {
  TL_FORWARD(inq_user_type(tlid, xtype, TL_OPAQUE, {name, sizep, nullptr, nullptr, nullptr}));
}
TL_API int tl_def_enum(int tlid, int base_typeid, const char *name, int *typeidp) {
  TL_FORWARD(def_type(tlid, name, {TL_ENUM, 0, base_typeid}, typeidp));
}
TL_API int tl_insert_enum(int tlid, int xtype, const char *name, const void *value) {
  TL_FORWARD(insert_member(tlid, xtype, name, value));
}
TL_API int tl_inq_enum(int tlid, int xtype, char *name, int *base_typeidp, size_t *base_sizep,
                       size_t *num_membersp) {
  // The base size fills the size slot and so comes before the base type here, the reverse of the
  // parameter order. The member count shares the slot that compound types use for their field
  // count.
  TL_FORWARD(
      inq_user_type(tlid, xtype, TL_ENUM, {name, base_sizep, base_typeidp, num_membersp, nullptr}));
}
TL_API int tl_inq_enum_member(int tlid, int xtype, int idx, char *name, void *value) {
  TL_FORWARD(route_full_model(tlid, [&](const EnhancedGroup &t) {
    return tl4_inq_enum_member(t.file, xtype, idx, name, value);
  }));
}
TL_API int tl_inq_enum_ident(int tlid, int xtype, long long value, char *identifier) {
  TL_FORWARD(route_full_model(tlid, [&](const EnhancedGroup &t) {
    return tl4_inq_enum_ident(t.file, xtype, value, identifier);
  }));
}

TL_API int tl_inq_type_equal(int tlid1, int typeid1, int tlid2, int typeid2, int *equalp) {
  if (typeid1 <= 0 || typeid2 <= 0) return TL_ERR_INVALID_ARG;
  const bool atomic1 = typeid1 <= TL_LAST_ATOMIC, atomic2 = typeid2 <= TL_LAST_ATOMIC;
  if (atomic1 || atomic2) {
    // Atomic ids mean the same in every dataset, so neither tlid is looked up. A mixed pair is
    // unequal without an error: TL_LAST_ATOMIC against TL_LAST_ATOMIC + 1 gives atomic1 true,
    // atomic2 false, and so 0.
    if (equalp) *equalp = atomic1 && atomic2 && typeid1 == typeid2;
    return TL_OK;
  }
  TL_FORWARD(equal_user_types(tlid1, typeid1, tlid2, typeid2, equalp));
}
TL_API int tl_inq_typeid(int tlid, const char *name, int *typeidp) {
  if (name == nullptr) return TL_ERR_INVALID_ARG;
  // Atomic names are tried first, so they are found even when tlid names no open dataset, and they
  // win over a user-defined type of the same name.
  if (const int code = atomic_type_called(name); code >= TL_NOTYPE) {
    if (typeidp) *typeidp = code;
    return TL_OK;
  }
  TL_FORWARD(route(tlid, not_tl4,
                   [&](const EnhancedGroup &t) { return tl4_inq_typeid(t, name, typeidp); }));
}
TL_API int tl_inq_type(int tlid, int xtype, char *name, size_t *sizep) {
  if (xtype >= TL_NOTYPE && xtype <= TL_LAST_ATOMIC) return inq_atomic_type(xtype, name, sizep);
  TL_FORWARD(inq_user_type(tlid, xtype, 0, {name, sizep, nullptr, nullptr, nullptr}));
}
TL_API int tl_inq_user_type(int tlid, int xtype, char *name, size_t *sizep, int *base_typeidp,
                            size_t *nfieldsp, int *classp) {
  TL_FORWARD(inq_user_type(tlid, xtype, 0, {name, sizep, base_typeidp, nfieldsp, classp}));
}

TL_API int tl_free_string(size_t count, char **strings) {
  if (count > 0 && strings == nullptr) return TL_ERR_INVALID_ARG;
  for (size_t i = 0; i < count; ++i) {
    std::free(strings[i]);
    // Clearing each slot makes a second call on the same array harmless, since free accepts null.
    // The array itself stays the caller's.
    strings[i] = nullptr;
  }
  return TL_OK;
}
TL_API int tl_free_vlen(tl_vlen_t *vlen) {
  if (vlen == nullptr) return TL_ERR_INVALID_ARG;
  std::free(vlen->p);
  // Only the block at p is released, not blocks that its contents may point to, and len keeps its
  // old value. A caller must not take len as a sign that data is still there.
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
  // The element borrows the caller's buffer and copies nothing, so the buffer must outlive the
  // element's use. Passing the element to tl_free_vlen later frees that buffer, which is right
  // only if it came from malloc.
  vlen->p = const_cast<void *>(data);
  return TL_OK;
}
TL_API int tl_get_vlen_element(int tlid, int xtype, const void *element, size_t *lenp, void *data) {
  TL_FORWARD(route(tlid, not_tl4, [&](const EnhancedGroup &t) {
    return tl4_get_vlen_element(t.file, xtype, element, lenp, data);
  }));
}
