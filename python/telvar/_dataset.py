"""Datasets, groups, dimensions, variables and attributes."""
import atexit
import numbers
import os
import warnings
import weakref
from collections.abc import MutableMapping

import numpy as np

from . import _compression, _core, _types
from ._errors import TelvarError

FORMATS = {
    "classic": _core.FORMAT_CLASSIC,
    "64bit": _core.FORMAT_OFFSET64,
    "enhanced": _core.FORMAT_ENHANCED,
    "enhanced-classic": _core.FORMAT_ENHANCED_CLASSIC,
}
FORMAT_NAMES = {number: name for name, number in FORMATS.items()}
MODES = ("r", "r+", "a", "w", "x")
ENDIANNESS = {"native": _core.ENDIAN_NATIVE, "little": _core.ENDIAN_LITTLE,
              "big": _core.ENDIAN_BIG}
ENDIAN_NAMES = {number: name for name, number in ENDIANNESS.items()}
# The quantization methods ``quantize=`` takes, and the numbers they keep:
# significant decimal digits, or bits of the mantissa for bitround, by the
# size of the values (4: float32, 8: float64).
QUANTIZE_MODES = {"bitgroom": _core.QUANTIZE_BITGROOM,
                  "granular_bitround": _core.QUANTIZE_GRANULARBR,
                  "bitround": _core.QUANTIZE_BITROUND}
QUANTIZE_NAMES = {number: name for name, number in QUANTIZE_MODES.items()}
QUANTIZE_KEPT = {"bitgroom": {4: 7, 8: 15}, "granular_bitround": {4: 7, 8: 15},
                 "bitround": {4: 23, 8: 52}}

# Every file the package opened and has not closed, closed when the
# interpreter exits so that nothing buffered is lost.
_open_files = weakref.WeakSet()


@atexit.register
def _close_all():
    for file in list(_open_files):
        if file.is_open:
            try:
                file.close()
            except TelvarError as failure:
                warnings.warn(f"telvar: closing {file.path} at exit failed: {failure}",
                              RuntimeWarning)


def open(path, mode="r", format=None, share=False):
    """Opens or creates a dataset and returns it as a :class:`Dataset`.

    ``mode`` is ``"r"`` (read only, the default), ``"r+"`` (read and write),
    ``"a"`` (read and write, created when missing), ``"w"`` (created,
    replacing an existing file) or ``"x"`` (created, failing when the file
    exists).  ``format`` is that of a new file: ``"enhanced"`` (the
    default), ``"enhanced-classic"``, ``"classic"`` or ``"64bit"``; an
    existing file keeps its own.  ``share=True`` opens a classic file
    without buffering across calls, so that a writer and readers of the same
    file see each other's data at once.

    A dataset is a context manager: ``with telvar.open(path, "w") as ds:``
    closes it at the end of the block.
    """
    path = os.fspath(path)
    if mode not in MODES:
        raise ValueError(f"mode must be one of {', '.join(MODES)}, not {mode!r}")
    if format is not None and format not in FORMATS:
        raise ValueError(f"format must be one of {', '.join(FORMATS)}, not {format!r}")
    if not isinstance(share, bool):
        raise TypeError("share must be True or False")
    if mode == "a" and not os.path.exists(path):
        mode_used = "w"
    else:
        mode_used = mode
    if mode_used in ("w", "x"):
        number = FORMATS[format or "enhanced"]
        file = _core.create_file(path, number, mode_used == "x", share)
    else:
        file = _core.open_file(path, mode_used != "r", share)
    _open_files.add(file)
    return Dataset(file, mode)


def recover(path):
    """Finishes a change of definitions of a classic file that a crash
    interrupted while its data moved (opening it raises a TelvarError of
    status -76 until then), from the journal beside the file: every value
    is kept.  Nothing to do when there is no journal."""
    _core.recover(os.fspath(path))


def _check_name(name, what):
    if not isinstance(name, str):
        raise TypeError(f"the name of a {what} must be a str, not {type(name).__name__}")
    if not name or "/" in name:
        raise ValueError(f"{name!r} is not a valid name for a {what}")


