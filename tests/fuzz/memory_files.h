// Files in memory behind the file layer's system-call table, so that a fuzz
// run spends its time in the library and not in the kernel.  Files are
// sparse (4 KiB pages made on first write, holes read as zeros), so a
// header that declares gigabytes of data costs only the pages written.
//
// The open-dataset layer looks at a file's first bytes with the C
// library's stdio before the classic engine opens it; a target therefore
// keeps a real file at each path it uses (see ProbeFile) holding those
// bytes.  Descriptors are numbered like the system's: the lowest free one
// from 3 up, so that a closed dataset's descriptor is handed out again.
//
// One MemoryFiles at a time: the table and the files are process-wide.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "libsrc/posixio.h"

namespace telvar::fuzz {

class MemoryFiles {
 public:
  MemoryFiles() {
    store() = Store{};
    tlio_sys = {open_file, read_file, write_file, stat_file, close_file, unlink_file};
  }
  ~MemoryFiles() { tlio_sys = tlio_default_syscalls; }
  MemoryFiles(const MemoryFiles &) = delete;
  MemoryFiles &operator=(const MemoryFiles &) = delete;

  // Makes path a file holding these bytes.
  void put(const std::string &path, const std::uint8_t *data, std::size_t size) {
    auto file = std::make_shared<File>();
    file->ino = ++store().last_ino;
    write_at(*file, data, size, 0);
    store().files[path] = std::move(file);
  }
  // Forgets every file; descriptors still open stay usable.
  void clear() { store().files.clear(); }
  std::size_t open_descriptors() const {
    return static_cast<std::size_t>(std::count_if(store().fds.begin(), store().fds.end(),
                                                  [](const auto &f) { return f != nullptr; }));
  }

 private:
  static constexpr std::size_t kPage = 4096;
  static constexpr int kFirstFd = 3;

  struct File {
    std::unordered_map<std::uint64_t, std::unique_ptr<std::array<unsigned char, kPage>>> pages;
    std::uint64_t size = 0;
    ino_t ino = 0;
  };
  struct Store {
    std::unordered_map<std::string, std::shared_ptr<File>> files;
    std::vector<std::shared_ptr<File>> fds;  // index fd - kFirstFd
    ino_t last_ino = 0;
  };
  static Store &store() {
    static Store s;
    return s;
  }

  static int fail(int error) {
    errno = error;
    return -1;
  }
  static File *file_of(int fd) {
    const auto i = static_cast<std::size_t>(fd - kFirstFd);
    return fd >= kFirstFd && i < store().fds.size() ? store().fds[i].get() : nullptr;
  }

  static void write_at(File &f, const void *buf, std::size_t n, std::uint64_t offset) {
    const auto *bytes = static_cast<const unsigned char *>(buf);
    for (std::size_t done = 0; done < n;) {
      const std::uint64_t at = offset + done;
      const std::size_t in_page = static_cast<std::size_t>(at % kPage);
      const std::size_t piece = std::min(n - done, kPage - in_page);
      auto &page = f.pages[at / kPage];
      if (!page) page = std::make_unique<std::array<unsigned char, kPage>>();  // zeroed
      std::memcpy(page->data() + in_page, bytes + done, piece);
      done += piece;
    }
    f.size = std::max<std::uint64_t>(f.size, offset + n);
  }

  static int open_file(const char *path, int oflags, mode_t) {
    Store &s = store();
    auto it = s.files.find(path);
    if (it != s.files.end() && (oflags & O_CREAT) && (oflags & O_EXCL)) return fail(EEXIST);
    if (it == s.files.end()) {
      if (!(oflags & O_CREAT)) return fail(ENOENT);
      auto file = std::make_shared<File>();
      file->ino = ++s.last_ino;
      it = s.files.emplace(path, std::move(file)).first;
    } else if ((oflags & O_TRUNC) && (oflags & O_ACCMODE) != O_RDONLY) {
      it->second->pages.clear();
      it->second->size = 0;
    }
    auto free_slot = std::find(s.fds.begin(), s.fds.end(), nullptr);
    if (free_slot == s.fds.end()) free_slot = s.fds.insert(s.fds.end(), nullptr);
    *free_slot = it->second;
    return kFirstFd + static_cast<int>(free_slot - s.fds.begin());
  }

  static ssize_t read_file(int fd, void *buf, std::size_t n, off_t offset) {
    const File *f = file_of(fd);
    if (f == nullptr) return fail(EBADF);
    if (offset < 0) return fail(EINVAL);
    const auto at = static_cast<std::uint64_t>(offset);
    if (at >= f->size) return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, f->size - at));
    auto *bytes = static_cast<unsigned char *>(buf);
    for (std::size_t done = 0; done < n;) {
      const std::uint64_t pos = at + done;
      const std::size_t in_page = static_cast<std::size_t>(pos % kPage);
      const std::size_t piece = std::min(n - done, kPage - in_page);
      const auto page = f->pages.find(pos / kPage);
      if (page == f->pages.end())
        std::memset(bytes + done, 0, piece);
      else
        std::memcpy(bytes + done, page->second->data() + in_page, piece);
      done += piece;
    }
    return static_cast<ssize_t>(n);
  }

  static ssize_t write_file(int fd, const void *buf, std::size_t n, off_t offset) {
    File *f = file_of(fd);
    if (f == nullptr) return fail(EBADF);
    if (offset < 0) return fail(EINVAL);
    write_at(*f, buf, n, static_cast<std::uint64_t>(offset));
    return static_cast<ssize_t>(n);
  }

  static int stat_file(int fd, struct stat *st) {
    const File *f = file_of(fd);
    if (f == nullptr) return fail(EBADF);
    *st = {};
    st->st_mode = S_IFREG | 0644;
    st->st_size = static_cast<off_t>(f->size);
    st->st_ino = f->ino;
    st->st_nlink = 1;
    return 0;
  }

  static int close_file(int fd) {
    if (file_of(fd) == nullptr) return fail(EBADF);
    store().fds[static_cast<std::size_t>(fd - kFirstFd)] = nullptr;
    return 0;
  }

  static int unlink_file(const char *path) {
    return store().files.erase(path) == 1 ? 0 : fail(ENOENT);
  }
};

// A real file at a path of the fuzz target's own, for the look at a file's
// first bytes that comes before every open; the data itself is in
// MemoryFiles under the same path.
class ProbeFile {
 public:
  ProbeFile() {
    fd_ = memfd_create("telvar-fuzz-probe", 0);
    if (fd_ < 0) std::abort();
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~ProbeFile() { close(fd_); }
  ProbeFile(const ProbeFile &) = delete;
  ProbeFile &operator=(const ProbeFile &) = delete;

  const std::string &path() const { return path_; }
  // The first bytes the look will see: at most four of data.
  void show(const std::uint8_t *data, std::size_t size) {
    const std::size_t n = std::min<std::size_t>(size, 4);
    if (n == shown_ && std::memcmp(data, bytes_, n) == 0) return;
    if (ftruncate(fd_, 0) != 0 || pwrite(fd_, data, n, 0) != static_cast<ssize_t>(n)) std::abort();
    std::memcpy(bytes_, data, n);
    shown_ = n;
  }

 private:
  int fd_ = -1;
  std::string path_;
  unsigned char bytes_[4] = {};
  std::size_t shown_ = 0;
};

}  // namespace telvar::fuzz
