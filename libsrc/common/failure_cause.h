// What lay below a failure: HDF5's innermost message and the system's
// error number when an HDF5 call failed under a public call, so that the
// caller hears more than "HDF error".
//
// The door to HDF5 notes the cause of every HDF5 call that fails, as the
// call runs.  Each exported entry runs in an EntryScope: the outermost one
// of a thread forgets what earlier calls noted, and when it fails the
// cause noted last becomes the thread's latest (tl_errcause); a call that
// succeeds leaves the latest as it was.  A failure of the classic engine
// with an operating-system error number has that number as its cause.
// Per thread: callers serialise their calls on a dataset, not across
// threads.
#pragma once

#include <string>

namespace telvar {

struct FailureCause {
  std::string message;  // HDF5's innermost message; empty when none
  int system_errno = 0;
};

// Notes the cause of a failing call below the running entry (the last
// noted wins).
void note_failure_cause(std::string message, int system_errno) noexcept;

// The cause of the thread's latest failure.
const FailureCause &latest_failure_cause() noexcept;

class EntryScope {
 public:
  EntryScope() noexcept;
  ~EntryScope();
  EntryScope(const EntryScope &) = delete;
  EntryScope &operator=(const EntryScope &) = delete;
  // The entry's status: an outermost entry that failed keeps its cause.
  int finish(int status) noexcept;
};

}  // namespace telvar
