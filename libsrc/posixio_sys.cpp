// The operating-system calls of the file layer with their error handling,
// and the registry of files open in this process (see posixio_sys.h).
#include "libsrc/posixio_sys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <unordered_map>

namespace telvar {

namespace {
static_assert(sizeof(off_t) >= sizeof(off64), "file offsets must be 64 bits wide");

int real_open(const char *path, int oflags, mode_t mode) { return ::open(path, oflags, mode); }
ssize_t real_pread(int fd, void *buf, std::size_t n, off_t offset) {
  return ::pread(fd, buf, n, offset);
}
ssize_t real_pwrite(int fd, const void *buf, std::size_t n, off_t offset) {
  return ::pwrite(fd, buf, n, offset);
}
int real_fstat(int fd, struct stat *st) { return ::fstat(fd, st); }
int real_close(int fd) { return ::close(fd); }
int real_unlink(const char *path) { return ::unlink(path); }

// constexpr so both tables below are initialised before any other code runs.
constexpr tlio_syscalls real_syscalls = {real_open,  real_pread, real_pwrite,
                                         real_fstat, real_close, real_unlink};

}  // namespace

const tlio_syscalls tlio_default_syscalls = real_syscalls;
tlio_syscalls tlio_sys = real_syscalls;

namespace tlio_detail {

// ---------------------------------------------------------------------------
// System calls with their error handling
// ---------------------------------------------------------------------------

namespace {

// A failing call that left errno at 0 (possible with a replaced table entry)
// must still report an error.
[[nodiscard]] int failure_errno() { return errno != 0 ? errno : EIO; }

[[nodiscard]] int file_status(int fd, struct stat *st) {
  errno = 0;
  return tlio_sys.fstat(fd, st) == 0 ? TL_OK : failure_errno();
}

}  // namespace

int read_fully(int fd, off64 offset, void *buf, std::size_t n, std::size_t *got) {
  auto *bytes = static_cast<unsigned char *>(buf);
  std::size_t done = 0;
  while (done < n) {
    errno = 0;
    const ssize_t r = tlio_sys.pread(fd, bytes + done, n - done, offset + as_offset(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return failure_errno();
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  std::memset(bytes + done, 0, n - done);
  *got = done;
  return TL_OK;
}

int write_fully(int fd, off64 offset, const void *buf, std::size_t n) {
  const auto *bytes = static_cast<const unsigned char *>(buf);
  std::size_t done = 0;
  while (done < n) {
    errno = 0;
    const ssize_t r = tlio_sys.pwrite(fd, bytes + done, n - done, offset + as_offset(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return failure_errno();
    if (r == 0) return EIO;  // no progress: retrying would spin forever
    done += static_cast<std::size_t>(r);
  }
  return TL_OK;
}

int open_descriptor(const char *path, int oflags, int *fdp) {
  for (;;) {
    errno = 0;
    const int fd = tlio_sys.open(path, oflags | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *fdp = fd;
      return TL_OK;
    }
    if (errno != EINTR) return failure_errno();
  }
}

// close(2) releases the descriptor even when it fails, so it is never
// retried; a failure (a write-back error of a network file system, say)
// still means the file may lack bytes written before.
int close_descriptor(int fd) {
  errno = 0;
  return tlio_sys.close(fd) == 0 ? TL_OK : failure_errno();
}

int unlink_file(const char *path) {
  errno = 0;
  return tlio_sys.unlink(path) == 0 ? TL_OK : failure_errno();
}

// Opens a file that this call makes, or with clobber truncates the one
// that is there; *created says which.  O_EXCL answers the question in the
// same step that makes the file, so no other process's file is ever
// taken for one of ours.  (A file that the second open makes after all,
// through a dangling symbolic link or after a deletion in between, does
// not count as made here: it is never deleted.)
int create_descriptor(const char *path, bool clobber, int *fdp, bool *created) {
  const int status = open_descriptor(path, O_RDWR | O_CREAT | O_EXCL, fdp);
  *created = status == TL_OK;
  if (status != EEXIST || !clobber) return status;
  return open_descriptor(path, O_RDWR | O_CREAT | O_TRUNC, fdp);
}

// Deletes path while it still names the file open on fd: since this
// handle made it, another process may have put a file of its own in its
// place.  (Check and unlink are two steps; the gap between them is as
// narrow as path-based deletion allows.)
void unlink_own_file(int fd, const char *path) {
  struct stat ours {
  }, named{};
  if (tlio_sys.fstat(fd, &ours) != 0) return;
  int probe = -1;
  if (open_descriptor(path, O_PATH | O_NOFOLLOW, &probe) != TL_OK) return;
  const bool same = tlio_sys.fstat(probe, &named) == 0 && named.st_dev == ours.st_dev &&
                    named.st_ino == ours.st_ino;
  tlio_sys.close(probe);
  // The failure that ends the handle is the one reported; a deletion that
  // fails too leaves the file behind, nothing worse.
  if (same) (void)unlink_file(path);
}

int file_size(int fd, off64 *sizep) {
  struct stat st {};
  TL_TRY(file_status(fd, &st));
  *sizep = static_cast<off64>(st.st_size);
  return TL_OK;
}

// Makes the file at least `length` bytes long by writing zeros that end
// there; pwrite leaves no file position to save and restore.
int extend_with_zeros(int fd, off64 length, std::size_t zero_count) {
  off64 size = 0;
  TL_TRY(file_size(fd, &size));
  if (size >= length) return TL_OK;
  static constexpr unsigned char zeros[4] = {};
  const std::size_t n = std::min({zero_count, sizeof zeros, static_cast<std::size_t>(length)});
  return write_fully(fd, length - as_offset(n), zeros, n);
}

std::unique_ptr<unsigned char[]> allocate_zeroed(std::size_t n) {
  return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[n]());
}

std::size_t choose_block_size(std::size_t hint) {
  constexpr std::size_t smallest = 256;
  constexpr std::size_t largest = std::size_t{1} << 28;
  if (hint < smallest || hint > largest) return TLIO_DEFAULT_BLKSZ;
  return (hint + 7) & ~std::size_t{7};
}

// ---------------------------------------------------------------------------
// Open files
//
// A file open through several handles of this process (by one name or by
// several) has one record, found by device and inode when a handle is made
// and dropped with its last handle.  Its generation counts the writes made
// through all of them, which is how a handle's block cache learns that
// another handle changed the file.
// ---------------------------------------------------------------------------

namespace {

class open_file_registry {
 public:
  // The record of the file behind fd, counting one more handle.
  [[nodiscard]] int attach(int fd, tlio_open_file **filep) {
    struct stat st {};
    TL_TRY(file_status(fd, &st));
    try {
      tlio_open_file &file = files_[key{st.st_dev, st.st_ino}];
      file.dev = st.st_dev;
      file.ino = st.st_ino;
      ++file.handles;
      *filep = &file;
      return TL_OK;
    } catch (const std::bad_alloc &) {
      return ENOMEM;
    }
  }

  void detach(tlio_open_file *file) {
    if (--file->handles == 0) files_.erase(key{file->dev, file->ino});
  }

 private:
  struct key {
    dev_t dev;
    ino_t ino;
    bool operator==(const key &) const = default;
  };
  struct key_hash {
    std::size_t operator()(const key &k) const noexcept {
      return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(k.ino) * 0x9e3779b97f4a7c15u ^
                                        static_cast<std::uint64_t>(k.dev));
    }
  };
  // Records keep their addresses while the map grows.
  std::unordered_map<key, tlio_open_file, key_hash> files_;
};

// Never destroyed, so that a handle closed while the process exits still
// finds it.
open_file_registry &open_files() {
  static auto *registry = new open_file_registry;
  return *registry;
}

}  // namespace

int attach_open_file(int fd, tlio_open_file **filep) { return open_files().attach(fd, filep); }

void detach_open_file(tlio_open_file *file) { open_files().detach(file); }

}  // namespace tlio_detail
}  // namespace telvar
