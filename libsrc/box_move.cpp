// Moving a planned box (see box_move.h).
#include "libsrc/box_move.h"

#include <algorithm>
#include <bit>

#include "libsrc/line_move.h"

namespace telvar {

namespace {

// How many columns ahead a transposing copy prefetches its memory.
constexpr std::size_t kPrefetchColumns = 8;

template <class Mem, Access access>
class BoxMover {
 public:
  using Ptr = Values<Mem, access>;

  BoxMover(TL &tl, const TL_var &var, const PlannedBox &box, Ptr values)
      : tl_(tl),
        var_(var),
        origin_(box.origin),
        axes_(box.axes),
        values_(values),
        inner_(axes_.back()),
        row_(axes_.size() >= 2 ? axes_[axes_.size() - 2] : Axis{1, 0, 0}),
        tiles_(plan_tiles(axes_, var.xsz, sizeof(Mem), access)),
        packed_(inner_.mem_step == 1 ? 0 : tiles_.rows * tiles_.segment * var.xsz),
        tile_(inner_.mem_step == 1 ? 0 : tiles_.rows * tiles_.columns),
        row_buffer_(tiles_.rows > 1 ? tiles_.columns : 0) {}

  int run() {
    const std::size_t outer = axes_.size() - std::min<std::size_t>(axes_.size(), 2);
    SmallVector<std::size_t> index(outer, outer);
    std::fill(index.begin(), index.end(), 0);
    FirstStatus range;
    for (;;) {
      off64 offset = origin_;
      std::ptrdiff_t position = 0;
      for (std::size_t a = 0; a < outer; ++a) {
        offset += static_cast<off64>(index[a]) * axes_[a].file_step;
        position += static_cast<std::ptrdiff_t>(index[a]) * axes_[a].mem_step;
      }
      PUTGET_TRY_RANGE(range, move_plane(offset, values_ + position));
      if (!advance(index)) return range.value();
    }
  }

 private:
  bool advance(SmallVector<std::size_t> &index) const {
    for (std::size_t a = index.size(); a-- > 0;) {
      if (++index[a] < axes_[a].count) return true;
      index[a] = 0;
    }
    return false;
  }

  [[nodiscard]] int move_plane(off64 offset, Ptr base) {
    if (inner_.mem_step != 1) return move_rows_through_tiles(offset, base);
    FirstStatus range;
    for (std::size_t r = 0; r < row_.count; ++r) {
      PUTGET_TRY_RANGE(
          range, move_line<Mem, access>(tl_, var_, offset + static_cast<off64>(r) * row_.file_step,
                                        inner_.count, static_cast<std::uint64_t>(inner_.file_step),
                                        base + static_cast<std::ptrdiff_t>(r) * row_.mem_step));
    }
    return range.value();
  }

  // Rows whose elements are apart in memory: their external bytes move
  // between the file and the packed buffer, and are converted a block of
  // columns at a time through a tile small enough to stay in cache.
  [[nodiscard]] int move_rows_through_tiles(off64 offset, Ptr base) {
    FirstStatus range;
    for (std::size_t r0 = 0; r0 < row_.count; r0 += tiles_.rows) {
      const std::size_t rows = std::min(tiles_.rows, row_.count - r0);
      for (std::size_t j0 = 0; j0 < inner_.count; j0 += tiles_.segment) {
        const std::size_t k = std::min(tiles_.segment, inner_.count - j0);
        const off64 first = offset + static_cast<off64>(r0) * row_.file_step +
                            static_cast<off64>(j0) * inner_.file_step;
        Ptr memory = base + static_cast<std::ptrdiff_t>(r0) * row_.mem_step +
                     static_cast<std::ptrdiff_t>(j0) * inner_.mem_step;
        if constexpr (access == Access::write) range &= convert_packed(memory, rows, k);
        TL_TRY(move_packed(first, rows, k));
        if constexpr (access == Access::read) range &= convert_packed(memory, rows, k);
      }
    }
    return range.value();
  }

  [[nodiscard]] int move_packed(off64 first, std::size_t rows, std::size_t k) {
    const auto step = static_cast<std::uint64_t>(inner_.file_step);
    if (tiles_.adjacent_rows)
      return move_line_bytes<access>(tl_, var_, first, rows * k, step, packed_.data());
    for (std::size_t b = 0; b < rows; ++b) {
      TL_TRY(move_line_bytes<access>(tl_, var_, first + static_cast<off64>(b) * row_.file_step, k,
                                     step, packed_.data() + b * k * var_.xsz));
    }
    return TL_OK;
  }

  // Between packed rows of k elements and memory, a block of columns at a
  // time through the tile: writes gather the tile from memory and encode
  // it, reads decode into it and scatter it.
  [[nodiscard]] int convert_packed(Ptr memory, std::size_t rows, std::size_t k) {
    if constexpr (access == Access::read) {
      if (rows > 1 && row_.mem_step == 1) return unpack_columns(memory, rows, k);
    }
    FirstStatus range;
    for (std::size_t c0 = 0; c0 < k; c0 += tiles_.columns) {
      const std::size_t c = std::min(tiles_.columns, k - c0);
      Ptr columns = memory + static_cast<std::ptrdiff_t>(c0) * inner_.mem_step;
      if constexpr (access == Access::write) copy_tile(columns, rows, c);
      for (std::size_t b = 0; b < rows; ++b)
        range &= convert_values<Mem, access>(packed_.data() + (b * k + c0) * var_.xsz, c,
                                             tile_.data() + b * c, var_);
      if constexpr (access == Access::read) copy_tile(columns, rows, c);
    }
    return range.value();
  }

