// Public calls on user-defined types, and the release of values that reads
// hand out.  Types exist only in enhanced files; a classic dataset answers
// with TL_ERR_NOT_TL4, except for the atomic types, which need no dataset.
//
// A definition is checked whole when it is made, so that every type the
// tree holds is one HDF5 accepts when the writer commits it: enumerations
// stand on integer bases, compound fields lie inside their record without
// overlapping, array fields have at most HDF5's 32 dimensions.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "libsrc/common/atomic_types.h"
#include "libsrc4/api/registry.h"
#include "libsrc4/tl4.h"
#include "libsrc4/tl4internal.h"
#include "libsrc4/tl4udt.h"

using namespace telvar;

namespace {

constexpr int kMaxArrayFieldRank = 32;  // HDF5's limit for array types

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

void copy_name(const std::string &from, char *to) {
  if (to) std::memcpy(to, from.c_str(), from.size() + 1);
}

// Routes a call that needs the full enhanced model.
template <class Body>
int on_full_model(int tlid, Body &&body) {
  return route(tlid, not_tl4, [&](const EnhancedGroup &t) {
    if (t.file.classic_model()) return TL_ERR_STRICT_TL3;
    return body(t);
  });
}

// The user-defined type with this id anywhere in the file: TL_ERR_BAD_TYPE
// when none is (atomic ids included).
int user_type(const EnhancedGroup &t, int xtype, tl4_type **type) {
  *type = tl4_find_type_by_id(t.file, xtype);
  return *type ? TL_OK : TL_ERR_BAD_TYPE;
}

// A user-defined type of one class, as insertions find it.
int type_of_class(const tl4_file &file, int xtype, int type_class, tl4_type **type) {
  TL_TRY(tl4_find_type(file, xtype, type));
  if (*type == nullptr || (*type)->type_class != type_class) return TL_ERR_BAD_TYPE;
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Definitions
// ---------------------------------------------------------------------------

bool is_integer_type(int code) {
  switch (code) {
    case TL_BYTE:
    case TL_SHORT:
    case TL_INT:
    case TL_UBYTE:
    case TL_USHORT:
    case TL_UINT:
    case TL_INT64:
    case TL_UINT64:
      return true;
    default:
      return false;
  }
}

struct TypeDefinition {
  int type_class = 0;
  std::size_t size = 0;  // compound and opaque
  int base = 0;          // variable-length and enumeration
};

// Size of one value of the base type of a variable-length or enumeration
// type.
int base_size_of(const tl4_file &file, const TypeDefinition &d, std::size_t *size) {
  if (d.base < 0) return TL_ERR_INVALID_ARG;
  if (d.base == TL_NOTYPE) return TL_ERR_BAD_TYPE;
  tl4_type *base = nullptr;
  TL_TRY(tl4_find_type(file, d.base, &base));
  if (d.type_class == TL_ENUM && !is_integer_type(d.base)) return TL_ERR_BAD_TYPE;
  return tl4_get_type_size(file, d.base, false, size);
}

int def_type(int tlid, const char *name, const TypeDefinition &d, int *typeidp) {
  std::string nfc;
  TL_TRY(tl4_check_name(name, &nfc));
  return route(tlid, not_tl4, [&](const EnhancedGroup &t) {
    tl4_file &file = t.file;
    if (!file.in_define_mode()) TL_TRY(tl4_redef(file));
    std::size_t base_size = 0;
    if (d.type_class == TL_VLEN || d.type_class == TL_ENUM) {
      TL_TRY(base_size_of(file, d, &base_size));
    } else if (d.size == 0 || d.size > UINT32_MAX) {
      // HDF5 stores type sizes in 32 bits.
      return TL_ERR_INVALID_ARG;
    }
    TL_TRY(tl4_name_in_use(t.group, nfc));
    if (t.group.dim_by_name.contains(nfc)) return TL_ERR_NAME_IN_USE;
    tl4_type &type = tl4_add_type(t.group, nfc, d.type_class);
    type.base_type = d.base;
    type.base_size = base_size;
    switch (d.type_class) {
      case TL_VLEN:
        type.size = sizeof(tl_vlen_t);
        break;
      case TL_ENUM:
        type.size = base_size;
        break;
      default:
        type.size = d.size;
        break;
    }
    if (typeidp) *typeidp = type.tl_typeid;
    return TL_OK;
  });
}

// ---------------------------------------------------------------------------
// Compound fields
// ---------------------------------------------------------------------------

struct FieldDefinition {
  int xtype = 0;  // of the compound
  std::size_t offset = 0;
  int field_type = 0;
  int ndims = 0;
  const int *dim_sizes = nullptr;
};

// Bytes a field of the definition takes in the record.
int field_bytes(const tl4_file &file, const FieldDefinition &f, std::size_t *bytes) {
  if (f.ndims < 0 || f.ndims > kMaxArrayFieldRank) return TL_ERR_INVALID_ARG;
  if (f.ndims > 0 && f.dim_sizes == nullptr) return TL_ERR_INVALID_ARG;
  if (f.field_type == TL_NOTYPE) return TL_ERR_BAD_TYPE;
  tl4_type *type = nullptr;
  TL_TRY(tl4_find_type(file, f.field_type, &type));
  // A record cannot hold itself, at any depth.
  if (tl4_type_holds(file, f.field_type, f.xtype)) return TL_ERR_BAD_TYPE;
  std::size_t size = 0;
  TL_TRY(tl4_get_type_size(file, f.field_type, false, &size));
  for (int d = 0; d < f.ndims; ++d) {
    if (f.dim_sizes[d] < 1) return TL_ERR_INVALID_ARG;
    if (__builtin_mul_overflow(size, static_cast<std::size_t>(f.dim_sizes[d]), &size))
      return TL_ERR_BAD_FIELD;
  }
  *bytes = size;
  return TL_OK;
}

std::size_t bytes_of_field(const tl4_file &file, const tl4_field &field) {
  std::size_t size = 0;
  if (tl4_get_type_size(file, field.tl_typeid, false, &size) != TL_OK) return 0;
  for (int n : field.dim_size) size *= static_cast<std::size_t>(n);
  return size;
}

// A new field must lie inside the record, clear of the others, under a
// name of its own.
int check_field_place(const tl4_file &file, const tl4_type &compound, const std::string &name,
                      std::size_t offset, std::size_t bytes) {
  std::size_t end = 0;
  if (__builtin_add_overflow(offset, bytes, &end) || end > compound.size) return TL_ERR_BAD_FIELD;
  for (const tl4_field &other : compound.fields) {
    if (other.name == name) return TL_ERR_BAD_FIELD;
    const std::size_t other_end = other.offset + bytes_of_field(file, other);
    if (offset < other_end && other.offset < end) return TL_ERR_BAD_FIELD;
  }
  return TL_OK;
}

int insert_field(int tlid, const char *name, const FieldDefinition &f) {
  std::string nfc;
  TL_TRY(tl4_check_name(name, &nfc));
  return on_full_model(tlid, [&](const EnhancedGroup &t) {
    tl4_type *compound = nullptr;
    TL_TRY(type_of_class(t.file, f.xtype, TL_COMPOUND, &compound));
    if (compound->committed) return TL_ERR_TYPE_DEFINED;
    std::size_t bytes = 0;
    TL_TRY(field_bytes(t.file, f, &bytes));
    TL_TRY(check_field_place(t.file, *compound, nfc, f.offset, bytes));
    tl4_field field;
    field.tl_typeid = f.field_type;
    field.offset = f.offset;
    field.name = std::move(nfc);
    field.fieldid = static_cast<int>(compound->fields.size());
    field.ndims = f.ndims;
    field.dim_size.assign(f.dim_sizes, f.dim_sizes + f.ndims);
    compound->fields.push_back(std::move(field));
    return TL_OK;
  });
}

// ---------------------------------------------------------------------------
// Enumeration members
// ---------------------------------------------------------------------------

int insert_member(int tlid, int xtype, const char *name, const void *value) {
  std::string nfc;
  TL_TRY(tl4_check_name(name, &nfc));
  return on_full_model(tlid, [&](const EnhancedGroup &t) {
    tl4_type *type = nullptr;
    TL_TRY(type_of_class(t.file, xtype, TL_ENUM, &type));
    if (type->committed) return TL_ERR_TYPE_DEFINED;
    if (value == nullptr) return TL_ERR_INVALID_ARG;
    const auto *bytes = static_cast<const unsigned char *>(value);
    // HDF5 refuses an enumeration with two members of one name or value.
    for (const tl4_enum_member &other : type->members)
      if (other.name == nfc || std::memcmp(other.value.data(), bytes, type->base_size) == 0)
        return TL_ERR_INVALID_ARG;
    tl4_enum_member member;
    member.name = std::move(nfc);
    member.value.assign(bytes, bytes + type->base_size);
    type->members.push_back(std::move(member));
    return TL_OK;
  });
}

// A member's value widened to 64 bits as its base type reads.
bool widened_value(int base, const std::vector<unsigned char> &bytes, long long *value) {
  return visit_atomic_type(
             base,
             [&](auto tag) {
               using T = typename decltype(tag)::type;
               if constexpr (decltype(tag)::is_integer) {
                 T v;
                 std::memcpy(&v, bytes.data(), sizeof v);
                 *value = static_cast<long long>(v);
                 return 1;
               } else {
                 return 0;
               }
             },
             0) != 0;
}

// ---------------------------------------------------------------------------
// Inquiries
// ---------------------------------------------------------------------------

struct UserTypeAnswers {
  char *name = nullptr;
  size_t *size = nullptr;
  int *base = nullptr;
  size_t *nfields = nullptr;
  int *type_class = nullptr;
};

std::size_t parts_of(const tl4_type &type) {
  if (type.type_class == TL_COMPOUND) return type.fields.size();
  if (type.type_class == TL_ENUM) return type.members.size();
  return 0;
}

// The class-specific inquiries: the type must be of that class (0: any).
int inq_user_type(int tlid, int xtype, int wanted_class, const UserTypeAnswers &a) {
  return on_full_model(tlid, [&](const EnhancedGroup &t) {
    tl4_type *type = nullptr;
    TL_TRY(user_type(t, xtype, &type));
    if (wanted_class != 0 && type->type_class != wanted_class) return TL_ERR_BAD_TYPE;
    copy_name(type->name, a.name);
    if (a.size) *a.size = type->size;
    if (a.base) *a.base = type->base_type;
    if (a.nfields) *a.nfields = parts_of(*type);
    if (a.type_class) *a.type_class = type->type_class;
    return TL_OK;
  });
}

struct FieldAnswers {
  char *name = nullptr;
  size_t *offset = nullptr;
  int *field_type = nullptr;
  int *ndims = nullptr;
  int *dim_sizes = nullptr;
};

int inq_field(int tlid, int xtype, int fieldid, const FieldAnswers &a) {
  return on_full_model(tlid, [&](const EnhancedGroup &t) {
    tl4_type *type = nullptr;
    TL_TRY(user_type(t, xtype, &type));
    if (fieldid < 0 || static_cast<std::size_t>(fieldid) >= type->fields.size())
      return TL_ERR_BAD_FIELD;
    const tl4_field &field = type->fields[static_cast<std::size_t>(fieldid)];
    copy_name(field.name, a.name);
    if (a.offset) *a.offset = field.offset;
    if (a.field_type) *a.field_type = field.tl_typeid;
    if (a.ndims) *a.ndims = field.ndims;
    if (a.dim_sizes) std::copy(field.dim_size.begin(), field.dim_size.end(), a.dim_sizes);
    return TL_OK;
  });
}

// A type of this name in the group or, failing that, its descendants,
// depth first.
tl4_type *type_within(const tl4_group &grp, std::string_view name) {
  if (tl4_type *type = grp.type_by_name.find(name, nullptr)) return type;
  for (const auto &child : grp.children)
    if (tl4_type *type = type_within(*child, name)) return type;
  return nullptr;
}

int inq_typeid(const EnhancedGroup &t, const char *name, int *typeidp) {
  if (name[0] != '/' && std::strchr(name, '/') != nullptr) return TL_ERR_INVALID_ARG;
  std::string key;
  TL_TRY(tl4_normalize_name(name, &key));
  // The nearest group up the tree that has the name, else the first in
  // the whole file.
  tl4_type *type = nullptr;
  for (const tl4_group *g = &t.group; g != nullptr && type == nullptr; g = g->parent)
    type = g->type_by_name.find(key, nullptr);
  if (type == nullptr) type = type_within(*t.file.root_grp, key);
  if (type == nullptr) return TL_ERR_BAD_TYPE;
  if (typeidp) *typeidp = type->tl_typeid;
  return TL_OK;
}

int equal_user_types(int tlid1, int typeid1, int tlid2, int typeid2, int *equalp) {
  const tl4_file *files[2] = {nullptr, nullptr};
  const int tlids[2] = {tlid1, tlid2}, ids[2] = {typeid1, typeid2};
  for (int i = 0; i < 2; ++i)
    TL_TRY(on_full_model(tlids[i], [&](const EnhancedGroup &t) {
      files[i] = &t.file;
      return tl4_find_type_by_id(t.file, ids[i]) ? TL_OK : TL_ERR_BAD_TYPE;
    }));
  bool equal = false;
  TL_TRY(tl4_types_equal(*files[0], typeid1, *files[1], typeid2, &equal));
  if (equalp) *equalp = equal ? 1 : 0;
  return TL_OK;
}

int get_vlen_element(const EnhancedGroup &t, int xtype, const void *element, size_t *lenp,
                     void *data) {
  const tl4_type *type = tl4_find_type_by_id(t.file, xtype);
  if (type == nullptr || type->type_class != TL_VLEN) return TL_ERR_BAD_TYPE;
  if (element == nullptr) return TL_ERR_INVALID_ARG;
  tl_vlen_t vlen;
  std::memcpy(&vlen, element, sizeof vlen);
  if (lenp) *lenp = vlen.len;
  if (data == nullptr || vlen.len == 0) return TL_OK;
  if (vlen.p == nullptr) return TL_ERR_INVALID_ARG;
  // Strings and nested sequences come out as copies of the caller's own.
  return tl4_copy_values_out(t.file, type->base_type, vlen.len, vlen.p, data);
}

}  // namespace

// ---------------------------------------------------------------------------
// Exported calls
// ---------------------------------------------------------------------------

TL_API int tl_def_compound(int tlid, size_t size, const char *name, int *typeidp) {
  TL_FORWARD(def_type(tlid, name, {TL_COMPOUND, size, 0}, typeidp));
}
TL_API int tl_insert_compound(int tlid, int xtype, const char *name, size_t offset,
                              int field_typeid) {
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
  TL_FORWARD(route_file(tlid, not_tl4, [&](const EnhancedFile &t) {
    if (t.file.classic_model()) return TL_ERR_STRICT_TL3;
    tl4_type *type = nullptr;
    TL_TRY(type_of_class(t.file, xtype, TL_COMPOUND, &type));
    std::string key;
    TL_TRY(tl4_normalize_name(name, &key));
    for (const tl4_field &field : type->fields)
      if (field.name == key) {
        if (fieldidp) *fieldidp = field.fieldid;
        return TL_OK;
      }
    return TL_ERR_BAD_FIELD;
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
  TL_FORWARD(
      inq_user_type(tlid, xtype, TL_ENUM, {name, base_sizep, base_typeidp, num_membersp, nullptr}));
}
TL_API int tl_inq_enum_member(int tlid, int xtype, int idx, char *name, void *value) {
  TL_FORWARD(on_full_model(tlid, [&](const EnhancedGroup &t) {
    tl4_type *type = nullptr;
    TL_TRY(user_type(t, xtype, &type));
    if (type->type_class != TL_ENUM) return TL_ERR_BAD_TYPE;
    if (idx < 0 || static_cast<std::size_t>(idx) >= type->members.size()) return TL_ERR_INVALID_ARG;
    const tl4_enum_member &member = type->members[static_cast<std::size_t>(idx)];
    copy_name(member.name, name);
    if (value) std::memcpy(value, member.value.data(), member.value.size());
    return TL_OK;
  }));
}
TL_API int tl_inq_enum_ident(int tlid, int xtype, long long value, char *identifier) {
  TL_FORWARD(on_full_model(tlid, [&](const EnhancedGroup &t) {
    tl4_type *type = nullptr;
    TL_TRY(user_type(t, xtype, &type));
    if (type->type_class != TL_ENUM) return TL_ERR_BAD_TYPE;
    for (const tl4_enum_member &member : type->members) {
      long long widened = 0;
      if (!widened_value(type->base_type, member.value, &widened)) return TL_ERR_INVALID_ARG;
      if (widened == value) {
        copy_name(member.name, identifier);
        return TL_OK;
      }
    }
    return TL_ERR_INVALID_ARG;
  }));
}

TL_API int tl_inq_type_equal(int tlid1, int typeid1, int tlid2, int typeid2, int *equalp) {
  if (typeid1 <= 0 || typeid2 <= 0) return TL_ERR_INVALID_ARG;
  const bool atomic1 = typeid1 <= TL_LAST_ATOMIC, atomic2 = typeid2 <= TL_LAST_ATOMIC;
  if (atomic1 || atomic2) {
    if (equalp) *equalp = atomic1 && atomic2 && typeid1 == typeid2;
    return TL_OK;
  }
  TL_FORWARD(equal_user_types(tlid1, typeid1, tlid2, typeid2, equalp));
}
TL_API int tl_inq_typeid(int tlid, const char *name, int *typeidp) {
  if (name == nullptr) return TL_ERR_INVALID_ARG;
  if (const int code = atomic_type_called(name); code >= TL_NOTYPE) {
    if (typeidp) *typeidp = code;
    return TL_OK;
  }
  TL_FORWARD(
      route(tlid, not_tl4, [&](const EnhancedGroup &t) { return inq_typeid(t, name, typeidp); }));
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
TL_API int tl_get_vlen_element(int tlid, int xtype, const void *element, size_t *lenp, void *data) {
  TL_FORWARD(route(tlid, not_tl4, [&](const EnhancedGroup &t) {
    return get_vlen_element(t, xtype, element, lenp, data);
  }));
}
