// The property lists the engine hands HDF5, all built here: the file
// access and creation lists, the group and dataset creation lists (layout,
// fill value, the filter pipeline), the dataset access list (the chunk
// cache) and the transfer lists of data calls.
//
// The filter pipeline of a dataset comes from the table of filters
// (tl4filter.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "libsrc4/tl4internal.h"

namespace telvar {

// ---------------------------------------------------------------------------
// Files and groups
// ---------------------------------------------------------------------------

// What a file access list holds.
struct tl4_file_access {
  // The 1.8 formats as both bounds (files the library creates).
  bool format_bounds = false;
  tl4_chunk_cache cache;
  // For parallel access: MPI-IO over this communicator.
  const par::Comm *comm = nullptr;
};
// Closes strongly, locks where the file system can, the given chunk
// cache; for parallel access MPI-IO with metadata written collectively
// (one process writes each piece, instead of every process all of it);
// the test hook last (hdf::set_file_access_hook).
[[nodiscard]] int tl4_file_access_list(const tl4_file_access &access, Hid *fapl);
// Creation order tracked and indexed for the root group's links and
// attributes.
[[nodiscard]] int tl4_file_creation_list(Hid *fcpl);
// The same for every group the engine makes.
[[nodiscard]] int tl4_group_creation_list(Hid *gcpl);
// Whether a group's links keep their creation order (and so can be read
// and extended in it).
[[nodiscard]] int tl4_keeps_link_order(hid_t group, bool *kept);

// ---------------------------------------------------------------------------
// Datasets
// ---------------------------------------------------------------------------

// The creation list of a variable whose storage is settled: creation order
// of attributes (dense attribute storage for a coordinate variable, whose
// scale collects a reference list), its fill value, filters and layout.
[[nodiscard]] int tl4_dataset_creation_list(const tl4_file &file, const tl4_var &var, Hid *dcpl);
// The creation list of a dimension-only scale (chunks of 1 when unlimited).
[[nodiscard]] int tl4_scale_creation_list(bool unlimited, Hid *dcpl);
// What a creation list of the variable holds, as bytes that are equal
// exactly when two variables' lists are; false for lists that cannot be
// shared (scales, strings whose fill is a pointer to text).
bool tl4_creation_list_key(const tl4_var &var, std::string *key);
// Layout, chunk sizes and filters of a dataset, from its creation list.
[[nodiscard]] int tl4_read_storage(hid_t dcpl, tl4_var &var);

// The access list of a variable's dataset: its chunk cache (the recorded
// size and preemption, a slot count capped to what the size can hold);
// HDF5's default (nothing made) for a contiguous one.
[[nodiscard]] int tl4_dataset_access_list(const tl4_var &var, Hid *dapl);
// Bytes of one chunk of a chunked variable (0 for a contiguous one).
std::size_t tl4_chunk_bytes(const tl4_var &var);

// The transfer list of a data call on the variable: HDF5's default, or for
// reads of values that hold pointers (reads_pointers) and for every call on
// a parallel file the variable's own list, which allocates such values with
// malloc and, on a parallel file, moves the data collectively or
// independently as the variable's access says (made on first need, kept on
// the variable, dropped when its access changes).
[[nodiscard]] int tl4_own_transfer_list(tl4_var &var, hid_t *dxpl);
[[nodiscard]] inline int tl4_transfer_list(tl4_var &var, bool reads_pointers, hid_t *dxpl) {
  if (reads_pointers || var.group->info->parallel()) return tl4_own_transfer_list(var, dxpl);
  *dxpl = H5P_DEFAULT;
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Filters
// ---------------------------------------------------------------------------

// Whether the variable's settings ask for any filter (which needs chunks).
bool tl4_has_filters(const tl4_var &var);
// The ids of the filters the variable's settings ask for, in pipeline
// order, and those of a dataset's creation list.
void tl4_pipeline_ids(const tl4_var &var, std::vector<unsigned> *ids);
[[nodiscard]] int tl4_read_filter_ids(hid_t dcpl, std::vector<unsigned> *ids);

}  // namespace telvar
