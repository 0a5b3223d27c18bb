"""The package's exception: a failing status of the library."""


class TelvarError(OSError):
    """A call of the library failed.

    ``status`` is the library's status (a negative library code, or a
    positive operating-system error number, which is also ``errno``),
    ``strerror`` the library's message for it, ``context`` what the package
    was doing, and ``filename`` the file, where the failure concerns one.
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
