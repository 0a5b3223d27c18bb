// Public filter and quantization calls.  Filters exist only in enhanced
// files (a classic variable reports none); quantization is recorded in the
// attributes of either format, which this layer writes through the public
// attribute and variable calls, and each engine applies as it writes.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "libsrc/common/failure_message.h"
#include "libsrc/common/quantize.h"
#include "libsrc/tl3.h"
#include "libsrc4/api/registry.h"
#include "libsrc4/tl4.h"

namespace telvar {
namespace {

int filters_of(int tlid, int varid, std::vector<tl4_filter> *filters) {
  return route(
      tlid,
      [&](int id) {  // a classic variable has none
        filters->clear();
        // The outputs are null because the call is made for its status: an error from the classic
        // engine reaches the caller instead of passing as an empty list.
        return tl3::inq_var(id, varid, nullptr, nullptr, nullptr, nullptr, nullptr);
      },
      [&](const EnhancedGroup &t) { return tl4_inq_var_filters(t, varid, filters); });
}

int def_var_filter(int tlid, int varid, unsigned id, std::size_t nparams, const unsigned *params) {
  // Checked before the vector is built, since its range constructor would read through the null
  // pointer. A null params with nparams 0 is accepted and gives an empty range.
  if (nparams > 0 && params == nullptr) return TL_ERR_INVALID_ARG;
  tl4_filter filter{id, std::vector<unsigned>(params, params + nparams)};
  tl4_var_settings x;
  // The settings hold a pointer to the local filter, which therefore has to stay alive until route
  // returns.
  x.filter = &filter;
  return route(tlid, not_tl4,
               [&](const EnhancedGroup &t) { return tl4_def_var_settings(t, varid, x); });
}

int inq_var_filter_ids(int tlid, int varid, std::size_t *nfiltersp, unsigned *idsp) {
  std::vector<tl4_filter> filters;
  TL_TRY(filters_of(tlid, varid, &filters));
  // The count is written even when idsp is null, so a caller can ask for it first, size the array
  // and call again; idsp needs room for that many ids.
  set_optional(nfiltersp, filters.size());
  if (idsp)
    for (std::size_t i = 0; i < filters.size(); ++i) idsp[i] = filters[i].id;
  return TL_OK;
}

int inq_var_filter_info(int tlid, int varid, unsigned id, std::size_t *nparamsp,
                        unsigned *paramsp) {
  std::vector<tl4_filter> filters;
  TL_TRY(filters_of(tlid, varid, &filters));
  // If an id occurs twice in the list, the first entry answers.
  const auto found =
      std::find_if(filters.begin(), filters.end(), [&](const tl4_filter &f) { return f.id == id; });
  if (found == filters.end()) {
    // The name starts empty and the lookup's status is dropped, so that the message can be built
    // and TL_ERR_FILTER reported even if the lookup fails.
    char name[TL_MAX_NAME + 1] = "";
    (void)tl_inq_varname(tlid, varid, name);
    return fail_with_message(
        TL_ERR_FILTER, "variable " + std::string(name) + " has no filter " + std::to_string(id));
  }
  set_optional(nparamsp, found->params.size());
  if (paramsp) std::copy(found->params.begin(), found->params.end(), paramsp);
  return TL_OK;
}

// ---------------------------------------------------------------------------
// Quantization
// ---------------------------------------------------------------------------

int put_text(int tlid, int varid, const char *name, const std::string &text) {
  // The size leaves out the terminating NUL, which container_of depends on when it compares the
  // stored length with algorithm.size().
  return tl_put_att_text(tlid, varid, name, text.size(), text.c_str());
}

int remove_att(int tlid, int varid, const char *name) {
  const int status = tl_del_att(tlid, varid, name);
  // An attribute that was not there counts as removed, so def_var_quantize can clear attributes
  // without looking for them first.
  return status == TL_ERR_NO_ATT ? TL_OK : status;
}

// The scalar container variable that records the method, made when the
// group has none; a variable of its name that records another one (or
// none) is not taken over.
int container_of(int tlid, int mode, std::string *name) {
  *name = quantize_container(mode);
  const std::string algorithm = quantize_algorithm(mode);
  int varid = -1;
  if (tl_inq_varid(tlid, name->c_str(), &varid) == TL_OK) {
    std::size_t len = 0;
    int type = 0;
    // Type and length are tested before the text is read, so the buffer below, sized to len, is
    // filled from a character attribute of the expected length.
    if (tl_inq_att(tlid, varid, kAlgorithmAttribute, &type, &len) != TL_OK || type != TL_CHAR ||
        len != algorithm.size())
      return TL_ERR_NAME_IN_USE;
    std::string text(len, '\0');
    TL_TRY(tl_get_att_text(tlid, varid, kAlgorithmAttribute, text.data()));
    return text == algorithm ? TL_OK : TL_ERR_NAME_IN_USE;
  }
  TL_TRY(tl_def_var(tlid, name->c_str(), TL_INT, 0, nullptr, &varid));
  TL_TRY(put_text(tlid, varid, kAlgorithmAttribute, algorithm));
  return put_text(tlid, varid, kImplementationAttribute,
                  std::string("telvar library version ") + tl_inq_libvers());
}

int def_var_quantize(int tlid, int varid, int mode, int nsd) {
  // The engine's check runs before the first attribute is touched, so a refused mode or nsd leaves
  // the variable's recorded quantization as it was.
  TL_TRY(route(
      tlid, [&](int id) { return tl3::check_quantize_definable(id, varid, mode, nsd); },
      [&](const EnhancedGroup &t) { return tl4_check_quantize_definable(t, varid, mode, nsd); }));
  // Turning quantization off removes the three attributes but keeps the container variable, which
  // other variables may still name.
  if (mode == TL_NOQUANTIZE) {
    TL_TRY(remove_att(tlid, varid, kQuantizationAttribute));
    TL_TRY(remove_att(tlid, varid, kQuantizeNsdAttribute));
    return remove_att(tlid, varid, kQuantizeNsbAttribute);
  }
  std::string container;
  TL_TRY(container_of(tlid, mode, &container));
  TL_TRY(put_text(tlid, varid, kQuantizationAttribute, container));
  const bool bits = mode == TL_QUANTIZE_BITROUND;
  // Switching modes must not leave two precision attributes behind: for TL_QUANTIZE_BITROUND the
  // Nsd one is removed, for other modes the Nsb one, before nsd is written under the name
  // quantize_nsd_attribute gives.
  TL_TRY(remove_att(tlid, varid, bits ? kQuantizeNsdAttribute : kQuantizeNsbAttribute));
  return tl_put_att_int(tlid, varid, quantize_nsd_attribute(mode), TL_INT, 1, &nsd);
}

}  // namespace
}  // namespace telvar

