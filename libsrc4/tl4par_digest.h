// The digest of a parallel file's definitions.
#pragma once

#include <cstdint>

namespace telvar {

struct tl4_file;

namespace par {

// A digest of everything the file's write-out could write: the tree's
// groups, types, dimensions, variables with their storage settings and
// attributes with their values, and whether the file is in define mode.
#if TELVAR_PARALLEL
std::uint64_t definitions_digest(const tl4_file &file);
#else
// The serial flavour: no file has a communicator, so this never runs.
inline std::uint64_t definitions_digest(const tl4_file &) { return 0; }
#endif

}  // namespace par
}  // namespace telvar
