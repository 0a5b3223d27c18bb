// Changes of definitions that move existing data, made recoverable (see
// journal.h).
//
// The journal file:
//   [0, 64)           head: magic, flags (fill), old variable count, the
//                     two header lengths, the batch size, a checksum
//   [64, ...)         the old header, then the new header
//   slot 0, slot 1    progress records, each a 64-byte head (sequence,
//                     the batch's start in the list of moves, bytes saved,
//                     a checksum) and room for a batch's saved sources
// Integers are big-endian.  A slot's saved bytes are written before its
// head, so a head whose checksum holds names bytes that are whole.
#include "libsrc/journal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "libsrc/common/capi.h"
#include "libsrc/posixio.h"
#include "libsrc/posixio_sys.h"
#include "libsrc/tl3internal.h"

namespace telvar {

namespace {

constexpr unsigned char kMagic[4] = {'T', 'L', 'J', '1'};
constexpr std::size_t kHeadBytes = 64;
constexpr std::size_t kSlotHeadBytes = 64;
constexpr std::size_t kChecksummed = 56;  // bytes of a head before its checksum
constexpr std::uint64_t kWholeMove = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kFillFlag = 1;
// A batch also ends after this many pieces, so that its list of pieces is
// had before the move starts.
constexpr std::size_t kMaxPieces = 1 << 16;

void put64(unsigned char *p, std::uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}
std::uint64_t get64(const unsigned char *p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}
// FNV-1a: heads are small and a torn one must not pass.
std::uint64_t checksum(const unsigned char *p, std::size_t n) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3u;
  return h;
}

struct JournalHead {
  std::uint32_t flags = 0;
  std::uint64_t old_nvars = 0;
  std::uint64_t old_header = 0;  // bytes
  std::uint64_t new_header = 0;
  std::uint64_t batch = kJournalBatchBytes;