class Dimension:
    """A dimension: a named length, fixed or unlimited (growing as values
    are written past its end)."""

    def __init__(self, group, dimid, name, unlimited):
        """Made by :attr:`Group.dimensions` and
        :meth:`Group.create_dimension`, not by callers."""
        self._group = group
        self._dimid = dimid
        self._name = name
        self.unlimited = unlimited

    @property
    def name(self):
        """The dimension's name."""
        return self._name

    @property
    def size(self):
        """The current length."""
        return _core.dimension(self._group._file, self._group._tlid, self._dimid)[1]

    def __len__(self):
        return self.size

    def __eq__(self, other):
        return (isinstance(other, Dimension) and other._group._file is self._group._file
                and other._dimid == self._dimid)

    def __hash__(self):
        return hash((id(self._group._file), self._dimid))

    def __repr__(self):
        kind = "unlimited, " if self.unlimited else ""
        return f"<telvar.Dimension {self._name!r}: {kind}size {self.size}>"


class Attributes(MutableMapping):
    """The attributes of a variable or group, read from and written to the
    file at each access: numbers and arrays as numpy values (one value as a
    numpy scalar), text as ``str`` (``bytes`` where it is not UTF-8), string
    attributes as ``str`` or lists of ``str``."""

    def __init__(self, group, varid):
        """Made by the ``attrs`` of groups and variables, not by callers."""
        self._group = group
        self._varid = varid

    @property
    def _where(self):
        return self._group._file, self._group._tlid, self._varid

    def __getitem__(self, name):
        """The attribute's value (KeyError when there is none)."""
        if not isinstance(name, str):
            raise KeyError(name)
        return _core.attribute(*self._where, name)

    def __setitem__(self, name, value):
        """Writes an attribute (replacing one of that name) with the file
        type of the value: numbers in their numpy type (Python ints as int32
        where they fit), ``str`` and ``bytes`` as text, a list of ``str`` as
        strings (enhanced files).  Values no type holds are a TypeError,
        integers beyond 32 bits on a classic-model file a ValueError, both
        before anything is written."""
        _check_name(name, "attribute")
        xtype, values = _attribute_values(self._group, self._varid, name, value)
        _core.write_attribute(*self._where, name, xtype, values)

    def __delitem__(self, name):
        """Deletes an attribute (KeyError when there is none)."""
        if not isinstance(name, str):
            raise KeyError(name)
        _core.delete_attribute(*self._where, name)

    def __contains__(self, name):
        return isinstance(name, str) and _core.has_attribute(*self._where, name)

    def __iter__(self):
        return iter(_core.attribute_names(*self._where))

    def __len__(self):
        return len(_core.attribute_names(*self._where))

    def rename(self, name, new_name):
        """Renames an attribute."""
        _check_name(new_name, "attribute")
        _core.rename_attribute(*self._where, name, new_name)

    def to_dict(self):
        """Every attribute, read at once."""
        return _core.attributes(*self._where)

    def __repr__(self):
        return f"<telvar.Attributes {self.to_dict()!r}>"


def _python_integers(value):
    if isinstance(value, bool):
        return False
    if isinstance(value, numbers.Integral) and not isinstance(value, np.integer):
        return True
    return (isinstance(value, (list, tuple)) and len(value) > 0
            and all(_python_integers(v) for v in value))


def _attribute_values(group, varid, name, value):
    """The file type (0: the values' own) and the array of an attribute."""
    if isinstance(value, str):
        return _types.CHAR, _text_array(value.encode("utf-8"))
    if isinstance(value, bytes):
        return _types.CHAR, _text_array(value)
    if isinstance(value, (list, tuple)) and value and all(isinstance(v, str) for v in value):
        return _string_values(group, value)
    if name == _core.FILL_VALUE_NAME and varid != _core.GLOBAL:
        variable = Variable(group, varid)
        xtype = variable._xtype
        array = np.asarray(value)
        if array.dtype.kind not in "biuf" or not _types.atomic_code(variable.dtype):
            array = np.asarray(value, dtype=variable.dtype)
        return xtype, _numeric_or_typed(array).ravel()
    array = np.asarray(value)
    if array.dtype.kind == "U":
        if array.ndim == 0:
            return _types.CHAR, _text_array(str(array).encode("utf-8"))
        return _string_values(group, array.ravel().tolist())
    if array.dtype.kind == "S" and array.size == 1:
        return _types.CHAR, _text_array(array.ravel()[0])
    # Objects other than sequences of a variable-length type, several byte
    # strings, times: no type of the library holds them.
    if array.dtype.kind in "SMm" or (array.dtype.kind == "O"
                                      and _types.vlen_base(array.dtype) is str):
        raise TypeError(f"an attribute takes numbers, text or strings, not {value!r}")
    if _python_integers(value):
        small = np.iinfo(np.int32)
        if small.min <= array.min() and array.max() <= small.max:
            array = array.astype(np.int32)
    array = _numeric_or_typed(array)
    if _types.atomic_code(array.dtype):
        if group._file.format != _core.FORMAT_ENHANCED:
            _check_classic_integers(name, array)
        return 0, array.ravel()
    if group._file.format != _core.FORMAT_ENHANCED:
        raise TypeError("user-defined types need the enhanced format")
    return _types.type_of(group, array.dtype, f"{name}_type"), array.ravel()


