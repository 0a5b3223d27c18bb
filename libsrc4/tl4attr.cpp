// Public attribute calls.  Classic datasets are served by the classic
// engine's attribute operations, chosen by the caller's memory type.  In an
// enhanced file attributes live in the tree, in their file type, until the
// next enddef, sync or close writes the changed ones; renames and deletions
// of stored attributes reach the file at once.
#include <cstring>
#include <vector>

#include "libsrc/common/atomic_types.h"
#include "libsrc/tl3.h"
#include "libsrc4/api/classic_types.h"
#include "libsrc4/api/registry.h"
#include "libsrc4/api/memtypes.h"
#include "libsrc4/tl4.h"
#include "libsrc4/tl4convert.h"
#include "libsrc4/tl4internal.h"
#include "libsrc4/tl4meta.h"
#include "libsrc4/tl4udt.h"

namespace telvar {
namespace {

using hdf::check;

// Whether a new value takes more room than the stored one, as the rule of
// data mode sees it; strings and user-defined types, whose size is not
// fixed, always count as growing.
bool grows(int old_type, std::size_t old_len, int new_type, std::size_t new_len) {
  auto fixed = [](int xtype) { return is_atomic_type(xtype) && xtype != TL_STRING; };
  if (!fixed(old_type) || !fixed(new_type)) return true;
  return static_cast<std::uint64_t>(atomic_type_size(new_type)) * new_len >
         static_cast<std::uint64_t>(atomic_type_size(old_type)) * old_len;
}

// Where a stored attribute lives in the file: the group, or the variable's
// dataset (opened on first need).
int object_of(tl4_group &grp, int varid, hid_t *object) {
  if (varid == TL_GLOBAL) {
    *object = grp.hdf_grpid.get();
    return TL_OK;
  }
  tl4_var *var = grp.var(varid);
  return var ? tl4_open_var_dataset(*var, object) : TL_ERR_NO_VAR;
}

struct AttWrite {
  int file_type = 0;
  int memory_type = 0;
  bool is_long = false;
  std::size_t len = 0;
  const void *values = nullptr;
};

// The stored form of the values: the file type, converted for atomic types,
// copied deeply for strings and user-defined types.
int stored_values(const tl4_file &file, const AttWrite &w, tl4_values *out,
                  std::size_t *range_errors) {
  *range_errors = 0;
  if (w.file_type == w.memory_type && !(w.is_long && w.file_type == TL_INT))
    return tl4_copy_values(file, w.file_type, w.len, w.values, out);
  // A user-defined file type takes the caller's values only in that type.
  if (!tl4_can_convert(w.memory_type, w.file_type)) return TL_ERR_BAD_TYPE;
  std::size_t size = 0;
  TL_TRY(tl4_get_type_size(file, w.file_type, false, &size));
  tl4_values converted;
  converted.xtype = w.file_type;
  converted.bytes.resize(w.len * size);
  const tl4_conversion how{w.memory_type, w.file_type, w.is_long, false, file.classic_model()};
  TL_TRY(tl4_convert_type(w.values, converted.bytes.data(), w.len, how, range_errors));
  converted.count = w.len;
  tl4_release_values(file, *out);
  *out = std::move(converted);
  return TL_OK;
}

// "_FillValue" of a variable is its fill value, which HDF5 fixes when the
// dataset is made.
int check_fill_attribute(const tl4_var &var, const AttWrite &w) {
  if (w.file_type != var.xtype) return TL_ERR_INVALID_ARG;
  if (var.created || var.written) return TL_ERR_LATE_FILL;
  if (w.len == 0) return TL_ERR_INVALID_ARG;
  return TL_OK;
}

int put_att(const EnhancedGroup &t, int varid, const char *name, const AttWrite &w) {
  tl4_file &file = t.file;
  tl4_group &grp = t.group;
  if (w.len > 0 && w.values == nullptr) return TL_ERR_INVALID_ARG;
  if (file.read_only) return TL_ERR_READ_ONLY;
  std::string nfc;
  TL_TRY(tl4_check_name(name, &nfc));
  tl4_att_list *list = tl4_att_list_of(grp, varid);
  if (list == nullptr) return TL_ERR_NO_VAR;
  tl4_att *att = list->find(nfc);
  if (!file.in_define_mode() &&
      (att == nullptr || grows(att->xtype, att->len, w.file_type, w.len))) {
    if (file.classic_model()) return TL_ERR_NOT_IN_DEFINE;
    TL_TRY(tl4_redef(file));
  }
  if (w.file_type == TL_NOTYPE || w.memory_type == TL_NOTYPE) return TL_ERR_BAD_TYPE;
  tl4_type *type = nullptr;
  TL_TRY(tl4_find_type(file, w.file_type, &type));
  std::size_t size = 0;
  TL_TRY(tl4_get_type_size(file, w.file_type, false, &size));
  if (w.file_type != w.memory_type && (w.file_type == TL_CHAR || w.memory_type == TL_CHAR ||
                                       w.file_type == TL_STRING || w.memory_type == TL_STRING))
    return TL_ERR_CHAR;
  if (file.classic_model() && w.file_type > TL_DOUBLE) return TL_ERR_STRICT_TL3;
  tl4_var *fill_of = nullptr;
  if (varid != TL_GLOBAL && nfc == kFillValueAttribute) {
    fill_of = grp.var(varid);
    TL_TRY(check_fill_attribute(*fill_of, w));
  }
  tl4_values values;
  std::size_t range_errors = 0;
  TL_TRY(stored_values(file, w, &values, &range_errors));
  tl4_values fill;
  if (fill_of != nullptr) TL_TRY(tl4_copy_values(file, fill_of->xtype, 1, values.data(), &fill));

  if (att == nullptr) {
    auto added = std::make_unique<tl4_att>();
    added->name = nfc;
    att = &list->append(std::move(added));
  }
  tl4_release_values(file, att->value);
  att->value = std::move(values);
  att->xtype = w.file_type;
  att->len = w.len;
  att->att_class = type ? type->type_class : 0;
  att->dirty = true;
  if (fill_of != nullptr) {
    tl4_release_values(file, fill_of->fill_value);
    fill_of->fill_value = std::move(fill);
  }
  return range_errors ? TL_ERR_RANGE : TL_OK;
}

// Reads and inquiries; values null for an inquiry.
int get_att(const EnhancedGroup &t, int varid, const char *name, int memory_type, bool is_long,
            int *xtypep, std::size_t *lenp, int *attnump, void *values) {
  std::string key;
  TL_TRY(tl4_normalize_name(name, &key));
  tl4_att_list *list = tl4_att_list_of(t.group, varid);
  if (list == nullptr) return TL_ERR_NO_VAR;
  const tl4_att *att = list->find(key);
  if (att == nullptr) return TL_ERR_NO_ATT;
  const int mem = memory_type == TL_NOTYPE ? att->xtype : memory_type;
  if (values && att->len > 0 && (mem == TL_CHAR) != (att->xtype == TL_CHAR)) return TL_ERR_CHAR;
  if (xtypep) *xtypep = att->xtype;
  if (lenp) *lenp = att->len;
  if (attnump) *attnump = att->attnum;
  if (values == nullptr || att->len == 0) return TL_OK;
  const bool long_ints = is_long && mem == TL_INT;
  if (mem == att->xtype && !long_ints)
    return tl4_copy_values_out(t.file, att->xtype, att->len, att->value.data(), values);
  if (!tl4_can_convert(att->xtype, mem)) return TL_ERR_BAD_TYPE;
  std::size_t errors = 0;
  const tl4_conversion how{att->xtype, mem, false, long_ints, t.file.classic_model()};
  TL_TRY(tl4_convert_type(att->value.data(), values, att->len, how, &errors));
  return errors ? TL_ERR_RANGE : TL_OK;
}

int inq_attname(const EnhancedGroup &t, int varid, int attnum, char *name) {
  tl4_att_list *list = tl4_att_list_of(t.group, varid);
  if (list == nullptr) return TL_ERR_NO_VAR;
  const tl4_att *att = list->at(attnum);
  if (att == nullptr) return TL_ERR_NO_ATT;
  if (name) std::memcpy(name, att->name.c_str(), att->name.size() + 1);
  return TL_OK;
}

// A stored attribute is renamed in the file at once, so that neither an
// abort nor a crash before the next sync can lose it.
int rename_att(const EnhancedGroup &t, int varid, const char *name, const char *newname) {
  tl4_file &file = t.file;
  if (file.read_only) return TL_ERR_READ_ONLY;
  std::string nfc, key;
  TL_TRY(tl4_check_name(newname, &nfc));
  tl4_att_list *list = tl4_att_list_of(t.group, varid);
  if (list == nullptr) return TL_ERR_NO_VAR;
  if (list->find(nfc) != nullptr) return TL_ERR_NAME_IN_USE;
  TL_TRY(tl4_normalize_name(name, &key));
  tl4_att *att = list->find(key);
  if (att == nullptr) return TL_ERR_NO_ATT;
  if (!file.in_define_mode() && file.classic_model() && nfc.size() > att->name.size())
    return TL_ERR_NOT_IN_DEFINE;
  if (att->created) {
    hid_t object = 0;
    TL_TRY(object_of(t.group, varid, &object));
    TL_TRY(check(H5Arename(object, att->name.c_str(), nfc.c_str())));
  }
  list->rename(*att, nfc);
  return TL_OK;
}

int del_att(const EnhancedGroup &t, int varid, const char *name) {
  tl4_file &file = t.file;
  if (file.read_only) return TL_ERR_READ_ONLY;
  if (!file.in_define_mode()) {
    if (file.classic_model()) return TL_ERR_NOT_IN_DEFINE;
    TL_TRY(tl4_redef(file));
  }
  tl4_att_list *list = tl4_att_list_of(t.group, varid);
  if (list == nullptr) return TL_ERR_NO_VAR;
  // The name is compared as given.
  tl4_att *att = list->find(name);
  if (att == nullptr) return TL_ERR_NO_ATT;
  if (att->created) {
    hid_t object = 0;
    TL_TRY(object_of(t.group, varid, &object));
    if (H5Adelete(object, att->name.c_str()) < 0) return TL_ERR_ATT_META;
  }
  std::unique_ptr<tl4_att> removed = list->remove(*att);
  tl4_release_values(file, removed->value);
  return TL_OK;
}

int put_att_typed(int tlid, int varid, const char *name, int file_type, int mem_type, int is_long,
                  size_t len, const void *values) {
  if (name == nullptr || std::strlen(name) > TL_MAX_NAME) return TL_ERR_BAD_NAME;
  if (len > 2147483647u) return TL_ERR_INVALID_ARG;
  return route(
      tlid,
      [&](int id) {
        if (mem_type == TL_NOTYPE)
          return tl3::put_att_untyped(id, varid, name, file_type, len, values);
        return with_classic_memory_type(mem_type, is_long, [&](auto tag) {
          using Mem = typename decltype(tag)::type;
          if constexpr (std::is_same_v<Mem, char>)
            return tl3::put_att_text(id, varid, name, len, static_cast<const char *>(values));
          else
            return tl3::put_att<Mem>(id, varid, name, file_type, len,
                                     static_cast<const Mem *>(values));
        });
      },
      [&](const EnhancedGroup &t) {
        // The untyped write takes values in the file type itself.
        const int memory = mem_type == TL_NOTYPE ? file_type : mem_type;
        return put_att(t, varid, name, {file_type, memory, is_long != 0, len, values});
      });
}

int get_att_typed(int tlid, int varid, const char *name, int mem_type, int is_long, void *values) {
  if (name == nullptr) return TL_ERR_BAD_NAME;
  return route(
      tlid,
      [&](int id) {
        if (mem_type == TL_NOTYPE) return tl3::get_att_untyped(id, varid, name, values);
        return with_classic_memory_type(mem_type, is_long, [&](auto tag) {
          using Mem = typename decltype(tag)::type;
          if constexpr (std::is_same_v<Mem, char>)
            return tl3::get_att_text(id, varid, name, static_cast<char *>(values));
          else
            return tl3::get_att<Mem>(id, varid, name, static_cast<Mem *>(values));
        });
      },
      [&](const EnhancedGroup &t) {
        return get_att(t, varid, name, mem_type, is_long != 0, nullptr, nullptr, nullptr, values);
      });
}

int inq_att(int tlid, int varid, const char *name, int *xtypep, size_t *lenp, int *attnump) {
  if (name == nullptr) return TL_ERR_BAD_NAME;
  return route(
      tlid,
      [&](int id) {
        if (attnump) return tl3::inq_attid(id, varid, name, attnump);
        return tl3::inq_att(id, varid, name, xtypep, lenp);
      },
      [&](const EnhancedGroup &t) {
        return get_att(t, varid, name, TL_NOTYPE, false, xtypep, lenp, attnump, nullptr);
      });
}

// The file of an enhanced dataset of the full model.
int full_model_file(int tlid, const tl4_file **file) {
  return route(tlid, not_tl4, [&](const EnhancedGroup &t) {
    if (t.file.classic_model()) return TL_ERR_STRICT_TL3;
    *file = &t.file;
    return TL_OK;
  });
}

// A type of grp or of its descendants (depth first) of that name, equal to
// the source type; *found 0 when none is.
int equal_type_within(const tl4_group &grp, const tl4_file &src, const tl4_type &type, int *found) {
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
int find_equal_type(int tlid_in, int xtype, int tlid_out, int *out_type) {
  if (xtype <= TL_NOTYPE) return TL_ERR_INVALID_ARG;
  if (is_atomic_type(xtype)) {
    *out_type = xtype;
    return TL_OK;
  }
  const tl4_file *src = nullptr;
  TL_TRY(full_model_file(tlid_in, &src));
  const tl4_type *type = tl4_find_type_by_id(*src, xtype);
  if (type == nullptr) return TL_ERR_INVALID_ARG;
  return route(tlid_out, not_tl4, [&](const EnhancedGroup &t) {
    if (t.file.classic_model()) return TL_ERR_STRICT_TL3;
    int found = 0;
    TL_TRY(equal_type_within(t.group, *src, *type, &found));
    for (const tl4_group *up = t.group.parent; up != nullptr && found == 0; up = up->parent) {
      const tl4_type *same = up->type_by_name.find(type->name, nullptr);
      bool equal = false;
      if (same != nullptr) TL_TRY(tl4_types_equal(*src, xtype, t.file, same->tl_typeid, &equal));
      if (equal) found = same->tl_typeid;
    }
    if (found == 0) return TL_ERR_BAD_TYPE;
    *out_type = found;
    return TL_OK;
  });
}

// Values of a user-defined type move in the source's memory layout, which
// the destination type shares; what they point to is released after.
int copy_user_att(int tlid_in, int varid_in, const char *name, int type, size_t len, int tlid_out,
                  int varid_out) {
  int out_type = 0;
  TL_TRY(find_equal_type(tlid_in, type, tlid_out, &out_type));
  const tl4_file *src = nullptr;
  TL_TRY(full_model_file(tlid_in, &src));
  std::size_t size = 0;
  TL_TRY(tl4_get_type_size(*src, type, false, &size));
  std::vector<unsigned char> buffer(len * size);
  TL_TRY(tl_get_att(tlid_in, varid_in, name, buffer.data()));
  const int status = tl_put_att(tlid_out, varid_out, name, out_type, len, buffer.data());
  tl4_release_nested(*src, type, len, buffer.data());
  return status;
}

// Built on the public calls, so it works between any two open datasets.
int copy_att(int tlid_in, int varid_in, const char *name, int tlid_out, int varid_out) {
  int type = 0;
  size_t len = 0;
  TL_TRY(tl_inq_att(tlid_in, varid_in, name, &type, &len));
  if (tlid_in == tlid_out && varid_in == varid_out) return TL_OK;
  if (type < TL_STRING) {
    std::vector<unsigned char> buffer(len * atomic_type_size(type));
    TL_TRY(tl_get_att(tlid_in, varid_in, name, buffer.data()));
    return tl_put_att(tlid_out, varid_out, name, type, len, buffer.data());
  }
  if (type == TL_STRING) {
    std::vector<char *> strings(len, nullptr);
    TL_TRY(tl_get_att_string(tlid_in, varid_in, name, strings.data()));
    const int status = tl_put_att_string(tlid_out, varid_out, name, len,
                                         const_cast<const char **>(strings.data()));
    tl_free_string(len, strings.data());
    return status;
  }
  return copy_user_att(tlid_in, varid_in, name, type, len, tlid_out, varid_out);
}

}  // namespace
}  // namespace telvar

using namespace telvar;

// ---------------------------------------------------------------------------
// The typed families, one member per memory type.
// ---------------------------------------------------------------------------
#define TL_ATT_NUMERIC_CALLS(suffix, PUT_PTR, GET_PTR, code, is_long, refuses_notype)          \
  TL_API int tl_put_att_##suffix(int tlid, int varid, const char *name, int xtype, size_t len, \
                                 PUT_PTR op) {                                                 \
    if (refuses_notype && xtype == TL_NOTYPE) return TL_ERR_BAD_TYPE;                          \
    TL_FORWARD(put_att_typed(tlid, varid, name, xtype, code, is_long, len, op));               \
  }                                                                                            \
  TL_API int tl_get_att_##suffix(int tlid, int varid, const char *name, GET_PTR ip) {          \
    TL_FORWARD(get_att_typed(tlid, varid, name, code, is_long, ip));                           \
  }

