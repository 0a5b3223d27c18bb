// Failures of the telvar command: a library status or a usage problem,
// carried to main, which prints it with the file's name and picks the exit
// status.
#pragma once

#include <stdexcept>
#include <string>

#include "telvar.h"

namespace telvar::tool {

// Exit statuses of every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitDamaged = 1;  // the file (or the work on it) failed
inline constexpr int kExitUsage = 2;

class Failure : public std::runtime_error {
 public:
  Failure(std::string what, int status = TL_OK)
      : std::runtime_error(std::move(what)), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// A usage error found after option parsing (a variable that is not in the
// file, a slice that does not fit).
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What lay below the library's latest failure, to follow its message:
// " (HDF5: MESSAGE; system: TEXT)", or empty when nothing did.  A system
// error that the status is itself is not told twice.
std::string failure_cause(int status);

// The library's message of a failure (which names a filter that is not
// available, and why) and what lay below it.
std::string failure_text(int status);

// Throws a Failure naming what was being done when status is not TL_OK.
inline void check(int status, const std::string &doing) {
  if (status != TL_OK) throw Failure(doing + ": " + failure_text(status), status);
}

}  // namespace telvar::tool
