#include "tools/telvar/pieces.h"

#include <algorithm>

#include "telvar.h"
#include "tools/telvar/error.h"

namespace telvar::tool {

std::size_t Box::elements() const {
  std::size_t n = 1;
  for (const std::size_t c : count) n *= c;
  return n;
}

Box Box::whole(const std::vector<std::size_t> &lengths) {
  Box box;
  box.start.assign(lengths.size(), 0);
  box.count = lengths;
  box.stride.assign(lengths.size(), 1);
  return box;
}

namespace {

// Walks the values of box axis by axis: axes from `axis` on are split in
// pieces, those before it are fixed at the positions in piece.
void split(const Box &box, std::size_t axis, std::size_t max_elements, Box &piece,
           const std::function<void(const Box &)> &visit) {
  const std::size_t rank = box.count.size();
  std::size_t inner = 1;  // values of one step along this axis
  for (std::size_t a = axis + 1; a < rank; ++a) inner *= box.count[a];
  if (inner <= max_elements) {
    const std::size_t steps =
        std::max<std::size_t>(1, max_elements / std::max<std::size_t>(inner, 1));
    for (std::size_t done = 0; done < box.count[axis]; done += steps) {
      const std::size_t n = std::min(steps, box.count[axis] - done);
      piece.start[axis] = box.start[axis] + done * static_cast<std::size_t>(box.stride[axis]);
      piece.count[axis] = n;
      for (std::size_t a = axis + 1; a < rank; ++a) {
        piece.start[a] = box.start[a];
        piece.count[a] = box.count[a];
      }
      visit(piece);
    }
    return;
  }
  for (std::size_t i = 0; i < box.count[axis]; ++i) {
    piece.start[axis] = box.start[axis] + i * static_cast<std::size_t>(box.stride[axis]);
    piece.count[axis] = 1;
    split(box, axis + 1, max_elements, piece, visit);
  }
}

}  // namespace

void for_each_piece(const Box &box, std::size_t max_elements,
                    const std::function<void(const Box &piece)> &visit) {
  if (box.count.empty()) {
    visit(box);  // a scalar
    return;
  }
  if (box.elements() == 0) return;
  Box piece = box;
  split(box, 0, std::max<std::size_t>(max_elements, 1), piece, visit);
}

// Bytes of cache a variable read or written piece by piece is given.
constexpr std::size_t kCacheBytes = std::size_t{4} << 20;

ChunkCacheBound::ChunkCacheBound(int tlid, int varid, std::size_t value_size)
    : tlid_(tlid), varid_(varid) {
  int ndims = 0, storage = TL_CONTIGUOUS;
  if (tl_inq_varndims(tlid, varid, &ndims) != TL_OK || ndims == 0) return;
  std::vector<std::size_t> chunks(static_cast<std::size_t>(ndims));
  if (tl_inq_var_chunking(tlid, varid, &storage, chunks.data()) != TL_OK || storage != TL_CHUNKED ||
      tl_get_var_chunk_cache(tlid, varid, &size_, &nelems_, &preemption_) != TL_OK)
    return;
  std::size_t chunk = value_size;
  for (const std::size_t c : chunks) chunk = c > SIZE_MAX / chunk ? SIZE_MAX : chunk * c;
  bound_ = tl_set_var_chunk_cache(tlid, varid, std::max(chunk, kCacheBytes), nelems_,
                                  preemption_) == TL_OK;
}

ChunkCacheBound::~ChunkCacheBound() {
  if (bound_) tl_set_var_chunk_cache(tlid_, varid_, size_, nelems_, preemption_);
}

void read_in_pieces(const Dataset &ds, int tlid, int varid, int type, const Box &box,
                    std::size_t max_values, const std::string &doing,
                    const std::function<void(const Values &values, const Box &piece)> &visit) {
  Values values(ds, type, std::max<std::size_t>(1, std::min(max_values, box.elements())));
  const ChunkCacheBound cache(tlid, varid, values.value_size());
  const bool pointers = holds_pointers(ds, type);
  // Unit strides take the plain box read, the library's fastest path.
  const bool strided =
      std::any_of(box.stride.begin(), box.stride.end(), [](std::ptrdiff_t s) { return s != 1; });
  static const std::size_t kZero = 0, kOne = 1;  // start and count of a scalar
  for_each_piece(box, values.count(), [&](const Box &piece) {
    if (pointers) values.clear();
    const bool scalar = piece.count.empty();
    const std::size_t *start = scalar ? &kZero : piece.start.data();
    const std::size_t *count = scalar ? &kOne : piece.count.data();
    const int status =
        strided ? tl_get_vars(tlid, varid, start, count, piece.stride.data(), values.data())
                : tl_get_vara(tlid, varid, start, count, values.data());
    if (status != TL_OK) {
      const std::string message = tl_strerror(status);
      throw PieceFailure(doing.empty() ? message : doing + ": " + message, status, piece.start);
    }
    visit(values, piece);
  });
}

std::vector<std::size_t> var_lengths(int tlid, const std::vector<int> &dimids) {
  std::vector<std::size_t> lengths;
  for (const int id : dimids) {
    std::size_t len = 0;
    check(tl_inq_dimlen(tlid, id, &len), "dimension lengths");
    lengths.push_back(len);
  }
  return lengths;
}

}  // namespace telvar::tool