  off64 old_header_at() const { return kHeadBytes; }
  off64 new_header_at() const { return static_cast<off64>(kHeadBytes + old_header); }
  off64 slot_at(std::uint64_t seq) const {
    const std::uint64_t end = kHeadBytes + old_header + new_header;
    const std::uint64_t base = (end + 4095) / 4096 * 4096;
    return static_cast<off64>(base + (seq % 2) * (kSlotHeadBytes + batch));
  }
};

void encode_head(const JournalHead &h, unsigned char *out) {
  std::memset(out, 0, kHeadBytes);
  std::memcpy(out, kMagic, 4);
  out[7] = static_cast<unsigned char>(h.flags);
  put64(out + 8, h.old_nvars);
  put64(out + 16, h.old_header);
  put64(out + 24, h.new_header);
  put64(out + 32, h.batch);
  put64(out + kChecksummed, checksum(out, kChecksummed));
}

bool decode_head(const unsigned char *in, JournalHead *h) {
  if (std::memcmp(in, kMagic, 4) != 0 || get64(in + kChecksummed) != checksum(in, kChecksummed))
    return false;
  h->flags = in[7];
  h->old_nvars = get64(in + 8);
  h->old_header = get64(in + 16);
  h->new_header = get64(in + 24);
  h->batch = get64(in + 32);
  return h->batch > 0 && h->batch <= (std::size_t{64} << 20) && h->old_header < (1u << 30) &&
         h->new_header < (1u << 30);
}

// Where a batch starts: the index of a move in the list and the bytes of
// that move still to go (kWholeMove: all of it).
struct Position {
  std::uint64_t move = 0;
  std::uint64_t remaining = kWholeMove;
};

struct SlotHead {
  std::uint64_t seq = 0;
  Position start;
  std::uint64_t saved = 0;  // bytes of sources saved after the head
};

void encode_slot(const SlotHead &s, unsigned char *out) {
  std::memset(out, 0, kSlotHeadBytes);
  put64(out, s.seq + 1);  // 0 marks a slot never written
  put64(out + 8, s.start.move);
  put64(out + 16, s.start.remaining);
  put64(out + 24, s.saved);
  put64(out + kChecksummed, checksum(out, kChecksummed));
}

bool decode_slot(const unsigned char *in, SlotHead *s) {
  if (get64(in) == 0 || get64(in + kChecksummed) != checksum(in, kChecksummed)) return false;
  s->seq = get64(in) - 1;
  s->start = {get64(in + 8), get64(in + 16)};
  s->saved = get64(in + 24);
  return true;
}

// ---------------------------------------------------------------------------
// The list of moves
// ---------------------------------------------------------------------------

struct Move {
  off64 to;
  off64 from;
  std::size_t len;
};

bool records_move(const TL &tl, const TL &old) {
  return tl.begin_rec != old.begin_rec || tl.recsize != old.recsize;
}
bool fixed_variables_move(const TL &tl, const TL &old) { return tl.begin_var != old.begin_var; }

// Every move of a change from old to tl's layout, in the order they run:
// records from the last, then fixed variables from the last.  Old
// variables keep their order and sizes and every move goes towards the end
// of the file, so running them in this order never overwrites a byte still
// to be moved.
template <class F>
[[nodiscard]] int for_each_move(const TL &tl, const TL &old, F &&f) {
  std::uint64_t index = 0;
  const std::size_t old_nvars = old.vars.nelems();
  if (records_move(tl, old)) {
    const auto first = tl.vars.value.begin();
    const auto old_end = first + static_cast<std::ptrdiff_t>(old_nvars);
    // A header may declare records without any record variable to move.
    const bool any = std::any_of(first, old_end, [](const auto &v) { return IS_RECVAR(*v); });
    for (std::size_t r = any ? old.numrecs : 0; r-- > 0;) {
      for (std::size_t i = old_nvars; i-- > 0;) {
        const TL_var &var = *tl.vars.value[i];
        if (!IS_RECVAR(var)) continue;
        const TL_var &old_var = *old.vars.value[i];
        const off64 to = var.begin + tl.recsize * static_cast<off64>(r);
        const off64 from = old_var.begin + old.recsize * static_cast<off64>(r);
        if (to != from && old_var.len > 0) TL_TRY(f(index++, Move{to, from, old_var.len}));
      }
    }
  }
  if (fixed_variables_move(tl, old)) {
    for (std::size_t i = old_nvars; i-- > 0;) {
      const TL_var &var = *tl.vars.value[i];
      if (IS_RECVAR(var)) continue;
      const TL_var &old_var = *old.vars.value[i];
      if (var.begin != old_var.begin && old_var.len > 0)
        TL_TRY(f(index++, Move{var.begin, old_var.begin, old_var.len}));
    }
  }
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Moving in journaled batches
// ---------------------------------------------------------------------------

// Pieces this long go straight between the file and the batch's bytes;
// shorter ones (a record of a variable, say) through the window.
constexpr std::size_t kDirectPiece = std::size_t{64} << 10;

[[nodiscard]] int read_bytes(TL &tl, off64 at, std::size_t n, unsigned char *out) {
  if (n >= kDirectPiece) return tlio_read_direct(tl.tliop, at, n, out);
  for (std::size_t done = 0; done < n;) {
    const std::size_t piece = std::min(n - done, tl.chunk);
    void *region = nullptr;
    TL_TRY(tlio_get(tl.tliop, at + static_cast<off64>(done), piece, 0, &region));
    std::memcpy(out + done, region, piece);
    TL_TRY(tlio_rel(tl.tliop, at + static_cast<off64>(done), 0));
    done += piece;
  }
  return TL_OK;
}

class Mover {
 public:
  Mover(TL &tl, const TL &old, const JournalHead &head)
      : tl_(tl), old_(old), head_(head), buffer_(head.batch + kSlotHeadBytes) {
    pieces_.reserve(kMaxPieces);
  }

  void set_journal(tlio *journal) { journal_ = journal; }

  // Runs every move from start.  When replay is set, the first batch is one
  // a crash interrupted, recorded in slot seq: its sources are the saved
  // bytes (or, with none saved, the file's, which it did not overwrite).
  [[nodiscard]] int run(Position start, std::uint64_t seq, bool replay,
                        const std::vector<unsigned char> &saved) {
    start_ = start;
    seq_ = seq;
    replaying_ = replay;
    saved_ = &saved;
    TL_TRY(for_each_move(tl_, old_,
                         [this](std::uint64_t index, const Move &m) { return add(index, m); }));
    return pieces_.empty() ? TL_OK : flush();
  }

 private:
  struct Piece {
    off64 to;
    std::size_t at;  // in the batch's bytes
    std::size_t n;
  };

  unsigned char *bytes() { return buffer_.data() + kSlotHeadBytes; }

  [[nodiscard]] int add(std::uint64_t index, const Move &m) {
    if (index < start_.move) return TL_OK;
    std::uint64_t remaining =
        index == start_.move && start_.remaining != kWholeMove ? start_.remaining : m.len;
    while (remaining > 0) {
      if (pieces_.empty()) batch_start_ = Position{index, remaining};
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(remaining, head_.batch - used_));
      const off64 offset = static_cast<off64>(remaining - n);
      TL_TRY(take_source(m.from + offset, n));
      pieces_.push_back(Piece{m.to + offset, used_, n});
      sources_end_ = std::max(sources_end_, m.from + offset + static_cast<off64>(n));
      lowest_destination_ = std::min(lowest_destination_, m.to + offset);
      used_ += n;
      remaining -= n;
      if (used_ == head_.batch || pieces_.size() == kMaxPieces) TL_TRY(flush());
    }
    return TL_OK;
  }

  [[nodiscard]] int take_source(off64 from, std::size_t n) {
    if (!replaying_ || saved_->empty()) return read_bytes(tl_, from, n, bytes() + used_);
    if (saved_->size() < used_ + n) return TL_ERR_NOT_TELVAR;  // a journal that does not fit
    std::memcpy(bytes() + used_, saved_->data() + used_, n);
    return TL_OK;
  }

  // The record first (unless the batch is being redone from its own
  // record), then the writes, which all reach the file before the next
  // record is written.
  [[nodiscard]] int flush() {
    if (!replaying_) TL_TRY(write_record());
    for (const Piece &p : pieces_) {
      if (p.n >= kDirectPiece)
        TL_TRY(tlio_write_direct(tl_.tliop, p.to, p.n, bytes() + p.at));
      else
        TL_TRY(write_through_tlio(tl_.tliop, tl_.chunk, p.to, bytes() + p.at, p.n));
    }
    TL_TRY(tlio_sync(tl_.tliop));
    ++seq_;
    replaying_ = false;
    pieces_.clear();
    used_ = 0;
    sources_end_ = 0;
    lowest_destination_ = std::numeric_limits<off64>::max();
    return TL_OK;
  }

  // Sources are saved only when a destination of the batch may overwrite
  // one of them: otherwise a redo reads them where they are.
  [[nodiscard]] int write_record() {
    const bool save = lowest_destination_ < sources_end_;
    const off64 slot = head_.slot_at(seq_);
    if (save)
      TL_TRY(
          tlio_write_direct(journal_, slot + static_cast<off64>(kSlotHeadBytes), used_, bytes()));
    unsigned char head[kSlotHeadBytes];
    encode_slot(SlotHead{seq_, batch_start_, save ? used_ : 0}, head);
    return tlio_write_direct(journal_, slot, kSlotHeadBytes, head);
  }

  TL &tl_;
  const TL &old_;
  tlio *journal_ = nullptr;
  JournalHead head_;
  std::vector<unsigned char> buffer_;
  Position start_;
  Position batch_start_;
  std::uint64_t seq_ = 0;
  bool replaying_ = false;
  const std::vector<unsigned char> *saved_ = nullptr;
  std::vector<Piece> pieces_;
  std::size_t used_ = 0;
  off64 sources_end_ = 0;
  off64 lowest_destination_ = std::numeric_limits<off64>::max();
};

// The new header with a version byte of 0 (the file still refuses to open
// until the prefill is done too), made before the file is touched.
std::vector<unsigned char> unmarked(const std::vector<unsigned char> &header) {
  std::vector<unsigned char> bytes = header;
  bytes[3] = 0;
  return bytes;
}

// After the moves: the header, the prefill, then the version byte.  A
// prefill that fails (a crash aside) leaves the new layout with the
// failure reported, as a failed prefill of any end of define mode does.
[[nodiscard]] int complete_change(TL &tl, const std::vector<unsigned char> &unmarked_header,
                                  unsigned char version, std::size_t old_nvars, bool *laid_out) {
  tl.numrecs = tl.old->numrecs;
  TL_TRY(write_through_tlio(tl.tliop, tl.chunk, 0, unmarked_header.data(), unmarked_header.size()));
  TL_TRY(tlio_sync(tl.tliop));
  const int filled = guarded([&] { return fill_new_data(tl, old_nvars); });
  TL_TRY(set_version_byte(tl, version));
  *laid_out = true;
  return filled;
}

// Closes the journal, removing it when asked; the first failure counts.
[[nodiscard]] int close_journal(tlio *journal, const std::string &path, bool remove) {
  int status = tlio_close(journal, 0);
  if (remove) {
    const int removed = tlio_detail::unlink_file(path.c_str());
    if (status == TL_OK) status = removed;
  }
  return status;
}

[[nodiscard]] int write_journal(tlio *journal, const JournalHead &head,
                                const std::vector<unsigned char> &old,
                                const std::vector<unsigned char> &neu) {
  unsigned char bytes[kHeadBytes];
  encode_head(head, bytes);
  TL_TRY(tlio_write_direct(journal, head.old_header_at(), old.size(), old.data()));
  TL_TRY(tlio_write_direct(journal, head.new_header_at(), neu.size(), neu.data()));
  // The head last: a journal without one is one whose change never began.
  return tlio_write_direct(journal, 0, kHeadBytes, bytes);
}

[[nodiscard]] int read_journal_bytes(tlio *journal, off64 at, std::size_t n,
                                     std::vector<unsigned char> *out) {
  out->resize(n);
  return n == 0 ? TL_OK : tlio_read_direct(journal, at, n, out->data());
}

// The latest whole progress record, if any.
[[nodiscard]] int latest_slot(tlio *journal, const JournalHead &head, SlotHead *latest,
                              bool *found) {
  *found = false;
  for (std::uint64_t s = 0; s < 2; ++s) {
    unsigned char bytes[kSlotHeadBytes];
    TL_TRY(tlio_read_direct(journal, head.slot_at(s), kSlotHeadBytes, bytes));
    SlotHead slot;
    if (!decode_slot(bytes, &slot) || slot.seq % 2 != s) continue;
    if (!*found || slot.seq > latest->seq) *latest = slot;
    *found = true;
  }
  return TL_OK;
}

// A record for a header kept in the journal.
[[nodiscard]] int decode_header(tlio *journal, off64 at, std::size_t length, TL *tl) {
  tl->tliop = journal;
  tl->chunk = TLIO_DEFAULT_BLKSZ;
  const int status = tlx_get_TL_at(*tl, at, static_cast<off64>(length));
  tl->tliop = nullptr;
  return status;
}

// Closes a handle that a recovery opened, keeping the first failure.
void close_handle(tlio *&io, int unlink, int *status) {
  if (!io) return;
  const int closed = tlio_close(io, unlink);
  io = nullptr;
  if (*status == TL_OK) *status = closed;
}

// Reads the journal's head; *begun is false when it holds no whole head:
// the change had not begun (the head is written last and before the file
// is touched).
[[nodiscard]] int read_head(tlio *journal, JournalHead *head, bool *begun) {
  unsigned char bytes[kHeadBytes] = {};
  TL_TRY(tlio_read_direct(journal, 0, kHeadBytes, bytes));
  *begun = decode_head(bytes, head);
  return TL_OK;
}

// Whether the file has a header of its own: the old one (nothing moved
// yet) or the new one (the change was complete).
[[nodiscard]] int has_own_header(tlio *data, bool *own) {
  unsigned char version = 0;
  TL_TRY(tlio_read_direct(data, 3, 1, &version));
  *own = version != 0;
  return TL_OK;
}

// The change as the journal records it: tl gets the new layout over the
// file data, tl.old the layout it replaces.
[[nodiscard]] int decode_change(tlio *journal, const JournalHead &head, tlio *data, TL &tl) {
  auto old = std::make_unique<TL>();
  TL_TRY(decode_header(journal, head.old_header_at(), head.old_header, old.get()));
  TL_TRY(decode_header(journal, head.new_header_at(), head.new_header, &tl));
  if (old->vars.nelems() != head.old_nvars) return TL_ERR_NOT_TELVAR;
  if (!(head.flags & kFillFlag)) tl.flags |= TL_NOFILL;
  tl.old = std::move(old);
  tl.tliop = data;
  return TL_OK;
}

// Runs the moves again from the batch of the latest progress record, or
// from the start when there is none.
[[nodiscard]] int replay_moves(tlio *journal, const JournalHead &head, TL &tl) {
  SlotHead slot;
  bool found = false;
  std::vector<unsigned char> saved;
  TL_TRY(latest_slot(journal, head, &slot, &found));
  if (found && slot.saved > head.batch) return TL_ERR_NOT_TELVAR;
  if (found)
    TL_TRY(read_journal_bytes(journal, head.slot_at(slot.seq) + static_cast<off64>(kSlotHeadBytes),
                              slot.saved, &saved));
  Mover mover(tl, *tl.old, head);
  mover.set_journal(journal);
  return found ? mover.run(slot.start, slot.seq, true, saved) : mover.run({}, 0, false, saved);
}

[[nodiscard]] int recover(const char *path, tlio *journal, tlio *&data) {
  JournalHead head;
  bool begun = false;
  TL_TRY(read_head(journal, &head, &begun));
  if (!begun) return TL_OK;
  std::vector<unsigned char> new_header;
  TL_TRY(read_journal_bytes(journal, head.new_header_at(), head.new_header, &new_header));
  if (new_header.size() < 4) return TL_ERR_NOT_TELVAR;

  TL tl;
  std::size_t hint = 0;
  TL_TRY(tlio_open(path, TL_WRITE, 0, 0, &hint, &data, nullptr));
  tl.chunk = hint;
  bool own_header = false;
  TL_TRY(has_own_header(data, &own_header));
  if (own_header) return TL_OK;
  TL_TRY(decode_change(journal, head, data, tl));
  int status = replay_moves(journal, head, tl);
  bool laid_out = false;
  if (status == TL_OK)
    status = complete_change(tl, unmarked(new_header), new_header[3], head.old_nvars, &laid_out);
  tl.tliop = nullptr;
  return laid_out ? TL_OK : status;  // a prefill that failed leaves old bytes in new variables
}

}  // namespace

