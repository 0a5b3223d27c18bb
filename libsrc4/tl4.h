// The enhanced engine's face: the whole-file operations that the dispatch
// layer routes to it.  The engine keeps an open enhanced dataset as the
// tree of libsrc4/tl4internal.h hanging from its registry entry.
#pragma once

#include "libsrc4/api/registry.h"

namespace telvar {

// Creates an HDF5-based file and hangs its tree on entry.tl4_info, in
// define mode.  The entry is left without a tree on failure.
int tl4_create_file(const char *path, int mode, tl_file_entry &entry);
// Opens an HDF5-based file and reads it into a tree on entry.tl4_info, in
// data mode.  The entry is left without a tree on failure.
int tl4_open_file(const char *path, int mode, tl_file_entry &entry);
// Writes pending definitions (unless aborting or read-only), frees the tree
// and closes the file.  *released tells whether the tree is gone, as it is
// after every outcome except a failed write of the definitions, which
// leaves the dataset open so that the call may be repeated.
int tl4_close_file(tl4_file &file, bool abort, bool *released);
// Whether the file is still in the define mode it was created in (an abort
// then deletes it), and its path.
bool tl4_is_new(const tl4_file &file);
const char *tl4_path(const tl4_file &file);

int tl4_redef(tl4_file &file);
int tl4_enddef(tl4_file &file);
int tl4_sync(tl4_file &file);
int tl4_set_fill(tl4_file &file, int fillmode, int *old_modep);
// The counts of tl_inq for one group.
int tl4_inq(const EnhancedGroup &target, int *ndimsp, int *nvarsp, int *nattsp, int *unlimdimidp);
int tl4_inq_format(const tl4_file &file, int *formatp);
// Whether the group named by the tlid is the root (only the root closes).
bool tl4_is_root(const tl4_group &group);

// Called when no dataset is open any more: HDF5 is released.  TL_ERR_HDF
// when HDF5 could not be released.
int tl4_release_library();

}  // namespace telvar
