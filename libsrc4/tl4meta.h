// The HDF5 form of single records: reading an attribute, a variable's
// type and fill value, a committed type; writing the tree back
// (groups, types, dimension scales, variables, attributes) at enddef, sync
// and close.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libsrc4/tl4internal.h"

namespace telvar {

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

// A committed type of the group, appended to its type list; a type the
// data model has no form for (a named integer type, or a compound holding
// references ...) is not, and *left_out says why.
[[nodiscard]] int tl4_read_type(tl4_group &grp, const char *name, std::string *left_out);
// The type code of an HDF5 native type: an atomic code, or the id of the
// file's user-defined type equal to it (TL_ERR_BAD_TYPE_ID when none is).
[[nodiscard]] int tl4_code_of_hdf_type(const tl4_file &file, hid_t native_type, int *code);
// The type code of an HDF5 type met in grp: as tl4_code_of_hdf_type, but
// a compound, enumeration, opaque or variable-length type that equals no
// type of the file (a writer stored it with its datasets or attributes
// only) becomes an unnamed type of grp, to be named after `holder` (the
// variable, attribute or field found holding its values) once the file is
// read.  An integer type is told by its storage (a 12-bit integer stored
// in 4 bytes is TL_INT).
// native_type, when given, is the native form of type already made.
[[nodiscard]] int tl4_code_adopting(tl4_group &grp, hid_t type, std::string_view holder, int *code,
                                    hid_t native_type = 0);
// Type, length and values of an HDF5 attribute of an object of grp; an
// attribute the data model has no form for (of several dimensions, or of a
// type without one) is not read, and *left_out says why.
[[nodiscard]] int tl4_read_att(tl4_group &grp, hid_t attribute, tl4_att &att,
                               std::string *left_out);
// The dimension ids stored in "_Telvar4Coordinates" (exactly rank of them,
// none negative; TL_ERR_ATT_META otherwise).
[[nodiscard]] int tl4_read_coordinates(hid_t dataset, std::size_t rank, std::vector<int> *ids);
// The variable's type from its dataset's type (fixed-length strings of
// several bytes are TL_STRING values, tl4_var::fixed_string_size).
[[nodiscard]] int tl4_read_var_type(tl4_group &grp, hid_t type, tl4_var &var);
// The dataset's fill value, when one was set (from its creation list).
[[nodiscard]] int tl4_read_fill(const tl4_file &file, hid_t dcpl, tl4_var &var);
// Identity of the first scale attached to each axis of a dataset of the
// file numbered `fileno`, from its "DIMENSION_LIST" (which the caller found
// on it); found[d] is 0 for an axis without one.
[[nodiscard]] int tl4_read_attached_scales(hid_t dataset, int ndims, unsigned long fileno,
                                           std::vector<hdf::ObjectId> *ids,
                                           std::vector<char> *found);
// The attributes the file conventions and HDF5's dimension scales keep on
// datasets, which are not variable attributes.
bool tl4_is_hidden_attribute(std::string_view name);

// ---------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------

// Commits an uncommitted type into its group (TL_ERR_INVALID_ARG for an
// enumeration without members).
[[nodiscard]] int tl4_commit_type(tl4_group &grp, tl4_type &type);

// ---------------------------------------------------------------------------
// Chunk caches
// ---------------------------------------------------------------------------

// Raises the variable's chunk cache when one chunk does not fit it.
[[nodiscard]] int tl4_adjust_var_cache(tl4_var &var);
// Gives the dataset the variable's own chunk cache: an open one closes
// (its chunks written out) and gets it when it opens again on its next
// use, as a closed one does.
[[nodiscard]] int tl4_apply_var_cache(tl4_var &var);

// ---------------------------------------------------------------------------
// Datasets of variables
// ---------------------------------------------------------------------------

// The variable's open dataset: its hdf_datasetid, opened first (by its
// dataset name in its group, with the file's chunk cache or its own, see
// tl4_var::file_cache) when it is closed.  It stays open until the file
// closes, unless a new chunk cache or the write-out of a close closes it.
// TL_ERR_NO_VAR when the variable is not in the file yet or the dataset
// does not open; nothing changes then.
[[nodiscard]] int tl4_open_var_dataset(tl4_var &var, hid_t *dataset);
// The dataset that is the dimension's scale: its coordinate variable's
// (opened on first need) once that is in the file, else its dimension-only
// scale.  TL_ERR_DIM_SCALE when it has none.
[[nodiscard]] int tl4_open_dim_scale(tl4_dim &dim, hid_t *scale);

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

// Creates the HDF5 group of a group record (and of its ancestors) when it
// has none yet.
[[nodiscard]] int tl4_create_group(tl4_group &grp);
// Writes every pending definition of the file: groups and types first,
// then attributes, dimensions and variables, then the scales of every
// variable's dimensions.  A failure leaves what was not written pending.
// closing: the file closes next, so datasets are closed once written.
[[nodiscard]] int tl4_write_metadata(tl4_file &file, bool closing = false);
// Renames a dimension whose dimension-only scale is in the file, moving the
// scale at once (a variable stored under the new name moves aside first),
// as variable renames move their datasets; on failure nothing changes.
[[nodiscard]] int tl4_rename_scale(tl4_group &grp, tl4_dim &dim, const std::string &name);

}  // namespace telvar
