// Child processes for the tests that kill a writer or run a writer beside a
// reader.  The child runs a function and leaves with _exit, so it never
// returns into the test framework; it reports progress through a pipe of
// 4-byte numbers (writes of that size to a pipe are never split).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace telvar::testing {

class ChildProcess {
 public:
  // Forks; the child calls body with a function that reports a number to
  // the parent, and leaves with the status body returns.
  explicit ChildProcess(
      const std::function<int(const std::function<void(std::uint32_t)> &)> &body) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int out = fds[1];
      const int status = body([out](std::uint32_t n) { (void)!write(out, &n, sizeof n); });
      _exit(status);
    }
    close(fds[1]);
    reports_ = fds[0];
    if (pid_ > 0) fcntl(reports_, F_SETFL, O_NONBLOCK);
  }
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;
  ~ChildProcess() {
    if (running()) kill_now();
    if (reports_ >= 0) close(reports_);
  }

  bool started() const { return pid_ > 0; }

  // True while the child has not been reaped.
  bool running() {
    if (pid_ <= 0 || reaped_) return false;
    if (waitpid(pid_, &wait_status_, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
  }

  void kill_now() {
    if (pid_ <= 0 || reaped_) return;
    kill(pid_, SIGKILL);
    wait();
  }

  void wait() {
    while (!reaped_ && waitpid(pid_, &wait_status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

  bool killed() const { return reaped_ && WIFSIGNALED(wait_status_); }
  // The exit status of a child that left by itself; -1 when it was killed.
  int exit_status() const {
    return reaped_ && WIFEXITED(wait_status_) ? WEXITSTATUS(wait_status_) : -1;
  }

  // Every number reported since the last call (nothing blocks).
  std::vector<std::uint32_t> take_reports() {
    std::vector<std::uint32_t> numbers = std::move(pending_);
    pending_.clear();
    const std::vector<std::uint32_t> more = read_reports();
    numbers.insert(numbers.end(), more.begin(), more.end());
    return numbers;
  }

  // Waits, however long it takes, until the child reports; false when it
  // left without a report.  The reports stay for take_reports.
  bool wait_for_report() {
    while (reports_ >= 0 && pending_.empty()) {
      pollfd ready{reports_, POLLIN, 0};
      if (poll(&ready, 1, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      const std::vector<std::uint32_t> numbers = read_reports();
      pending_.insert(pending_.end(), numbers.begin(), numbers.end());
      if (numbers.empty() && (ready.revents & (POLLHUP | POLLERR))) return false;
    }
    return !pending_.empty();
  }

  // Keeps a child that has done its work alive until it is killed, so that
  // a kill at a random moment always finds it running.
  [[noreturn]] static void wait_to_be_killed() {
    for (;;) pause();
  }

 private:
  std::vector<std::uint32_t> read_reports() {
    std::vector<std::uint32_t> numbers;
    std::uint32_t n = 0;
    while (reports_ >= 0 && read(reports_, &n, sizeof n) == static_cast<ssize_t>(sizeof n))
      numbers.push_back(n);
    return numbers;
  }

  pid_t pid_ = -1;
  int reports_ = -1;
  int wait_status_ = 0;
  bool reaped_ = false;
  std::vector<std::uint32_t> pending_;  // read while waiting, not yet taken
};

// A positive count from the environment, or the fallback.
inline int count_from_environment(const char *name, int fallback) {
  const char *text = std::getenv(name);
  if (text == nullptr) return fallback;
  const int n = std::atoi(text);
  return n > 0 ? n : fallback;
}

}  // namespace telvar::testing
