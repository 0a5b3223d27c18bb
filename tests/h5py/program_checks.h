// Checks of the small programs the h5py scripts run: each failed check
// prints its line and counts, and the program's exit status tells whether
// any failed.
#pragma once

#include <cstdio>
#include <string>

#include "telvar.h"

namespace telvar::testing {

inline int &failed_checks() {
  static int failures = 0;
  return failures;
}

inline void expect(bool ok, const std::string &what, int line) {
  if (ok) return;
  std::fprintf(stderr, "line %d: %s\n", line, what.c_str());
  ++failed_checks();
}

// 0 when every check passed, else 1.
inline int checks_status() { return failed_checks() == 0 ? 0 : 1; }

}  // namespace telvar::testing

#define EXPECT(cond) ::telvar::testing::expect((cond), #cond, __LINE__)
// A check described in words rather than by its condition.
#define EXPECT_NAMED(cond, what) ::telvar::testing::expect((cond), (what), __LINE__)
#define CALL(call) ::telvar::testing::expect((call) == TL_OK, #call, __LINE__)
