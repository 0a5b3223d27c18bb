/*
 * Answers queries whose result has no size known beforehand: the library is asked for the length
 * or count, a buffer of that size is made, and a second call fills it. The result then goes into
 * the caller's variables, as text cut to their length or as ids raised by 1. A failure of the
 * first call returns before the caller's variables are touched.
 */
#include "fortran/tf_special.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace telvar::fortran::special {
namespace {

// Asks list(count, ids) for the count, then for the ids, and stores each
// id + 1; the count is stored on success.
template <class List>
[[nodiscard]] int ids_plus_one(int *countp, int *idsp, List &&list) {
  int count = 0;
  TL_RETURN_IF_FAILED(list(&count, nullptr));
  // max keeps a negative count from turning into a huge vector size. The loop below runs over this
  // size, whatever count the second call reports.
  std::vector<int> ids(static_cast<std::size_t>(std::max(count, 0)));
  TL_RETURN_IF_FAILED(list(&count, ids.data()));
  if (idsp)
    for (std::size_t i = 0; i < ids.size(); ++i) idsp[i] = ids[i] + 1;
  if (countp) *countp = count;
  return TL_OK;
}

}  // namespace

int get_att_text(int tlid, int varid, const char *name, Chars text) {
  std::size_t len = 0;
  TL_RETURN_IF_FAILED(tl_inq_attlen(tlid, varid, name, &len));
  // The whole text is fetched here first because the caller's variable may be shorter: of 10
  // characters, a variable of length 4 gets the first 4.
  std::vector<char> value(len);
  TL_RETURN_IF_FAILED(tl_get_att_text(tlid, varid, name, value.data()));
  std::memcpy(text.text, value.data(), std::min<std::size_t>(len, text.len));
  return TL_OK;
}

int inq_grpname_full(int tlid, std::size_t *lenp, Chars full_name) {
  std::size_t len = 0;
  TL_RETURN_IF_FAILED(tl_inq_grpname_len(tlid, &len));
  tf_out_string name(full_name.text, full_name.len, len + 1);
  const int status = tl_inq_grpname_full(tlid, lenp, name.c());
  // Copied back even after a failure: the buffer began as the caller's own text, so the variable
  // keeps it.
  name.copy_back();
  return status;
}

int inq_omitted(int tlid, int index, Chars path, Chars reason) {
  std::size_t path_len = 0, reason_len = 0;
  TL_RETURN_IF_FAILED(tl_inq_omitted(tlid, index, &path_len, nullptr, &reason_len, nullptr));
  tf_out_string path_text(path.text, path.len, path_len + 1);
  tf_out_string reason_text(reason.text, reason.len, reason_len + 1);
  TL_RETURN_IF_FAILED(
      tl_inq_omitted(tlid, index, nullptr, path_text.c(), nullptr, reason_text.c()));
  path_text.copy_back();
  reason_text.copy_back();
  return TL_OK;
}

int inq_varids(int tlid, int *nvarsp, int *varidsp) {
  return ids_plus_one(nvarsp, varidsp,
                      [tlid](int *n, int *ids) { return tl_inq_varids(tlid, n, ids); });
}

int inq_dimids(int tlid, int *ndimsp, int *dimidsp, int include_parents) {
  return ids_plus_one(ndimsp, dimidsp, [&](int *n, int *ids) {
    return tl_inq_dimids(tlid, n, ids, include_parents);
  });
}

int inq_unlimdims(int tlid, int *countp, int *dimidsp) {
  return ids_plus_one(countp, dimidsp,
                      [tlid](int *n, int *ids) { return tl_inq_unlimdims(tlid, n, ids); });
}

}  // namespace telvar::fortran::special
