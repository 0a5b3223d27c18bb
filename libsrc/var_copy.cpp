// Copying a variable's data between classic datasets: external bytes,
// block by block between the two files' windows, without conversion.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "libsrc/box_plan.h"
#include "libsrc/posixio.h"
#include "libsrc/tl3internal.h"
#include "libsrc/transfer.h"

namespace telvar {

namespace {

[[nodiscard]] int copy_bytes_direct(TL &in, off64 from, TL &out, off64 to, std::size_t nbytes) {
  const auto scratch =
      std::make_unique_for_overwrite<unsigned char[]>(std::min(nbytes, kScratchBytes));
  while (nbytes > 0) {
    const std::size_t piece = std::min(nbytes, kScratchBytes);
    TL_TRY(tlio_read_direct(in.tliop, from, piece, scratch.get()));
    TL_TRY(tlio_write_direct(out.tliop, to, piece, scratch.get()));
    from += static_cast<off64>(piece);
    to += static_cast<off64>(piece);
    nbytes -= piece;
  }
  return TL_OK;
}

// External bytes from one dataset's file to another's, block by block
// between their windows.
[[nodiscard]] int copy_bytes(TL &in, off64 from, TL &out, off64 to, std::size_t nbytes) {
  if (nbytes >= kDirectRunBytes) return copy_bytes_direct(in, from, out, to, nbytes);
  const std::size_t most = std::min(in.chunk, out.chunk);
  while (nbytes > 0) {
    const std::size_t piece = std::min(nbytes, most);
    void *source = nullptr;
    void *target = nullptr;
    TL_TRY(tlio_get(in.tliop, from, piece, 0, &source));
    if (const int status = tlio_get(out.tliop, to, piece, RGN_WRITE, &target); status != TL_OK) {
      (void)tlio_rel(in.tliop, from, 0);  // only read: its release writes nothing
      return status;
    }
    std::memcpy(target, source, piece);
    const int status = tlio_rel(out.tliop, to, RGN_MODIFIED);
    (void)tlio_rel(in.tliop, from, 0);  // only read: its release writes nothing
    TL_TRY(status);
    from += static_cast<off64>(piece);
    to += static_cast<off64>(piece);
    nbytes -= piece;
  }
  return TL_OK;
}

bool compatible(const TL_var &a, const TL_var &b) {
  return a.type == b.type && (a.ndims == 0) == (b.ndims == 0) && IS_RECVAR(a) == IS_RECVAR(b) &&
         a.len == b.len;
}

// The source's last position must be a position the target can take.
[[nodiscard]] int check_copy_extent(TL &in, const TL_var &src, TL &out, const TL_var &dst) {
  SmallVector<std::size_t> last(src.ndims, src.ndims);
  for (std::size_t d = 0; d < src.ndims; ++d) last[d] = dimension_length(in, src, d) - 1;
  return check_coords(out, dst, last.data(), Access::write) == TL_OK ? TL_OK : TL_ERR_INVALID_ARG;
}

// A record holds len bytes of a variable, except that a lone record
// variable's records are packed without padding, so its data ends earlier.
[[nodiscard]] int copy_records(TL &in, const TL_var &src, TL &out, const TL_var &dst) {
  TL_TRY(grow_records(out, in.numrecs, false));
  const std::size_t nbytes = std::min(
      {src.len, static_cast<std::size_t>(in.recsize), static_cast<std::size_t>(out.recsize)});
  for (std::size_t r = 0; r < in.numrecs; ++r) {
    off64 from = src.begin;
    off64 to = dst.begin;
    if (!add_product(from, r, static_cast<std::uint64_t>(in.recsize)) ||
        !add_product(to, r, static_cast<std::uint64_t>(out.recsize)))
      return EFBIG;
    TL_TRY(copy_bytes(in, from, out, to, nbytes));
  }
  return TL_OK;
}

}  // namespace

namespace tl3 {

int copy_var(int id_in, int varid, int id_out) {
  TL *in = nullptr;
  TL *out = nullptr;
  TL_TRY(find_classic_dataset(id_in, &in));
  if (TL_indef(*in)) return TL_ERR_IN_DEFINE;
  TL_TRY(find_classic_dataset(id_out, &out));
  if (TL_readonly(*out)) return TL_ERR_READ_ONLY;
  if (TL_indef(*out)) return TL_ERR_IN_DEFINE;
  const TL_var *src = tl_lookup_var(*in, varid);
  if (src == nullptr) return TL_ERR_NO_VAR;
  TL_var *dst = nullptr;
  if (tl_vararray_find(out->vars, src->name->c_str(), &dst) < 0) return TL_ERR_NO_VAR;
  if (!compatible(*src, *dst)) return TL_ERR_INVALID_ARG;
  TL_TRY(check_copy_extent(*in, *src, *out, *dst));
  // A variable copied onto itself already holds its data.
  if (in == out) return TL_OK;
  if (IS_RECVAR(*src)) return copy_records(*in, *src, *out, *dst);
  return copy_bytes(*in, src->begin, *out, dst->begin, src->len);
}

}  // namespace tl3
}  // namespace telvar
