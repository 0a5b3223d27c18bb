// Integer forms of the chunk-cache and chunking calls, for callers whose
// numbers are default INTEGERs: sizes in int, preemptions in percent.
#include <climits>
#include <cmath>
#include <cstddef>

#include "fortran/tf_vectors.h"
#include "legacy/barrier.h"

using telvar::bindings::guarded;
using telvar::fortran::DimVector;
using telvar::fortran::variable_rank;

namespace {

// The forms that take a varid count sizes in units of 2^20 bytes, so an int can name caches beyond
// INT_MAX bytes; the forms without one pass plain bytes.
constexpr int kMiBShift = 20;

bool is_percent(int value) { return value >= 0 && value <= 100; }

float fraction_of(int percent) { return static_cast<float>(percent) / 100.0f; }

// Rounded to the nearest percent, so that a percentage set is the one read
// back (29 is stored as 0.29f, just below 0.29).
int percent_of(float fraction) {
  // Truncating would break that round trip: 0.29f * 100 is about 28.9999992, which a cast alone
  // makes 28 and lround makes 29.
  return static_cast<int>(std::lround(static_cast<double>(fraction) * 100.0));
}

// Stores value into *out when out is not null; a value beyond int's range
// leaves *out alone and makes status TL_ERR_RANGE.
void store(std::size_t value, int *out, int &status) {
  // status is only ever set to the error, never back to TL_OK, so one status can collect the
  // outcome of several calls.
  if (out == nullptr) return;
  if (value > static_cast<std::size_t>(INT_MAX)) {
    status = TL_ERR_RANGE;
    return;
  }
  *out = static_cast<int>(value);
}

// The chunking forms serve enhanced datasets only.
[[nodiscard]] int require_enhanced(int tlid) {
  int format = 0;
  TL_RETURN_IF_FAILED(tl_inq_format(tlid, &format));
  return format == TL_FORMAT_CLASSIC || format == TL_FORMAT_OFFSET64 ? TL_ERR_NOT_TL4 : TL_OK;
}

}  // namespace

TL_PUBLIC int tl_set_chunk_cache_int(int size, int nelems, int preemption) {
  // Zero is refused here, while the per-variable form below lets it through to the library.
  if (size <= 0 || nelems <= 0 || !is_percent(preemption)) return TL_ERR_INVALID_ARG;
  return tl_set_chunk_cache(static_cast<std::size_t>(size), static_cast<std::size_t>(nelems),
                            fraction_of(preemption));
}

TL_PUBLIC int tl_get_chunk_cache_int(int *sizep, int *nelemsp, int *preemptionp) {
  std::size_t size = 0, nelems = 0;
  float preemption = 0;
  TL_RETURN_IF_FAILED(tl_get_chunk_cache(&size, &nelems, &preemption));
  int status = TL_OK;
  // A size out of range does not stop the rest: the other values are still written, and
  // TL_ERR_RANGE is returned at the end.
  store(size, sizep, status);
  store(nelems, nelemsp, status);
  if (preemptionp) *preemptionp = percent_of(preemption);
  return status;
}

TL_PUBLIC int tl_set_var_chunk_cache_int(int tlid, int varid, int size, int nelems,
                                         int preemption) {
  if (size < 0 || nelems < 0 || !is_percent(preemption)) return TL_ERR_INVALID_ARG;
  // Widened before the shift: 2048 << 20 is 2^31, already one more than a 32-bit int holds.
  const std::size_t bytes = static_cast<std::size_t>(size) << kMiBShift;
  return tl_set_var_chunk_cache(tlid, varid, bytes, static_cast<std::size_t>(nelems),
                                fraction_of(preemption));
}

TL_PUBLIC int tl_get_var_chunk_cache_int(int tlid, int varid, int *sizep, int *nelemsp,
                                         int *preemptionp) {
  std::size_t bytes = 0, nelems = 0;
  float preemption = 0;
  TL_RETURN_IF_FAILED(tl_get_var_chunk_cache(tlid, varid, &bytes, &nelems, &preemption));
  int status = TL_OK;
  // The shift drops a partial unit: 1572864 bytes are read back as 1, and anything below 1048576
  // as 0.
  store(bytes >> kMiBShift, sizep, status);
  store(nelems, nelemsp, status);
  if (preemptionp) *preemptionp = percent_of(preemption);
  return status;
}

TL_PUBLIC int tl_def_var_chunking_int(int tlid, int varid, int storage, const int *chunksizesp) {
  return guarded([&] {
    TL_RETURN_IF_FAILED(require_enhanced(tlid));
    // Sizes matter for chunked storage only (storage 0).
    if (storage != 0 || chunksizesp == nullptr)
      return tl_def_var_chunking(tlid, varid, storage, nullptr);
    int ndims = 0;
    TL_RETURN_IF_FAILED(variable_rank(tlid, varid, ndims));
    DimVector<std::size_t> sizes;
    // The sizes keep their order, unlike those of ChunksIn, which reverses them: callers here list
    // dimensions as the C call does.
    for (int i = 0; i < ndims; ++i) {
      if (chunksizesp[i] < 0) return TL_ERR_INVALID_ARG;
      sizes[static_cast<std::size_t>(i)] = static_cast<std::size_t>(chunksizesp[i]);
    }
    return tl_def_var_chunking(tlid, varid, storage, sizes.data());
  });
}

TL_PUBLIC int tl_inq_var_chunking_int(int tlid, int varid, int *storagep, int *chunksizesp) {
  return guarded([&] {
    TL_RETURN_IF_FAILED(require_enhanced(tlid));
    int ndims = 0;
    TL_RETURN_IF_FAILED(variable_rank(tlid, varid, ndims));
    // Zeroed, so that a size the call leaves unwritten reaches the caller as 0 and not as a stray
    // value.
    DimVector<std::size_t> sizes{};
    TL_RETURN_IF_FAILED(
        tl_inq_var_chunking(tlid, varid, storagep, chunksizesp ? sizes.data() : nullptr));
    if (chunksizesp == nullptr) return TL_OK;
    // Checked in a pass of its own, so that TL_ERR_RANGE leaves chunksizesp untouched; storagep
    // has already been handed to the call by then.
    for (int i = 0; i < ndims; ++i)
      if (sizes[static_cast<std::size_t>(i)] > static_cast<std::size_t>(INT_MAX))
        return TL_ERR_RANGE;
    for (int i = 0; i < ndims; ++i)
      chunksizesp[i] = static_cast<int>(sizes[static_cast<std::size_t>(i)]);
    return TL_OK;
  });
}
