// The version-2 C interface, built only on the current public interface.
//
// Every call forwards to one current call and turns its status into the old
// convention: a useful value on success, -1 on failure, with the failure
// reported through tl_advise under the call's own name.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "legacy/barrier.h"
#include "legacy/records.h"

using telvar::bindings::guarded;
using telvar::bindings::Hold;

// Runs each old call's work as a lambda through v2_call, which holds the process-wide lock, turns
// exceptions into statuses through guarded, and returns the value the lambda set or -1. Failures
// reach tl_advise, which stores the status in tlerr and prints or exits as tlopts directs. Nothing
// here resets tlerr on success, so it is meaningful only after a call has returned -1. The record
// calls take their loops from telvar::legacy, whose size calculation comes back to tltypelen.
int tlerr = 0;
// Option bits read by tl_advise: TL_VERBOSE prints the message, TL_FATAL ends the process. With
// the initial 0 a failure shows only in the -1 and in tlerr.
int tlopts = 0;

// Records the error before looking at the options, so tlerr is set even when nothing is printed.
// An err of 0 makes the call a plain message: it stores 0, adds no status text and does not exit.
TL_PUBLIC void tl_advise(const char *routine_name, int err, const char *fmt, ...) {
  const Hold hold;
  // Library statuses are negative and kept as they are; a positive err, such as an errno value, is
  // folded into TL_ERR_SYSTEM. The text printed below still comes from the original err.
  tlerr = err <= 0 ? err : TL_ERR_SYSTEM;
  if (tlopts & TL_VERBOSE) {
    std::fprintf(stderr, "%s: ", routine_name ? routine_name : "(null)");
    if (fmt) {
      va_list args;
      va_start(args, fmt);
      std::vfprintf(stderr, fmt, args);
      va_end(args);
    }
    if (err != 0) std::fprintf(stderr, ": %s", tl_strerror(err));
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  // The exit status is the option word itself. std::exit does not unwind the stack, so hold is not
  // released before the exit handlers run.
  if ((tlopts & TL_FATAL) && err != 0) std::exit(tlopts);
}

// Sizes in the external form, fixed here and not taken from sizeof. The -1 for other types is what
// record_size_of turns into TL_ERR_BAD_TYPE, so it must stay negative.
TL_PUBLIC int tltypelen(int xtype) {
  switch (xtype) {
    case TL_BYTE:
    case TL_CHAR:
      return 1;
    case TL_SHORT:
      return 2;
    case TL_INT:
    case TL_FLOAT:
      return 4;
    case TL_DOUBLE:
      return 8;
    default:
      return -1;
  }
}

namespace {

// A name as the messages print it: a null one is shown as "(null)" rather
// than handed to printf.
const char *printable(const char *text) { return text ? text : "(null)"; }

// Runs body(result), which returns a status and may set the result (0 when
// it does not).  Success gives the result; a failure is reported through
// report(routine, status) and gives -1.  The call and its report are one
// exported call: under the lock together.
template <class Body, class Report>
[[nodiscard]] int v2_call(const char *routine, Body &&body, Report &&report) {
  // Taken outside guarded, which takes the lock again, so that no other thread's call can change
  // tlerr between the failure and its report.
  const Hold hold;
  // Bodies that leave this alone make their call return 0 on success, as tlclose does.
  int result = 0;
  const int status = guarded([&] { return body(result); });
  // The result is dropped on failure, which is why bodies may set it before making the library
  // call.
  if (status == TL_OK) return result;
  report(routine, status);
  return -1;
}

// The common case: failures are reported with the message "tlid %d".
template <class Body>
[[nodiscard]] int tlid_call(const char *routine, int tlid, Body &&body) {
  return v2_call(routine, body, [tlid](const char *name, int status) {
    tl_advise(name, status, "tlid %d", tlid);
  });
}

// Version-2 vectors are long, of the width of size_t and ptrdiff_t; the
// library reads them as the unsigned or signed type of that width, which
// may alias long.
static_assert(sizeof(long) == sizeof(size_t) && sizeof(long) == sizeof(ptrdiff_t));
// The cast copies and checks nothing: a null vector stays null, and an element of -1 is read as
// the largest size_t.
const size_t *as_sizes(const long *v) { return reinterpret_cast<const size_t *>(v); }
// Used for strides and index maps, whose elements keep their sign.
const ptrdiff_t *as_offsets(const long *v) { return reinterpret_cast<const ptrdiff_t *>(v); }

// For the two calls that have no dataset id yet, so the path identifies the failure in the
// message.
template <class Body>
[[nodiscard]] int path_call(const char *routine, const char *path, Body &&body) {
  return v2_call(routine, body, [path](const char *name, int status) {
    tl_advise(name, status, "filename \"%s\"", printable(path));
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// Datasets
// ---------------------------------------------------------------------------

TL_PUBLIC int tlcreate(const char *path, int cmode) {
  // The lambda's tlid is v2_call's result variable, so the id that tl_create stores becomes the
  // return value.
  return path_call("tlcreate", path, [&](int &tlid) { return tl_create(path, cmode, &tlid); });
}
TL_PUBLIC int tlopen(const char *path, int mode) {
  return path_call("tlopen", path, [&](int &tlid) { return tl_open(path, mode, &tlid); });
}
TL_PUBLIC int tlredef(int tlid) {
  return tlid_call("tlredef", tlid, [&](int &) { return tl_redef(tlid); });
}
TL_PUBLIC int tlendef(int tlid) {
  return tlid_call("tlendef", tlid, [&](int &) { return tl_enddef(tlid); });
}
TL_PUBLIC int tlclose(int tlid) {
  return tlid_call("tlclose", tlid, [&](int &) { return tl_close(tlid); });
}
TL_PUBLIC int tlinquire(int tlid, int *ndims, int *nvars, int *natts, int *recdim) {
  return tlid_call("tlinquire", tlid, [&](int &result) {
    // Success returns the dataset id itself, so a caller must test for -1 and not for nonzero.
    result = tlid;
    return tl_inq(tlid, ndims, nvars, natts, recdim);
  });
}
TL_PUBLIC int tlsync(int tlid) {
  return tlid_call("tlsync", tlid, [&](int &) { return tl_sync(tlid); });
}
TL_PUBLIC int tlabort(int tlid) {
  return tlid_call("tlabort", tlid, [&](int &) { return tl_abort(tlid); });
}
TL_PUBLIC int tlsetfill(int tlid, int fillmode) {
  // The value that tl_set_fill stores through its last argument becomes the return value, in place
  // of the usual 0.
  return tlid_call("tlsetfill", tlid,
                   [&](int &old_mode) { return tl_set_fill(tlid, fillmode, &old_mode); });
}

// ---------------------------------------------------------------------------
// Dimensions
// ---------------------------------------------------------------------------

TL_PUBLIC int tldimdef(int tlid, const char *name, long length) {
  return tlid_call("tldimdef", tlid, [&](int &dimid) {
    // Checked before the cast, which would turn -1 into a huge size. A length of 0 passes on to
    // tl_def_dim.
    if (length < 0) return TL_ERR_DIM_SIZE;
    return tl_def_dim(tlid, name, static_cast<size_t>(length), &dimid);
  });
}
TL_PUBLIC int tldimid(int tlid, const char *name) {
  return tlid_call("tldimid", tlid, [&](int &dimid) { return tl_inq_dimid(tlid, name, &dimid); });
}
TL_PUBLIC int tldiminq(int tlid, int dimid, char *name, long *length) {
  return tlid_call("tldiminq", tlid, [&](int &result) {
    // The library writes a size_t, so it goes through a local; the caller's length may be null and
    // is written only on success.
    size_t len = 0;
    TL_RETURN_IF_FAILED(tl_inq_dim(tlid, dimid, name, &len));
    if (length) *length = static_cast<long>(len);
    result = dimid;
    return TL_OK;
  });
}
TL_PUBLIC int tldimrename(int tlid, int dimid, const char *name) {
  return tlid_call("tldimrename", tlid, [&](int &result) {
    result = dimid;
    return tl_rename_dim(tlid, dimid, name);
  });
}

// ---------------------------------------------------------------------------
// Variables
// ---------------------------------------------------------------------------

TL_PUBLIC int tlvardef(int tlid, const char *name, int xtype, int ndims, const int *dimids) {
  // The new variable's id is written straight into the result and returned.
  return tlid_call("tlvardef", tlid, [&](int &varid) {
    return tl_def_var(tlid, name, xtype, ndims, dimids, &varid);
  });
}
TL_PUBLIC int tlvarid(int tlid, const char *name) {
  return tlid_call("tlvarid", tlid, [&](int &varid) { return tl_inq_varid(tlid, name, &varid); });
}
TL_PUBLIC int tlvarinq(int tlid, int varid, char *name, int *xtypep, int *ndimsp, int *dimids,
                       int *nattsp) {
  return tlid_call("tlvarinq", tlid, [&](int &result) {
    // As with the other calls on an existing variable or dimension, success gives back the id
    // passed in, which can be 0.
    result = varid;
    return tl_inq_var(tlid, varid, name, xtypep, ndimsp, dimids, nattsp);
  });
}
TL_PUBLIC int tlvarrename(int tlid, int varid, const char *name) {
  return tlid_call("tlvarrename", tlid, [&](int &result) {
    result = varid;
    return tl_rename_var(tlid, varid, name);
  });
}

TL_PUBLIC int tlvarput1(int tlid, int varid, const long *index, const void *value) {
  // The index goes to the library in place, one element for each dimension of the variable;
  // success returns 0.
  return tlid_call("tlvarput1", tlid,
                   [&](int &) { return tl_put_var1(tlid, varid, as_sizes(index), value); });
}
TL_PUBLIC int tlvarget1(int tlid, int varid, const long *index, void *value) {
  return tlid_call("tlvarget1", tlid,
                   [&](int &) { return tl_get_var1(tlid, varid, as_sizes(index), value); });
}
TL_PUBLIC int tlvarput(int tlid, int varid, const long *start, const long *count,
                       const void *values) {
  return tlid_call("tlvarput", tlid, [&](int &) {
    return tl_put_vara(tlid, varid, as_sizes(start), as_sizes(count), values);
  });
}
TL_PUBLIC int tlvarget(int tlid, int varid, const long *start, const long *count, void *values) {
  // Calls v2_call directly because its message names the variable as well as the dataset.
  return v2_call(
      "tlvarget",
      [&](int &) { return tl_get_vara(tlid, varid, as_sizes(start), as_sizes(count), values); },
      [&](const char *name, int status) {
        tl_advise(name, status, "tlid %d; varid %d", tlid, varid);
      });
}
TL_PUBLIC int tlvarputs(int tlid, int varid, const long *start, const long *count,
                        const long *stride, const void *values) {
  // Without a stride this is a plain box write. The forwarded call does its own reporting, so a
  // failure then appears under the name tlvarput.
  if (stride == nullptr) return tlvarput(tlid, varid, start, count, values);
  return tlid_call("tlvarputs", tlid, [&](int &) {
    return tl_put_vars(tlid, varid, as_sizes(start), as_sizes(count), as_offsets(stride), values);
  });
}
TL_PUBLIC int tlvargets(int tlid, int varid, const long *start, const long *count,
                        const long *stride, void *values) {
  // The same fallback for reads; a failure is then reported as tlvarget, with that call's longer
  // message.
  if (stride == nullptr) return tlvarget(tlid, varid, start, count, values);
  return tlid_call("tlvargets", tlid, [&](int &) {
    return tl_get_vars(tlid, varid, as_sizes(start), as_sizes(count), as_offsets(stride), values);
  });
}
TL_PUBLIC int tlvarputg(int tlid, int varid, const long *start, const long *count,
                        const long *stride, const long *imap, const void *values) {
  // Fallbacks chain: with imap and stride both null the call passes through tlvarputs to tlvarput.
  // With only stride null it goes on to tl_put_varm, which receives the null stride.
  if (imap == nullptr) return tlvarputs(tlid, varid, start, count, stride, values);
  return tlid_call("tlvarputg", tlid, [&](int &) {
    return tl_put_varm(tlid, varid, as_sizes(start), as_sizes(count), as_offsets(stride),
                       as_offsets(imap), values);
  });
}
TL_PUBLIC int tlvargetg(int tlid, int varid, const long *start, const long *count,
                        const long *stride, const long *imap, void *values) {
  // Null imap and stride fall back in the same steps on the read side, through tlvargets to
  // tlvarget.
  if (imap == nullptr) return tlvargets(tlid, varid, start, count, stride, values);
  return tlid_call("tlvargetg", tlid, [&](int &) {
    return tl_get_varm(tlid, varid, as_sizes(start), as_sizes(count), as_offsets(stride),
                       as_offsets(imap), values);
  });
}

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

TL_PUBLIC int tlattput(int tlid, int varid, const char *name, int xtype, long len,
                       const void *values) {
  return tlid_call("tlattput", tlid, [&](int &) {
    // Rejected before the cast to size_t, where a negative length would become a very large one.
    // Zero is passed on.
    if (len < 0) return TL_ERR_INVALID_ARG;
    return tl_put_att(tlid, varid, name, xtype, static_cast<size_t>(len), values);
  });
}
TL_PUBLIC int tlattinq(int tlid, int varid, const char *name, int *xtypep, int *lenp) {
  return v2_call(
      "tlattinq",
      [&](int &result) {
        size_t len = 0;
        TL_RETURN_IF_FAILED(tl_inq_att(tlid, varid, name, xtypep, &len));
        // The old interface returns the length as an int. The test comes before the write, so
        // *lenp is untouched when the length does not fit, though the type may already have been
        // stored through xtypep.
        if (len > static_cast<size_t>(INT_MAX)) return TL_ERR_RANGE;
        if (lenp) *lenp = static_cast<int>(len);
        // An attribute is found by name and has no id to return here, so success is reported as 1.
        result = 1;
        return TL_OK;
      },
      [&](const char *routine, int status) {
        tl_advise(routine, status, "tlid %d; varid %d; attname \"%s\"", tlid, varid,
                  printable(name));
      });
}
TL_PUBLIC int tlattget(int tlid, int varid, const char *name, void *values) {
  return tlid_call("tlattget", tlid, [&](int &result) {
    // Set ahead of the call; it counts only if tl_get_att succeeds.
    result = 1;
    return tl_get_att(tlid, varid, name, values);
  });
}
TL_PUBLIC int tlattcopy(int tlid_in, int varid_in, const char *name, int tlid_out, int varid_out) {
  // Two datasets are involved, so the message gives the attribute name rather than either id.
  // Success returns 0, unlike the 1 of tlattget, tlattrename and tlattdel.
  return v2_call(
      "tlattcopy", [&](int &) { return tl_copy_att(tlid_in, varid_in, name, tlid_out, varid_out); },
      [&](const char *routine, int status) { tl_advise(routine, status, "%s", printable(name)); });
}
TL_PUBLIC int tlattname(int tlid, int varid, int attnum, char *name) {
  return tlid_call("tlattname", tlid, [&](int &result) {
    // Returns the attribute number it was given, which may be 0.
    result = attnum;
    return tl_inq_attname(tlid, varid, attnum, name);
  });
}
TL_PUBLIC int tlattrename(int tlid, int varid, const char *name, const char *newname) {
  return tlid_call("tlattrename", tlid, [&](int &result) {
    result = 1;
    return tl_rename_att(tlid, varid, name, newname);
  });
}
TL_PUBLIC int tlattdel(int tlid, int varid, const char *name) {
  return tlid_call("tlattdel", tlid, [&](int &result) {
    result = 1;
    return tl_del_att(tlid, varid, name);
  });
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

TL_PUBLIC int tlrecinq(int tlid, int *nrecvars, int *recvarids, long *recsizes) {
  // Any output pointer may be null, so a caller can ask for the count first and then size its
  // arrays. Both arrays need room for that many entries.
  return tlid_call("tlrecinq", tlid, [&](int &result) {
    std::vector<int> ids;
    std::vector<long> sizes;
    // Sizes are worked out only when asked for, so a variable whose type has no classic size fails
    // the call only if recsizes is given. The caller's arrays are written after this succeeds,
    // never in part.
    TL_RETURN_IF_FAILED(telvar::legacy::inq_records(tlid, ids, recsizes ? &sizes : nullptr));
    for (size_t i = 0; i < ids.size(); ++i) {
      // Entries are packed: if variables 1 and 3 of a dataset are its record variables, recvarids
      // becomes {1, 3} and the call returns 2.
      if (recvarids) recvarids[i] = ids[i];
      if (recsizes) recsizes[i] = sizes[i];
    }
    result = static_cast<int>(ids.size());
    if (nrecvars) *nrecvars = result;
    return TL_OK;
  });
}
// datap follows the order of tlrecinq's recvarids, not the variable ids: with record variables 1
// and 3, datap[1] receives the data of variable 3.
TL_PUBLIC int tlrecget(int tlid, long recnum, void *const *datap) {
  return tlid_call("tlrecget", tlid,
                   [&](int &) { return telvar::legacy::get_record(tlid, recnum, datap); });
}
// Takes datap in the same order as tlrecget. A failure part way gives one report and -1, with the
// variables before it already written.
TL_PUBLIC int tlrecput(int tlid, long recnum, void *const *datap) {
  return tlid_call("tlrecput", tlid,
                   [&](int &) { return telvar::legacy::put_record(tlid, recnum, datap); });
}