def _check_classic_integers(name, array):
    """Integers of a classic-model file are at most 32 bits: wider values
    that do not fit are refused before anything is written."""
    if array.dtype.kind not in "iu" or array.dtype.itemsize < 4 or not array.size:
        return
    small = np.iinfo(np.int32)
    if array.min() < small.min or array.max() > small.max:
        raise ValueError(f"the attribute {name} holds integers beyond the 32 bits of a file of "
                         f"the classic model; give them as floats to store them as doubles")


def _numeric_or_typed(array):
    if array.dtype.kind in "iuf" and array.dtype.byteorder not in "=|":
        array = array.astype(array.dtype.newbyteorder("="))
    if array.dtype.kind == "b":
        return array.astype(np.int8)
    if array.dtype.kind == "f" and array.dtype.itemsize == 2:
        return array.astype(np.float32)
    if array.dtype.kind == "c":
        raise TypeError("complex values have no type in the library")
    return array


def _text_array(data):
    if not data:
        return np.empty(0, dtype="S1")
    return np.frombuffer(data, dtype="S1")


def _string_values(group, strings):
    if group._file.format != _core.FORMAT_ENHANCED:
        raise TypeError("attributes of several strings need the enhanced format")
    return _types.STRING, np.array(strings, dtype=object)


class Group:
    """A group of an enhanced dataset (a classic dataset is one group, its
    root): dimensions, variables, attributes, types, and groups inside.

    ``group[name]`` is a variable or group of this group; ``group["a/b/v"]``
    walks down groups, and a path starting with ``/`` starts at the root.
    """

    def __init__(self, file, tlid, parent=None, name="/"):
        """Made by :attr:`groups`, ``group[path]`` and :meth:`create_group`,
        not by callers."""
        self._file = file
        self._tlid = tlid
        self._parent = parent
        self._name = name

    # -- what the group holds ------------------------------------------------

    def _contents(self):
        return _core.group_contents(self._file, self._tlid)

    @property
    def name(self):
        """The group's name ("/" for the root)."""
        return self._name

    @property
    def path(self):
        """The group's full name, from the root."""
        if self._parent is None:
            return "/"
        return _core.group_path(self._file, self._tlid)

    @property
    def parent(self):
        """The enclosing group (None for the root)."""
        return self._parent

    @property
    def dimensions(self):
        """The dimensions defined in this group: name -> :class:`Dimension`."""
        dims = self._contents()[0]
        return {name: Dimension(self, dimid, name, grows) for name, dimid, _, grows in dims}

    @property
    def variables(self):
        """The variables of this group: name -> :class:`Variable`."""
        return {name: self._variable(varid) for name, varid in self._contents()[1]}

    @property
    def groups(self):
        """The groups inside this one: name -> :class:`Group`."""
        return {name: Group(self._file, tlid, self, name) for name, tlid in self._contents()[2]}

    @property
    def types(self):
        """The user-defined types of this group: name -> numpy dtype."""
        return {name: _core.type_dtype(self._file, self._tlid, type_id)
                for name, type_id in self._contents()[3]}

    @property
    def attrs(self):
        """The group's attributes (global attributes of the root)."""
        return Attributes(self, _core.GLOBAL)

    def _variable(self, varid):
        return Variable(self, varid)

    def _type_names(self):
        """(name, id) of every user-defined type of this group and of the
        groups around it, nearest first."""
        group = self
        while group is not None:
            yield from group._contents()[3]
            group = group._parent

    def _visible_types(self):
        """(id, dtype) of every user-defined type visible from the group."""
        return [(type_id, _core.type_dtype(self._file, self._tlid, type_id))
                for _, type_id in self._type_names()]

    def _find_type(self, name):
        """(id, dtype) of the visible type called name, or None."""
        for type_name, type_id in self._type_names():
            if type_name == name:
                return type_id, _core.type_dtype(self._file, self._tlid, type_id)
        return None

    def _child(self, name):
        tlid = _core.find_group(self._file, self._tlid, name)
        return None if tlid is None else Group(self._file, tlid, self, name)

    def __getitem__(self, path):
        """The variable or group at ``path`` (KeyError when there is none)."""
        if not isinstance(path, str):
            raise TypeError(f"names are str, not {type(path).__name__}")
        group = self
        if path.startswith("/"):
            while group._parent is not None:
                group = group._parent
            path = path.lstrip("/")
            if not path:
                return group
        *groups, last = path.split("/")
        for part in groups:
            child = group._child(part) if part else None
            if child is None:
                raise KeyError(path)
            group = child
        varid = _core.find_variable(group._file, group._tlid, last) if last else None
        if varid is not None:
            return group._variable(varid)
        child = group._child(last) if last else None
        if child is None:
            raise KeyError(path)
        return child

    def __contains__(self, path):
        try:
            self[path]
        except (KeyError, TypeError):
            return False
        return True

    def __iter__(self):
        contents = self._contents()
        return iter([name for name, _ in contents[1]] + [name for name, _ in contents[2]])

    def __len__(self):
        contents = self._contents()
        return len(contents[1]) + len(contents[2])

    def keys(self):
        """The names of this group's variables, then of its groups."""
        return list(self)

    # -- definitions -----------------------------------------------------------

    def create_dimension(self, name, size=None):
        """Defines a dimension of ``size`` values; ``None`` (the default)
        makes it unlimited.  Returns the :class:`Dimension`."""
        _check_name(name, "dimension")
        if size is not None:
            if isinstance(size, bool) or not isinstance(size, numbers.Integral):
                raise TypeError(f"the size of a dimension is an integer or None, not {size!r}")
            if size < 1:
                raise ValueError(f"the size of a fixed dimension is at least 1, not {size}")
        length = _core.UNLIMITED_LENGTH if size is None else int(size)
        dimid = _core.define_dimension(self._file, self._tlid, name, length)
        return Dimension(self, dimid, name, size is None)

    def create_group(self, name):
        """Defines a group inside this one and returns it (enhanced files)."""
        _check_name(name, "group")
        if self._file.format != _core.FORMAT_ENHANCED:
            raise ValueError("groups need the enhanced format")
        return Group(self._file, _core.define_group(self._file, self._tlid, name), self, name)

    def create_type(self, name, dtype):
        """Defines the user-defined type of a numpy dtype in this group and
        returns its dtype as the file holds it.

        A structured dtype makes a compound type (fields of structured
        dtypes make nested compounds, subarray fields array fields), an
        enumeration dtype (:func:`telvar.enum_dtype`) an enumeration, a
        variable-length dtype (:func:`telvar.vlen_dtype`) a variable-length
        type and a ``V`` dtype an opaque type.  Needs the enhanced format.
        What the library would refuse of the type or of any type inside it
        (a member or field name, two members of one value, fields that
        overlap) raises ValueError or TypeError before anything is defined.
        """
        _check_name(name, "type")
        if self._file.format != _core.FORMAT_ENHANCED:
            raise ValueError("user-defined types need the enhanced format")
        dtype = np.dtype(dtype)
        if _types.atomic_code(dtype):
            raise TypeError(f"{dtype} is an atomic type, not one to define")
        type_id = _types.define_type(self, name, dtype)
        return _core.type_dtype(self._file, self._tlid, type_id)

    def _dimension_ids(self, dims):
        if isinstance(dims, (str, Dimension)):
            dims = (dims,)
        ids = []
        for dim in dims:
            if isinstance(dim, Dimension):
                ids.append(dim._dimid)
                continue
            if not isinstance(dim, str):
                raise TypeError(f"dimensions are given by name or Dimension, not {dim!r}")
            dimid = _core.find_dimension(self._file, self._tlid, dim)
            if dimid is None:
                raise KeyError(f"no dimension {dim!r}")
            ids.append(dimid)
        return ids

    def create_variable(self, name, dtype, dims=(), *, chunks=None, compression=None,
                        compression_level=None, shuffle=False, fletcher32=False,
                        fill_value=None, endian=None, quantize=None):
        """Defines a variable and returns it as a :class:`Variable`.

        ``dtype`` is a numpy dtype (or ``str`` for strings), or the name of
        a user-defined type; a dtype of no type yet defined defines one
        (called NAME_type).  A numeric dtype of the other byte order
        (``">f4"``) stores the values of an enhanced variable in that order
        (unless ``endian`` says otherwise); the variable's dtype is native.  ``dims`` names the dimensions (slowest varying
        first), by name or :class:`Dimension`.  The storage of enhanced
        variables: ``chunks`` (a length per axis, ``True`` for the
        library's choice, ``False`` for contiguous storage),
        ``compression`` (a codec of ``telvar._compression.CODECS``: "zlib",
        "deflate" or "gzip" at ``compression_level`` 0-9, default 4; "zstd"
        (-131072-22, default 3), "bzip2" (1-9, default 9), "lz4", "lzf",
        "blosc_lz4", "blosc_lz4hc", "blosc_blosclz", "blosc_zlib",
        "blosc_zstd" (0-9, default 5); zfp, lossy but for its reversible
        mode, as "zfp-rate" (bits per value), "zfp-precision" (bits kept,
        1-64), "zfp-accuracy" (the largest error), each with its level, or
        "zfp-reversible"; each an HDF5 filter, zstd built into the library
        and the others from HDF5's plugins), ``shuffle``, ``fletcher32``
        checksums, ``endian`` ("native", "little" or "big").  ``quantize``
        (float32 and float64 variables of either format) trims the
        precision of the values as they are written, so that every reader
        reads the quantized values: ("bitgroom", NSD) or
        ("granular_bitround", NSD) keep NSD significant decimal digits (1-7
        for float32, 1-15 for float64), ("bitround", NSB) keeps NSB bits of
        the mantissa (1-23, 1-52); the method is recorded in the file's
        attributes by the CF conventions.
        ``fill_value`` is the value unwritten places read as (``False``:
        no prefill, enhanced files only).  Wrong arguments raise
        ``TypeError`` or ``ValueError`` before anything is defined.
        """
        _check_name(name, "variable")
        dimids = self._dimension_ids(dims)
        ndims = len(dimids)
        enhanced = self._file.format in (_core.FORMAT_ENHANCED, _core.FORMAT_ENHANCED_CLASSIC)
        dtype, endian = _native_numbers(dtype, endian, enhanced)
        storage = _storage_arguments(ndims, chunks, compression, compression_level, shuffle,
                                     fletcher32, endian)
        if storage and not enhanced:
            raise ValueError("chunks, compression, checksums and byte order need an enhanced file")
        if fill_value is False and not enhanced:
            raise ValueError("fill_value=False needs an enhanced file (classic files fill "
                             "or not as a whole)")
        xtype = self._variable_type(name, dtype)
        quantization = None if quantize is None else _quantization(quantize, xtype)
        fill = None if fill_value is None or fill_value is False else \
            _fill_array(fill_value, xtype, self)
        varid = _core.define_variable(self._file, self._tlid, name, xtype, dimids)
        if quantization is not None:
            _core.define_quantize(self._file, self._tlid, varid, *quantization)
        if storage:
            _core.define_storage(self._file, self._tlid, varid, storage.get("chunks"),
                                 storage.get("deflate_level"), storage.get("shuffle", False),
                                 storage.get("fletcher32", False), storage.get("endianness", 0),
                                 storage.get("filter"))
        if fill_value is False:
            _core.define_fill(self._file, self._tlid, varid, None)
        elif fill is not None:
            if enhanced:
                _core.define_fill(self._file, self._tlid, varid, fill)
            else:
                _core.write_attribute(self._file, self._tlid, varid, _core.FILL_VALUE_NAME,
                                      xtype, fill)
        return self._variable(varid)

    def _variable_type(self, name, dtype):
        classic_model = self._file.format != _core.FORMAT_ENHANCED
        if isinstance(dtype, str) and self._find_type(dtype) is not None:
            if classic_model:
                raise TypeError("user-defined types need the enhanced format")
            return self._find_type(dtype)[0]
        try:
            code = _types.atomic_code(dtype)
        except TypeError:
            raise TypeError(f"{dtype!r} is not a dtype or the name of a type") from None
        if code:
            if classic_model and code > _types.LAST_CLASSIC:
                raise TypeError(f"{np.dtype(dtype) if dtype is not str else 'str'} needs the "
                                f"enhanced format (the classic types are int8, S1, int16, "
                                f"int32, float32, float64)")
            return code
        if classic_model:
            if _types.has_no_type(dtype):
                raise TypeError(f"no type of the library holds values of {np.dtype(dtype)}")
            raise TypeError("user-defined types need the enhanced format")
        return _types.type_of(self, dtype, f"{name}_type")

    def __repr__(self):
        return f"<telvar.Group {self.path!r}>"


