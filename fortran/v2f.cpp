// The version-2 Fortran routines.  Two ways of reporting: routines built on
// a version-2 C call let that call report its own failure and take tlerr
// as their return code; routines built on the current interface report
// their status under their own name ("TLVPT", ...).
#include "fortran/v2f.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "fortran/tf_vectors.h"

namespace telvar::fortran::v2 {
namespace {

// The return code of a routine built on a version-2 C call, which has
// reported its failure (result -1) already.
int code_of_reported(int result) { return result == -1 ? tlerr : 0; }

// Reports a nonzero status under the routine's name; the return code.
void report(const char *name, int status, int *rcode) {
  // Success leaves tlerr as it was; only the caller's rcode is cleared.
  if (status == TL_OK) {
    *rcode = 0;
    return;
  }
  // tl_advise must run before tlerr is read, since it is what sets it. An operating-system error
  // number thus reaches the caller as TL_ERR_SYSTEM (-31), not as the number itself. With TL_FATAL
  // in tlopts the process ends here.
  tl_advise(name, status, "");
  *rcode = tlerr;
}

// ---------------------------------------------------------------------------
// Vectors of one data transfer, in C order, for the variable's rank.  When
// the rank cannot be found the vectors stay null and the C call reports
// the bad id.
// ---------------------------------------------------------------------------

struct Box {
  // The arrays are not initialised: only entries 0 to ndims-1 hold values, and only those of the
  // vectors that the preparing function converted. stride and map are filled on the mapped path
  // alone.
  DimVector<std::size_t> start, count;
  DimVector<std::ptrdiff_t> stride, map;
  // 0 is a known rank, that of a scalar: the pointers below are then non-null although no entry is
  // set.
  int ndims = -1;  // -1: unknown
  const std::size_t *start_or_null() const { return ndims < 0 ? nullptr : start.data(); }
  const std::size_t *count_or_null() const { return ndims < 0 ? nullptr : count.data(); }
  const std::ptrdiff_t *stride_or_null() const { return ndims < 0 ? nullptr : stride.data(); }
};

// Returns TL_OK with ndims still -1 when the variable cannot be asked, so a caller must test
// box.ndims before it converts or reads a vector.
[[nodiscard]] int find_rank(int tlid, int varid, Box &box) {
  int n = 0;
  const int status = variable_rank(tlid, varid, n);
  // This is the one failure passed on: the vectors have no room for such a variable, so it may not
  // go any further.
  if (status == TL_ERR_MAX_DIMS) return status;
  if (status == TL_OK) box.ndims = n;
  return TL_OK;
}

// Turns a Fortran position into box.start. For rank 2, mindex (3, 5) becomes start {4, 2}: the
// order is reversed and each entry lowered by 1. With an unknown rank mindex is not read at all.
[[nodiscard]] int index_box(int tlid, int varid, const int *mindex, Box &box) {
  TL_RETURN_IF_FAILED(find_rank(tlid, varid, box));
  return box.ndims < 0 ? TL_OK : coords_to_c(box.ndims, mindex, box.start.data());
}

// Adds the counts to what index_box prepares. The start vector is converted first, so a call with
// both a bad start and a bad count gets the status of the start. Counts are reversed but not
// lowered: (10, 4) becomes {4, 10}.
[[nodiscard]] int plain_box(int tlid, int varid, const int *start, const int *count, Box &box) {
  TL_RETURN_IF_FAILED(index_box(tlid, varid, start, box));
  return box.ndims < 0 ? TL_OK : counts_to_c(box.ndims, count, box.count.data());
}

// Bytes of one value of a classic type; 0 for any other type.
std::ptrdiff_t element_size(int xtype) {
  // tltypelen answers -1 for a type without a classic size; it is folded to 0 so that callers have
  // one value to test before dividing.
  const int size = tltypelen(xtype);
  return size > 0 ? size : 0;
}

// The C index map, in elements, of a version-2 map in bytes: null for the
// natural order.  A first (fastest-varying) entry of 0 asks for the
// natural map of the whole variable.
const std::ptrdiff_t *element_map(int tlid, int varid, int xtype, const int *imap, Box &box) {
  const int n = box.ndims;
  // A scalar has no map entries, and with an unknown rank their number is not known, so imap must
  // not be read.
  if (n <= 0) return nullptr;
  // Only the first Fortran entry is tested; a 0 there makes the others irrelevant.
  if (imap[0] != 0) {
    // The size is kept signed so that negative map entries divide correctly. For a TL_DOUBLE
    // variable of rank 2, imap (8, 80) in bytes becomes {80/8, 8/8} = {10, 1} in elements.
    const std::ptrdiff_t size = element_size(xtype);
    // Guards the division. The null map does no harm for a numeric transfer: with_typed_calls
    // refuses the same type with TL_ERR_BAD_TYPE before any data call is made.
    if (size == 0) return nullptr;
    for (int i = 0; i < n; ++i) box.map[static_cast<std::size_t>(i)] = imap[n - 1 - i] / size;
    return box.map.data();
  }
  DimVector<int> dimids;
  if (tl_inq_vardimid(tlid, varid, dimids.data()) != TL_OK) return nullptr;
  // The fastest-varying dimension comes last in C order, and its neighbours lie one element apart.
  // n is at least 1 here, so the index is valid.
  box.map[static_cast<std::size_t>(n - 1)] = 1;
  // Runs from the fast end to the slow one, because each entry is built from the one after it.
  // Dimension lengths {4, 3, 5} give the map {15, 5, 1}. The length of the slowest dimension is
  // never needed. These are the lengths of the dimensions, not the counts of the transfer, so the
  // caller's array is taken to have the shape of the whole variable.
  for (int i = n - 2; i >= 0; --i) {
    std::size_t len = 0;
    if (tl_inq_dimlen(tlid, dimids[static_cast<std::size_t>(i + 1)], &len) != TL_OK) return nullptr;
    const auto at = static_cast<std::size_t>(i);
    box.map[at] = box.map[at + 1] * static_cast<std::ptrdiff_t>(len);
  }
  return box.map.data();
}

// Prepares everything a mapped transfer needs. On success map is null or points into box.map, so
// box must outlive each use of map. Strides are converted without a check here; judging them is
// left to the data call.
[[nodiscard]] int mapped_box(int tlid, int varid, int xtype, const int *start, const int *count,
                             const int *stride, const int *imap, Box &box,
                             const std::ptrdiff_t *&map) {
  TL_RETURN_IF_FAILED(plain_box(tlid, varid, start, count, box));
  map = nullptr;
  // Without a rank neither stride nor imap can be read; map stays null.
  if (box.ndims < 0) return TL_OK;
  offsets_to_c(box.ndims, stride, box.stride.data());
  map = element_map(tlid, varid, xtype, imap, box);
  return TL_OK;
}

// The product of the counts, saturating: any product beyond the range of a
// long long is as good as infinite for the length tests.
long long elements_of(const Box &box) {
  // Starts at 1 so that a scalar counts as one element. Two counts that fit an int cannot overflow
  // a long long, but three can. An unknown rank would also give 1, so callers test ndims first.
  long long product = 1;
  for (int i = 0; i < box.ndims; ++i) {
    const auto count = static_cast<long long>(box.count[static_cast<std::size_t>(i)]);
    if (__builtin_mul_overflow(product, count, &product)) return LLONG_MAX;
  }
  return product;
}

// ---------------------------------------------------------------------------
// The typed calls of the five numeric classic types, chosen by type code.
// ---------------------------------------------------------------------------

template <class T>
struct TypedCalls {
  using value_type = T;
  // A table of function pointers for one memory type, filled by position in TL_TYPED_CALLS. The
  // order of the members must match that macro; since no two members have the same signature, a
  // misplaced entry does not compile.
  int (*put_var1)(int, int, const std::size_t *, const T *);
  int (*get_var1)(int, int, const std::size_t *, T *);
  int (*put_vara)(int, int, const std::size_t *, const std::size_t *, const T *);
  int (*get_vara)(int, int, const std::size_t *, const std::size_t *, T *);
  int (*put_varm)(int, int, const std::size_t *, const std::size_t *, const std::ptrdiff_t *,
                  const std::ptrdiff_t *, const T *);
  int (*get_varm)(int, int, const std::size_t *, const std::size_t *, const std::ptrdiff_t *,
                  const std::ptrdiff_t *, T *);
  // Unlike the data calls, the attribute write also takes the file type, as its fourth argument.
  int (*put_att)(int, int, const char *, int, std::size_t, const T *);
  int (*get_att)(int, int, const char *, T *);
};

// Builds the table from the suffix of the typed calls. The suffix and the C type are separate
// arguments because they can differ, as for schar and signed char.
#define TL_TYPED_CALLS(suffix, T)                                                            \
  TypedCalls<T> {                                                                            \
    tl_put_var1_##suffix, tl_get_var1_##suffix, tl_put_vara_##suffix, tl_get_vara_##suffix,  \
        tl_put_varm_##suffix, tl_get_varm_##suffix, tl_put_att_##suffix, tl_get_att_##suffix \
  }

// body(calls) with the typed calls of xtype; TL_CHAR is TL_ERR_CHAR (the
// character routines serve it), any other type TL_ERR_BAD_TYPE.
template <class Body>
[[nodiscard]] int with_typed_calls(int xtype, Body &&body) {
  // The type code is known only at run time, so body is compiled once for each of the five tables
  // and this switch selects one. Each instantiation must return an int status.
  switch (xtype) {
    case TL_BYTE:
      return body(TL_TYPED_CALLS(schar, signed char));
    case TL_SHORT:
      return body(TL_TYPED_CALLS(short, short));
    case TL_INT:
      return body(TL_TYPED_CALLS(int, int));
    case TL_FLOAT:
      return body(TL_TYPED_CALLS(float, float));
    case TL_DOUBLE:
      return body(TL_TYPED_CALLS(double, double));
    case TL_CHAR:
      // Reached through the attribute routines; numeric_transfer turns character variables away
      // before it gets here.
      return TL_ERR_CHAR;
    default:
      return TL_ERR_BAD_TYPE;
  }
}
#undef TL_TYPED_CALLS

// decay_t strips any reference or const, so the alias works on decltype of a parameter however it
// is declared.
template <class Calls>
using ValueType = typename std::decay_t<Calls>::value_type;

// The variable or attribute type must be TL_CHAR for the character routines.
[[nodiscard]] int require_text(int xtype) { return xtype == TL_CHAR ? TL_OK : TL_ERR_CHAR; }

// A failed type inquiry keeps its own status, so a bad id is not mistaken for a variable of the
// wrong type.
[[nodiscard]] int text_type_of(int tlid, int varid) {
  int xtype = TL_NOTYPE;
  TL_RETURN_IF_FAILED(tl_inq_vartype(tlid, varid, &xtype));
  return require_text(xtype);
}

}  // namespace

// ---------------------------------------------------------------------------
// Datasets, dimensions and variables: built on the version-2 C calls
// ---------------------------------------------------------------------------

namespace {

// The create and open routines report once more under their own name.
[[nodiscard]] int opened(const char *name, const char *path, int result_of_open, int *rcode) {
  // The open or create has already run when this function is entered, since its result is an
  // argument. The callers must therefore test path themselves before making the call; the test
  // here only chooses the status.
  int result = -1;
  if (path == nullptr)
    *rcode = TL_ERR_INVALID_ARG;
  else {
    result = result_of_open;
    *rcode = code_of_reported(result);
  }
  if (*rcode != 0) {
    // For a failed C call this is a second report, now under the Fortran name. It passes on the
    // code the first one left in tlerr.
    tl_advise(name, *rcode, "");
    *rcode = tlerr;
  }
  return result;
}

// An upper bound compared as a number, not a mask: a value that passes may still hold mode bits
// that tlopen refuses.
constexpr int kAllOpenFlags = 0xD01;

}  // namespace

// The dataset id is returned as it is; only dimension, variable and attribute numbers are shifted
// between C and Fortran. A null path becomes -1 here without calling tlcreate.
int tlcre(const char *path, const int *cmode, int *rcode) {
  return opened("TLCRE", path, path ? tlcreate(path, *cmode) : -1, rcode);
}

int tlopn(const char *path, const int *rwmode, int *rcode) {
  // Tested before path, so a bad flag is reported with its own hint even when path is null, and
  // the file is not touched.
  if (*rwmode < 0 || *rwmode > kAllOpenFlags) {
    *rcode = TL_ERR_INVALID_ARG;
    tl_advise("TLOPN", TL_ERR_INVALID_ARG, "bad flag, did you forget to include telvar.inc?");
    return -1;
  }
  return opened("TLOPN", path, path ? tlopen(path, *rwmode) : -1, rcode);
}

// A size of 0 equals TL_UNLIMITED and so defines the record dimension; a negative size fails in
// tldimdef with TL_ERR_DIM_SIZE.
int tlddef(const int *tlid, const char *dimname, const int *dimsize, int *rcode) {
  const int dimid = tldimdef(*tlid, dimname, *dimsize);
  *rcode = code_of_reported(dimid);
  // The failure value must be kept apart from the shift: -1 + 1 would give 0.
  return dimid == -1 ? -1 : dimid + 1;
}

int tldid(const int *tlid, const char *dimname, int *rcode) {
  const int dimid = tldimid(*tlid, dimname);
  *rcode = code_of_reported(dimid);
  return dimid == -1 ? -1 : dimid + 1;
}

int tlvdef(const int *tlid, const char *varname, const int *datatype, const int *nvdims,
           const int *vdims, int *rcode) {
  int varid = -1;
  // Stands unless tl_def_var is reached, so any refusal by f2c_dimids is reported as
  // TL_ERR_MAX_DIMS.
  int status = TL_ERR_MAX_DIMS;
  DimVector<int> dimids;
  // A negative number of dimensions is converted as 0, so that vdims is not read, while tl_def_var
  // still receives the original number and judges it. For two dimensions, vdims (1, 2) becomes {1,
  // 0}.
  if (f2c_dimids(*nvdims < 0 ? 0 : *nvdims, vdims, dimids.data()) != nullptr)
    status = tl_def_var(*tlid, varname, *datatype, *nvdims, dimids.data(), &varid);
  report("TLVDEF", status, rcode);
  return status == TL_OK ? varid + 1 : -1;
}

int tlvid(const int *tlid, const char *varname, int *rcode) {
  const int varid = tlvarid(*tlid, varname);
  *rcode = code_of_reported(varid);
  return varid == -1 ? -1 : varid + 1;
}

int tltlen(const int *datatype, int *rcode) {
  const int size = tltypelen(*datatype);
  // tltypelen only returns -1 and reports nothing, so the failure is given a status and reported
  // here.
  report("TLTLEN", size == -1 ? TL_ERR_BAD_TYPE : TL_OK, rcode);
  return size;
}

int tlsfil(const int *tlid, const int *fillmode, int *rcode) {
  // The previous mode is TL_FILL (0) or TL_NOFILL (0x100), so it cannot be confused with the
  // failure value -1.
  const int old_mode = tlsetfill(*tlid, *fillmode);
  *rcode = code_of_reported(old_mode);
  return old_mode;
}

// This and the next four routines drop the 0 that the C call gives on success; the only outcome a
// caller sees is rcode.
void tlclos(const int *tlid, int *rcode) { *rcode = code_of_reported(tlclose(*tlid)); }
void tlredf(const int *tlid, int *rcode) { *rcode = code_of_reported(tlredef(*tlid)); }
void tlendf(const int *tlid, int *rcode) { *rcode = code_of_reported(tlendef(*tlid)); }
void tlsnc(const int *tlid, int *rcode) { *rcode = code_of_reported(tlsync(*tlid)); }
void tlabor(const int *tlid, int *rcode) { *rcode = code_of_reported(tlabort(*tlid)); }

void tlinq(const int *tlid, int *ndims, int *nvars, int *natts, int *recdim, int *rcode) {
  // The record dimension needs its own variable because -1 has to survive the shift: C id 0
  // becomes 1, while "none" stays -1. A failed inquiry also gives -1, so rcode must be looked at
  // to tell the two apart.
  int c_recdim = -1;
  const int result = tlinquire(*tlid, ndims, nvars, natts, &c_recdim);
  *rcode = code_of_reported(result);
  *recdim = result != -1 && c_recdim != -1 ? c_recdim + 1 : -1;
}

void tldinq(const int *tlid, const int *dimid, char *dimname, int *dimsize, int *rcode) {
  // The C call stores a long, which may be wider than the Fortran integer, so the length is
  // checked before it is narrowed.
  long len = 0;
  *rcode = code_of_reported(tldiminq(*tlid, *dimid - 1, dimname, &len));
  // On failure dimsize keeps the caller's value.
  if (*rcode != 0) return;
  // A length beyond INT_MAX is reported instead of cut. dimsize is then left alone, although the C
  // call has already succeeded and handled the name.
  if (len > INT_MAX)
    report("TLDINQ", TL_ERR_RANGE, rcode);
  else
    *dimsize = static_cast<int>(len);
}

void tldren(const int *tlid, const int *dimid, const char *dimname, int *rcode) {
  *rcode = code_of_reported(tldimrename(*tlid, *dimid - 1, dimname));
}

void tlvinq(const int *tlid, const int *varid, char *varname, int *datatype, int *nvdims,
            int *vdims, int *nvatts, int *rcode) {
  // Sized for TL_MAX_VAR_DIMS entries, the room the inquiry asks for. The ids go through this
  // array because they must be reversed and raised by 1 before the caller sees them.
  DimVector<int> dimids;
  int ndims = 0;
  *rcode = code_of_reported(
      tlvarinq(*tlid, *varid - 1, varname, datatype, &ndims, dimids.data(), nvatts));
  *nvdims = ndims;
  // vdims is written only after a success, and only its first ndims entries.
  if (*rcode == 0) dimids_to_fortran(ndims, dimids.data(), vdims);
}

void tlvren(const int *tlid, const int *varid, const char *varname, int *rcode) {
  *rcode = code_of_reported(tlvarrename(*tlid, *varid - 1, varname));
}

// ---------------------------------------------------------------------------
// Data: built on the typed calls of the current interface
// ---------------------------------------------------------------------------

namespace {

// A transfer of numeric values in the variable's own type: prepare(id, v,
// xtype, box) converts the vectors, transfer(calls, id, v, box) moves the
// values with the typed calls of that type.
template <class Prepare, class Transfer>
void numeric_transfer(const char *name, const int *tlid, const int *varid, int *rcode,
                      Prepare &&prepare, Transfer &&transfer) {
  // The shift turns Fortran varid 0 into -1, which is TL_GLOBAL. No variable has that id, so the
  // type inquiry below fails for it.
  const int id = *tlid, v = *varid - 1;
  int xtype = TL_NOTYPE;
  Box box;
  int status = tl_inq_vartype(id, v, &xtype);
  // Tested before prepare, so a character variable gives TL_ERR_CHAR even when the vectors are bad
  // too.
  if (status == TL_OK && xtype == TL_CHAR) status = TL_ERR_CHAR;
  if (status == TL_OK) status = prepare(id, v, xtype, box);
  // The memory type is picked from the variable's own type, so values move without conversion.
  // Types beyond TL_DOUBLE end as TL_ERR_BAD_TYPE, after the vectors have been checked.
  if (status == TL_OK)
    status = with_typed_calls(xtype, [&](auto calls) { return transfer(calls, id, v, box); });
  report(name, status, rcode);
}

// The caller's values as the memory type of the typed calls.
template <class Calls>
auto values_of(const void *value) {
  // The cast trusts the caller: value must point to elements of the variable's type, as nothing in
  // the argument list tells which type they are.
  return static_cast<const ValueType<Calls> *>(value);
}
template <class Calls>
auto values_of(void *value) {
  return static_cast<ValueType<Calls> *>(value);
}

}  // namespace

void tlvpt1(const int *tlid, const int *varid, const int *mindex, const void *value, int *rcode) {
  // The unnamed parameter is the type code, which only the mapped transfers need.
  numeric_transfer(
      "TLVPT1", tlid, varid, rcode,
      [&](int id, int v, int, Box &box) { return index_box(id, v, mindex, box); },
      [&](auto calls, int id, int v, const Box &box) {
        return calls.put_var1(id, v, box.start_or_null(), values_of<decltype(calls)>(value));
      });
}

void tlvgt1(const int *tlid, const int *varid, const int *mindex, void *value, int *rcode) {
  numeric_transfer(
      "TLVGT1", tlid, varid, rcode,
      [&](int id, int v, int, Box &box) { return index_box(id, v, mindex, box); },
      [&](auto calls, int id, int v, const Box &box) {
        return calls.get_var1(id, v, box.start_or_null(), values_of<decltype(calls)>(value));
      });
}

void tlvpt(const int *tlid, const int *varid, const int *start, const int *count, const void *value,
           int *rcode) {
  numeric_transfer(
      "TLVPT", tlid, varid, rcode,
      [&](int id, int v, int, Box &box) { return plain_box(id, v, start, count, box); },
      [&](auto calls, int id, int v, const Box &box) {
        // Both pointers are null when the rank is unknown, and the typed call then answers for the
        // bad id.
        return calls.put_vara(id, v, box.start_or_null(), box.count_or_null(),
                              values_of<decltype(calls)>(value));
      });
}

void tlvgt(const int *tlid, const int *varid, const int *start, const int *count, void *value,
           int *rcode) {
  numeric_transfer(
      "TLVGT", tlid, varid, rcode,
      [&](int id, int v, int, Box &box) { return plain_box(id, v, start, count, box); },
      [&](auto calls, int id, int v, const Box &box) {
        return calls.get_vara(id, v, box.start_or_null(), box.count_or_null(),
                              values_of<decltype(calls)>(value));
      });
}

void tlvptg(const int *tlid, const int *varid, const int *start, const int *count,
            const int *stride, const int *imap, const void *value, int *rcode) {
  // Carries the map from the first lambda to the second. It may point into the Box that lives
  // inside numeric_transfer, so it must not be used once that call has returned.
  const std::ptrdiff_t *map = nullptr;
  numeric_transfer(
      "TLVPTG", tlid, varid, rcode,
      [&](int id, int v, int xtype, Box &box) {
        return mapped_box(id, v, xtype, start, count, stride, imap, box, map);
      },
      [&](auto calls, int id, int v, const Box &box) {
        return calls.put_varm(id, v, box.start_or_null(), box.count_or_null(), box.stride_or_null(),
                              map, values_of<decltype(calls)>(value));
      });
}

void tlvgtg(const int *tlid, const int *varid, const int *start, const int *count,
            const int *stride, const int *imap, void *value, int *rcode) {
  const std::ptrdiff_t *map = nullptr;
  // The steps run in this order: the first lambda sets map, and the second runs only if that
  // succeeded.
  numeric_transfer(
      "TLVGTG", tlid, varid, rcode,
      [&](int id, int v, int xtype, Box &box) {
        return mapped_box(id, v, xtype, start, count, stride, imap, box, map);
      },
      [&](auto calls, int id, int v, const Box &box) {
        return calls.get_varm(id, v, box.start_or_null(), box.count_or_null(), box.stride_or_null(),
                              map, values_of<decltype(calls)>(value));
      });
}

void tlvp1c(const int *tlid, const int *varid, const int *mindex, const char *chval, int *rcode) {
  const int id = *tlid, v = *varid - 1;
  Box box;
  // The type is checked before the position, so a numeric variable gives TL_ERR_CHAR whatever
  // mindex holds.
  int status = text_type_of(id, v);
  if (status == TL_OK) status = index_box(id, v, mindex, box);
  if (status == TL_OK) status = tl_put_var1_text(id, v, box.start_or_null(), chval);
  report("TLVP1C", status, rcode);
}

void tlvg1c(const int *tlid, const int *varid, const int *mindex, char *chval, int *rcode) {
  const int id = *tlid, v = *varid - 1;
  Box box;
  int status = text_type_of(id, v);
  if (status == TL_OK) status = index_box(id, v, mindex, box);
  if (status == TL_OK) status = tl_get_var1_text(id, v, box.start_or_null(), chval);
  report("TLVG1C", status, rcode);
}

namespace {

// The box of a character transfer with an explicit length: lenstr must
// hold every character the counts name (in 64 bits, so no product wraps).
[[nodiscard]] int text_box(int tlid, int varid, const int *start, const int *count, int lenstr,
                           Box &box) {
  // The order matters: the type is settled first, then the vectors, and the length test needs the
  // converted counts.
  TL_RETURN_IF_FAILED(text_type_of(tlid, varid));
  TL_RETURN_IF_FAILED(plain_box(tlid, varid, start, count, box));
  // Counts (5, 3) need a lenstr of at least 15, and a scalar needs 1. No product is below 0, so a
  // negative lenstr is always refused. With an unknown rank the counts were never set, and the
  // test is skipped.
  if (box.ndims >= 0 && lenstr < elements_of(box)) return TL_ERR_STRING_SHORT;
  return TL_OK;
}

}  // namespace

void tlvptc(const int *tlid, const int *varid, const int *start, const int *count,
            const char *string, const int *lenstr, int *rcode) {
  const int id = *tlid, v = *varid - 1;
  Box box;
  // lenstr serves only this test; the counts decide how many characters are written, and a longer
  // string is no error.
  int status = text_box(id, v, start, count, *lenstr, box);
  if (status == TL_OK)
    status = tl_put_vara_text(id, v, box.start_or_null(), box.count_or_null(), string);
  report("TLVPTC", status, rcode);
}

void tlvgtc(const int *tlid, const int *varid, const int *start, const int *count, char *string,
            const int *lenstr, int *rcode) {
  const int id = *tlid, v = *varid - 1;
  Box box;
  int status = text_box(id, v, start, count, *lenstr, box);
  if (status == TL_OK)
    status = tl_get_vara_text(id, v, box.start_or_null(), box.count_or_null(), string);
  // Fortran strings have no terminator and are padded with blanks instead. With lenstr 20 and
  // counts (5, 3), 15 characters are read and the last 5 become blanks. text_box has ensured that
  // filled is not above lenstr, so the subtraction cannot go negative.
  if (status == TL_OK && box.ndims >= 0) {
    const long long filled = elements_of(box);
    std::memset(string + filled, ' ', static_cast<std::size_t>(*lenstr - filled));
  }
  report("TLVGTC", status, rcode);
}

void tlvpgc(const int *tlid, const int *varid, const int *start, const int *count,
            const int *stride, const int *imap, const char *string, int *rcode) {
  const int id = *tlid, v = *varid - 1;
  Box box;
  const std::ptrdiff_t *map = nullptr;
  int status = text_type_of(id, v);
  // A character takes one byte, so the byte map and the element map have the same values. There is
  // no length argument here: counts and map alone determine which characters of string are used.
  if (status == TL_OK) status = mapped_box(id, v, TL_CHAR, start, count, stride, imap, box, map);
  if (status == TL_OK)
    status = tl_put_varm_text(id, v, box.start_or_null(), box.count_or_null(), box.stride_or_null(),
                              map, string);
  report("TLVPGC", status, rcode);
}

void tlvggc(const int *tlid, const int *varid, const int *start, const int *count,
            const int *stride, const int *imap, char *string, int *rcode) {
  const int id = *tlid, v = *varid - 1;
  Box box;
  const std::ptrdiff_t *map = nullptr;
  int status = text_type_of(id, v);
  if (status == TL_OK) status = mapped_box(id, v, TL_CHAR, start, count, stride, imap, box, map);
  if (status == TL_OK)
    status = tl_get_varm_text(id, v, box.start_or_null(), box.count_or_null(), box.stride_or_null(),
                              map, string);
  report("TLVGGC", status, rcode);
}

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

void tlapt(const int *tlid, const int *varid, const char *attname, const int *attype,
           const int *attlen, const void *value, int *rcode) {
  const int id = *tlid, v = *varid - 1;
  // The sign is tested before the cast to size_t, which would turn a negative length into a huge
  // one.
  const int status = *attlen < 0 ? TL_ERR_INVALID_ARG : with_typed_calls(*attype, [&](auto calls) {
    using T = ValueType<decltype(calls)>;
    // attype plays two parts: it selected the typed call and thus the type of the caller's values,
    // and it is also the type stored in the file.
    return calls.put_att(id, v, attname, *attype, static_cast<std::size_t>(*attlen),
                         static_cast<const T *>(value));
  });
  report("TLAPT", status, rcode);
}

void tlaptc(const int *tlid, const int *varid, const char *attname, const int *attype,
            const int *lenstr, const char *string, int *rcode) {
  int status = require_text(*attype);
  // Comes before the cast below for the same reason as in tlapt. All lenstr characters are stored,
  // trailing blanks included.
  if (status == TL_OK && *lenstr < 0) status = TL_ERR_INVALID_ARG;
  if (status == TL_OK)
    status = tl_put_att_text(*tlid, *varid - 1, attname, static_cast<std::size_t>(*lenstr), string);
  report("TLAPTC", status, rcode);
}

void tlainq(const int *tlid, const int *varid, const char *attname, int *attype, int *attlen,
            int *rcode) {
  *rcode = code_of_reported(tlattinq(*tlid, *varid - 1, attname, attype, attlen));
}

void tlagt(const int *tlid, const int *varid, const char *attname, void *value, int *rcode) {
  const int id = *tlid, v = *varid - 1;
  int xtype = TL_NOTYPE;
  // The stored type decides what value must point to. The routine takes no buffer size, so the
  // caller has to learn type and length beforehand, for example from tlainq.
  int status = tl_inq_atttype(id, v, attname, &xtype);
  if (status == TL_OK)
    status = with_typed_calls(xtype, [&](auto calls) {
      using T = ValueType<decltype(calls)>;
      return calls.get_att(id, v, attname, static_cast<T *>(value));
    });
  report("TLAGT", status, rcode);
}

void tlagtc(const int *tlid, const int *varid, const char *attname, char *string, const int *lenstr,
            int *rcode) {
  const int id = *tlid, v = *varid - 1;
  int xtype = TL_NOTYPE;
  std::size_t len = 0;
  // Type and length are fetched together, before any character is copied, because tl_get_att_text
  // is not told how large the buffer is.
  int status = tl_inq_att(id, v, attname, &xtype, &len);
  if (status == TL_OK) status = require_text(xtype);
  // The negative case must be tested first: cast to size_t, such a lenstr would pass as large
  // enough.
  if (status == TL_OK && (*lenstr < 0 || static_cast<std::size_t>(*lenstr) < len))
    status = TL_ERR_STRING_SHORT;
  if (status == TL_OK) status = tl_get_att_text(id, v, attname, string);
  // Pads as tlvgtc does: an attribute of 5 characters in a string of 8 leaves 3 blanks. The test
  // above keeps this unsigned subtraction from wrapping.
  if (status == TL_OK) std::memset(string + len, ' ', static_cast<std::size_t>(*lenstr) - len);
  report("TLAGTC", status, rcode);
}

// Both variable ids are shifted, so either side can be 0 for the global attributes; the dataset
// ids are passed unchanged.
void tlacpy(const int *tlid_in, const int *varid_in, const char *attname, const int *tlid_out,
            const int *varid_out, int *rcode) {
  *rcode = code_of_reported(tlattcopy(*tlid_in, *varid_in - 1, attname, *tlid_out, *varid_out - 1));
}

void tlanam(const int *tlid, const int *varid, const int *attnum, char *attname, int *rcode) {
  *rcode = code_of_reported(tlattname(*tlid, *varid - 1, *attnum - 1, attname));
}

void tlaren(const int *tlid, const int *varid, const char *attname, const char *newname,
            int *rcode) {
  *rcode = code_of_reported(tlattrename(*tlid, *varid - 1, attname, newname));
}

// Later attributes move down by one, so their numbers for tlanam change; a loop that deletes by
// number must allow for that.
void tladel(const int *tlid, const int *varid, const char *attname, int *rcode) {
  *rcode = code_of_reported(tlattdel(*tlid, *varid - 1, attname));
}

void tlpopt(const int *options) {
  // tlopts is accessed here directly and not through a C call, so the routine makes its own Hold,
  // which lasts until the return and covers the assignment.
  const bindings::Hold hold;
  tlopts = *options;
}
void tlgopt(int *options) {
  const bindings::Hold hold;
  *options = tlopts;
}

}  // namespace telvar::fortran::v2
