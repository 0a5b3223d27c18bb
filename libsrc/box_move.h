// Moving a planned box between a classic variable and the caller's memory.
//
// An odometer runs over the outer axes of the box; each of its positions
// is a plane of rows (the last two axes).  Rows adjacent in memory are
// lines (line_move.h).  Rows whose elements lie apart in memory move as
// external bytes through a packed buffer and are converted a block of
// columns at a time through a small tile; under a transposing map several
// rows share a pass, so that every column stores a run of neighbours
// (box_plan.h sizes the tiles).
#pragma once

#include "libsrc/box_plan.h"

namespace telvar {

template <class Mem, Access access>
[[nodiscard]] int move_planned(TL &tl, const TL_var &var, const PlannedBox &box,
                               Values<Mem, access> values);

#define BOX_MOVE_INSTANCES(SPECIFIER, Mem, access)                                  \
  SPECIFIER int move_planned<Mem, access>(TL &, const TL_var &, const PlannedBox &, \
                                          Values<Mem, access>);
#define BOX_MOVE_EXTERN(Mem, access) BOX_MOVE_INSTANCES(extern template, Mem, access)
PUTGET_FOR_EACH_TRANSFER(BOX_MOVE_EXTERN)
#undef BOX_MOVE_EXTERN

}  // namespace telvar
