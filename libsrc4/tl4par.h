// The parallel side of the enhanced engine: the communicator of a file
// opened for parallel access, and the votes its processes take before
// each collective HDF5 call.
//
// HDF5 requires every process of a parallel file to make its collective
// calls (definitions written out, attribute writes, renames, growing a
// dataset, collective transfers, flush and close) together, in the same
// order and with the same arguments; a process that skips one, or makes it
// with other arguments, hangs the others or writes a corrupt file.  So
// before each such call the processes vote, in one MPI reduction on the
// file's own communicator: every process says whether its part of the call
// succeeded so far and gives a digest of what must be equal everywhere
// (the call itself, its arguments, the definitions to be written), plus
// numbers whose maximum all must take (extents a write grows to, the
// number of HDF5 calls a transfer makes).  Only when every process
// succeeded and every digest is equal does the call go on; otherwise each
// process returns its own failure, or TL_ERR_PAR_MISMATCH when it was
// another's or the digests differ, and nothing is written.
//
// The serial flavour builds none of this: a file there never has a
// communicator, and the inline stubs below are never reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "libsrc/common/status.h"

#if TELVAR_PARALLEL
#include <mpi.h>
#endif

namespace telvar {

struct tl4_file;

// What a parallel create or open is given: the communicator and the info
// object as Fortran handles (as tl_create_par takes them).
struct tl4_parallel_args {
  int comm = 0;
  int info = 0;
};

namespace par {

// Whether this flavour of the library opens files for parallel access.
#if TELVAR_PARALLEL
inline constexpr bool kBuilt = true;
#else
inline constexpr bool kBuilt = false;
#endif

// The file's own duplicate of the communicator (so that the votes never
// meet the messages of the caller or of HDF5) and its info object.
class Comm;
struct CommDeleter {
  void operator()(Comm *comm) const noexcept;
};
using CommPtr = std::unique_ptr<Comm, CommDeleter>;

// Whether MPI is initialised and not yet finalised.
bool mpi_running();
// TL_ERR_PAR_INIT when MPI is not running or a handle names nothing.
[[nodiscard]] int usable(const tl4_parallel_args &args);
// The communicator of the handles, after usable() (collective over the
// communicator).
[[nodiscard]] int open_comm(const tl4_parallel_args &args, CommPtr *out);
int rank(const Comm &comm);

#if TELVAR_PARALLEL
MPI_Comm mpi_comm(const Comm &comm);
MPI_Info mpi_info(const Comm &comm);
#endif

// The kinds of collective calls; each vote starts with its kind, so that
// processes in different calls never agree.
enum class Call : std::uint64_t {
  open = 1,    // create or open: the same file and mode
  write_out,   // enddef, sync: pending definitions written, file flushed
  end,         // close or abort
  transfer,    // a collective read or write of a variable
  step,        // one HDF5 call of a collective transfer
  rename_var,  // names changed in the file at once
  rename_dim,
  rename_att,
  delete_att,  // an attribute deleted in the file at once
  access,      // a variable's access switched
};

// A 64-bit digest of values folded in order (FNV-1a).
class Digest {
 public:
  explicit Digest(Call call) { add(static_cast<std::uint64_t>(call)); }
  Digest &bytes(const void *data, std::size_t size);
  Digest &add(std::uint64_t value) { return bytes(&value, sizeof value); }
  Digest &add(std::string_view text) {
    add(text.size());
    return bytes(text.data(), text.size());
  }
  std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_ = 14695981039346656037u;
};

struct Vote {
  int status = TL_OK;                 // this process's own outcome so far
  std::uint64_t digest = 0;           // what must be equal on every process
  bool ending = false;                // the process is closing or aborting
  bool aborting = false;              // ... aborting
  std::vector<std::uint64_t> maxima;  // replaced by their maxima over all processes
};

// What the processes decided.
struct Outcome {
  int status = TL_OK;      // TL_OK when every process succeeded and agreed
  bool all_ending = true;  // every process is closing or aborting
  bool any_aborting = false;
};

// One vote of every process of the file (collective).  The status is this
// process's own failure, else TL_ERR_PAR_MISMATCH when another failed or
// the digests differ.
[[nodiscard]] Outcome vote(const Comm &comm, Vote &v);
// The vote of the same call with only an outcome and a digest.
[[nodiscard]] int agree(const Comm &comm, int status, const Digest &digest);

// One call of a parallel file that changes the file at once (a rename, a
// deletion of an attribute): its processes vote once, with what each has
// so far, before the first change (before_change), or at the end of the
// call when it changes nothing there (done).  A process whose call fails
// its checks thus still takes part, and the others change nothing.  With
// no communicator (a serial file) nothing is voted.
class Gate {
 public:
  Gate(const Comm *comm, const Digest &digest) : comm_(comm), digest_(digest) {}
  [[nodiscard]] int before_change() { return voted_ ? TL_OK : take_vote(TL_OK); }
  [[nodiscard]] int done(int status) { return voted_ ? status : take_vote(status); }

 private:
  [[nodiscard]] int take_vote(int status) {
    voted_ = true;
    return comm_ == nullptr ? status : agree(*comm_, status, digest_);
  }
  const Comm *comm_;
  Digest digest_;
  bool voted_ = false;
};

#if !TELVAR_PARALLEL
// The serial flavour: no file has a communicator, so none of these runs.
inline void CommDeleter::operator()(Comm *) const noexcept {}
inline bool mpi_running() { return false; }
[[nodiscard]] inline int usable(const tl4_parallel_args &) { return TL_ERR_NOT_BUILT; }
[[nodiscard]] inline int open_comm(const tl4_parallel_args &, CommPtr *) {
  return TL_ERR_NOT_BUILT;
}
inline int rank(const Comm &) { return 0; }
inline Digest &Digest::bytes(const void *, std::size_t) { return *this; }
[[nodiscard]] inline Outcome vote(const Comm &, Vote &v) { return {v.status, true, false}; }
[[nodiscard]] inline int agree(const Comm &, int status, const Digest &) { return status; }
#endif

}  // namespace par
}  // namespace telvar
