// Public variable calls.  Classic datasets are served by the classic
// engine; the storage properties (filters, chunking, fill, byte order,
// caches) exist only in enhanced files.
#include <vector>

#include "libsrc/tl3.h"
#include "libsrc4/classic_types.h"
#include "libsrc4/dispatch.h"

using namespace telvar;

namespace {

struct ChunkCache {
  size_t size = 32000000;
  size_t nelems = 1000;
  float preemption = 0.75f;
};

ChunkCache &default_chunk_cache() {
  static ChunkCache cache;
  return cache;
}

// Storage properties and caches: only enhanced files have them.
int enhanced_only(int tlid) {
  return route(tlid, not_tl4, not_built);
}

// The variable inquiry that every one-item inquiry shares.  A classic
// variable is stored contiguously and without filters.
struct StorageAnswers {
  int *shuffle = nullptr;
  int *deflate = nullptr;
  int *deflate_level = nullptr;
  int *fletcher32 = nullptr;
  int *contiguous = nullptr;
};

int inq_var_all(int tlid, int varid, char *name, int *xtypep, int *ndimsp, int *dimidsp,
                int *nattsp, const StorageAnswers &storage) {
  return route(tlid, [&](int id) {
    TL_TRY(tl3::inq_var(id, varid, name, xtypep, ndimsp, dimidsp, nattsp));
    for (int *zero : {storage.shuffle, storage.deflate, storage.deflate_level, storage.fletcher32})
      if (zero) *zero = 0;
    if (storage.contiguous) *storage.contiguous = 1;
    return TL_OK;
  }, not_built);
}

}  // namespace

TL_API int tl_def_var(int tlid, const char *name, int xtype, int ndims, const int *dimidsp,
                      int *varidp) {
  if (ndims > 0 && dimidsp == nullptr) return TL_ERR_INVALID_ARG;
  TL_FORWARD(route(tlid, [&](int id) { return tl3::def_var(id, name, xtype, ndims, dimidsp, varidp); }, not_built));
}

TL_API int tl_def_var_deflate(int tlid, int varid, int shuffle, int deflate, int deflate_level) {
  (void)varid, (void)shuffle, (void)deflate, (void)deflate_level;
  TL_FORWARD(enhanced_only(tlid));
}
TL_API int tl_def_var_fletcher32(int tlid, int varid, int fletcher32) {
  (void)varid, (void)fletcher32;
  TL_FORWARD(enhanced_only(tlid));
}
TL_API int tl_def_var_chunking(int tlid, int varid, int storage, const size_t *chunksizesp) {
  (void)varid, (void)storage, (void)chunksizesp;
  TL_FORWARD(enhanced_only(tlid));
}
TL_API int tl_def_var_fill(int tlid, int varid, int no_fill, const void *fill_value) {
  (void)varid, (void)no_fill, (void)fill_value;
  TL_FORWARD(enhanced_only(tlid));
}
TL_API int tl_def_var_endian(int tlid, int varid, int endianness) {
  (void)varid, (void)endianness;
  TL_FORWARD(enhanced_only(tlid));
}
TL_API int tl_var_par_access(int tlid, int varid, int access) {
  (void)varid;
  if (access != 0 && access != 1) return TL_ERR_INVALID_ARG;
  TL_FORWARD(enhanced_only(tlid));
}
TL_API int tl_set_var_chunk_cache(int tlid, int varid, size_t size, size_t nelems, float preemption) {
  (void)varid, (void)size, (void)nelems;
  if (!(preemption >= 0.0f && preemption <= 1.0f)) return TL_ERR_INVALID_ARG;
  TL_FORWARD(enhanced_only(tlid));
}
TL_API int tl_get_var_chunk_cache(int tlid, int varid, size_t *sizep, size_t *nelemsp,
                                  float *preemptionp) {
  (void)varid, (void)sizep, (void)nelemsp, (void)preemptionp;
  TL_FORWARD(enhanced_only(tlid));
}

