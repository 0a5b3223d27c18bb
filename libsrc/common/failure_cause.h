// What lay below a failure: HDF5's innermost message and the system's
// error number when an HDF5 call failed under a public call, so that the
// caller hears more than "HDF error".
//
// The door to HDF5 notes the cause of every HDF5 call that fails, as the
// call runs.  A public call that reaches the enhanced engine runs in an
// EntryScope: the outermost one of a thread forgets what earlier calls
// noted, and when it fails the cause noted last becomes the thread's
// latest (tl_errcause).  Any other failure has no cause below it (a
// classic failure's operating-system error number is its status): it
// makes the latest an empty one, at no cost to calls that succeed.  A call
// that succeeds leaves the latest as it was.  Per thread: callers
// serialise their calls on a dataset, not across threads.  A classic call
// that succeeds costs one test of its status.
#pragma once

#include <string>

namespace telvar {

struct FailureCause {
  std::string message;  // HDF5's innermost message; empty when none
  int system_errno = 0;
};

// The causes of one thread.
struct FailureCauses {
  int depth = 0;         // entry scopes running on the thread
  bool noted = false;    // something was noted since the outermost began
  FailureCause pending;  // noted last
  FailureCause latest;   // of the latest failure
  // A failure with status outside any scope, or of the outermost scope:
  // the cause noted becomes the latest.
  void keep(int status) noexcept;
};
FailureCauses &failure_causes() noexcept;

// Notes the cause of a failing call below the running entry (the last
// noted wins).
void note_failure_cause(std::string message, int system_errno) noexcept;

// The cause of the thread's latest failure.
inline const FailureCause &latest_failure_cause() noexcept { return failure_causes().latest; }

// A call that failed with status below no entry scope (a classic path, a
// tlid that names nothing): nothing lay below it.  Returns status; costs a
// test of it when it is TL_OK.
void keep_without_cause(int status) noexcept;
inline int without_cause(int status) noexcept {
  if (status != 0) [[unlikely]]
    keep_without_cause(status);
  return status;
}

class EntryScope {
 public:
  EntryScope() noexcept : causes_(failure_causes()) {
    if (causes_.depth++ == 0) causes_.noted = false;
  }
  ~EntryScope() { --causes_.depth; }
  EntryScope(const EntryScope &) = delete;
  EntryScope &operator=(const EntryScope &) = delete;
  // The entry's status: an outermost entry that failed keeps its cause.
  int finish(int status) noexcept {
    if (status != 0 && causes_.depth == 1) causes_.keep(status);
    return status;
  }

 private:
  FailureCauses &causes_;
};

// Runs body (returning a status) in an entry scope: the whole-dataset
// calls of both engines (create, open, close, abort).
template <class Body>
int with_cause(Body &&body) {
  EntryScope scope;
  return scope.finish(body());
}

}  // namespace telvar
