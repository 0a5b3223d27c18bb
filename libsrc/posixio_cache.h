// The block cache behind a window handle (see posixio.h for what it
// promises, posixio_cache.cpp for how it keeps it).
//
// A block has one slot, its number modulo the slot count, so a file of up to
// the cache's reach keeps every block it reads twice (as far as the budget
// allows).  A slot remembers the last block read into its place; the second
// read of that block from the file keeps a copy, which later window reads
// take instead of the file.  Only whole blocks inside the file are kept, so
// a copy always stands for a full read.  Scans read each block once and
// leave no copies behind.
//
// The copies follow this handle's writes.  Before any use the cache
// compares the file's generation with the one it last saw: a difference
// that its own writes do not explain means another handle wrote, and every
// copy is dropped (the marks stay: what was read before is still a sign of
// what will be read again).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "libsrc/posixio.h"
#include "libsrc/posixio_sys.h"

namespace telvar {

namespace tlio_detail {
struct kept_block;  // posixio_cache.cpp: one kept copy and its bytes
}

class tlio_block_cache {
 public:
  // Null when the block size leaves room for too few slots.
  static std::unique_ptr<tlio_block_cache> make(std::size_t blksz, tlio_open_file *file);

  tlio_block_cache(const tlio_block_cache &) = delete;
  tlio_block_cache &operator=(const tlio_block_cache &) = delete;
  ~tlio_block_cache() { drop_all(); }

  // Copies the whole blocks [offset, offset + n) into dst when all are kept.
  bool fetch(off64 offset, std::size_t n, unsigned char *dst);

  // Notes a read of n bytes at offset that found got of them in the file.
  void note_read(off64 offset, std::size_t n, std::size_t got, const unsigned char *src);

  // This handle wrote [offset, offset + n) from src; complete says whether
  // every byte reached the file (otherwise it holds an unknown mix).  The
  // write has already advanced the generation.
  void wrote(off64 offset, std::size_t n, const unsigned char *src, bool complete);

  // Forgets the copies and the reads seen.
  void clear();

  // Whether the copy of a slot was read since the budget last passed over
  // it; the budget passes over it now.
  bool second_chance(std::size_t slot) { return std::exchange(slots_[slot].used, false); }

  // The budget took the copy of a slot for another.
  void lost(std::size_t slot);

  std::size_t slot_count() const { return count_; }

 private:
  static constexpr std::size_t kMinSlots = 8;  // the smallest reach worth a cache, and first table

  // A read from the copy touches only the slot: the block number and the
  // mark for the budget are here, and the copy's bytes lie at a fixed
  // distance from its record.
  struct Slot {
    off64 last_read = OFF_NONE;  // block last read from the file into this place, in epoch
    off64 kept = OFF_NONE;       // block whose copy this place holds
    tlio_detail::kept_block *copy = nullptr;  // that copy; null exactly when kept is OFF_NONE
    std::uint32_t epoch = 0;                  // the cache's epoch when last_read was noted
    bool used = false;                        // the copy was read since the budget last looked
  };

  tlio_block_cache(std::size_t blksz, std::size_t reach, tlio_open_file *file)
      : blksz_(blksz), reach_(reach), file_(file), seen_(file->generation) {}

  void catch_up() {
    if (seen_ == file_->generation) [[likely]]
      return;
    drop_all();
    seen_ = file_->generation;
  }

  std::size_t whole_blocks(off64 offset, std::size_t n) const;
  bool cover(off64 block);
  void grow(std::size_t count);

  std::size_t slot_index(off64 block) const {
    return static_cast<std::size_t>(block) & (count_ - 1);
  }
  bool holds(off64 block) const { return slots_[slot_index(block)].kept == block; }
  bool read_once_before(const Slot &slot, off64 block) const {
    return slot.last_read == block && slot.epoch == epoch_;
  }

  void keep_on_second_read(off64 block, const unsigned char *src);
  void overwrite(off64 offset, std::size_t n, const unsigned char *src);
  void adopt(tlio_detail::kept_block *b);
  void disown(tlio_detail::kept_block *b);
  static void empty(Slot &slot);
  void release(std::size_t slot);
  void drop_all();
  void forget_marks();
  template <class F>
  void for_each_kept(off64 offset, std::size_t n, F f);

  std::size_t blksz_;
  std::size_t reach_;      // the most slots the table may have
  std::size_t count_ = 0;  // slots in the table, a power of two; 0 before the first read
  tlio_open_file *file_;
  std::uint64_t seen_;       // the file's generation as this cache last knew it
  std::uint32_t epoch_ = 0;  // marks of other epochs count as none
  std::size_t kept_ = 0;     // copies, all on copies_
  tlio_detail::kept_block *copies_ = nullptr;
  std::unique_ptr<Slot[]> slots_;
};

}  // namespace telvar