def _native_numbers(dtype, endian, enhanced):
    """A numeric dtype of the other byte order (``">f4"`` on this machine)
    as the native one, its byte order that of the stored values of an
    enhanced file unless ``endian`` says otherwise (a classic file stores
    big-endian values whatever the dtype)."""
    if dtype is str or (isinstance(dtype, str) and not dtype[:1] in "<>"):
        return dtype, endian
    try:
        given = np.dtype(dtype)
    except TypeError:
        return dtype, endian
    if given.kind not in "iuf" or given.byteorder in "=|" or given.metadata:
        return dtype, endian
    if endian is None and enhanced:
        endian = "big" if given.byteorder == ">" else "little"
    return given.newbyteorder("="), endian


def _storage_arguments(ndims, chunks, compression, compression_level, shuffle, fletcher32,
                       endian):
    """The storage calls a new variable needs (empty: the defaults)."""
    storage = {}
    if chunks is not None and chunks is not True:
        if chunks is False:
            storage["chunks"] = []
        else:
            try:
                lengths = [int(c) for c in chunks]
            except TypeError:
                raise TypeError("chunks is a sequence of lengths, True or False") from None
            if len(lengths) != ndims:
                raise ValueError(f"chunks has {len(lengths)} lengths for {ndims} dimensions")
            if any(length < 1 for length in lengths):
                raise ValueError("chunk lengths are at least 1")
            storage["chunks"] = lengths
    elif chunks is True and ndims == 0:
        raise ValueError("a scalar variable cannot be chunked")
    if compression is not None:
        storage.update(_compression.codec(compression).storage_arguments(compression_level))
    elif compression_level is not None:
        raise ValueError("compression_level needs compression")
    for flag, value in (("shuffle", shuffle), ("fletcher32", fletcher32)):
        if not isinstance(value, bool):
            raise TypeError(f"{flag} is True or False")
        if value:
            storage[flag] = True
    if (storage.get("deflate_level") is not None or "filter" in storage or shuffle or
            fletcher32) and ndims == 0:
        raise ValueError("a scalar variable cannot be compressed or checksummed")
    if storage.get("chunks") == [] and (compression or shuffle or fletcher32):
        raise ValueError("contiguous storage cannot be compressed or checksummed")
    if endian is not None:
        if endian not in ENDIANNESS:
            raise ValueError(f"endian is one of {', '.join(ENDIANNESS)}, not {endian!r}")
        if endian != "native":
            storage["endianness"] = ENDIANNESS[endian]
    return storage


