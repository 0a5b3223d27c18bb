// Buffered file I/O of the classic engine (see posixio.h).
//
// Every operating-system call goes through tlio_sys so tests can inject
// faults.  Transfers use pread/pwrite with explicit offsets; the pos fields
// of the state records therefore only record where the last transfer ended.
//
// The window strategy keeps one invariant that makes its moves and
// write-outs safe: inside bf_extent, the buffer's bytes past bf_cnt equal
// the file (zeros beyond its end).  Every path that could break it (a
// failed read into the buffer, a window sliding over bytes it never read)
// either restores it or shrinks or empties the window.
#include "libsrc/posixio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <unordered_map>
#include <utility>

namespace telvar {

// One file open in this process, through however many handles (see "Open
// files" below).
struct tlio_open_file {
  dev_t dev = 0;
  ino_t ino = 0;
  std::size_t handles = 0;
  std::uint64_t generation = 0;
};

namespace {

static_assert(sizeof(off_t) >= sizeof(off64), "file offsets must be 64 bits wide");

int real_open(const char *path, int oflags, mode_t mode) { return ::open(path, oflags, mode); }
ssize_t real_pread(int fd, void *buf, std::size_t n, off_t offset) {
  return ::pread(fd, buf, n, offset);
}
ssize_t real_pwrite(int fd, const void *buf, std::size_t n, off_t offset) {
  return ::pwrite(fd, buf, n, offset);
}
int real_fstat(int fd, struct stat *st) { return ::fstat(fd, st); }
int real_close(int fd) { return ::close(fd); }
int real_unlink(const char *path) { return ::unlink(path); }

// constexpr so both tables below are initialised before any other code runs.
constexpr tlio_syscalls real_syscalls = {real_open,  real_pread, real_pwrite,
                                         real_fstat, real_close, real_unlink};

}  // namespace

const tlio_syscalls tlio_default_syscalls = real_syscalls;
tlio_syscalls tlio_sys = real_syscalls;

namespace {

// ---------------------------------------------------------------------------
// System calls with their error handling
// ---------------------------------------------------------------------------

// A failing call that left errno at 0 (possible with a replaced table entry)
// must still report an error.
int failure_errno() { return errno != 0 ? errno : EIO; }

off64 as_offset(std::size_t n) { return static_cast<off64>(n); }

// Reads n bytes at offset.  A read returning fewer bytes is continued until
// the end of the file; the bytes past the end are zeroed and *got says how
// many came from the file.
int read_fully(int fd, off64 offset, void *buf, std::size_t n, std::size_t *got) {
  auto *bytes = static_cast<unsigned char *>(buf);
  std::size_t done = 0;
  while (done < n) {
    errno = 0;
    const ssize_t r = tlio_sys.pread(fd, bytes + done, n - done, offset + as_offset(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return failure_errno();
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  std::memset(bytes + done, 0, n - done);
  *got = done;
  return TL_OK;
}

// Writes all n bytes at offset, continuing after partial writes.
int write_fully(int fd, off64 offset, const void *buf, std::size_t n) {
  const auto *bytes = static_cast<const unsigned char *>(buf);
  std::size_t done = 0;
  while (done < n) {
    errno = 0;
    const ssize_t r = tlio_sys.pwrite(fd, bytes + done, n - done, offset + as_offset(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return failure_errno();
    if (r == 0) return EIO;  // no progress: retrying would spin forever
    done += static_cast<std::size_t>(r);
  }
  return TL_OK;
}

// Transfers that also keep the state record's pos up to date.
template <class State>
int read_tracked(int fd, State &st, off64 offset, void *buf, std::size_t n, std::size_t *got) {
  TL_TRY(read_fully(fd, offset, buf, n, got));
  st.pos = offset + as_offset(*got);
  return TL_OK;
}

// A write, failed or not, may have changed the file: the file's generation
// moves on either way.
template <class State>
int write_tracked(int fd, tlio_open_file *file, State &st, off64 offset, const void *buf,
                  std::size_t n) {
  const int status = write_fully(fd, offset, buf, n);
  ++file->generation;
  TL_TRY(status);
  st.pos = offset + as_offset(n);
  return TL_OK;
}

int open_descriptor(const char *path, int oflags, int *fdp) {
  for (;;) {
    errno = 0;
    const int fd = tlio_sys.open(path, oflags | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *fdp = fd;
      return TL_OK;
    }
    if (errno != EINTR) return failure_errno();
  }
}

// close(2) releases the descriptor even when it fails, so it is never
// retried; a failure (a write-back error of a network file system, say)
// still means the file may lack bytes written before.
int close_descriptor(int fd) {
  errno = 0;
  return tlio_sys.close(fd) == 0 ? TL_OK : failure_errno();
}

int unlink_file(const char *path) {
  errno = 0;
  return tlio_sys.unlink(path) == 0 ? TL_OK : failure_errno();
}

int file_status(int fd, struct stat *st) {
  errno = 0;
  return tlio_sys.fstat(fd, st) == 0 ? TL_OK : failure_errno();
}

// Opens a file that this call makes, or with clobber truncates the one
// that is there; *created says which.  O_EXCL answers the question in the
// same step that makes the file, so no other process's file is ever
// taken for one of ours.  (A file that the second open makes after all,
// through a dangling symbolic link or after a deletion in between, does
// not count as made here: it is never deleted.)
int create_descriptor(const char *path, bool clobber, int *fdp, bool *created) {
  const int status = open_descriptor(path, O_RDWR | O_CREAT | O_EXCL, fdp);
  *created = status == TL_OK;
  if (status != EEXIST || !clobber) return status;
  return open_descriptor(path, O_RDWR | O_CREAT | O_TRUNC, fdp);
}

// Deletes path while it still names the file open on fd: since this
// handle made it, another process may have put a file of its own in its
// place.  (Check and unlink are two steps; the gap between them is as
// narrow as path-based deletion allows.)
void unlink_own_file(int fd, const char *path) {
  struct stat ours {
  }, named{};
  if (tlio_sys.fstat(fd, &ours) != 0) return;
  int probe = -1;
  if (open_descriptor(path, O_PATH | O_NOFOLLOW, &probe) != TL_OK) return;
  const bool same = tlio_sys.fstat(probe, &named) == 0 && named.st_dev == ours.st_dev &&
                    named.st_ino == ours.st_ino;
  tlio_sys.close(probe);
  if (same) unlink_file(path);
}

int file_size(int fd, off64 *sizep) {
  struct stat st {};
  TL_TRY(file_status(fd, &st));
  *sizep = static_cast<off64>(st.st_size);
  return TL_OK;
}

// Makes the file at least `length` bytes long by writing zeros that end
// there; pwrite leaves no file position to save and restore.
int extend_with_zeros(int fd, off64 length, std::size_t zero_count) {
  off64 size = 0;
  TL_TRY(file_size(fd, &size));
  if (size >= length) return TL_OK;
  static constexpr unsigned char zeros[4] = {};
  const std::size_t n = std::min({zero_count, sizeof zeros, static_cast<std::size_t>(length)});
  return write_fully(fd, length - as_offset(n), zeros, n);
}

std::unique_ptr<unsigned char[]> allocate_zeroed(std::size_t n) {
  return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[n]());
}

std::size_t choose_block_size(std::size_t hint) {
  constexpr std::size_t smallest = 256;
  constexpr std::size_t largest = std::size_t{1} << 28;
  if (hint < smallest || hint > largest) return TLIO_DEFAULT_BLKSZ;
  return (hint + 7) & ~std::size_t{7};
}

}  // namespace

// ---------------------------------------------------------------------------
// Open files
//
// A file open through several handles of this process (by one name or by
// several) has one record, found by device and inode when a handle is made
// and dropped with its last handle.  Its generation counts the writes made
// through all of them, which is how a handle's block cache learns that
// another handle changed the file.
// ---------------------------------------------------------------------------

namespace {

class open_file_registry {
 public:
  // The record of the file behind fd, counting one more handle.
  int attach(int fd, tlio_open_file **filep) {
    struct stat st {};
    TL_TRY(file_status(fd, &st));
    try {
      tlio_open_file &file = files_[key{st.st_dev, st.st_ino}];
      file.dev = st.st_dev;
      file.ino = st.st_ino;
      ++file.handles;
      *filep = &file;
      return TL_OK;
    } catch (const std::bad_alloc &) {
      return ENOMEM;
    }
  }

  void detach(tlio_open_file *file) {
    if (--file->handles == 0) files_.erase(key{file->dev, file->ino});
  }

 private:
  struct key {
    dev_t dev;
    ino_t ino;
    bool operator==(const key &) const = default;
  };
  struct key_hash {
    std::size_t operator()(const key &k) const noexcept {
      return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(k.ino) * 0x9e3779b97f4a7c15u ^
                                        static_cast<std::uint64_t>(k.dev));
    }
  };
  // Records keep their addresses while the map grows.
  std::unordered_map<key, tlio_open_file, key_hash> files_;
};

// Never destroyed, so that a handle closed while the process exits still
// finds it.
open_file_registry &open_files() {
  static auto *registry = new open_file_registry;
  return *registry;
}

}  // namespace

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

namespace {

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

}  // namespace

// ---------------------------------------------------------------------------
// Block cache
//
// A block has one slot, its number modulo the slot count, so a file of up to
// the cache's reach keeps every block it reads twice (as far as the budget
// allows).  A slot remembers the last block read into its place; the second
// read of that block from the file keeps a copy, which later window reads
// take instead of the file.  Only whole blocks inside the file are kept, so
// a copy always stands for a full read.  Scans read each block once and
// leave no copies behind.
//
// The slot table costs what the file needs, not what the reach allows: it is
// made at the first read with a place for every block read so far (a power
// of two of them), and doubles when a read goes past it, up to the reach
// (TLIO_BLOCK_CACHE_BYTES / block size, as a power of two); beyond the reach
// blocks share places.  Only whole blocks inside the file are noted, so the
// table never has more places than the file's blocks rounded up to a power
// of two (or 8, the smallest table).  While
// it is smaller than the reach, no two blocks read share a place, exactly as
// with a table of the full reach: the size changes the cost, not what is
// kept.
//
// Forgetting is cheap too.  The copies are on the cache's own list, so
// dropping them costs one step per copy, whatever the table's size.  The
// marks of blocks read once are forgotten by counting an epoch: a slot's
// mark counts only in the epoch it was made in, so a sync forgets them all
// with one increment.
//
// The copies follow this handle's writes.  Before any use the cache
// compares the file's generation with the one it last saw: a difference
// that its own writes do not explain means another handle wrote, and every
// copy is dropped (the marks stay: what was read before is still a sign of
// what will be read again).
// ---------------------------------------------------------------------------

class tlio_block_cache {
 public:
  // Null when the block size leaves room for too few slots.  A power of two
  // of them finds a block's slot without a division.
  static std::unique_ptr<tlio_block_cache> make(std::size_t blksz, tlio_open_file *file) {
    const std::size_t reach = std::bit_floor(TLIO_BLOCK_CACHE_BYTES / blksz);
    if (reach < kMinSlots) return nullptr;
    return std::unique_ptr<tlio_block_cache>(new (std::nothrow)
                                                 tlio_block_cache(blksz, reach, file));
  }

  tlio_block_cache(const tlio_block_cache &) = delete;
  tlio_block_cache &operator=(const tlio_block_cache &) = delete;
  ~tlio_block_cache() { drop_all(); }

  // Copies the whole blocks [offset, offset + n) into dst when all are kept.
  bool fetch(off64 offset, std::size_t n, unsigned char *dst) {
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

  // Notes a read of n bytes at offset that found got of them in the file.
  void note_read(off64 offset, std::size_t n, std::size_t got, const unsigned char *src) {
    catch_up();
    const std::size_t read_whole = got / blksz_;
    if (whole_blocks(offset, n) == 0 || read_whole == 0) return;
    const off64 first = offset / as_offset(blksz_);
    if (!cover(first + as_offset(read_whole) - 1)) return;
    for (std::size_t i = 0; i < read_whole; ++i)
      keep_on_second_read(first + as_offset(i), src + i * blksz_);
  }

  // This handle wrote [offset, offset + n) from src; complete says whether
  // every byte reached the file (otherwise it holds an unknown mix).  The
  // write has already advanced the generation.
  void wrote(off64 offset, std::size_t n, const unsigned char *src, bool complete) {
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

  // Forgets the copies and the reads seen.
  void clear() {
    drop_all();
    if (++epoch_ == 0) forget_marks();  // the count wrapped: old marks would count again
  }

  // Whether the copy of a slot was read since the budget last passed over
  // it; the budget passes over it now.
  bool second_chance(std::size_t slot) { return std::exchange(slots_[slot].used, false); }

  // The budget took the copy of a slot for another.
  void lost(std::size_t slot) {
    disown(slots_[slot].copy);
    empty(slots_[slot]);
  }

  std::size_t slot_count() const { return count_; }

 private:
  static constexpr std::size_t kMinSlots = 8;  // the smallest reach worth a cache, and first table

  // A read from the copy touches only the slot: the block number and the
  // mark for the budget are here, and the copy's bytes lie at a fixed
  // distance from its record.
  struct Slot {
    off64 last_read = OFF_NONE;  // block last read from the file into this place, in epoch
    off64 kept = OFF_NONE;       // block whose copy this place holds
    kept_block *copy = nullptr;  // that copy; null exactly when kept is OFF_NONE
    std::uint32_t epoch = 0;     // the cache's epoch when last_read was noted
    bool used = false;           // the copy was read since the budget last looked
  };

  tlio_block_cache(std::size_t blksz, std::size_t reach, tlio_open_file *file)
      : blksz_(blksz), reach_(reach), file_(file), seen_(file->generation) {}

  void catch_up() {
    if (seen_ == file_->generation) [[likely]]
      return;
    drop_all();
    seen_ = file_->generation;
  }

  // How many whole blocks [offset, offset + n) is: the window reads one or
  // two, and nothing else is kept (0).
  std::size_t whole_blocks(off64 offset, std::size_t n) const {
    if (offset < 0 || offset % as_offset(blksz_) != 0) return 0;
    return n == blksz_ ? 1 : n == 2 * blksz_ ? 2 : 0;
  }

  // Makes the table give block a place of its own, as far as the reach
  // allows; false when there is no table at all.  A handle that never reads
  // has none.
  bool cover(off64 block) {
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
  void grow(std::size_t count) {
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

  std::size_t slot_index(off64 block) const {
    return static_cast<std::size_t>(block) & (count_ - 1);
  }

  bool holds(off64 block) const { return slots_[slot_index(block)].kept == block; }

  bool read_once_before(const Slot &slot, off64 block) const {
    return slot.last_read == block && slot.epoch == epoch_;
  }

  void keep_on_second_read(off64 block, const unsigned char *src) {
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
  void overwrite(off64 offset, std::size_t n, const unsigned char *src) {
    for_each_kept(offset, n, [&](std::size_t slot) {
      const off64 first_byte = slots_[slot].kept * as_offset(blksz_);
      const off64 start = std::max(offset, first_byte);
      const off64 end = std::min(offset + as_offset(n), first_byte + as_offset(blksz_));
      std::memcpy(slots_[slot].copy->bytes() + (start - first_byte), src + (start - offset),
                  static_cast<std::size_t>(end - start));
    });
  }

  // The cache's list of its copies.
  void adopt(kept_block *b) {
    b->owner_prev = nullptr;
    b->owner_next = copies_;
    if (copies_) copies_->owner_prev = b;
    copies_ = b;
    ++kept_;
  }

  void disown(kept_block *b) {
    (b->owner_prev ? b->owner_prev->owner_next : copies_) = b->owner_next;
    if (b->owner_next) b->owner_next->owner_prev = b->owner_prev;
    --kept_;
  }

  // A slot without a copy keeps its mark.
  static void empty(Slot &slot) {
    slot.kept = OFF_NONE;
    slot.copy = nullptr;
    slot.used = false;
  }

  void release(std::size_t slot) {
    kept_block *copy = slots_[slot].copy;
    disown(copy);
    empty(slots_[slot]);
    kept_blocks.give_back(copy);
  }

  void drop_all() {
    while (copies_) release(copies_->slot);
  }

  void forget_marks() {
    for (std::size_t i = 0; i < count_; ++i) slots_[i].last_read = OFF_NONE;
  }

  // Calls f on every slot holding a copy of a block that overlaps
  // [offset, offset + n); f may release that slot's copy.  A range of more
  // blocks than there are copies goes through the copies instead.
  template <class F>
  void for_each_kept(off64 offset, std::size_t n, F f) {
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

  std::size_t blksz_;
  std::size_t reach_;      // the most slots the table may have
  std::size_t count_ = 0;  // slots in the table, a power of two; 0 before the first read
  tlio_open_file *file_;
  std::uint64_t seen_;       // the file's generation as this cache last knew it
  std::uint32_t epoch_ = 0;  // marks of other epochs count as none
  std::size_t kept_ = 0;     // copies, all on copies_
  kept_block *copies_ = nullptr;
  std::unique_ptr<Slot[]> slots_;
};

namespace {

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

namespace {

// ---------------------------------------------------------------------------
// Window strategy: the window algorithms work on a tlio_window so that the
// spare window of a large move runs the same code as the primary one.
// ---------------------------------------------------------------------------

// Reads for the window: from the block cache when it holds every block,
// otherwise from the file, telling the cache what was read.
int read_for_window(int fd, tlio_window &w, off64 offset, unsigned char *buf, std::size_t n,
                    std::size_t *got) {
  if (w.cache && w.cache->fetch(offset, n, buf)) {
    w.pos = offset + as_offset(n);
    *got = n;
    return TL_OK;
  }
  TL_TRY(read_tracked(fd, w, offset, buf, n, got));
  if (w.cache) w.cache->note_read(offset, n, *got, buf);
  return TL_OK;
}

// Every write of the window strategy keeps the cached copies equal to the file.
int write_for_window(int fd, tlio_window &w, off64 offset, const void *buf, std::size_t n) {
  const int status = write_tracked(fd, w.file, w, offset, buf, n);
  if (w.cache) w.cache->wrote(offset, n, static_cast<const unsigned char *>(buf), status == TL_OK);
  return status;
}

bool is_modified(const tlio_window &w) { return (w.bf_rflags & RGN_MODIFIED) != 0; }
unsigned char *lower_half(tlio_window &w) { return w.bf_base.get(); }
unsigned char *upper_half(tlio_window &w) { return w.bf_base.get() + w.blksz; }

void forget_window(tlio_window &w) {
  w.bf_offset = OFF_NONE;
  w.bf_extent = 0;
  w.bf_cnt = 0;
}

// Writes the valid bytes of a modified window; the window stays, clean.
int write_out(int fd, tlio_window &w) {
  if (!is_modified(w)) return TL_OK;
  TL_TRY(write_for_window(fd, w, w.bf_offset, w.bf_base.get(), w.bf_cnt));
  w.bf_rflags = 0;
  return TL_OK;
}

// Loads [blkoffset, blkoffset + blkextent) into an emptied window.  The
// caller has written out anything modified.
int fill_fresh(int fd, tlio_window &w, off64 blkoffset, std::size_t blkextent) {
  forget_window(w);
  if (!w.bf_base) {
    w.bf_base = allocate_zeroed(2 * w.blksz);
    if (!w.bf_base) return ENOMEM;
  }
  std::size_t got = 0;
  TL_TRY(read_for_window(fd, w, blkoffset, w.bf_base.get(), blkextent, &got));
  w.bf_offset = blkoffset;
  w.bf_extent = blkextent;
  w.bf_cnt = got;
  return TL_OK;
}

// Reads the block after a one-block window into the upper half.  On a
// failed read the window is still the one block it was.
int extend_upward(int fd, tlio_window &w) {
  std::size_t got = 0;
  TL_TRY(read_for_window(fd, w, w.bf_offset + as_offset(w.blksz), upper_half(w), w.blksz, &got));
  w.bf_extent = 2 * w.blksz;
  w.bf_cnt = got + w.blksz;
  return TL_OK;
}

// Moves the window up one block, keeping the upper half.  An upper half
// with no valid bytes (the zero-filled window of a new file) leaves a zeroed
// lower half rather than the stale bytes of the old lower block.
int slide_up(int fd, tlio_window &w) {
  const std::size_t blksz = w.blksz;
  if (is_modified(w)) TL_TRY(write_for_window(fd, w, w.bf_offset, lower_half(w), blksz));
  if (w.bf_cnt > blksz) {
    std::memcpy(lower_half(w), upper_half(w), blksz);
    w.bf_cnt -= blksz;
  } else {
    std::memset(lower_half(w), 0, blksz);
    w.bf_cnt = 0;
  }
  w.bf_offset += as_offset(blksz);
  w.bf_extent = blksz;
  return extend_upward(fd, w);
}

// Moves the window down one block, keeping the lower half (and its
// modified flag).  A failed read puts the kept block back, so the window
// is then the one block it started from.
int slide_down(int fd, tlio_window &w) {
  const std::size_t blksz = w.blksz;
  if (w.bf_cnt > blksz) {
    if (is_modified(w))
      TL_TRY(
          write_for_window(fd, w, w.bf_offset + as_offset(blksz), upper_half(w), w.bf_cnt - blksz));
    w.bf_cnt = w.bf_extent = blksz;
  }
  const std::size_t kept = w.bf_cnt;
  if (kept > 0) std::memcpy(upper_half(w), lower_half(w), blksz);
  std::size_t got = 0;
  const off64 below = w.bf_offset - as_offset(blksz);
  if (const int status = read_for_window(fd, w, below, lower_half(w), blksz, &got);
      status != TL_OK) {
    w.bf_extent = blksz;
    if (kept > 0)
      std::memcpy(lower_half(w), upper_half(w), blksz);
    else
      forget_window(w);
    return status;
  }
  w.bf_offset = below;
  w.bf_extent = kept > 0 ? 2 * blksz : blksz;
  w.bf_cnt = kept > 0 ? blksz + kept : got;
  return TL_OK;
}

// Makes the window cover [blkoffset, blkoffset + blkextent), reusing what it
// holds.  *diff is the request's distance from the window start; it grows
// when the request is served from the upper half.
int position_window(int fd, tlio_window &w, off64 blkoffset, std::size_t blkextent,
                    std::size_t *diff) {
  const off64 blksz = as_offset(w.blksz);
  if (w.bf_offset == OFF_NONE) return fill_fresh(fd, w, blkoffset, blkextent);
  if (blkoffset == w.bf_offset) return blkextent > w.bf_extent ? extend_upward(fd, w) : TL_OK;
  if (w.bf_extent > w.blksz && blkoffset == w.bf_offset + blksz) {
    if (blkextent > w.blksz) return slide_up(fd, w);
    *diff += w.blksz;
    return TL_OK;
  }
  if (blkoffset == w.bf_offset - blksz) {
    TL_TRY(slide_down(fd, w));
    return blkextent > w.bf_extent ? extend_upward(fd, w) : TL_OK;
  }
  TL_TRY(write_out(fd, w));
  return fill_fresh(fd, w, blkoffset, blkextent);
}

// Whether [offset, offset + extent) lies inside the window.  Such a request
// needs no I/O whichever half it starts in, and its place in the buffer is
// its distance from the window start.
bool window_holds(const tlio_window &w, off64 offset, std::size_t extent) {
  if (w.bf_offset == OFF_NONE || offset < w.bf_offset) return false;
  const auto diff = static_cast<std::uint64_t>(offset - w.bf_offset);
  return diff < w.bf_extent && extent <= w.bf_extent - diff;
}

void hand_out(tlio_window &w, std::size_t diff, std::size_t extent, int rflags, void **vpp) {
  w.bf_cnt = std::max(w.bf_cnt, diff + extent);
  w.bf_rflags |= rflags;
  ++w.bf_refcount;
  *vpp = w.bf_base.get() + diff;
}

// A get that the window must move (or fill, or grow) for; kept out of line
// so that the common case below stays small enough to inline.
[[gnu::noinline]] int get_moving_window(int fd, tlio_window &w, off64 offset, std::size_t extent,
                                        int rflags, void **vpp) {
  const off64 blksz = as_offset(w.blksz);
  const off64 blkoffset = offset - offset % blksz;
  std::size_t diff = static_cast<std::size_t>(offset - blkoffset);
  const std::size_t blkextent = (diff + extent + w.blksz - 1) / w.blksz * w.blksz;
  if (blkextent > 2 * w.blksz) return E2BIG;
  TL_TRY(position_window(fd, w, blkoffset, blkextent, &diff));
  hand_out(w, diff, extent, rflags, vpp);
  return TL_OK;
}

// Most gets of a data call fall inside the window.
int window_get(int fd, tlio_window &w, off64 offset, std::size_t extent, int rflags, void **vpp) {
  if (!window_holds(w, offset, extent))
    return get_moving_window(fd, w, offset, extent, rflags, vpp);
  hand_out(w, static_cast<std::size_t>(offset - w.bf_offset), extent, rflags, vpp);
  return TL_OK;
}

void window_rel(tlio_window &w, int rflags) {
  w.bf_rflags |= rflags & RGN_MODIFIED;
  --w.bf_refcount;
}

// The spare starts as a copy of the primary so that it sees the primary's
// unwritten changes; it has no flags, so it never writes anything out.
int make_spare(tlio_window &primary) {
  std::unique_ptr<tlio_window> spare(new (std::nothrow) tlio_window);
  if (!spare) return ENOMEM;
  spare->bf_base = allocate_zeroed(2 * primary.blksz);
  if (!spare->bf_base) return ENOMEM;
  std::memcpy(spare->bf_base.get(), primary.bf_base.get(), 2 * primary.blksz);
  spare->blksz = primary.blksz;
  spare->pos = primary.pos;
  spare->bf_offset = primary.bf_offset;
  spare->bf_extent = primary.bf_extent;
  spare->bf_cnt = primary.bf_cnt;
  spare->cache = primary.cache;
  spare->file = primary.file;
  primary.spare = std::move(spare);
  return TL_OK;
}

bool window_overlaps(const tlio_window &w, off64 offset, std::size_t n) {
  return w.bf_offset != OFF_NONE && offset < w.bf_offset + as_offset(w.bf_extent) &&
         w.bf_offset < offset + as_offset(n);
}

// After a direct write the window's copy of the range takes the new bytes,
// so the window stays an exact image of the file.
void copy_into_window(tlio_window &w, off64 offset, std::size_t n, const void *buf) {
  const off64 start = std::max(offset, w.bf_offset);
  const off64 end = std::min(offset + as_offset(n), w.bf_offset + as_offset(w.bf_extent));
  std::memcpy(w.bf_base.get() + (start - w.bf_offset),
              static_cast<const unsigned char *>(buf) + (start - offset),
              static_cast<std::size_t>(end - start));
  w.bf_cnt = std::max(w.bf_cnt, static_cast<std::size_t>(end - w.bf_offset));
}

// ---------------------------------------------------------------------------
// The strategies
// ---------------------------------------------------------------------------

// Copies nbytes from `from` to `to` through a small buffer, in pieces that
// no block size is too small for: the way a move goes on when no buffer of
// its own size can be had, for a move that stopped half way would leave
// the file half moved.  Pieces run from the end when to > from, so that
// none is read after another has overwritten it.
int move_in_small_pieces(tlio &io, off64 to, off64 from, std::size_t nbytes) {
  constexpr std::size_t kPiece = 256;  // the smallest block size
  unsigned char buffer[kPiece];
  const bool backward = to > from;
  for (std::size_t done = 0; done < nbytes;) {
    const std::size_t n = std::min(kPiece, nbytes - done);
    const off64 at = as_offset(backward ? nbytes - done - n : done);
    void *region = nullptr;
    TL_TRY(io.get(from + at, n, 0, &region));
    std::memcpy(buffer, region, n);
    TL_TRY(io.rel(from + at, 0));
    TL_TRY(io.get(to + at, n, RGN_WRITE, &region));
    std::memcpy(region, buffer, n);
    TL_TRY(io.rel(to + at, RGN_MODIFIED));
    done += n;
  }
  return TL_OK;
}

class tlio_strategy : public tlio {
 public:
  ~tlio_strategy() override {
    if (file_) open_files().detach(file_);
  }

  // Finds the record of the open file (fd is open); a new, truncated file
  // is a change that other handles of it must see.
  int attach(bool fresh_file) {
    TL_TRY(open_files().attach(fd, &file_));
    if (fresh_file) ++file_->generation;
    return TL_OK;
  }

  // Sets up the state once the block size is known; fresh_file says the
  // file was just created empty.
  virtual int start(std::size_t blksz, bool fresh_file) = 0;

 protected:
  bool writable() const { return (flags & TL_WRITE) != 0; }

  tlio_open_file *file_ = nullptr;
};

class tlio_window_io final : public tlio_strategy {
 public:
  const tlio_window &state() const { return win_; }

  int start(std::size_t blksz, bool fresh_file) override {
    win_.blksz = blksz;
    win_.file = file_;
    cache_ = tlio_block_cache::make(blksz, file_);
    win_.cache = cache_.get();
    if (!fresh_file) return TL_OK;
    // A new file counts as already read: its first two blocks are zeros.
    win_.bf_base = allocate_zeroed(2 * blksz);
    if (!win_.bf_base) return ENOMEM;
    win_.pos = 0;
    win_.bf_offset = 0;
    win_.bf_extent = 2 * blksz;
    return TL_OK;
  }

  int get(off64 offset, std::size_t extent, int rflags, void **vpp) override {
    if ((rflags & RGN_WRITE) && !writable()) return EPERM;
    if (win_.spare) [[unlikely]]
      return get_after_move(offset, extent, rflags, vpp);
    return window_get(fd, win_, offset, extent, rflags, vpp);
  }

  int rel(off64, int rflags) override {
    if ((rflags & RGN_MODIFIED) && !writable()) return EPERM;
    window_rel(win_, rflags);
    return TL_OK;
  }

  int move(off64 to, off64 from, std::size_t nbytes, int rflags) override {
    if (to == from) return TL_OK;
    if (!writable()) return EPERM;
    const int passed = rflags & RGN_NOLOCK;
    const off64 lower = std::min(to, from);
    const std::size_t diff = static_cast<std::size_t>(std::max(to, from) - lower);
    if (diff + nbytes <= win_.blksz)
      return move_in_one_region(to, from, lower, diff + nbytes, nbytes);
    // A spare left by an earlier move may hold bytes that move has since
    // overwritten; each move starts its own.
    win_.spare.reset();
    return to > from ? move_pieces_backward(to, from, nbytes, passed)
                     : move_pieces_forward(to, from, nbytes, passed);
  }

  int sync() override {
    if (is_modified(win_)) return write_out(fd, win_);
    // Nothing was asked for writing: drop what is cached so that the next
    // get sees changes other processes made to the file.
    if (!(win_.bf_rflags & RGN_WRITE)) {
      forget_window(win_);
      if (cache_) cache_->clear();
    }
    return TL_OK;
  }

  int read_direct(off64 offset, std::size_t n, void *buf) override {
    win_.spare.reset();
    if (window_overlaps(win_, offset, n)) TL_TRY(write_out(fd, win_));
    std::size_t got = 0;
    return read_tracked(fd, win_, offset, buf, n, &got);
  }

  int write_direct(off64 offset, std::size_t n, const void *buf) override {
    if (!writable()) return EPERM;
    win_.spare.reset();
    const bool overlap = window_overlaps(win_, offset, n);
    // Written out first, the window's changes cannot land on top of the new bytes.
    if (overlap) TL_TRY(write_out(fd, win_));
    if (const int status = write_for_window(fd, win_, offset, buf, n); status != TL_OK) {
      if (overlap) forget_window(win_);  // the file now holds an unknown mix
      return status;
    }
    if (overlap) copy_into_window(win_, offset, n, buf);
    return TL_OK;
  }

 private:
  // The first get after a large move ends the move's spare window.  Out of
  // line, so that the spare's destructor does not weigh on every get.
  [[gnu::noinline]] int get_after_move(off64 offset, std::size_t extent, int rflags, void **vpp) {
    win_.spare.reset();
    return window_get(fd, win_, offset, extent, rflags, vpp);
  }

  int move_in_one_region(off64 to, off64 from, off64 lower, std::size_t extent,
                         std::size_t nbytes) {
    void *region = nullptr;
    TL_TRY(get(lower, extent, RGN_WRITE, &region));
    auto *bytes = static_cast<unsigned char *>(region);
    std::memmove(bytes + (to - lower), bytes + (from - lower), nbytes);
    return rel(lower, RGN_MODIFIED);
  }

  // Destination above the source: pieces from the end, so that no piece
  // is read after an earlier piece has overwritten it.
  int move_pieces_backward(off64 to, off64 from, std::size_t nbytes, int passed) {
    for (std::size_t remaining = nbytes; remaining > 0;) {
      const std::size_t n = std::min(remaining, win_.blksz);
      remaining -= n;
      TL_TRY(move_piece(to + as_offset(remaining), from + as_offset(remaining), n, passed));
    }
    return TL_OK;
  }

  int move_pieces_forward(off64 to, off64 from, std::size_t nbytes, int passed) {
    for (std::size_t done = 0; done < nbytes;) {
      const std::size_t n = std::min(nbytes - done, win_.blksz);
      TL_TRY(move_piece(to + as_offset(done), from + as_offset(done), n, passed));
      done += n;
    }
    return TL_OK;
  }

  // The primary window holds the destination, the spare the source.
  int move_piece(off64 to, off64 from, std::size_t n, int passed) {
    void *destination = nullptr;
    TL_TRY(window_get(fd, win_, to, n, RGN_WRITE | passed, &destination));
    if (!win_.spare && make_spare(win_) != TL_OK) {
      window_rel(win_, 0);
      return move_in_small_pieces(*this, to, from, n);
    }
    const int status = copy_from_spare(from, n, passed, destination);
    window_rel(win_, status == TL_OK ? RGN_MODIFIED : 0);
    return status;
  }

  int copy_from_spare(off64 from, std::size_t n, int passed, void *destination) {
    if (!win_.spare) TL_TRY(make_spare(win_));
    tlio_window &spare = *win_.spare;
    spare.pos = win_.pos;
    void *source = nullptr;
    const int status = window_get(fd, spare, from, n, passed, &source);
    win_.pos = spare.pos;
    if (status != TL_OK) return status;
    std::memcpy(destination, source, n);
    window_rel(spare, 0);
    return TL_OK;
  }

  std::unique_ptr<tlio_block_cache> cache_;  // before win_, which points to it
  tlio_window win_;
};

class tlio_single_io final : public tlio_strategy {
 public:
  int start(std::size_t blksz, bool) override { return reserve(blksz); }

  int get(off64 offset, std::size_t extent, int rflags, void **vpp) override {
    if ((rflags & RGN_WRITE) && !writable()) return EPERM;
    if (single_.bf_extent < extent) TL_TRY(reserve(extent));
    std::size_t got = 0;
    TL_TRY(read_tracked(fd, single_, offset, single_.bf_base.get(), extent, &got));
    single_.bf_offset = offset;
    single_.bf_cnt = extent;  // bytes past the end of the file count as zeros
    *vpp = single_.bf_base.get();
    return TL_OK;
  }

  int rel(off64, int rflags) override {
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

  int move(off64 to, off64 from, std::size_t nbytes, int rflags) override {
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

  int sync() override { return TL_OK; }

  int read_direct(off64 offset, std::size_t n, void *buf) override {
    std::size_t got = 0;
    return read_tracked(fd, single_, offset, buf, n, &got);
  }

  int write_direct(off64 offset, std::size_t n, const void *buf) override {
    if (!writable()) return EPERM;
    return write_tracked(fd, file_, single_, offset, buf, n);
  }

 private:
  // A buffer that cannot be had leaves the one there.
  int reserve(std::size_t n) {
    std::unique_ptr<unsigned char[]> larger(new (std::nothrow) unsigned char[n]);
    if (!larger) return ENOMEM;
    single_.bf_base = std::move(larger);
    single_.bf_extent = n;
    return TL_OK;
  }

  tlio_single single_;
};

// ---------------------------------------------------------------------------
// Making handles
// ---------------------------------------------------------------------------

std::unique_ptr<tlio_strategy> make_handle(const char *path, int ioflags) {
  try {
    std::unique_ptr<tlio_strategy> io;
    if (ioflags & TL_SHARE)
      io = std::make_unique<tlio_single_io>();
    else
      io = std::make_unique<tlio_window_io>();
    io->flags = ioflags;
    io->path = path;
    return io;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

struct first_region {
  off64 offset;
  std::size_t size;
  int rflags;
  void **mempp;
};

// The steps after the open; a failure leaves the descriptor to the caller.
int set_up(tlio_strategy &io, bool fresh_file, std::size_t initialsz, const first_region &first,
           std::size_t *sizehintp) {
  const std::size_t blksz = choose_block_size(sizehintp ? *sizehintp : 0);
  if (sizehintp) *sizehintp = blksz;
  TL_TRY(io.start(blksz, fresh_file));
  if (initialsz != 0) TL_TRY(extend_with_zeros(io.fd, as_offset(initialsz), 4));
  if (first.size != 0) TL_TRY(io.get(first.offset, first.size, first.rflags, first.mempp));
  return TL_OK;
}

int open_handle(const char *path, int ioflags, int oflags, bool fresh_file, std::size_t initialsz,
                const first_region &first, std::size_t *sizehintp, tlio **tliopp) {
  if (path == nullptr || *path == '\0') return EINVAL;
  std::unique_ptr<tlio_strategy> io = make_handle(path, ioflags);
  if (!io) return ENOMEM;
  if (fresh_file)
    TL_TRY(create_descriptor(path, !(ioflags & TL_NOCLOBBER), &io->fd, &io->created));
  else
    TL_TRY(open_descriptor(path, oflags, &io->fd));
  int status = io->attach(fresh_file);
  if (status == TL_OK) status = set_up(*io, fresh_file, initialsz, first, sizehintp);
  if (status != TL_OK) {
    if (io->created) unlink_own_file(io->fd, path);
    tlio_sys.close(io->fd);
    return status;
  }
  *tliopp = io.release();
  return TL_OK;
}

}  // namespace

int tlio_create(const char *path, int ioflags, std::size_t initialsz, off64 igeto,
                std::size_t igetsz, std::size_t *sizehintp, tlio **tliopp, void **mempp) {
  initialsz = std::max(initialsz, static_cast<std::size_t>(igeto) + igetsz);
  ioflags |= TL_WRITE;
  return open_handle(path, ioflags, O_RDWR, true, initialsz, {igeto, igetsz, RGN_WRITE, mempp},
                     sizehintp, tliopp);
}

int tlio_open(const char *path, int ioflags, off64 igeto, std::size_t igetsz,
              std::size_t *sizehintp, tlio **tliopp, void **mempp) {
  const int oflags = (ioflags & TL_WRITE) ? O_RDWR : O_RDONLY;
  return open_handle(path, ioflags, oflags, false, 0, {igeto, igetsz, 0, mempp}, sizehintp, tliopp);
}

int tlio_close(tlio *p, int doUnlink) {
  if (p == nullptr) return EINVAL;
  const int synced = p->sync();
  const int closed = p->fd >= 0 ? close_descriptor(p->fd) : TL_OK;
  // Bytes that a file about to be deleted lacks no longer matter.
  const int status = doUnlink ? unlink_file(p->path.c_str()) : synced != TL_OK ? synced : closed;
  delete p;
  return status;
}

int tlio_discard_created(tlio *p) {
  if (p == nullptr) return EINVAL;
  if (p->created) unlink_own_file(p->fd, p->path.c_str());
  const int closed = close_descriptor(p->fd);
  delete p;
  return closed;
}

int tlio_filesize(tlio *p, off64 *filesizep) {
  if (p == nullptr) return EINVAL;
  return file_size(p->fd, filesizep);
}

int tlio_pad_length(tlio *p, off64 length) {
  if (p == nullptr) return EINVAL;
  if (!(p->flags & TL_WRITE)) return EPERM;
  TL_TRY(p->sync());
  return extend_with_zeros(p->fd, length, 1);
}

void tlio_free(tlio *p) { delete p; }

const tlio_window *tlio_window_state(const tlio *p) {
  const auto *window_io = dynamic_cast<const tlio_window_io *>(p);
  return window_io ? &window_io->state() : nullptr;
}

std::size_t tlio_kept_bytes() { return kept_blocks.bytes(); }

std::size_t tlio_cache_slots(const tlio *p) {
  const tlio_window *w = tlio_window_state(p);
  return w && w->cache ? w->cache->slot_count() : 0;
}

std::size_t tlio_set_kept_bytes_budget(std::size_t budget) {
  return kept_blocks.set_budget(budget);
}

}  // namespace telvar
