// The table of filters and the pipelines built on it (see tl4filter.h).
#include "libsrc4/tl4filter.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "libsrc/common/failure_message.h"
#include "libsrc4/tl4meta.h"
#include "libsrc4/tl4zstd.h"

namespace telvar {
namespace {

using Params = std::vector<unsigned>;

// Filters of one pipeline that HDF5 takes (H5Z_MAX_NFILTERS).
constexpr std::size_t kMaxPipeline = TL_MAX_FILTERS;
// Parameters one filter kept by id may have.
constexpr std::size_t kMaxParams = 256;

// ---------------------------------------------------------------------------
// Settings and parameters
// ---------------------------------------------------------------------------

void keep_by_id(const hdf::Filter &filter, tl4_var &var) { var.other_filters.push_back(filter); }

// Checks of the parameters of filters kept by id: TL_ERR_INVALID_ARG for
// ones the filter does not take; missing ones may be filled in.
[[nodiscard]] int at_most(const Params &params, std::size_t n) {
  return params.size() <= n ? TL_OK : TL_ERR_INVALID_ARG;
}
bool within(const Params &params, std::size_t at, unsigned low, unsigned high) {
  return params.size() <= at || (params[at] >= low && params[at] <= high);
}

[[nodiscard]] int zstd_params(Params *params) {
  if (params->empty()) params->push_back(static_cast<unsigned>(kZstdDefaultLevel));
  TL_TRY(at_most(*params, 1));
  int level = 0;
  std::memcpy(&level, params->data(), sizeof level);
  return level >= tl4_zstd_min_level() && level <= tl4_zstd_max_level() ? TL_OK
                                                                        : TL_ERR_INVALID_ARG;
}
// lz4: the block size in bytes (none: the plugin's own).
[[nodiscard]] int lz4_params(Params *params) { return at_most(*params, 1); }
// bzip2: the block size in units of 100 kB.
[[nodiscard]] int bzip2_params(Params *params) {
  TL_TRY(at_most(*params, 1));
  return within(*params, 0, 1, 9) ? TL_OK : TL_ERR_INVALID_ARG;
}
// blosc: four places the filter fills in (version, value size, chunk
// size), then the level, the shuffle (0 none, 1 bytes, 2 bits) and the
// compressor (0 blosclz, 1 lz4, 2 lz4hc, 3 snappy, 4 zlib, 5 zstd).
[[nodiscard]] int blosc_params(Params *params) {
  TL_TRY(at_most(*params, 7));
  return within(*params, 4, 0, 9) && within(*params, 5, 0, 2) && within(*params, 6, 0, 5)
             ? TL_OK
             : TL_ERR_INVALID_ARG;
}
// lzf: three places the filter fills in.
[[nodiscard]] int lzf_params(Params *params) { return at_most(*params, 3); }
// zfp: the mode first (1 rate, 2 precision, 3 accuracy, 4 expert,
// 5 reversible), then its values.
[[nodiscard]] int zfp_params(Params *params) {
  if (params->empty()) return TL_ERR_INVALID_ARG;
  return within(*params, 0, 1, 5) ? TL_OK : TL_ERR_INVALID_ARG;
}
[[nodiscard]] int no_params(Params *params) { return at_most(*params, 0); }

[[nodiscard]] int refuse_szip();

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------

// One filter the engine knows: its HDF5 id and name; for a filter that is
// a setting of the variable, what of the settings it makes (appended to
// the pipeline), how one read from a file sets them (TL_ERR_HDF when its
// parameters are not this filter's) and how tl_def_var_filter sets them;
// for a filter kept by id (make, read_back and define null) the check of
// its parameters (null: any).
struct FilterRow {
  unsigned id;
  const char *name;
  void (*make)(const tl4_var &var, Pipeline *pipeline);
  int (*read_back)(const hdf::Filter &filter, tl4_var &var);
  int (*define)(tl4_var &var, const Params &params);
  int (*check)(Params *params);
};

// The rows that make filters come in the order of the pipeline that the
// engine writes: shuffle rearranges bytes for the compressors after it;
// the filters kept by id (the row of id 0) follow; the checksum covers
// what is stored.  Szip is read, never written.  The codecs below them
// are kept by id.
constexpr FilterRow kFilters[] = {
    {H5Z_FILTER_SHUFFLE, "shuffle",
     [](const tl4_var &var, Pipeline *p) {
       if (var.shuffle) p->push_back({H5Z_FILTER_SHUFFLE, H5Z_FLAG_OPTIONAL, {}});
     },
     [](const hdf::Filter &, tl4_var &var) {
       var.shuffle = true;
       return TL_OK;
     },
     // (HDF5 itself gives shuffle the value size as its parameter.)
     [](tl4_var &var, const Params &params) {
       if (params.size() > 1) return TL_ERR_INVALID_ARG;
       var.shuffle = true;
       return TL_OK;
     },
     nullptr},
    {H5Z_FILTER_DEFLATE, "deflate",
     [](const tl4_var &var, Pipeline *p) {
       if (var.deflate)
         p->push_back(
             {H5Z_FILTER_DEFLATE, H5Z_FLAG_OPTIONAL, {static_cast<unsigned>(var.deflate_level)}});
     },
     [](const hdf::Filter &f, tl4_var &var) {
       if (f.params.size() != 1 || f.params[0] > 9) return TL_ERR_HDF;
       var.deflate = true;
       var.deflate_level = static_cast<int>(f.params[0]);
       return TL_OK;
     },
     [](tl4_var &var, const Params &params) {
       if (params.size() != 1 || params[0] > 9) return TL_ERR_INVALID_ARG;
       var.deflate = true;
       var.deflate_level = static_cast<int>(params[0]);
       return TL_OK;
     },
     nullptr},
    {H5Z_FILTER_SZIP, "szip", [](const tl4_var &, Pipeline *) {},
     [](const hdf::Filter &f, tl4_var &var) {
       if (f.params.size() != 4) return TL_ERR_HDF;
       var.szip_options_mask = static_cast<int>(f.params[0]);
       var.szip_pixels_per_block = static_cast<int>(f.params[1]);
       return TL_OK;
     },
     [](tl4_var &, const Params &) { return refuse_szip(); }, nullptr},
    {0, nullptr,
     [](const tl4_var &var, Pipeline *p) {
       p->insert(p->end(), var.other_filters.begin(), var.other_filters.end());
     },
     nullptr, nullptr, nullptr},
    {H5Z_FILTER_FLETCHER32, "fletcher32",
     [](const tl4_var &var, Pipeline *p) {
       if (var.fletcher32) p->push_back({H5Z_FILTER_FLETCHER32, H5Z_FLAG_MANDATORY, {}});
     },
     [](const hdf::Filter &, tl4_var &var) {
       var.fletcher32 = true;
       return TL_OK;
     },
     [](tl4_var &var, const Params &params) {
       if (!params.empty()) return TL_ERR_INVALID_ARG;
       var.fletcher32 = true;
       return TL_OK;
     },
     nullptr},
    {H5Z_FILTER_NBIT, "nbit", nullptr, nullptr, nullptr, no_params},
    {H5Z_FILTER_SCALEOFFSET, "scaleoffset", nullptr, nullptr, nullptr, nullptr},
    {307, "bzip2", nullptr, nullptr, nullptr, bzip2_params},
    {32000, "lzf", nullptr, nullptr, nullptr, lzf_params},
    {32001, "blosc", nullptr, nullptr, nullptr, blosc_params},
    {32004, "lz4", nullptr, nullptr, nullptr, lz4_params},
    {32013, "zfp", nullptr, nullptr, nullptr, zfp_params},
    {kZstdFilterId, "zstd", nullptr, nullptr, nullptr, zstd_params},
};

constexpr unsigned kLzfFilterId = 32000;

// The row of a filter id: its own, else the row of filters kept by id.
const FilterRow &row_of(unsigned id) {
  const FilterRow *by_id = nullptr;
  for (const FilterRow &row : kFilters) {
    if (row.id == id) return row;
    if (row.id == 0) by_id = &row;
  }
  return *by_id;
}

std::size_t pipeline_length(const tl4_var &var) { return tl4_pipeline_of(var).size(); }

// ---------------------------------------------------------------------------
// Starting HDF5 with the filters
// ---------------------------------------------------------------------------

// Whether liblzf is loaded: the lzf plugin calls it without naming it as
// a library it needs, so HDF5's load of the plugin fails unless it is in
// the process already.  Nor does it name HDF5, whose symbols it then finds
// only when the program linked HDF5 itself: a program that loads this
// library at run time (an extension module of Python) has them in a scope
// of their own, which the plugin does not see.  So liblzf is loaded and
// HDF5's symbols made global, once, before HDF5 first looks for plugins,
// for the life of the process.
bool lzf_library_loaded() {
  static const bool loaded = [] {
    const std::string hdf5 = hdf::h5pl::library_path();
    if (!hdf5.empty()) (void)dlopen(hdf5.c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD);
    return dlopen("liblzf.so.1", RTLD_NOW | RTLD_GLOBAL) != nullptr;
  }();
  return loaded;
}

std::string why_unavailable(unsigned id) {
  const std::string path = hdf::h5pl::search_path();
  std::string why = "HDF5 has no such filter built in and finds no plugin for it in " +
                    (path.empty() ? std::string("its plugin path (none is set)") : path) +
                    " (HDF5_PLUGIN_PATH names the folders)";
  if (id == kLzfFilterId && !lzf_library_loaded())
    why += "; the lzf plugin needs liblzf.so.1, which could not be loaded";
  return why;
}

// Why this process cannot use the filter (undo what it did, and with
// encode also apply it); empty when it can.  TL_ERR_HDF when HDF5 fails
// to say.
[[nodiscard]] int missing_ability(unsigned id, bool encode, std::string *why) {
  why->clear();
  const std::optional<bool> found = hdf::h5z::filter_avail(id);
  if (!found) return TL_ERR_HDF;
  if (!*found) {
    *why = why_unavailable(id);
    return TL_OK;
  }
  hdf::h5z::Abilities abilities;
  TL_TRY(hdf::h5z::get_filter_info(id, &abilities));
  if (!abilities.decodes)
    *why = "its plugin cannot undo it";
  else if (encode && !abilities.encodes)
    *why = "its plugin can read it but not write it";
  return TL_OK;
}

int refuse_szip() {
  return fail_with_message(TL_ERR_FILTER,
                           "filter 4 (szip) is read but never written by this library");
}

}  // namespace

int tl4_start_hdf5() {
  (void)lzf_library_loaded();
  bool started_now = false;
  TL_TRY(hdf::start(&started_now));
  // Registered at every start of the engine (HDF5 keeps one registration
  // an id, so a repeated one changes nothing).
  if (started_now) TL_TRY(hdf::h5z::register_filter(tl4_zstd_filter_class()));
  return TL_OK;
}

Pipeline tl4_pipeline_of(const tl4_var &var) {
  Pipeline pipeline;
  for (const FilterRow &row : kFilters)
    if (row.make) row.make(var, &pipeline);
  return pipeline;
}

int tl4_read_filter(const hdf::Filter &filter, tl4_var &var) {
  const FilterRow &row = row_of(filter.id);
  if (row.read_back) return row.read_back(filter, var);
  keep_by_id(filter, var);
  return TL_OK;
}

int tl4_var_pipeline(tl4_var &var, Pipeline *pipeline) {
  if (!var.created) {
    *pipeline = tl4_pipeline_of(var);
    return TL_OK;
  }
  hid_t dataset = 0;
  TL_TRY(tl4_open_var_dataset(var, &dataset));
  Hid dcpl;
  TL_TRY(hdf::h5d::get_create_plist(dataset, &dcpl));
  const std::optional<int> count = hdf::h5p::get_nfilters(dcpl.get());
  if (!count) return TL_ERR_HDF;
  pipeline->assign(static_cast<std::size_t>(*count), hdf::Filter{});
  for (int i = 0; i < *count; ++i)
    TL_TRY(hdf::h5p::get_filter(dcpl.get(), static_cast<unsigned>(i),
                                &(*pipeline)[static_cast<std::size_t>(i)]));
  return TL_OK;
}

int tl4_define_filter(tl4_var &var, unsigned id, const std::vector<unsigned> &params) {
  const FilterRow &row = row_of(id);
  if (row.define) {
    // A setting already made adds no filter to the pipeline.
    const bool grows = (id == H5Z_FILTER_SHUFFLE && !var.shuffle) ||
                       (id == H5Z_FILTER_DEFLATE && !var.deflate) ||
                       (id == H5Z_FILTER_FLETCHER32 && !var.fletcher32);
    if (grows && pipeline_length(var) >= kMaxPipeline) return TL_ERR_INVALID_ARG;
    return row.define(var, params);
  }
  Params checked = params;
  if (checked.size() > kMaxParams) return TL_ERR_INVALID_ARG;
  if (row.check) TL_TRY(row.check(&checked));
  TL_TRY(tl4_filter_available(id));
  const auto same = std::find_if(var.other_filters.begin(), var.other_filters.end(),
                                 [&](const hdf::Filter &f) { return f.id == id; });
  if (same != var.other_filters.end()) {
    same->params = std::move(checked);
    return TL_OK;
  }
  if (pipeline_length(var) >= kMaxPipeline) return TL_ERR_INVALID_ARG;
  var.other_filters.push_back({id, H5Z_FLAG_OPTIONAL, std::move(checked)});
  return TL_OK;
}

int tl4_filter_available(unsigned id) {
  if (id == H5Z_FILTER_SZIP) return refuse_szip();
  std::string why;
  TL_TRY(missing_ability(id, true, &why));
  if (why.empty()) return TL_OK;
  return fail_with_message(TL_ERR_FILTER, tl4_filter_text(id) + " is not available: " + why);
}

std::string tl4_filter_text(unsigned id) {
  const FilterRow &row = row_of(id);
  std::string text = "filter " + std::to_string(id);
  if (row.name != nullptr) text += std::string(" (") + row.name + ")";
  return text;
}

int tl4_explain_transfer_failure(tl4_var &var, int status) {
  if (status != TL_ERR_HDF) return status;
  Pipeline pipeline;
  if (tl4_var_pipeline(var, &pipeline) != TL_OK) return status;
  for (const hdf::Filter &filter : pipeline) {
    std::string why;
    if (missing_ability(filter.id, false, &why) != TL_OK || why.empty()) continue;
    return fail_with_message(TL_ERR_FILTER, "variable " + var.name + " needs " +
                                                tl4_filter_text(filter.id) +
                                                ", which is not available: " + why);
  }
  return status;
}

}  // namespace telvar
