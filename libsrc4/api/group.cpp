// Public group calls.  A classic dataset answers them as a dataset with one
// group, the root, and no children; an enhanced file holds a tree of groups,
// each named by a tlid of its own (the file's tlid with the group id in the
// low 16 bits).
#include <cstring>
#include <string>
#include <vector>

#include "libsrc/tl3.h"
#include "libsrc4/api/registry.h"
#include "libsrc4/tl4.h"

namespace telvar {
namespace {

// Ids 0 .. count - 1 of the classic dataset's dimensions or variables.
[[nodiscard]] int list_ids(int count, int *countp, int *idsp) {
  if (idsp)
    for (int i = 0; i < count; ++i) idsp[i] = i;
  if (countp) *countp = count;
  return TL_OK;
}

// Paths such as "", "/" and "//" have no component and stand for the root; "/a" has one.
bool has_path_component(const char *path) {
  for (const char *p = path; *p; ++p)
    if (*p != '/') return true;
  return false;
}

// Asks the engine for a group id; the caller gets its tlid.
template <class Inquiry>
[[nodiscard]] int answer_tlid(const EnhancedGroup &t, int *tlidp, Inquiry &&inquiry) {
  // The id lands in a local first, so *tlidp is written after the inquiry has succeeded and keeps
  // its old value on failure.
  int grp_id = 0;
  TL_TRY(inquiry(&grp_id));
  if (tlidp) *tlidp = t.tlid_of(grp_id);
  return TL_OK;
}

[[nodiscard]] int def_grp(const EnhancedGroup &t, const char *name, int *new_tlidp) {
  return answer_tlid(t, new_tlidp, [&](int *grp_id) { return tl4_def_grp(t, name, grp_id); });
}

[[nodiscard]] int child_tlid(const EnhancedGroup &t, const char *name, int *grp_tlidp) {
  return answer_tlid(t, grp_tlidp, [&](int *grp_id) { return tl4_inq_child_grp(t, name, grp_id); });
}

// A path resolved from the group the tlid names, component by component.
[[nodiscard]] int full_tlid(int tlid, const char *full_name, int *grp_tlidp) {
  std::vector<std::string> parts;
  std::string part;
  for (const char *p = full_name;; ++p) {
    // The terminator is handled as one more separator, so the last part is stored before the loop
    // ends. Empty parts are skipped: "/a//b/" gives a and b, and a leading slash does not restart
    // at the root.
    if (*p == '/' || *p == '\0') {
      if (!part.empty()) parts.push_back(std::move(part));
      // A moved-from string has an unspecified value, so part is emptied before the next component
      // is gathered.
      part.clear();
      if (*p == '\0') break;
    } else {
      part += *p;
    }
  }
  int current = tlid;
  if (parts.empty()) {
    int parent = 0;
    // Without components the path means the root, so a group that has a parent is refused;
    // otherwise current stays at tlid.
    if (tl_inq_grp_parent(tlid, &parent) == TL_OK) return TL_ERR_NO_GROUP;
  }
  // Each step feeds the tlid it found into the next. The first failure returns at once with
  // *grp_tlidp unwritten, and tl_inq_grp_tlid applies its TL_MAX_NAME limit to each component, not
  // to the whole path.
  for (const std::string &name : parts) TL_TRY(tl_inq_grp_tlid(current, name.c_str(), &current));
  if (grp_tlidp) *grp_tlidp = current;
  return TL_OK;
}

[[nodiscard]] int inq_grps(const EnhancedGroup &t, int *numgrpsp, int *grp_tlidsp) {
  int count = 0;
  // The engine fills the caller's array with group ids, which the loop then rewrites in place as
  // tlids: in the file with tlid 65536, group id 3 becomes 65539. The local count bounds the loop
  // even when numgrpsp is null.
  TL_TRY(tl4_inq_grps(t, &count, grp_tlidsp));
  if (grp_tlidsp)
    for (int i = 0; i < count; ++i) grp_tlidsp[i] = t.tlid_of(grp_tlidsp[i]);
  if (numgrpsp) *numgrpsp = count;
  return TL_OK;
}

[[nodiscard]] int inq_grp_parent(const EnhancedGroup &t, int *parent_tlidp) {
  return answer_tlid(t, parent_tlidp, [&](int *grp_id) { return tl4_inq_grp_parent(t, grp_id); });
}

}  // namespace
}  // namespace telvar

using namespace telvar;