TL_API int tl_set_chunk_cache(size_t size, size_t nelems, float preemption) {
  if (!(preemption >= 0.0f && preemption <= 1.0f)) return TL_ERR_INVALID_ARG;
  default_chunk_cache() = {size, nelems, preemption};
  return TL_OK;
}
TL_API int tl_get_chunk_cache(size_t *sizep, size_t *nelemsp, float *preemptionp) {
  const ChunkCache &cache = default_chunk_cache();
  if (sizep) *sizep = cache.size;
  if (nelemsp) *nelemsp = cache.nelems;
  if (preemptionp) *preemptionp = cache.preemption;
  return TL_OK;
}

TL_API int tl_inq_var(int tlid, int varid, char *name, int *xtypep, int *ndimsp, int *dimidsp,
                      int *nattsp) {
  TL_FORWARD(inq_var_all(tlid, varid, name, xtypep, ndimsp, dimidsp, nattsp, {}));
}
TL_API int tl_inq_varname(int tlid, int varid, char *name) {
  return tl_inq_var(tlid, varid, name, nullptr, nullptr, nullptr, nullptr);
}
TL_API int tl_inq_vartype(int tlid, int varid, int *xtypep) {
  return tl_inq_var(tlid, varid, nullptr, xtypep, nullptr, nullptr, nullptr);
}
TL_API int tl_inq_varndims(int tlid, int varid, int *ndimsp) {
  return tl_inq_var(tlid, varid, nullptr, nullptr, ndimsp, nullptr, nullptr);
}
TL_API int tl_inq_vardimid(int tlid, int varid, int *dimidsp) {
  return tl_inq_var(tlid, varid, nullptr, nullptr, nullptr, dimidsp, nullptr);
}
TL_API int tl_inq_varnatts(int tlid, int varid, int *nattsp) {
  TL_FORWARD(route(tlid, [&](int id) { return tl3::inq_varnatts(id, varid, nattsp); }, not_built));
}
TL_API int tl_inq_var_deflate(int tlid, int varid, int *shufflep, int *deflatep, int *deflate_levelp) {
  StorageAnswers storage;
  storage.shuffle = shufflep;
  storage.deflate = deflatep;
  storage.deflate_level = deflate_levelp;
  TL_FORWARD(inq_var_all(tlid, varid, nullptr, nullptr, nullptr, nullptr, nullptr, storage));
}
TL_API int tl_inq_var_szip(int tlid, int varid, int *options_maskp, int *pixels_per_blockp) {
  (void)options_maskp, (void)pixels_per_blockp;
  TL_FORWARD(inq_var_all(tlid, varid, nullptr, nullptr, nullptr, nullptr, nullptr, {}));
}
TL_API int tl_inq_var_fletcher32(int tlid, int varid, int *fletcher32p) {
  StorageAnswers storage;
  storage.fletcher32 = fletcher32p;
  TL_FORWARD(inq_var_all(tlid, varid, nullptr, nullptr, nullptr, nullptr, nullptr, storage));
}
TL_API int tl_inq_var_chunking(int tlid, int varid, int *storagep, size_t *chunksizesp) {
  (void)chunksizesp;
  StorageAnswers storage;
  storage.contiguous = storagep;
  TL_FORWARD(inq_var_all(tlid, varid, nullptr, nullptr, nullptr, nullptr, nullptr, storage));
}
TL_API int tl_inq_var_fill(int tlid, int varid, int *no_fillp, void *fill_valuep) {
  (void)no_fillp, (void)fill_valuep;
  TL_FORWARD(inq_var_all(tlid, varid, nullptr, nullptr, nullptr, nullptr, nullptr, {}));
}
TL_API int tl_inq_var_endian(int tlid, int varid, int *endiannessp) {
  (void)endiannessp;
  TL_FORWARD(inq_var_all(tlid, varid, nullptr, nullptr, nullptr, nullptr, nullptr, {}));
}
TL_API int tl_inq_varid(int tlid, const char *name, int *varidp) {
  if (name == nullptr) return TL_ERR_INVALID_ARG;
  if (varidp == nullptr) return TL_OK;
  TL_FORWARD(route(tlid, [&](int id) { return tl3::inq_varid(id, name, varidp); }, not_built));
}
TL_API int tl_rename_var(int tlid, int varid, const char *name) {
  TL_FORWARD(route(tlid, [&](int id) { return tl3::rename_var(id, varid, name); }, not_built));
}

