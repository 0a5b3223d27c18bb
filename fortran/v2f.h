// The version-2 Fortran routines, behind their generated entries (which
// convert the CHARACTER arguments).  Every routine ends with the return
// code rcode: 0, or the tlerr of the failure it reported through
// tl_advise.  Ids are 1-based, varid 0 names the global attributes, vectors
// are in Fortran order, index maps count bytes.
#pragma once

#include "legacy/barrier.h"

namespace telvar::fortran::v2 {

// Runs the body of entry name and gives its result; an exception becomes a
// reported TL_ERR_NO_MEM (or TL_ERR_UNKNOWN) and the result -1.
template <class Body>
int entry(const char *name, int *rcode, Body &&body) noexcept {
  // The body's int result is kept apart from the status that guarded returns. The wrapper always
  // yields TL_OK, so a nonzero status means that an exception ended the body. Ordinary failures
  // travel through rcode and the result, and are not reported a second time. A subroutine without
  // a result has to be wrapped in a body that returns some int.
  int result = -1;
  const int status = telvar::bindings::guarded([&] {
    result = body();
    return TL_OK;
  });
  if (status == TL_OK) return result;
  // An exception may have struck before the body set rcode, so it is set here. The function is
  // noexcept because no C++ exception may pass into the Fortran caller.
  tl_advise(name, status, "");
  *rcode = tlerr;
  return -1;
}

// An entry called without an argument it needs: TL_ERR_INVALID_ARG,
// reported, and the result -1.
inline int refused(const char *name, int *rcode) {
  tl_advise(name, TL_ERR_INVALID_ARG, "");
  *rcode = tlerr;
  return -1;
}

// Functions: their result, -1 on failure.
int tlcre(const char *path, const int *cmode, int *rcode);
// A mode outside the accepted range is refused before any file is touched, with rcode set to
// TL_ERR_INVALID_ARG.
int tlopn(const char *path, const int *rwmode, int *rcode);
// The result is the new dimension's id, ready to be used in the vdims of tlvdef.
int tlddef(const int *tlid, const char *dimname, const int *dimsize, int *rcode);
int tldid(const int *tlid, const char *dimname, int *rcode);
// vdims holds nvdims ids with the fastest-varying dimension first; nvdims may not exceed
// TL_MAX_VAR_DIMS.
int tlvdef(const int *tlid, const char *varname, const int *datatype, const int *nvdims,
           const int *vdims, int *rcode);
int tlvid(const int *tlid, const char *varname, int *rcode);
// The size is in bytes; an unknown type gives -1 and a nonzero rcode.
int tltlen(const int *datatype, int *rcode);
int tlsfil(const int *tlid, const int *fillmode, int *rcode);

// Subroutines.
void tlclos(const int *tlid, int *rcode);
void tlredf(const int *tlid, int *rcode);
void tlendf(const int *tlid, int *rcode);
void tlsnc(const int *tlid, int *rcode);
void tlabor(const int *tlid, int *rcode);
// recdim is -1 both after a failure and when there is no record dimension, so rcode has to be read
// to tell the two apart.
void tlinq(const int *tlid, int *ndims, int *nvars, int *natts, int *recdim, int *rcode);
// dimsize is written only on success; a length beyond the range of int is TL_ERR_RANGE.
void tldinq(const int *tlid, const int *dimid, char *dimname, int *dimsize, int *rcode);
void tldren(const int *tlid, const int *dimid, const char *dimname, int *rcode);
// On success vdims receives as many entries as the variable has dimensions.
void tlvinq(const int *tlid, const int *varid, char *varname, int *datatype, int *nvdims,
            int *vdims, int *nvatts, int *rcode);
void tlvren(const int *tlid, const int *varid, const char *varname, int *rcode);

// The numeric routines transfer values in the variable's own type without being told it, so the
// caller must match it. A character variable is TL_ERR_CHAR and needs the routine whose name ends
// in c.
void tlvpt1(const int *tlid, const int *varid, const int *mindex, const void *value, int *rcode);
void tlvp1c(const int *tlid, const int *varid, const int *mindex, const char *chval, int *rcode);
void tlvpt(const int *tlid, const int *varid, const int *start, const int *count, const void *value,
           int *rcode);
// lenstr must be at least the product of the counts.
void tlvptc(const int *tlid, const int *varid, const int *start, const int *count,
            const char *string, const int *lenstr, int *rcode);
// If imap(1) is 0 the other entries are ignored and memory is taken to be laid out like the whole
// variable.
void tlvptg(const int *tlid, const int *varid, const int *start, const int *count,
            const int *stride, const int *imap, const void *value, int *rcode);
void tlvpgc(const int *tlid, const int *varid, const int *start, const int *count,
            const int *stride, const int *imap, const char *string, int *rcode);
void tlvgt1(const int *tlid, const int *varid, const int *mindex, void *value, int *rcode);
void tlvg1c(const int *tlid, const int *varid, const int *mindex, char *chval, int *rcode);
void tlvgt(const int *tlid, const int *varid, const int *start, const int *count, void *value,
           int *rcode);
// Positions of string behind the characters read are filled with blanks up to lenstr.
void tlvgtc(const int *tlid, const int *varid, const int *start, const int *count, char *string,
            const int *lenstr, int *rcode);
void tlvgtg(const int *tlid, const int *varid, const int *start, const int *count,
            const int *stride, const int *imap, void *value, int *rcode);
void tlvggc(const int *tlid, const int *varid, const int *start, const int *count,
            const int *stride, const int *imap, char *string, int *rcode);

// A negative attlen is refused, and so is TL_CHAR as attype; text goes through tlaptc.
void tlapt(const int *tlid, const int *varid, const char *attname, const int *attype,
           const int *attlen, const void *value, int *rcode);
void tlaptc(const int *tlid, const int *varid, const char *attname, const int *attype,
            const int *lenstr, const char *string, int *rcode);
void tlainq(const int *tlid, const int *varid, const char *attname, int *attype, int *attlen,
            int *rcode);
// The room needed in value follows from the type and length that tlainq gives.
void tlagt(const int *tlid, const int *varid, const char *attname, void *value, int *rcode);
// A lenstr below the attribute's length fails and copies nothing; a larger one is blank-filled.
void tlagtc(const int *tlid, const int *varid, const char *attname, char *string, const int *lenstr,
            int *rcode);
void tlacpy(const int *tlid_in, const int *varid_in, const char *attname, const int *tlid_out,
            const int *varid_out, int *rcode);
// attnum counts from 1, so the first attribute is 1.
void tlanam(const int *tlid, const int *varid, const int *attnum, char *attname, int *rcode);
void tlaren(const int *tlid, const int *varid, const char *attname, const char *newname,
            int *rcode);
void tladel(const int *tlid, const int *varid, const char *attname, int *rcode);

// The option word tlopts.
void tlpopt(const int *options);
void tlgopt(int *options);

}  // namespace telvar::fortran::v2
