#include "tools/telvar/copy.h"

#include "tools/telvar/error.h"

namespace telvar::tool {

void run_copy(const std::string &, const std::string &, const CopyOptions &) {
  throw UsageError("copy is not built yet");
}

}  // namespace telvar::tool
