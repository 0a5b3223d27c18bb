// The extension's door to the C library: the process-wide lock every call
// is made under, the error raised for a failing status, and the state of an
// open file that groups and variables share.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "telvar.h"

namespace telvar::python {

namespace py = pybind11;

// The library serves one thread at a time.  Every call is made holding this
// lock; it is taken without the GIL whenever it must be waited for, so a
// thread that holds it can always get the GIL back (no lock-order
// deadlock).  It is recursive: a finalizer run by the garbage collector
// inside a locked stretch may close another file.
std::recursive_mutex &library_mutex();

// The lock for calls made with the GIL held (definitions, inquiries).
class LibraryLock {
 public:
  LibraryLock();
  ~LibraryLock() { library_mutex().unlock(); }
  LibraryLock(const LibraryLock &) = delete;
  LibraryLock &operator=(const LibraryLock &) = delete;
};

// The GIL released while the library moves data (holding the lock), so
// that other Python threads run meanwhile.  Nothing inside may touch a
// Python object.
class GilReleased {
 public:
  GilReleased() : released_(PyEval_SaveThread()) {}
  ~GilReleased() { PyEval_RestoreThread(released_); }
  GilReleased(const GilReleased &) = delete;
  GilReleased &operator=(const GilReleased &) = delete;

 private:
  PyThreadState *released_;
};

// Runs a transfer of that many bytes, with the GIL released when it moves
// enough to be worth it: handing the GIL over and getting it back costs
// more than a small read from the library's cache, and once another
// thread holds it, getting it back may wait for that thread's turn to end.
constexpr std::size_t kGilReleaseBytes = std::size_t{1} << 16;
template <class Call>
int transfer(std::size_t bytes, Call &&call) {
  if (bytes < kGilReleaseBytes) return call();
  GilReleased released;
  return call();
}

// A failing library status, raised in Python as telvar.TelvarError.
class StatusError : public std::exception {
 public:
  // A status a call of the library has just returned: what lay below it
  // (tl_errcause) is taken now, before this thread calls again.
  StatusError(int status, std::string context, std::string path = {})
      : status_(status), context_(std::move(context)), path_(std::move(path)) {
    const char *cause = tl_errcause(&cause_errno_);
    if (cause != nullptr) cause_ = cause;
  }
  // A status the package refuses with itself, before any call: nothing
  // lay below it.
  static StatusError refusal(int status, std::string context, std::string path = {}) {
    StatusError error(status, std::move(context), std::move(path));
    error.cause_.clear();
    error.cause_errno_ = 0;
    return error;
  }
  int status() const { return status_; }
  const std::string &context() const { return context_; }
  const std::string &path() const { return path_; }
  const std::string &cause() const { return cause_; }
  int cause_errno() const { return cause_errno_; }
  const char *what() const noexcept override { return tl_errmsg(status_); }

 private:
  int status_;
  std::string context_;
  std::string path_;
  std::string cause_;
  int cause_errno_ = 0;
};

// Throws StatusError when status is not TL_OK; context says what was being
// done ("reading 'temp'").
inline void check(int status, const char *context) {
  if (status != TL_OK) [[unlikely]]
    throw StatusError(status, context);
}
inline void check(int status, const std::string &context) {
  if (status != TL_OK) [[unlikely]]
    throw StatusError(status, context);
}

// Installs the translation of StatusError into telvar.TelvarError.
void register_errors(py::module_ &m);

// numpy.NAME (the module is looked up once).
py::object numpy_function(const char *name);

// A buffer for names the library writes.
using NameBuffer = char[TL_MAX_NAME + 1];

struct TypeLayout;

// An open file, shared by its root group, its groups and variables: the
// file stays open while any of them lives, and is closed when the last goes
// (a failing close there warns, since nobody is left to raise to).
class FileState {
 public:
  FileState(int root, std::string path, bool writable, bool share);
  ~FileState();
  FileState(const FileState &) = delete;
  FileState &operator=(const FileState &) = delete;

  int root() const { return root_; }
  const std::string &path() const { return path_; }
  bool writable() const { return writable_; }
  int format() const { return format_; }
  bool classic() const { return format_ == TL_FORMAT_CLASSIC || format_ == TL_FORMAT_OFFSET64; }
  // Classic files, and enhanced files of the classic model: the classic
  // types only.
  bool classic_model() const { return format_ != TL_FORMAT_ENHANCED; }
  bool is_open() const { return open_; }

  // Throws ValueError once the file is closed; called holding the lock,
  // since another thread may close the file.
  void check_open() const;
  // Data mode for transfers, define mode for definitions: the package
  // moves between the library's two modes itself.  Called holding the lock.
  void need_data_mode();
  void need_define_mode();
  // Runs a definition call; a "not in define mode" status enters define
  // mode and runs it again (so that data mode is left only when needed).
  template <class Call>
  int define(Call &&call) {
    int status = call();
    if (status == TL_ERR_NOT_IN_DEFINE || status == TL_ERR_IN_DEFINE) {
      need_define_mode();
      status = call();
    }
    return status;
  }
  void created_in_define_mode() { define_mode_ = true; }
  // A classic file read in share mode while another dataset writes it: the
  // library keeps the record count it read last until the definitions are
  // read again, so they are before lengths are taken.  Called holding the
  // lock.
  void refresh_shared() {
    if (share_ && !writable_ && classic()) check(tl_sync(root_), "reading " + path_ + " again");
  }

  void close();  // raises on a failing close
  void sync();

  // The layouts of user-defined types read so far, by type id.
  std::unordered_map<int, std::shared_ptr<const TypeLayout>> &layouts() { return layouts_; }

 private:
  int close_status();

  int root_;
  std::string path_;
  bool writable_;
  bool share_;
  bool open_ = true;
  bool define_mode_ = false;
  int format_ = TL_FORMAT_CLASSIC;
  std::unordered_map<int, std::shared_ptr<const TypeLayout>> layouts_;
};

using File = std::shared_ptr<FileState>;

}  // namespace telvar::python
