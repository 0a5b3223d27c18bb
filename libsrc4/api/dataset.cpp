// Public whole-dataset calls: create, open, close, abort, define mode, sync,
// fill mode, inquiries, delete and the default format.  The kind of a file
// is told from its first four bytes.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "libsrc/common/default_format.h"
#include "libsrc/tl3.h"
#include "libsrc4/api/registry.h"
#include "libsrc4/tl4.h"
#include "libsrc4/tl4par.h"

namespace telvar {
namespace {

constexpr int kCreateModes = 0xFF04;
constexpr int kOpenModes = 0xE805;
constexpr int kParallelMethods = TL_PAR_IO1 | TL_PAR_IO2 | TL_PAR_IO3;

bool conflicting_parallel_methods(int mode) { return (mode & TL_PAR_IO1) && (mode & TL_PAR_IO2); }

enum class FileKind { classic, hdf5, hdf4 };

// Reads the first four bytes: "HDF" at bytes 1..3 is an HDF5-based file,
// 0E 03 13 01 the unsupported HDF4 format, anything else (a file shorter
// than four bytes included) is left to the classic engine.
[[nodiscard]] int detect_file_kind(const char *path, FileKind *kind) {
  std::FILE *f = std::fopen(path, "rbe");
  if (f == nullptr) return errno ? errno : EINVAL;
  unsigned char magic[4] = {0, 0, 0, 0};
  const std::size_t n = std::fread(magic, 1, sizeof magic, f);
  std::fclose(f);
  static constexpr unsigned char kHdf4[4] = {0x0E, 0x03, 0x13, 0x01};
  if (n == 4 && std::memcmp(magic + 1, "HDF", 3) == 0)
    *kind = FileKind::hdf5;
  else if (n == 4 && std::memcmp(magic, kHdf4, 4) == 0)
    *kind = FileKind::hdf4;
  else
    *kind = FileKind::classic;
  return TL_OK;
}

// Format bits that the default format adds to a create mode.
int default_format_bits() {
  switch (default_format()) {
    case TL_FORMAT_OFFSET64:
      return TL_OFFSET64;
    case TL_FORMAT_ENHANCED:
      return TL_ENHANCED;
    case TL_FORMAT_ENHANCED_CLASSIC:
      return TL_ENHANCED | TL_CLASSIC_MODEL;
    default:
      return 0;
  }
}

// Registers an entry, lets engine fill it in, and keeps it only on success.
template <class Engine>
[[nodiscard]] int register_dataset(int *tlidp, Engine &&engine) {
  tl_file_entry *entry = nullptr;
  TL_TRY(register_entry(&entry));
  // An engine that runs out of memory must not leave the entry behind.
  const int status = guarded([&] { return engine(*entry); });
  if (status != TL_OK) {
    unregister_failed_entry(entry);
    return status;
  }
  *tlidp = entry->tlid;
  count_opened_dataset();
  return TL_OK;
}

[[nodiscard]] int create_enhanced(const char *path, int mode, const tl4_parallel_args *parallel,
                                  tl_file_entry &entry) {
  entry.classic_id = entry.tlid;
  entry.engine = Engine::enhanced;
  return tl4_create_file(path, mode, &entry.tl4_info, parallel);
}

[[nodiscard]] int open_enhanced(const char *path, int mode, const tl4_parallel_args *parallel,
                                tl_file_entry &entry) {
  entry.classic_id = entry.tlid;
  entry.engine = Engine::enhanced;
  return tl4_open_file(path, mode, &entry.tl4_info, parallel);
}

// After a close or an abort: an entry whose dataset is gone leaves the
// registry, also when the engine reported a failure (the system hands a
// classic descriptor out again; an enhanced file is not reopened by a
// retry).
[[nodiscard]] int unregister_released(tl_file_entry *entry, int status, bool released) {
  if (!released) return status;
  entry->tl4_info = nullptr;
  const int unregistered = unregister_closed_entry(entry);
  return status != TL_OK ? status : unregistered;
}

}  // namespace

namespace dispatch {

[[nodiscard]] int create_dataset(const char *path, int mode, std::size_t initialsz, int basepe,
                                 std::size_t *chunksizehintp, int *tlidp,
                                 const tl4_parallel_args *parallel) {
  if (path == nullptr || tlidp == nullptr) return TL_ERR_INVALID_ARG;
  // The base PE of old callers is 0 for every format.
  if ((mode & ~kCreateModes) || conflicting_parallel_methods(mode) ||
      ((mode & TL_OFFSET64) && (mode & TL_ENHANCED)) || basepe != 0)
    return TL_ERR_INVALID_ARG;
  mode |= default_format_bits();
  if (parallel != nullptr) TL_TRY(tl4_parallel_usable(*parallel));
  // Several processes writing one classic file unsynchronised would
  // corrupt it: parallel access is for enhanced files.
  if (parallel != nullptr && !(mode & TL_ENHANCED)) return TL_ERR_PAR_CLASSIC;
  return register_dataset(tlidp, [&](tl_file_entry &entry) {
    if (!(mode & TL_ENHANCED))
      return tl3::create(path, mode, initialsz, basepe, chunksizehintp, &entry.classic_id);
    return create_enhanced(path, mode, parallel, entry);
  });
}

// What lay below a failure of the call is kept (failure_cause.h).
[[nodiscard]] int create(const char *path, int mode, std::size_t initialsz, int basepe,
                         std::size_t *chunksizehintp, int *tlidp,
                         const tl4_parallel_args *parallel = nullptr) {
  return with_cause([&] {
    return create_dataset(path, mode, initialsz, basepe, chunksizehintp, tlidp, parallel);
  });
}

[[nodiscard]] int open_dataset(const char *path, int mode, int basepe, std::size_t *chunksizehintp,
                               int *tlidp, const tl4_parallel_args *parallel) {
  if (path == nullptr || tlidp == nullptr) return TL_ERR_INVALID_ARG;
  if ((mode & ~kOpenModes) || conflicting_parallel_methods(mode) || basepe != 0)
    return TL_ERR_INVALID_ARG;
  if (parallel != nullptr) TL_TRY(tl4_parallel_usable(*parallel));
  FileKind kind = FileKind::classic;
  TL_TRY(detect_file_kind(path, &kind));
  if (parallel != nullptr && kind == FileKind::classic) return TL_ERR_PAR_CLASSIC;
  return register_dataset(tlidp, [&](tl_file_entry &entry) {
    switch (kind) {
      case FileKind::hdf5:
        return open_enhanced(path, mode, parallel, entry);
      case FileKind::hdf4:
        return TL_ERR_NOT_BUILT;
      case FileKind::classic:
        break;
    }
    return tl3::open(path, mode, basepe, chunksizehintp, &entry.classic_id);
  });
}

// What lay below a failure of the call is kept (failure_cause.h).
[[nodiscard]] int open(const char *path, int mode, int basepe, std::size_t *chunksizehintp,
                       int *tlidp, const tl4_parallel_args *parallel = nullptr) {
  return with_cause(
      [&] { return open_dataset(path, mode, basepe, chunksizehintp, tlidp, parallel); });
}

[[nodiscard]] int close_dataset(int tlid) {
  tl_file_entry *entry = find_entry(tlid);
  if (entry == nullptr) return TL_ERR_BAD_ID;
  bool released = false;
  int status = TL_OK;
  if (entry->engine == Engine::classic) {
    status = tl3::close(entry->classic_id, &released);
  } else {
    tl4_group *group = tl4_search_group(*entry->tl4_info, group_id_of(tlid));
    if (group == nullptr || !tl4_is_root(*group)) return TL_ERR_BAD_GROUP_ID;
    status = tl4_close_file(entry->tl4_info, false, &released);
  }
  return unregister_released(entry, status, released);
}

// What lay below a failure of the call is kept (failure_cause.h).
[[nodiscard]] int close(int tlid) {
  return with_cause([&] { return close_dataset(tlid); });
}

// An enhanced file still in the define mode it was created in is deleted
// after it is closed.
[[nodiscard]] int abort_dataset(int tlid) {
  tl_file_entry *entry = find_entry(tlid);
  if (entry == nullptr) return TL_ERR_BAD_ID;
  bool released = false;
  if (entry->engine == Engine::classic) {
    const int status = tl3::abort(entry->classic_id, &released);
    return unregister_released(entry, status, released);
  }
  const tl4_file &file = *entry->tl4_info;
  const std::string new_file = tl4_is_new(file) ? tl4_path(file) : "";
  const int status = tl4_close_file(entry->tl4_info, true, &released);
  if (released && !new_file.empty()) std::remove(new_file.c_str());
  return unregister_released(entry, status, released);
}

// What lay below a failure of the call is kept (failure_cause.h).
[[nodiscard]] int abort(int tlid) {
  return with_cause([&] { return abort_dataset(tlid); });
}

int with_parallel_default(int mode) {
  return (mode & kParallelMethods) ? mode : mode | TL_PAR_IO1 | TL_PAR_IO3;
}

[[nodiscard]] int set_default_format(int format, int *old_formatp) {
  if (old_formatp) *old_formatp = default_format();
  if (format < TL_FORMAT_CLASSIC || format > TL_FORMAT_ENHANCED_CLASSIC) return TL_ERR_INVALID_ARG;
  default_format() = format;
  return TL_OK;
}

// Copies text with its terminator to `out` and its length to `lenp`, each
// when given.
void give_text(std::string_view text, std::size_t *lenp, char *out) {
  if (lenp) *lenp = text.size();
  if (out == nullptr) return;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
}

[[nodiscard]] int inq_omitted(int tlid, int index, std::size_t *path_lenp, char *path,
                              std::size_t *reason_lenp, char *reason) {
  return route_file(
      tlid, [](int) { return TL_ERR_INVALID_ARG; },  // a classic dataset leaves nothing out
      [&](const EnhancedFile &t) {
        std::string_view where, why;
        TL_TRY(tl4_inq_omitted(t.file, index, &where, &why));
        give_text(where, path_lenp, path);
        give_text(why, reason_lenp, reason);
        return TL_OK;
      });
}

[[nodiscard]] int enddef(int tlid, std::size_t h_minfree, std::size_t v_align,
                         std::size_t v_minfree, std::size_t r_align) {
  return route_file(
      tlid, [&](int id) { return tl3::enddef(id, h_minfree, v_align, v_minfree, r_align); },
      [](const EnhancedFile &target) { return tl4_enddef(target.file); });
}

}  // namespace dispatch
}  // namespace telvar

