"""The package's exception: a failing status of the library."""
import errno
import os


class TelvarError(OSError):
    """A call of the library failed.

    ``status`` is the library's status (a negative library code, or a
    positive operating-system error number, which is also ``errno``),
    ``strerror`` the library's message for it, ``context`` what the package
    was doing, and ``filename`` the file, where the failure concerns one.
    ``cause`` is what lay below the failure: the innermost message of the
    HDF5 call that failed ("" when none did), and ``cause_errno`` the
    system's error number reported with it (0 when there was none), as the
    library's ``tl_errcause`` tells them.  An operating-system error is also
    the OSError subclass Python gives its number (``FileNotFoundError``,
    ``PermissionError`` ...).
    """

    def __init__(self, status, message, context=None, filename=None, cause="", cause_errno=0):
        if filename is None:
            super().__init__(status, message)
        else:
            super().__init__(status, message, filename)
        self.status = status
        self.context = context
        self.cause = cause
        self.cause_errno = cause_errno

    def __str__(self):
        where = self.context or self.filename
        text = f"{where}: {self.strerror}" if where else str(self.strerror)
        below = [f"HDF5: {self.cause}"] if self.cause else []
        if self.cause_errno > 0 and self.cause_errno != self.status:
            below.append(f"system: {os.strerror(self.cause_errno)}")
        return f"{text} ({'; '.join(below)})" if below else text

    def __reduce__(self):
        return (type(self), (self.status, self.strerror, self.context, self.filename, self.cause,
                             self.cause_errno))


def _system_error_classes():
    """A TelvarError of each OSError subclass that Python gives an error
    number, made once (and found by pickle as a name of this module)."""
    classes = {}
    for number in errno.errorcode:
        builtin = type(OSError(number, ""))
        if builtin is OSError or builtin in classes:
            continue
        name = f"Telvar{builtin.__name__}"
        classes[builtin] = globals()[name] = type(name, (TelvarError, builtin), {
            "__doc__": f"A TelvarError that is also a {builtin.__name__}.",
            "__module__": __name__})
    return classes


_SYSTEM_ERRORS = _system_error_classes()


def error_of(status, message, context=None, filename=None, cause="", cause_errno=0):
    """The TelvarError of a status: for an operating-system error number,
    one that is also the OSError subclass Python gives it."""
    cls = TelvarError
    if status > 0:
        cls = _SYSTEM_ERRORS.get(type(OSError(status, "")), TelvarError)
    return cls(status, message, context, filename, cause, cause_errno)
