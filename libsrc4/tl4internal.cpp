// The enhanced tree: adding records, lookups, names and owned values.
#include "libsrc4/tl4internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "libsrc/common/atomic_types.h"
#include "libsrc/common/names.h"
#include "libsrc4/tl4data.h"

namespace telvar {

// The function-local static is built on the first call, and C++ makes that initialisation
// thread-safe. Callers get a reference to the one object, so a change made through it is seen by
// every later caller.
tl4_chunk_cache &tl4_default_chunk_cache() {
  static tl4_chunk_cache cache;
  return cache;
}

// ---------------------------------------------------------------------------
// Attribute lists
// ---------------------------------------------------------------------------

tl4_att *tl4_att_list::at(int attnum) const {
  // The sign test comes first because a negative attnum cast to std::size_t would turn into a huge
  // index.
  if (attnum < 0 || static_cast<std::size_t>(attnum) >= items_.size()) return nullptr;
  return items_[static_cast<std::size_t>(attnum)].get();
}

// Short lists are scanned in order and longer ones use the index. The scan returns the first of
// several equal names, and build_index keeps the first one too, so crossing the threshold does not
// change the answer.
tl4_att *tl4_att_list::find(std::string_view name) const {
  if (indexed_) return by_name_.find(name, nullptr);
  for (const auto &att : items_)
    if (att->name == name) return att.get();
  return nullptr;
}

// Fills the index from the list order, skipping names already present so the earliest attribute of
// a name wins. Once indexed_ is set, append, rename and remove must each keep by_name_ in step
// with items_.
void tl4_att_list::build_index() {
  by_name_.reserve(items_.size());
  for (const auto &att : items_)
    if (!by_name_.contains(att->name)) by_name_.set(att->name, att.get());
  indexed_ = true;
}

// Takes ownership and numbers the attribute by its position, so attnum equals its index in items_.
// The returned reference stays good when items_ grows, because the vector holds pointers and not
// the attributes themselves.
tl4_att &tl4_att_list::append(std::unique_ptr<tl4_att> att) {
  att->attnum = static_cast<int>(items_.size());
  tl4_att &added = *att;
  items_.push_back(std::move(att));
  if (indexed_) {
    if (!by_name_.contains(added.name)) by_name_.set(added.name, &added);
  } else if (items_.size() > kSearchedLength) {
    // Runs after the push_back, so the new attribute is indexed along with the earlier ones.
    build_index();
  }
  return added;
}

void tl4_att_list::rename(tl4_att &att, std::string name) {
  if (!indexed_) {
    att.name = std::move(name);
    return;
  }
  // The old entry has to go while att.name still holds the old key; after the assignment below
  // that key is lost.
  by_name_.erase_if(att.name, &att);
  att.name = std::move(name);
  by_name_.set(att.name, &att);
}

// Hands ownership to the caller and closes the gap. The attribute must belong to this list, since
// its attnum is used directly as the position to erase.
std::unique_ptr<tl4_att> tl4_att_list::remove(tl4_att &att) {
  const auto at = items_.begin() + att.attnum;
  std::unique_ptr<tl4_att> removed = std::move(*at);
  items_.erase(at);
  // Everything behind the gap moved down one place. Removing attnum 1 of four leaves the former 2
  // and 3 at positions 1 and 2, and they are renumbered to match.
  for (std::size_t i = static_cast<std::size_t>(removed->attnum); i < items_.size(); ++i)
    items_[i]->attnum = static_cast<int>(i);
  if (!indexed_) return removed;
  by_name_.erase_if(removed->name, removed.get());
  // A file read in may hold two attributes of one name; the first left
  // takes over the index.
  for (const auto &other : items_)
    if (other->name == removed->name) {
      by_name_.set(other->name, other.get());
      break;
    }
  return removed;
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

namespace {

// Frees the strings and variable-length data held by attributes and fill values throughout the
// subtree. It looks up user types through the file, so it has to run while the type records still
// exist.
void release_group_values(const tl4_file &file, tl4_group &grp) {
  for (auto &child : grp.children) release_group_values(file, *child);
  for (const auto &att : grp.att.items()) tl4_release_values(file, att->value);
  for (auto &var : grp.vars) {
    for (const auto &att : var->att.items()) tl4_release_values(file, att->value);
    tl4_release_values(file, var->fill_value);
  }
}

// Closes every identifier of the tree in an order HDF5 accepts: datasets
// and types before the groups that hold them.
void close_group_ids(tl4_group &grp) {
  // Recursing first means a child's identifiers are closed before the group that contains it.
  for (auto &child : grp.children) close_group_ids(*child);
  for (auto &var : grp.vars) (void)var->hdf_datasetid.close();
  for (auto &dim : grp.dims) (void)dim->own_scale.close();
  for (auto &type : grp.types) {
    (void)type->hdf_typeid.close();
    (void)type->native_typeid.close();
  }
  (void)grp.hdf_grpid.close();
}

}  // namespace

tl4_file::~tl4_file() {
  tl4_forget_records(*this);
  if (root_grp) {
    // Nested values are released while every type they refer to is known.
    release_group_values(*this, *root_grp);
    // Comes after the values are released and before the members are destroyed, so the closing
    // order is set here and not by the order of member destruction.
    close_group_ids(*root_grp);
  }
}

// Builds a file record that already has its root group. The root has no parent, which is how
// tl4_is_root recognises it and where the upward walk of tl4_is_within ends.
std::unique_ptr<tl4_file> tl4_add_file_info(const char *path, int mode) {
  auto file = std::make_unique<tl4_file>();
  file->path = path;
  file->mode = mode;
  file->root_grp = std::make_unique<tl4_group>();
  tl4_group &root = *file->root_grp;
  root.info = file.get();
  root.name.assign(1, '/');  // a literal here trips a false -Wrestrict of GCC 12 at -O3
  root.grp_id = file->next_grp_id++;
  // Each new group takes the next id and is pushed here in the same step, because tl4_search_group
  // uses the id as an index into this vector.
  file->groups_by_id.push_back(&root);
  return file;
}

// The id limit is tested before anything is created, so a refusal leaves the tree unchanged and
// *out unset. The parent owns the new group; groups_by_id and child_by_name only point to it.
int tl4_add_group(tl4_group &parent, std::string name, tl4_group **out) {
  tl4_file &file = *parent.info;
  // Group ids fill the low 16 bits of a tlid; one more would not fit.
  if (file.next_grp_id > TL4_MAX_GROUP_ID) return TL_ERR_MAX_GROUPS;
  auto grp = std::make_unique<tl4_group>();
  grp->parent = &parent;
  grp->info = &file;
  grp->name = std::move(name);
  grp->grp_id = file.next_grp_id;
  file.groups_by_id.push_back(grp.get());
  ++file.next_grp_id;
  tl4_group *added = grp.get();
  parent.children.push_back(std::move(grp));
  // If two children share a name, the first keeps the index entry and the later one is still
  // reachable by id.
  if (!parent.child_by_name.contains(added->name)) parent.child_by_name.set(added->name, added);
  *out = added;
  return TL_OK;
}

// The varid is the number of variables before the push, so it matches the position in grp.vars.
// The name is not checked for clashes here: a duplicate is added, but the earlier variable stays
// the one found by name.
tl4_var &tl4_add_var(tl4_group &grp, std::string name) {
  auto var = std::make_unique<tl4_var>();
  var->name = std::move(name);
  var->varid = grp.nvars();
  var->group = &grp;
  tl4_var &added = *var;
  grp.vars.push_back(std::move(var));
  if (!grp.var_by_name.contains(added.name)) grp.var_by_name.set(added.name, &added);
  return added;
}

// The caller chooses the dimid. With index false the dimension is owned by the group and found by
// name, but tl4_find_dim cannot find it because that goes through dims_by_id.
tl4_dim &tl4_add_dim(tl4_group &grp, std::string name, int dimid, bool index) {
  auto dim = std::make_unique<tl4_dim>();
  dim->name = std::move(name);
  dim->dimid = dimid;
  dim->group = &grp;
  tl4_dim &added = *dim;
  grp.dims.push_back(std::move(dim));
  // Unlike groups, variables and types, a later dimension of the same name replaces the earlier
  // one in the index.
  grp.dim_by_name.set(added.name, &added);
  if (index) grp.info->dims_by_id[dimid] = &added;
  return added;
}

// Type ids come from a counter of the file, not of the group, so a type can be looked up by id
// from anywhere in the tree.
tl4_type &tl4_add_type(tl4_group &grp, std::string name, int type_class) {
  tl4_file &file = *grp.info;
  auto type = std::make_unique<tl4_type>();
  type->name = std::move(name);
  type->type_class = type_class;
  type->tl_typeid = file.next_type_id++;
  type->group = &grp;
  tl4_type &added = *type;
  grp.types.push_back(std::move(type));
  // A type another writer stored without a name is found by id only.
  if (!added.name.empty() && !grp.type_by_name.contains(added.name))
    grp.type_by_name.set(added.name, &added);
  file.types_by_id[added.tl_typeid] = &added;
  return added;
}

// HDF5 requires a dataset's extent to be changed collectively, so one unlimited dimension is
// enough to select collective access. Entries of var.dim may be null and are skipped.
void tl4_default_par_access(tl4_var &var) {
  const bool unlimited = std::any_of(var.dim.begin(), var.dim.end(),
                                     [](const tl4_dim *d) { return d != nullptr && d->unlimited; });
  var.parallel_access = unlimited ? TL_COLLECTIVE : TL_INDEPENDENT;
}

void tl4_rename_var_record(tl4_var &var, std::string name) {
  tl4_group &grp = *var.group;
  // Erased under the old name before var.name changes. The new name is indexed only if no other
  // variable holds it.
  grp.var_by_name.erase_if(var.name, &var);
  var.name = std::move(name);
  if (!grp.var_by_name.contains(var.name)) grp.var_by_name.set(var.name, &var);
}

void tl4_rename_dim_record(tl4_dim &dim, std::string name) {
  tl4_group &grp = *dim.group;
  grp.dim_by_name.erase_if(dim.name, &dim);
  dim.name = std::move(name);
  grp.dim_by_name.set(dim.name, &dim);
}

// ---------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------

tl4_group *tl4_search_group(tl4_file &file, int grp_id) {
  if (grp_id < 0 || static_cast<std::size_t>(grp_id) >= file.groups_by_id.size()) return nullptr;
  return file.groups_by_id[static_cast<std::size_t>(grp_id)];
}

int tl4_group_id(const tl4_group &group) { return group.grp_id; }
bool tl4_is_root(const tl4_group &group) { return group.parent == nullptr; }

// A group counts as within itself, since the walk up the parents starts at grp.
bool tl4_is_within(const tl4_group &grp, const tl4_group &anc) {
  for (const tl4_group *g = &grp; g != nullptr; g = g->parent)
    if (g == &anc) return true;
  return false;
}

// A dimension is visible from its own group and the groups below it. One defined in /a is found
// from /a/b, but from /c it gives TL_ERR_BAD_DIM although the id exists. On failure the outputs
// are not written.
int tl4_find_dim(tl4_group &grp, int dimid, tl4_dim **dim, tl4_group **dim_grp) {
  const auto it = grp.info->dims_by_id.find(dimid);
  if (it == grp.info->dims_by_id.end() || !tl4_is_within(grp, *it->second->group))
    return TL_ERR_BAD_DIM;
  *dim = it->second;
  if (dim_grp) *dim_grp = it->second->group;
  return TL_OK;
}

tl4_type *tl4_find_type_by_id(const tl4_file &file, int xtype) {
  const auto it = file.types_by_id.find(xtype);
  return it == file.types_by_id.end() ? nullptr : it->second;
}

// An atomic type succeeds with *type set to null, so TL_OK alone does not mean there is a record
// to use. A negative id returns before *type is touched.
int tl4_find_type(const tl4_file &file, int xtype, tl4_type **type) {
  if (xtype < 0) return TL_ERR_INVALID_ARG;
  *type = nullptr;
  if (xtype <= TL_LAST_ATOMIC) return TL_OK;
  *type = tl4_find_type_by_id(file, xtype);
  return *type ? TL_OK : TL_ERR_BAD_TYPE_ID;
}

// Returns null if the group has no variable of that id; TL_GLOBAL selects the group's own
// attributes.
tl4_att_list *tl4_att_list_of(tl4_group &grp, int varid) {
  if (varid == TL_GLOBAL) return &grp.att;
  tl4_var *var = grp.var(varid);
  return var ? &var->att : nullptr;
}

int tl4_get_type_size(const tl4_file &file, int xtype, bool long_flag, std::size_t *size) {
  // With long_flag the caller's memory holds C longs, which take 8 bytes on 64-bit Linux, so the
  // platform's size is used instead of the atomic type's.
  if (xtype == TL_INT && long_flag) {
    *size = sizeof(long);
    return TL_OK;
  }
  if (is_atomic_type(xtype)) {
    *size = atomic_type_size(xtype);
    return TL_OK;
  }
  if (xtype <= TL_NOTYPE) return TL_ERR_BAD_TYPE;
  const tl4_type *type = tl4_find_type_by_id(file, xtype);
  if (type == nullptr) return TL_ERR_BAD_TYPE;
  *size = type->size;
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

// A dimension's scale is a dataset of its group under the dimension's
// name, which no child group or type of the group may hold.
int tl4_scale_name_free(const tl4_group &grp, std::string_view name) {
  return grp.type_by_name.contains(name) || grp.child_by_name.contains(name) ||
                 grp.omitted_links.contains(name)
             ? TL_ERR_NAME_IN_USE
             : TL_OK;
}

// Returns a status, not a bool: TL_OK means the name is free. Unlike tl4_scale_name_free it also
// counts variables, so a dimension may share a variable's name while a second variable may not.
int tl4_name_in_use(const tl4_group &grp, std::string_view name) {
  if (grp.type_by_name.contains(name) || grp.child_by_name.contains(name) ||
      grp.var_by_name.contains(name) || grp.omitted_links.contains(name))
    return TL_ERR_NAME_IN_USE;
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

std::string tl4_fixed_string_text(const char *bytes, std::size_t size, H5T_str_t pad) {
  // The field may fill all its bytes without a terminator, so the search for one stops at size.
  std::size_t n = strnlen(bytes, size);
  // Only space padding is trimmed. The four bytes "ab" and two spaces give "ab" under
  // H5T_STR_SPACEPAD, but keep both spaces under the other paddings.
  if (pad == H5T_STR_SPACEPAD)
    while (n > 0 && bytes[n - 1] == ' ') --n;
  return std::string(bytes, n);
}

// Writes exactly size bytes and returns false if text was cut; null text counts as empty. For
// "abcd" in 4 bytes, H5T_STR_NULLTERM keeps "abc" plus the terminator and returns false, while the
// other paddings keep all four and return true. A null-terminated field needs a size of at least
// 1.
bool tl4_fixed_string_bytes(const char *text, char *bytes, std::size_t size, H5T_str_t pad) {
  const std::size_t room = pad == H5T_STR_NULLTERM ? size - 1 : size;
  const std::size_t length = text == nullptr ? 0 : std::strlen(text);
  const std::size_t kept = std::min(length, room);
  if (kept > 0) std::memcpy(bytes, text, kept);
  std::memset(bytes + kept, pad == H5T_STR_SPACEPAD ? ' ' : '\0', size - kept);
  return kept == length;
}

// Tells whether values of the type hold pointers to separate memory. Compounds are searched field
// by field, through compounds inside them, and an unknown type counts as having none.
bool tl4_has_nested(const tl4_file &file, int xtype) {
  if (xtype == TL_STRING) return true;
  if (is_atomic_type(xtype)) return false;
  const tl4_type *type = tl4_find_type_by_id(file, xtype);
  if (type == nullptr) return false;
  switch (type->type_class) {
    case TL_VLEN:
      return true;
    case TL_COMPOUND:
      for (const tl4_field &field : type->fields)
        if (tl4_has_nested(file, field.tl_typeid)) return true;
      return false;
    default:
      return false;
  }
}

namespace {

bool has_nested(const tl4_file &file, int xtype) { return tl4_has_nested(file, xtype); }

// Multiplies the field's dimensions: sizes 2 and 3 give 6, and a field with no dimensions gives 1.
// A size of zero or less counts as 1.
std::size_t field_count(const tl4_field &field) {
  std::size_t n = 1;
  for (int d : field.dim_size) n *= static_cast<std::size_t>(d > 0 ? d : 1);
  return n;
}

std::size_t element_size(const tl4_file &file, int xtype) {
  std::size_t size = 0;
  return tl4_get_type_size(file, xtype, false, &size) == TL_OK ? size : 0;
}

void release_one(const tl4_file &file, int xtype, unsigned char *value);

// Types without nested data return at once, so callers may pass any field or base type without
// testing it first.
void release_run(const tl4_file &file, int xtype, std::size_t count, unsigned char *values) {
  if (!has_nested(file, xtype)) return;
  const std::size_t size = element_size(file, xtype);
  for (std::size_t i = 0; i < count; ++i) release_one(file, xtype, values + i * size);
}

void release_one(const tl4_file &file, int xtype, unsigned char *value) {
  if (xtype == TL_STRING) {
    char *text = nullptr;
    // The pointer is copied out with memcpy because the value lies in a byte buffer that need not
    // be aligned for a char pointer.
    std::memcpy(&text, value, sizeof text);
    std::free(text);
    // Zeroing the slot makes a second release of the same value harmless, as free accepts null.
    std::memset(value, 0, sizeof text);
    return;
  }
  const tl4_type *type = tl4_find_type_by_id(file, xtype);
  if (type == nullptr) return;
  if (type->type_class == TL_VLEN) {
    tl_vlen_t vlen;
    std::memcpy(&vlen, value, sizeof vlen);
    // The elements are released before the block that holds them, since their own pointers are
    // stored inside it.
    if (vlen.p) release_run(file, type->base_type, vlen.len, static_cast<unsigned char *>(vlen.p));
    std::free(vlen.p);
    std::memset(value, 0, sizeof vlen);
  } else if (type->type_class == TL_COMPOUND) {
    for (const tl4_field &field : type->fields)
      release_run(file, field.tl_typeid, field_count(field), value + field.offset);
  }
}

[[nodiscard]] int copy_one(const tl4_file &file, int xtype, const unsigned char *src,
                           unsigned char *dst);

// Copies count elements so that dst shares no memory with src. On failure it owns nothing: what
// was copied has been released again.
[[nodiscard]] int copy_run(const tl4_file &file, int xtype, std::size_t count,
                           const unsigned char *src, unsigned char *dst) {
  const std::size_t size = element_size(file, xtype);
  // Flat types are copied in one block; only types with pointers need the walk over the elements.
  if (!has_nested(file, xtype)) {
    if (count) std::memcpy(dst, src, count * size);
    return TL_OK;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const int status = copy_one(file, xtype, src + i * size, dst + i * size);
    if (status != TL_OK) {
      // Releases just the i elements that succeeded. If the third fails, i is 2 and the first two
      // go; the failing one has already undone its own work.
      release_run(file, xtype, i, dst);
      return status;
    }
  }
  return TL_OK;
}

// malloc(0) may return null, which would look like running out of memory, so at least one byte is
// requested.
void *malloc_or_null(std::size_t bytes) { return std::malloc(bytes > 0 ? bytes : 1); }

// A string of the caller's own (null stays null).
[[nodiscard]] int copy_string(const unsigned char *src, unsigned char *dst) {
  const char *text = nullptr;
  std::memcpy(&text, src, sizeof text);
  char *copy = nullptr;
  if (text != nullptr) {
    const std::size_t n = std::strlen(text) + 1;
    copy = static_cast<char *>(std::malloc(n));
    if (copy == nullptr) return TL_ERR_NO_MEM;
    std::memcpy(copy, text, n);
  }
  std::memcpy(dst, &copy, sizeof copy);
  return TL_OK;
}

// A variable-length value with a copy of its elements.
[[nodiscard]] int copy_vlen(const tl4_file &file, const tl4_type &type, const unsigned char *src,
                            unsigned char *dst) {
  tl_vlen_t in;
  std::memcpy(&in, src, sizeof in);
  // Starts with a null pointer, so a length of zero yields a null pointer in the copy whatever the
  // source holds.
  tl_vlen_t out{in.len, nullptr};
  if (in.len > 0) {
    const std::size_t base = element_size(file, type.base_type);
    // Tested before multiplying, as a wrapped product would allocate too small a block for the
    // copy that follows.
    if (base != 0 && in.len > SIZE_MAX / base) return TL_ERR_NO_MEM;
    if (in.p == nullptr) return TL_ERR_INVALID_ARG;
    out.p = malloc_or_null(in.len * base);
    if (out.p == nullptr) return TL_ERR_NO_MEM;
    const int status =
        copy_run(file, type.base_type, in.len, static_cast<const unsigned char *>(in.p),
                 static_cast<unsigned char *>(out.p));
    if (status != TL_OK) {
      // Only the block itself is left to free, because copy_run has already released its elements.
      std::free(out.p);
      return status;
    }
  }
  // dst is written only on success, so a failed copy leaves no pointer to freed memory there.
  std::memcpy(dst, &out, sizeof out);
  return TL_OK;
}

// A compound value with copies of what its fields point to.
[[nodiscard]] int copy_compound(const tl4_file &file, const tl4_type &type,
                                const unsigned char *src, unsigned char *dst) {
  for (auto field = type.fields.begin(); field != type.fields.end(); ++field) {
    // Plain fields are already in place from the whole-value memcpy in copy_one.
    if (!has_nested(file, field->tl_typeid)) continue;
    const int status = copy_run(file, field->tl_typeid, field_count(*field), src + field->offset,
                                dst + field->offset);
    if (status != TL_OK) {
      // The fields copied so far go; the rest still point at the source.
      for (auto done = type.fields.begin(); done != field; ++done)
        release_run(file, done->tl_typeid, field_count(*done), dst + done->offset);
      return status;
    }
  }
  return TL_OK;
}

int copy_one(const tl4_file &file, int xtype, const unsigned char *src, unsigned char *dst) {
  if (xtype == TL_STRING) return copy_string(src, dst);
  const tl4_type *type = tl4_find_type_by_id(file, xtype);
  if (type == nullptr) return TL_ERR_BAD_TYPE;
  if (type->type_class == TL_VLEN) return copy_vlen(file, *type, src, dst);
  // Brings over the plain fields and padding. For a compound the nested pointers in dst still
  // belong to the source until copy_compound replaces them, so dst must not be released in
  // between.
  std::memcpy(dst, src, type->size);
  if (type->type_class != TL_COMPOUND) return TL_OK;
  return copy_compound(file, *type, src, dst);
}

}  // namespace

// Frees what the elements point to and zeroes those pointers; the buffer itself stays with the
// caller.
void tl4_release_nested(const tl4_file &file, int xtype, std::size_t count, void *buffer) {
  release_run(file, xtype, count, static_cast<unsigned char *>(buffer));
}

void tl4_release_values(const tl4_file &file, tl4_values &values) {
  // The bytes may hold pointers, so these are followed before the vector is cleared. With the
  // count then at zero, a repeated call does nothing more.
  if (values.count > 0) release_run(file, values.xtype, values.count, values.bytes.data());
  values.count = 0;
  values.bytes.clear();
  values.bytes.shrink_to_fit();
}

// Replaces *values with a deep copy of src. The old contents are released only after the new copy
// is complete, so on an error *values is unchanged.
int tl4_copy_values(const tl4_file &file, int xtype, std::size_t count, const void *src,
                    tl4_values *values) {
  std::size_t size = 0;
  TL_TRY(tl4_get_type_size(file, xtype, false, &size));
  if (size != 0 && count > SIZE_MAX / size) return TL_ERR_NO_MEM;
  tl4_values copy;
  copy.xtype = xtype;
  copy.bytes.resize(count * size);
  if (count > 0) {
    TL_TRY(
        copy_run(file, xtype, count, static_cast<const unsigned char *>(src), copy.bytes.data()));
    // Set only once the copy has succeeded; an early return leaves the count unset for bytes that
    // own nothing.
    copy.count = count;
  }
  tl4_release_values(file, *values);
  *values = std::move(copy);
  return TL_OK;
}

// Copies into memory the caller provides, which must have room for count elements. The nested
// strings and sequences then belong to the caller, and tl4_release_nested frees them.
int tl4_copy_values_out(const tl4_file &file, int xtype, std::size_t count, const void *src,
                        void *dst) {
  return copy_run(file, xtype, count, static_cast<const unsigned char *>(src),
                  static_cast<unsigned char *>(dst));
}

}  // namespace telvar
