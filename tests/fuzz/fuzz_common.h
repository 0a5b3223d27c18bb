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

// Whether every byte of a name is ASCII: such a name is its own NFC form,
// so a lookup by it must find a record of exactly that name.
inline bool is_ascii(const char *name) {
  for (; *name; ++name)
    if (static_cast<unsigned char>(*name) >= 0x80) return false;
  return true;
}

// A lookup by the name of record `id` must find it, or an earlier record of
// the same name (a file may hold a name twice).
template <class Lookup, class NameOf>
void check_lookup(const char *name, int id, Lookup lookup, NameOf name_of) {
  if (!is_ascii(name)) return;
  int found = -1;
  if (lookup(name, &found) != TL_OK || found < 0 || found > id) __builtin_trap();
  char again[TL_MAX_NAME + 1];
  if (name_of(found, again) != TL_OK || std::string(again) != name) __builtin_trap();
}

inline void walk_attributes(int id, int varid, int natts) {
  for (int a = 0; a < natts; ++a) {
    char name[TL_MAX_NAME + 1];
    if (tl_inq_attname(id, varid, a, name) != TL_OK) continue;
    check_lookup(
        name, a, [&](const char *n, int *found) { return tl_inq_attid(id, varid, n, found); },
        [&](int found, char *out) { return tl_inq_attname(id, varid, found, out); });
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
    if (tl_inq_dim(id, d, name, &len) != TL_OK) continue;
    check_lookup(
        name, d, [&](const char *n, int *found) { return tl_inq_dimid(id, n, found); },
        [&](int found, char *out) { return tl_inq_dimname(id, found, out); });
  }
  walk_attributes(id, TL_GLOBAL, natts);
  for (int v = 0; v < nvars; ++v) {
    char name[TL_MAX_NAME + 1];
    int type = 0, vndims = 0, vnatts = 0;
    int dimids[TL_MAX_VAR_DIMS];
    if (tl_inq_var(id, v, name, &type, &vndims, dimids, &vnatts) != TL_OK) continue;
    check_lookup(
        name, v, [&](const char *n, int *found) { return tl_inq_varid(id, n, found); },
        [&](int found, char *out) { return tl_inq_varname(id, found, out); });
    walk_attributes(id, v, vnatts);
  }
}

}  // namespace telvar::fuzz
