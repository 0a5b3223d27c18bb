// The exception barrier of the interfaces built on the public header: the
// version-2 C calls and the Fortran entries.  They share the library's one
// barrier (libsrc/capi.h): nothing thrown below an exported entry (an
// allocation failure of a temporary, in practice) may unwind into the
// caller's C or Fortran frame.
#pragma once

#include "libsrc/capi.h"
#include "telvar.h"

// Definition of an exported entry point.
#define TL_PUBLIC TL_API

// Returns the status of expr from the enclosing function unless it is TL_OK.
#define TL_RETURN_IF_FAILED(expr)         \
  do {                                    \
    const int status_ = (expr);           \
    if (status_ != TL_OK) return status_; \
  } while (0)

namespace telvar::bindings {

using ::telvar::guarded;

}  // namespace telvar::bindings