def _quantization(quantize, xtype):
    """(mode, number kept) of a ``quantize=`` argument, checked."""
    dtype = _types.NUMERIC_DTYPES.get(xtype)
    if dtype is None or dtype.kind != "f":
        raise TypeError("quantize needs a float32 or float64 variable")
    try:
        mode, kept = quantize
    except (TypeError, ValueError):
        raise TypeError("quantize is (MODE, N): MODE one of "
                        f"{', '.join(QUANTIZE_MODES)}") from None
    if mode not in QUANTIZE_MODES:
        raise ValueError(f"quantize mode is one of {', '.join(QUANTIZE_MODES)}, not {mode!r}")
    most = QUANTIZE_KEPT[mode][dtype.itemsize]
    if isinstance(kept, bool) or not isinstance(kept, (int, np.integer)) or not 1 <= kept <= most:
        what = "bits" if mode == "bitround" else "significant digits"
        raise ValueError(f"{mode} of {dtype} keeps 1 to {most} {what}, not {kept!r}")
    return QUANTIZE_MODES[mode], int(kept)


def _fill_array(value, xtype, group):
    dtype = _types.NUMERIC_DTYPES.get(xtype)
    if dtype is None:
        dtype = np.dtype("S1") if xtype == _types.CHAR else \
            _types.string_dtype() if xtype == _types.STRING else \
            _core.type_dtype(group._file, group._tlid, xtype)
    if dtype.kind == "S" and isinstance(value, str):
        value = value.encode("utf-8")
    array = np.asarray(value)
    if dtype.kind in "iuf":
        if array.dtype.kind not in "biuf" or array.size != 1:
            raise TypeError(f"the fill value of a {dtype} variable is one number, not {value!r}")
        if dtype.kind == "f":
            number = float(array)
            if np.isfinite(number) and abs(number) > np.finfo(dtype).max:
                raise ValueError(f"the fill value {value!r} is out of the range of {dtype}")
            return array.astype(dtype).reshape(1)
        number = array.item()
        if isinstance(number, float) and not number.is_integer():
            raise ValueError(f"the fill value of a {dtype} variable is an integer, not {value!r}")
        info = np.iinfo(dtype)
        if not info.min <= int(number) <= info.max:
            raise ValueError(f"the fill value {value!r} is out of the range of {dtype}")
        return np.array([int(number)], dtype=dtype)
    try:
        array = np.asarray(value, dtype=dtype)
    except (TypeError, ValueError) as failure:
        raise TypeError(f"{value!r} is not a value of {dtype}: {failure}") from None
    if array.size != 1:
        raise ValueError("the fill value is one value")
    return array.reshape(1)


