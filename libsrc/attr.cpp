// Attribute records and lists, and the classic attribute operations.
//
// An attribute's value is kept in external form (big-endian, padded to 4
// bytes): values are converted once, when written, so header writes and
// attribute copies are plain byte copies.
#include <cstring>

#include "libsrc/common/atomic_types.h"
#include "libsrc/records.h"
#include "libsrc/tl3internal.h"
#include "libsrc/tlx.h"

namespace telvar {

// Takes over the name and starts with a zeroed value of the full external size. That size includes
// the padding: 3 shorts need 6 bytes, so xsz is 8.
std::unique_ptr<TL_attr> tl_attr_new_from_string(TL_string_ptr name, int type, std::size_t nelems) {
  auto attr = std::make_unique<TL_attr>();
  attr->name = std::move(name);
  attr->type = type;
  attr->nelems = nelems;
  attr->xsz = tlx_len_TL_attr(type, nelems);
  attr->xvalue.assign(attr->xsz, 0);
  return attr;
}

// The record is named by the key that tl_lookup_key makes from the name, not by the caller's own
// spelling.
std::unique_ptr<TL_attr> tl_attr_new(const char *name, int type, std::size_t nelems) {
  const std::string nfc = tl_lookup_key(name);
  return tl_attr_new_from_string(tl_string_new(nfc.size(), nfc), type, nelems);
}

// A deep copy: the new record has its own name and value bytes, so it stays valid when the source
// is replaced or deleted. The source must have a name, since it is dereferenced.
std::unique_ptr<TL_attr> tl_attr_dup(const TL_attr &src) {
  auto attr = std::make_unique<TL_attr>();
  attr->xsz = src.xsz;
  attr->name = std::make_unique<TL_string>(*src.name);
  attr->type = src.type;
  attr->nelems = src.nelems;
  attr->xvalue = src.xvalue;
  return attr;
}

int tl_attrarray_find(const TL_attrarray &list, const char *name) { return list.find(name); }

TL_attrarray tl_attrarray_dup(const TL_attrarray &src) {
  TL_attrarray copy;
  copy.reserve(src.nelems());
  for (const auto &attr : src.value) copy.append(tl_attr_dup(*attr));
  return copy;
}

// ---------------------------------------------------------------------------
// Classic attribute operations
// ---------------------------------------------------------------------------
namespace tl3 {

namespace {

// The writable dataset and the attribute list that varid names.
[[nodiscard]] int writable_list(int id, int varid, TL **tlp, TL_attrarray **listp) {
  TL_TRY(find_classic_dataset(id, tlp));
  // Tested before varid is looked at, so a read-only dataset answers TL_ERR_READ_ONLY even for a
  // variable that does not exist.
  if (TL_readonly(**tlp)) return TL_ERR_READ_ONLY;
  *listp = tl_attrs_of(**tlp, varid);
  return *listp ? TL_OK : TL_ERR_NO_VAR;
}

// A null values pointer passes only with n == 0. The type must already be known to be classic,
// because the external size is computed from it.
[[nodiscard]] int check_count(int type, std::size_t n, const void *values) {
  if (n > static_cast<std::size_t>(X_INT_MAX) || (n > 0 && values == nullptr))
    return TL_ERR_INVALID_ARG;
  // A count within the first limit can still be too large in bytes, since the size grows with the
  // width of the type.
  if (tlx_len_TL_attr(type, n) > X_SIZE_MAX) return TL_ERR_INVALID_ARG;
  return TL_OK;
}

// Where a write will put its attribute: over an existing one in place
// (data mode, value no larger), in place of it (define mode), or appended.
struct WriteTarget {
  int slot = -1;          // existing attribute, or -1
  bool in_place = false;  // rewrite the existing record's value
};

// Sizes are compared in padded external bytes, not in elements or types. In data mode an attribute
// of 3 shorts (8 bytes) can be overwritten by 2 ints or 1 double, but 3 ints (12 bytes) answer
// TL_ERR_NOT_IN_DEFINE.
[[nodiscard]] int choose_target(const TL &tl, const TL_attrarray &list, const char *name,
                                std::size_t new_xsz, WriteTarget *target) {
  target->slot = tl_attrarray_find(list, name);
  if (target->slot >= 0) {
    // in_place stays false here, so define mode builds a new record for the old slot and its size
    // is free to grow.
    if (TL_indef(tl)) return TL_OK;
    if (new_xsz > list.elem(target->slot)->xsz) return TL_ERR_NOT_IN_DEFINE;
    target->in_place = true;
    return TL_OK;
  }
  if (!TL_indef(tl)) return TL_ERR_NOT_IN_DEFINE;
  // Only an append can meet this limit; replacing an attribute in a full list has already returned
  // above.
  if (list.nelems() >= TL_MAX_ATTRS) return TL_ERR_MAX_ATTS;
  return TL_OK;
}

// Sets an attribute's type and count, with a value buffer of the matching
// external size; encode fills it.
template <class Encode>
[[nodiscard]] int store_value(TL_attr &attr, int type, std::size_t n, Encode encode) {
  attr.type = type;
  attr.nelems = n;
  attr.xsz = tlx_len_TL_attr(type, n);
  attr.xvalue.resize(attr.xsz);
  // An empty attribute has no bytes to encode, and its values pointer may be null, so encode is
  // not called.
  if (n == 0) return TL_OK;
  // The encoder gets the address of this local pointer and may advance it without disturbing the
  // record's buffer.
  void *cursor = attr.xvalue.data();
  return encode(&cursor);
}

// Puts a new attribute where the target says: over the old one, or last.
void place(TL_attrarray &list, const WriteTarget &target, std::unique_ptr<TL_attr> attr) {
  // Replacing keeps the slot, so the attribute keeps the number that inq_attid reports.
  if (target.slot >= 0)
    list.replace(static_cast<std::size_t>(target.slot), std::move(attr));
  else
    list.append(std::move(attr));
}

// Carries out what choose_target decided. A new record is placed in the list whatever status the
// encoder gives, so a caller can receive an error from the conversion and still find the attribute
// stored.
template <class Encode>
[[nodiscard]] int write_attribute(TL &tl, TL_attrarray &list, const WriteTarget &target,
                                  const char *name, int type, std::size_t n, Encode encode) {
  touch_definitions(tl);
  if (target.in_place) {
    const int status = store_value(*list.elem(target.slot), type, n, encode);
    // Set even when encoding fails, because type, count and size in the record have already
    // changed by then.
    tl.flags |= TL_HEADER_DIRTY;
    return status;
  }
  auto attr = tl_attr_new(name, type, n);
  const int status = store_value(*attr, type, n, encode);
  place(list, target, std::move(attr));
  return status;
}

// The record handed back still belongs to the list, so the pointer must not be used after that
// slot is replaced or erased. A null name is answered like an unknown one.
[[nodiscard]] int lookup_attr(int id, int varid, const char *name, TL **tlp, TL_attr **attrp) {
  TL_TRY(find_classic_dataset(id, tlp));
  TL_attrarray *list = tl_attrs_of(**tlp, varid);
  if (list == nullptr) return TL_ERR_NO_VAR;
  if (name == nullptr) return TL_ERR_NO_ATT;
  const int slot = tl_attrarray_find(*list, name);
  if (slot < 0) return TL_ERR_NO_ATT;
  *attrp = list->elem(slot);
  return TL_OK;
}

}  // namespace

template <class Mem>
int put_att(int id, int varid, const char *name, int xtype, std::size_t n, const Mem *values) {
  TL *tl = nullptr;
  TL_attrarray *list = nullptr;
  TL_TRY(writable_list(id, varid, &tl, &list));
  if (!is_classic_type(xtype)) return TL_ERR_BAD_TYPE;
  // Numbers are not converted to characters; text is written through put_att_text.
  if (xtype == TL_CHAR) return TL_ERR_CHAR;
  TL_TRY(check_count(xtype, n, values));
  if (name == nullptr) return TL_ERR_BAD_NAME;
  WriteTarget target;
  TL_TRY(choose_target(*tl, *list, name, tlx_len_TL_attr(xtype, n), &target));
  // An in-place write has matched a name already in the list, so only a new or replacing record
  // has its name checked.
  if (!target.in_place) TL_TRY(tl_check_name(name));
  return write_attribute(*tl, *list, target, name, xtype, n, [&](void **cursor) {
    return tlx_pad_putn_I<Mem>(cursor, n, values, xtype);
  });
}

int put_att_text(int id, int varid, const char *name, std::size_t n, const char *chars) {
  TL *tl = nullptr;
  TL_attrarray *list = nullptr;
  TL_TRY(writable_list(id, varid, &tl, &list));
  // Unlike put_att, this checks the name first, even when an existing attribute will be
  // overwritten.
  TL_TRY(tl_check_name(name));
  TL_TRY(check_count(TL_CHAR, n, chars));
  WriteTarget target;
  TL_TRY(choose_target(*tl, *list, name, tlx_len_TL_attr(TL_CHAR, n), &target));
  return write_attribute(*tl, *list, target, name, TL_CHAR, n,
                         [&](void **cursor) { return tlx_pad_putn_text(cursor, n, chars); });
}

template <class Mem>
int get_att(int id, int varid, const char *name, Mem *values) {
  TL *tl = nullptr;
  TL_attr *attr = nullptr;
  TL_TRY(lookup_attr(id, varid, name, &tl, &attr));
  // Comes before the type and pointer tests, so reading an empty attribute succeeds for any stored
  // type and with a null buffer.
  if (attr->nelems == 0) return TL_OK;
  if (attr->type == TL_CHAR) return TL_ERR_CHAR;
  if (values == nullptr) return TL_ERR_INVALID_ARG;
  const void *cursor = attr->xvalue.data();
  return tlx_pad_getn_I<Mem>(&cursor, attr->nelems, values, attr->type);
}

int get_att_text(int id, int varid, const char *name, char *chars) {
  TL *tl = nullptr;
  TL_attr *attr = nullptr;
  TL_TRY(lookup_attr(id, varid, name, &tl, &attr));
  if (attr->nelems == 0) return TL_OK;
  if (attr->type != TL_CHAR) return TL_ERR_CHAR;
  if (chars == nullptr) return TL_ERR_INVALID_ARG;
  const void *cursor = attr->xvalue.data();
  return tlx_pad_getn_text(&cursor, attr->nelems, chars);
}

#define TL3_ATTR_INSTANTIATE(suffix, Mem)                                           \
  template int put_att<Mem>(int, int, const char *, int, std::size_t, const Mem *); \
  template int get_att<Mem>(int, int, const char *, Mem *);
// The template bodies are visible only in this source file, so each memory type that other files
// use must be instantiated here.
TL_CLASSIC_NUMERIC_MEMORY_TYPES(TL3_ATTR_INSTANTIATE)
#undef TL3_ATTR_INSTANTIATE

int put_att_untyped(int id, int varid, const char *name, int xtype, std::size_t n,
                    const void *values) {
  return visit_classic_type(xtype, [&](auto atomic) {
    using Mem = typename decltype(atomic)::type;
    // The choice is made at compile time, so put_att is not instantiated for char.
    if constexpr (decltype(atomic)::is_char)
      return put_att_text(id, varid, name, n, static_cast<const char *>(values));
    else
      return put_att(id, varid, name, xtype, n, static_cast<const Mem *>(values));
  });
}

// The stored type decides how the buffer is filled: it must hold nelems values of that type, which
// the caller can learn from inq_att.
int get_att_untyped(int id, int varid, const char *name, void *values) {
  int type = 0;
  TL_TRY(inq_att(id, varid, name, &type, nullptr));
  return visit_classic_type(type, [&](auto atomic) {
    using Mem = typename decltype(atomic)::type;
    if constexpr (decltype(atomic)::is_char)
      return get_att_text(id, varid, name, static_cast<char *>(values));
    else
      return get_att(id, varid, name, static_cast<Mem *>(values));
  });
}

int inq_att(int id, int varid, const char *name, int *typep, std::size_t *lenp) {
  TL *tl = nullptr;
  TL_attr *attr = nullptr;
  TL_TRY(lookup_attr(id, varid, name, &tl, &attr));
  if (typep) *typep = attr->type;
  if (lenp) *lenp = attr->nelems;
  return TL_OK;
}

int inq_attid(int id, int varid, const char *name, int *attnump) {
  TL *tl = nullptr;
  TL_TRY(find_classic_dataset(id, &tl));
  const TL_attrarray *list = tl_attrs_of(*tl, varid);
  if (list == nullptr) return TL_ERR_NO_VAR;
  const int slot = name ? tl_attrarray_find(*list, name) : -1;
  if (slot < 0) return TL_ERR_NO_ATT;
  if (attnump) *attnump = slot;
  return TL_OK;
}

int inq_attname(int id, int varid, int attnum, char *name) {
  TL *tl = nullptr;
  TL_TRY(find_classic_dataset(id, &tl));
  const TL_attrarray *list = tl_attrs_of(*tl, varid);
  if (list == nullptr) return TL_ERR_NO_VAR;
  const TL_attr *attr = list->elem(attnum);
  if (attr == nullptr) return TL_ERR_NO_ATT;
  // No buffer size is passed, so the caller must provide room for the longest name.
  if (name) copy_name_out(*attr->name, name);
  return TL_OK;
}

int rename_att(int id, int varid, const char *name, const char *newname) {
  TL *tl = nullptr;
  TL_attrarray *list = nullptr;
  TL_TRY(writable_list(id, varid, &tl, &list));
  TL_TRY(tl_check_name(newname));
  const int slot = name ? tl_attrarray_find(*list, name) : -1;
  if (slot < 0) return TL_ERR_NO_ATT;
  // Declared outside the call because key may point into it; it must live until rename_record
  // returns.
  std::string storage;
  const std::string_view key = tl_lookup_view(newname, storage);
  // The attribute being renamed is still in the list, so a new name with the same key as its
  // present one is also refused.
  if (list->find_key(key) >= 0) return TL_ERR_NAME_IN_USE;
  touch_definitions(*tl);
  return rename_record(*tl, *list, static_cast<std::size_t>(slot), key);
}

// Copies the external bytes without converting them, so type, count and value arrive unchanged.
// The size rule of choose_target applies: in data mode the target must already have the attribute,
// at least as large as the source.
int copy_att(int id_in, int varid_in, const char *name, int id_out, int varid_out) {
  TL *source_tl = nullptr;
  TL_attr *source = nullptr;
  TL_TRY(lookup_attr(id_in, varid_in, name, &source_tl, &source));
  TL *tl = nullptr;
  TL_attrarray *list = nullptr;
  TL_TRY(writable_list(id_out, varid_out, &tl, &list));
  WriteTarget target;
  TL_TRY(choose_target(*tl, *list, name, source->xsz, &target));
  touch_definitions(*tl);
  // The copy is made before anything is replaced: source and target may be
  // the same attribute.
  auto copy = tl_attr_dup(*source);
  if (target.in_place) {
    TL_attr &existing = *list->elem(target.slot);
    existing.xsz = copy->xsz;
    existing.type = copy->type;
    existing.nelems = copy->nelems;
    existing.xvalue = std::move(copy->xvalue);
    tl->flags |= TL_HEADER_DIRTY;
    return TL_OK;
  }
  auto attr = tl_attr_new(name, copy->type, copy->nelems);
  // tl_attr_new has computed the same xsz from the same type and count, so the moved bytes fit the
  // record.
  attr->xvalue = std::move(copy->xvalue);
  place(*list, target, std::move(attr));
  return TL_OK;
}

int del_att(int id, int varid, const char *name) {
  TL *tl = nullptr;
  TL_TRY(find_classic_dataset(id, &tl));
  // Deleting has no data-mode form, unlike overwriting, and this is tested before varid and name.
  if (!TL_indef(*tl)) return TL_ERR_NOT_IN_DEFINE;
  TL_attrarray *list = tl_attrs_of(*tl, varid);
  if (list == nullptr) return TL_ERR_NO_VAR;
  const int slot = name ? tl_attrarray_find(*list, name) : -1;
  if (slot < 0) return TL_ERR_NO_ATT;
  touch_definitions(*tl);
  list->erase(static_cast<std::size_t>(slot));
  return TL_OK;
}

}  // namespace tl3
}  // namespace telvar
