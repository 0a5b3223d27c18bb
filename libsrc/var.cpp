// Variable records, shapes and sizes, and the classic variable operations.
#include <algorithm>
#include <cstdint>

#include "libsrc/posixio.h"
#include "libsrc/records.h"
#include "libsrc/tl3internal.h"
#include "libsrc/tlx.h"

namespace telvar {

namespace {

// The largest variable a file can hold: every byte of it at a 64-bit file
// offset.
constexpr std::size_t kLargestVariable = static_cast<std::size_t>(INT64_MAX);

// 1- and 2-byte types occupy a multiple of 4 bytes in the file.
std::size_t round_up_to_word(std::size_t bytes, int type) {
  if (type != TL_BYTE && type != TL_CHAR && type != TL_SHORT) return bytes;
  // Adding 3 and clearing the two low bits rounds up: three 2-byte values take 6 bytes, and (6 +
  // 3) & ~3 gives 8. The sum cannot wrap, since compute_var_shape refuses sizes above
  // kLargestVariable - 3 first.
  return (bytes + 3) & ~std::size_t{3};
}

}  // namespace

std::unique_ptr<TL_var> tl_var_new(const char *name, int type, std::size_t ndims,
                                   const int *dimids) {
  const std::string nfc = tl_lookup_key(name);
  auto var = tl_var_new_from_string(tl_string_new(nfc.size(), nfc), ndims);
  var->type = type;
  // Null dimids keeps the zeros set by tl_var_new_from_string; def_var lets null through only when
  // ndims is 0.
  if (dimids) var->dimids.assign(dimids, dimids + ndims);
  return var;
}

// The arrays get their full length here because read_var decodes the dimension ids straight into
// dimids.data(). Shape and products stay zero until compute_var_shape runs.
std::unique_ptr<TL_var> tl_var_new_from_string(TL_string_ptr name, std::size_t ndims) {
  auto var = std::make_unique<TL_var>();
  var->name = std::move(name);
  var->ndims = ndims;
  var->dimids.assign(ndims, 0);
  var->shape.assign(ndims, 0);
  var->products.assign(ndims, 0);
  return var;
}

// The copy owns its own name and attributes. The computed shape, len and begin are carried over as
// they stand, so no dimension list is needed.
std::unique_ptr<TL_var> tl_var_dup(const TL_var &src) {
  auto var = std::make_unique<TL_var>();
  var->xsz = src.xsz;
  var->shape = src.shape;
  var->products = src.products;
  var->name = std::make_unique<TL_string>(*src.name);
  var->ndims = src.ndims;
  var->dimids = src.dimids;
  var->attrs = tl_attrarray_dup(src.attrs);
  var->type = src.type;
  var->len = src.len;
  var->begin = src.begin;
  return var;
}

// Derives xsz, shape, products and len from the type and dimension ids, replacing any len read
// from a header. On failure len keeps its old value while shape and products may be partly filled.
int compute_var_shape(TL_var &var, const TL_dimarray &dims) {
  var.xsz = tlx_szof(var.type);
  var.shape.assign(var.ndims, 0);
  var.products.assign(var.ndims, 0);
  for (std::size_t i = 0; i < var.ndims; ++i) {
    const TL_dim *dim = dims.elem(var.dimids[i]);
    if (dim == nullptr) return TL_ERR_BAD_DIM;
    var.shape[i] = dim->size;
    // Size 0 marks the unlimited dimension, which may only come first.
    if (dim->size == 0 && i != 0) return TL_ERR_UNLIM_POS;
  }
  // A size past the range of file offsets could never be written, nor
  // read back: refused here, before any layout is made from it.
  const bool record = IS_RECVAR(var);
  std::size_t product = 1;
  // Works from the last dimension back, so products[i] counts the elements spanned by dimensions i
  // and up. The record dimension is left out of the product: shape {0, 3, 4} gives products {12,
  // 12, 4}, and len then covers a single record.
  for (std::size_t i = var.ndims; i-- > 0;) {
    if (!(i == 0 && record) && __builtin_mul_overflow(product, var.shape[i], &product))
      return TL_ERR_VAR_SIZE;
    var.products[i] = product;
  }
  std::size_t bytes = 0;
  // A variable without dimensions arrives here with product 1. The 3 bytes held back leave room
  // for the rounding below.
  if (__builtin_mul_overflow(product, var.xsz, &bytes) || bytes > kLargestVariable - 3)
    return TL_ERR_VAR_SIZE;
  var.len = round_up_to_word(bytes, var.type);
  return TL_OK;
}

// Tests the unpadded size, of one record for a record variable, and needs xsz and shape from
// compute_var_shape.
bool var_size_fits(const TL_var &var, std::size_t limit) {
  std::size_t prod = var.xsz;
  for (std::size_t i = IS_RECVAR(var) ? 1 : 0; i < var.ndims; ++i) {
    // Dividing the limit avoids an overflowing product. With limit 100, xsz 4 and shape {5, 6}, 5
    // passes against 25 and makes prod 20, then 6 fails against 5.
    if (prod == 0 || var.shape[i] > limit / prod) return false;
    prod *= var.shape[i];
  }
  return true;
}

int tl_vararray_find(const TL_vararray &list, const char *name, TL_var **varp) {
  const int index = list.find(name);
  // On a miss *varp is left untouched and the negative index is returned.
  if (index >= 0 && varp) *varp = list.elem(index);
  return index;
}

TL_vararray tl_vararray_dup(const TL_vararray &src) {
  TL_vararray copy;
  copy.reserve(src.nelems());
  // Appending in source order keeps each variable's id, which is its position in the list.
  for (const auto &var : src.value) copy.append(tl_var_dup(*var));
  return copy;
}

TL_attrarray *tl_attrs_of(TL &tl, int varid) {
  if (varid == TL_GLOBAL) return &tl.attrs;
  TL_var *var = tl.vars.elem(varid);
  return var ? &var->attrs : nullptr;
}

// ---------------------------------------------------------------------------
// Classic variable operations
// ---------------------------------------------------------------------------
namespace tl3 {

int def_var(int id, const char *name, int type, int ndims, const int *dimids, int *varidp) {
  TL *tl = nullptr;
  TL_TRY(find_classic_dataset(id, &tl));
  if (!TL_indef(*tl)) return TL_ERR_NOT_IN_DEFINE;
  TL_TRY(tl_check_name(name));
  if (type < TL_BYTE || type > TL_DOUBLE) return TL_ERR_BAD_TYPE;
  if (ndims < 0 || (ndims > 0 && dimids == nullptr)) return TL_ERR_INVALID_ARG;
  // Callers size their dimension-id arrays by this limit.
  if (ndims > TL_MAX_VAR_DIMS) return TL_ERR_MAX_DIMS;
  if (tl->vars.nelems() >= TL_MAX_VARS) return TL_ERR_MAX_VARS;
  if (tl_vararray_find(tl->vars, name) >= 0) return TL_ERR_NAME_IN_USE;
  auto var = tl_var_new(name, type, static_cast<std::size_t>(ndims), dimids);
  // The variable joins the list only once its shape is accepted, so a refused definition leaves
  // the dataset's variables unchanged.
  TL_TRY(compute_var_shape(*var, tl->dims));
  tl->vars.append(std::move(var));
  if (varidp) *varidp = static_cast<int>(tl->vars.nelems() - 1);
  return TL_OK;
}

int inq_varid(int id, const char *name, int *varidp) {
  TL *tl = nullptr;
  TL_TRY(find_classic_dataset(id, &tl));
  if (name == nullptr) return TL_ERR_NO_VAR;
  const int varid = tl_vararray_find(tl->vars, name);
  if (varid < 0) return TL_ERR_NO_VAR;
  if (varidp) *varidp = varid;
  return TL_OK;
}

int inq_var(int id, int varid, char *name, int *typep, int *ndimsp, int *dimidsp, int *nattsp) {
  TL *tl = nullptr;
  TL_TRY(find_classic_dataset(id, &tl));
  const TL_var *var = tl_lookup_var(*tl, varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  if (name) copy_name_out(*var->name, name);
  if (typep) *typep = var->type;
  if (ndimsp) *ndimsp = static_cast<int>(var->ndims);
  // The caller's array needs room for ndims ids; TL_MAX_VAR_DIMS entries are enough.
  if (dimidsp) std::copy(var->dimids.begin(), var->dimids.end(), dimidsp);
  if (nattsp) *nattsp = static_cast<int>(var->attrs.nelems());
  return TL_OK;
}

int inq_var_stored_bytes(int id, int varid, std::uint64_t *bytesp) {
  TL *tl = nullptr;
  TL_TRY(find_classic_dataset(id, &tl));
  const TL_var *var = tl_lookup_var(*tl, varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  // For a record variable len is the size of one record, so it counts once per record, and not at
  // all while there are none.
  const std::uint64_t records = IS_RECVAR(*var) ? tl->numrecs : 1;
  *bytesp = static_cast<std::uint64_t>(var->len) * records;
  return TL_OK;
}

int inq_varnatts(int id, int varid, int *nattsp) {
  if (varid == TL_GLOBAL) return inq(id, nullptr, nullptr, nattsp, nullptr);
  return inq_var(id, varid, nullptr, nullptr, nullptr, nullptr, nattsp);
}

int rename_var(int id, int varid, const char *newname) {
  TL *tl = nullptr;
  TL_TRY(find_classic_dataset(id, &tl));
  if (TL_readonly(*tl)) return TL_ERR_READ_ONLY;
  TL_TRY(tl_check_name(newname));
  std::string storage;
  const std::string_view key = tl_lookup_view(newname, storage);
  // The search covers the variable being renamed too, so giving it its present name also reports
  // TL_ERR_NAME_IN_USE.
  if (tl->vars.find_key(key) >= 0) return TL_ERR_NAME_IN_USE;
  if (tl_lookup_var(*tl, varid) == nullptr) return TL_ERR_NO_VAR;
  // The key may point into storage, which therefore has to live until this call returns.
  return rename_record(*tl, tl->vars, static_cast<std::size_t>(varid), key);
}

}  // namespace tl3
}  // namespace telvar
