/*
 * Serialises calls to the C library, turns failing statuses into Python exceptions and puts an
 * open file in the mode its next call needs. A failing status travels as a StatusError, which the
 * translator installed by register_errors replaces with the object that telvar._errors.error_of
 * builds. FileState follows define mode with a flag of its own. Its explicit close and its
 * destructor share close_status, which hands the handle to tl_close at most once.
 */
#include "python/src/library.h"

namespace telvar::python {

std::recursive_mutex &library_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

LibraryLock::LibraryLock() {
  // A lock that is free, or that this thread already holds, is normally taken here without giving
  // up the GIL.
  if (library_mutex().try_lock()) return;
  GilReleased waiting;
  library_mutex().lock();
}

py::object numpy_function(const char *name) {
  static PyObject *const numpy = py::module_::import("numpy").release().ptr();
  return py::reinterpret_borrow<py::object>(numpy).attr(name);
}

namespace {

// telvar._errors.error_of: the TelvarError (of the OSError subclass of an
// operating-system error) of a status.
py::object &error_of() {
  static py::object *make = nullptr;
  // Allocated and never deleted, so no static destructor drops the Python reference after the
  // interpreter has ended.
  if (make == nullptr)
    make = new py::object(py::module_::import("telvar._errors").attr("error_of"));
  return *make;
}

void raise_status_error(const StatusError &e) {
  py::object context = e.context().empty() ? py::none() : py::object(py::str(e.context()));
  py::object path = e.path().empty() ? py::none() : py::object(py::str(e.path()));
  py::object error = error_of()(e.status(), tl_errmsg(e.status()), context, path,
                                py::str(e.cause()), e.cause_errno());
  PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
}

}  // namespace

void register_errors(py::module_ &) {
  error_of();
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const StatusError &e) {
      raise_status_error(e);
    }
  });
}

FileState::FileState(int root, std::string path, bool writable, bool share)
    : root_(root), path_(std::move(path)), writable_(writable), share_(share) {
  int format = 0;
  if (tl_inq_format(root_, &format) == TL_OK) format_ = format;
}

FileState::~FileState() {
  if (!open_) return;
  const int status = close_status();
  if (status == TL_OK) return;
  // Collected without being closed, and the close failed: nobody is left to
  // raise to, so the failure is a warning (or, where warnings are errors,
  // an unraisable exception), never silence.
  py::error_scope keep_pending;
  const std::string text =
      "telvar: closing " + path_ + " when it was collected failed: " + tl_strerror(status);
  if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) < 0) PyErr_WriteUnraisable(nullptr);
}

void FileState::check_open() const {
  if (!open_) [[unlikely]]
    throw py::value_error("the dataset " + path_ + " is closed");
}

void FileState::need_data_mode() {
  if (!define_mode_) return;
  check(tl_enddef(root_), "leaving define mode");
  // Reached only when tl_enddef succeeded: after a failure the flag stays set and the next
  // transfer tries again.
  define_mode_ = false;
}

void FileState::need_define_mode() {
  if (define_mode_) return;
  if (!writable_) throw StatusError::refusal(TL_ERR_READ_ONLY, "defining in " + path_, path_);
  check(tl_redef(root_), "entering define mode");
  define_mode_ = true;
}

int FileState::close_status() {
  LibraryLock lock;
  if (!open_) return TL_OK;
  // Cleared before tl_close, so a close that fails is not tried a second time by the destructor.
  open_ = false;
  layouts_.clear();
  return tl_close(root_);
}

void FileState::close() {
  const int status = close_status();
  if (status != TL_OK) throw StatusError(status, "closing " + path_, path_);
}

void FileState::sync() {
  LibraryLock lock;
  check_open();
  if (writable_) need_data_mode();
  check(tl_sync(root_), "syncing " + path_);
}

}  // namespace telvar::python