// ---------------------------------------------------------------------------
// Exported entries
// ---------------------------------------------------------------------------
using namespace telvar;

TL_API int tl_create(const char *path, int mode, int *tlidp) {
  TL_FORWARD(dispatch::create(path, mode, 0, 0, nullptr, tlidp));
}
TL_API int tl__create(const char *path, int mode, size_t initialsz, size_t *chunksizehintp,
                      int *tlidp) {
  TL_FORWARD(dispatch::create(path, mode, initialsz, 0, chunksizehintp, tlidp));
}
TL_API int tl__create_mp(const char *path, int mode, size_t initialsz, int basepe,
                         size_t *chunksizehintp, int *tlidp) {
  TL_FORWARD(dispatch::create(path, mode, initialsz, basepe, chunksizehintp, tlidp));
}
// The parallel calls: on the parallel flavour every process of the
// communicator (a Fortran handle) creates or opens the dataset together;
// the serial library uses neither handle and acts as its serial calls.
#if TELVAR_PARALLEL
TL_API int tl_create_par(const char *path, int mode, int comm, int info, int *tlidp) {
  const tl4_parallel_args parallel{comm, info};
  TL_FORWARD(dispatch::create(path, dispatch::with_parallel_default(mode), 0, 0, nullptr, tlidp,
                              &parallel));
}
TL_API int tl_create_par_for_fortran(const char *path, int mode, int comm, int info, int *tlidp) {
  return tl_create_par(path, mode, comm, info, tlidp);
}
#else
TL_API int tl_create_par(const char *path, int mode, int comm, int info, int *tlidp) {
  (void)comm;
  (void)info;
  TL_FORWARD(dispatch::create(path, dispatch::with_parallel_default(mode), 0, 0, nullptr, tlidp));
}
TL_API int tl_create_par_for_fortran(const char *path, int mode, int comm, int info, int *tlidp) {
  (void)comm;
  (void)info;
  return tl_create_par(path, mode, 0, 0, tlidp);
}
#endif

