// A box of a variable walked in pieces of bounded size, so that the
// values of any variable pass through a fixed amount of memory.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tools/telvar/error.h"
#include "tools/telvar/values.h"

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

// HDF5 keeps the chunk cache of every dataset it has open until the
// dataset closes, and the library keeps a variable's dataset open once
// used, raising its cache for large chunks: a walk over many variables
// would hold the cache of each.  While one of these lives, the enhanced
// variable's cache holds a few of its chunks (at least one); when it ends
// the variable's own settings come back, which closes its dataset and so
// frees the cache.  Classic and contiguous variables are left alone.
class ChunkCacheBound {
 public:
  ChunkCacheBound(int tlid, int varid, std::size_t value_size);
  ~ChunkCacheBound();
  ChunkCacheBound(const ChunkCacheBound &) = delete;
  ChunkCacheBound &operator=(const ChunkCacheBound &) = delete;

 private:
  int tlid_, varid_;
  bool bound_ = false;
  std::size_t size_ = 0, nelems_ = 0;
  float preemption_ = 0;
};

// A position as messages write it: "(3, 0)".
std::string position_of(const std::vector<std::size_t> &start);

// A failed read of one piece, with where its first value that fails lies.
class PieceFailure : public Failure {
 public:
  PieceFailure(std::string what, int status, std::vector<std::size_t> start)
      : Failure(std::move(what), status), start_(std::move(start)) {}
  const std::vector<std::size_t> &start() const { return start_; }

 private:
  std::vector<std::size_t> start_;
};

// Reads the values of box of variable varid (of type `type`) of group
// tlid in pieces of at most max_values values, through one buffer, and
// hands each to visit with its box; what a piece's read handed out is
// released before the next read.  A failed read throws a PieceFailure
// at the first value that fails, whose text is doing, that position and
// the library's message with what lay below it (the message alone when
// doing is empty).
void read_in_pieces(const Dataset &ds, int tlid, int varid, int type, const Box &box,
                    std::size_t max_values, const std::string &doing,
                    const std::function<void(const Values &values, const Box &piece)> &visit);

// The lengths of a variable's axes, now.
std::vector<std::size_t> var_lengths(int tlid, const std::vector<int> &dimids);

}  // namespace telvar::tool
