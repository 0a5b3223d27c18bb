// The window strategy of the file layer: up to two consecutive blocks of
// the file in memory, written back only when the window must move, at sync
// or at close (see posixio.h).
//
// The window keeps one invariant that makes its moves and write-outs safe:
// inside bf_extent, the buffer's bytes past bf_cnt equal the file (zeros
// beyond its end).  Every path that could break it (a failed read into the
// buffer, a window sliding over bytes it never read) either restores it or
// shrinks or empties the window.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "libsrc/posixio_cache.h"
#include "libsrc/posixio_strategy.h"

namespace telvar {
namespace tlio_detail {
namespace {

// ---------------------------------------------------------------------------
// Window strategy: the window algorithms work on a tlio_window so that the
// spare window of a large move runs the same code as the primary one.
// ---------------------------------------------------------------------------

// Reads for the window: from the block cache when it holds every block,
// otherwise from the file, telling the cache what was read.
[[nodiscard]] int read_for_window(int fd, tlio_window &w, off64 offset, unsigned char *buf,
                                  std::size_t n, std::size_t *got) {
  if (w.cache && w.cache->fetch(offset, n, buf)) {
    w.pos = offset + as_offset(n);
    *got = n;
    return TL_OK;
  }
  TL_TRY(read_tracked(fd, w, offset, buf, n, got));
  if (w.cache) w.cache->note_read(offset, n, *got, buf);
  return TL_OK;
}

// Every write of the window strategy keeps the cached copies equal to the file.
[[nodiscard]] int write_for_window(int fd, tlio_window &w, off64 offset, const void *buf,
                                   std::size_t n) {
  const int status = write_tracked(fd, w.file, w, offset, buf, n);
  if (w.cache) w.cache->wrote(offset, n, static_cast<const unsigned char *>(buf), status == TL_OK);
  return status;
}

bool is_modified(const tlio_window &w) { return (w.bf_rflags & RGN_MODIFIED) != 0; }
unsigned char *lower_half(tlio_window &w) { return w.bf_base.get(); }
unsigned char *upper_half(tlio_window &w) { return w.bf_base.get() + w.blksz; }

void forget_window(tlio_window &w) {
  w.bf_offset = OFF_NONE;
  w.bf_extent = 0;
  w.bf_cnt = 0;
}

// Writes the valid bytes of a modified window; the window stays, clean.
[[nodiscard]] int write_out(int fd, tlio_window &w) {
  if (!is_modified(w)) return TL_OK;
  TL_TRY(write_for_window(fd, w, w.bf_offset, w.bf_base.get(), w.bf_cnt));
  w.bf_rflags = 0;
  return TL_OK;
}

// Loads [blkoffset, blkoffset + blkextent) into an emptied window.  The
// caller has written out anything modified.
[[nodiscard]] int fill_fresh(int fd, tlio_window &w, off64 blkoffset, std::size_t blkextent) {
  forget_window(w);
  if (!w.bf_base) {
    w.bf_base = allocate_zeroed(2 * w.blksz);
    if (!w.bf_base) return ENOMEM;
  }
  std::size_t got = 0;
  TL_TRY(read_for_window(fd, w, blkoffset, w.bf_base.get(), blkextent, &got));
  w.bf_offset = blkoffset;
  w.bf_extent = blkextent;
  w.bf_cnt = got;
  return TL_OK;
}

// Reads the block after a one-block window into the upper half.  On a
// failed read the window is still the one block it was.
[[nodiscard]] int extend_upward(int fd, tlio_window &w) {
  std::size_t got = 0;
  TL_TRY(read_for_window(fd, w, w.bf_offset + as_offset(w.blksz), upper_half(w), w.blksz, &got));
  w.bf_extent = 2 * w.blksz;
  w.bf_cnt = got + w.blksz;
  return TL_OK;
}

// Moves the window up one block, keeping the upper half.  An upper half
// with no valid bytes (the zero-filled window of a new file) leaves a zeroed
// lower half rather than the stale bytes of the old lower block.
[[nodiscard]] int slide_up(int fd, tlio_window &w) {
  const std::size_t blksz = w.blksz;
  if (is_modified(w)) TL_TRY(write_for_window(fd, w, w.bf_offset, lower_half(w), blksz));
  if (w.bf_cnt > blksz) {
    std::memcpy(lower_half(w), upper_half(w), blksz);
    w.bf_cnt -= blksz;
  } else {
    std::memset(lower_half(w), 0, blksz);
    w.bf_cnt = 0;
  }
  w.bf_offset += as_offset(blksz);
  w.bf_extent = blksz;
  return extend_upward(fd, w);
}

// Moves the window down one block, keeping the lower half (and its
// modified flag).  A failed read puts the kept block back, so the window
// is then the one block it started from.
[[nodiscard]] int slide_down(int fd, tlio_window &w) {
  const std::size_t blksz = w.blksz;
  if (w.bf_cnt > blksz) {
    if (is_modified(w))
      TL_TRY(
          write_for_window(fd, w, w.bf_offset + as_offset(blksz), upper_half(w), w.bf_cnt - blksz));
    w.bf_cnt = w.bf_extent = blksz;
  }
  const std::size_t kept = w.bf_cnt;
  if (kept > 0) std::memcpy(upper_half(w), lower_half(w), blksz);
  std::size_t got = 0;
  const off64 below = w.bf_offset - as_offset(blksz);
  if (const int status = read_for_window(fd, w, below, lower_half(w), blksz, &got);
      status != TL_OK) {
    w.bf_extent = blksz;
    if (kept > 0)
      std::memcpy(lower_half(w), upper_half(w), blksz);
    else
      forget_window(w);
    return status;
  }
  w.bf_offset = below;
  w.bf_extent = kept > 0 ? 2 * blksz : blksz;
  w.bf_cnt = kept > 0 ? blksz + kept : got;
  return TL_OK;
}

// Makes the window cover [blkoffset, blkoffset + blkextent), reusing what it
// holds.  *diff is the request's distance from the window start; it grows
// when the request is served from the upper half.
[[nodiscard]] int position_window(int fd, tlio_window &w, off64 blkoffset, std::size_t blkextent,
                                  std::size_t *diff) {
  const off64 blksz = as_offset(w.blksz);
  if (w.bf_offset == OFF_NONE) return fill_fresh(fd, w, blkoffset, blkextent);
  if (blkoffset == w.bf_offset) return blkextent > w.bf_extent ? extend_upward(fd, w) : TL_OK;
  if (w.bf_extent > w.blksz && blkoffset == w.bf_offset + blksz) {
    if (blkextent > w.blksz) return slide_up(fd, w);
    *diff += w.blksz;
    return TL_OK;
  }
  if (blkoffset == w.bf_offset - blksz) {
    TL_TRY(slide_down(fd, w));
    return blkextent > w.bf_extent ? extend_upward(fd, w) : TL_OK;
  }
  TL_TRY(write_out(fd, w));
  return fill_fresh(fd, w, blkoffset, blkextent);
}

// Hands out a region diff bytes into the window until its rel.
void hand_out(tlio_window &w, std::size_t diff, std::size_t extent, int rflags, void **vpp) {
  *vpp = w.claim(diff, extent, rflags);
  ++w.bf_refcount;
}

// A get that the window must move (or fill, or grow) for; kept out of line
// so that the common case below stays small enough to inline.
[[nodiscard, gnu::noinline]] int get_moving_window(int fd, tlio_window &w, off64 offset,
                                                   std::size_t extent, int rflags, void **vpp) {
  const off64 blksz = as_offset(w.blksz);
  const off64 blkoffset = offset - offset % blksz;
  std::size_t diff = static_cast<std::size_t>(offset - blkoffset);
  const std::size_t blkextent = (diff + extent + w.blksz - 1) / w.blksz * w.blksz;
  if (blkextent > 2 * w.blksz) return E2BIG;
  TL_TRY(position_window(fd, w, blkoffset, blkextent, &diff));
  hand_out(w, diff, extent, rflags, vpp);
  return TL_OK;
}

// Most gets of a data call fall inside the window.
[[nodiscard]] int window_get(int fd, tlio_window &w, off64 offset, std::size_t extent, int rflags,
                             void **vpp) {
  if (!w.holds(offset, extent)) return get_moving_window(fd, w, offset, extent, rflags, vpp);
  hand_out(w, static_cast<std::size_t>(offset - w.bf_offset), extent, rflags, vpp);
  return TL_OK;
}

void window_rel(tlio_window &w, int rflags) {
  w.bf_rflags |= rflags & RGN_MODIFIED;
  --w.bf_refcount;
}

// The spare starts as a copy of the primary so that it sees the primary's
// unwritten changes; it has no flags, so it never writes anything out.
[[nodiscard]] int make_spare(tlio_window &primary) {
  std::unique_ptr<tlio_window> spare(new (std::nothrow) tlio_window);
  if (!spare) return ENOMEM;
  spare->bf_base = allocate_zeroed(2 * primary.blksz);
  if (!spare->bf_base) return ENOMEM;
  std::memcpy(spare->bf_base.get(), primary.bf_base.get(), 2 * primary.blksz);
  spare->blksz = primary.blksz;
  spare->pos = primary.pos;
  spare->bf_offset = primary.bf_offset;
  spare->bf_extent = primary.bf_extent;
  spare->bf_cnt = primary.bf_cnt;
  spare->cache = primary.cache;
  spare->file = primary.file;
  primary.spare = std::move(spare);
  return TL_OK;
}

bool window_overlaps(const tlio_window &w, off64 offset, std::size_t n) {
  return w.bf_offset != OFF_NONE && offset < w.bf_offset + as_offset(w.bf_extent) &&
         w.bf_offset < offset + as_offset(n);
}

// After a direct write the window's copy of the range takes the new bytes,
// so the window stays an exact image of the file.
void copy_into_window(tlio_window &w, off64 offset, std::size_t n, const void *buf) {
  const off64 start = std::max(offset, w.bf_offset);
  const off64 end = std::min(offset + as_offset(n), w.bf_offset + as_offset(w.bf_extent));
  std::memcpy(w.bf_base.get() + (start - w.bf_offset),
              static_cast<const unsigned char *>(buf) + (start - offset),
              static_cast<std::size_t>(end - start));
  w.bf_cnt = std::max(w.bf_cnt, static_cast<std::size_t>(end - w.bf_offset));
}

class tlio_window_io : public tlio_strategy {
 public:
  const tlio_window &state() const { return win_; }

