// Shared pieces of the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "telvar.h"

namespace telvar::fuzz {

// Reads at most this many values of any one variable or attribute, so that
// a header that declares huge (sparse) variables cannot make a run slow.
inline constexpr std::size_t kMaxValues = 1 << 16;

inline void walk_attributes(int id, int varid, int natts) {
  for (int a = 0; a < natts; ++a) {
    char name[TL_MAX_NAME + 1];
    if (tl_inq_attname(id, varid, a, name) != TL_OK) continue;
    int type = 0;
    std::size_t len = 0;
    if (tl_inq_att(id, varid, name, &type, &len) != TL_OK || len > kMaxValues) continue;
    std::vector<double> values(len + 1);
    std::vector<char> text(len + 1);
    tl_get_att_double(id, varid, name, values.data());
    tl_get_att_text(id, varid, name, text.data());
    tl_get_att(id, varid, name, values.data());
  }
}

inline void walk_dataset(int id) {
  int ndims = 0, nvars = 0, natts = 0, unlimited = -1;
  if (tl_inq(id, &ndims, &nvars, &natts, &unlimited) != TL_OK) return;
  for (int d = 0; d < ndims; ++d) {
    char name[TL_MAX_NAME + 1];
    std::size_t len = 0;
    tl_inq_dim(id, d, name, &len);
  }
  walk_attributes(id, TL_GLOBAL, natts);
  for (int v = 0; v < nvars; ++v) {
    char name[TL_MAX_NAME + 1];
    int type = 0, vndims = 0, vnatts = 0;
    int dimids[TL_MAX_VAR_DIMS];
    if (tl_inq_var(id, v, name, &type, &vndims, dimids, &vnatts) != TL_OK) continue;
    walk_attributes(id, v, vnatts);
  }
}

}  // namespace telvar::fuzz
