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

// Throws a Failure naming what was being done when status is not TL_OK,
// with the library's message of the failure (which names a filter that is
// not available, and why).
inline void check(int status, const std::string &doing) {
  if (status != TL_OK) throw Failure(doing + ": " + tl_errmsg(status), status);
}

}  // namespace telvar::tool
