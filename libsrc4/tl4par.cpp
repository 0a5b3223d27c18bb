// The parallel side of the enhanced engine (tl4par.h).  Built into the
// parallel flavour only.
#include "libsrc4/tl4par.h"

#include <algorithm>
#include <cstring>

namespace telvar::par {

class Comm {
 public:
  MPI_Comm comm = MPI_COMM_NULL;
  MPI_Info info = MPI_INFO_NULL;
  int rank = 0;

  Comm() = default;
  Comm(const Comm &) = delete;
  Comm &operator=(const Comm &) = delete;
  ~Comm() {
    // After MPI_Finalize nothing of MPI may be called, not even a free.
    int finalised = 0;
    MPI_Finalized(&finalised);
    if (finalised) return;
    if (info != MPI_INFO_NULL) MPI_Info_free(&info);
    if (comm != MPI_COMM_NULL) MPI_Comm_free(&comm);
  }
};

void CommDeleter::operator()(Comm *comm) const noexcept { delete comm; }

bool mpi_running() {
  int initialised = 0, finalised = 0;
  MPI_Initialized(&initialised);
  MPI_Finalized(&finalised);
  return initialised && !finalised;
}

int usable(const tl4_parallel_args &args) {
  if (!mpi_running()) return TL_ERR_PAR_INIT;
  const MPI_Comm given = MPI_Comm_f2c(static_cast<MPI_Fint>(args.comm));
  if (given == MPI_COMM_NULL) return TL_ERR_PAR_INIT;
#ifdef OPEN_MPI
  // OpenMPI gives a null pointer for a Fortran handle that names nothing;
  // any use of it would end the job.
  if (given == nullptr || MPI_Info_f2c(static_cast<MPI_Fint>(args.info)) == nullptr)
    return TL_ERR_PAR_INIT;
#endif
  return TL_OK;
}

int open_comm(const tl4_parallel_args &args, CommPtr *out) {
  TL_TRY(usable(args));
  const MPI_Comm given = MPI_Comm_f2c(static_cast<MPI_Fint>(args.comm));
  const MPI_Info info = MPI_Info_f2c(static_cast<MPI_Fint>(args.info));
  CommPtr comm(new Comm);
  if (MPI_Comm_dup(given, &comm->comm) != MPI_SUCCESS) return TL_ERR_PAR_INIT;
  // A failing reduction is reported as a status, never by ending the job.
  MPI_Comm_set_errhandler(comm->comm, MPI_ERRORS_RETURN);
  if (info != MPI_INFO_NULL && MPI_Info_dup(info, &comm->info) != MPI_SUCCESS)
    return TL_ERR_PAR_INIT;
  if (MPI_Comm_rank(comm->comm, &comm->rank) != MPI_SUCCESS) return TL_ERR_PAR_INIT;
  *out = std::move(comm);
  return TL_OK;
}

int rank(const Comm &comm) { return comm.rank; }
MPI_Comm mpi_comm(const Comm &comm) { return comm.comm; }
MPI_Info mpi_info(const Comm &comm) { return comm.info; }

Digest &Digest::bytes(const void *data, std::size_t size) {
  const auto *p = static_cast<const unsigned char *>(data);
  for (std::size_t i = 0; i < size; ++i) {
    value_ ^= p[i];
    value_ *= 1099511628211u;
  }
  return *this;
}

// A vote is two reductions by the maximum.  The first has the same size
// in every call, so that processes in different calls never reduce arrays
// of different lengths: whether each failed, the digest as itself and as
// its complement (whose maximum is the complement of the minimum), whether
// each is ending.  Only when it agreed do the maxima follow, their number
// then being the same everywhere (the digest covers what sets it).
Outcome vote(const Comm &comm, Vote &v) {
  enum { kFailed, kDigest, kComplement, kNotEnding, kAborting, kFields };
  std::uint64_t mine[kFields] = {v.status != TL_OK, v.digest, ~v.digest, !v.ending, v.aborting};
  std::uint64_t all[kFields] = {};
  Outcome o;
  if (MPI_Allreduce(mine, all, kFields, MPI_UINT64_T, MPI_MAX, comm.comm) != MPI_SUCCESS) {
    o.status = v.status != TL_OK ? v.status : TL_ERR_PAR_MISMATCH;
    o.all_ending = false;
    return o;
  }
  const bool agreed = all[kFailed] == 0 && all[kDigest] == ~all[kComplement];
  o.status = v.status != TL_OK ? v.status : agreed ? TL_OK : TL_ERR_PAR_MISMATCH;
  o.all_ending = all[kNotEnding] == 0;
  o.any_aborting = all[kAborting] != 0;
  if (!agreed || v.maxima.empty()) return o;
  std::vector<std::uint64_t> maxima(v.maxima.size());
  if (MPI_Allreduce(v.maxima.data(), maxima.data(), static_cast<int>(maxima.size()), MPI_UINT64_T,
                    MPI_MAX, comm.comm) != MPI_SUCCESS)
    o.status = TL_ERR_PAR_MISMATCH;
  v.maxima = std::move(maxima);
  return o;
}

int agree(const Comm &comm, int status, const Digest &digest) {
  Vote v;
  v.status = status;
  v.digest = digest.value();
  return vote(comm, v).status;
}

}  // namespace telvar::par
