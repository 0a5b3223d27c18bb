#include "libsrc/common/open_files.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <new>
#include <utility>

namespace telvar {
namespace {

using FileKey = std::pair<dev_t, ino_t>;

// Datasets holding each file.  Its own mutex: marks also go when HDF5's
// or the process's exit handlers release files, outside any public call.
struct OpenFiles {
  std::mutex mutex;
  std::map<FileKey, int> holders;
};

// Never destroyed, so that a mark dropped while the process exits still
// finds it.
OpenFiles &open_files() {
  static auto *files = new OpenFiles;
  return *files;
}

}  // namespace

void OpenFileMark::mark(dev_t dev, ino_t ino) noexcept {
  clear();
  OpenFiles &files = open_files();
  const std::lock_guard<std::mutex> hold(files.mutex);
  try {
    ++files.holders[{dev, ino}];
  } catch (const std::bad_alloc &) {
    return;
  }
  marked_ = true;
  dev_ = dev;
  ino_ = ino;
}

void OpenFileMark::mark_descriptor(int fd) noexcept {
  struct stat st {};
  if (::fstat(fd, &st) == 0) mark(st.st_dev, st.st_ino);
}

void OpenFileMark::mark_path(const char *path) noexcept {
  struct stat st {};
  if (path != nullptr && ::stat(path, &st) == 0) mark(st.st_dev, st.st_ino);
}

void OpenFileMark::clear() noexcept {
  if (!marked_) return;
  marked_ = false;
  OpenFiles &files = open_files();
  const std::lock_guard<std::mutex> hold(files.mutex);
  const auto found = files.holders.find({dev_, ino_});
  if (found != files.holders.end() && --found->second == 0) files.holders.erase(found);
}

bool is_open_in_process(const char *path) noexcept {
  struct stat st {};
  if (path == nullptr || ::stat(path, &st) != 0) return false;
  OpenFiles &files = open_files();
  const std::lock_guard<std::mutex> hold(files.mutex);
  return files.holders.count({st.st_dev, st.st_ino}) != 0;
}

}  // namespace telvar