  [[nodiscard]] int start(std::size_t blksz, bool fresh_file) override {
    win_.blksz = blksz;
    win_.file = file_;
    if (writable()) write_window = &win_;
    cache_ = tlio_block_cache::make(blksz, file_);
    win_.cache = cache_.get();
    if (!fresh_file) return TL_OK;
    // A new file counts as already read: its first two blocks are zeros.
    win_.bf_base = allocate_zeroed(2 * blksz);
    if (!win_.bf_base) return ENOMEM;
    win_.pos = 0;
    win_.bf_offset = 0;
    win_.bf_extent = 2 * blksz;
    return TL_OK;
  }

  [[nodiscard]] int get(off64 offset, std::size_t extent, int rflags, void **vpp) override {
    if ((rflags & RGN_WRITE) && !writable()) return EPERM;
    if (win_.spare) [[unlikely]]
      return get_after_move(offset, extent, rflags, vpp);
    return window_get(fd, win_, offset, extent, rflags, vpp);
  }

  [[nodiscard]] int rel(off64, int rflags) override {
    if ((rflags & RGN_MODIFIED) && !writable()) return EPERM;
    window_rel(win_, rflags);
    return TL_OK;
  }

  [[nodiscard]] int move(off64 to, off64 from, std::size_t nbytes, int rflags) override {
    if (to == from) return TL_OK;
    if (!writable()) return EPERM;
    const int passed = rflags & RGN_NOLOCK;
    const off64 lower = std::min(to, from);
    const std::size_t diff = static_cast<std::size_t>(std::max(to, from) - lower);
    if (diff + nbytes <= win_.blksz)
      return move_in_one_region(to, from, lower, diff + nbytes, nbytes);
    // A spare left by an earlier move may hold bytes that move has since
    // overwritten; each move starts its own.
    win_.spare.reset();
    return to > from ? move_pieces_backward(to, from, nbytes, passed)
                     : move_pieces_forward(to, from, nbytes, passed);
  }

