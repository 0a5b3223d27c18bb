// Life cycle and layout of a classic dataset: create, open, define mode and
// its end (layout, data moves, prefill), sync, close, abort, delete.
//
// File layout: the header, free space up to begin_var, the non-record
// variables back to back in definition order, free space up to begin_rec,
// then the records; record r of variable v starts at v.begin + r * recsize.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "libsrc/common/atomic_types.h"
#include "libsrc/common/capi.h"
#include "libsrc/common/open_files.h"
#include "libsrc/journal.h"
#include "libsrc/posixio.h"
#include "libsrc/tl3internal.h"
#include "libsrc/tlx.h"

namespace telvar {

// A header rewritten in place from its encoded bytes (below).
[[nodiscard]] int write_header_bytes(TL &tl, std::vector<unsigned char> &bytes);

TL *open_classic_datasets = nullptr;

namespace {

void link_dataset(TL *tl) {
  tl->prev = nullptr;
  tl->next = open_classic_datasets;
  if (open_classic_datasets) open_classic_datasets->prev = tl;
  open_classic_datasets = tl;
}

void unlink_dataset(TL *tl) {
  if (tl->prev)
    tl->prev->next = tl->next;
  else
    open_classic_datasets = tl->next;
  if (tl->next) tl->next->prev = tl->prev;
  tl->next = tl->prev = nullptr;
}

std::unique_ptr<TL> new_record(const std::size_t *chunksizehintp) {
  auto tl = std::make_unique<TL>();
  tl->xsz = TL_MIN_HEADER_SIZE;
  tl->chunk = chunksizehintp ? *chunksizehintp : 0;
  return tl;
}

// Closes the file of a record; returns the status of tlio_close.
[[nodiscard]] int discard_file(TL &tl, bool unlink_file) {
  const int status = tl.tliop ? tlio_close(tl.tliop, unlink_file ? 1 : 0) : TL_OK;
  tl.tliop = nullptr;
  return status;
}

// Closes the file, unlinks the record and frees it, even when the close
// fails: the descriptor is gone either way.
[[nodiscard]] int release_dataset(TL *tl, bool unlink_file) {
  const int status = discard_file(*tl, unlink_file);
  unlink_dataset(tl);
  delete tl;
  return status;
}

// x rounded up to a multiple of align (> 0); false when that leaves the
// range of file offsets.
bool round_up(off64 x, off64 align, off64 *rounded) {
  off64 sum = 0;
  if (__builtin_add_overflow(x, align - 1, &sum)) return false;
  *rounded = sum / align * align;
  return true;
}

}  // namespace

// Sets the header's version byte and makes it reach the file.  Version 0
// makes every open refuse the file.
int set_version_byte(TL &tl, unsigned char version) {
  void *region = nullptr;
  TL_TRY(tlio_get(tl.tliop, 0, 4, RGN_WRITE, &region));
  static_cast<unsigned char *>(region)[3] = version;
  TL_TRY(tlio_rel(tl.tliop, 0, RGN_MODIFIED));
  return tlio_sync(tl.tliop);
}

namespace {

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

constexpr off64 kVersion1MaxBegin = 2147483647;

// Offsets computed for the current definitions; committed to the record
// only when the whole computation succeeds.
struct Layout {
  std::size_t xsz = 0;
  off64 begin_var = 0;
  off64 begin_rec = 0;
  off64 recsize = 0;
  std::vector<off64> begins;
};

// Places one section start: kept when it already has the free space and
// alignment asked for, else recomputed.  After a redef the start may only
// move towards the end of the file.
// (Free space and alignments come from the caller: any that would place a
// section beyond the range of file offsets is refused.)
[[nodiscard]] int place_section(off64 current, off64 content_end, std::size_t minfree,
                                std::size_t align, const off64 *old_start, off64 *start) {
  constexpr auto kMaxOffset = static_cast<std::size_t>(INT64_MAX);
  off64 needed = 0;
  if (minfree > kMaxOffset || align > kMaxOffset ||
      __builtin_add_overflow(content_end, static_cast<off64>(minfree), &needed))
    return TL_ERR_INVALID_ARG;
  const auto a = static_cast<off64>(align);
  const bool aligned = a == 0 || current % a == 0;
  if (current >= needed && aligned) {
    *start = current;
    return TL_OK;
  }
  off64 placed = 0;
  if (a == 0 || !round_up(content_end, a, &placed)) return TL_ERR_INVALID_ARG;
  if (placed < needed && !round_up(needed, a, &placed)) return TL_ERR_INVALID_ARG;
  if (old_start && placed < *old_start) return TL_ERR_INVALID_ARG;
  *start = placed;
  return TL_OK;
}

// The fixed-size variables one after the other from layout->begin_var;
// *end is where the last of them ends.
[[nodiscard]] int place_fixed_vars(const TL &tl, bool version1, Layout *layout, off64 *end) {
  off64 position = layout->begin_var;
  for (std::size_t i = 0; i < tl.vars.nelems(); ++i) {
    const TL_var &var = *tl.vars.value[i];
    if (IS_RECVAR(var)) continue;
    if (version1 && (position > kVersion1MaxBegin || position < 0)) return TL_ERR_VAR_SIZE;
    layout->begins[i] = position;
    if (__builtin_add_overflow(position, static_cast<off64>(var.len), &position))
      return TL_ERR_VAR_SIZE;
  }
  *end = position;
  return TL_OK;
}

// The record variables one after the other from layout->begin_rec, and the
// size of a record; *last_rec is the last of them (null for none).
[[nodiscard]] int place_record_vars(const TL &tl, bool version1, Layout *layout,
                                    const TL_var **last_rec) {
  off64 position = layout->begin_rec;
  layout->recsize = 0;
  *last_rec = nullptr;
  for (std::size_t i = 0; i < tl.vars.nelems(); ++i) {
    const TL_var &var = *tl.vars.value[i];
    if (!IS_RECVAR(var)) continue;
    if (version1 && (position > kVersion1MaxBegin || position < 0)) return TL_ERR_VAR_SIZE;
    layout->begins[i] = position;
    if (__builtin_add_overflow(layout->recsize, static_cast<off64>(var.len), &layout->recsize) ||
        __builtin_add_overflow(position, static_cast<off64>(var.len), &position))
      return TL_ERR_VAR_SIZE;
    *last_rec = &var;
  }
  return TL_OK;
}

// A lone record variable packs its records without the padding to 4; the
// records that exist must all lie inside a 64-bit file, as open requires.
[[nodiscard]] int finish_records(const TL &tl, const TL_var *last_rec, Layout *layout) {
  if (last_rec == nullptr) return TL_OK;
  if (layout->recsize == static_cast<off64>(last_rec->len)) {
    std::size_t packed = 0;
    if (__builtin_mul_overflow(last_rec->products[0], last_rec->xsz, &packed) ||
        packed > static_cast<std::size_t>(INT64_MAX))
      return TL_ERR_VAR_SIZE;
    layout->recsize = static_cast<off64>(packed);
  }
  off64 records_end = 0;
  if (__builtin_mul_overflow(static_cast<off64>(tl.numrecs), layout->recsize, &records_end) ||
      __builtin_add_overflow(records_end, layout->begin_rec, &records_end))
    return TL_ERR_VAR_SIZE;
  return TL_OK;
}

[[nodiscard]] int compute_begins(const TL &tl, std::size_t h_minfree, std::size_t v_align,
                                 std::size_t v_minfree, std::size_t r_align, Layout *out) {
  if (v_align == TL_ALIGN_TO_CHUNK) v_align = tl.chunk;
  if (r_align == TL_ALIGN_TO_CHUNK) r_align = tl.chunk;
  const std::size_t sizeof_off_t = TL_sizeof_off_t(tl);
  const bool version1 = sizeof_off_t == 4;
  Layout layout;
  layout.xsz = tlx_len_TL(tl, sizeof_off_t);
  layout.begin_var = tl.begin_var;
  layout.begin_rec = tl.begin_rec;
  layout.recsize = tl.recsize;
  if (tl.vars.nelems() == 0) {
    *out = std::move(layout);
    return TL_OK;
  }
  const TL *old = tl.old.get();
  TL_TRY(place_section(tl.begin_var, static_cast<off64>(layout.xsz), h_minfree, v_align,
                       old ? &old->begin_var : nullptr, &layout.begin_var));
  layout.begins.assign(tl.vars.nelems(), 0);
  off64 fixed_end = 0;
  TL_TRY(place_fixed_vars(tl, version1, &layout, &fixed_end));
  TL_TRY(place_section(tl.begin_rec, fixed_end, v_minfree, r_align, old ? &old->begin_rec : nullptr,
                       &layout.begin_rec));
  const TL_var *last_rec = nullptr;
  TL_TRY(place_record_vars(tl, version1, &layout, &last_rec));
  TL_TRY(finish_records(tl, last_rec, &layout));
  *out = std::move(layout);
  return TL_OK;
}

void commit_layout(TL &tl, const Layout &layout) {
  touch_definitions(tl);
  tl.xsz = layout.xsz;
  if (tl.vars.nelems() == 0) return;
  tl.begin_var = layout.begin_var;
  tl.begin_rec = layout.begin_rec;
  tl.recsize = layout.recsize;
  for (std::size_t i = 0; i < tl.vars.nelems(); ++i) tl.vars.value[i]->begin = layout.begins[i];
  if (TL_IsNew(tl)) tl.numrecs = 0;
}

// At most one variable of each kind may exceed the format's size limit,
// and only the last of its kind (a record variable measured by one record).
[[nodiscard]] int check_variable_sizes(const TL &tl) {
  const std::size_t limit = (tl.flags & TL_OFFSET64) ? 4294967292u : 2147483644u;
  auto check_kind = [&](bool record, const TL_var **last_out) {
    const TL_var *last = nullptr;
    const TL_var *too_large = nullptr;
    int count = 0;
    for (const auto &var : tl.vars.value) {
      if (IS_RECVAR(*var) != record) continue;
      last = var.get();
      if (!var_size_fits(*var, limit)) {
        too_large = var.get();
        ++count;
      }
    }
    *last_out = last;
    return count == 0 || (count == 1 && too_large == last);
  };
  const TL_var *last_fixed = nullptr;
  const TL_var *last_rec = nullptr;
  if (!check_kind(false, &last_fixed)) return TL_ERR_VAR_SIZE;
  if (!check_kind(true, &last_rec)) return TL_ERR_VAR_SIZE;
  if (last_rec && last_fixed && !var_size_fits(*last_fixed, limit)) return TL_ERR_VAR_SIZE;
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Fill values
// ---------------------------------------------------------------------------

constexpr std::size_t kFillBufferSize = 128;

// The fill pattern of a variable in external form, whole elements repeated.
using FillPattern = std::array<unsigned char, kFillBufferSize>;

template <int XType, class Mem>
int encode_repeated(Mem value, FillPattern &pattern) {
  std::array<Mem, kFillBufferSize> values;
  values.fill(value);
  void *cursor = pattern.data();
  return tlx_putn<XType, Mem>(&cursor, kFillBufferSize / tlx_szof(XType), values.data());
}

// The default fill value of a type, repeated over the pattern in external form.
[[nodiscard]] int encode_default_fill(int type, FillPattern &pattern) {
  return visit_classic_type(type, [&](auto atomic) {
    using Atomic = decltype(atomic);
    if constexpr (Atomic::is_char) {
      pattern.fill(static_cast<unsigned char>(Atomic::default_fill));
      return TL_OK;
    } else {
      return encode_repeated<Atomic::tl_code, typename Atomic::type>(Atomic::default_fill, pattern);
    }
  });
}

// Default patterns are made once: prefill runs for every new record.
const FillPattern *default_fill_pattern(int type) {
  static const auto patterns = [] {
    std::array<FillPattern, TL_DOUBLE + 1> all{};
    for (int t = TL_BYTE; t <= TL_DOUBLE; ++t)
      (void)encode_default_fill(t, all[static_cast<std::size_t>(t)]);  // a classic type
    return all;
  }();
  if (type < TL_BYTE || type > TL_DOUBLE) return nullptr;
  return &patterns[static_cast<std::size_t>(type)];
}

// The fill pattern of a variable in external form, whole elements repeated:
// its _FillValue, which must be one value of its type, or the default.
[[nodiscard]] int fill_pattern(const TL_var &var, unsigned char (&pattern)[kFillBufferSize]) {
  const int slot = var.attrs.nelems() ? tl_attrarray_find(var.attrs, kFillValueAttribute) : -1;
  if (slot >= 0) {
    const TL_attr &fill = *var.attrs.elem(slot);
    if (fill.type != var.type || fill.nelems != 1) return TL_ERR_BAD_TYPE;
    for (std::size_t i = 0; i + var.xsz <= kFillBufferSize; i += var.xsz)
      std::memcpy(pattern + i, fill.xvalue.data(), var.xsz);
    return TL_OK;
  }
  const FillPattern *fill = default_fill_pattern(var.type);
  if (fill == nullptr) return TL_ERR_BAD_TYPE;
  std::memcpy(pattern, fill->data(), kFillBufferSize);
  return TL_OK;
}

// Fills larger than this go straight to the file from a repeated pattern.
constexpr std::size_t kDirectFillThreshold = 1 << 16;
constexpr std::size_t kDirectFillBuffer = 1 << 20;

// Copies n bytes of the pattern that repeats every `period` bytes, starting
// `phase` bytes into it.
void repeat_pattern(unsigned char *out, std::size_t n, const unsigned char *pattern,
                    std::size_t period, std::size_t phase) {
  while (n > 0) {
    const std::size_t piece = std::min(n, period - phase);
    std::memcpy(out, pattern + phase, piece);
    out += piece;
    n -= piece;
    phase = 0;
  }
}

// Writes nbytes at offset: the first `period` bytes of pattern, repeated.
[[nodiscard]] int fill_repeating(TL &tl, const unsigned char *pattern, std::size_t period,
                                 off64 offset, std::size_t nbytes) {
  if (nbytes >= kDirectFillThreshold) {
    const std::size_t whole = std::max<std::size_t>(1, kDirectFillBuffer / period) * period;
    const std::size_t size = std::min(nbytes, whole);
    // Without memory for the buffer the fill goes through the window: a
    // fill that stopped half way would leave the end of define mode half done.
    const std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]);
    if (buffer) {
      repeat_pattern(buffer.get(), size, pattern, period, 0);
      for (std::size_t done = 0; done < nbytes;) {
        const std::size_t piece = std::min(nbytes - done, size);
        TL_TRY(tlio_write_direct(tl.tliop, offset + static_cast<off64>(done), piece, buffer.get()));
        done += piece;
      }
      return TL_OK;
    }
  }
  for (std::size_t done = 0; done < nbytes;) {
    const std::size_t piece = std::min(nbytes - done, tl.chunk);
    const off64 at = offset + static_cast<off64>(done);
    const std::size_t phase = done < period ? done : done % period;
    // (The fill of a new record mostly lands in the window as it stands.)
    if (unsigned char *window = tlio_overwrite_in_window(tl.tliop, at, piece)) {
      repeat_pattern(window, piece, pattern, period, phase);
    } else {
      void *region = nullptr;
      TL_TRY(tlio_get(tl.tliop, at, piece, RGN_WRITE | RGN_OVERWRITE, &region));
      repeat_pattern(static_cast<unsigned char *>(region), piece, pattern, period, phase);
      TL_TRY(tlio_rel(tl.tliop, at, RGN_MODIFIED));
    }
    done += piece;
  }
  return TL_OK;
}

// The fill values of one whole record: each record variable's pattern over
// its bytes.  Empty when the record variables do not lie back to back from
// begin_rec (a file written elsewhere may place them apart).
[[nodiscard]] int record_fill_image(const TL &tl, std::vector<unsigned char> *image) {
  image->clear();
  const auto recsize = static_cast<std::size_t>(tl.recsize);
  off64 expected = tl.begin_rec;
  for (const auto &var : tl.vars.value) {
    if (!IS_RECVAR(*var)) continue;
    if (var->begin != expected || image->size() >= recsize) {
      image->clear();
      return TL_OK;
    }
    unsigned char pattern[kFillBufferSize];
    TL_TRY(fill_pattern(*var, pattern));
    const std::size_t n = std::min(var->len, recsize - image->size());
    image->resize(image->size() + n);
    repeat_pattern(image->data() + image->size() - n, n, pattern, kFillBufferSize, 0);
    expected += static_cast<off64>(var->len);
  }
  if (image->size() != recsize) image->clear();
  return TL_OK;
}

// Fill this large is preceded by one byte at its end, so that a size the
// file system cannot hold fails at once rather than after writing up to
// its limit.
constexpr off64 kLargeFill = off64{1} << 30;

[[nodiscard]] int reach_end_of_fill(TL &tl, std::size_t first_varid) {
  off64 end = 0;
  for (std::size_t i = first_varid; i < tl.vars.nelems(); ++i) {
    const TL_var &var = *tl.vars.value[i];
    if (!IS_RECVAR(var)) end = std::max(end, var.begin + static_cast<off64>(var.len));
  }
  off64 size = 0;
  TL_TRY(tlio_filesize(tl.tliop, &size));
  if (end - size < kLargeFill) return TL_OK;
  return tlio_pad_length(tl.tliop, end);
}

[[nodiscard]] int fill_fixed_variables(TL &tl, std::size_t first_varid) {
  TL_TRY(reach_end_of_fill(tl, first_varid));
  for (std::size_t i = first_varid; i < tl.vars.nelems(); ++i) {
    const TL_var &var = *tl.vars.value[i];
    if (!IS_RECVAR(var) && var.len > 0) TL_TRY(fill_TL_var(tl, var, var.len, 0));
  }
  return TL_OK;
}

std::size_t count_record_variables(const TL &tl) {
  return static_cast<std::size_t>(std::count_if(tl.vars.value.begin(), tl.vars.value.end(),
                                                [](const auto &v) { return IS_RECVAR(*v); }));
}

// New record variables get fill values in every record that already exists.
// Without one nothing is done, whatever record count a header declared.
[[nodiscard]] int fill_added_records(TL &tl, std::size_t first_varid, std::size_t old_numrecs) {
  const auto first = tl.vars.value.begin() + static_cast<std::ptrdiff_t>(first_varid);
  if (std::none_of(first, tl.vars.value.end(), [](const auto &v) { return IS_RECVAR(*v); }))
    return TL_OK;
  const bool lone = count_record_variables(tl) == 1;
  for (std::size_t r = 0; r < old_numrecs; ++r) {
    for (std::size_t i = first_varid; i < tl.vars.nelems(); ++i) {
      const TL_var &var = *tl.vars.value[i];
      if (!IS_RECVAR(var)) continue;
      const std::size_t nbytes = lone ? static_cast<std::size_t>(tl.recsize) : var.len;
      if (nbytes > 0) TL_TRY(fill_TL_var(tl, var, nbytes, r));
    }
  }
  return TL_OK;
}

// Fill values are checked before any byte moves, so that a bad _FillValue
// cannot fail the end of define mode half way.
// (Only the variables that this end of define mode fills: new fixed
// variables, and new record variables when records exist.)
[[nodiscard]] int check_fill_values(const TL &tl, std::size_t first_varid) {
  const bool records_exist = tl.old && tl.old->numrecs > 0;
  unsigned char pattern[kFillBufferSize];
  for (std::size_t i = first_varid; i < tl.vars.nelems(); ++i) {
    const TL_var &var = *tl.vars.value[i];
    if (!IS_RECVAR(var) || records_exist) TL_TRY(fill_pattern(var, pattern));
  }
  return TL_OK;
}

}  // namespace