TL_API int tl_open(const char *path, int mode, int *tlidp) {
  TL_FORWARD(dispatch::open(path, mode, 0, nullptr, tlidp));
}
TL_API int tl__open(const char *path, int mode, size_t *chunksizehintp, int *tlidp) {
  TL_FORWARD(dispatch::open(path, mode, 0, chunksizehintp, tlidp));
}
TL_API int tl__open_mp(const char *path, int mode, int basepe, size_t *chunksizehintp, int *tlidp) {
  TL_FORWARD(dispatch::open(path, mode, basepe, chunksizehintp, tlidp));
}
#if TELVAR_PARALLEL
TL_API int tl_open_par(const char *path, int mode, int comm, int info, int *tlidp) {
  const tl4_parallel_args parallel{comm, info};
  TL_FORWARD(
      dispatch::open(path, dispatch::with_parallel_default(mode), 0, nullptr, tlidp, &parallel));
}
TL_API int tl_open_par_for_fortran(const char *path, int mode, int comm, int info, int *tlidp) {
  return tl_open_par(path, mode, comm, info, tlidp);
}
#else
TL_API int tl_open_par(const char *path, int mode, int comm, int info, int *tlidp) {
  (void)comm;
  (void)info;
  TL_FORWARD(dispatch::open(path, dispatch::with_parallel_default(mode), 0, nullptr, tlidp));
}
TL_API int tl_open_par_for_fortran(const char *path, int mode, int comm, int info, int *tlidp) {
  (void)comm;
  (void)info;
  return tl_open_par(path, mode, 0, 0, tlidp);
}
#endif

