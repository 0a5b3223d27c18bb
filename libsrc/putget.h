// Internals of the classic data access shared with the life cycle.  The
// data operations themselves are declared in libsrc/tl3.h.
#pragma once

#include <cstddef>

#include "libsrc/records.h"

namespace telvar {

// Makes numrecs at least n, prefilling the new records when fill mode is
// on; in share mode the new count reaches the file at once.
int grow_records(TL &tl, std::size_t n);

}  // namespace telvar