int fill_new_data(TL &tl, std::size_t old_nvars) {
  if (!TL_dofill(tl)) return TL_OK;
  if (TL_IsNew(tl)) return fill_fixed_variables(tl, 0);
  if (tl.vars.nelems() == old_nvars) return TL_OK;
  TL_TRY(fill_fixed_variables(tl, old_nvars));
  return fill_added_records(tl, old_nvars, tl.old->numrecs);
}

namespace {

void finish_define_mode(TL &tl) {
  tl.old.reset();
  tl.flags &= ~(TL_CREATED | TL_INDEF);
  tl.flags |= TL_LAYOUT_OWNED;
}

// Puts back the offsets of before a failed end of define mode: the next
// attempt lays out from them, and an abort writes the old header back.
void restore_offsets(TL &tl, const Layout &previous) {
  tl.xsz = previous.xsz;
  tl.begin_var = previous.begin_var;
  tl.begin_rec = previous.begin_rec;
  tl.recsize = previous.recsize;
  tl.flags |= TL_HEADER_DIRTY;
}

// An end of define mode that moves data does it under a journal (see
// journal.h).  Once the file was touched a failure leaves it reading as no
// dataset, to be finished by a recovery, and the dataset damaged.
[[nodiscard]] int leave_moving_data(TL &tl, const std::vector<unsigned char> &header,
                                    std::size_t old_nvars, const Layout &previous) {
  ChangeOutcome outcome = ChangeOutcome::untouched;
  const int status =
      guarded([&] { return change_layout_journaled(tl, header, old_nvars, &outcome); });
  switch (outcome) {
    case ChangeOutcome::untouched:
      restore_offsets(tl, previous);
      return status;
    case ChangeOutcome::interrupted:
      tl.flags |= TL_DAMAGED;
      return status;
    case ChangeOutcome::laid_out:
      tl.flags &= ~(TL_NUMRECS_DIRTY | TL_HEADER_DIRTY);
      finish_define_mode(tl);
      return status != TL_OK ? status : tlio_sync(tl.tliop);
  }
  return status;
}

[[nodiscard]] int leave_define_mode(TL &tl, std::size_t h_minfree, std::size_t v_align,
                                    std::size_t v_minfree, std::size_t r_align) {
  if (check_variable_sizes(tl) != TL_OK) return TL_ERR_VAR_SIZE;
  Layout layout;
  TL_TRY(compute_begins(tl, h_minfree, v_align, v_minfree, r_align, &layout));
  const std::size_t old_nvars = tl.old ? tl.old->vars.nelems() : 0;
  if (TL_dofill(tl)) TL_TRY(check_fill_values(tl, TL_IsNew(tl) ? 0 : old_nvars));

  const Layout previous{tl.xsz, tl.begin_var, tl.begin_rec, tl.recsize, {}};
  commit_layout(tl, layout);
  const bool moves = tl.old && change_moves_data(tl, *tl.old);
  // The header's bytes are made before anything reaches the file, so that
  // running out of memory cannot stop the end of define mode half way.
  std::vector<unsigned char> header;
  int status = guarded([&] { return tlx_encode_TL(tl, &header); });
  if (status == TL_OK && moves) return leave_moving_data(tl, header, old_nvars, previous);
  bool written = false;
  if (status == TL_OK) {
    status = write_header_bytes(tl, header);
    written = status == TL_OK;
  }
  if (written) status = guarded([&] { return fill_new_data(tl, old_nvars); });
  if (status != TL_OK) {
    restore_offsets(tl, previous);
    return status;
  }
  finish_define_mode(tl);
  return tlio_sync(tl.tliop);
}

std::unique_ptr<TL> snapshot(const TL &tl) {
  auto old = std::make_unique<TL>();
  old->dims = tl_dimarray_dup(tl.dims);
  old->attrs = tl_attrarray_dup(tl.attrs);
  old->vars = tl_vararray_dup(tl.vars);
  old->xsz = tl.xsz;
  old->begin_var = tl.begin_var;
  old->begin_rec = tl.begin_rec;
  old->recsize = tl.recsize;
  old->numrecs = tl.numrecs;
  return old;
}

// Takes over the definitions and layout of another record.
void adopt_definitions(TL &tl, TL &from) {
  touch_definitions(tl);
  tl.dims = std::move(from.dims);
  tl.attrs = std::move(from.attrs);
  tl.vars = std::move(from.vars);
  tl.xsz = from.xsz;
  tl.begin_var = from.begin_var;
  tl.begin_rec = from.begin_rec;
  tl.recsize = from.recsize;
  tl.numrecs = from.numrecs;
}

// Puts the definitions and layout of the redef snapshot back.
void restore_snapshot(TL &tl) {
  adopt_definitions(tl, *tl.old);
  tl.old.reset();
  tl.flags &= ~TL_INDEF;
}

off64 saturating_file_size(off64 begin, off64 count, off64 size) {
  off64 product = 0;
  off64 end = 0;
  if (__builtin_mul_overflow(count, size, &product) || __builtin_add_overflow(begin, product, &end))
    return INT64_MAX;
  return end;
}

[[nodiscard]] int compute_file_size(TL &tl, off64 *sizep);

// A file this handle laid out (or whose records it grew) is padded to its
// layout, so every file the library leaves is as long as its header says.
// Otherwise the file keeps its length, which the synced writes of this
// handle already reach, so that a file found shorter than its layout stays
// visibly short.
[[nodiscard]] int pad_to_layout(TL &tl) {
  if (!(tl.flags & TL_LAYOUT_OWNED)) return TL_OK;
  off64 file_size = 0;
  off64 computed = 0;
  TL_TRY(tlio_filesize(tl.tliop, &file_size));
  TL_TRY(compute_file_size(tl, &computed));
  return file_size < computed ? tlio_pad_length(tl.tliop, computed) : TL_OK;
}

int compute_file_size(TL &tl, off64 *sizep) {
  if (tl.vars.nelems() == 0) {
    *sizep = static_cast<off64>(tl.xsz);
    return TL_OK;
  }
  const TL_var *last_fixed = nullptr;
  bool has_records = false;
  for (const auto &var : tl.vars.value) {
    TL_TRY(compute_var_shape(*var, tl.dims));
    if (IS_RECVAR(*var))
      has_records = true;
    else
      last_fixed = var.get();
  }
  if (!has_records)
    *sizep = saturating_file_size(last_fixed->begin, 1, static_cast<off64>(last_fixed->len));
  else
    *sizep = saturating_file_size(tl.begin_rec, static_cast<off64>(tl.numrecs), tl.recsize);
  return TL_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers for the other classic units
// ---------------------------------------------------------------------------

int read_numrecs(TL &tl) {
  void *region = nullptr;
  TL_TRY(tlio_get(tl.tliop, 4, 4, 0, &region));
  std::size_t numrecs = 0;
  const void *cursor = region;
  const int status = tlx_get_size_t(&cursor, &numrecs);
  (void)tlio_rel(tl.tliop, 4, 0);  // only read: its release writes nothing
  TL_TRY(status);
  tl.numrecs = numrecs;
  tl.flags &= ~TL_NUMRECS_DIRTY;
  return TL_OK;
}

int write_numrecs(TL &tl) {
  void *region = nullptr;
  TL_TRY(tlio_get(tl.tliop, 4, 4, RGN_WRITE | RGN_OVERWRITE, &region));
  const std::size_t numrecs = tl.numrecs;
  const int status = tlx_put_size_t(&region, &numrecs);
  TL_TRY(tlio_rel(tl.tliop, 4, RGN_MODIFIED));
  TL_TRY(status);
  tl.flags &= ~TL_NUMRECS_DIRTY;
  return TL_OK;
}

int write_header(TL &tl) {
  std::vector<unsigned char> bytes;
  TL_TRY(tlx_encode_TL(tl, &bytes));
  return write_header_bytes(tl, bytes);
}

// A header is rewritten in place.  Until all of it has reached the file its
// version byte reads 0, so that a failure half way leaves a file that
// refuses to open rather than one whose definitions mix old and new.
int write_header_bytes(TL &tl, std::vector<unsigned char> &bytes) {
  tl.flags |= TL_HEADER_DIRTY;
  const unsigned char version = bytes[3];
  bytes[3] = 0;
  TL_TRY(write_through_tlio(tl.tliop, tl.chunk, 0, bytes.data(), bytes.size()));
  TL_TRY(tlio_sync(tl.tliop));
  TL_TRY(set_version_byte(tl, version));
  tl.flags &= ~(TL_NUMRECS_DIRTY | TL_HEADER_DIRTY);
  return TL_OK;
}

int sync_header(TL &tl) {
  if (tl.flags & TL_HEADER_DIRTY) return write_header(tl);
  if (tl.flags & TL_NUMRECS_DIRTY) return write_numrecs(tl);
  return TL_OK;
}

// The data reaches the file before the record count that covers it, so
// that a writer stopped at any moment leaves no count of records whose
// bytes are not there.
int sync_data_then_header(TL &tl) {
  if (tl.flags & (TL_HEADER_DIRTY | TL_NUMRECS_DIRTY)) {
    TL_TRY(tlio_sync(tl.tliop));
    TL_TRY(sync_header(tl));
  }
  return tlio_sync(tl.tliop);
}

int reread_header(TL &tl) {
  TL fresh;
  fresh.tliop = tl.tliop;
  fresh.chunk = tl.chunk;
  fresh.xsz = tl.xsz;
  fresh.flags = tl.flags;
  const int status = tlx_get_TL(fresh);
  fresh.tliop = nullptr;
  TL_TRY(status);
  adopt_definitions(tl, fresh);
  tl.flags = fresh.flags & ~(TL_NUMRECS_DIRTY | TL_HEADER_DIRTY);
  return TL_OK;
}

int fill_TL_var(TL &tl, const TL_var &var, std::size_t nbytes, std::size_t recno) {
  unsigned char pattern[kFillBufferSize];
  TL_TRY(fill_pattern(var, pattern));
  off64 offset = var.begin;
  if (IS_RECVAR(var)) offset += tl.recsize * static_cast<off64>(recno);
  return fill_repeating(tl, pattern, kFillBufferSize, offset, nbytes);
}

// Records come into existence whole: one write fills every record variable
// of a batch of new records.
int prepare_record_fill(TL &tl) {
  if (tl.record_fill_version != tl.definitions_version) {
    TL_TRY(record_fill_image(tl, &tl.record_fill));
    tl.record_fill_version = tl.definitions_version;
  }
  return TL_OK;
}

int fill_new_records(TL &tl, std::size_t n) {
  TL_TRY(prepare_record_fill(tl));
  const std::vector<unsigned char> &image = tl.record_fill;
  if (image.empty()) {
    while (tl.numrecs < n) {
      for (const auto &var : tl.vars.value)
        if (IS_RECVAR(*var)) TL_TRY(fill_TL_var(tl, *var, var->len, tl.numrecs));
      ++tl.numrecs;
    }
    return TL_OK;
  }
  while (tl.numrecs < n) {
    // (Most growths add one record: no division then.)
    const std::size_t left = n - tl.numrecs;
    const std::size_t batch =
        left == 1 ? 1 : std::min(left, std::max<std::size_t>(1, kDirectFillBuffer / image.size()));
    const off64 offset = tl.begin_rec + tl.recsize * static_cast<off64>(tl.numrecs);
    TL_TRY(fill_repeating(tl, image.data(), image.size(), offset, batch * image.size()));
    tl.numrecs += batch;
  }
  return TL_OK;
}

// ---------------------------------------------------------------------------
// The tl3_ operations
// ---------------------------------------------------------------------------
namespace tl3 {

int create(const char *path, int mode, std::size_t initialsz, int basepe,
           std::size_t *chunksizehintp, int *idp) {
  if (path == nullptr || idp == nullptr) return TL_ERR_INVALID_ARG;
  auto tl = new_record(chunksizehintp);
  if (basepe != 0) return TL_ERR_INVALID_ARG;
  if (mode & TL_OFFSET64) tl->flags |= TL_OFFSET64;
  // Truncating a file a dataset of the process has open (of either
  // format) would empty it below that dataset.
  if (!(mode & TL_NOCLOBBER) && is_open_in_process(path)) return TL_ERR_IN_USE;

  void *region = nullptr;
  const int status =
      tlio_create(path, mode, initialsz, 0, tl->xsz, &tl->chunk, &tl->tliop, &region);
  if (status != TL_OK) return status == EEXIST ? TL_ERR_EXISTS : status;
  tl->flags |= TL_CREATED;
  if (tl->tliop->flags & TL_SHARE) tl->flags |= TL_NUMRECS_SYNC;

  // A create that fails from here on removes the file it made (never one
  // that was there before).
  if (const int s = guarded([&] { return tlx_put_TL(*tl, region, 0, tl->xsz); }); s != TL_OK) {
    (void)tlio_discard_created(tl->tliop);  // the header's failure is the one reported
    tl->tliop = nullptr;
    return s;
  }
  if (chunksizehintp) *chunksizehintp = tl->chunk;
  *idp = tl->tliop->fd;
  link_dataset(tl.release());
  return TL_OK;
}

int open(const char *path, int mode, int basepe, std::size_t *chunksizehintp, int *idp) {
  auto tl = new_record(chunksizehintp);
  if (basepe != 0) return TL_ERR_INVALID_ARG;
  TL_TRY(tlio_open(path, mode, 0, 0, &tl->chunk, &tl->tliop, nullptr));
  if (tl->tliop->flags & TL_SHARE) tl->flags |= TL_NUMRECS_SYNC;
  if (const int s = guarded([&] { return tlx_get_TL(*tl); }); s != TL_OK) {
    (void)discard_file(*tl, false);  // the header's failure is the one reported
    // A file that reads as no dataset beside a journal is one whose change
    // of definitions a crash interrupted: the message points to the repair.
    return s == TL_ERR_NOT_TELVAR && journal_exists(path) ? TL_ERR_INTERRUPTED : s;
  }
  if (chunksizehintp) *chunksizehintp = tl->chunk;
  *idp = tl->tliop->fd;
  link_dataset(tl.release());
  return TL_OK;
}

int redef(int id) {
  TL *tl = nullptr;
  TL_TRY(find_classic_dataset(id, &tl));
  if (TL_readonly(*tl)) return TL_ERR_READ_ONLY;
  if (TL_indef(*tl)) return TL_ERR_IN_DEFINE;
  if (tl->flags & TL_NUMRECS_SYNC) {
    // Our own pending header changes go out before another process's
    // definitions are read back in.
    TL_TRY(sync_header(*tl));
    TL_TRY(reread_header(*tl));
  }
  tl->old = snapshot(*tl);
  tl->flags |= TL_INDEF;
  return TL_OK;
}

int enddef(int id, std::size_t h_minfree, std::size_t v_align, std::size_t v_minfree,
           std::size_t r_align) {
  TL *tl = nullptr;
  TL_TRY(find_classic_dataset(id, &tl));
  if (!TL_indef(*tl)) return TL_ERR_NOT_IN_DEFINE;
  return leave_define_mode(*tl, h_minfree, v_align, v_minfree, r_align);
}

int sync(int id) {
  TL *tl = nullptr;
  TL_TRY(find_classic_dataset(id, &tl));
  if (TL_indef(*tl)) return TL_ERR_IN_DEFINE;
  if (TL_readonly(*tl)) return reread_header(*tl);
  return sync_data_then_header(*tl);
}

int abort(int id, bool *released) {
  *released = false;
  TL *tl = nullptr;
  TL_TRY(find_open_dataset(id, &tl));
  if (tl->flags & TL_DAMAGED) {
    *released = true;
    return release_dataset(tl, false);
  }
  const bool created = TL_IsNew(*tl);
  if (tl->old) {
    // Definitions made since the redef are dropped; what data mode had
    // before the redef (records appended, renames) still reaches the file.
    restore_snapshot(*tl);
  }
  // The data written in data mode is kept, so its last write-out counts; a
  // header is written only over data that reached the file.
  int status = TL_OK;
  if (!created && !TL_readonly(*tl)) {
    status = tlio_sync(tl->tliop);
    if (status == TL_OK) {
      TL_TRY(sync_header(*tl));
      status = pad_to_layout(*tl);
    }
  }
  *released = true;
  const int closed = release_dataset(tl, created);
  return status != TL_OK ? status : closed;
}

int close(int id, bool *released) {
  *released = false;
  TL *tl = nullptr;
  TL_TRY(find_open_dataset(id, &tl));
  if (tl->flags & TL_DAMAGED) {
    // Nothing more may be written; the file keeps its unreadable mark.
    *released = true;
    (void)release_dataset(tl, false);  // the damage is the one reported
    return EIO;
  }
  int status = TL_OK;
  if (TL_indef(*tl)) {
    status = leave_define_mode(*tl, 0, 1, 0, 1);
    if (status != TL_OK) {
      (void)abort(id, released);  // the failure to leave define mode is the one reported
      return status;
    }
  } else if (!TL_readonly(*tl)) {
    status = sync_data_then_header(*tl);
  }
  if (status == TL_OK && !TL_readonly(*tl)) TL_TRY(pad_to_layout(*tl));
  *released = true;
  const int closed = release_dataset(tl, false);
  return status != TL_OK ? status : closed;
}

int recover(const char *path) { return recover_interrupted_change(path); }

int delete_file(const char *path, int basepe) {
  std::size_t hint = 512;
  auto tl = new_record(&hint);
  if (basepe != 0) return TL_ERR_INVALID_ARG;
  TL_TRY(tlio_open(path, TL_READONLY, 0, 0, &tl->chunk, &tl->tliop, nullptr));
  if (const int s = guarded([&] { return tlx_get_TL(*tl); }); s != TL_OK) {
    (void)discard_file(*tl, false);  // the header's failure is the one reported
    return s;
  }
  const int status = tlio_close(tl->tliop, 1);
  tl->tliop = nullptr;
  return status;
}

int set_fill(int id, int fillmode, int *old_modep) {
  TL *tl = nullptr;
  TL_TRY(find_classic_dataset(id, &tl));
  if (TL_readonly(*tl)) return TL_ERR_READ_ONLY;
  const int old_mode = (tl->flags & TL_NOFILL) ? TL_NOFILL : TL_FILL;
  if (fillmode == TL_NOFILL) {
    tl->flags |= TL_NOFILL;
  } else if (fillmode == TL_FILL) {
    if (tl->flags & TL_NOFILL) {
      if (!TL_indef(*tl)) TL_TRY(sync_header(*tl));
      tl->flags &= ~TL_NOFILL;
    }
  } else {
    return TL_ERR_INVALID_ARG;
  }
  if (old_modep) *old_modep = old_mode;
  return TL_OK;
}

int inq(int id, int *ndimsp, int *nvarsp, int *nattsp, int *unlimdimidp) {
  TL *tl = nullptr;
  TL_TRY(find_classic_dataset(id, &tl));
  if (ndimsp) *ndimsp = static_cast<int>(tl->dims.nelems());
  if (nvarsp) *nvarsp = static_cast<int>(tl->vars.nelems());
  if (nattsp) *nattsp = static_cast<int>(tl->attrs.nelems());
  if (unlimdimidp) *unlimdimidp = tl_dimarray_find_unlimited(tl->dims);
  return TL_OK;
}

int inq_format(int id, int *formatp) {
  TL *tl = nullptr;
  TL_TRY(find_classic_dataset(id, &tl));
  if (formatp) *formatp = (tl->flags & TL_OFFSET64) ? TL_FORMAT_OFFSET64 : TL_FORMAT_CLASSIC;
  return TL_OK;
}

}  // namespace tl3
}  // namespace telvar
