// The tests' lists of type codes, made from the one table of atomic types
// (libsrc/common/type_table.h), so that a row added there reaches every
// test that runs over the types.
#pragma once

#include <vector>

#include "libsrc/common/atomic_types.h"

namespace telvar::testing {

// The codes of the types the classic format has, in the table's order.
inline std::vector<int> classic_type_codes() {
  std::vector<int> codes;
#define TL_TEST_CLASSIC_CODE(code, text, CType, in_classic) \
  if (in_classic) codes.push_back(code);
  TL_ATOMIC_TYPES(TL_TEST_CLASSIC_CODE)
#undef TL_TEST_CLASSIC_CODE
  return codes;
}

}  // namespace telvar::testing