TL_API int tl_close(int tlid) { TL_FORWARD(dispatch::close(tlid)); }
TL_API int tl_abort(int tlid) { TL_FORWARD(dispatch::abort(tlid)); }
TL_API int tl_redef(int tlid) {
  TL_FORWARD(route_file(tlid, tl3::redef, [](const EnhancedFile &t) { return tl4_redef(t.file); }));
}
TL_API int tl_enddef(int tlid) { TL_FORWARD(dispatch::enddef(tlid, 0, 1, 0, 1)); }
TL_API int tl__enddef(int tlid, size_t h_minfree, size_t v_align, size_t v_minfree,
                      size_t r_align) {
  TL_FORWARD(dispatch::enddef(tlid, h_minfree, v_align, v_minfree, r_align));
}
TL_API int tl_sync(int tlid) {
  TL_FORWARD(route_file(tlid, tl3::sync, [](const EnhancedFile &t) { return tl4_sync(t.file); }));
}
TL_API int tl_set_fill(int tlid, int fillmode, int *old_modep) {
  TL_FORWARD(route_file(
      tlid, [&](int id) { return tl3::set_fill(id, fillmode, old_modep); },
      [&](const EnhancedFile &t) { return tl4_set_fill(t.file, fillmode, old_modep); }));
}
TL_API int tl_inq(int tlid, int *ndimsp, int *nvarsp, int *nattsp, int *unlimdimidp) {
  TL_FORWARD(route(
      tlid, [&](int id) { return tl3::inq(id, ndimsp, nvarsp, nattsp, unlimdimidp); },
      [&](const EnhancedGroup &t) { return tl4_inq(t, ndimsp, nvarsp, nattsp, unlimdimidp); }));
}
TL_API int tl_inq_ndims(int tlid, int *ndimsp) {
  return tl_inq(tlid, ndimsp, nullptr, nullptr, nullptr);
}
TL_API int tl_inq_nvars(int tlid, int *nvarsp) {
  return tl_inq(tlid, nullptr, nvarsp, nullptr, nullptr);
}
TL_API int tl_inq_natts(int tlid, int *nattsp) {
  return tl_inq(tlid, nullptr, nullptr, nattsp, nullptr);
}
TL_API int tl_inq_format(int tlid, int *formatp) {
  if (formatp == nullptr) return TL_OK;
  TL_FORWARD(route_file(
      tlid, [&](int id) { return tl3::inq_format(id, formatp); },
      [&](const EnhancedFile &t) { return tl4_inq_format(t.file, formatp); }));
}
TL_API int tl_inq_num_omitted(int tlid, int *countp) {
  TL_FORWARD(route_file(
      tlid,
      [&](int) {
        if (countp) *countp = 0;
        return TL_OK;
      },
      [&](const EnhancedFile &t) {
        if (countp) *countp = tl4_num_omitted(t.file);
        return TL_OK;
      }));
}
TL_API int tl_inq_omitted(int tlid, int index, size_t *path_lenp, char *path, size_t *reason_lenp,
                          char *reason) {
  TL_FORWARD(dispatch::inq_omitted(tlid, index, path_lenp, path, reason_lenp, reason));
}
TL_API int tl_set_base_pe(int tlid, int pe) {
  (void)pe;
  TL_FORWARD(route_file(
      tlid, [](int) { return TL_OK; }, not_tl3));
}
TL_API int tl_inq_base_pe(int tlid, int *pep) {
  TL_FORWARD(route_file(
      tlid,
      [&](int) {
        if (pep) *pep = 0;
        return TL_OK;
      },
      not_tl3));
}
TL_API int tl_delete(const char *path) { TL_FORWARD(tl3::delete_file(path, 0)); }
TL_API int tl_recover(const char *path) { TL_FORWARD(tl3::recover(path)); }
TL_API int tl_delete_mp(const char *path, int basepe) {
  TL_FORWARD(tl3::delete_file(path, basepe));
}
TL_API int tl_set_default_format(int format, int *old_formatp) {
  TL_FORWARD(dispatch::set_default_format(format, old_formatp));
}
