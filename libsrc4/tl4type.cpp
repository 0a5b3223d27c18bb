// User-defined types of an enhanced file: definitions, fields, members and
// inquiries.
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
#include "libsrc/common/names.h"
#include "libsrc4/tl4.h"
#include "libsrc4/tl4internal.h"
#include "libsrc4/tl4udt.h"

namespace telvar {
namespace {

constexpr int kMaxArrayFieldRank = 32;  // HDF5's limit for array types

void copy_name(const std::string &from, char *to) {
  // The extra byte is the terminator that c_str() supplies. The buffer must hold from.size() + 1
  // bytes, and a null pointer means that the caller did not ask for the name.
  if (to) std::memcpy(to, from.c_str(), from.size() + 1);
}

// A user-defined type of one class, as insertions find it.
[[nodiscard]] int type_of_class(const tl4_file &file, int xtype, int type_class, tl4_type **type) {
  TL_TRY(tl4_find_type(file, xtype, type));
  if (*type == nullptr || (*type)->type_class != type_class) return TL_ERR_BAD_TYPE;
  return TL_OK;
}

// The user-defined type with this id anywhere in the file: TL_ERR_BAD_TYPE
// when none is (atomic ids included).
[[nodiscard]] int user_type(const tl4_file &file, int xtype, tl4_type **type) {
  *type = tl4_find_type_by_id(file, xtype);
  return *type ? TL_OK : TL_ERR_BAD_TYPE;
}

// ---------------------------------------------------------------------------
// Definitions
// ---------------------------------------------------------------------------

// Size of one value of the base type of a variable-length or enumeration
// type.
[[nodiscard]] int base_size_of(const tl4_file &file, const tl4_type_definition &d,
                               std::size_t *size) {
  if (d.base < 0) return TL_ERR_INVALID_ARG;
  if (d.base == TL_NOTYPE) return TL_ERR_BAD_TYPE;
  tl4_type *base = nullptr;
  TL_TRY(tl4_find_type(file, d.base, &base));
  if (d.type_class == TL_ENUM && !is_integer_type(d.base)) return TL_ERR_BAD_TYPE;
  return tl4_get_type_size(file, d.base, false, size);
}

}  // namespace

int tl4_def_type(const tl4_target &t, const std::string &name, const tl4_type_definition &d,
                 int *typeidp) {
  tl4_file &file = t.file;
  if (!file.in_define_mode()) TL_TRY(tl4_redef(file));
  std::size_t base_size = 0;
  if (d.type_class == TL_VLEN || d.type_class == TL_ENUM) {
    TL_TRY(base_size_of(file, d, &base_size));
  } else if (d.size == 0 || d.size > UINT32_MAX) {
    // HDF5 stores type sizes in 32 bits.
    return TL_ERR_INVALID_ARG;
  }
  TL_TRY(tl4_name_in_use(t.group, name));
  if (t.group.dim_by_name.contains(name)) return TL_ERR_NAME_IN_USE;
  tl4_type &type = tl4_add_type(t.group, name, d.type_class);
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
}

namespace {

// ---------------------------------------------------------------------------
// Compound fields
// ---------------------------------------------------------------------------

// Bytes a field of the definition takes in the record.
[[nodiscard]] int field_bytes(const tl4_file &file, const tl4_field_definition &f,
                              std::size_t *bytes) {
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
  // A field without dimensions has an empty list and keeps the element size. The product repeats
  // one that field_bytes already tested for overflow when the field was inserted.
  for (int n : field.dim_size) size *= static_cast<std::size_t>(n);
  return size;
}

// A new field must lie inside the record, clear of the others, under a
// name of its own.
[[nodiscard]] int check_field_place(const tl4_file &file, const tl4_type &compound,
                                    const std::string &name, std::size_t offset,
                                    std::size_t bytes) {
  std::size_t end = 0;
  if (__builtin_add_overflow(offset, bytes, &end) || end > compound.size) return TL_ERR_BAD_FIELD;
  for (const tl4_field &other : compound.fields) {
    if (other.name == name) return TL_ERR_BAD_FIELD;
    const std::size_t other_end = other.offset + bytes_of_field(file, other);
    if (offset < other_end && other.offset < end) return TL_ERR_BAD_FIELD;
  }
  return TL_OK;
}

}  // namespace

int tl4_insert_field(const tl4_file &file, const std::string &name, const tl4_field_definition &f) {
  tl4_type *compound = nullptr;
  TL_TRY(type_of_class(file, f.xtype, TL_COMPOUND, &compound));
  if (compound->committed) return TL_ERR_TYPE_DEFINED;
  std::size_t bytes = 0;
  TL_TRY(field_bytes(file, f, &bytes));
  TL_TRY(check_field_place(file, *compound, name, f.offset, bytes));
  tl4_field field;
  field.tl_typeid = f.field_type;
  field.offset = f.offset;
  field.name = name;
  field.fieldid = static_cast<int>(compound->fields.size());
  field.ndims = f.ndims;
  field.dim_size.assign(f.dim_sizes, f.dim_sizes + f.ndims);
  compound->fields.push_back(std::move(field));
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Enumeration members
// ---------------------------------------------------------------------------

int tl4_insert_member(const tl4_file &file, int xtype, const std::string &name, const void *value) {
  tl4_type *type = nullptr;
  TL_TRY(type_of_class(file, xtype, TL_ENUM, &type));
  if (type->committed) return TL_ERR_TYPE_DEFINED;
  if (value == nullptr) return TL_ERR_INVALID_ARG;
  const auto *bytes = static_cast<const unsigned char *>(value);
  // HDF5 refuses an enumeration with two members of one name or value.
  for (const tl4_enum_member &other : type->members)
    if (other.name == name || std::memcmp(other.value.data(), bytes, type->base_size) == 0)
      return TL_ERR_INVALID_ARG;
  tl4_enum_member member;
  member.name = name;
  member.value.assign(bytes, bytes + type->base_size);
  type->members.push_back(std::move(member));
  return TL_OK;
}

namespace {

// A member's value widened to 64 bits as its base type reads.
bool widened_value(int base, const std::vector<unsigned char> &bytes, long long *value) {
  // The visitor hands the lambda a tag that carries the C++ type of the base. The lambda answers 1
  // when it stored a value and 0 when the base is no integer, and the comparison at the end turns
  // that into the result.
  return visit_atomic_type(
             base,
             [&](auto tag) {
               using T = typename decltype(tag)::type;
               if constexpr (decltype(tag)::is_integer) {
                 T v;
                 // The bytes are copied into a variable of the base type, not read through a cast
                 // pointer, which would break the aliasing rules.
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

std::size_t parts_of(const tl4_type &type) {
  if (type.type_class == TL_COMPOUND) return type.fields.size();
  if (type.type_class == TL_ENUM) return type.members.size();
  return 0;
}

}  // namespace

int tl4_inq_user_type(const tl4_file &file, int xtype, int wanted_class,
                      const tl4_type_answers &a) {
  tl4_type *type = nullptr;
  TL_TRY(user_type(file, xtype, &type));
  if (wanted_class != 0 && type->type_class != wanted_class) return TL_ERR_BAD_TYPE;
  copy_name(type->name, a.name);
  if (a.size) *a.size = type->size;
  if (a.base) *a.base = type->base_type;
  if (a.nfields) *a.nfields = parts_of(*type);
  if (a.type_class) *a.type_class = type->type_class;
  return TL_OK;
}

int tl4_inq_field(const tl4_file &file, int xtype, int fieldid, const tl4_field_answers &a) {
  tl4_type *type = nullptr;
  TL_TRY(user_type(file, xtype, &type));
  if (fieldid < 0 || static_cast<std::size_t>(fieldid) >= type->fields.size())
    return TL_ERR_BAD_FIELD;
  const tl4_field &field = type->fields[static_cast<std::size_t>(fieldid)];
  copy_name(field.name, a.name);
  if (a.offset) *a.offset = field.offset;
  if (a.field_type) *a.field_type = field.tl_typeid;
  if (a.ndims) *a.ndims = field.ndims;
  if (a.dim_sizes) std::copy(field.dim_size.begin(), field.dim_size.end(), a.dim_sizes);
  return TL_OK;
}

int tl4_inq_fieldindex(const tl4_file &file, int xtype, const char *name, int *fieldidp) {
  tl4_type *type = nullptr;
  TL_TRY(type_of_class(file, xtype, TL_COMPOUND, &type));
  std::string key;
  TL_TRY(tl_name_lookup_key(name, &key));
  for (const tl4_field &field : type->fields)
    if (field.name == key) {
      if (fieldidp) *fieldidp = field.fieldid;
      return TL_OK;
    }
  return TL_ERR_BAD_FIELD;
}

int tl4_inq_enum_member(const tl4_file &file, int xtype, int idx, char *name, void *value) {
  tl4_type *type = nullptr;
  TL_TRY(user_type(file, xtype, &type));
  if (type->type_class != TL_ENUM) return TL_ERR_BAD_TYPE;
  if (idx < 0 || static_cast<std::size_t>(idx) >= type->members.size()) return TL_ERR_INVALID_ARG;
  const tl4_enum_member &member = type->members[static_cast<std::size_t>(idx)];
  copy_name(member.name, name);
  if (value) std::memcpy(value, member.value.data(), member.value.size());
  return TL_OK;
}

int tl4_inq_enum_ident(const tl4_file &file, int xtype, long long value, char *identifier) {
  tl4_type *type = nullptr;
  TL_TRY(user_type(file, xtype, &type));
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
}

namespace {

// A type of this name in the group or, failing that, its descendants,
// depth first.
tl4_type *type_within(const tl4_group &grp, std::string_view name) {
  // The group's own types come before those of its children, and a child's whole subtree is
  // searched before the next child. The name must already be normalized, as the key from
  // inq_typeid is.
  if (tl4_type *type = grp.type_by_name.find(name, nullptr)) return type;
  for (const auto &child : grp.children)
    if (tl4_type *type = type_within(*child, name)) return type;
  return nullptr;
}

}  // namespace

int tl4_inq_typeid(const tl4_target &t, const char *name, int *typeidp) {
  if (name[0] != '/' && std::strchr(name, '/') != nullptr) return TL_ERR_INVALID_ARG;
  std::string key;
  TL_TRY(tl_name_lookup_key(name, &key));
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

int tl4_get_vlen_element(const tl4_file &file, int xtype, const void *element, size_t *lenp,
                         void *data) {
  const tl4_type *type = tl4_find_type_by_id(file, xtype);
  if (type == nullptr || type->type_class != TL_VLEN) return TL_ERR_BAD_TYPE;
  if (element == nullptr) return TL_ERR_INVALID_ARG;
  tl_vlen_t vlen;
  std::memcpy(&vlen, element, sizeof vlen);
  if (lenp) *lenp = vlen.len;
  if (data == nullptr || vlen.len == 0) return TL_OK;
  if (vlen.p == nullptr) return TL_ERR_INVALID_ARG;
  // Strings and nested sequences come out as copies of the caller's own.
  return tl4_copy_values_out(file, type->base_type, vlen.len, vlen.p, data);
}

bool tl4_has_user_type(const tl4_file &file, int xtype) {
  return tl4_find_type_by_id(file, xtype) != nullptr;
}

namespace {

// A type of grp or of its descendants (depth first) of that name, equal to
// the source type; *found 0 when none is.
[[nodiscard]] int equal_type_within(const tl4_group &grp, const tl4_file &src, const tl4_type &type,
                                    int *found) {
  if (const tl4_type *same = grp.type_by_name.find(type.name, nullptr)) {
    bool equal = false;
    TL_TRY(tl4_types_equal(src, type.tl_typeid, *grp.info, same->tl_typeid, &equal));
    if (equal) {
      *found = same->tl_typeid;
      return TL_OK;
    }
  }
  for (const auto &child : grp.children) {
    TL_TRY(equal_type_within(*child, src, type, found));
    if (*found) return TL_OK;
  }
  return TL_OK;
}

// The destination's type for values of the source type xtype: one of the
// same name and layout in the destination group or below it, else in the
// groups above it; TL_ERR_BAD_TYPE when none is.

}  // namespace

int tl4_find_equal_type(const tl4_file &src, int xtype, const tl4_target &t, int *out_type) {
  const tl4_type *type = tl4_find_type_by_id(src, xtype);
  if (type == nullptr) return TL_ERR_INVALID_ARG;
  int found = 0;
  TL_TRY(equal_type_within(t.group, src, *type, &found));
  for (const tl4_group *up = t.group.parent; up != nullptr && found == 0; up = up->parent) {
    const tl4_type *same = up->type_by_name.find(type->name, nullptr);
    bool equal = false;
    if (same != nullptr) TL_TRY(tl4_types_equal(src, xtype, t.file, same->tl_typeid, &equal));
    if (equal) found = same->tl_typeid;
  }
  if (found == 0) return TL_ERR_BAD_TYPE;
  *out_type = found;
  return TL_OK;
}

}  // namespace telvar