  [[nodiscard]] int sync() override {
    if (is_modified(win_)) return write_out(fd, win_);
    // Nothing was asked for writing: drop what is cached so that the next
    // get sees changes other processes made to the file.
    if (!(win_.bf_rflags & RGN_WRITE)) {
      forget_window(win_);
      if (cache_) cache_->clear();
    }
    return TL_OK;
  }

  [[nodiscard]] int read_direct(off64 offset, std::size_t n, void *buf) override {
    win_.spare.reset();
    if (window_overlaps(win_, offset, n)) TL_TRY(write_out(fd, win_));
    std::size_t got = 0;
    return read_tracked(fd, win_, offset, buf, n, &got);
  }

  [[nodiscard]] int write_direct(off64 offset, std::size_t n, const void *buf) override {
    if (!writable()) return EPERM;
    win_.spare.reset();
    const bool overlap = window_overlaps(win_, offset, n);
    // Written out first, the window's changes cannot land on top of the new bytes.
    if (overlap) TL_TRY(write_out(fd, win_));
    if (const int status = write_for_window(fd, win_, offset, buf, n); status != TL_OK) {
      if (overlap) forget_window(win_);  // the file now holds an unknown mix
      return status;
    }
    if (overlap) copy_into_window(win_, offset, n, buf);
    return TL_OK;
  }

 private:
  // The first get after a large move ends the move's spare window.  Out of
  // line, so that the spare's destructor does not weigh on every get.
  [[nodiscard, gnu::noinline]] int get_after_move(off64 offset, std::size_t extent, int rflags,
                                                  void **vpp) {
    win_.spare.reset();
    return window_get(fd, win_, offset, extent, rflags, vpp);
  }

