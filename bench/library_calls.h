// Status checking of the library's calls in the benchmark programs: a
// failed call ends the workload with its name and the library's message.
#pragma once

#include <string>

#include "bench/harness.h"
#include "telvar.h"

namespace bench {

inline void ok(int status, const char *call) {
  if (status != TL_OK) [[unlikely]]
    fail(std::string(call) + ": " + tl_strerror(status));
}

}  // namespace bench
