// The classic header: its size, its writer and its reader.
//
// Layout (all numbers big-endian): "TVL", a version byte (1 or 2), the
// record count, then the dimension list, the global attribute list and the
// variable list.  A list is either 8 zero bytes (absent) or a tag, a count
// and the elements.  Every variable-length item is zero-padded to 4 bytes.
//
// A header read from a file is untrusted: every count is checked against
// what the rest of the file can hold before anything is allocated, type
// codes and the derived layout are validated, and items larger than one
// tlio region are moved in pieces.
#include <algorithm>
#include <cstring>
#include <vector>

#include "libsrc/posixio.h"
#include "libsrc/tl3internal.h"
#include "libsrc/tlx.h"

namespace telvar {

namespace {

constexpr int TL_TAG_DIMENSION = 10;
constexpr int TL_TAG_VARIABLE = 11;
constexpr int TL_TAG_ATTRIBUTE = 12;
constexpr unsigned char kMagic[3] = {'T', 'V', 'L'};

// Smallest external size of one list element, used to refuse counts that
// the rest of the file cannot hold.
constexpr std::size_t kMinDimSize = 8;    // empty name, size
constexpr std::size_t kMinAttrSize = 12;  // empty name, type, count
constexpr std::size_t kMinVarSize = 28;   // empty name, ndims, absent list, type, vsize, begin

std::size_t round_up4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

std::size_t name_size(const TL_string &name) { return 4 + round_up4(name.nchars); }

std::size_t attrarray_size(const TL_attrarray &list) {
  std::size_t n = 8;
  for (const auto &attr : list.value) n += name_size(*attr->name) + 8 + attr->xsz;
  return n;
}

// ---------------------------------------------------------------------------
// Writing: the header is encoded in memory, then copied into the file.
// ---------------------------------------------------------------------------

class HeaderEncoder {
 public:
  explicit HeaderEncoder(std::size_t size) : bytes_(size), cursor_(bytes_.data()) {}

  [[nodiscard]] int size(std::size_t value) { return tlx_put_size_t(&cursor_, &value); }
  [[nodiscard]] int integer(int value) { return tlx_put_int(&cursor_, &value); }
  [[nodiscard]] int offset(off64 value, std::size_t sizeof_off_t) {
    return tlx_put_off_t(&cursor_, &value, sizeof_off_t);
  }
  [[nodiscard]] int name(const TL_string &s) {
    TL_TRY(size(s.nchars));
    return tlx_pad_putn_text(&cursor_, s.nchars, s.chars.data());
  }
  [[nodiscard]] int raw(const void *src, std::size_t n) {
    if (n) std::memcpy(cursor_, src, n);
    cursor_ = static_cast<unsigned char *>(cursor_) + n;
    return TL_OK;
  }
  [[nodiscard]] int list_head(int tag, std::size_t count) {
    TL_TRY(integer(count ? tag : 0));
    return size(count);
  }

