// The registry of open datasets and the routing of public calls.
//
// Every public call names its dataset by a tlid: a 16-bit file index in the
// high half (the first dataset of a process gets 0x10000) and a group id in
// the low half.  A classic dataset ignores the low half and is served by the
// classic engine through the id that engine returned (its file descriptor).
#pragma once

#include "libsrc/capi.h"
#include "libsrc/status.h"

namespace telvar {

struct tl4_file;  // the enhanced file record

struct tl_file_entry {
  tl_file_entry *next = nullptr;
  tl_file_entry *prev = nullptr;
  int classic_id = -1;  // classic: the engine's id; enhanced: equal to tlid
  int tlid = 0;
  tl4_file *tl4_info = nullptr;  // null for a classic dataset
};

// The entry whose tlid has the high 16 bits of tlid, or null.
tl_file_entry *tl4_find_file(int tlid);

// Registers a new entry with a fresh tlid; TL_ERR_TOO_MANY_OPEN when every
// file index is in use.
int register_entry(tl_file_entry **entryp);
// Counts a dataset whose create or open succeeded.
void count_opened_dataset();
// Removes an entry after a failed create or open: the file index is given
// back.
void unregister_failed_entry(tl_file_entry *entry);
// Removes the entry of a closed dataset.  When the last dataset is gone,
// HDF5 is released and tlid numbering starts again; TL_ERR_HDF when that
// release fails.
int unregister_closed_entry(tl_file_entry *entry);

// Switches off HDF5's automatic error printing on the first create or open.
void silence_hdf5_errors_once();

// Runs classic(classic_id) for a classic dataset.  No dataset:
// TL_ERR_BAD_ID; an enhanced dataset: TL_ERR_NOT_BUILT, as this build has
// no enhanced engine.
template <class Classic>
int route(int tlid, Classic &&classic) {
  const tl_file_entry *entry = tl4_find_file(tlid);
  if (entry == nullptr) return TL_ERR_BAD_ID;
  if (entry->tl4_info != nullptr) return TL_ERR_NOT_BUILT;
  return classic(entry->classic_id);
}

}  // namespace telvar

// The body of an exported entry that forwards one expression.
#define TL_FORWARD(...) return ::telvar::guarded([&] { return (__VA_ARGS__); })