#define TL_ATT_TEXT_CALLS(suffix, PUT_PTR, GET_PTR, code, is_long, refuses_notype)                \
  TL_API int tl_put_att_##suffix(int tlid, int varid, const char *name, size_t len, PUT_PTR op) { \
    TL_FORWARD(put_att_typed(tlid, varid, name, code, code, is_long, len, op));                   \
  }                                                                                               \
  TL_API int tl_get_att_##suffix(int tlid, int varid, const char *name, GET_PTR ip) {             \
    TL_FORWARD(get_att_typed(tlid, varid, name, code, is_long, ip));                              \
  }

TL_TEXT_MEMORY_TYPES(TL_ATT_TEXT_CALLS)
TL_NUMERIC_MEMORY_TYPES(TL_ATT_NUMERIC_CALLS)

TL_API int tl_put_att(int tlid, int varid, const char *name, int xtype, size_t len,
                      const void *op) {
  TL_FORWARD(put_att_typed(tlid, varid, name, xtype, TL_NOTYPE, 0, len, op));
}
TL_API int tl_get_att(int tlid, int varid, const char *name, void *ip) {
  TL_FORWARD(get_att_typed(tlid, varid, name, TL_NOTYPE, 0, ip));
}

// ---------------------------------------------------------------------------
// Inquiries, copy, rename, delete
// ---------------------------------------------------------------------------

