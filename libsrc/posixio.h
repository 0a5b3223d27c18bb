// Buffered file I/O of the classic engine (the tlio layer).
//
// The layers above never read or write bytes themselves: they ask for a
// region of the file (offset and extent), get a pointer to memory holding
// those bytes, encode or decode in place, and release the region saying
// whether they changed it.  Two strategies sit behind one interface:
//
//  - the window strategy keeps up to two consecutive blocks of the file in
//    memory and writes changed bytes back only when the window must move,
//    at sync or at close (write-behind).  Behind the window, a block cache
//    keeps clean copies of blocks the window has read from the file more
//    than once, so that random access within a file of up to
//    TLIO_BLOCK_CACHE_BYTES re-reads nothing;
//  - the share strategy (TL_SHARE) keeps nothing between calls, so other
//    processes see every change as soon as a region is released.
//
// The block cache is never staler than the window alone would be.  Every
// handle's own writes reach its copies.  Handles of one file (device and
// inode) in this process share a generation count that every write through
// any of them advances; a cache that finds the count moved since it last
// looked drops its copies, so once another handle's write reaches the file,
// every block outside the window reads the new bytes.  Changes made by
// other processes are seen only after a sync of a read-only handle, which
// forgets the window and the copies.
//
// Kept copies share one budget across the process (TLIO_KEPT_BYTES_BUDGET):
// when it is spent, the copy used least recently, of whichever file, makes
// room (as far as one mark per copy tells: a read marks the copy, and a
// marked copy gets a second chance).  The open files and the budget are
// process-wide state without locks, like the rest of the engine's state;
// callers serialise their calls.
//
// Errors are positive operating-system error numbers: EPERM (write access
// on a read-only handle), E2BIG (a window request spanning more than two
// blocks), ENOMEM, EINVAL, or the errno of a failed system call.  On a
// writable or share-mode handle bytes beyond the end of the file read as
// zeros (its writers may still be at work); a read-only window handle
// refuses a region that needs them with TL_ERR_TRUNC, since every file
// this library closes is as long as its layout.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "libsrc/common/status.h"

namespace telvar {

// Region flags given to get and rel.
inline constexpr int RGN_NOLOCK = 0x1;    // passed through by moves, otherwise unread
inline constexpr int RGN_WRITE = 0x4;     // the region will be written
inline constexpr int RGN_MODIFIED = 0x8;  // the region was changed and must reach the file
// With RGN_WRITE: the caller writes every byte of the region, so its old
// bytes need not be read (the share strategy then reads nothing).
inline constexpr int RGN_OVERWRITE = 0x10;

inline constexpr off64 OFF_NONE = -1;

// Default block size: twice a 4096-byte page.
inline constexpr std::size_t TLIO_DEFAULT_BLKSZ = 8192;

// Reach of one handle's block cache: it has a place for each block of its
// first TLIO_BLOCK_CACHE_BYTES (1024 blocks of the default size; a power of
// two of places, so at least half of it for other block sizes), and blocks
// further on share those places.  The places are made as the handle reads
// (a power of two of them, enough for the blocks it has read, doubling up
// to the reach), so a small file costs a small table.  A block size above
// an eighth of it leaves the handle without a cache.
inline constexpr std::size_t TLIO_BLOCK_CACHE_BYTES = std::size_t{8} << 20;

// Bytes of kept copies across all handles of the process.
inline constexpr std::size_t TLIO_KEPT_BYTES_BUDGET = std::size_t{64} << 20;

class tlio_block_cache;  // posixio_cache.h
struct tlio_open_file;   // posixio_sys.h: one file and the handles it is open through

// State of the window strategy: up to two consecutive blocks of the file.
// Bytes of the buffer past bf_cnt but inside bf_extent always equal the
// file (zeros beyond its end), so a window may be written out whole.
struct tlio_window {
  std::size_t blksz = 0;       // block size, fixed at create/open
  off64 pos = OFF_NONE;        // end of the last transfer (pread/pwrite keep no file position)
  off64 bf_offset = OFF_NONE;  // first byte of the window, a multiple of blksz; OFF_NONE: empty
  std::size_t bf_extent = 0;   // 0, blksz or 2 * blksz
  std::size_t bf_cnt = 0;      // valid bytes at the start of the window, <= bf_extent
  std::unique_ptr<unsigned char[]> bf_base;  // 2 * blksz bytes once allocated
  int bf_rflags = 0;    // RGN_WRITE / RGN_MODIFIED of the gets since the last write-out
  int bf_refcount = 0;  // regions handed out and not yet released
  std::unique_ptr<tlio_window> spare;  // second buffer of a large move; never written out
  tlio_block_cache *cache = nullptr;   // the handle's, shared with the spare; null: none
  tlio_open_file *file = nullptr;      // the handle's file, whose writes it counts

