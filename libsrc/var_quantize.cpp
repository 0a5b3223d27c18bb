// Quantization of classic variables (see var_quantize.h).
#include "libsrc/var_quantize.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "libsrc/tl3.h"
#include "libsrc/tl3internal.h"
#include "libsrc/tlx.h"

namespace telvar {
namespace {

// Values quantized per step through a buffer in host order.
constexpr std::size_t kStepValues = 512;

// The count is tested first, so the array is searched only when it has elements. Null means that
// the variable has no attribute of this name.
const TL_attr *find_attr(const TL_var &var, const char *name) {
  const int slot = var.attrs.nelems() ? tl_attrarray_find(var.attrs, name) : -1;
  return slot >= 0 ? var.attrs.elem(slot) : nullptr;
}

bool attr_text(const TL_var &var, const char *name, std::string *text) {
  const TL_attr *att = find_attr(var, name);
  if (att == nullptr || att->type != TL_CHAR) return false;
  text->assign(reinterpret_cast<const char *>(att->xvalue.data()), att->nelems);
  // The cut falls at the first zero byte, wherever it stands: the five characters a, b, zero, c, d
  // give "ab".
  text->resize(std::strlen(text->c_str()));  // trailing zero bytes
  return true;
}

// Only the first element is read, whatever the length. Other types, text and floating point among
// them, give false and leave *value as it was.
bool attr_integer(const TL_var &var, const char *name, long long *value) {
  const TL_attr *att = find_attr(var, name);
  if (att == nullptr || att->nelems < 1) return false;
  const unsigned char *x = att->xvalue.data();
  switch (att->type) {
    case TL_BYTE:
      *value = static_cast<signed char>(x[0]);
      return true;
    case TL_SHORT:
      *value = tlx_load_file_order<std::int16_t>(x);
      return true;
    case TL_INT:
      *value = tlx_load_file_order<std::int32_t>(x);
      return true;
    default:
      return false;
  }
}

// The variable's fill value: its _FillValue of its own type, else the
// type's default.
double fill_of(const TL_var &var) {
  const TL_attr *fill = find_attr(var, kFillValueAttribute);
  // An attribute of another type or with more than one value is passed over, and the default is
  // taken.
  const bool own = fill != nullptr && fill->type == var.type && fill->nelems == 1;
  // A float widens to double exactly, so quantize_in_steps gets the same value back when it
  // narrows it.
  if (var.type == TL_FLOAT)
    return own ? tlx_load_file_order<float>(fill->xvalue.data()) : TL_FILL_FLOAT;
  return own ? tlx_load_file_order<double>(fill->xvalue.data()) : TL_FILL_DOUBLE;
}

// Here n counts values, not bytes. With n = 1200 the steps are 512, 512 and 176 values, and done
// is 0, 512 and 1024, which tells quantize_values where in the run each step begins.
template <class Float>
void quantize_in_steps(unsigned char *external, std::size_t n, const TL_var &var) {
  Float step[kStepValues];
  const auto fill = static_cast<Float>(var.quantize_fill);
  for (std::size_t done = 0; done < n;) {
    const std::size_t k = std::min(kStepValues, n - done);
    unsigned char *at = external + done * sizeof(Float);
    tlx_copy_from_file_order<sizeof(Float)>(step, at, k);
    quantize_values(step, k, var.quantize, fill, done);
    tlx_copy_to_file_order<sizeof(Float)>(at, step, k);
    done += k;
  }
}

}  // namespace

Quantize recorded_quantize(const TL &tl, const TL_var &var) {
  QuantizeLookups lookups;
  // A null container means the variable's own attributes; otherwise it names another variable
  // whose attribute is read. A holder that is not found counts as a missing text, not as an error.
  lookups.text = [&](const std::string *container, const char *name, std::string *text) {
    if (container == nullptr) return attr_text(var, name, text);
    const TL_var *holder = tl_lookup_var(tl, tl_vararray_find(tl.vars, container->c_str()));
    return holder != nullptr && attr_text(*holder, name, text);
  };
  lookups.integer = [&](const char *name, long long *value) {
    return attr_integer(var, name, value);
  };
  return quantize_of(var.type, lookups);
}

void remake_quantize(const TL &tl, TL_var &var) {
  var.quantize = recorded_quantize(tl, var);
  // Without a mode the old fill value may stay, because quantize_external returns before it would
  // be used.
  if (var.quantize.mode != TL_NOQUANTIZE) var.quantize_fill = fill_of(var);
  // Storing the version marks the record as current, and refresh_quantize then skips the work
  // until the definitions change.
  var.quantize_version = tl.definitions_version;
}

void quantize_external(unsigned char *external, std::size_t n, const TL_var &var) {
  if (var.quantize.mode == TL_NOQUANTIZE) return;
  if (var.type == TL_FLOAT)
    quantize_in_steps<float>(external, n, var);
  else if (var.type == TL_DOUBLE)
    quantize_in_steps<double>(external, n, var);
}

namespace tl3 {

int check_quantize_definable(int id, int varid, int mode, int nsd) {
  TL *tl = nullptr;
  TL_TRY(find_classic_dataset(id, &tl));
  const TL_var *var = tl_lookup_var(*tl, varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  // The mode and digits are checked before the dataset's state, so bad values are reported even
  // for a read-only dataset.
  TL_TRY(check_quantize(var->type, mode, nsd));
  if (TL_readonly(*tl)) return TL_ERR_READ_ONLY;
  return TL_indef(*tl) ? TL_OK : TL_ERR_NOT_IN_DEFINE;
}

int inq_var_quantize(int id, int varid, int *modep, int *nsdp) {
  TL *tl = nullptr;
  TL_TRY(find_classic_dataset(id, &tl));
  const TL_var *var = tl_lookup_var(*tl, varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  // Read afresh from the attributes, so the answer does not depend on when var.quantize was last
  // remade.
  const Quantize q = recorded_quantize(*tl, *var);
  if (modep) *modep = q.mode;
  if (nsdp) *nsdp = q.nsd;
  return TL_OK;
}

}  // namespace tl3
}  // namespace telvar
