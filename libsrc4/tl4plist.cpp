// The property lists of files, groups and datasets.
#include "libsrc4/tl4plist.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "libsrc/common/atomic_types.h"
#include "libsrc4/tl4filter.h"
#include "libsrc4/tl4udt.h"

namespace telvar {
namespace {

// At most one chunk-cache slot per this many bytes of a variable's cache.
constexpr std::size_t kCacheBytesPerSlot = 512;

[[nodiscard]] int set_filters(const tl4_var &var, hid_t dcpl) {
  for (const hdf::Filter &filter : tl4_pipeline_of(var)) TL_TRY(hdf::h5p::set_filter(dcpl, filter));
  return TL_OK;
}

[[nodiscard]] int read_filters(hid_t dcpl, tl4_var &var) {
  const std::optional<int> count = hdf::h5p::get_nfilters(dcpl);
  if (!count) return TL_ERR_HDF;
  for (int i = 0; i < *count; ++i) {
    hdf::Filter filter;
    TL_TRY(hdf::h5p::get_filter(dcpl, static_cast<unsigned>(i), &filter));
    TL_TRY(tl4_read_filter(filter, var));
  }
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Dataset creation
// ---------------------------------------------------------------------------

// Scales keep their attributes in dense storage: the list of the datasets
// attached to them grows past what an object header holds.
[[nodiscard]] int scale_list(Hid *dcpl) {
  TL_TRY(hdf::h5p::create(H5P_DATASET_CREATE, dcpl));
  TL_TRY(hdf::h5p::set_creation_order(dcpl->get(), false));
  return hdf::h5p::set_attr_phase_change(dcpl->get(), 0, 0);
}

int set_layout(const tl4_var &var, hid_t dcpl) {
  if (var.contiguous) return hdf::h5p::set_layout(dcpl, H5D_CONTIGUOUS);
  std::vector<hsize_t> chunks(var.chunksizes.begin(), var.chunksizes.end());
  return hdf::h5p::set_chunk(dcpl, var.ndims, chunks.data());
}

// The fill value given to HDF5: the variable's own, or its type's default;
// user-defined types get their own only, and variable-length ones none.
[[nodiscard]] int set_fill(const tl4_file &file, const tl4_var &var, hid_t dcpl) {
  if (var.no_fill) return TL_OK;
  if (!is_atomic_type(var.xtype)) {
    const tl4_type *type = tl4_find_type_by_id(file, var.xtype);
    if (var.fill_value.empty() || type == nullptr || type->type_class == TL_VLEN) return TL_OK;
    return hdf::h5p::set_fill_value(dcpl, tl4_memory_type(file, var.xtype), var.fill_value.data());
  }
  const hid_t memory = hdf::memory_type(var.xtype);
  if (!var.fill_value.empty()) return hdf::h5p::set_fill_value(dcpl, memory, var.fill_value.data());
  unsigned char fill[8] = {0};
  TL_TRY(default_fill_value(var.xtype, fill));
  if (var.xtype == TL_STRING) {
    const char *empty = "";
    return hdf::h5p::set_fill_value(dcpl, memory, &empty);
  }
  return hdf::h5p::set_fill_value(dcpl, memory, fill);
}

// A prime at or above n.
std::size_t prime_at_least(std::size_t n) {
  auto is_prime = [](std::size_t k) {
    if (k < 2) return false;
    for (std::size_t f = 2; f * f <= k; ++f)
      if (k % f == 0) return false;
    return true;
  };
  while (!is_prime(n)) ++n;
  return n;
}

template <class T>
void append(std::string *key, const T &value) {
  key->append(reinterpret_cast<const char *>(&value), sizeof value);
}

}  // namespace

// ---------------------------------------------------------------------------
// Files and groups
// ---------------------------------------------------------------------------

// The metadata cache of each file: the object headers of a file of many
// objects, read once each, would otherwise grow it (and the memory their
// decoded forms hold, several times their size) to HDF5's limit of 32 MiB.
// Define and open of 50000 variables ran no slower with 1 MiB than with 2,
// and peaked 20 MB lower.
constexpr std::size_t kMetadataCacheBytes = std::size_t{1} << 20;

int tl4_file_access_list(const tl4_file_access &access, Hid *fapl) {
  TL_TRY(hdf::h5p::create(H5P_FILE_ACCESS, fapl));
  const tl4_chunk_cache &cache = access.cache;
  TL_TRY(hdf::h5p::set_fclose_degree(fapl->get(), H5F_CLOSE_STRONG));
  TL_TRY(hdf::h5p::set_cache(fapl->get(), cache.nelems, cache.size, cache.preemption));
  // Lock where the file system can; open all the same where it cannot.
  TL_TRY(hdf::h5p::set_file_locking(fapl->get(), true, true));
  TL_TRY(hdf::h5p::set_metadata_cache_bound(fapl->get(), kMetadataCacheBytes));
  // The 1.8 formats: readable by every 1.8 reader, and without the
  // "open for writing" marks that a crashed writer would leave behind.
  if (access.format_bounds)
    TL_TRY(hdf::h5p::set_libver_bounds(fapl->get(), H5F_LIBVER_V18, H5F_LIBVER_V18));
#if TELVAR_PARALLEL
  if (access.comm != nullptr) {
    TL_TRY(hdf::h5p::set_fapl_mpio(fapl->get(), par::mpi_comm(*access.comm),
                                   par::mpi_info(*access.comm)));
    TL_TRY(hdf::h5p::set_coll_metadata_write(fapl->get(), true));
  }
#endif
  return hdf::apply_file_access_hook(fapl->get());
}

int tl4_file_creation_list(Hid *fcpl) {
  TL_TRY(hdf::h5p::create(H5P_FILE_CREATE, fcpl));
  return hdf::h5p::set_creation_order(fcpl->get(), true);
}

int tl4_group_creation_list(Hid *gcpl) {
  TL_TRY(hdf::h5p::create(H5P_GROUP_CREATE, gcpl));
  return hdf::h5p::set_creation_order(gcpl->get(), true);
}

int tl4_keeps_link_order(hid_t group, bool *kept) {
  Hid gcpl;
  TL_TRY(hdf::h5g::get_create_plist(group, &gcpl));
  unsigned flags = 0;
  TL_TRY(hdf::h5p::get_link_creation_order(gcpl.get(), &flags));
  *kept = (flags & H5P_CRT_ORDER_TRACKED) && (flags & H5P_CRT_ORDER_INDEXED);
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Datasets
// ---------------------------------------------------------------------------

int tl4_dataset_creation_list(const tl4_file &file, const tl4_var &var, Hid *dcpl) {
  if (var.dimscale) {
    TL_TRY(scale_list(dcpl));
  } else {
    TL_TRY(hdf::h5p::create(H5P_DATASET_CREATE, dcpl));
    TL_TRY(hdf::h5p::set_creation_order(dcpl->get(), false));
  }
  TL_TRY(set_fill(file, var, dcpl->get()));
  TL_TRY(set_filters(var, dcpl->get()));
  return var.ndims > 0 ? set_layout(var, dcpl->get()) : TL_OK;
}

int tl4_scale_creation_list(bool unlimited, Hid *dcpl) {
  TL_TRY(scale_list(dcpl));
  if (!unlimited) return TL_OK;
  const hsize_t chunk = 1;
  return hdf::h5p::set_chunk(dcpl->get(), 1, &chunk);
}

bool tl4_creation_list_key(const tl4_var &var, std::string *key) {
  if (var.dimscale || (var.xtype == TL_STRING && !var.fill_value.empty())) return false;
  append(key, var.xtype);
  append(key, var.no_fill);
  for (const hdf::Filter &filter : tl4_pipeline_of(var)) {
    append(key, filter.id);
    append(key, filter.flags);
    append(key, filter.params.size());
    for (unsigned param : filter.params) append(key, param);
  }
  key->push_back('|');
  append(key, var.contiguous);
  append(key, var.ndims);
  if (!var.contiguous)
    for (std::size_t chunk : var.chunksizes) append(key, chunk);
  key->push_back('|');
  const std::vector<unsigned char> &fill = var.fill_value.bytes;
  key->append(reinterpret_cast<const char *>(fill.data()), fill.size());
  return true;
}

int tl4_read_storage(hid_t dcpl, tl4_var &var) {
  const std::optional<H5D_layout_t> layout = hdf::h5p::get_layout(dcpl);
  if (!layout) return TL_ERR_HDF;
  if (*layout == H5D_CHUNKED && var.ndims > 0) {
    std::vector<hsize_t> chunks(static_cast<std::size_t>(var.ndims));
    TL_TRY(hdf::h5p::get_chunk(dcpl, var.ndims, chunks.data()));
    var.chunksizes.assign(chunks.begin(), chunks.end());
  } else {
    var.contiguous = true;
  }
  return read_filters(dcpl, var);
}

std::size_t tl4_chunk_bytes(const tl4_var &var) {
  if (var.contiguous || var.chunksizes.empty()) return 0;
  std::size_t size = var.type_info ? var.type_info->size : atomic_type_size(var.xtype);
  if (size == 0) size = 4;
  double bytes = static_cast<double>(size);
  for (std::size_t chunk : var.chunksizes) bytes *= static_cast<double>(chunk);
  return bytes >= static_cast<double>(SIZE_MAX) ? SIZE_MAX : static_cast<std::size_t>(bytes);
}

int tl4_dataset_access_list(const tl4_var &var, Hid *dapl) {
  // A contiguous dataset has no chunk cache: HDF5's default list serves.
  if (var.contiguous) return TL_OK;
  TL_TRY(hdf::h5p::create(H5P_DATASET_ACCESS, dapl));
  if (var.cache_size == 0) return TL_OK;
  // Decoded chunks kept for small reads take most of the budget.
  std::size_t bytes = var.memo && var.memo->hdf5_share != 0 ? var.memo->hdf5_share : var.cache_size;
  if (var.hdf5_cache_off) bytes = 0;
  // HDF5 allocates (and zeroes) every slot when it opens the dataset; a
  // few slots per chunk the bytes can hold are all that can be used, and
  // the slots themselves (8 bytes each) stay a small part of those bytes.
  const std::size_t chunk = std::max<std::size_t>(tl4_chunk_bytes(var), 1);
  const std::size_t fitting = std::max<std::size_t>(bytes / chunk, 1);
  const std::size_t by_bytes = std::max<std::size_t>(bytes / kCacheBytesPerSlot, 1);
  const std::size_t wanted =
      prime_at_least(std::min(fitting > SIZE_MAX / 10 ? SIZE_MAX : fitting * 10, by_bytes));
  const std::size_t slots = std::min(var.cache_nelems, wanted);
  return hdf::h5p::set_chunk_cache(dapl->get(), slots, bytes, var.cache_preemption);
}

int tl4_own_transfer_list(tl4_var &var, hid_t *dxpl) {
  if (!var.transfer_list) {
    TL_TRY(hdf::h5p::create(H5P_DATASET_XFER, &var.transfer_list));
    TL_TRY(hdf::h5p::set_malloc_for_vlen(var.transfer_list.get()));
#if TELVAR_PARALLEL
    if (var.group->info->parallel())
      TL_TRY(
          hdf::h5p::set_dxpl_mpio(var.transfer_list.get(), var.parallel_access == TL_COLLECTIVE));
#endif
  }
  *dxpl = var.transfer_list.get();
  return TL_OK;
}

bool tl4_has_filters(const tl4_var &var) { return !tl4_pipeline_of(var).empty(); }

void tl4_pipeline_ids(const tl4_var &var, std::vector<unsigned> *ids) {
  ids->clear();
  for (const hdf::Filter &filter : tl4_pipeline_of(var)) ids->push_back(filter.id);
}

int tl4_read_filter_ids(hid_t dcpl, std::vector<unsigned> *ids) {
  ids->clear();
  const std::optional<int> count = hdf::h5p::get_nfilters(dcpl);
  if (!count) return TL_ERR_HDF;
  for (int i = 0; i < *count; ++i) {
    unsigned id = 0;
    TL_TRY(hdf::h5p::get_filter_id(dcpl, static_cast<unsigned>(i), &id));
    ids->push_back(id);
  }
  return TL_OK;
}

}  // namespace telvar
