// Whole records of a dataset: one record of every variable whose first
// dimension is the unlimited one.  The version-2 record calls are built on
// these; each routine returns a status.
#pragma once

#include <vector>

namespace telvar::legacy {

// The ids of the record variables, in id order (none without an unlimited
// dimension).
[[nodiscard]] int inq_record_vars(int tlid, std::vector<int> &ids);

// The bytes of one record of variable varid in external form (0 for a
// variable that is not a record variable).  TL_ERR_BAD_TYPE for a type
// without a classic size, TL_ERR_RANGE when the size exceeds a long.
[[nodiscard]] int record_size_of(int tlid, int varid, long &size);

// The record variables and, when sizes is not null, their record sizes.
[[nodiscard]] int inq_records(int tlid, std::vector<int> &ids, std::vector<long> *sizes);

// Record recnum of each record variable from or to datap[i] (i counting
// the record variables); a null datap[i] skips that variable.  A negative
// record number is TL_ERR_INDEX_BOUND.
[[nodiscard]] int put_record(int tlid, long recnum, void *const *datap);
[[nodiscard]] int get_record(int tlid, long recnum, void *const *datap);

}  // namespace telvar::legacy
