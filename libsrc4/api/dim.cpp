// Public dimension calls.  Classic datasets are served by the classic
// engine's dimension operations, enhanced ones by the enhanced engine's.
#include "libsrc/tl3.h"
#include "libsrc4/api/registry.h"
#include "libsrc4/tl4.h"

namespace telvar {
namespace {

// Turns the classic engine's single unlimited id into the list form of tl_inq_unlimdims: -1
// becomes a count of 0, another id a count of 1. With unlimited dimension 2, countp gets 1 and
// dimidsp[0] gets 2; with none, dimidsp is left as it was. Either pointer may be null.
[[nodiscard]] int classic_unlimdims(int id, int *countp, int *dimidsp) {
  int unlimited = -1;
  TL_TRY(tl3::inq(id, nullptr, nullptr, nullptr, &unlimited));
  const int count = unlimited == -1 ? 0 : 1;
  if (count && dimidsp) dimidsp[0] = unlimited;
  if (countp) *countp = count;
  return TL_OK;
}

}  // namespace
}  // namespace telvar

using namespace telvar;

TL_API int tl_def_dim(int tlid, const char *name, size_t len, int *dimidp) {
  TL_FORWARD(route(
      tlid, [&](int id) { return tl3::def_dim(id, name, len, dimidp); },
      [&](const EnhancedGroup &t) { return tl4_def_dim(t, name, len, dimidp); }));
}
TL_API int tl_inq_dimid(int tlid, const char *name, int *dimidp) {
  TL_FORWARD(route(
      tlid, [&](int id) { return tl3::inq_dimid(id, name, dimidp); },
      [&](const EnhancedGroup &t) { return tl4_inq_dimid(t, name, dimidp); }));
}
TL_API int tl_inq_dim(int tlid, int dimid, char *name, size_t *lenp) {
  TL_FORWARD(route(
      tlid, [&](int id) { return tl3::inq_dim(id, dimid, name, lenp); },
      [&](const EnhancedGroup &t) { return tl4_inq_dim(t, dimid, name, lenp); }));
}
TL_API int tl_inq_dimname(int tlid, int dimid, char *name) {
  // tl_inq_dim reports the length too, so it goes into a local that is dropped.
  size_t len = 0;
  return tl_inq_dim(tlid, dimid, name, &len);
}
TL_API int tl_inq_dimlen(int tlid, int dimid, size_t *lenp) {
  // A null name asks tl_inq_dim for the length alone.
  return tl_inq_dim(tlid, dimid, nullptr, lenp);
}
TL_API int tl_rename_dim(int tlid, int dimid, const char *name) {
  // Null is refused before routing, so neither engine's rename receives it; TL_FORWARD ends the
  // call here.
  if (name == nullptr) TL_FORWARD(refuse_collective(tlid, TL_ERR_INVALID_ARG));
  TL_FORWARD(route(
      tlid, [&](int id) { return tl3::rename_dim(id, dimid, name); },
      [&](const EnhancedGroup &t) { return tl4_rename_dim(t, dimid, name); }));
}
TL_API int tl_inq_unlimdim(int tlid, int *dimidp) {
  // The classic inq writes its answer straight to dimidp, so a dataset without an unlimited
  // dimension yields -1, the value classic_unlimdims tests for.
  TL_FORWARD(route(
      tlid, [&](int id) { return tl3::inq(id, nullptr, nullptr, nullptr, dimidp); },
      [&](const EnhancedGroup &t) { return tl4_inq_unlimdim(t, dimidp); }));
}
TL_API int tl_inq_unlimdims(int tlid, int *countp, int *dimidsp) {
  TL_FORWARD(route(
      tlid, [&](int id) { return classic_unlimdims(id, countp, dimidsp); },
      [&](const EnhancedGroup &t) { return tl4_inq_unlimdims(t, countp, dimidsp); }));
}