class Variable(_core.VariableCore):
    """A variable: a typed array over dimensions, with attributes.

    ``var[key]`` reads with numpy's basic indexing (integers, slices with
    steps, negative indices, ``...``, ``None``) into a new numpy array (a
    numpy scalar when every axis is given by an integer); integer and
    boolean arrays select along axes as in numpy.  ``var[key] = values``
    writes anything numpy can convert, broadcast to the selection; writing
    past the end of an unlimited dimension grows it.  Values out of the
    variable's range are stored converted, then the library's range error is
    raised as :class:`TelvarError`.
    """

    def __init__(self, group, varid):
        """Made by :attr:`Group.variables`, ``group[path]`` and
        :meth:`Group.create_variable`, not by callers."""
        super().__init__(group._file, group._tlid, varid)
        self._group = group

    @property
    def name(self):
        """The variable's name."""
        return _core.variable_definition(self._file, self._tlid, self._varid)[0]

    @property
    def dims(self):
        """The names of the variable's dimensions."""
        return _core.variable_definition(self._file, self._tlid, self._varid)[2]

    @property
    def dimensions(self):
        """The variable's dimensions as :class:`Dimension` objects."""
        unlimited = self._unlimited_names()
        return tuple(Dimension(self._group, dimid, name, name in unlimited)
                     for dimid, name in zip(self._dimids, self.dims))

    def _unlimited_names(self):
        names = set()
        group = self._group
        while group is not None:
            names.update(name for name, _, _, grows in group._contents()[0] if grows)
            group = group._parent
        return names

    @property
    def group(self):
        """The group the variable belongs to."""
        return self._group

    @property
    def attrs(self):
        """The variable's attributes."""
        return Attributes(self._group, self._varid)

    @property
    def size(self):
        """The number of values."""
        return int(np.prod(self.shape, dtype=np.int64))

    def __len__(self):
        shape = self.shape
        if not shape:
            raise TypeError("len() of a scalar variable")
        return shape[0]

    def __array__(self, dtype=None, copy=None):
        """Every value, as ``np.asarray(var)`` asks (always a new array)."""
        values = np.asarray(self[...])
        return values if dtype is None else values.astype(dtype)

    @property
    def chunks(self):
        """The chunk lengths, or None for contiguous storage."""
        return _core.storage(self._file, self._tlid, self._varid)["chunks"]

    def filters(self):
        """The filters applied to the stored values, as the library reports
        them: ``compression`` (the name of the first codec of the pipeline
        that the codec table knows, or None) and its ``compression_level``,
        ``shuffle``, ``fletcher32``, ``szip`` (its options mask and pixels
        per block, or None), and ``pipeline``: every filter in its order, as
        (HDF5 filter id, parameters)."""
        storage = _core.storage(self._file, self._tlid, self._varid)
        codec, level = _compression.compression_of(storage["filters"])
        return {
            "compression": codec.name if codec else None,
            "compression_level": level,
            "pipeline": [(filter_id, tuple(params)) for filter_id, params in storage["filters"]],
            "shuffle": storage["shuffle"],
            "fletcher32": storage["fletcher32"],
            "szip": storage["szip"],
        }

    @property
    def quantize(self):
        """The quantization of the values as ``create_variable`` takes it,
        (MODE, N), or None."""
        mode, kept = _core.quantization(self._file, self._tlid, self._varid)
        return (QUANTIZE_NAMES[mode], kept) if mode in QUANTIZE_NAMES else None

    @property
    def endian(self):
        """The byte order of the stored values: "native", "little" or "big"."""
        return ENDIAN_NAMES[_core.storage(self._file, self._tlid, self._varid)["endianness"]]

    @property
    def fill_value(self):
        """The value unwritten places read as (None when not prefilled)."""
        value = _core.fill_value(self._file, self._tlid, self._varid)
        return None if value is None else value[0]

    def rename(self, new_name):
        """Renames the variable."""
        _check_name(new_name, "variable")
        _core.rename_variable(self._file, self._tlid, self._varid, new_name)

    def _fancy_getitem(self, key):
        """Reads the box around integer and boolean arrays of a key, then
        selects from it with numpy's own indexing."""
        basic, post = _split_fancy_key(key, self.shape)
        block = self[tuple(basic)]
        return block[tuple(post)]

    def __repr__(self):
        try:
            return (f"<telvar.Variable {self.name!r}: {self.dtype} {self.dims} "
                    f"shape {self.shape}>")
        except ValueError:
            return "<telvar.Variable (closed dataset)>"


