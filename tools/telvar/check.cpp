#include "tools/telvar/check.h"

#include "tools/telvar/error.h"

namespace telvar::tool {

int run_check(const std::string &, const CheckOptions &, std::ostream &) {
  throw UsageError("check is not built yet");
}

}  // namespace telvar::tool
