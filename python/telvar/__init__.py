"""Telvar: named multidimensional arrays in self-describing files, read and
written with numpy.

A dataset holds dimensions (named lengths, one or more of them unlimited),
variables (typed arrays over dimensions) and attributes (small named
values), in a classic file or in an enhanced (HDF5-based) file, which also
holds groups and user-defined types.

    import numpy as np
    import telvar

    with telvar.open("example.tvl", "w") as ds:
        ds.create_dimension("time")              # unlimited
        ds.create_dimension("x", 4)
        t = ds.create_variable("t", "f4", ("time", "x"), compression="zlib")
        t.attrs["units"] = "K"
        t[0:2] = np.arange(8).reshape(2, 4)     # grows "time" to 2
    with telvar.open("example.tvl") as ds:
        print(ds["t"][:, ::-1], ds["t"].attrs["units"])

Names of the package:

- :func:`open` opens or creates a :class:`Dataset` (modes "r", "r+", "a",
  "w", "x"; formats "enhanced", "enhanced-classic", "classic", "64bit").
- :class:`Dataset` / :class:`Group`: ``dimensions``, ``variables``,
  ``groups``, ``types``, ``attrs``, ``ds[path]``, ``create_dimension``,
  ``create_variable``, ``create_group``, ``create_type``; a dataset is a
  context manager with ``close`` and ``sync``, and lists in ``omitted``
  the objects of an HDF5 file it leaves out.
- :class:`Variable`: ``dtype``, ``shape``, ``dims``, ``chunks``,
  ``filters()``, ``fill_value``, ``attrs``, numpy indexing for reads and
  writes.
- :class:`Dimension`: ``name``, ``size``, ``unlimited``.
- :func:`recover` finishes a change of definitions a crash interrupted.
- :class:`TelvarError` (an ``OSError``): a failing status of the library,
  with ``.status``, the library's message, and ``.cause`` /
  ``.cause_errno``, what lay below it (HDF5's message, the system's
  error number).
- :func:`string_dtype`, :func:`vlen_dtype`, :func:`enum_dtype` and
  :func:`enum_members`: the dtypes of strings, variable-length and
  enumeration types.
- :func:`to_telvar` writes an xarray Dataset; ``xarray.open_dataset(path,
  engine="telvar")`` reads one (the backend is ``telvar.xarray_backend``).

Errors: a failing call of the library raises :class:`TelvarError` (an
``OSError``) with the library's ``status`` and message; a name that is not
there raises ``KeyError``, a position outside a variable ``IndexError``,
and a wrong argument ``TypeError`` or ``ValueError``, each before anything
is written.  Values out of a variable's range are stored converted, then
raise the library's range error (a TelvarError), as the C calls report it.

The C library serves one thread at a time: the package makes every call
holding one process-wide lock and releases the GIL while data moves (for
transfers of 64 KiB or more), so that threads (and dask's threaded
scheduler) may use it at once.
"""
from . import _core
from ._dataset import Attributes, Dataset, Dimension, Group, Variable, open, recover
from ._errors import TelvarError
from ._types import enum_dtype, enum_members, string_dtype, vlen_base, vlen_dtype

__version__ = "1.0.0"
library_version = _core.library_version()

__all__ = [
    "Attributes",
    "Dataset",
    "Dimension",
    "Group",
    "TelvarError",
    "Variable",
    "enum_dtype",
    "enum_members",
    "library_version",
    "open",
    "recover",
    "string_dtype",
    "to_telvar",
    "vlen_base",
    "vlen_dtype",
]


def to_telvar(dataset, path, format="enhanced", encoding=None, mode="w", group=None,
              unlimited_dims=None, compute=True):
    """Writes an xarray Dataset to a file and returns the path.

    Dimensions, coordinates, variables and attributes are written as
    xarray encodes them for any file (CF conventions: times, fill values,
    scale factors); ``encoding`` maps variable names to their storage:
    ``chunksizes``, ``zlib`` / ``compression`` with ``complevel``,
    ``shuffle``, ``fletcher32``, ``contiguous``, ``_FillValue``, ``dtype``,
    ``quantize`` (as ``Group.create_variable`` takes it, on either format).
    ``unlimited_dims`` names the dimensions to make unlimited (also taken
    from ``dataset.encoding["unlimited_dims"]``).  With dask arrays and
    ``compute=False``, returns a dask Delayed that writes the values.
    ``xarray.open_dataset(path, engine="telvar")`` reads the file back.
    """
    from .xarray_backend import to_telvar as write

    return write(dataset, path, format=format, encoding=encoding, mode=mode, group=group,
                 unlimited_dims=unlimited_dims, compute=compute)
