// A box of a variable walked in pieces of bounded size, so that the
// values of any variable pass through a fixed amount of memory.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace telvar::tool {

// A box: start, count and stride per axis (stride 1 everywhere for a
// contiguous box).
struct Box {
  std::vector<std::size_t> start, count;
  std::vector<std::ptrdiff_t> stride;

  std::size_t elements() const;
  // The whole of a variable of these lengths.
  static Box whole(const std::vector<std::size_t> &lengths);
};

// Calls visit for consecutive sub-boxes of box, in row-major order of the
// box's values, each of at most max_elements values (at least one): whole
// rows of the inner axes when they fit, else parts of the innermost rows.
void for_each_piece(const Box &box, std::size_t max_elements,
                    const std::function<void(const Box &piece)> &visit);

// The lengths of a variable's axes, now.
std::vector<std::size_t> var_lengths(int tlid, const std::vector<int> &dimids);

}  // namespace telvar::tool
