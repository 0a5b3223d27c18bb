"""The package's exception: a failing status of the library."""
import errno


class TelvarError(OSError):
    """A call of the library failed.

    ``status`` is the library's status (a negative library code, or a
    positive operating-system error number, which is also ``errno``),
    ``strerror`` the library's message for it, ``context`` what the package
    was doing, and ``filename`` the file, where the failure concerns one.
    An operating-system error is also the OSError subclass Python gives its
    number (``FileNotFoundError``, ``PermissionError`` ...).
    """

    def __init__(self, status, message, context=None, filename=None):
        if filename is None:
            super().__init__(status, message)
        else:
            super().__init__(status, message, filename)
        self.status = status
        self.context = context

    def __str__(self):
        where = self.context or self.filename
        return f"{where}: {self.strerror}" if where else str(self.strerror)

    def __reduce__(self):
        return (type(self), (self.status, self.strerror, self.context, self.filename))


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


def error_of(status, message, context=None, filename=None):
    """The TelvarError of a status: for an operating-system error number,
    one that is also the OSError subclass Python gives it."""
    cls = TelvarError
    if status > 0:
        cls = _SYSTEM_ERRORS.get(type(OSError(status, "")), TelvarError)
    return cls(status, message, context, filename)