bool change_moves_data(const TL &tl, const TL &old) {
  return tl.vars.nelems() > 0 && (records_move(tl, old) || fixed_variables_move(tl, old));
}

std::string journal_path(const std::string &path) { return path + ".journal"; }

bool journal_exists(const std::string &path) {
  struct stat st {};
  return ::stat(journal_path(path).c_str(), &st) == 0;
}

int change_layout_journaled(TL &tl, const std::vector<unsigned char> &header, std::size_t old_nvars,
                            ChangeOutcome *outcome) {
  *outcome = ChangeOutcome::untouched;
  TL &old = *tl.old;
  old.flags = tl.flags & TL_OFFSET64;
  std::vector<unsigned char> old_header;
  TL_TRY(tlx_encode_TL(old, &old_header));
  JournalHead head;
  head.flags = TL_dofill(tl) ? kFillFlag : 0;
  head.old_nvars = old_nvars;
  head.old_header = old_header.size();
  head.new_header = header.size();
  const std::vector<unsigned char> new_header = unmarked(header);
  const std::string path = journal_path(tl.tliop->path);

  std::unique_ptr<Mover> mover = std::make_unique<Mover>(tl, old, head);

  tlio *journal = nullptr;
  TL_TRY(tlio_create(path.c_str(), TL_SHARE, 0, 0, 0, nullptr, &journal, nullptr));
  mover->set_journal(journal);
  int status = write_journal(journal, head, old_header, header);
  if (status != TL_OK) {
    (void)close_journal(journal, path, true);  // the file was not touched
    return status;
  }
  *outcome = ChangeOutcome::interrupted;
  status = set_version_byte(tl, 0);
  if (status == TL_OK) status = mover->run({}, 0, false, {});
  bool laid_out = false;
  if (status == TL_OK) status = complete_change(tl, new_header, header[3], old_nvars, &laid_out);
  if (laid_out) *outcome = ChangeOutcome::laid_out;
  // The journal goes once the file has its new layout.
  const int closed = close_journal(journal, path, laid_out);
  return status != TL_OK ? status : closed;
}

int recover_interrupted_change(const char *path) {
  if (path == nullptr) return TL_ERR_INVALID_ARG;
  if (!journal_exists(path)) return TL_OK;
  tlio *journal = nullptr;
  TL_TRY(
      tlio_open(journal_path(path).c_str(), TL_WRITE | TL_SHARE, 0, 0, nullptr, &journal, nullptr));
  tlio *data = nullptr;
  int status = recover(path, journal, data);
  close_handle(data, 0, &status);
  // The journal stays while the change is unfinished, for another try.
  close_handle(journal, status == TL_OK ? 1 : 0, &status);
  return status;
}

}  // namespace telvar
