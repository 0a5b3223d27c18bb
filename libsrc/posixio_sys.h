// What every strategy of the file layer stands on: the operating-system
// calls with their error handling, and the record of each file open in this
// process.
//
// Every operating-system call goes through tlio_sys so tests can inject
// faults.  Transfers use pread/pwrite with explicit offsets; the pos fields
// of the state records therefore only record where the last transfer ended.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "libsrc/posixio.h"

namespace telvar {

// One file open in this process, through however many handles.  Its
// generation counts the writes made through all of them, which is how a
// handle's block cache learns that another handle changed the file.
struct tlio_open_file {
  dev_t dev = 0;
  ino_t ino = 0;
  std::size_t handles = 0;
  std::uint64_t generation = 0;
};

namespace tlio_detail {

inline off64 as_offset(std::size_t n) { return static_cast<off64>(n); }

// Reads n bytes at offset.  A read returning fewer bytes is continued until
// the end of the file; the bytes past the end are zeroed and *got says how
// many came from the file.
[[nodiscard]] int read_fully(int fd, off64 offset, void *buf, std::size_t n, std::size_t *got);

// Writes all n bytes at offset, continuing after partial writes.
[[nodiscard]] int write_fully(int fd, off64 offset, const void *buf, std::size_t n);

// Transfers that also keep the state record's pos up to date.
template <class State>
[[nodiscard]] int read_tracked(int fd, State &st, off64 offset, void *buf, std::size_t n,
                               std::size_t *got) {
  TL_TRY(read_fully(fd, offset, buf, n, got));
  st.pos = offset + as_offset(*got);
  return TL_OK;
}

// A write, failed or not, may have changed the file: the file's generation
// moves on either way.
template <class State>
[[nodiscard]] int write_tracked(int fd, tlio_open_file *file, State &st, off64 offset,
                                const void *buf, std::size_t n) {
  const int status = write_fully(fd, offset, buf, n);
  ++file->generation;
  TL_TRY(status);
  st.pos = offset + as_offset(n);
  return TL_OK;
}

[[nodiscard]] int open_descriptor(const char *path, int oflags, int *fdp);
[[nodiscard]] int close_descriptor(int fd);
[[nodiscard]] int unlink_file(const char *path);
[[nodiscard]] int file_size(int fd, off64 *sizep);

// Opens a file that this call makes, or with clobber truncates the one
// that is there; *created says which.
[[nodiscard]] int create_descriptor(const char *path, bool clobber, int *fdp, bool *created);

// Deletes path while it still names the file open on fd.
void unlink_own_file(int fd, const char *path);

// Makes the file at least `length` bytes long by writing zero_count (at
// most 4) zeros that end there.
[[nodiscard]] int extend_with_zeros(int fd, off64 length, std::size_t zero_count);

std::unique_ptr<unsigned char[]> allocate_zeroed(std::size_t n);

// The block size for a hint (see tlio_create).
std::size_t choose_block_size(std::size_t hint);

// The record of the file behind fd, counting one more handle; detach
// counts one fewer and drops the record with its last handle.
[[nodiscard]] int attach_open_file(int fd, tlio_open_file **filep);
void detach_open_file(tlio_open_file *file);

}  // namespace tlio_detail
}  // namespace telvar