  [[nodiscard]] int move_in_one_region(off64 to, off64 from, off64 lower, std::size_t extent,
                                       std::size_t nbytes) {
    void *region = nullptr;
    TL_TRY(get(lower, extent, RGN_WRITE, &region));
    auto *bytes = static_cast<unsigned char *>(region);
    std::memmove(bytes + (to - lower), bytes + (from - lower), nbytes);
    return rel(lower, RGN_MODIFIED);
  }

  // Destination above the source: pieces from the end, so that no piece
  // is read after an earlier piece has overwritten it.
  [[nodiscard]] int move_pieces_backward(off64 to, off64 from, std::size_t nbytes, int passed) {
    for (std::size_t remaining = nbytes; remaining > 0;) {
      const std::size_t n = std::min(remaining, win_.blksz);
      remaining -= n;
      TL_TRY(move_piece(to + as_offset(remaining), from + as_offset(remaining), n, passed));
    }
    return TL_OK;
  }

  [[nodiscard]] int move_pieces_forward(off64 to, off64 from, std::size_t nbytes, int passed) {
    for (std::size_t done = 0; done < nbytes;) {
      const std::size_t n = std::min(nbytes - done, win_.blksz);
      TL_TRY(move_piece(to + as_offset(done), from + as_offset(done), n, passed));
      done += n;
    }
    return TL_OK;
  }

  // The primary window holds the destination, the spare the source.
  [[nodiscard]] int move_piece(off64 to, off64 from, std::size_t n, int passed) {
    void *destination = nullptr;
    TL_TRY(window_get(fd, win_, to, n, RGN_WRITE | passed, &destination));
    if (!win_.spare && make_spare(win_) != TL_OK) {
      window_rel(win_, 0);
      return move_in_small_pieces(*this, to, from, n);
    }
    const int status = copy_from_spare(from, n, passed, destination);
    window_rel(win_, status == TL_OK ? RGN_MODIFIED : 0);
    return status;
  }

  [[nodiscard]] int copy_from_spare(off64 from, std::size_t n, int passed, void *destination) {
    if (!win_.spare) TL_TRY(make_spare(win_));
    tlio_window &spare = *win_.spare;
    spare.pos = win_.pos;
    void *source = nullptr;
    const int status = window_get(fd, spare, from, n, passed, &source);
    win_.pos = spare.pos;
    if (status != TL_OK) return status;
    std::memcpy(destination, source, n);
    window_rel(spare, 0);
    return TL_OK;
  }

  std::unique_ptr<tlio_block_cache> cache_;  // before win_, which points to it
  tlio_window win_;
};

// A read-only window handle: every file this library closes is as long as
// its layout, so a region that needs bytes past the end of the file is a
// damaged or truncated file (TL_ERR_TRUNC), not zeros.  Writable handles
// keep the zeros (their writers may still be at work) and pay nothing for
// the check.
class tlio_reading_window_io final : public tlio_window_io {
 public:
  [[nodiscard]] int get(off64 offset, std::size_t extent, int rflags, void **vpp) override {
    if (offset + as_offset(extent) > known_end_) [[unlikely]]
      TL_TRY(check_within_file(offset + as_offset(extent)));
    return tlio_window_io::get(offset, extent, rflags, vpp);
  }

  [[nodiscard]] int read_direct(off64 offset, std::size_t n, void *buf) override {
    if (offset + as_offset(n) > known_end_) TL_TRY(check_within_file(offset + as_offset(n)));
    return tlio_window_io::read_direct(offset, n, buf);
  }

  [[nodiscard]] int sync() override {
    known_end_ = 0;  // the file may have grown: asked again when needed
    return tlio_window_io::sync();
  }

 private:
  // A region ending past the size last seen: the file may have grown
  // since (another handle's writes), so its size is asked again.
  [[nodiscard, gnu::noinline]] int check_within_file(off64 end) {
    TL_TRY(file_size(fd, &known_end_));
    return end > known_end_ ? TL_ERR_TRUNC : TL_OK;
  }

  off64 known_end_ = 0;  // the file's size as last seen (0: not yet asked)
};

}  // namespace

std::unique_ptr<tlio_strategy> make_window_io(int ioflags) {
  if (ioflags & TL_WRITE) return std::make_unique<tlio_window_io>();
  return std::make_unique<tlio_reading_window_io>();
}

}  // namespace tlio_detail

const tlio_window *tlio_window_state(const tlio *p) {
  const auto *window_io = dynamic_cast<const tlio_detail::tlio_window_io *>(p);
  return window_io ? &window_io->state() : nullptr;
}

std::size_t tlio_cache_slots(const tlio *p) {
  const tlio_window *w = tlio_window_state(p);
  return w && w->cache ? w->cache->slot_count() : 0;
}

}  // namespace telvar