namespace {

// Moves one slab of values between the typed calls of the variable's type.
int copy_slab(int tlid_in, int varid_in, int tlid_out, int varid_out, int type,
              const size_t *start, const size_t *count, void *buffer) {
  switch (type) {
#define TL_COPY_SLAB(code, suffix, Mem)                                                        \
  case code:                                                                                 \
    TL_TRY(tl_get_vara_##suffix(tlid_in, varid_in, start, count, static_cast<Mem *>(buffer))); \
    return tl_put_vara_##suffix(tlid_out, varid_out, start, count, static_cast<Mem *>(buffer));
    TL_COPY_SLAB(TL_BYTE, schar, signed char)
    TL_COPY_SLAB(TL_CHAR, text, char)
    TL_COPY_SLAB(TL_SHORT, short, short)
    TL_COPY_SLAB(TL_INT, int, int)
    TL_COPY_SLAB(TL_FLOAT, float, float)
    TL_COPY_SLAB(TL_DOUBLE, double, double)
#undef TL_COPY_SLAB
    default:
      return TL_ERR_BAD_TYPE;
  }
}

int copy_var_data(int tlid_in, int varid, int tlid_out, int varid_out, int type, int ndims,
                  const int *dimids) {
  std::vector<size_t> start(static_cast<size_t>(ndims), 0), count(static_cast<size_t>(ndims), 1);
  size_t slabs = 1, slab_elements = 1;
  for (int i = 0; i < ndims; ++i) {
    size_t len = 0;
    TL_TRY(tl_inq_dimlen(tlid_in, dimids[i], &len));
    if (i == 0)
      slabs = len;
    else
      slab_elements *= count[static_cast<size_t>(i)] = len;
  }
  if (slabs == 0) return TL_OK;
  std::vector<unsigned char> buffer(slab_elements * tl_atomic_size(type));
  for (size_t s = 0; s < slabs; ++s) {
    if (ndims > 0) start[0] = s;
    TL_TRY(copy_slab(tlid_in, varid, tlid_out, varid_out, type, start.data(), count.data(),
                     buffer.data()));
  }
  return TL_OK;
}

int copy_var(int tlid_in, int varid, int tlid_out) {
  char name[TL_MAX_NAME + 1];
  int type = 0, ndims = 0, natts = 0;
  int dimids[TL_MAX_VAR_DIMS];
  TL_TRY(tl_inq_var(tlid_in, varid, name, &type, &ndims, dimids, &natts));
  if (const int s = tl_redef(tlid_out); s != TL_OK && s != TL_ERR_IN_DEFINE) return s;
  int varid_out = -1;
  TL_TRY(tl_def_var(tlid_out, name, type, ndims, dimids, &varid_out));
  for (int i = 0; i < natts; ++i) {
    char att[TL_MAX_NAME + 1];
    TL_TRY(tl_inq_attname(tlid_in, varid, i, att));
    TL_TRY(tl_copy_att(tlid_in, varid, att, tlid_out, varid_out));
  }
  TL_TRY(tl_enddef(tlid_out));
  TL_TRY(tl_sync(tlid_out));
  return copy_var_data(tlid_in, varid, tlid_out, varid_out, type, ndims, dimids);
}

}  // namespace

// Built on the public calls, so it works between any two open datasets.
TL_API int tl_copy_var(int tlid_in, int varid, int tlid_out) {
  TL_FORWARD(copy_var(tlid_in, varid, tlid_out));
}
