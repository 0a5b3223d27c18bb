// The block cache of window handles and the process-wide budget of the
// copies it keeps (see posixio_cache.h).
#include "libsrc/posixio_cache.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace telvar {
namespace tlio_detail {

// ---------------------------------------------------------------------------
// Kept copies and their process-wide budget
//
// Every copy a block cache keeps is on one list, from the least to the most
// recently used, whichever cache it belongs to.  A copy that does not fit
// the budget pushes copies off the old end and reuses the memory of one of
// them of its size.  A read that takes a copy only marks it used, in the
// slot of its cache (the list is left alone, so that a hit touches nothing
// but the slot and the bytes); a marked copy reaching the old end goes back
// to the recent end once, unmarked, instead of leaving (second chance).  A
// read costs one store, and a new copy, over time, a few pointer changes,
// whatever the number of copies and files.
// ---------------------------------------------------------------------------

// A copy's record and its bytes are one allocation, the bytes right after
// the record, so that they are found without reading the record.  Besides
// the budget's list, a copy is on its owner's list of copies, so that a
// cache gives all of its copies back in a time that grows with their number
// alone, not with the size of its slot table.
struct alignas(16) kept_block {
  kept_block *older = nullptr;
  kept_block *newer = nullptr;
  tlio_block_cache *owner = nullptr;
  kept_block *owner_prev = nullptr;  // the owner's list
  kept_block *owner_next = nullptr;
  std::size_t slot = 0;  // the owner's place that holds this copy
  std::size_t size = 0;

  unsigned char *bytes() { return reinterpret_cast<unsigned char *>(this + 1); }

  static kept_block *make(std::size_t size) {
    void *memory = ::operator new(sizeof(kept_block) + size, std::nothrow);
    if (memory == nullptr) return nullptr;
    auto *b = new (memory) kept_block;
    b->size = size;
    return b;
  }

  struct destroy {
    void operator()(kept_block *b) const {
      b->~kept_block();
      ::operator delete(b);
    }
  };
};

namespace {

using kept_block_ptr = std::unique_ptr<kept_block, kept_block::destroy>;

class kept_block_pool {
 public:
  // A copy of size bytes for the owner's slot, its bytes left to the
  // caller; null when it cannot fit the budget or memory is short.
  kept_block *take(tlio_block_cache *owner, std::size_t slot, std::size_t size);

  // Makes a copy the most recently used.
  void renew(kept_block *b) {
    if (b == newest_) return;
    unlink(b);
    link_newest(b);
  }

  void give_back(kept_block *b) {
    unlink(b);
    bytes_ -= b->size;
    kept_block::destroy{}(b);
  }

  std::size_t bytes() const { return bytes_; }

  std::size_t set_budget(std::size_t budget) {
    const std::size_t before = budget_;
    budget_ = budget;
    while (bytes_ > budget_) kept_block::destroy{}(evict_oldest());
    return before;
  }

 private:
  void unlink(kept_block *b) {
    (b->older ? b->older->newer : oldest_) = b->newer;
    (b->newer ? b->newer->older : newest_) = b->older;
    b->older = b->newer = nullptr;
  }

  void link_newest(kept_block *b) {
    b->older = newest_;
    (newest_ ? newest_->newer : oldest_) = b;
    newest_ = b;
  }

  // Takes the least recently used copy from its owner (passing over, once,
  // the copies read since they last reached the recent end); the caller
  // owns it.
  kept_block *evict_oldest();

  kept_block *oldest_ = nullptr;
  kept_block *newest_ = nullptr;
  std::size_t bytes_ = 0;
  std::size_t budget_ = TLIO_KEPT_BYTES_BUDGET;
};

// Constant-initialised and trivially destroyed: usable from any static
// initialiser or destructor.
constinit kept_block_pool kept_blocks;

kept_block *kept_block_pool::take(tlio_block_cache *owner, std::size_t slot, std::size_t size) {
  if (size > budget_) return nullptr;
  kept_block_ptr b;
  while (bytes_ + size > budget_) {
    kept_block_ptr evicted(evict_oldest());
    if (!b && evicted->size == size) b = std::move(evicted);
  }
  if (!b) {
    b.reset(kept_block::make(size));
    if (!b) return nullptr;
  }
  b->owner = owner;
  b->slot = slot;
  link_newest(b.get());
  bytes_ += size;
  return b.release();
}

kept_block *kept_block_pool::evict_oldest() {
  while (oldest_->owner->second_chance(oldest_->slot)) renew(oldest_);
  kept_block *b = oldest_;
  unlink(b);
  bytes_ -= b->size;
  b->owner->lost(b->slot);
  return b;
}

}  // namespace
}  // namespace tlio_detail

