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
