// Dimension records and lists, and the classic dimension operations.
#include <cstring>

#include "libsrc/records.h"
#include "libsrc/tl3internal.h"

namespace telvar {

// The stored name is the key tl_lookup_key makes from the argument, not the caller's own spelling.
// A size of 0 makes the dimension unlimited.
std::unique_ptr<TL_dim> tl_dim_new(const char *name, std::size_t size) {
  auto dim = std::make_unique<TL_dim>();
  const std::string nfc = tl_lookup_key(name);
  dim->name = tl_string_new(nfc.size(), nfc);
  dim->size = size;
  return dim;
}

// Takes ownership of the name and stores it as given, without passing it through tl_lookup_key;
// the caller sets the size afterwards.
std::unique_ptr<TL_dim> tl_dim_new_from_string(TL_string_ptr name) {
  auto dim = std::make_unique<TL_dim>();
  dim->name = std::move(name);
  return dim;
}

// Gives the index or a negative value; on a miss *dimp keeps its old value, so callers must test
// the result first.
int tl_dimarray_find(const TL_dimarray &list, const char *name, TL_dim **dimp) {
  const int index = list.find(name);
  if (index >= 0 && dimp) *dimp = list.elem(index);
  return index;
}

int tl_dimarray_find_unlimited(const TL_dimarray &list, TL_dim **dimp) {
  for (std::size_t i = 0; i < list.nelems(); ++i) {
    // Size 0 marks the unlimited dimension.
    if (list.value[i]->size == 0) {
      if (dimp) *dimp = list.value[i].get();
      return static_cast<int>(i);
    }
  }
  return -1;
}

TL_dimarray tl_dimarray_dup(const TL_dimarray &src) {
  TL_dimarray copy;
  copy.reserve(src.nelems());
  for (const auto &dim : src.value) {
    auto d = std::make_unique<TL_dim>();
    // The string itself is duplicated, so the two lists share no name or dimension record.
    d->name = std::make_unique<TL_string>(*dim->name);
    d->size = dim->size;
    copy.append(std::move(d));
  }
  return copy;
}

}  // namespace telvar

// ---------------------------------------------------------------------------
// Classic dimension operations
// ---------------------------------------------------------------------------

namespace telvar {

// The caller's buffer must hold nchars + 1 bytes, as no length is checked here.
void copy_name_out(const TL_string &name, char *out) {
  std::memcpy(out, name.chars.data(), name.nchars);
  out[name.nchars] = '\0';
}

namespace tl3 {

namespace {

// A length of 3000000000 passes only when TL_OFFSET64 is set.
std::size_t max_dim_length(const TL &tl) {
  return (tl.flags & TL_OFFSET64) ? 4294967292u : 2147483644u;
}

}  // namespace

// Every check comes before the append, so a refused call leaves the dimension list unchanged.
int def_dim(int id, const char *name, std::size_t len, int *dimidp) {
  TL *tl = nullptr;
  TL_TRY(find_classic_dataset(id, &tl));
  if (!TL_indef(*tl)) return TL_ERR_NOT_IN_DEFINE;
  TL_TRY(tl_check_name(name));
  if (len > max_dim_length(*tl)) return TL_ERR_DIM_SIZE;
  if (len == TL_UNLIMITED && tl_dimarray_find_unlimited(tl->dims) >= 0) return TL_ERR_UNLIMIT;
  if (tl->dims.nelems() >= TL_MAX_DIMS) return TL_ERR_MAX_DIMS;
  if (tl_dimarray_find(tl->dims, name) >= 0) return TL_ERR_NAME_IN_USE;
  tl->dims.append(tl_dim_new(name, len));
  // The ID is the position in the list: the third dimension defined gets 2.
  if (dimidp) *dimidp = static_cast<int>(tl->dims.nelems() - 1);
  return TL_OK;
}

int inq_dimid(int id, const char *name, int *dimidp) {
  TL *tl = nullptr;
  TL_TRY(find_classic_dataset(id, &tl));
  if (name == nullptr) return TL_ERR_BAD_DIM;
  const int dimid = tl_dimarray_find(tl->dims, name);
  if (dimid < 0) return TL_ERR_BAD_DIM;
  if (dimidp) *dimidp = dimid;
  return TL_OK;
}

int inq_dim(int id, int dimid, char *name, std::size_t *lenp) {
  TL *tl = nullptr;
  TL_TRY(find_classic_dataset(id, &tl));
  const TL_dim *dim = tl->dims.elem(dimid);
  if (dim == nullptr) return TL_ERR_BAD_DIM;
  if (name) copy_name_out(*dim->name, name);
  // An unlimited dimension reports the current record count instead of its stored 0.
  if (lenp) *lenp = dim->size == 0 ? tl->numrecs : dim->size;
  return TL_OK;
}

int rename_dim(int id, int dimid, const char *newname) {
  TL *tl = nullptr;
  TL_TRY(find_classic_dataset(id, &tl));
  if (TL_readonly(*tl)) return TL_ERR_READ_ONLY;
  TL_TRY(tl_check_name(newname));
  std::string storage;
  const std::string_view key = tl_lookup_view(newname, storage);
  // The search covers the dimension being renamed too, so giving it its present name also returns
  // TL_ERR_NAME_IN_USE.
  if (tl->dims.find_key(key) >= 0) return TL_ERR_NAME_IN_USE;
  // Must precede the cast below, which would turn a negative ID into a huge index.
  if (tl->dims.elem(dimid) == nullptr) return TL_ERR_BAD_DIM;
  return rename_record(*tl, tl->dims, static_cast<std::size_t>(dimid), key);
}

}  // namespace tl3
}  // namespace telvar