using tlio_detail::as_offset;
using tlio_detail::kept_block;
using tlio_detail::kept_blocks;

// ---------------------------------------------------------------------------
// Block cache
//
// What is kept, and how copies follow writes: see posixio_cache.h.
//
// The slot table costs what the file needs, not what the reach allows: it is
// made at the first read with a place for every block read so far (a power
// of two of them), and doubles when a read goes past it, up to the reach
// (TLIO_BLOCK_CACHE_BYTES / block size, as a power of two); beyond the reach
// blocks share places.  Only whole blocks inside the file are noted, so the
// table never has more places than the file's blocks rounded up to a power
// of two (or 8, the smallest table).  While it is smaller than the reach,
// no two blocks read share a place, exactly as with a table of the full
// reach: the size changes the cost, not what is kept.
//
// Forgetting is cheap too.  The copies are on the cache's own list, so
// dropping them costs one step per copy, whatever the table's size.  The
// marks of blocks read once are forgotten by counting an epoch: a slot's
// mark counts only in the epoch it was made in, so a sync forgets them all
// with one increment.
// ---------------------------------------------------------------------------

// A power of two of slots finds a block's slot without a division.
std::unique_ptr<tlio_block_cache> tlio_block_cache::make(std::size_t blksz, tlio_open_file *file) {
  const std::size_t reach = std::bit_floor(TLIO_BLOCK_CACHE_BYTES / blksz);
  if (reach < kMinSlots) return nullptr;
  return std::unique_ptr<tlio_block_cache>(new (std::nothrow) tlio_block_cache(blksz, reach, file));
}

bool tlio_block_cache::fetch(off64 offset, std::size_t n, unsigned char *dst) {
  catch_up();
  const std::size_t count = whole_blocks(offset, n);
  if (kept_ == 0 || count == 0) return false;
  const off64 first = offset / as_offset(blksz_);
  for (std::size_t i = 0; i < count; ++i)
    if (!holds(first + as_offset(i))) return false;
  for (std::size_t i = 0; i < count; ++i) {
    Slot &slot = slots_[slot_index(first + as_offset(i))];
    std::memcpy(dst + i * blksz_, slot.copy->bytes(), blksz_);
    slot.used = true;
  }
  return true;
}

void tlio_block_cache::note_read(off64 offset, std::size_t n, std::size_t got,
                                 const unsigned char *src) {
  catch_up();
  const std::size_t read_whole = got / blksz_;
  if (whole_blocks(offset, n) == 0 || read_whole == 0) return;
  const off64 first = offset / as_offset(blksz_);
  if (!cover(first + as_offset(read_whole) - 1)) return;
  for (std::size_t i = 0; i < read_whole; ++i)
    keep_on_second_read(first + as_offset(i), src + i * blksz_);
}

void tlio_block_cache::wrote(off64 offset, std::size_t n, const unsigned char *src, bool complete) {
  if (seen_ + 1 != file_->generation) {
    catch_up();  // another handle wrote before this write
    return;
  }
  seen_ = file_->generation;
  if (complete)
    overwrite(offset, n, src);
  else
    for_each_kept(offset, n, [this](std::size_t slot) { release(slot); });
}

void tlio_block_cache::clear() {
  drop_all();
  if (++epoch_ == 0) forget_marks();  // the count wrapped: old marks would count again
}

void tlio_block_cache::lost(std::size_t slot) {
  disown(slots_[slot].copy);
  empty(slots_[slot]);
}

// How many whole blocks [offset, offset + n) is: the window reads one or
// two, and nothing else is kept (0).
std::size_t tlio_block_cache::whole_blocks(off64 offset, std::size_t n) const {
  if (offset < 0 || offset % as_offset(blksz_) != 0) return 0;
  return n == blksz_ ? 1 : n == 2 * blksz_ ? 2 : 0;
}

// Makes the table give block a place of its own, as far as the reach
// allows; false when there is no table at all.  A handle that never reads
// has none.
bool tlio_block_cache::cover(off64 block) {
  const auto needed = static_cast<std::uint64_t>(block) + 1;
  if (needed <= count_ || count_ == reach_) [[likely]]
    return true;
  grow(needed >= reach_ ? reach_
                        : std::max(kMinSlots, std::bit_ceil(static_cast<std::size_t>(needed))));
  return slots_ != nullptr;
}

