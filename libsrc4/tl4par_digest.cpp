// The digest of a parallel file's definitions, which its processes compare
// before they write them out together.
#include "libsrc4/tl4par_digest.h"

#include <string_view>

#include "libsrc/common/atomic_types.h"
#include "libsrc4/tl4internal.h"
#include "libsrc4/tl4par.h"

namespace telvar::par {

namespace {

// Values as they would be written: numbers by their bytes, strings by their
// text; values of user-defined types that point to more (variable-length
// parts) by their count only.
void fold_values(Digest &d, const tl4_file &file, const tl4_values &values) {
  // The type and count go in before any value, so they fix how much follows and the next item
  // folded cannot be taken for part of this one.
  d.add(static_cast<std::uint64_t>(values.xtype)).add(values.count);
  if (values.xtype == TL_STRING) {
    const auto *texts = static_cast<const char *const *>(values.data());
    // A null string folds as an empty one, since a string_view cannot be built from a null
    // pointer. Each text is preceded by its length, so "ab", "c" (2, ab, 1, c) differs from "a",
    // "bc" (1, a, 2, bc).
    for (std::size_t i = 0; i < values.count; ++i)
      d.add(std::string_view(texts[i] ? texts[i] : ""));
    return;
  }
  // Such values hold pointers, and their addresses differ between processes even when the
  // definitions are equal; folding them would make the vote fail.
  if (values.xtype > TL_LAST_ATOMIC && tl4_has_nested(file, values.xtype)) return;
  d.bytes(values.data(), values.bytes.size());
}

void fold_atts(Digest &d, const tl4_file &file, const tl4_att_list &atts) {
  // The count marks where the list ends; an empty list still folds a 0. Order counts too: the same
  // attributes in another order give another digest.
  d.add(atts.size());
  for (const auto &att : atts.items()) {
    d.add(att->name).add(static_cast<std::uint64_t>(att->xtype)).add(att->len);
    fold_values(d, file, att->value);
  }
}

// No branch on the class: parts a type does not have fold as counts of 0.
void fold_type(Digest &d, const tl4_type &type) {
  d.add(type.name).add(static_cast<std::uint64_t>(type.tl_typeid));
  d.add(static_cast<std::uint64_t>(type.type_class)).add(type.size);
  d.add(static_cast<std::uint64_t>(type.base_type)).add(type.fields.size());
  for (const tl4_field &f : type.fields) {
    d.add(f.name).add(f.offset).add(static_cast<std::uint64_t>(f.tl_typeid));
    for (int len : f.dim_size) d.add(static_cast<std::uint64_t>(len));
  }
  d.add(type.members.size());
  for (const tl4_enum_member &m : type.members) d.add(m.name).bytes(m.value.data(), m.value.size());
}

void fold_var(Digest &d, const tl4_file &file, const tl4_var &var) {
  d.add(var.name).add(static_cast<std::uint64_t>(var.xtype));
  d.add(static_cast<std::uint64_t>(var.ndims));
  // The rank folded just before says how many ids follow.
  for (int id : var.dimids) d.add(static_cast<std::uint64_t>(id));
  d.add(var.no_fill).add(var.contiguous).add(var.deflate);
  d.add(static_cast<std::uint64_t>(var.deflate_level)).add(var.shuffle).add(var.fletcher32);
  d.add(static_cast<std::uint64_t>(var.szip_options_mask));
  d.add(static_cast<std::uint64_t>(var.szip_pixels_per_block));
  d.add(static_cast<std::uint64_t>(var.endianness));
  for (std::size_t chunk : var.chunksizes) d.add(chunk);
  d.add(var.other_filters.size());
  for (const hdf::Filter &f : var.other_filters) {
    d.add(f.id).add(f.flags).add(f.params.size());
    // The size is in bytes: three parameters of 4 bytes fold 12.
    d.bytes(f.params.data(), f.params.size() * sizeof(unsigned));
  }
  fold_values(d, file, var.fill_value);
  fold_atts(d, file, var.att);
}

void fold_group(Digest &d, const tl4_file &file, const tl4_group &grp) {
  d.add(grp.name).add(static_cast<std::uint64_t>(grp.grp_id));
  d.add(grp.types.size());
  for (const auto &type : grp.types) fold_type(d, *type);
  d.add(grp.dims.size());
  for (const auto &dim : grp.dims)
    d.add(dim->name).add(static_cast<std::uint64_t>(dim->dimid)).add(dim->len).add(dim->unlimited);
  d.add(grp.vars.size());
  for (const auto &var : grp.vars) fold_var(d, file, *var);
  fold_atts(d, file, grp.att);
  d.add(grp.children.size());
  // Depth first, each child after its parent's own contents; the count above tells a child from a
  // following sibling of the parent.
  for (const auto &child : grp.children) fold_group(d, file, *child);
}

}  // namespace

// A setting that the write-out comes to use must be folded in here too, or processes that differ
// in it would still agree.
std::uint64_t definitions_digest(const tl4_file &file) {
  Digest d(Call::write_out);
  d.add(file.in_define_mode());
  fold_group(d, file, *file.root_grp);
  return d.value();
}

}  // namespace telvar::par
