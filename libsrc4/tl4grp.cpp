// Groups of an enhanced file: definitions and inquiries of the tree.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "libsrc/common/names.h"
#include "libsrc4/tl4.h"
#include "libsrc4/tl4internal.h"

namespace telvar {
namespace {

// The ids of a group's children or types (id_of each), and their count;
// either output may be null.
template <class Items, class IdOf>
int list_ids_of(const Items &items, int *countp, int *idsp, IdOf id_of) {
  int count = 0;
  for (const auto &item : items) {
    // The count doubles as the write index and no capacity is passed, so the caller's array must
    // have room for every item; a first call with a null idsp gives the size.
    if (idsp) idsp[count] = id_of(*item);
    ++count;
  }
  if (countp) *countp = count;
  return TL_OK;
}

}  // namespace

int tl4_def_grp(const tl4_target &t, const char *name, int *grp_idp) {
  std::string nfc;
  TL_TRY(tl_check_stored_name(name, &nfc));
  TL_TRY(tl4_name_in_use(t.group, nfc));
  // A group may not share its name with a dimension of its parent group either.
  if (t.group.dim_by_name.contains(nfc)) return TL_ERR_NAME_IN_USE;
  if (t.file.classic_model()) return TL_ERR_STRICT_TL3;
  // Entering define mode comes after the checks above, so a refused name leaves the file's mode as
  // it was.
  if (!t.file.in_define_mode()) TL_TRY(tl4_redef(t.file));
  tl4_group *child = nullptr;
  TL_TRY(tl4_add_group(t.group, nfc, &child));
  if (grp_idp) *grp_idp = child->grp_id;
  return TL_OK;
}

int tl4_inq_child_grp(const tl4_target &t, const char *name, int *grp_idp) {
  std::string key;
  TL_TRY(tl_name_lookup_key(name, &key));
  const tl4_group *child = t.group.child_by_name.find(key, nullptr);
  if (child == nullptr) return TL_ERR_NO_GROUP;
  if (grp_idp) *grp_idp = child->grp_id;
  return TL_OK;
}

int tl4_inq_grps(const tl4_target &t, int *countp, int *grp_idsp) {
  return list_ids_of(t.group.children, countp, grp_idsp,
                     [](const tl4_group &child) { return child.grp_id; });
}

int tl4_inq_grp_parent(const tl4_target &t, int *parent_idp) {
  // The root group is the one without a parent, so asking for its parent is an error rather than
  // an id.
  if (t.group.parent == nullptr) return TL_ERR_NO_GROUP;
  if (parent_idp) *parent_idp = t.group.parent->grp_id;
  return TL_OK;
}

int tl4_inq_grpname(const tl4_target &t, char *name) {
  // Copies the terminator too: the buffer needs the name's size plus one byte.
  if (name) std::memcpy(name, t.group.name.c_str(), t.group.name.size() + 1);
  return TL_OK;
}

namespace {

std::string full_name_of(const tl4_group &grp) {
  if (grp.parent == nullptr) return "/";
  std::vector<const tl4_group *> chain;
  // Collects from the group upwards and stops before the root, whose own name must not enter the
  // path.
  for (const tl4_group *g = &grp; g->parent != nullptr; g = g->parent) chain.push_back(g);
  std::string path;
  // Reversed to run from the outermost group down: for c inside b under the root, the chain is c,
  // b and the path "/b/c".
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) path += "/" + (*it)->name;
  return path;
}

}  // namespace

int tl4_inq_grpname_full(const tl4_target &t, std::size_t *lenp, char *full_name) {
  const std::string path = full_name_of(t.group);
  // The length leaves out the terminator that the copy below writes: "/b/c" reports 4 but fills 5
  // bytes.
  if (lenp) *lenp = path.size();
  if (full_name) std::memcpy(full_name, path.c_str(), path.size() + 1);
  return TL_OK;
}

int tl4_inq_varids(const tl4_target &t, int *nvarsp, int *varidsp) {
  const int count = t.group.nvars();
  // Variable ids are positions within the group, so three variables give 0, 1, 2.
  if (varidsp)
    for (int i = 0; i < count; ++i) varidsp[i] = i;
  if (nvarsp) *nvarsp = count;
  return TL_OK;
}

int tl4_inq_dimids(const tl4_target &t, int *ndimsp, int *dimidsp, bool include_parents) {
  std::vector<int> ids;
  // Without include_parents the step yields null, which ends the walk after the group itself.
  for (const tl4_group *g = &t.group; g != nullptr; g = include_parents ? g->parent : nullptr)
    for (auto it = g->dims.rbegin(); it != g->dims.rend(); ++it) ids.push_back((*it)->dimid);
  // Sorting merges the ids of the group and its ancestors into one ascending list.
  std::sort(ids.begin(), ids.end());
  if (dimidsp) std::copy(ids.begin(), ids.end(), dimidsp);
  if (ndimsp) *ndimsp = static_cast<int>(ids.size());
  return TL_OK;
}

int tl4_inq_typeids(const tl4_target &t, int *ntypesp, int *typeidsp) {
  return list_ids_of(t.group.types, ntypesp, typeidsp,
                     [](const auto &type) { return type.tl_typeid; });
}

}  // namespace telvar