// ---------------------------------------------------------------------------
// Exported entries
// ---------------------------------------------------------------------------
using namespace telvar;

TL_API int tl_def_var_filter(int tlid, int varid, unsigned int filter_id, size_t nparams,
                             const unsigned int *params) {
  TL_FORWARD(def_var_filter(tlid, varid, filter_id, nparams, params));
}
TL_API int tl_inq_var_filter_ids(int tlid, int varid, size_t *nfiltersp, unsigned int *idsp) {
  TL_FORWARD(inq_var_filter_ids(tlid, varid, nfiltersp, idsp));
}
TL_API int tl_inq_var_filter_info(int tlid, int varid, unsigned int filter_id, size_t *nparamsp,
                                  unsigned int *paramsp) {
  TL_FORWARD(inq_var_filter_info(tlid, varid, filter_id, nparamsp, paramsp));
}
TL_API int tl_inq_filter_avail(int tlid, unsigned int filter_id) {
  // The answer depends on the filter id alone; tlid serves to pick the format, and a classic one
  // goes to not_tl4.
  TL_FORWARD(route_file(tlid, not_tl4,
                        [&](const EnhancedFile &) { return tl4_inq_filter_avail(filter_id); }));
}
TL_API int tl_def_var_quantize(int tlid, int varid, int mode, int nsd) {
  TL_FORWARD(def_var_quantize(tlid, varid, mode, nsd));
}
TL_API int tl_inq_var_quantize(int tlid, int varid, int *modep, int *nsdp) {
  TL_FORWARD(route(
      tlid, [&](int id) { return tl3::inq_var_quantize(id, varid, modep, nsdp); },
      [&](const EnhancedGroup &t) { return tl4_inq_var_quantize(t, varid, modep, nsdp); }));
}