TL_API int tl_def_grp(int parent_tlid, const char *name, int *new_tlidp) {
  TL_FORWARD(route(parent_tlid, not_tl4,
                   [&](const EnhancedGroup &t) { return def_grp(t, name, new_tlidp); }));
}
TL_API int tl_inq_tlid(int tlid, const char *name, int *grp_tlidp) {
  if (name == nullptr) return TL_ERR_INVALID_ARG;
  TL_FORWARD(
      route(tlid, not_tl4, [&](const EnhancedGroup &t) { return child_tlid(t, name, grp_tlidp); }));
}
TL_API int tl_inq_grp_tlid(int tlid, const char *grp_name, int *grp_tlidp) {
  // The null test must come first because strlen would read through the pointer. Unlike
  // tl_inq_tlid, this call also refuses a name longer than TL_MAX_NAME before routing.
  if (grp_name == nullptr || std::strlen(grp_name) > TL_MAX_NAME) return TL_ERR_INVALID_ARG;
  TL_FORWARD(route(tlid, not_tl4,
                   [&](const EnhancedGroup &t) { return child_tlid(t, grp_name, grp_tlidp); }));
}
TL_API int tl_inq_grp_full_tlid(int tlid, const char *full_name, int *grp_tlidp) {
  if (full_name == nullptr) return TL_ERR_INVALID_ARG;
  TL_FORWARD(route(
      tlid,
      [&](int) {
        // A classic dataset has just the root, so a path with a component cannot be resolved
        // there, while one without is answered with the tlid passed in.
        if (has_path_component(full_name)) return TL_ERR_NOT_TL4;
        if (grp_tlidp) *grp_tlidp = tlid;
        return TL_OK;
      },
      [&](const EnhancedGroup &) { return full_tlid(tlid, full_name, grp_tlidp); }));
}
TL_API int tl_inq_grps(int tlid, int *numgrpsp, int *grp_tlidsp) {
  TL_FORWARD(route(
      tlid, [&](int) { return list_ids(0, numgrpsp, nullptr); },
      [&](const EnhancedGroup &t) { return inq_grps(t, numgrpsp, grp_tlidsp); }));
}
TL_API int tl_inq_grpname(int tlid, char *name) {
  TL_FORWARD(route(
      tlid,
      [&](int) {
        if (name) std::strcpy(name, "/");
        return TL_OK;
      },
      [&](const EnhancedGroup &t) { return tl4_inq_grpname(t, name); }));
}
TL_API int tl_inq_grpname_full(int tlid, size_t *lenp, char *full_name) {
  TL_FORWARD(route(
      tlid,
      [&](int) {
        // The length leaves out the terminator, so full_name needs two bytes here.
        if (lenp) *lenp = 1;
        if (full_name) std::strcpy(full_name, "/");
        return TL_OK;
      },
      [&](const EnhancedGroup &t) { return tl4_inq_grpname_full(t, lenp, full_name); }));
}
TL_API int tl_inq_grpname_len(int tlid, size_t *lenp) {
  return tl_inq_grpname_full(tlid, lenp, nullptr);
}
TL_API int tl_inq_grp_parent(int tlid, int *parent_tlidp) {
  TL_FORWARD(route(
      tlid, [](int) { return TL_ERR_NO_GROUP; },
      [&](const EnhancedGroup &t) { return inq_grp_parent(t, parent_tlidp); }));
}
TL_API int tl_inq_varids(int tlid, int *nvarsp, int *varidsp) {
  TL_FORWARD(route(
      tlid,
      [&](int id) {
        // list_ids needs the count even if nvarsp is null, hence the local.
        int nvars = 0;
        TL_TRY(tl3::inq(id, nullptr, &nvars, nullptr, nullptr));
        return list_ids(nvars, nvarsp, varidsp);
      },
      [&](const EnhancedGroup &t) { return tl4_inq_varids(t, nvarsp, varidsp); }));
}
TL_API int tl_inq_dimids(int tlid, int *ndimsp, int *dimidsp, int include_parents) {
  TL_FORWARD(route(
      tlid,
      [&](int id) {
        // include_parents has no effect here, since the single group has no parent.
        int ndims = 0;
        TL_TRY(tl3::inq(id, &ndims, nullptr, nullptr, nullptr));
        return list_ids(ndims, ndimsp, dimidsp);
      },
      [&](const EnhancedGroup &t) {
        return tl4_inq_dimids(t, ndimsp, dimidsp, include_parents != 0);
      }));
}
TL_API int tl_inq_typeids(int tlid, int *ntypesp, int *typeidsp) {
  TL_FORWARD(route(
      tlid, [&](int) { return list_ids(0, ntypesp, nullptr); },
      [&](const EnhancedGroup &t) { return tl4_inq_typeids(t, ntypesp, typeidsp); }));
}
