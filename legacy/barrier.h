// The exception barrier of the interfaces built on the public header: the
// version-2 C calls and the Fortran entries.  Nothing thrown below an
// exported entry (an allocation failure of a temporary, in practice) may
// unwind into the caller's C or Fortran frame.  These interfaces see only
// the public header, so they keep this copy of the engines' barrier
// (libsrc/common/capi.h) rather than reach into the library's internals;
// of the library they take only its one lock of the exported calls, held
// for a whole entry (the public calls it makes take it again).
#pragma once

#include <new>

#include "libsrc/common/api_lock.h"
#include "telvar.h"

// Definition of an exported entry point.
#define TL_PUBLIC extern "C" TL_EXPORT

// Returns the status of expr from the enclosing function unless it is TL_OK.
#define TL_RETURN_IF_FAILED(expr)         \
  do {                                    \
    const int status_ = (expr);           \
    if (status_ != TL_OK) return status_; \
  } while (0)

namespace telvar::bindings {

// Holds the process-wide lock of the exported calls for its lifetime: an
// entry that does more than one guarded() step (a call, then its report)
// holds it over all of them.
using Hold = telvar::ApiLockHold;

// Runs body under the lock and turns an escaping exception into a status:
// TL_ERR_NO_MEM for an allocation failure, TL_ERR_UNKNOWN for anything else
// (a defect: the bindings report errors as values).
template <class F>
[[nodiscard]] int guarded(F &&body) noexcept {
  const Hold hold;
  try {
    return body();
  } catch (const std::bad_alloc &) {
    return TL_ERR_NO_MEM;
  } catch (...) {
    return TL_ERR_UNKNOWN;
  }
}

}  // namespace telvar::bindings