  // Reads with rows adjacent in memory (a transposing map): every column
  // of the tile is one run in memory.  Each row is decoded and spread into
  // a column-major tile, whose columns are then stored whole; 4-byte
  // values that only change byte order go from the packed rows straight
  // to the memory columns.
  [[nodiscard]] int unpack_columns(Mem *memory, std::size_t rows, std::size_t k) {
    if constexpr (sizeof(Mem) == 4 && std::endian::native == std::endian::little) {
      if (same_representation<Mem>(var_.type)) {
        tlx_transpose_from_file_order_4(packed_.data(), rows, k, memory,
                                        inner_.mem_step * static_cast<std::ptrdiff_t>(sizeof(Mem)));
        return TL_OK;
      }
    }
    FirstStatus range;
    Mem *tile = tile_.data();
    Mem *row = row_buffer_.data();
    for (std::size_t c0 = 0; c0 < k; c0 += tiles_.columns) {
      const std::size_t c = std::min(tiles_.columns, k - c0);
      for (std::size_t b = 0; b < rows; ++b) {
        const unsigned char *external = packed_.data() + (b * k + c0) * var_.xsz;
        if (same_representation<Mem>(var_.type)) {
          // Reordered on the way into the tile: one pass instead of two.
          for (std::size_t j = 0; j < c; ++j)
            tile[j * rows + b] = tlx_load_file_order<Mem>(external + j * sizeof(Mem));
          continue;
        }
        range &= convert_values<Mem, access>(external, c, row, var_);
        for (std::size_t j = 0; j < c; ++j) tile[j * rows + b] = row[j];
      }
      Mem *first = memory + static_cast<std::ptrdiff_t>(c0) * inner_.mem_step;
      for (std::size_t j = 0; j < c; ++j) {
        Mem *run = first + static_cast<std::ptrdiff_t>(j) * inner_.mem_step;
        if (j + kPrefetchColumns < c)
          prefetch_run(run + static_cast<std::ptrdiff_t>(kPrefetchColumns) * inner_.mem_step, rows);
        std::copy_n(tile + j * rows, rows, run);
      }
    }
    return range.value();
  }

  // Writes fill tile[b * c + j] from memory[b * row step + j * inner step],
  // reads store it there, walking memory along the smaller step innermost.
  void copy_tile(Ptr memory, std::size_t rows, std::size_t c) {
    Mem *tile = tile_.data();
    const std::ptrdiff_t rs = row_.mem_step;
    const std::ptrdiff_t es = inner_.mem_step;
    auto copy = [=](std::size_t b, std::size_t j) {
      const std::ptrdiff_t at =
          static_cast<std::ptrdiff_t>(b) * rs + static_cast<std::ptrdiff_t>(j) * es;
      if constexpr (access == Access::write)
        tile[b * c + j] = memory[at];
      else
        memory[at] = tile[b * c + j];
    };
    if (rows > 1 && magnitude(rs) < magnitude(es)) {
      for (std::size_t j = 0; j < c; ++j) {
        if (rs == 1 && j + kPrefetchColumns < c)
          prefetch_run(memory + static_cast<std::ptrdiff_t>(j + kPrefetchColumns) * es, rows);
        for (std::size_t b = 0; b < rows; ++b) copy(b, j);
      }
    } else {
      for (std::size_t b = 0; b < rows; ++b)
        for (std::size_t j = 0; j < c; ++j) copy(b, j);
    }
  }

  // Each column of a transposing copy lands in other pages, where hardware
  // prefetch does not follow: the lines of a later column are asked for
  // early.
  static void prefetch_run(const Mem *run, std::size_t n) {
    const auto *bytes = reinterpret_cast<const char *>(run);
    for (std::size_t line = 0; line < n * sizeof(Mem); line += 64)
      __builtin_prefetch(bytes + line, access == Access::read);
  }

  TL &tl_;
  const TL_var &var_;
  const off64 origin_;
  const Axes &axes_;
  const Ptr values_;
  const Axis inner_;
  const Axis row_;
  const TileShape tiles_;
  SmallVector<unsigned char, 1024> packed_;
  SmallVector<Mem, 256> tile_;
  SmallVector<Mem> row_buffer_;
};

}  // namespace

template <class Mem, Access access>
int move_planned(TL &tl, const TL_var &var, const PlannedBox &box, Values<Mem, access> values) {
  if (box.empty) return TL_OK;
  return BoxMover<Mem, access>(tl, var, box, values).run();
}

#define BOX_MOVE_DEFINE(Mem, access) BOX_MOVE_INSTANCES(template, Mem, access)
PUTGET_FOR_EACH_TRANSFER(BOX_MOVE_DEFINE)
#undef BOX_MOVE_DEFINE

}  // namespace telvar
