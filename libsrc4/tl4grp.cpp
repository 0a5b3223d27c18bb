// Public group calls.  A classic dataset answers them as a dataset with one
// group, the root, and no children.
#include <cstring>

#include "libsrc/tl3.h"
#include "libsrc4/dispatch.h"

using namespace telvar;

namespace {

// Ids 0 .. count - 1 of the classic dataset's dimensions or variables.
int list_ids(int count, int *countp, int *idsp) {
  if (idsp)
    for (int i = 0; i < count; ++i) idsp[i] = i;
  if (countp) *countp = count;
  return TL_OK;
}

bool has_path_component(const char *path) {
  for (const char *p = path; *p; ++p)
    if (*p != '/') return true;
  return false;
}

}  // namespace

TL_API int tl_def_grp(int parent_tlid, const char *name, int *new_tlidp) {
  (void)name;
  (void)new_tlidp;
  TL_FORWARD(route(parent_tlid, not_tl4, not_built));
}
TL_API int tl_inq_tlid(int tlid, const char *name, int *grp_tlidp) {
  (void)name;
  (void)grp_tlidp;
  TL_FORWARD(route(tlid, not_tl4, not_built));
}
TL_API int tl_inq_grp_tlid(int tlid, const char *grp_name, int *grp_tlidp) {
  (void)grp_tlidp;
  if (grp_name == nullptr || std::strlen(grp_name) > TL_MAX_NAME) return TL_ERR_INVALID_ARG;
  TL_FORWARD(route(tlid, not_tl4, not_built));
}
TL_API int tl_inq_grp_full_tlid(int tlid, const char *full_name, int *grp_tlidp) {
  if (full_name == nullptr) return TL_ERR_INVALID_ARG;
  TL_FORWARD(route(tlid, [&](int) {
    if (has_path_component(full_name)) return TL_ERR_NOT_TL4;
    if (grp_tlidp) *grp_tlidp = tlid;
    return TL_OK;
  }, not_built));
}
TL_API int tl_inq_grps(int tlid, int *numgrpsp, int *grp_tlidsp) {
  (void)grp_tlidsp;
  TL_FORWARD(route(tlid, [&](int) { return list_ids(0, numgrpsp, nullptr); }, not_built));
}
TL_API int tl_inq_grpname(int tlid, char *name) {
  TL_FORWARD(route(tlid, [&](int) {
    if (name) std::strcpy(name, "/");
    return TL_OK;
  }, not_built));
}
TL_API int tl_inq_grpname_full(int tlid, size_t *lenp, char *full_name) {
  TL_FORWARD(route(tlid, [&](int) {
    if (lenp) *lenp = 1;
    if (full_name) std::strcpy(full_name, "/");
    return TL_OK;
  }, not_built));
}
TL_API int tl_inq_grpname_len(int tlid, size_t *lenp) { return tl_inq_grpname_full(tlid, lenp, nullptr); }
TL_API int tl_inq_grp_parent(int tlid, int *parent_tlidp) {
  (void)parent_tlidp;
  TL_FORWARD(route(tlid, [](int) { return TL_ERR_NO_GROUP; }, not_built));
}
TL_API int tl_inq_varids(int tlid, int *nvarsp, int *varidsp) {
  TL_FORWARD(route(tlid, [&](int id) {
    int nvars = 0;
    TL_TRY(tl3::inq(id, nullptr, &nvars, nullptr, nullptr));
    return list_ids(nvars, nvarsp, varidsp);
  }, not_built));
}
TL_API int tl_inq_dimids(int tlid, int *ndimsp, int *dimidsp, int include_parents) {
  (void)include_parents;
  TL_FORWARD(route(tlid, [&](int id) {
    int ndims = 0;
    TL_TRY(tl3::inq(id, &ndims, nullptr, nullptr, nullptr));
    return list_ids(ndims, ndimsp, dimidsp);
  }, not_built));
}
TL_API int tl_inq_typeids(int tlid, int *ntypesp, int *typeidsp) {
  (void)typeidsp;
  TL_FORWARD(route(tlid, [&](int) { return list_ids(0, ntypesp, nullptr); }, not_built));
}
