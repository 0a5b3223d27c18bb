// The one exception barrier between the C ABI and the C++ engines.
//
// Every exported entry is a one-line extern "C" definition that hands its
// body to guarded(): nothing thrown inside an engine may unwind into a C or
// Fortran caller's frame.
#pragma once

#include <new>

#include "telvar.h"

namespace telvar {

// Every body that runs under a C caller's frame runs under guarded(): the
// exported entries, and every callback the library hands to HDF5 (link and
// attribute iteration, dimension-scale visitors).  A callback reports
// failure by its status, never by letting an exception cross HDF5's C
// frames.
//
// Status given for an exception that is not an allocation failure.  The
// engines report errors as values, so this marks a defect, never a normal
// outcome.
inline constexpr int kUnexpectedFailure = TL_ERR_UNKNOWN;

template <class F>
[[nodiscard]] int guarded(F &&body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    return TL_ERR_NO_MEM;
  } catch (...) {
    return kUnexpectedFailure;
  }
}

// Stores value through an out-pointer that a caller may leave null.
template <class T>
void set_optional(T *out, T value) {
  if (out) *out = value;
}

}  // namespace telvar

// Definition of an exported entry point.
#define TL_API extern "C" TL_EXPORT

// The body of an exported entry that forwards one expression.
#define TL_FORWARD(...) return ::telvar::guarded([&] { return (__VA_ARGS__); })
