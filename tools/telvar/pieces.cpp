#include "tools/telvar/pieces.h"

#include <algorithm>

#include "telvar.h"
#include "tools/telvar/error.h"
#include "tools/telvar/text.h"

namespace telvar::tool {

std::size_t Box::elements() const {
  // Starting from 1 makes a box without axes count as one value, a scalar; an axis of length 0
  // makes the product 0.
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
  // With counts {4, 10, 10} and a limit of 250, inner is 100 and steps is 2, so axis 0 gives two
  // pieces of 200 values. On the last axis inner is 1, so the recursion ends there at the latest.
  if (inner <= max_elements) {
    const std::size_t steps =
        std::max<std::size_t>(1, max_elements / std::max<std::size_t>(inner, 1));
    for (std::size_t done = 0; done < box.count[axis]; done += steps) {
      const std::size_t n = std::min(steps, box.count[axis] - done);
      // done counts steps within the box, while start is a position in the variable: start 5,
      // stride 3 and done 2 give 11.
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
  // Without this, counts such as {3, 0} would still produce visits with empty pieces.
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

std::string position_of(const std::vector<std::size_t> &start) { return "(" + joined(start) + ")"; }

namespace {

// One read of a piece into values (which hold it).
int read_piece(int tlid, int varid, const Box &piece, bool strided, bool pointers, Values &values) {
  static const std::size_t kZero = 0, kOne = 1;  // start and count of a scalar
  if (pointers) values.clear();
  const bool scalar = piece.count.empty();
  const std::size_t *start = scalar ? &kZero : piece.start.data();
  const std::size_t *count = scalar ? &kOne : piece.count.data();
  return strided ? tl_get_vars(tlid, varid, start, count, piece.stride.data(), values.data())
                 : tl_get_vara(tlid, varid, start, count, values.data());
}

// Where the first value of a piece that failed to read lies whose read
// fails (a damaged chunk inside a piece of many): the piece is halved
// along its first axis of more than one position, and the first half that
// fails kept, down to one value.
std::vector<std::size_t> first_failing(int tlid, int varid, Box piece, bool strided, bool pointers,
                                       Values &values) {
  for (;;) {
    const auto axis =
        std::find_if(piece.count.begin(), piece.count.end(), [](std::size_t n) { return n > 1; });
    if (axis == piece.count.end()) return piece.start;
    const auto a = static_cast<std::size_t>(axis - piece.count.begin());
    const std::size_t half = piece.count[a] / 2;
    Box front = piece;
    front.count[a] = half;
    if (read_piece(tlid, varid, front, strided, pointers, values) != TL_OK) {
      piece = front;
    } else {
      piece.start[a] += half * static_cast<std::size_t>(piece.stride[a]);
      piece.count[a] -= half;
    }
  }
}

}  // namespace

void read_in_pieces(const Dataset &ds, int tlid, int varid, int type, const Box &box,
                    std::size_t max_values, const std::string &doing,
                    const std::function<void(const Values &values, const Box &piece)> &visit) {
  Values values(ds, type, std::max<std::size_t>(1, std::min(max_values, box.elements())));
  const ChunkCacheBound cache(tlid, varid, values.value_size());
  const bool pointers = holds_pointers(ds, type);
  // Unit strides take the plain box read, the library's fastest path.
  const bool strided =
      std::any_of(box.stride.begin(), box.stride.end(), [](std::ptrdiff_t s) { return s != 1; });
  for_each_piece(box, values.count(), [&](const Box &piece) {
    const int status = read_piece(tlid, varid, piece, strided, pointers, values);
    if (status != TL_OK) {
      const std::vector<std::size_t> at =
          first_failing(tlid, varid, piece, strided, pointers, values);
      const std::string message = failure_text(status);
      throw PieceFailure(
          doing.empty() ? message : doing + " at " + position_of(at) + ": " + message, status, at);
    }
    visit(values, piece);
  });
}

std::vector<std::size_t> var_lengths(int tlid, const std::vector<int> &dimids) {
  std::vector<std::size_t> lengths;
  for (const int id : dimids) {
    std::size_t len = 0;
    // Asked of the library each time, since the lengths in a Dataset date from when its
    // definitions were read.
    check(tl_inq_dimlen(tlid, id, &len), "dimension lengths");
    lengths.push_back(len);
  }
  return lengths;
}

}  // namespace telvar::tool
