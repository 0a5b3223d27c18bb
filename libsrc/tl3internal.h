// Internals of the classic engine shared by its units: the header codec and
// the dataset life cycle that the definition, attribute and data units use.
// Nothing outside libsrc/ includes this header; the dispatch layer sees the
// engine only through libsrc/tl3.h.
#pragma once

#include <cerrno>
#include <cstddef>
#include <vector>

#include "libsrc/posixio.h"
#include "libsrc/records.h"
#include "libsrc/tl3.h"

namespace telvar {

// ---------------------------------------------------------------------------
// Header codec
// ---------------------------------------------------------------------------

// Exact header size in bytes for the current definitions; sizeof_off_t is
// 4 or 8 (0 only while there are no variables).
std::size_t tlx_len_TL(const TL &tl, std::size_t sizeof_off_t);

// Writes the header.  With a null region it goes through tlio from file
// offset 0; otherwise into the region of extent bytes that tlio handed out
// for the file bytes at offset.
[[nodiscard]] int tlx_put_TL(const TL &tl, void *region, off64 offset, std::size_t extent);

// The header's bytes for the current definitions.
[[nodiscard]] int tlx_encode_TL(const TL &tl, std::vector<unsigned char> *bytes);
// Copies n bytes to the file at offset through tlio regions of at most
// block bytes.
[[nodiscard]] int write_through_tlio(tlio *io, std::size_t block, off64 offset,
                                     const unsigned char *bytes, std::size_t n);

// Reads the header of the record's file into the record, whose lists must
// be empty; sets xsz, numrecs, TL_OFFSET64 and the layout.  A file that is
// not a classic file, or whose header cannot be honoured, gives
// TL_ERR_NOT_TELVAR; the record must then be discarded.
[[nodiscard]] int tlx_get_TL(TL &tl);
// The same for a header of length bytes at start of the record's file (a
// copy kept in a journal).
[[nodiscard]] int tlx_get_TL_at(TL &tl, off64 start, off64 length);

// Recomputes every variable's shape and begin_var, begin_rec, recsize from
// the stored begin offsets.
[[nodiscard]] int derive_layout(TL &tl);

}  // namespace telvar

namespace telvar {

// ---------------------------------------------------------------------------
// Dataset life cycle, for the other classic units
// ---------------------------------------------------------------------------

// Whether the dataset was opened without TL_WRITE.
inline bool TL_readonly(const TL &tl) { return (tl.tliop->flags & TL_WRITE) == 0; }

// The open classic datasets, most recently opened first.
extern TL *open_classic_datasets;

// Any dataset on the list, damaged or not (for close and abort).
// Inline, with the one below: every data call looks its dataset up.
[[nodiscard]] inline int find_open_dataset(int id, TL **tlp) {
  if (id < 0) return TL_ERR_BAD_ID;
  for (TL *tl = open_classic_datasets; tl; tl = tl->next) {
    if (tl->tliop->fd == id) {
      *tlp = tl;
      return TL_OK;
    }
  }
  return TL_ERR_BAD_ID;
}

// The open classic dataset whose file descriptor is id; TL_ERR_BAD_ID.
[[nodiscard]] inline int find_classic_dataset(int id, TL **tlp) {
  TL_TRY(find_open_dataset(id, tlp));
  return ((*tlp)->flags & TL_DAMAGED) ? EIO : TL_OK;
}
// Reads / writes the record count at offset 4 (data mode only).
[[nodiscard]] int read_numrecs(TL &tl);
[[nodiscard]] int write_numrecs(TL &tl);
// Writes the header, or only the record count, when either is dirty.
[[nodiscard]] int sync_header(TL &tl);
// Sets the header's version byte and syncs; 0 makes every open refuse the
// file.
[[nodiscard]] int set_version_byte(TL &tl, unsigned char version);
// Prefills what an end of define mode added: new fixed variables, and new
// record variables in the records that exist (the record's old snapshot
// gives them).
[[nodiscard]] int fill_new_data(TL &tl, std::size_t old_nvars);
// Writes out the data, then the header changes that cover it, then syncs.
[[nodiscard]] int sync_data_then_header(TL &tl);
[[nodiscard]] int write_header(TL &tl);
// Reads the definitions again from the file; on failure the record keeps
// what it had.
[[nodiscard]] int reread_header(TL &tl);
// Writes the variable's fill value over nbytes of it (of record recno for a
// record variable).
[[nodiscard]] int fill_TL_var(TL &tl, const TL_var &var, std::size_t nbytes, std::size_t recno);
// Makes the fill image of one record for the current definitions (checks
// every record variable's fill value).
[[nodiscard]] int prepare_record_fill(TL &tl);
// Makes numrecs n, filling the new records of every record variable; the
// count covers the records completed when a fill fails.
[[nodiscard]] int fill_new_records(TL &tl, std::size_t n);

// Copies a stored name out: nchars bytes, zero padded, and a terminating
// zero at position nchars (the buffer holds at least TL_MAX_NAME + 1 bytes).
void copy_name_out(const TL_string &name, char *out);

namespace tl3 {
// Gives a record the name key: a new name in define mode; in data mode the
// name is overwritten in place, since the header may not grow.
template <class Rec>
[[nodiscard]] int rename_record(TL &tl, TL_array<Rec> &list, std::size_t slot,
                                std::string_view key) {
  const bool in_place = !TL_indef(tl);
  TL_TRY(list.rename(slot, key, in_place));
  if (in_place) tl.flags |= TL_HEADER_DIRTY;
  return TL_OK;
}
}  // namespace tl3

}  // namespace telvar
