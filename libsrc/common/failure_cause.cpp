// The causes noted under the running entry and the latest failure's, per
// thread.
#include "libsrc/common/failure_cause.h"

#include <utility>

namespace telvar {

FailureCauses &failure_causes() noexcept {
  thread_local FailureCauses causes;
  return causes;
}

void note_failure_cause(std::string message, int system_errno) noexcept {
  FailureCauses &causes = failure_causes();
  causes.pending.message = std::move(message);
  causes.pending.system_errno = system_errno;
  causes.noted = true;
}

void keep_without_cause(int status) noexcept {
  FailureCauses &causes = failure_causes();
  if (causes.depth == 0) causes.keep(status);
}

void FailureCauses::keep(int status) noexcept {
  if (!noted || depth == 0) {
    pending.message.clear();
    // A classic failure's status is the system's error number itself.
    pending.system_errno = status > 0 ? status : 0;
  }
  std::swap(latest, pending);
  noted = false;
}

}  // namespace telvar
