// The causes noted under the running entry and the latest failure's, per
// thread.
#include "libsrc/common/failure_cause.h"

#include <utility>

namespace telvar {
namespace {

struct Causes {
  int depth = 0;  // entries running on the thread
  FailureCause pending;
  FailureCause latest;
};

Causes &causes() noexcept {
  thread_local Causes state;
  return state;
}

}  // namespace

void note_failure_cause(std::string message, int system_errno) noexcept {
  FailureCause &pending = causes().pending;
  pending.message = std::move(message);
  pending.system_errno = system_errno;
}

const FailureCause &latest_failure_cause() noexcept { return causes().latest; }

EntryScope::EntryScope() noexcept {
  Causes &state = causes();
  if (state.depth++ > 0) return;
  state.pending.message.clear();
  state.pending.system_errno = 0;
}

EntryScope::~EntryScope() { --causes().depth; }

int EntryScope::finish(int status) noexcept {
  Causes &state = causes();
  if (state.depth != 1 || status == 0) return status;
  // A classic failure's status is the system's error number itself.
  if (status > 0 && state.pending.message.empty()) state.pending.system_errno = status;
  std::swap(state.latest, state.pending);
  return status;
}

}  // namespace telvar
