// The argument kinds of the Fortran entries.  A generated entry wraps each
// Fortran argument in the converter of its kind and hands them all to
// invoke(), which
//   1. asks each converter, in argument order, whether it refuses its value
//      (check(): a status), stopping at the first refusal;
//   2. calls the C function with every converter's C value (c());
//   3. lets every converter write its results back (finish(status), given
//      the call's status, or the refusal), keeping the first failure.
#pragma once

#include <climits>
#include <cstddef>
#include <vector>

#include "fortran/tf_strings.h"
#include "fortran/tf_vectors.h"

namespace telvar::fortran {

// Nothing to check and nothing to write back.
struct PlainArg {
  [[nodiscard]] int check() const { return TL_OK; }
  [[nodiscard]] int finish(int status) const { return status; }
};

// INTEGER (or other value) read by the call.
template <class T = int>
struct Value : PlainArg {
  const T *f;
  explicit Value(const T *fortran) : f(fortran) {}
  T c() const { return *f; }
};

// An INTEGER the C function takes as an unsigned value (a filter id):
// negative values are refused, never wrapped.
struct Unsigned {
  const int *f;
  explicit Unsigned(const int *fortran) : f(fortran) {}
  int check() const { return *f < 0 ? TL_ERR_INVALID_ARG : TL_OK; }
  int finish(int status) const { return status; }
  unsigned c() const { return static_cast<unsigned>(*f); }
};

// An INTEGER the C function takes as a 64-bit value (sign-extended).
struct Widened : PlainArg {
  const int *f;
  explicit Widened(const int *fortran) : f(fortran) {}
  long long c() const { return *f; }
};

// A Fortran MPI handle (the communicator and info of the parallel calls):
// passed on as it is by the parallel flavour; the serial library, whose
// parallel calls use none, passes 0 in its place.
struct MpiHandle : PlainArg {
  const int *f;
  explicit MpiHandle(const int *fortran) : f(fortran) {}
#if TELVAR_PARALLEL
  int c() const { return *f; }
#else
  int c() const { return 0; }
#endif
};

// A variable id, dimension id, attribute number, field or member index:
// Fortran counts from 1, and varid 0 names the global attributes (C -1).
struct OneBased : PlainArg {
  const int *f;
  explicit OneBased(const int *fortran) : f(fortran) {}
  int c() const { return *f - 1; }
};

// Anything the call reads or writes at the caller's address as it is:
// values, INTEGER outputs, arrays of type ids.
template <class T>
struct Address : PlainArg {
  T *f;
  explicit Address(T *fortran) : f(fortran) {}
  T *c() const { return f; }
};

// An id the call returns, 1-based in Fortran.  Written on success; with
// minus_one_on_failure a failure writes -1.
struct IdOut {
  int *f;
  bool minus_one_on_failure;
  int id = -1;
  IdOut(int *fortran, bool minus_one) : f(fortran), minus_one_on_failure(minus_one) {}
  [[nodiscard]] int check() const { return TL_OK; }
  int *c() { return &id; }
  [[nodiscard]] int finish(int status) const {
    if (status == TL_OK)
      *f = id + 1;
    else if (minus_one_on_failure)
      *f = -1;
    return status;
  }
};

// The unlimited dimension id: 1-based, -1 when there is none and after a
// failure.
struct UnlimitedOut {
  int *f;
  int id = -1;
  explicit UnlimitedOut(int *fortran) : f(fortran) {}
  [[nodiscard]] int check() const { return TL_OK; }
  int *c() { return &id; }
  [[nodiscard]] int finish(int status) const {
    *f = status == TL_OK && id != -1 ? id + 1 : -1;
    return status;
  }
};

// A length, size or count given as INTEGER: negative values are refused
// with NegativeStatus, never widened into huge sizes.
template <int NegativeStatus>
struct SizeIn : PlainArg {
  const int *f;
  explicit SizeIn(const int *fortran) : f(fortran) {}
  [[nodiscard]] int check() const { return *f < 0 ? NegativeStatus : TL_OK; }
  std::size_t c() const { return static_cast<std::size_t>(*f); }
};
using DimLength = SizeIn<TL_ERR_DIM_SIZE>;
using Count = SizeIn<TL_ERR_INVALID_ARG>;

// An alignment of tl__enddef: -1 stands for TL_ALIGN_TO_CHUNK, as it does
// in C; other negative values are refused.
struct Alignment : PlainArg {
  const int *f;
  explicit Alignment(const int *fortran) : f(fortran) {}
  [[nodiscard]] int check() const { return *f < -1 ? TL_ERR_INVALID_ARG : TL_OK; }
  std::size_t c() const { return *f == -1 ? TL_ALIGN_TO_CHUNK : static_cast<std::size_t>(*f); }
};

// A size the call returns into an INTEGER.  Written on success; a value
// beyond INTEGER's range is TL_ERR_RANGE and leaves the variable alone.
struct SizeOut {
  int *f;
  std::size_t value = 0;
  explicit SizeOut(int *fortran) : f(fortran) {}
  [[nodiscard]] int check() const { return TL_OK; }
  std::size_t *c() { return &value; }
  [[nodiscard]] int finish(int status) const {
    if (status != TL_OK) return status;
    if (value > static_cast<std::size_t>(INT_MAX)) return TL_ERR_RANGE;
    *f = static_cast<int>(value);
    return status;
  }
};

// A size read and returned (the I/O block-size hints).
struct SizeInOut : SizeOut {
  explicit SizeInOut(int *fortran) : SizeOut(fortran) {}
  [[nodiscard]] int check() {
    if (*f < 0) return TL_ERR_INVALID_ARG;
    value = static_cast<std::size_t>(*f);
    return TL_OK;
  }
};

// CHARACTER text the call reads.
struct InString : PlainArg {
  tf_in_string text;
  InString(const char *fortran, tf_len len) : text(fortran, len) {}
  const char *c() const { return text.c(); }
};

// CHARACTER text the call writes (a name: TL_MAX_NAME + 1 bytes of room).
struct OutString {
  tf_out_string text;
  OutString(char *fortran, tf_len len) : text(fortran, len) {}
  [[nodiscard]] int check() const { return TL_OK; }
  char *c() { return text.c(); }
  [[nodiscard]] int finish(int status) {
    text.copy_back();
    return status;
  }
};

// A CHARACTER variable handed on with its length, for the entries that
// size their transfer by it.
struct Chars {
  char *text;
  tf_len len;
};
struct CharsArg : PlainArg {
  Chars chars;
  CharsArg(char *fortran, tf_len len) : chars{fortran, len} {}
  Chars c() const { return chars; }
};

// ---------------------------------------------------------------------------
// Per-dimension vectors of a variable, converted for its rank.  When the
// rank cannot be found the C call gets a null vector and reports the bad
// id itself.
// ---------------------------------------------------------------------------

template <class T, int (*Convert)(int, const int *, T *)>
struct VectorIn : PlainArg {
  const int *f;
  int tlid, varid;
  DimVector<T> converted;
  const T *vector = nullptr;
  VectorIn(const int *fortran, int tlid_, int varid_) : f(fortran), tlid(tlid_), varid(varid_) {}
  [[nodiscard]] int check() {
    int n = 0;
    const int status = variable_rank(tlid, varid, n);
    if (status == TL_ERR_MAX_DIMS) return status;
    if (status != TL_OK) return TL_OK;
    TL_RETURN_IF_FAILED(Convert(n, f, converted.data()));
    vector = converted.data();
    return TL_OK;
  }
  const T *c() const { return vector; }
};

[[nodiscard]] inline int offsets_or_refuse(int n, const int *fortran, std::ptrdiff_t *c) {
  offsets_to_c(n, fortran, c);
  return TL_OK;
}
[[nodiscard]] inline int reversed_ints(int n, const int *fortran, int *c) {
  reverse_order(n, fortran, c);
  return TL_OK;
}

using Coords = VectorIn<std::size_t, coords_to_c>;
using Counts = VectorIn<std::size_t, counts_to_c>;
using Strides = VectorIn<std::ptrdiff_t, offsets_or_refuse>;
using Maps = Strides;
using ChunksIn = VectorIn<int, reversed_ints>;

// A vector the call writes for a variable: converted back after success
// for the variable's rank.
template <void (*Convert)(int, const int *, int *)>
struct VectorOut {
  int *f;
  int tlid, varid;
  DimVector<int> c_vector{};
  VectorOut(int *fortran, int tlid_, int varid_) : f(fortran), tlid(tlid_), varid(varid_) {}
  [[nodiscard]] int check() const { return TL_OK; }
  int *c() { return c_vector.data(); }
  [[nodiscard]] int finish(int status) const {
    if (status != TL_OK) return status;
    int n = 0;
    TL_RETURN_IF_FAILED(variable_rank(tlid, varid, n));
    Convert(n, c_vector.data(), f);
    return status;
  }
};
using DimidsOut = VectorOut<dimids_to_fortran>;
using ChunksOut = VectorOut<reverse_order>;

// Dimension ids of a variable being defined: ndims is given.  More than
// TL_MAX_VAR_DIMS are refused before anything is copied; a negative count
// is left to the C call.
struct DimidsIn : PlainArg {
  const int *f;
  int ndims;
  DimVector<int> converted;
  DimidsIn(const int *fortran, int ndims_) : f(fortran), ndims(ndims_) {}
  [[nodiscard]] int check() {
    if (ndims > TL_MAX_VAR_DIMS) return TL_ERR_MAX_DIMS;
    if (ndims > 0) dimids_to_c(ndims, f, converted.data());
    return TL_OK;
  }
  const int *c() const { return converted.data(); }
};

// The dimension sizes of an array field being inserted: ndims given, at
// least 1, reversed into C order.
struct FieldSizesIn : PlainArg {
  const int *f;
  int ndims;
  std::vector<int> converted;
  FieldSizesIn(const int *fortran, int ndims_) : f(fortran), ndims(ndims_) {}
  [[nodiscard]] int check() {
    if (ndims < 1) return TL_ERR_INVALID_ARG;
    if (ndims > TL_MAX_VAR_DIMS) return TL_ERR_MAX_DIMS;
    converted.resize(static_cast<std::size_t>(ndims));
    reverse_order(ndims, f, converted.data());
    return TL_OK;
  }
  const int *c() const { return converted.data(); }
};

// The dimension sizes of a compound field, written by the call into the
// caller's array and reversed there for the field's rank.
struct FieldSizesOut {
  int *f;
  int tlid, xtype, fieldid;
  FieldSizesOut(int *fortran, int tlid_, int xtype_, int fieldid_)
      : f(fortran), tlid(tlid_), xtype(xtype_), fieldid(fieldid_) {}
  [[nodiscard]] int check() const { return TL_OK; }
  int *c() const { return f; }
  [[nodiscard]] int finish(int status) const {
    if (status != TL_OK) return status;
    int n = 0;
    TL_RETURN_IF_FAILED(tl_inq_compound_fieldndims(tlid, xtype, fieldid, &n));
    reverse_order(n, f, f);
    return status;
  }
};

// ---------------------------------------------------------------------------

// Runs one entry: checks, the call, the results (see the top of the file).
template <class Call, class... Args>
[[nodiscard]] int invoke(Call &&call, Args &...args) {
  int status = TL_OK;
  ((status = status == TL_OK ? args.check() : status), ...);
  if (status == TL_OK) status = call(args.c()...);
  int result = status;
  const auto keep_first_failure = [&result](int finished) {
    if (result == TL_OK) result = finished;
  };
  (keep_first_failure(args.finish(status)), ...);
  return result;
}

}  // namespace telvar::fortran
