// Buffered file I/O of the classic engine (see posixio.h): making and
// ending handles.  The strategies live in posixio_window.cpp (with the
// block cache of posixio_cache.cpp) and posixio_share.cpp; the
// operating-system calls in posixio_sys.cpp.
#include "libsrc/posixio.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "libsrc/posixio_strategy.h"
#include "libsrc/posixio_sys.h"

namespace telvar {
namespace tlio_detail {

int move_in_small_pieces(tlio &io, off64 to, off64 from, std::size_t nbytes) {
  constexpr std::size_t kPiece = 256;  // the smallest block size
  unsigned char buffer[kPiece];
  const bool backward = to > from;
  for (std::size_t done = 0; done < nbytes;) {
    const std::size_t n = std::min(kPiece, nbytes - done);
    const off64 at = as_offset(backward ? nbytes - done - n : done);
    void *region = nullptr;
    TL_TRY(io.get(from + at, n, 0, &region));
    std::memcpy(buffer, region, n);
    TL_TRY(io.rel(from + at, 0));
    TL_TRY(io.get(to + at, n, RGN_WRITE, &region));
    std::memcpy(region, buffer, n);
    TL_TRY(io.rel(to + at, RGN_MODIFIED));
    done += n;
  }
  return TL_OK;
}

namespace {

// ---------------------------------------------------------------------------
// Making handles
// ---------------------------------------------------------------------------

std::unique_ptr<tlio_strategy> make_handle(const char *path, int ioflags) {
  try {
    std::unique_ptr<tlio_strategy> io =
        (ioflags & TL_SHARE) ? make_share_io() : make_window_io(ioflags);
    io->flags = ioflags;
    io->path = path;
    return io;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

struct first_region {
  off64 offset;
  std::size_t size;
  int rflags;
  void **mempp;
};

// The steps after the open; a failure leaves the descriptor to the caller.
[[nodiscard]] int set_up(tlio_strategy &io, bool fresh_file, std::size_t initialsz,
                         const first_region &first, std::size_t *sizehintp) {
  const std::size_t blksz = choose_block_size(sizehintp ? *sizehintp : 0);
  if (sizehintp) *sizehintp = blksz;
  TL_TRY(io.start(blksz, fresh_file));
  if (initialsz != 0) TL_TRY(extend_with_zeros(io.fd, as_offset(initialsz), 4));
  if (first.size != 0) TL_TRY(io.get(first.offset, first.size, first.rflags, first.mempp));
  return TL_OK;
}

[[nodiscard]] int open_handle(const char *path, int ioflags, int oflags, bool fresh_file,
                              std::size_t initialsz, const first_region &first,
                              std::size_t *sizehintp, tlio **tliopp) {
  if (path == nullptr || *path == '\0') return EINVAL;
  std::unique_ptr<tlio_strategy> io = make_handle(path, ioflags);
  if (!io) return ENOMEM;
  if (fresh_file)
    TL_TRY(create_descriptor(path, !(ioflags & TL_NOCLOBBER), &io->fd, &io->created));
  else
    TL_TRY(open_descriptor(path, oflags, &io->fd));
  int status = io->attach(fresh_file);
  if (status == TL_OK) status = set_up(*io, fresh_file, initialsz, first, sizehintp);
  if (status != TL_OK) {
    if (io->created) unlink_own_file(io->fd, path);
    tlio_sys.close(io->fd);
    return status;
  }
  *tliopp = io.release();
  return TL_OK;
}

}  // namespace
}  // namespace tlio_detail

using namespace tlio_detail;

int tlio_create(const char *path, int ioflags, std::size_t initialsz, off64 igeto,
                std::size_t igetsz, std::size_t *sizehintp, tlio **tliopp, void **mempp) {
  initialsz = std::max(initialsz, static_cast<std::size_t>(igeto) + igetsz);
  ioflags |= TL_WRITE;
  return open_handle(path, ioflags, O_RDWR, true, initialsz, {igeto, igetsz, RGN_WRITE, mempp},
                     sizehintp, tliopp);
}

int tlio_open(const char *path, int ioflags, off64 igeto, std::size_t igetsz,
              std::size_t *sizehintp, tlio **tliopp, void **mempp) {
  const int oflags = (ioflags & TL_WRITE) ? O_RDWR : O_RDONLY;
  return open_handle(path, ioflags, oflags, false, 0, {igeto, igetsz, 0, mempp}, sizehintp, tliopp);
}

int tlio_close(tlio *p, int doUnlink) {
  if (p == nullptr) return EINVAL;
  const int synced = p->sync();
  const int closed = p->fd >= 0 ? close_descriptor(p->fd) : TL_OK;
  // Bytes that a file about to be deleted lacks no longer matter.
  const int status = doUnlink ? unlink_file(p->path.c_str()) : synced != TL_OK ? synced : closed;
  delete p;
  return status;
}

int tlio_discard_created(tlio *p) {
  if (p == nullptr) return EINVAL;
  if (p->created) unlink_own_file(p->fd, p->path.c_str());
  const int closed = close_descriptor(p->fd);
  delete p;
  return closed;
}

int tlio_filesize(tlio *p, off64 *filesizep) {
  if (p == nullptr) return EINVAL;
  return file_size(p->fd, filesizep);
}

int tlio_pad_length(tlio *p, off64 length) {
  if (p == nullptr) return EINVAL;
  if (!(p->flags & TL_WRITE)) return EPERM;
  TL_TRY(p->sync());
  return extend_with_zeros(p->fd, length, 1);
}

void tlio_free(tlio *p) { delete p; }

}  // namespace telvar