  // Whether [offset, offset + extent) lies inside the window.  Such a
  // request needs no I/O whichever half it starts in, and its place in the
  // buffer is its distance from the window start.
  bool holds(off64 offset, std::size_t extent) const {
    if (bf_offset == OFF_NONE || offset < bf_offset) return false;
    const auto diff = static_cast<std::uint64_t>(offset - bf_offset);
    return diff < bf_extent && extent <= bf_extent - diff;
  }
  // The extent bytes diff bytes into the window, for a caller that asks
  // for them with rflags: from now on they count as valid bytes.
  unsigned char *claim(std::size_t diff, std::size_t extent, int rflags) {
    bf_cnt = std::max(bf_cnt, diff + extent);
    bf_rflags |= rflags;
    return bf_base.get() + diff;
  }
};

// State of the share strategy: the one outstanding region.
struct tlio_single {
  off64 pos = OFF_NONE;
  off64 bf_offset = OFF_NONE;
  std::size_t bf_extent = 0;  // allocated size of bf_base
  std::size_t bf_cnt = 0;     // bytes of the outstanding region; 0 when none
  std::unique_ptr<unsigned char[]> bf_base;
};

// The operating-system calls of the file layer.  Tests replace entries to
// make the N-th call fail; the defaults are the real calls.
struct tlio_syscalls {
  int (*open)(const char *path, int oflags, mode_t mode);
  ssize_t (*pread)(int fd, void *buf, std::size_t n, off_t offset);
  ssize_t (*pwrite)(int fd, const void *buf, std::size_t n, off_t offset);
  int (*fstat)(int fd, struct stat *st);
  int (*close)(int fd);
  int (*unlink)(const char *path);
};
extern tlio_syscalls tlio_sys;
// The real calls, for restoring tlio_sys.
extern const tlio_syscalls tlio_default_syscalls;

// One open file.  The strategy is chosen when the handle is made.
struct tlio {
  int flags = 0;         // mode bits given to create/open; create adds TL_WRITE
  int fd = -1;           // operating-system descriptor
  std::string path;      // copy of the file name
  bool created = false;  // tlio_create made the file: it did not exist before
  // The window of a writable window handle, which small writes that it
  // holds fill in place (tlio_overwrite_in_window); null for every other
  // handle.
  tlio_window *write_window = nullptr;
  virtual ~tlio() = default;

