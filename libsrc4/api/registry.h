// The registry of open datasets and the routing of public calls.
//
// Every public call names its dataset by a tlid: a 16-bit file index in the
// high half (the first dataset of a process gets 0x10000) and a group id in
// the low half.  A classic dataset ignores the low half and is served by the
// classic engine through the id that engine returned (its file descriptor);
// an enhanced dataset is served by the enhanced engine on the group that the
// low half names.
//
// Every routed call names both paths: route(tlid, classic, enhanced).  A
// path that does not exist for one kind of dataset is one of the named
// fallbacks below, so each call says for both engines what it does.
#pragma once

#include <array>
#include <cstddef>

#include "libsrc/common/capi.h"
#include "libsrc/common/failure_cause.h"
#include "libsrc/common/status.h"
#include "libsrc4/tl4.h"

namespace telvar {

enum class Engine : unsigned char { classic, enhanced };

struct tl_file_entry {
  int classic_id = -1;  // classic: the engine's id; enhanced: equal to tlid
  int tlid = 0;
  tl4_file *tl4_info = nullptr;  // the enhanced file record; null for a classic dataset
  Engine engine = Engine::classic;
};

// File indices stay within 1..32767 so that a tlid is never negative.
inline constexpr int kMaxFileIndex = 32767;
// The entries by file index (registry.cpp); read here so that finding one
// costs every call no more than a load.
extern std::array<tl_file_entry *, kMaxFileIndex + 1> entry_by_index;

inline int file_index_of(int tlid) {
  return static_cast<int>((static_cast<unsigned>(tlid) >> 16) & 0xFFFF);
}

// The entry whose tlid has the high 16 bits of tlid, or null.
inline tl_file_entry *find_entry(int tlid) {
  const int index = file_index_of(tlid);
  return index <= kMaxFileIndex ? entry_by_index[static_cast<std::size_t>(index)] : nullptr;
}

// The group id a tlid names (its low half), and the tlid of a group of an
// entry's dataset.
inline int group_id_of(int tlid) { return static_cast<int>(static_cast<unsigned>(tlid) & 0xFFFFu); }
inline int tlid_of_group(const tl_file_entry &entry, int grp_id) { return entry.tlid | grp_id; }

// What the enhanced path of a routed call works on.
struct EnhancedFile {
  tl_file_entry &entry;
  tl4_file &file;
};
struct EnhancedGroup : tl4_target {
  tl_file_entry &entry;
  int tlid;  // the tlid the caller passed: the file's tlid with the group id

  // The tlid of another group of the same file.
  [[nodiscard]] int tlid_of(int grp_id) const { return tlid_of_group(entry, grp_id); }
};

// Routes a call on a dataset's group: no entry, TL_ERR_BAD_ID; a classic
// dataset, classic(classic_id); an enhanced one whose group id names no
// group, TL_ERR_BAD_GROUP_ID; else enhanced(EnhancedGroup).
// The enhanced path runs in an entry scope, so that what lay below its
// failure (HDF5's message, the system's error) is kept for tl_errcause;
// the other paths' failures have nothing below them.  Always inlined:
// routing the cheapest calls (a value of a classic variable) costs a lookup
// and a branch, not a call of its own.
template <class Classic, class Enhanced>
[[nodiscard, gnu::always_inline]] inline int route(int tlid, Classic &&classic,
                                                   Enhanced &&enhanced) {
  tl_file_entry *entry = find_entry(tlid);
  if (entry == nullptr) return without_cause(TL_ERR_BAD_ID);
  if (entry->engine == Engine::classic) return without_cause(classic(entry->classic_id));
  EntryScope scope;
  tl4_enter_thread();
  tl4_group *group = tl4_search_group(*entry->tl4_info, group_id_of(tlid));
  if (group == nullptr) return scope.finish(TL_ERR_BAD_GROUP_ID);
  return scope.finish(enhanced(EnhancedGroup{{*entry->tl4_info, *group}, *entry, tlid}));
}

// The classic engine's id of the dataset that tlid names, or -1 when it
// names no classic dataset: for the data calls, whose classic path is so
// short that they try it before routing (route then answers for every
// other tlid).
inline int classic_id_of(int tlid) {
  const tl_file_entry *entry = find_entry(tlid);
  return entry != nullptr && entry->engine == Engine::classic ? entry->classic_id : -1;
}

// Routes a whole-dataset call: the group half of the tlid is not looked at.
template <class Classic, class Enhanced>
[[nodiscard]] int route_file(int tlid, Classic &&classic, Enhanced &&enhanced) {
  tl_file_entry *entry = find_entry(tlid);
  if (entry == nullptr) return without_cause(TL_ERR_BAD_ID);
  if (entry->engine == Engine::classic) return without_cause(classic(entry->classic_id));
  EntryScope scope;
  tl4_enter_thread();
  return scope.finish(enhanced(EnhancedFile{*entry, *entry->tl4_info}));
}

// A call whose arguments the public layer refuses before routing it: on a
// dataset open for parallel access the call is collective, and the other
// processes learn of the refusal in its vote.  Returns status.
[[nodiscard]] inline int refuse_collective(int tlid, int status) {
  tl_file_entry *entry = find_entry(tlid);
  if (entry == nullptr || entry->engine == Engine::classic) return status;
  return tl4_refuse_collective(*entry->tl4_info, status);
}

// Fallbacks for a path that a call does not have.
// The call exists only for enhanced datasets (the classic side answers):
inline constexpr auto not_tl4 = [](auto &&...) { return TL_ERR_NOT_TL4; };
// The call exists only for classic datasets (the enhanced side answers):
inline constexpr auto not_tl3 = [](auto &&...) { return TL_ERR_NOT_TL3; };
// The enhanced engine has no path for this call yet:
inline constexpr auto not_built = [](auto &&...) { return TL_ERR_NOT_BUILT; };

// Routes a call that exists only for enhanced datasets of the full model:
// a classic dataset is TL_ERR_NOT_TL4, an enhanced one of the classic
// model TL_ERR_STRICT_TL3.
template <class Enhanced>
[[nodiscard]] int route_full_model(int tlid, Enhanced &&enhanced) {
  return route(tlid, not_tl4, [&](const EnhancedGroup &t) {
    if (tl4_is_classic_model(t.file)) return TL_ERR_STRICT_TL3;
    return enhanced(t);
  });
}

// ---------------------------------------------------------------------------
// Registration, for the create, open, close and abort calls
// ---------------------------------------------------------------------------

// Registers a new entry with a fresh tlid; TL_ERR_TOO_MANY_OPEN when every
// file index is in use.
[[nodiscard]] int register_entry(tl_file_entry **entryp);
// Counts a dataset whose create or open succeeded.
void count_opened_dataset();
// Removes an entry after a failed create or open: the file index is given
// back, and the engines' last-close hooks run when no dataset is open.
void unregister_failed_entry(tl_file_entry *entry);
// Removes the entry of a closed dataset.  When the last dataset is gone,
// the engines' last-close hooks run (the enhanced engine releases HDF5) and
// tlid numbering starts again; their failure is the result.
[[nodiscard]] int unregister_closed_entry(tl_file_entry *entry);

}  // namespace telvar