  const std::vector<unsigned char> &bytes() const { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
  void *cursor_;
};

[[nodiscard]] int encode_attrs(HeaderEncoder &enc, const TL_attrarray &list) {
  TL_TRY(enc.list_head(TL_TAG_ATTRIBUTE, list.nelems()));
  for (const auto &attr : list.value) {
    TL_TRY(enc.name(*attr->name));
    TL_TRY(enc.integer(attr->type));
    TL_TRY(enc.size(attr->nelems));
    TL_TRY(enc.raw(attr->xvalue.data(), attr->xsz));
  }
  return TL_OK;
}

[[nodiscard]] int encode_var(HeaderEncoder &enc, const TL_var &var, std::size_t sizeof_off_t) {
  TL_TRY(enc.name(*var.name));
  TL_TRY(enc.size(var.ndims));
  for (int id : var.dimids) TL_TRY(enc.integer(id));
  TL_TRY(encode_attrs(enc, var.attrs));
  TL_TRY(enc.integer(var.type));
  TL_TRY(enc.size(std::min<std::size_t>(var.len, X_SIZE_MAX)));
  return enc.offset(var.begin, sizeof_off_t);
}

[[nodiscard]] int encode_header(HeaderEncoder &enc, const TL &tl) {
  const std::size_t sizeof_off_t = TL_sizeof_off_t(tl);
  TL_TRY(enc.raw(kMagic, sizeof kMagic));
  const unsigned char version = sizeof_off_t == 8 ? 2 : 1;
  TL_TRY(enc.raw(&version, 1));
  TL_TRY(enc.size(tl.numrecs));
  TL_TRY(enc.list_head(TL_TAG_DIMENSION, tl.dims.nelems()));
  for (const auto &dim : tl.dims.value) {
    TL_TRY(enc.name(*dim->name));
    TL_TRY(enc.size(dim->size));
  }
  TL_TRY(encode_attrs(enc, tl.attrs));
  TL_TRY(enc.list_head(TL_TAG_VARIABLE, tl.vars.nelems()));
  for (const auto &var : tl.vars.value) TL_TRY(encode_var(enc, *var, sizeof_off_t));
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Reading: a cursor over windows of the file.
// ---------------------------------------------------------------------------

class HeaderReader {
 public:
  // A header at start of the file, which ends at file_size.
  HeaderReader(tlio *io, std::size_t extent, off64 file_size, off64 start = 0)
      : io_(io), extent_(extent), file_size_(file_size), offset_(start) {}
  HeaderReader(const HeaderReader &) = delete;
  HeaderReader &operator=(const HeaderReader &) = delete;
  ~HeaderReader() {
    if (base_ && !in_tail_) (void)tlio_rel(io_, offset_, 0);  // only read: nothing to write
  }

  // Bytes of the file after the cursor; what a count read here can claim.
  std::size_t remaining() const { return remaining_at(offset_ + (pos_ - base_)); }

  [[nodiscard]] int size(std::size_t *value) {
    TL_TRY(check(4));
    const void *p = pos_;
    TL_TRY(tlx_get_size_t(&p, value));
    pos_ += 4;
    return TL_OK;
  }
  [[nodiscard]] int integer(int *value) {
    TL_TRY(check(4));
    const void *p = pos_;
    TL_TRY(tlx_get_int(&p, value));
    pos_ += 4;
    return TL_OK;
  }
  [[nodiscard]] int offset(off64 *value, std::size_t sizeof_off_t) {
    TL_TRY(check(sizeof_off_t));
    const void *p = pos_;
    TL_TRY(tlx_get_off_t(&p, value, sizeof_off_t));
    pos_ += sizeof_off_t;
    return TL_OK;
  }
  // Copies n bytes out, window by window (dst may be null to skip them).
  [[nodiscard]] int bytes(void *dst, std::size_t n) {
    auto *out = static_cast<unsigned char *>(dst);
    while (n > 0) {
      if (pos_ == end_ || base_ == nullptr) TL_TRY(check(std::min(n, extent_)));
      const std::size_t piece = std::min<std::size_t>(n, static_cast<std::size_t>(end_ - pos_));
      if (out) {
        std::memcpy(out, pos_, piece);
        out += piece;
      }
      pos_ += piece;
      n -= piece;
    }
    return TL_OK;
  }

 private:
  // Makes sure n bytes are available at the cursor, faulting in a new
  // window that begins at the cursor when they are not.
  [[nodiscard]] int check(std::size_t n) {
    if (base_ && pos_ + n <= end_) return TL_OK;
    if (base_) {
      const off64 consumed = pos_ - base_;
      base_ = nullptr;
      if (!in_tail_) TL_TRY(tlio_rel(io_, offset_, 0));
      offset_ += consumed;
    }
    extent_ = std::max(extent_, n);
    if (offset_ + static_cast<off64>(extent_) > file_size_) return read_tail();
    void *window = nullptr;
    TL_TRY(tlio_get(io_, offset_, extent_, 0, &window));
    in_tail_ = false;
    base_ = pos_ = static_cast<unsigned char *>(window);
    end_ = base_ + extent_;
    return TL_OK;
  }

  // A window reaching past the end of the file: a header that ends early
  // reads as zeros there (its lists absent), whatever the file layer does
  // with bytes past the end, so the bytes are copied out with zeros after.
  [[nodiscard]] int read_tail() {
    tail_.assign(extent_, 0);
    const std::size_t present = remaining_at(offset_);
    if (present > 0) {
      void *window = nullptr;
      TL_TRY(tlio_get(io_, offset_, present, 0, &window));
      std::memcpy(tail_.data(), window, present);
      TL_TRY(tlio_rel(io_, offset_, 0));
    }
    in_tail_ = true;
    base_ = pos_ = tail_.data();
    end_ = base_ + extent_;
    return TL_OK;
  }

  std::size_t remaining_at(off64 at) const {
    return at < file_size_ ? static_cast<std::size_t>(file_size_ - at) : 0;
  }

  tlio *io_;
  std::size_t extent_;
  off64 file_size_;
  off64 offset_ = 0;
  unsigned char *base_ = nullptr;
  unsigned char *pos_ = nullptr;
  unsigned char *end_ = nullptr;
  bool in_tail_ = false;  // base_ points into tail_, not a region of the file layer
  std::vector<unsigned char> tail_;
};

bool is_classic_type(int type) { return type >= TL_BYTE && type <= TL_DOUBLE; }

// Reads a list's tag and count; count 0 ends the list whatever the tag.
[[nodiscard]] int read_list_head(HeaderReader &in, int tag, std::size_t min_element,
                                 std::size_t *count) {
  int stored_tag = 0;
  TL_TRY(in.integer(&stored_tag));
  TL_TRY(in.size(count));
  if (*count == 0) return TL_OK;
  if (stored_tag != tag) return EINVAL;
  if (*count > in.remaining() / min_element) return TL_ERR_NOT_TELVAR;
  return TL_OK;
}

[[nodiscard]] int read_name(HeaderReader &in, TL_string_ptr *name) {
  std::size_t nchars = 0;
  TL_TRY(in.size(&nchars));
  if (nchars > TL_MAX_NAME || round_up4(nchars) > in.remaining()) return TL_ERR_NOT_TELVAR;
  auto s = tl_string_new(nchars, {});
  TL_TRY(in.bytes(s->chars.data(), nchars));
  TL_TRY(in.bytes(nullptr, round_up4(nchars) - nchars));
  *name = std::move(s);
  return TL_OK;
}

// (A list makes room ahead for no more elements than the format allows:
// a count is bounded only by the size of the file.)
[[nodiscard]] int read_dims(HeaderReader &in, TL_dimarray &dims) {
  std::size_t count = 0;
  TL_TRY(read_list_head(in, TL_TAG_DIMENSION, kMinDimSize, &count));
  dims.reserve(std::min<std::size_t>(count, TL_MAX_DIMS));
  for (std::size_t i = 0; i < count; ++i) {
    TL_string_ptr name;
    TL_TRY(read_name(in, &name));
    auto dim = tl_dim_new_from_string(std::move(name));
    TL_TRY(in.size(&dim->size));
    dims.append(std::move(dim));
  }
  return TL_OK;
}

[[nodiscard]] int read_attrs(HeaderReader &in, TL_attrarray &attrs) {
  std::size_t count = 0;
  TL_TRY(read_list_head(in, TL_TAG_ATTRIBUTE, kMinAttrSize, &count));
  attrs.reserve(std::min<std::size_t>(count, TL_MAX_ATTRS));
  for (std::size_t i = 0; i < count; ++i) {
    TL_string_ptr name;
    TL_TRY(read_name(in, &name));
    int type = 0;
    std::size_t nelems = 0;
    TL_TRY(in.integer(&type));
    TL_TRY(in.size(&nelems));
    if (!is_classic_type(type) || tlx_len_TL_attr(type, nelems) > in.remaining())
      return TL_ERR_NOT_TELVAR;
    auto attr = tl_attr_new_from_string(std::move(name), type, nelems);
    TL_TRY(in.bytes(attr->xvalue.data(), attr->xsz));
    attrs.append(std::move(attr));
  }
  return TL_OK;
}

[[nodiscard]] int read_var(HeaderReader &in, std::size_t sizeof_off_t,
                           std::unique_ptr<TL_var> *out) {
  TL_string_ptr name;
  TL_TRY(read_name(in, &name));
  std::size_t ndims = 0;
  TL_TRY(in.size(&ndims));
  if (ndims > TL_MAX_VAR_DIMS || 4 * ndims > in.remaining()) return TL_ERR_NOT_TELVAR;
  auto var = tl_var_new_from_string(std::move(name), ndims);
  std::vector<unsigned char> raw(4 * ndims);
  TL_TRY(in.bytes(raw.data(), raw.size()));
  const void *p = raw.data();
  TL_TRY(tlx_getn<TL_INT, int>(&p, ndims, var->dimids.data()));
  TL_TRY(read_attrs(in, var->attrs));
  TL_TRY(in.integer(&var->type));
  if (!is_classic_type(var->type)) return TL_ERR_NOT_TELVAR;
  TL_TRY(in.size(&var->len));
  TL_TRY(in.offset(&var->begin, sizeof_off_t));
  *out = std::move(var);
  return TL_OK;
}

[[nodiscard]] int read_vars(HeaderReader &in, std::size_t sizeof_off_t, TL_vararray &vars) {
  std::size_t count = 0;
  TL_TRY(read_list_head(in, TL_TAG_VARIABLE, kMinVarSize, &count));
  vars.reserve(std::min<std::size_t>(count, TL_MAX_VARS));
  for (std::size_t i = 0; i < count; ++i) {
    std::unique_ptr<TL_var> var;
    TL_TRY(read_var(in, sizeof_off_t, &var));
    vars.append(std::move(var));
  }
  return TL_OK;
}

[[nodiscard]] int read_magic(HeaderReader &in, TL &tl) {
  unsigned char magic[4];
  TL_TRY(in.bytes(magic, sizeof magic));
  if (std::memcmp(magic, kMagic, sizeof kMagic) != 0) return TL_ERR_NOT_TELVAR;
  if (magic[3] == 1)
    tl.flags &= ~TL_OFFSET64;
  else if (magic[3] == 2)
    tl.flags |= TL_OFFSET64;
  else
    return TL_ERR_NOT_TELVAR;
  return TL_OK;
}

// Window size for reading: the known header size, or a first guess.
std::size_t first_read_extent(const TL &tl, off64 file_size) {
  std::size_t extent = tl.xsz > TL_MIN_HEADER_SIZE ? std::min(tl.xsz, tl.chunk)
                                                   : std::min<std::size_t>(tl.chunk, 4096);
  return std::max<std::size_t>(1,
                               std::min<std::size_t>(extent, static_cast<std::size_t>(file_size)));
}

bool add_overflows(off64 a, off64 b, off64 *sum) { return __builtin_add_overflow(a, b, sum); }

// The stored offsets and sizes must describe data inside a 64-bit file.
[[nodiscard]] int check_var_extent(const TL_var &var) {
  off64 end = 0;
  if (var.begin < 0 || var.len > static_cast<std::size_t>(INT64_MAX) ||
      add_overflows(var.begin, static_cast<off64>(var.len), &end))
    return TL_ERR_NOT_TELVAR;
  return TL_OK;
}

}  // namespace

std::size_t tlx_len_TL(const TL &tl, std::size_t sizeof_off_t) {
  std::size_t n = 8 + 8 + 8 + 8;  // magic, version, numrecs and three list heads
  for (const auto &dim : tl.dims.value) n += name_size(*dim->name) + 4;
  for (const auto &attr : tl.attrs.value) n += name_size(*attr->name) + 8 + attr->xsz;
  for (const auto &var : tl.vars.value)
    n += name_size(*var->name) + 12 + 4 * var->ndims + sizeof_off_t + attrarray_size(var->attrs);
  return n;
}

int tlx_encode_TL(const TL &tl, std::vector<unsigned char> *bytes) {
  HeaderEncoder enc(tlx_len_TL(tl, TL_sizeof_off_t(tl)));
  TL_TRY(encode_header(enc, tl));
  *bytes = enc.bytes();
  return TL_OK;
}

int write_through_tlio(tlio *io, std::size_t block, off64 offset, const unsigned char *bytes,
                       std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const std::size_t piece = std::min(block, n - done);
    const off64 at = offset + static_cast<off64>(done);
    void *region = nullptr;
    TL_TRY(tlio_get(io, at, piece, RGN_WRITE, &region));
    std::memcpy(region, bytes + done, piece);
    TL_TRY(tlio_rel(io, at, RGN_MODIFIED));
    done += piece;
  }
  return TL_OK;
}

int tlx_put_TL(const TL &tl, void *region, off64 offset, std::size_t extent) {
  std::vector<unsigned char> bytes;
  TL_TRY(tlx_encode_TL(tl, &bytes));
  if (region == nullptr)
    return write_through_tlio(tl.tliop, tl.chunk, 0, bytes.data(), bytes.size());
  if (bytes.size() > extent) {
    (void)tlio_rel(tl.tliop, offset, 0);  // unchanged: its release writes nothing
    return E2BIG;
  }
  std::memcpy(region, bytes.data(), bytes.size());
  return tlio_rel(tl.tliop, offset, RGN_MODIFIED);
}

int tlx_get_TL(TL &tl) {
  off64 file_size = 0;
  TL_TRY(tlio_filesize(tl.tliop, &file_size));
  return tlx_get_TL_at(tl, 0, file_size);
}

int tlx_get_TL_at(TL &tl, off64 start, off64 length) {
  if (length < 4) return TL_ERR_NOT_TELVAR;
  TL_TRY(tlio_sync(tl.tliop));
  {
    HeaderReader in(tl.tliop, first_read_extent(tl, length), start + length, start);
    TL_TRY(read_magic(in, tl));
    const std::size_t sizeof_off_t = TL_sizeof_off_t(tl);
    TL_TRY(in.size(&tl.numrecs));
    TL_TRY(read_dims(in, tl.dims));
    TL_TRY(read_attrs(in, tl.attrs));
    TL_TRY(read_vars(in, sizeof_off_t, tl.vars));
  }
  tl.xsz = tlx_len_TL(tl, TL_sizeof_off_t(tl));
  return derive_layout(tl);
}

int derive_layout(TL &tl) {
  tl.begin_var = tl.begin_rec = static_cast<off64>(tl.xsz);
  tl.recsize = 0;
  if (tl.vars.nelems() == 0) return TL_OK;
  const TL_var *first_rec = nullptr;
  const TL_var *first_fixed = nullptr;
  for (const auto &var : tl.vars.value) {
    // A shape whose size passes the range of file offsets is no layout.
    const int shaped = compute_var_shape(*var, tl.dims);
    if (shaped == TL_ERR_VAR_SIZE) return TL_ERR_NOT_TELVAR;
    TL_TRY(shaped);
    TL_TRY(check_var_extent(*var));
    if (IS_RECVAR(*var)) {
      if (!first_rec) first_rec = var.get();
      if (add_overflows(tl.recsize, static_cast<off64>(var->len), &tl.recsize))
        return TL_ERR_NOT_TELVAR;
    } else {
      if (!first_fixed) first_fixed = var.get();
      tl.begin_rec = var->begin + static_cast<off64>(var->len);
    }
  }
  if (first_rec) {
    if (tl.begin_rec > first_rec->begin) return TL_ERR_NOT_TELVAR;
    tl.begin_rec = first_rec->begin;
    if (tl.recsize == static_cast<off64>(first_rec->len)) {
      std::size_t packed = 0;
      if (__builtin_mul_overflow(first_rec->products[0], first_rec->xsz, &packed) ||
          packed > static_cast<std::size_t>(INT64_MAX))
        return TL_ERR_NOT_TELVAR;
      tl.recsize = static_cast<off64>(packed);
    }
  }
  tl.begin_var = first_fixed ? first_fixed->begin : tl.begin_rec;
  if (tl.begin_var <= 0 || static_cast<off64>(tl.xsz) > tl.begin_var || tl.begin_rec <= 0 ||
      tl.begin_var > tl.begin_rec)
    return TL_ERR_NOT_TELVAR;
  // Every record must lie inside a 64-bit file.
  off64 records_end = 0;
  if (first_rec &&
      (__builtin_mul_overflow(static_cast<off64>(tl.numrecs), tl.recsize, &records_end) ||
       add_overflows(records_end, tl.begin_rec, &records_end)))
    return TL_ERR_NOT_TELVAR;
  return TL_OK;
}

}  // namespace telvar
