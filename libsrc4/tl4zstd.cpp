// The zstd filter (see tl4zstd.h).  HDF5 hands the filter a malloc'd
// buffer and takes the one it returns, which it releases with free.
#include "libsrc4/tl4zstd.h"

#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace telvar {
namespace {

// A chunk of HDF5 holds less than 4 GiB; a frame that says it decodes to
// more is damaged.
constexpr unsigned long long kMaxChunkBytes = 0xFFFFFFFFull;

// Contexts kept per thread: making one for every chunk costs more than
// compressing a small chunk.
struct Contexts {
  ZSTD_CCtx *compress = nullptr;
  ZSTD_DCtx *decompress = nullptr;
  Contexts() = default;
  Contexts(const Contexts &) = delete;
  Contexts &operator=(const Contexts &) = delete;
  ~Contexts() {
    ZSTD_freeCCtx(compress);
    ZSTD_freeDCtx(decompress);
  }
};

Contexts &contexts() {
  thread_local Contexts kept;
  return kept;
}

// Hands `out` (bytes of `size`, `used` of them valid) to HDF5 in place of
// its buffer.
std::size_t replace_buffer(void *out, std::size_t size, std::size_t used, std::size_t *buf_size,
                           void **buf) {
  std::free(*buf);
  *buf = out;
  *buf_size = size;
  return used;
}

std::size_t compress(int level, std::size_t nbytes, std::size_t *buf_size, void **buf) {
  Contexts &c = contexts();
  if (c.compress == nullptr && (c.compress = ZSTD_createCCtx()) == nullptr) return 0;
  const std::size_t bound = ZSTD_compressBound(nbytes);
  void *out = std::malloc(bound);
  if (out == nullptr) return 0;
  const std::size_t written = ZSTD_compressCCtx(c.compress, out, bound, *buf, nbytes, level);
  if (ZSTD_isError(written)) {
    std::free(out);
    return 0;
  }
  return replace_buffer(out, bound, written, buf_size, buf);
}

// A frame whose decoded size its header does not tell (as streaming
// writers make): decoded into a buffer that grows.
std::size_t decompress_streamed(ZSTD_DCtx *context, std::size_t nbytes, std::size_t *buf_size,
                                void **buf) {
  std::size_t size = std::max<std::size_t>(nbytes * 4, ZSTD_DStreamOutSize());
  void *out = std::malloc(size);
  if (out == nullptr || ZSTD_isError(ZSTD_DCtx_reset(context, ZSTD_reset_session_only))) {
    std::free(out);
    return 0;
  }
  ZSTD_inBuffer in{*buf, nbytes, 0};
  ZSTD_outBuffer decoded{out, size, 0};
  for (;;) {
    const std::size_t left = ZSTD_decompressStream(context, &decoded, &in);
    if (ZSTD_isError(left) || (left != 0 && in.pos == in.size && decoded.pos < decoded.size)) break;
    if (left == 0) return replace_buffer(out, size, decoded.pos, buf_size, buf);
    if (decoded.pos == decoded.size) {
      if (size >= kMaxChunkBytes) break;
      void *grown = std::realloc(out, size * 2);
      if (grown == nullptr) break;
      out = grown;
      size *= 2;
      decoded = ZSTD_outBuffer{out, size, decoded.pos};
    }
  }
  std::free(out);
  return 0;
}

std::size_t decompress(std::size_t nbytes, std::size_t *buf_size, void **buf) {
  Contexts &c = contexts();
  if (c.decompress == nullptr && (c.decompress = ZSTD_createDCtx()) == nullptr) return 0;
  const unsigned long long size = ZSTD_getFrameContentSize(*buf, nbytes);
  if (size == ZSTD_CONTENTSIZE_UNKNOWN)
    return decompress_streamed(c.decompress, nbytes, buf_size, buf);
  if (size == ZSTD_CONTENTSIZE_ERROR || size > kMaxChunkBytes) return 0;
  const auto bytes = static_cast<std::size_t>(size);
  void *out = std::malloc(bytes > 0 ? bytes : 1);
  if (out == nullptr) return 0;
  const std::size_t decoded = ZSTD_decompressDCtx(c.decompress, out, bytes, *buf, nbytes);
  if (ZSTD_isError(decoded) || decoded != bytes) {
    std::free(out);
    return 0;
  }
  return replace_buffer(out, bytes, decoded, buf_size, buf);
}

// HDF5's filter callback: 0 for a failure, else the valid bytes of *buf.
std::size_t zstd_filter(unsigned flags, std::size_t cd_nelmts, const unsigned cd_values[],
                        std::size_t nbytes, std::size_t *buf_size, void **buf) noexcept {
  if (flags & H5Z_FLAG_REVERSE) return decompress(nbytes, buf_size, buf);
  int level = kZstdDefaultLevel;
  if (cd_nelmts > 0) std::memcpy(&level, &cd_values[0], sizeof level);  // negative: fast levels
  return compress(level, nbytes, buf_size, buf);
}

const H5Z_class2_t kZstdClass = {
    H5Z_CLASS_T_VERS, static_cast<H5Z_filter_t>(kZstdFilterId), 1, 1, "zstd", nullptr, nullptr,
    zstd_filter,
};

}  // namespace

const H5Z_class2_t &tl4_zstd_filter_class() { return kZstdClass; }
int tl4_zstd_min_level() { return ZSTD_minCLevel(); }
int tl4_zstd_max_level() { return ZSTD_maxCLevel(); }

}  // namespace telvar
