// The share strategy of the file layer (TL_SHARE): nothing is kept between
// calls, so other processes see every change as soon as a region is
// released (see posixio.h).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "libsrc/posixio_strategy.h"

namespace telvar::tlio_detail {
namespace {

class tlio_single_io final : public tlio_strategy {
 public:
  [[nodiscard]] int start(std::size_t blksz, bool) override { return reserve(blksz); }

  [[nodiscard]] int get(off64 offset, std::size_t extent, int rflags, void **vpp) override {
    if ((rflags & RGN_WRITE) && !writable()) return EPERM;
    if (single_.bf_extent < extent) TL_TRY(reserve(extent));
    std::size_t got = 0;
    if (!(rflags & RGN_OVERWRITE))
      TL_TRY(read_tracked(fd, single_, offset, single_.bf_base.get(), extent, &got));
    single_.bf_offset = offset;
    single_.bf_cnt = extent;  // bytes past the end of the file count as zeros
    *vpp = single_.bf_base.get();
    return TL_OK;
  }

  [[nodiscard]] int rel(off64, int rflags) override {
    int status = TL_OK;
    if (rflags & RGN_MODIFIED) {
      if (!writable()) return EPERM;
      status = write_tracked(fd, file_, single_, single_.bf_offset, single_.bf_base.get(),
                             single_.bf_cnt);
    }
    // Forgotten even after a failed write: nothing is kept between calls.
    single_.bf_offset = OFF_NONE;
    single_.bf_cnt = 0;
    return status;
  }

  [[nodiscard]] int move(off64 to, off64 from, std::size_t nbytes, int rflags) override {
    if (to == from) return TL_OK;
    if (!writable()) return EPERM;
    const off64 lower = std::min(to, from);
    const std::size_t extent = static_cast<std::size_t>(std::max(to, from) - lower) + nbytes;
    void *region = nullptr;
    if (single_.bf_extent < extent && reserve(extent) == ENOMEM)
      return move_in_small_pieces(*this, to, from, nbytes);
    TL_TRY(get(lower, extent, RGN_WRITE | (rflags & RGN_NOLOCK), &region));
    auto *bytes = static_cast<unsigned char *>(region);
    std::memmove(bytes + (to - lower), bytes + (from - lower), nbytes);
    return rel(lower, RGN_MODIFIED);
  }

  [[nodiscard]] int sync() override { return TL_OK; }

  [[nodiscard]] int read_direct(off64 offset, std::size_t n, void *buf) override {
    std::size_t got = 0;
    return read_tracked(fd, single_, offset, buf, n, &got);
  }

  [[nodiscard]] int write_direct(off64 offset, std::size_t n, const void *buf) override {
    if (!writable()) return EPERM;
    return write_tracked(fd, file_, single_, offset, buf, n);
  }

 private:
  // A buffer that cannot be had leaves the one there.
  [[nodiscard]] int reserve(std::size_t n) {
    std::unique_ptr<unsigned char[]> larger(new (std::nothrow) unsigned char[n]);
    if (!larger) return ENOMEM;
    single_.bf_base = std::move(larger);
    single_.bf_extent = n;
    return TL_OK;
  }

  tlio_single single_;
};

}  // namespace

std::unique_ptr<tlio_strategy> make_share_io() { return std::make_unique<tlio_single_io>(); }

}  // namespace telvar::tlio_detail
