// User-defined types in HDF5: reading committed types, committing new ones,
// and the HDF5 types of every type code.
//
// A type defined through the library has two HDF5 forms: the committed file
// type, and a memory type with the caller's own layout (the field offsets
// and size given at definition, native member types).  A type read from a
// file uses HDF5's native form of it, whose layout its field records copy.
#include "libsrc4/tl4udt.h"

#include <cstring>

#include "libsrc/common/atomic_types.h"
#include "libsrc4/tl4meta.h"

namespace telvar {
namespace {

namespace h5t = hdf::h5t;

[[nodiscard]] int class_of(hid_t file_type, hid_t native, int *type_class) {
  switch (h5t::get_class(file_type).value_or(H5T_NO_CLASS)) {
    case H5T_OPAQUE:
      *type_class = TL_OPAQUE;
      return TL_OK;
    case H5T_COMPOUND:
      *type_class = TL_COMPOUND;
      return TL_OK;
    case H5T_ENUM:
      *type_class = TL_ENUM;
      return TL_OK;
    case H5T_VLEN:
      *type_class = TL_VLEN;
      return TL_OK;
    case H5T_STRING:
      *type_class = TL_STRING;
      return TL_OK;
    default:
      (void)native;
      return TL_ERR_BAD_CLASS;
  }
}

// The bytes of a fixed-length string type; 0 for every other type.
std::size_t fixed_string_length(hid_t type) {
  if (h5t::get_class(type) != H5T_STRING || h5t::is_variable_str(type).value_or(true)) return 0;
  return h5t::get_size(type).value_or(0);
}

// The name that types found inside a type are named after.
std::string holder_of(const tl4_type &type) {
  return (type.name.empty() ? type.name_hint : type.name) + "_base";
}

[[nodiscard]] int read_fields(tl4_group &grp, tl4_type &type) {
  const hid_t native = type.native_typeid.get();
  const std::optional<int> count = h5t::get_nmembers(native);
  if (!count) return TL_ERR_HDF;
  for (int i = 0; i < *count; ++i) {
    const auto index = static_cast<unsigned>(i);
    tl4_field field;
    field.fieldid = i;
    TL_TRY(h5t::get_member_name(native, index, &field.name));
    field.offset = h5t::get_member_offset(native, index);
    Hid member, element;
    TL_TRY(h5t::get_member_type(native, index, &member));
    hid_t value_type = member.get();
    if (const std::size_t chars = fixed_string_length(member.get()); chars > 1) {
      // A string of several bytes is a field of as many characters.
      field.ndims = 1;
      field.dim_size.push_back(static_cast<int>(chars));
      field.tl_typeid = TL_CHAR;
      type.fields.push_back(std::move(field));
      continue;
    }
    if (h5t::get_class(member.get()) == H5T_ARRAY) {
      const std::optional<int> rank = h5t::get_array_ndims(member.get());
      if (!rank) return TL_ERR_HDF;
      std::vector<hsize_t> sizes(static_cast<std::size_t>(*rank));
      if (h5t::get_array_dims(member.get(), sizes.data()) != rank) return TL_ERR_HDF;
      field.ndims = *rank;
      for (hsize_t n : sizes) field.dim_size.push_back(static_cast<int>(n));
      TL_TRY(h5t::get_super(member.get(), &element));
      value_type = element.get();
    }
    TL_TRY(tl4_code_adopting(grp, value_type, field.name, &field.tl_typeid));
    type.fields.push_back(std::move(field));
  }
  return TL_OK;
}

// Members and base of an enumeration, from its native form so that values
// come in the machine's byte order whatever the file's.
[[nodiscard]] int read_members(tl4_group &grp, tl4_type &type) {
  const hid_t native = type.native_typeid.get();
  Hid base;
  TL_TRY(h5t::get_super(native, &base));
  TL_TRY(tl4_code_adopting(grp, base.get(), holder_of(type), &type.base_type));
  type.base_size = h5t::get_size(base.get()).value_or(0);
  type.size = type.base_size;
  const std::optional<int> count = h5t::get_nmembers(native);
  if (!count) return TL_ERR_HDF;
  for (int i = 0; i < *count; ++i) {
    tl4_enum_member member;
    TL_TRY(h5t::get_member_name(native, static_cast<unsigned>(i), &member.name));
    member.value.assign(type.base_size, 0);
    TL_TRY(h5t::get_member_value(native, static_cast<unsigned>(i), member.value.data()));
    type.members.push_back(std::move(member));
  }
  return TL_OK;
}

[[nodiscard]] int read_vlen_base(tl4_group &grp, tl4_type &type) {
  Hid base;
  TL_TRY(h5t::get_super(type.native_typeid.get(), &base));
  TL_TRY(tl4_code_adopting(grp, base.get(), holder_of(type), &type.base_type));
  type.base_size = h5t::get_size(base.get()).value_or(0);
  type.size = sizeof(tl_vlen_t);
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Committing
// ---------------------------------------------------------------------------

// The file and memory forms of a field's type (array-wrapped when the field
// has dimensions).
[[nodiscard]] int field_types(const tl4_file &file, const tl4_field &field, Hid *file_type,
                              Hid *memory_type) {
  const hid_t element_file = tl4_file_type(file, field.tl_typeid, 0);
  const hid_t element_memory = tl4_memory_type(file, field.tl_typeid);
  if (element_file <= 0 || element_memory <= 0) return TL_ERR_BAD_TYPE;
  if (field.ndims == 0) {
    TL_TRY(h5t::copy(element_file, file_type));
    return h5t::copy(element_memory, memory_type);
  }
  std::vector<hsize_t> sizes(field.dim_size.begin(), field.dim_size.end());
  const auto rank = static_cast<unsigned>(field.ndims);
  TL_TRY(h5t::array_create(element_file, rank, sizes.data(), file_type));
  return h5t::array_create(element_memory, rank, sizes.data(), memory_type);
}

// Both forms of a compound keep the caller's offsets and size.
[[nodiscard]] int make_compound(const tl4_file &file, tl4_type &type, Hid *file_form,
                                Hid *memory_form) {
  if (type.fields.empty()) return TL_ERR_INVALID_ARG;
  TL_TRY(h5t::create(H5T_COMPOUND, type.size, file_form));
  TL_TRY(h5t::create(H5T_COMPOUND, type.size, memory_form));
  for (const tl4_field &field : type.fields) {
    Hid file_member, memory_member;
    TL_TRY(field_types(file, field, &file_member, &memory_member));
    TL_TRY(h5t::insert(file_form->get(), field.name.c_str(), field.offset, file_member.get()));
    TL_TRY(h5t::insert(memory_form->get(), field.name.c_str(), field.offset, memory_member.get()));
  }
  return TL_OK;
}

[[nodiscard]] int make_enum(tl4_type &type, Hid *file_form, Hid *memory_form) {
  if (type.members.empty()) return TL_ERR_INVALID_ARG;
  const hid_t base = hdf::memory_type(type.base_type);
  if (base <= 0) return TL_ERR_BAD_TYPE;
  TL_TRY(h5t::enum_create(base, memory_form));
  for (const tl4_enum_member &member : type.members)
    TL_TRY(h5t::enum_insert(memory_form->get(), member.name.c_str(), member.value.data()));
  return h5t::copy(memory_form->get(), file_form);
}

[[nodiscard]] int make_vlen(const tl4_file &file, tl4_type &type, Hid *file_form,
                            Hid *memory_form) {
  const hid_t base_file = tl4_file_type(file, type.base_type, 0);
  const hid_t base_memory = tl4_memory_type(file, type.base_type);
  if (base_file <= 0 || base_memory <= 0) return TL_ERR_BAD_TYPE;
  TL_TRY(h5t::vlen_create(base_file, file_form));
  return h5t::vlen_create(base_memory, memory_form);
}

[[nodiscard]] int make_opaque(tl4_type &type, Hid *file_form, Hid *memory_form) {
  TL_TRY(h5t::create(H5T_OPAQUE, type.size, file_form));
  return h5t::copy(file_form->get(), memory_form);
}

// Types a type is built from are committed before it.
[[nodiscard]] int commit_parts(const tl4_file &file, tl4_type &type) {
  auto commit_used = [&](int xtype) {
    tl4_type *part = tl4_find_type_by_id(file, xtype);
    if (part == nullptr || part->committed) return TL_OK;
    TL_TRY(tl4_create_group(*part->group));
    return tl4_commit_type(*part->group, *part);
  };
  for (const tl4_field &field : type.fields) TL_TRY(commit_used(field.tl_typeid));
  if (type.type_class == TL_VLEN) TL_TRY(commit_used(type.base_type));
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Comparison
// ---------------------------------------------------------------------------

bool same_fields(const tl4_file &fa, const tl4_type &a, const tl4_file &fb, const tl4_type &b,
                 int *status) {
  if (a.fields.size() != b.fields.size()) return false;
  // Fields are compared by position, so two records with the same fields in another order are
  // different.
  for (std::size_t i = 0; i < a.fields.size(); ++i) {
    const tl4_field &x = a.fields[i], &y = b.fields[i];
    if (x.name != y.name || x.offset != y.offset || x.ndims != y.ndims || x.dim_size != y.dim_size)
      return false;
    // Type codes may differ between two files for the same type, so the types are compared by
    // content and not by number.
    bool equal = false;
    *status = tl4_types_equal(fa, x.tl_typeid, fb, y.tl_typeid, &equal);
    if (*status != TL_OK || !equal) return false;
  }
  return true;
}

// Bases are integer codes, which mean the same in both files, so comparing numbers is enough. The
// order of the members counts.
bool same_members(const tl4_type &a, const tl4_type &b) {
  if (a.base_type != b.base_type || a.members.size() != b.members.size()) return false;
  for (std::size_t i = 0; i < a.members.size(); ++i)
    if (a.members[i].name != b.members[i].name || a.members[i].value != b.members[i].value)
      return false;
  return true;
}

}  // namespace

int tl4_types_equal(const tl4_file &fa, int a, const tl4_file &fb, int b, bool *equal) {
  *equal = false;
  // If either code is atomic, or is no type at all, only equal numbers are equal. Beyond this
  // point both ids must name user-defined types.
  if (is_atomic_type(a) || is_atomic_type(b) || a <= TL_NOTYPE || b <= TL_NOTYPE) {
    *equal = a == b;
    return TL_OK;
  }
  const tl4_type *x = tl4_find_type_by_id(fa, a);
  const tl4_type *y = tl4_find_type_by_id(fb, b);
  if (x == nullptr || y == nullptr) return TL_ERR_BAD_TYPE;
  // A different class or size is a valid answer of not equal, so the status is TL_OK. The names of
  // the two types are not compared at all.
  if (x->type_class != y->type_class || x->size != y->size) return TL_OK;
  int status = TL_OK;
  switch (x->type_class) {
    case TL_COMPOUND:
      *equal = same_fields(fa, *x, fb, *y, &status);
      break;
    case TL_ENUM:
      *equal = same_members(*x, *y);
      break;
    case TL_VLEN:
      // Variable-length types all have the same size, so only the bases can tell them apart.
      status = tl4_types_equal(fa, x->base_type, fb, y->base_type, equal);
      break;
    // Nothing but class and size describes these, and both have been found equal above.
    case TL_OPAQUE:
    case TL_STRING:  // a string type committed by another writer
      *equal = true;
      break;
    default:
      return TL_ERR_BAD_TYPE;
  }
  if (status != TL_OK) *equal = false;
  return status;
}

bool tl4_type_holds(const tl4_file &file, int xtype, int inner) {
  // A type counts as holding itself. If A has a field of type B, inserting A into B asks whether A
  // holds B, finds it through that field and is refused.
  if (xtype == inner) return true;
  const tl4_type *type = tl4_find_type_by_id(file, xtype);
  if (type == nullptr) return false;
  // A sequence also counts as holding its base, so a record cannot contain itself through a
  // variable-length field.
  if (type->type_class == TL_VLEN) return tl4_type_holds(file, type->base_type, inner);
  for (const tl4_field &field : type->fields)
    if (tl4_type_holds(file, field.tl_typeid, inner)) return true;
  return false;
}

namespace {

// A type record for an HDF5 type of the file: a committed one (named), or
// one that a writer stored with its datasets or attributes only (unnamed).
// An unnamed type is named after `holder` once the file is read.
[[nodiscard]] int adopt_type(tl4_group &grp, const std::string &name, std::string_view holder,
                             Hid file_type, int *code) {
  if (!hdf::members_inside(file_type.get())) return TL_ERR_BAD_TYPE_ID;
  Hid native;
  TL_TRY(h5t::get_native_type(file_type.get(), &native));
  const std::size_t native_size = h5t::get_size(native.get()).value_or(0);
  if (native_size == 0) return TL_ERR_HDF;
  int type_class = 0;
  TL_TRY(class_of(file_type.get(), native.get(), &type_class));
  if (type_class == TL_VLEN && h5t::is_variable_str(file_type.get()).value_or(false))
    type_class = TL_STRING;
  tl4_type &type = tl4_add_type(grp, name, type_class);
  if (name.empty()) type.name_hint = holder;
  // Neither kind is committed again: the file holds it already.
  type.committed = true;
  type.size = type_class == TL_OPAQUE ? h5t::get_size(file_type.get()).value_or(0) : native_size;
  type.hdf_typeid = std::move(file_type);
  type.native_typeid = std::move(native);
  *code = type.tl_typeid;
  switch (type_class) {
    case TL_COMPOUND:
      return read_fields(grp, type);
    case TL_ENUM:
      return read_members(grp, type);
    case TL_VLEN:
      return read_vlen_base(grp, type);
    default:
      return TL_OK;
  }
}

}  // namespace

namespace {

// Why a committed type has no form in the data model, whose types with
// names are compound, enumeration, opaque and variable-length ones (and
// the string types of other writers); empty when it has one.
std::string named_type_left_out(hid_t type) {
  switch (h5t::get_class(type).value_or(H5T_NO_CLASS)) {
    case H5T_INTEGER:
      return "a named integer type";
    case H5T_FLOAT:
      return "a named floating-point type";
    case H5T_TIME:
      return "a named time type";
    case H5T_BITFIELD:
      return "a named bitfield type";
    case H5T_REFERENCE:
      return "a named reference type";
    case H5T_ARRAY:
      return "a named array type";
    default:
      return hdf::inexpressible(type);
  }
}

}  // namespace

int tl4_read_type(tl4_group &grp, const char *name, std::string *left_out) {
  if (std::strlen(name) > TL_MAX_NAME) return TL_ERR_BAD_NAME;
  Hid file_type;
  TL_TRY(h5t::open(grp.hdf_grpid.get(), name, &file_type));
  *left_out = named_type_left_out(file_type.get());
  if (!left_out->empty()) return TL_OK;
  hdf::ObjectId object;
  TL_TRY(hdf::h5o::object_id(file_type.get(), &object));
  int code = 0;
  TL_TRY(adopt_type(grp, name, {}, std::move(file_type), &code));
  grp.info->type_by_object[object] = code;
  return TL_OK;
}

namespace {

// The type read from the committed object that an HDF5 type names, or
// TL_NOTYPE.
[[nodiscard]] int committed_code(const tl4_file &file, hid_t type) {
  if (!h5t::committed(type).value_or(false)) return TL_NOTYPE;
  hdf::ObjectId object;
  if (hdf::h5o::object_id(type, &object) != TL_OK) return TL_NOTYPE;
  const auto found = file.type_by_object.find(object);
  return found == file.type_by_object.end() ? TL_NOTYPE : found->second;
}

// Whether the type is an uncommitted number or string: the types that
// take no user-defined type.
bool plain_atomic(hid_t type) {
  if (h5t::committed(type).value_or(true)) return false;
  const H5T_class_t type_class = h5t::get_class(type).value_or(H5T_NO_CLASS);
  return type_class == H5T_INTEGER || type_class == H5T_FLOAT || type_class == H5T_STRING;
}

}  // namespace

int tl4_code_adopting(tl4_group &grp, hid_t type, std::string_view holder, int *code,
                      hid_t native_type) {
  if ((*code = committed_code(*grp.info, type)) != TL_NOTYPE) return TL_OK;
  if (grp.info->atomic_types_only && !plain_atomic(type)) {
    grp.info->user_type_met = true;
    return TL_ERR_BAD_TYPE;
  }
  Hid native;
  if (native_type <= 0) {
    TL_TRY(h5t::get_native_type(type, &native));
    native_type = native.get();
  }
  const int status = tl4_code_of_hdf_type(*grp.info, native_type, code);
  // A damaged type can equal a sound one in its native form.
  if (status == TL_OK && (!hdf::numeric_bits_inside(type, *code) ||
                          (!is_atomic_type(*code) && !hdf::members_inside(type)))) {
    *code = TL_NOTYPE;
    return TL_ERR_BAD_TYPE_ID;
  }
  if (status == TL_OK && h5t::get_class(type) == H5T_INTEGER) {
    // HDF5's native form of an integer of fewer bits than its bytes hold
    // is the smallest that holds the bits: the values are those of the
    // type the bytes are.
    const int stored = hdf::atomic_code_of(type);
    if (stored != TL_NOTYPE) *code = stored;
  }
  if (status != TL_ERR_BAD_TYPE_ID) return status;
  switch (h5t::get_class(type).value_or(H5T_NO_CLASS)) {
    case H5T_COMPOUND:
    case H5T_ENUM:
    case H5T_OPAQUE:
      break;
    case H5T_VLEN:
      if (h5t::is_variable_str(type).value_or(false)) return status;
      break;
    default:
      return status;
  }
  Hid copy;
  TL_TRY(h5t::copy(type, &copy));
  return adopt_type(grp, "", holder, std::move(copy), code);
}

hid_t tl4_file_type(const tl4_file &file, int xtype, int endianness) {
  if (is_atomic_type(xtype)) return hdf::file_type(xtype, endianness);
  const tl4_type *type = tl4_find_type_by_id(file, xtype);
  // The handle stays owned by the type record, so callers must copy it and not close it. An
  // unknown id gives 0.
  return type ? type->hdf_typeid.get() : 0;
}

hid_t tl4_memory_type(const tl4_file &file, int xtype) {
  if (is_atomic_type(xtype)) return hdf::memory_type(xtype);
  const tl4_type *type = tl4_find_type_by_id(file, xtype);
  return type ? type->native_typeid.get() : 0;
}

int tl4_commit_type(tl4_group &grp, tl4_type &type) {
  if (type.committed) return TL_OK;
  const tl4_file &file = *grp.info;
  TL_TRY(commit_parts(file, type));
  Hid file_form, memory_form;
  switch (type.type_class) {
    case TL_COMPOUND:
      TL_TRY(make_compound(file, type, &file_form, &memory_form));
      break;
    case TL_VLEN:
      TL_TRY(make_vlen(file, type, &file_form, &memory_form));
      break;
    case TL_OPAQUE:
      TL_TRY(make_opaque(type, &file_form, &memory_form));
      break;
    case TL_ENUM:
      TL_TRY(make_enum(type, &file_form, &memory_form));
      break;
    default:
      return TL_ERR_BAD_TYPE;
  }
  TL_TRY(h5t::commit(grp.hdf_grpid.get(), type.name.c_str(), file_form.get()));
  type.hdf_typeid = std::move(file_form);
  type.native_typeid = std::move(memory_form);
  type.committed = true;
  return TL_OK;
}

}  // namespace telvar