def _index_array(part):
    """An empty sequence or array selects nothing, as numpy's empty integer
    array (numpy makes floats of ``[]``, and takes an empty boolean array
    as an integer one)."""
    if isinstance(part, (list, tuple, np.ndarray)) and np.asarray(part).size == 0:
        return np.asarray(part, dtype=np.intp)
    return part


def _split_fancy_key(key, shape):
    """A key with arrays as a basic key of the box they span and the key
    that selects from that box."""
    parts = [_index_array(part) for part in (key if isinstance(key, tuple) else (key,))]
    real = 0
    for part in parts:
        if part is None or part is Ellipsis:
            continue
        array = np.asarray(part) if not isinstance(part, slice) else None
        real += array.ndim if array is not None and array.dtype == bool else 1
    expanded = []
    for part in parts:
        if part is Ellipsis:
            expanded.extend([slice(None)] * (len(shape) - real))
        else:
            expanded.append(part)
    basic, post = [], []
    axis = 0
    for part in expanded:
        if part is None:
            post.append(None)
            continue
        if isinstance(part, slice):
            basic.append(part)
            post.append(slice(None))
            axis += 1
            continue
        array = np.asarray(part)
        if array.dtype == bool:
            if array.shape != tuple(shape[axis:axis + array.ndim]):
                raise IndexError(f"boolean index of shape {array.shape} does not match "
                                 f"the axes {shape[axis:axis + array.ndim]}")
            basic.extend([slice(None)] * array.ndim)
            post.append(array)
            axis += array.ndim
            continue
        if array.dtype.kind not in "iu":
            raise IndexError("arrays used as indices must be of integer or boolean type")
        length = shape[axis]
        if array.size and (array.min() < -length or array.max() >= length):
            raise IndexError(f"index out of bounds for axis {axis} with size {length}")
        array = np.where(array < 0, array + length, array)
        low = int(array.min()) if array.size else 0
        high = int(array.max()) + 1 if array.size else 0
        basic.append(slice(low, high))
        post.append(array - low)
        axis += 1
    basic.extend([slice(None)] * (len(shape) - axis))
    return basic, post


