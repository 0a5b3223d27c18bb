// Fault injection into the file layer: replaces the entries of tlio_sys so
// that the N-th counted operating-system call fails with a chosen errno
// (once, or from then on, as a full disk does), or transfers fewer bytes
// than asked.  Only tests install it; the library pays nothing beyond the
// indirect call through the table that it always makes.
//
// One injector at a time (the table is process-wide); the destructor puts
// the real calls back, so a failing assertion cannot leave faults behind.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

#include "libsrc/posixio.h"

namespace telvar::testing {

// The calls of tlio_sys, as bits of FaultPlan::calls.
enum SyscallBit : unsigned {
  kOpen = 1u << 0,
  kRead = 1u << 1,
  kWrite = 1u << 2,
  kFstat = 1u << 3,
  kClose = 1u << 4,
  kUnlink = 1u << 5,
  kAnyCall = kOpen | kRead | kWrite | kFstat | kClose | kUnlink,
};

struct FaultPlan {
  unsigned calls = 0;           // the calls that are counted (and may fail)
  long position = 0;            // 1-based index of the counted call hit; 0: none
  int error = EIO;              // errno of a failing call
  bool sticky = false;          // every counted call after the position is hit too
  bool short_transfer = false;  // a hit read or write moves at most half the bytes instead
};

class FaultInjector {
 public:
  explicit FaultInjector(const FaultPlan &plan) {
    state() = State{plan, 0, 0, "none"};
    tlio_sys = {faulty_open,  faulty_pread, faulty_pwrite,
                faulty_fstat, faulty_close, faulty_unlink};
  }
  FaultInjector(const FaultInjector &) = delete;
  FaultInjector &operator=(const FaultInjector &) = delete;
  ~FaultInjector() { restore(); }

  // Back to the real calls; the counts stay readable.
  static void restore() { tlio_sys = tlio_default_syscalls; }

  long counted() const { return state().counted; }
  // Calls that were made to fail or cut short, and the first of them.
  long hits() const { return state().hits; }
  const char *first_hit() const { return state().first_hit; }

 private:
  struct State {
    FaultPlan plan;
    long counted;
    long hits;
    const char *first_hit;
  };
  static State &state() {
    static State s{};
    return s;
  }

  static const char *call_name(SyscallBit call) {
    switch (call) {
      case kOpen:
        return "open";
      case kRead:
        return "pread";
      case kWrite:
        return "pwrite";
      case kFstat:
        return "fstat";
      case kClose:
        return "close";
      case kUnlink:
        return "unlink";
      default:
        return "?";
    }
  }

  static bool hit(SyscallBit call) {
    State &s = state();
    if (!(s.plan.calls & call)) return false;
    ++s.counted;
    const bool at = s.plan.position > 0 && s.counted == s.plan.position;
    const bool after = s.plan.sticky && s.plan.position > 0 && s.counted > s.plan.position;
    if (!at && !after) return false;
    if (s.hits++ == 0) s.first_hit = call_name(call);
    return true;
  }
  static bool fails(SyscallBit call) { return !state().plan.short_transfer && hit(call); }
  static int fail_with_errno() {
    errno = state().plan.error;
    return -1;
  }
  // A hit transfer moves at most half the bytes, and at least one.
  static std::size_t transfer_size(SyscallBit call, std::size_t n) {
    if (!state().plan.short_transfer || n < 2 || !hit(call)) return n;
    return n / 2;
  }

  static int faulty_open(const char *path, int oflags, mode_t mode) {
    if (fails(kOpen)) return fail_with_errno();
    return tlio_default_syscalls.open(path, oflags, mode);
  }
  static ssize_t faulty_pread(int fd, void *buf, std::size_t n, off_t offset) {
    if (fails(kRead)) return fail_with_errno();
    return tlio_default_syscalls.pread(fd, buf, transfer_size(kRead, n), offset);
  }
  static ssize_t faulty_pwrite(int fd, const void *buf, std::size_t n, off_t offset) {
    if (fails(kWrite)) return fail_with_errno();
    return tlio_default_syscalls.pwrite(fd, buf, transfer_size(kWrite, n), offset);
  }
  static int faulty_fstat(int fd, struct stat *st) {
    if (fails(kFstat)) return fail_with_errno();
    return tlio_default_syscalls.fstat(fd, st);
  }
  // As on Linux, the descriptor is released even when close reports an
  // error (a write-back failure of NFS, say); retrying would close another.
  static int faulty_close(int fd) {
    const bool failing = fails(kClose);
    const int result = tlio_default_syscalls.close(fd);
    return failing ? fail_with_errno() : result;
  }
  static int faulty_unlink(const char *path) {
    if (fails(kUnlink)) return fail_with_errno();
    return tlio_default_syscalls.unlink(path);
  }
};

}  // namespace telvar::testing