  // See tlio_get and the other free functions below.
  [[nodiscard]] virtual int get(off64 offset, std::size_t extent, int rflags, void **vpp) = 0;
  [[nodiscard]] virtual int rel(off64 offset, int rflags) = 0;
  [[nodiscard]] virtual int move(off64 to, off64 from, std::size_t nbytes, int rflags) = 0;
  [[nodiscard]] virtual int sync() = 0;
  [[nodiscard]] virtual int read_direct(off64 offset, std::size_t n, void *buf) = 0;
  [[nodiscard]] virtual int write_direct(off64 offset, std::size_t n, const void *buf) = 0;
};

// Creates path (truncating an existing file, or failing with EEXIST when
// ioflags has TL_NOCLOBBER), makes the handle, grows the file to initialsz
// when it is not 0, and when igetsz is not 0 hands out a first region
// [igeto, igeto + igetsz) for writing through *mempp.  A failure after the
// file was made deletes it again, but only a file this call made (see
// tlio::created); an existing file it truncated stays.
// *sizehintp is the block-size hint in and the chosen block size out
// (a hint below 256 or above 2^28 gives 8192; otherwise it is rounded up to
// a multiple of 8).
[[nodiscard]] int tlio_create(const char *path, int ioflags, std::size_t initialsz, off64 igeto,
                              std::size_t igetsz, std::size_t *sizehintp, tlio **tliopp,
                              void **mempp);

// Opens an existing file read-write when ioflags has TL_WRITE, read-only
// otherwise; optionally hands out a first region for reading.
[[nodiscard]] int tlio_open(const char *path, int ioflags, off64 igeto, std::size_t igetsz,
                            std::size_t *sizehintp, tlio **tliopp, void **mempp);

// Syncs, closes the descriptor, deletes the file when doUnlink is set and
// frees the handle.  Returns the first failure of the sync and the close,
// or with doUnlink the status of the deletion alone.
[[nodiscard]] int tlio_close(tlio *p, int doUnlink);

// Ends a handle whose create is failing after tlio_create succeeded: closes
// the descriptor, frees the handle, and deletes the file when tlio_create
// made it and the path still names it.  Returns the status of the close.
[[nodiscard]] int tlio_discard_created(tlio *p);

// Size of the file in bytes (from fstat).
[[nodiscard]] int tlio_filesize(tlio *p, off64 *filesizep);

// Makes the file at least length bytes long (writes one zero byte at
// length - 1 when it is shorter).
[[nodiscard]] int tlio_pad_length(tlio *p, off64 length);

// Frees the handle without closing the descriptor (failure paths above).
void tlio_free(tlio *p);

// After tlio_get, *vpp addresses extent bytes (0 < extent < X_INT_MAX)
// holding the file's bytes at offset.  Every get is followed by a rel at
// the same offset.
[[nodiscard]] inline int tlio_get(tlio *p, off64 offset, std::size_t extent, int rflags,
                                  void **vpp) {
  return p->get(offset, extent, rflags, vpp);
}
[[nodiscard]] inline int tlio_rel(tlio *p, off64 offset, int rflags) {
  return p->rel(offset, rflags);
}
// Copies nbytes from `from` to `to` within the file; the ranges may overlap.
[[nodiscard]] inline int tlio_move(tlio *p, off64 to, off64 from, std::size_t nbytes, int rflags) {
  return p->move(to, from, nbytes, rflags);
}
// Makes every released change reach the operating system; on a read-only
// handle forgets the cached bytes so the next get reads the file again.
[[nodiscard]] inline int tlio_sync(tlio *p) { return p->sync(); }

// The bytes [offset, offset + extent) of the window, for a write that
// fills every one of them now: the same as a get with RGN_WRITE |
// RGN_OVERWRITE and its rel with RGN_MODIFIED, with nothing to release.
// Null when the handle has no write window or the window does not hold
// the range as it stands (or holds a large move's spare); the caller then
// goes through tlio_get, which moves the window.  Inline and without I/O:
// appends of small records come here on every call.
[[gnu::always_inline]] inline unsigned char *tlio_overwrite_in_window(tlio *p, off64 offset,
                                                                      std::size_t extent) {
  tlio_window *w = p->write_window;
  if (w == nullptr || w->spare || !w->holds(offset, extent)) return nullptr;
  return w->claim(static_cast<std::size_t>(offset - w->bf_offset), extent,
                  RGN_WRITE | RGN_OVERWRITE | RGN_MODIFIED);
}

// Large transfers that bypass the window but stay coherent with it: a
// modified window overlapping the range is written out first, and after a
// direct write the window's copy of the range holds the new bytes.  No
// region may be outstanding.  Reads beyond the end of the file give zeros.
[[nodiscard]] inline int tlio_read_direct(tlio *p, off64 offset, std::size_t n, void *buf) {
  return p->read_direct(offset, n, buf);
}
[[nodiscard]] inline int tlio_write_direct(tlio *p, off64 offset, std::size_t n, const void *buf) {
  return p->write_direct(offset, n, buf);
}

// The window state of a handle for inspection (tests, diagnostics); null
// for a share-strategy handle.
const tlio_window *tlio_window_state(const tlio *p);

// Bytes of the copies the block caches of all handles keep now.
std::size_t tlio_kept_bytes();
// Places in the slot table of a handle's block cache (tests): 0 before its
// first read and for a handle without a cache.
std::size_t tlio_cache_slots(const tlio *p);
// Sets the budget of kept copies (tests; TLIO_KEPT_BYTES_BUDGET at start),
// dropping the least recently used copies that no longer fit; returns the
// budget before.
std::size_t tlio_set_kept_bytes_budget(std::size_t budget);

}  // namespace telvar
