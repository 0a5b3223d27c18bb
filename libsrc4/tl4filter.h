// The filters of the enhanced engine.
//
// Filters are a table (tl4filter.cpp): one row per filter the engine
// knows by name, saying how a variable's settings make it, how one read
// from a file sets them, and how tl_def_var_filter of its id checks its
// parameters.  Shuffle, deflate and the checksum are settings of their
// own (tl_def_var_deflate, tl_def_var_fletcher32); every other filter is
// kept by its id, flags and parameters (tl4_var::other_filters), in the
// order of definition, after the compressors and before the checksum.  A
// codec the library knows is one row: its id, its name and the check of
// its parameters.  Filters defined by id are optional (H5Z_FLAG_OPTIONAL):
// a chunk that a codec cannot shrink is stored as it is.
//
// The library brings zstd itself (tl4zstd.h); the other codecs come from
// the plugins HDF5 finds on its plugin path.
#pragma once

#include <string>
#include <vector>

#include "libsrc4/tl4internal.h"

namespace telvar {

using Pipeline = std::vector<hdf::Filter>;

// Starts HDF5 (hdf::start) with the library's filters: liblzf loaded once
// for the lzf plugin, which needs it without saying so (HDF5 would report
// lzf unavailable), and the zstd filter registered.
[[nodiscard]] int tl4_start_hdf5();

// The pipeline the variable's settings make, in the order it is written.
Pipeline tl4_pipeline_of(const tl4_var &var);
// Sets the variable's settings from one filter of a file's pipeline
// (TL_ERR_HDF when its parameters are not its filter's).
[[nodiscard]] int tl4_read_filter(const hdf::Filter &filter, tl4_var &var);
// The pipeline of the variable as it is in the file once its dataset is
// made (with the parameters filters complete then), else as it will be.
[[nodiscard]] int tl4_var_pipeline(tl4_var &var, Pipeline *pipeline);

// Adds the filter of that id with those parameters to the variable's
// settings; a filter kept by id that the variable has already takes the
// new parameters in its place.  Nothing changes on a failure:
// TL_ERR_FILTER (with a message naming the filter) when this process
// cannot use it, TL_ERR_INVALID_ARG for parameters it does not take or a
// full pipeline.
[[nodiscard]] int tl4_define_filter(tl4_var &var, unsigned id, const std::vector<unsigned> &params);
// TL_OK when this process can apply the filter and undo it, else
// TL_ERR_FILTER with a message saying why not.
[[nodiscard]] int tl4_filter_available(unsigned id);
// "filter ID (NAME)", or "filter ID" for one the table does not know.
std::string tl4_filter_text(unsigned id);
// What a failed transfer of the variable's data reports: TL_ERR_FILTER
// naming the first filter of its pipeline that this process cannot undo,
// when one cannot; else the failure as it was.
[[nodiscard]] int tl4_explain_transfer_failure(tl4_var &var, int status);

}  // namespace telvar
