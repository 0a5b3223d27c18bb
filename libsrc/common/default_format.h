// The process-wide default format of new datasets, which the create calls
// of every interface honour (the classic engine's own tl3_ calls honour a
// default of version 2).  Set by tl_set_default_format.
#pragma once

#include "telvar.h"

namespace telvar {

// TL_FORMAT_CLASSIC .. TL_FORMAT_ENHANCED_CLASSIC.
inline int &default_format() {
  static int format = TL_FORMAT_CLASSIC;
  return format;
}

}  // namespace telvar
