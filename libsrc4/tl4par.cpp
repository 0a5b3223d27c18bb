// The parallel side of the enhanced engine (tl4par.h).  Built into the
// parallel flavour only.
#include "libsrc4/tl4par.h"

#include <algorithm>
#include <cstring>

#include "libsrc/common/atomic_types.h"
#include "libsrc4/tl4internal.h"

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

// ---------------------------------------------------------------------------
// The digest of a file's definitions
// ---------------------------------------------------------------------------

namespace {

// Values as they would be written: numbers by their bytes, strings by their
// text; values of user-defined types that point to more (variable-length
// parts) by their count only.
void fold_values(Digest &d, const tl4_file &file, const tl4_values &values) {
  d.add(static_cast<std::uint64_t>(values.xtype)).add(values.count);
  if (values.xtype == TL_STRING) {
    const auto *texts = static_cast<const char *const *>(values.data());
    for (std::size_t i = 0; i < values.count; ++i)
      d.add(std::string_view(texts[i] ? texts[i] : ""));
    return;
  }
  if (values.xtype > TL_LAST_ATOMIC && tl4_has_nested(file, values.xtype)) return;
  d.bytes(values.data(), values.bytes.size());
}

void fold_atts(Digest &d, const tl4_file &file, const tl4_att_list &atts) {
  d.add(atts.size());
  for (const auto &att : atts.items()) {
    d.add(att->name).add(static_cast<std::uint64_t>(att->xtype)).add(att->len);
    fold_values(d, file, att->value);
  }
}

void fold_type(Digest &d, const tl4_type &type) {
  d.add(type.name).add(static_cast<std::uint64_t>(type.tl_typeid));
  d.add(static_cast<std::uint64_t>(type.type_class)).add(type.size);
  d.add(static_cast<std::uint64_t>(type.base_type)).add(type.fields.size());
  for (const tl4_field &f : type.fields) {
    d.add(f.name).add(f.offset).add(static_cast<std::uint64_t>(f.tl_typeid));
    for (int len : f.dim_size) d.add(static_cast<std::uint64_t>(len));
  }
  d.add(type.members.size());
  for (const tl4_enum_member &m : type.members) d.add(m.name).bytes(m.value.data(), m.value.size());
}

void fold_var(Digest &d, const tl4_file &file, const tl4_var &var) {
  d.add(var.name).add(static_cast<std::uint64_t>(var.xtype));
  d.add(static_cast<std::uint64_t>(var.ndims));
  for (int id : var.dimids) d.add(static_cast<std::uint64_t>(id));
  d.add(var.no_fill).add(var.contiguous).add(var.deflate);
  d.add(static_cast<std::uint64_t>(var.deflate_level)).add(var.shuffle).add(var.fletcher32);
  d.add(static_cast<std::uint64_t>(var.szip_options_mask));
  d.add(static_cast<std::uint64_t>(var.szip_pixels_per_block));
  d.add(static_cast<std::uint64_t>(var.endianness));
  for (std::size_t chunk : var.chunksizes) d.add(chunk);
  d.add(var.other_filters.size());
  for (const hdf::Filter &f : var.other_filters) {
    d.add(f.id).add(f.flags).add(f.params.size());
    d.bytes(f.params.data(), f.params.size() * sizeof(unsigned));
  }
  fold_values(d, file, var.fill_value);
  fold_atts(d, file, var.att);
}

void fold_group(Digest &d, const tl4_file &file, const tl4_group &grp) {
  d.add(grp.name).add(static_cast<std::uint64_t>(grp.grp_id));
  d.add(grp.types.size());
  for (const auto &type : grp.types) fold_type(d, *type);
  d.add(grp.dims.size());
  for (const auto &dim : grp.dims)
    d.add(dim->name).add(static_cast<std::uint64_t>(dim->dimid)).add(dim->len).add(dim->unlimited);
  d.add(grp.vars.size());
  for (const auto &var : grp.vars) fold_var(d, file, *var);
  fold_atts(d, file, grp.att);
  d.add(grp.children.size());
  for (const auto &child : grp.children) fold_group(d, file, *child);
}

}  // namespace

std::uint64_t definitions_digest(const tl4_file &file) {
  Digest d(Call::write_out);
  d.add(file.in_define_mode());
  fold_group(d, file, *file.root_grp);
  return d.value();
}

}  // namespace telvar::par
