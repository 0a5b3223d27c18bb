// Attributes of an enhanced file.  They live in the tree, in their file
// type, until the next enddef, sync or close writes the changed ones;
// renames and deletions of stored attributes reach the file at once.
#include <cstring>
#include <vector>

#include "libsrc/common/atomic_types.h"
#include "libsrc/common/names.h"
#include "libsrc4/tl4.h"
#include "libsrc4/tl4convert.h"
#include "libsrc4/tl4internal.h"
#include "libsrc4/tl4meta.h"

namespace telvar {
namespace {

// Whether a new value takes more room than the stored one, as the rule of
// data mode sees it; strings and user-defined types, whose size is not
// fixed, always count as growing.
bool grows(int old_type, std::size_t old_len, int new_type, std::size_t new_len) {
  // TL_STRING is atomic but its values are pointers to text of varying length, so it has to be
  // excluded by name.
  auto fixed = [](int xtype) { return is_atomic_type(xtype) && xtype != TL_STRING; };
  if (!fixed(old_type) || !fixed(new_type)) return true;
  // The products are formed in 64 bits so that a large length cannot wrap where size_t is
  // narrower. Three 4-byte ints (12 bytes) replaced by one double (8) do not grow, by two doubles
  // (16) they do; an equal size does not count as growing.
  return static_cast<std::uint64_t>(atomic_type_size(new_type)) * new_len >
         static_cast<std::uint64_t>(atomic_type_size(old_type)) * old_len;
}

// Where a stored attribute lives in the file: the group, or the variable's
// dataset (opened on first need).
[[nodiscard]] int object_of(tl4_group &grp, int varid, hid_t *object) {
  if (varid == TL_GLOBAL) {
    *object = grp.hdf_grpid.get();
    return TL_OK;
  }
  tl4_var *var = grp.var(varid);
  return var ? tl4_open_var_dataset(*var, object) : TL_ERR_NO_VAR;
}

// The stored form of the values: the file type, converted for atomic types,
// copied deeply for strings and user-defined types.
[[nodiscard]] int stored_values(const tl4_file &file, const tl4_att_write &w, tl4_values *out,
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
[[nodiscard]] int check_fill_attribute(const tl4_var &var, const tl4_att_write &w) {
  if (w.file_type != var.xtype) return TL_ERR_INVALID_ARG;
  if (var.created || var.written) return TL_ERR_LATE_FILL;
  if (w.len == 0) return TL_ERR_INVALID_ARG;
  return TL_OK;
}

// The types of a write: both given, a file type the file knows (*type the
// record of a user-defined one), characters and strings only in their own
// type, and in a classic-model file the classic types only.
[[nodiscard]] int check_att_types(const tl4_file &file, const tl4_att_write &w, tl4_type **type) {
  if (w.file_type == TL_NOTYPE || w.memory_type == TL_NOTYPE) return TL_ERR_BAD_TYPE;
  TL_TRY(tl4_find_type(file, w.file_type, type));
  std::size_t size = 0;
  TL_TRY(tl4_get_type_size(file, w.file_type, false, &size));
  if (w.file_type != w.memory_type && (w.file_type == TL_CHAR || w.memory_type == TL_CHAR ||
                                       w.file_type == TL_STRING || w.memory_type == TL_STRING))
    return TL_ERR_CHAR;
  if (file.classic_model() && w.file_type > TL_DOUBLE) return TL_ERR_STRICT_TL3;
  return TL_OK;
}

// The new values of the attribute of that name (appended when it is new),
// to be written at the next write-out.
void store_att(const tl4_file &file, tl4_att_list &list, tl4_att *att, const std::string &name,
               tl4_values values, const tl4_att_write &w, const tl4_type *type) {
  if (att == nullptr) {
    auto added = std::make_unique<tl4_att>();
    added->name = name;
    att = &list.append(std::move(added));
  }
  tl4_release_values(file, att->value);
  att->value = std::move(values);
  att->xtype = w.file_type;
  att->len = w.len;
  att->att_class = type ? type->type_class : 0;
  att->dirty = true;
}

}  // namespace

int tl4_put_att(const tl4_target &t, int varid, const char *name, const tl4_att_write &w) {
  tl4_file &file = t.file;
  tl4_group &grp = t.group;
  if (w.len > 0 && w.values == nullptr) return TL_ERR_INVALID_ARG;
  if (file.read_only) return TL_ERR_READ_ONLY;
  std::string nfc;
  TL_TRY(tl_check_stored_name(name, &nfc));
  tl4_att_list *list = tl4_att_list_of(grp, varid);
  if (list == nullptr) return TL_ERR_NO_VAR;
  // An attribute of the file that the data model has no form for stays.
  if (list->is_omitted(nfc)) return TL_ERR_NAME_IN_USE;
  tl4_att *att = list->find(nfc);
  if (!file.in_define_mode() &&
      (att == nullptr || grows(att->xtype, att->len, w.file_type, w.len))) {
    if (file.classic_model()) return TL_ERR_NOT_IN_DEFINE;
    TL_TRY(tl4_redef(file));
  }
  tl4_type *type = nullptr;
  TL_TRY(check_att_types(file, w, &type));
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
  store_att(file, *list, att, nfc, std::move(values), w, type);
  if (fill_of != nullptr) {
    tl4_release_values(file, fill_of->fill_value);
    fill_of->fill_value = std::move(fill);
  }
  return range_errors ? TL_ERR_RANGE : TL_OK;
}

// Reads and inquiries; values null for an inquiry.
int tl4_get_att(const tl4_target &t, int varid, const char *name, int memory_type, bool is_long,
                int *xtypep, std::size_t *lenp, int *attnump, void *values) {
  std::string key;
  TL_TRY(tl_name_lookup_key(name, &key));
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

int tl4_inq_attname(const tl4_target &t, int varid, int attnum, char *name) {
  tl4_att_list *list = tl4_att_list_of(t.group, varid);
  if (list == nullptr) return TL_ERR_NO_VAR;
  const tl4_att *att = list->at(attnum);
  if (att == nullptr) return TL_ERR_NO_ATT;
  if (name) std::memcpy(name, att->name.c_str(), att->name.size() + 1);
  return TL_OK;
}

namespace {

// A stored attribute is renamed in the file at once, so that neither an
// abort nor a crash before the next sync can lose it.
int rename_att(const tl4_target &t, int varid, const char *name, const char *newname) {
  tl4_file &file = t.file;
  if (file.read_only) return TL_ERR_READ_ONLY;
  std::string nfc, key;
  TL_TRY(tl_check_stored_name(newname, &nfc));
  tl4_att_list *list = tl4_att_list_of(t.group, varid);
  if (list == nullptr) return TL_ERR_NO_VAR;
  if (list->find(nfc) != nullptr || list->is_omitted(nfc)) return TL_ERR_NAME_IN_USE;
  TL_TRY(tl_name_lookup_key(name, &key));
  tl4_att *att = list->find(key);
  if (att == nullptr) return TL_ERR_NO_ATT;
  if (!file.in_define_mode() && file.classic_model() && nfc.size() > att->name.size())
    return TL_ERR_NOT_IN_DEFINE;
  if (att->created) {
    hid_t object = 0;
    TL_TRY(object_of(t.group, varid, &object));
    TL_TRY(tl4_before_change(file));
    TL_TRY(hdf::h5a::rename(object, att->name.c_str(), nfc.c_str()));
  }
  list->rename(*att, nfc);
  return TL_OK;
}

int del_att(const tl4_target &t, int varid, const char *name) {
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
    TL_TRY(tl4_before_change(file));
    TL_TRY(hdf::report_as(TL_ERR_ATT_META, hdf::h5a::remove(object, att->name.c_str())));
  }
  std::unique_ptr<tl4_att> removed = list->remove(*att);
  tl4_release_values(file, removed->value);
  return TL_OK;
}

}  // namespace

int tl4_rename_att(const tl4_target &t, int varid, const char *name, const char *newname) {
  return tl4_gated(t.file, tl4_call_digest(par::Call::rename_att, t.group, varid, name, newname),
                   [&] { return rename_att(t, varid, name, newname); });
}

int tl4_del_att(const tl4_target &t, int varid, const char *name) {
  return tl4_gated(t.file, tl4_call_digest(par::Call::delete_att, t.group, varid, name),
                   [&] { return del_att(t, varid, name); });
}

}  // namespace telvar