// Moves every mark and copy to its place in a table of count places (a
// larger power of two).  The places of the new table that one old place
// maps to map back to it alone, so nothing moved can meet anything moved
// from elsewhere.  No memory for it leaves the old table, blocks beyond
// it sharing its places.
void tlio_block_cache::grow(std::size_t count) {
  std::unique_ptr<Slot[]> table(new (std::nothrow) Slot[count]);
  if (!table) return;
  const std::size_t mask = count - 1;
  for (std::size_t i = 0; i < count_; ++i) {
    const Slot &old = slots_[i];
    if (old.epoch == epoch_ && old.last_read != OFF_NONE) {
      Slot &to = table[static_cast<std::size_t>(old.last_read) & mask];
      to.last_read = old.last_read;
      to.epoch = epoch_;
    }
    if (old.copy) {
      const std::size_t index = static_cast<std::size_t>(old.kept) & mask;
      Slot &to = table[index];
      to.kept = old.kept;
      to.copy = old.copy;
      to.used = old.used;
      old.copy->slot = index;
    }
  }
  slots_ = std::move(table);
  count_ = count;
}

void tlio_block_cache::keep_on_second_read(off64 block, const unsigned char *src) {
  const std::size_t index = slot_index(block);
  Slot &slot = slots_[index];
  if (holds(block)) return;
  if (!read_once_before(slot, block)) {
    slot.last_read = block;
    slot.epoch = epoch_;
    return;
  }
  if (slot.copy) {
    kept_blocks.renew(slot.copy);  // the slot's copy of another block makes way
    slot.used = false;
  } else {
    kept_block *copy = kept_blocks.take(this, index, blksz_);
    if (!copy) return;  // the cache is an optimisation: no room, no copy
    adopt(copy);
    slot.copy = copy;
  }
  std::memcpy(slot.copy->bytes(), src, blksz_);
  slot.kept = block;
}

// The file's bytes [offset, offset + n) are now src: copies take them.
void tlio_block_cache::overwrite(off64 offset, std::size_t n, const unsigned char *src) {
  for_each_kept(offset, n, [&](std::size_t slot) {
    const off64 first_byte = slots_[slot].kept * as_offset(blksz_);
    const off64 start = std::max(offset, first_byte);
    const off64 end = std::min(offset + as_offset(n), first_byte + as_offset(blksz_));
    std::memcpy(slots_[slot].copy->bytes() + (start - first_byte), src + (start - offset),
                static_cast<std::size_t>(end - start));
  });
}

// The cache's list of its copies.
void tlio_block_cache::adopt(kept_block *b) {
  b->owner_prev = nullptr;
  b->owner_next = copies_;
  if (copies_) copies_->owner_prev = b;
  copies_ = b;
  ++kept_;
}

void tlio_block_cache::disown(kept_block *b) {
  (b->owner_prev ? b->owner_prev->owner_next : copies_) = b->owner_next;
  if (b->owner_next) b->owner_next->owner_prev = b->owner_prev;
  --kept_;
}

// A slot without a copy keeps its mark.
void tlio_block_cache::empty(Slot &slot) {
  slot.kept = OFF_NONE;
  slot.copy = nullptr;
  slot.used = false;
}

void tlio_block_cache::release(std::size_t slot) {
  kept_block *copy = slots_[slot].copy;
  disown(copy);
  empty(slots_[slot]);
  kept_blocks.give_back(copy);
}

void tlio_block_cache::drop_all() {
  while (copies_) release(copies_->slot);
}

void tlio_block_cache::forget_marks() {
  for (std::size_t i = 0; i < count_; ++i) slots_[i].last_read = OFF_NONE;
}

// Calls f on every slot holding a copy of a block that overlaps
// [offset, offset + n); f may release that slot's copy.  A range of more
// blocks than there are copies goes through the copies instead.
template <class F>
void tlio_block_cache::for_each_kept(off64 offset, std::size_t n, F f) {
  if (kept_ == 0 || n == 0) return;
  const off64 first = offset / as_offset(blksz_);
  const off64 last = (offset + as_offset(n) - 1) / as_offset(blksz_);
  if (static_cast<std::uint64_t>(last - first) >= kept_) {
    for (kept_block *b = copies_, *next = nullptr; b != nullptr; b = next) {
      next = b->owner_next;
      const off64 block = slots_[b->slot].kept;
      if (block >= first && block <= last) f(b->slot);
    }
    return;
  }
  for (off64 block = first; block <= last; ++block)
    if (holds(block)) f(slot_index(block));
}

std::size_t tlio_kept_bytes() { return kept_blocks.bytes(); }

std::size_t tlio_set_kept_bytes_budget(std::size_t budget) {
  return kept_blocks.set_budget(budget);
}

}  // namespace telvar
