// Changes of definitions that move existing data, made recoverable.
//
// An end of define mode that grows the header (or spreads the records)
// moves data towards the end of the file.  While it moves, neither the old
// header nor the new one describes every byte, so the file's version byte
// reads 0 and every open refuses it.  Beside the file, a journal (the
// file's name with ".journal" appended) holds the old and the new header
// and the progress of the move, so that after a crash at any moment
// tl_recover finishes the change: every value of the old layout is kept and
// the file ends with the new layout, complete (moved, its new variables
// prefilled, then its version byte set).
//
// The move runs in batches of pieces of at most kJournalBatchBytes.  Before
// a batch writes anything, its progress record reaches the journal: where
// the batch starts in the list of moves and, when the batch's destinations
// overlap its sources, a copy of the sources.  A batch's writes reach the
// file before the next record is written, so a recovery redoes at most the
// one batch a crash interrupted, from the copy (or from the sources, which
// nothing then overwrote), and carries on.  Two record slots alternate, so
// that a record torn by a crash leaves the one before intact.  The journal's
// writes are ordered, not flushed to the device: a change interrupted by
// the end of the process is recovered, as data synced with tl_sync
// survives it; a loss of power is not covered, since nothing is flushed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "libsrc/records.h"

namespace telvar {

inline constexpr std::size_t kJournalBatchBytes = std::size_t{1} << 20;

// Whether the change from old to tl's layout moves existing data.
bool change_moves_data(const TL &tl, const TL &old);

// The journal's name for a dataset's file.
std::string journal_path(const std::string &path);

// Whether a journal lies beside the file.
bool journal_exists(const std::string &path);

// How far a journaled change got.
enum class ChangeOutcome {
  untouched,    // the file is as it was (a failure before anything was written)
  interrupted,  // the file reads as no dataset until a recovery finishes the change
  laid_out,     // the file has the new layout (a failure of the prefill may remain)
};

// Moves the data of a redefinition (tl.old is the layout before it) under a
// journal, writes the new header and prefills what was added, then sets
// the version byte and removes the journal.  Everything that can run out
// of memory is had before the file is touched.
[[nodiscard]] int change_layout_journaled(TL &tl, const std::vector<unsigned char> &header,
                                          std::size_t old_nvars, ChangeOutcome *outcome);

// Finishes, from its journal, a change interrupted by a crash (or undoes
// one that had not started: the file still holds its old header).  TL_OK
// with nothing to do when there is no journal.
[[nodiscard]] int recover_interrupted_change(const char *path);

}  // namespace telvar
