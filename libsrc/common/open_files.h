// The files this process has open as datasets, of either engine, told by
// device and inode.  A create that would truncate one of them (under any of
// its names) is refused before the file is touched: the open dataset would
// go on over a file emptied below it, or HDF5 would refuse with a message
// that names nothing.
#pragma once

#include <sys/types.h>

namespace telvar {

// One dataset's hold on its file: marked once the file is open, unmarked
// when the mark goes.  A file that cannot be told (stat fails) is not
// marked, and one that no memory is left to note goes unmarked.
class OpenFileMark {
 public:
  OpenFileMark() = default;
  ~OpenFileMark() { clear(); }
  OpenFileMark(const OpenFileMark &) = delete;
  OpenFileMark &operator=(const OpenFileMark &) = delete;

  void mark_descriptor(int fd) noexcept;
  void mark_path(const char *path) noexcept;
  void clear() noexcept;

 private:
  void mark(dev_t dev, ino_t ino) noexcept;

  bool marked_ = false;
  dev_t dev_{};
  ino_t ino_{};
};

// Whether path names a file that a dataset of this process holds open
// (following symbolic links).
[[nodiscard]] bool is_open_in_process(const char *path) noexcept;

}  // namespace telvar
