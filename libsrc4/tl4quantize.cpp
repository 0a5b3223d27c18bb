// Quantization of enhanced variables (see tl4quantize.h).
#include "libsrc4/tl4quantize.h"

#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "libsrc/common/atomic_types.h"
#include "libsrc4/tl4.h"

namespace telvar {
namespace {

// Text of an attribute: characters, or one string (as other writers keep
// text).
bool att_text(const tl4_var &var, const char *name, std::string *text) {
  const tl4_att *att = var.att.find(name);
  if (att == nullptr) return false;
  if (att->xtype == TL_CHAR) {
    text->assign(reinterpret_cast<const char *>(att->value.data()), att->len);
    // Cuts the text at its first NUL, so padding stored with the characters goes: five characters
    // "abc\0\0" become "abc". c_str() ends in a NUL, so strlen stops even when the attribute holds
    // none.
    text->resize(std::strlen(text->c_str()));
    return true;
  }
  if (att->xtype == TL_STRING && att->len == 1) {
    const char *string = nullptr;
    // The value bytes of a TL_STRING attribute hold a char pointer, not the characters, so the
    // pointer is copied out first; a null one reads as empty text.
    std::memcpy(&string, att->value.data(), sizeof string);
    text->assign(string ? string : "");
    return true;
  }
  return false;
}

// Takes the first value of an attribute of any integer type and ignores the rest. Characters,
// floating-point numbers, strings and user-defined types give false, with *value left untouched.
bool att_integer(const tl4_var &var, const char *name, long long *value) {
  const tl4_att *att = var.att.find(name);
  if (att == nullptr || att->len < 1 || !is_atomic_type(att->xtype)) return false;
  const int found = visit_atomic_type(
      att->xtype,
      [&](auto atomic) -> int {
        using T = typename decltype(atomic)::type;
        if constexpr (std::is_integral_v<T> && !std::is_same_v<T, char>) {
          T first{};
          std::memcpy(&first, att->value.data(), sizeof first);
          // An unsigned 64-bit value above the long long range would turn negative in the cast, so
          // it counts as not found.
          if (!std::in_range<long long>(first)) return 0;
          *value = static_cast<long long>(first);
          return 1;
        } else {
          return 0;
        }
      },
      0);
  return found != 0;
}

}  // namespace

Quantize tl4_recorded_quantize(const tl4_var &var) {
  if (var.xtype != TL_FLOAT && var.xtype != TL_DOUBLE) return {};
  QuantizeLookups lookups;
  // A null container means the variable's own attributes; otherwise it names another variable,
  // looked up in this variable's group only, not in its parents.
  lookups.text = [&](const std::string *container, const char *name, std::string *text) {
    if (container == nullptr) return att_text(var, name, text);
    std::string key;
    if (tl_name_lookup_key(container->c_str(), &key) != TL_OK) return false;
    const tl4_var *holder = var.group->var_by_name.find(key, nullptr);
    return holder != nullptr && att_text(*holder, name, text);
  };
  lookups.integer = [&](const char *name, long long *value) {
    return att_integer(var, name, value);
  };
  return quantize_of(var.xtype, lookups);
}

double tl4_quantize_fill(const tl4_var &var) {
  if (var.xtype == TL_FLOAT) {
    float fill = TL_FILL_FLOAT;
    // fill_value holds bytes of the variable's own type, so a float must be read as four bytes and
    // then widened.
    if (!var.fill_value.empty()) std::memcpy(&fill, var.fill_value.data(), sizeof fill);
    return fill;
  }
  double fill = TL_FILL_DOUBLE;
  if (!var.fill_value.empty()) std::memcpy(&fill, var.fill_value.data(), sizeof fill);
  return fill;
}

int tl4_check_quantize_definable(const tl4_target &t, int varid, int mode, int nsd) {
  const tl4_var *var = t.group.var(varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  // Bad settings are reported ahead of a read-only file or an already created dataset.
  TL_TRY(check_quantize(var->xtype, mode, nsd));
  if (t.file.read_only) return TL_ERR_READ_ONLY;
  if (var->created) return TL_ERR_LATE_DEF;
  return TL_OK;
}

int tl4_inq_var_quantize(const tl4_target &t, int varid, int *modep, int *nsdp) {
  const tl4_var *var = t.group.var(varid);
  if (var == nullptr) return TL_ERR_NO_VAR;
  // For types other than float and double this is a default Quantize, and the inquiry still
  // succeeds.
  const Quantize q = tl4_recorded_quantize(*var);
  if (modep) *modep = q.mode;
  if (nsdp) *nsdp = q.nsd;
  return TL_OK;
}

}  // namespace telvar