TL_API int tl_inq_att(int tlid, int varid, const char *name, int *xtypep, size_t *lenp) {
  TL_FORWARD(inq_att(tlid, varid, name, xtypep, lenp, nullptr));
}
TL_API int tl_inq_atttype(int tlid, int varid, const char *name, int *xtypep) {
  return tl_inq_att(tlid, varid, name, xtypep, nullptr);
}
TL_API int tl_inq_attlen(int tlid, int varid, const char *name, size_t *lenp) {
  return tl_inq_att(tlid, varid, name, nullptr, lenp);
}
TL_API int tl_inq_attid(int tlid, int varid, const char *name, int *attnump) {
  TL_FORWARD(inq_att(tlid, varid, name, nullptr, nullptr, attnump));
}
TL_API int tl_inq_attname(int tlid, int varid, int attnum, char *name) {
  TL_FORWARD(route(
      tlid, [&](int id) { return tl3::inq_attname(id, varid, attnum, name); },
      [&](const EnhancedGroup &t) { return inq_attname(t, varid, attnum, name); }));
}
TL_API int tl_copy_att(int tlid_in, int varid_in, const char *name, int tlid_out, int varid_out) {
  TL_FORWARD(copy_att(tlid_in, varid_in, name, tlid_out, varid_out));
}
TL_API int tl_rename_att(int tlid, int varid, const char *name, const char *newname) {
  if (name == nullptr || newname == nullptr) return TL_ERR_INVALID_ARG;
  if (std::strlen(newname) > TL_MAX_NAME) return TL_ERR_MAX_NAME;
  TL_FORWARD(route(
      tlid, [&](int id) { return tl3::rename_att(id, varid, name, newname); },
      [&](const EnhancedGroup &t) { return rename_att(t, varid, name, newname); }));
}
TL_API int tl_del_att(int tlid, int varid, const char *name) {
  if (name == nullptr) return TL_ERR_INVALID_ARG;
  TL_FORWARD(route(
      tlid, [&](int id) { return tl3::del_att(id, varid, name); },
      [&](const EnhancedGroup &t) { return del_att(t, varid, name); }));
}
