// Real limits for the fault tests: RLIMIT_FSIZE lowered for the process
// (SIGXFSZ ignored, so a write beyond it fails with EFBIG instead of
// killing the process) and a tmpfs of a few pages (needs root or
// CAP_SYS_ADMIN; tests skip without).
#pragma once

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace telvar::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lowered = old_;
    lowered.rlim_cur = bytes;
    set_ = (old_.rlim_max == RLIM_INFINITY || old_.rlim_max >= bytes) &&
           setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;
  ~FileSizeLimit() { lift(); }

  bool set() const { return set_; }
  void lift() {
    if (lifted_) return;
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
    lifted_ = true;
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = SIG_DFL;
  bool set_ = false;
  bool lifted_ = false;
};

// A tmpfs mounted over a scratch directory.
class TinyTmpfs {
 public:
  explicit TinyTmpfs(std::string dir, std::string size = "size=96k")
      : dir_(std::move(dir)), size_(std::move(size)) {
    std::filesystem::create_directories(dir_);
    mounted_ = mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size_.c_str()) == 0;
    error_ = mounted_ ? 0 : errno;
  }
  TinyTmpfs(const TinyTmpfs &) = delete;
  TinyTmpfs &operator=(const TinyTmpfs &) = delete;
  ~TinyTmpfs() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  bool mounted() const { return mounted_; }
  int error() const { return error_; }
  // Room again, so that what is still open can be got rid of.
  void grow() {
    mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, "size=4m");
  }
  // Back to the small size.
  void shrink() {
    mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, size_.c_str());
  }

 private:
  std::string dir_, size_;
  bool mounted_ = false;
  int error_ = 0;
};

}  // namespace telvar::testing