class Dataset(Group):
    """An open dataset: the root group of its file (see :func:`telvar.open`).

    Use it as a context manager, or call :meth:`close`; a dataset that is
    garbage-collected open is closed then (a failing close warns).
    """

    def __init__(self, file, mode):
        """Made by :func:`telvar.open`, not by callers."""
        super().__init__(file, file.root)
        self._mode = mode

    @property
    def filename(self):
        """The path the dataset was opened with."""
        return self._file.path

    @property
    def mode(self):
        """The mode it was opened with."""
        return self._mode

    @property
    def format(self):
        """"classic", "64bit", "enhanced" or "enhanced-classic"."""
        return FORMAT_NAMES[self._file.format]

    @property
    def is_open(self):
        """Whether the dataset is still open."""
        return self._file.is_open

    @property
    def omitted(self):
        """The objects of the file that the data model has no form for and
        that the dataset leaves out (the file keeps them as they are): a
        list of (path, reason), an attribute's path being its object's path,
        "@" and its name ("/g/x@units"); empty for a classic file."""
        return _core.omitted_objects(self._file)

    def close(self):
        """Writes what is pending and closes the file (again: nothing)."""
        self._file.close()

    def sync(self):
        """Writes what is pending to the file (a read-only dataset reads the
        file's definitions again)."""
        self._file.sync()

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()

    def __repr__(self):
        state = self.format if self.is_open else "closed"
        return f"<telvar.Dataset {self.filename!r} ({state}, mode {self._mode!r})>"

