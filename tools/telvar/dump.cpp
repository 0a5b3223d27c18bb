#include "tools/telvar/dump.h"

#include "tools/telvar/error.h"

namespace telvar::tool {

void run_dump(const std::string &, const DumpOptions &, std::ostream &) {
  throw UsageError("dump is not built yet");
}

}  // namespace telvar::tool
