// Whole-record access, built on inquiries and box transfers of the public
// interface.  Arrays are sized to the dataset: no limit on the number of
// record variables or their dimensions.
#include "legacy/records.h"

#include <climits>
#include <cstddef>

#include "legacy/barrier.h"

namespace telvar::legacy {
namespace {

// Finds the variables whose first dimension is the unlimited one and measures or transfers one
// record of them. dimids_of and dim_sizes_of fetch a variable's shape; inq_record_vars filters ids
// with the first, and record_size_of multiplies the sizes after the record dimension. each_record
// turns a record number into a start and count box, which put_record and get_record pass to a box
// write or read. Nothing is kept between calls, so ids and shapes are inquired afresh each time.
[[nodiscard]] int dimids_of(int tlid, int varid, std::vector<int> &dimids) {
  int ndims = 0;
  TL_RETURN_IF_FAILED(tl_inq_varndims(tlid, varid, &ndims));
  dimids.assign(static_cast<size_t>(ndims), 0);
  return ndims > 0 ? tl_inq_vardimid(tlid, varid, dimids.data()) : TL_OK;
}

[[nodiscard]] int dim_sizes_of(int tlid, const std::vector<int> &dimids,
                               std::vector<size_t> &sizes) {
  sizes.assign(dimids.size(), 0);
  for (size_t i = 0; i < dimids.size(); ++i)
    TL_RETURN_IF_FAILED(tl_inq_dimlen(tlid, dimids[i], &sizes[i]));
  return TL_OK;
}

// Moves record recnum of every record variable with a buffer.
template <class Transfer>
[[nodiscard]] int each_record(int tlid, long recnum, void *const *datap, Transfer &&transfer) {
  if (recnum < 0) return TL_ERR_INDEX_BOUND;
  std::vector<int> ids;
  TL_RETURN_IF_FAILED(inq_record_vars(tlid, ids));
  std::vector<int> dimids;
  std::vector<size_t> count;
  for (size_t i = 0; i < ids.size(); ++i) {
    // The index advances over skipped variables too, so datap stays in step with ids. A null datap
    // skips them all and the call still gives TL_OK.
    if (datap == nullptr || datap[i] == nullptr) continue;
    TL_RETURN_IF_FAILED(dimids_of(tlid, ids[i], dimids));
    TL_RETURN_IF_FAILED(dim_sizes_of(tlid, dimids, count));
    // start[0] exists because inq_record_vars lets no scalar through. For a shape (unlimited, 3,
    // 4) and recnum 5 the box is start {5, 0, 0}, count {1, 3, 4}: 12 values.
    std::vector<size_t> start(count.size(), 0);
    start[0] = static_cast<size_t>(recnum);
    count[0] = 1;
    // A failure ends the loop here; variables already transferred are not rolled back.
    TL_RETURN_IF_FAILED(transfer(ids[i], start.data(), count.data(), datap[i]));
  }
  return TL_OK;
}

}  // namespace

int inq_record_vars(int tlid, std::vector<int> &ids) {
  ids.clear();
  int nvars = 0, unlimited = -1;
  TL_RETURN_IF_FAILED(tl_inq_nvars(tlid, &nvars));
  TL_RETURN_IF_FAILED(tl_inq_unlimdim(tlid, &unlimited));
  if (unlimited == -1) return TL_OK;
  std::vector<int> dimids;
  for (int varid = 0; varid < nvars; ++varid) {
    TL_RETURN_IF_FAILED(dimids_of(tlid, varid, dimids));
    // The empty test must come first, since a scalar has no dimids[0].
    if (!dimids.empty() && dimids[0] == unlimited) ids.push_back(varid);
  }
  return TL_OK;
}

int record_size_of(int tlid, int varid, long &size) {
  size = 0;
  std::vector<int> dimids;
  int unlimited = -1, xtype = TL_NOTYPE;
  TL_RETURN_IF_FAILED(tl_inq_unlimdim(tlid, &unlimited));
  TL_RETURN_IF_FAILED(dimids_of(tlid, varid, dimids));
  if (unlimited == -1 || dimids.empty() || dimids[0] != unlimited) return TL_OK;
  TL_RETURN_IF_FAILED(tl_inq_vartype(tlid, varid, &xtype));
  long bytes = tltypelen(xtype);
  if (bytes < 0) return TL_ERR_BAD_TYPE;
  std::vector<size_t> lengths;
  TL_RETURN_IF_FAILED(dim_sizes_of(tlid, dimids, lengths));
  // Starts at 1 because a record is one step along the first dimension. A TL_DOUBLE variable of
  // shape (unlimited, 3, 4) gives 8 * 3 * 4 = 96.
  for (size_t i = 1; i < lengths.size(); ++i) {
    // The length is compared before the cast, which could otherwise turn it negative; the builtin
    // then catches an overflowing product. size is still 0 on this return.
    if (lengths[i] > static_cast<size_t>(LONG_MAX) ||
        __builtin_mul_overflow(bytes, static_cast<long>(lengths[i]), &bytes))
      return TL_ERR_RANGE;
  }
  size = bytes;
  return TL_OK;
}

int inq_records(int tlid, std::vector<int> &ids, std::vector<long> *sizes) {
  TL_RETURN_IF_FAILED(inq_record_vars(tlid, ids));
  if (sizes == nullptr) return TL_OK;
  sizes->assign(ids.size(), 0);
  for (size_t i = 0; i < ids.size(); ++i)
    TL_RETURN_IF_FAILED(record_size_of(tlid, ids[i], (*sizes)[i]));
  return TL_OK;
}

int put_record(int tlid, long recnum, void *const *datap) {
  return each_record(tlid, recnum, datap,
                     [tlid](int varid, const size_t *start, const size_t *count, void *data) {
                       return tl_put_vara(tlid, varid, start, count, data);
                     });
}

int get_record(int tlid, long recnum, void *const *datap) {
  return each_record(tlid, recnum, datap,
                     [tlid](int varid, const size_t *start, const size_t *count, void *data) {
                       return tl_get_vara(tlid, varid, start, count, data);
                     });
}

}  // namespace telvar::legacy
