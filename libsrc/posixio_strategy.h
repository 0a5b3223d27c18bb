// The base of the file layer's two strategies, and how each is made (see
// posixio.h for what they promise).
#pragma once

#include <cstddef>
#include <memory>

#include "libsrc/common/open_files.h"
#include "libsrc/posixio.h"
#include "libsrc/posixio_sys.h"

namespace telvar::tlio_detail {

class tlio_strategy : public tlio {
 public:
  ~tlio_strategy() override {
    if (file_) detach_open_file(file_);
  }

  // Finds the record of the open file (fd is open); a new, truncated file
  // is a change that other handles of it must see.
  [[nodiscard]] int attach(bool fresh_file) {
    TL_TRY(attach_open_file(fd, &file_));
    if (fresh_file) ++file_->generation;
    mark_.mark_descriptor(fd);
    return TL_OK;
  }

  // Sets up the state once the block size is known; fresh_file says the
  // file was just created empty.
  [[nodiscard]] virtual int start(std::size_t blksz, bool fresh_file) = 0;

 protected:
  bool writable() const { return (flags & TL_WRITE) != 0; }

  tlio_open_file *file_ = nullptr;
  OpenFileMark mark_;  // for the engines' creates (open_files.h)
};

// The window strategy (posixio_window.cpp; a read-only handle refuses
// reads past the end of the file) and the share strategy
// (posixio_share.cpp); both throw std::bad_alloc.
std::unique_ptr<tlio_strategy> make_window_io(int ioflags);
std::unique_ptr<tlio_strategy> make_share_io();

// Copies nbytes from `from` to `to` through a small buffer, in pieces that
// no block size is too small for: the way a move goes on when no buffer of
// its own size can be had, for a move that stopped half way would leave
// the file half moved.  Pieces run from the end when to > from, so that
// none is read after another has overwritten it.
[[nodiscard]] int move_in_small_pieces(tlio &io, off64 to, off64 from, std::size_t nbytes);

}  // namespace telvar::tlio_detail
