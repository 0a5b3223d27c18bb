// The zstd filter the library brings itself, registered with HDF5 under
// zstd's registered filter id: each chunk one zstd frame, the compression
// level the filter's one parameter (none: level 3).
#pragma once

#include "libsrc4/tl4hdf.h"

namespace telvar {

inline constexpr unsigned kZstdFilterId = 32015;
inline constexpr int kZstdDefaultLevel = 3;

// The filter class to register.
const H5Z_class2_t &tl4_zstd_filter_class();
// The levels the filter takes.
int tl4_zstd_min_level();
int tl4_zstd_max_level();

}  // namespace telvar
