// Fortran entries whose work is more than converting arguments; the
// generated entries call these with the converted (C-side) values.
#pragma once

#include <cstddef>

#include "fortran/tf_args.h"

namespace telvar::fortran::special {

// The attribute's text, at most as many characters as the variable holds
// (no blank padding: the rest of the variable is left as it is).
[[nodiscard]] int get_att_text(int tlid, int varid, const char *name, Chars text);

// The full name of a group, whatever its length, blank-padded.
[[nodiscard]] int inq_grpname_full(int tlid, std::size_t *lenp, Chars full_name);

// An object the dataset left out (index from 1): its path and why, each
// whatever its length, blank-padded.
[[nodiscard]] int inq_omitted(int tlid, int index, Chars path, Chars reason);

// Ids of a group's variables, dimensions or unlimited dimensions, each
// plus 1, in the order of the C call (not reversed).
[[nodiscard]] int inq_varids(int tlid, int *nvarsp, int *varidsp);
[[nodiscard]] int inq_dimids(int tlid, int *ndimsp, int *dimidsp, int include_parents);
[[nodiscard]] int inq_unlimdims(int tlid, int *countp, int *dimidsp);

}  // namespace telvar::fortran::special
