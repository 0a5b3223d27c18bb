"""The xarray backend of telvar files: ``xarray.open_dataset(path,
engine="telvar")`` (found through the ``xarray.backends`` entry point) and
:func:`to_telvar`, which writes an xarray Dataset.

Variables open lazily: each is a backend array that reads only the box a
selection asks for, through the package.  The arrays pickle: a process that
unpickles one opens the file again by its path, read-only, on first use, so
dask's distributed scheduler can spread an analysis over processes.  CF
decoding (fill values, scale factors, times) is xarray's, from the
attributes, as for any backend.
"""
import contextlib
import gc
import os
import threading

import numpy as np
from xarray import Variable as XarrayVariable
from xarray.backends.common import (
    ArrayWriter,
    BackendArray,
    BackendEntrypoint,
    WritableCFDataStore,
)
from xarray.backends.file_manager import CachingFileManager
from xarray.backends.store import StoreBackendEntrypoint
from xarray.coding.strings import CharacterArrayCoder, EncodedStringCoder
from xarray.core import indexing
from xarray.core.utils import FrozenDict

from . import _compression, _core, _dataset, _types

CLASSIC_MAGIC = (b"TVL\x01", b"TVL\x02")
HDF5_MAGIC = b"\x89HDF\r\n\x1a\n"

# The encoding keys a variable may carry when written; the others that
# reading sets are let through without effect.
STORAGE_KEYS = {"chunksizes", "contiguous", "zlib", "compression", "complevel",
                "compression_level", "shuffle", "fletcher32", "endian", "quantize",
                "_FillValue"}
READ_ONLY_KEYS = {"source", "original_shape", "dtype", "char_dim_name", "unlimited_dims",
                  "preferred_chunks", "coordinates", "_Encoding"}


_collector_lock = threading.Lock()
_collector_pauses = 0
_collector_resumes = False


@contextlib.contextmanager
def _collector_paused():
    """Python's cyclic garbage collector paused, as long as any thread is
    inside: opening a file makes thousands of objects for xarray, none of
    them garbage, and the passes the collector would make over them all
    (the whole heap, once in a while) find nothing to free."""
    global _collector_pauses, _collector_resumes
    with _collector_lock:
        if _collector_pauses == 0:
            _collector_resumes = gc.isenabled()
            gc.disable()
        _collector_pauses += 1
    try:
        yield
    finally:
        with _collector_lock:
            _collector_pauses -= 1
            if _collector_pauses == 0 and _collector_resumes:
                gc.enable()


def _open(path, mode="r", format=None, share=False):
    return _dataset.open(path, mode, format=format, share=share)


def _group_of(root, path, create=False):
    if path in (None, "", "/"):
        return root
    group = root
    for part in path.strip("/").split("/"):
        child = group.groups.get(part)
        if child is None:
            if not create:
                raise OSError(f"no group {path!r} in {root.filename}")
            child = group.create_group(part)
        group = child
    return group


class TelvarArray(BackendArray):
    """A variable of a file, read box by box (lazily, through the package)."""

    def __init__(self, store, varid, name, shape, dtype):
        self._manager = store._manager
        self._group_path = store._group_path
        self._varid = varid
        self._name = name
        self.shape = shape
        self.dtype = dtype
        self._opened = None  # (the dataset it was read from, the variable)

    def __getstate__(self):
        state = self.__dict__.copy()
        state["_opened"] = None
        return state

    def _variable(self):
        root = self._manager.acquire()
        opened = self._opened
        if opened is None or opened[0] is not root:
            group = _group_of(root, self._group_path)
            opened = self._opened = (root, _dataset.Variable(group, self._varid))
        return opened[1]

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(
            key, self.shape, indexing.IndexingSupport.OUTER_1VECTOR, self._read)

    def _read(self, key):
        return np.asarray(self._variable()[key])


class _LazyArray(indexing.LazilyIndexedArray):
    """xarray's lazily indexed array, with its shape worked out once (its
    array and key never change; xarray asks the shape of each variable some
    thirty times while it opens a file)."""

    __slots__ = ("_shape",)

    @property
    def shape(self):
        try:
            return self._shape
        except AttributeError:
            self._shape = shape = indexing.LazilyIndexedArray.shape.fget(self)
            return shape


def _is_classic_model(format):
    return format != "enhanced"


class TelvarDataStore(WritableCFDataStore):
    """A group of a telvar file as an xarray data store."""

    __slots__ = ("_manager", "_group_path", "_format", "_mode", "_classic_model")

    def __init__(self, manager, group=None, mode="r"):
        self._manager = manager
        self._group_path = group
        self._mode = mode
        self._format = self._root().format
        self._classic_model = _is_classic_model(self._format)

    @classmethod
    def open(cls, path, mode="r", format=None, group=None, share=False):
        path = os.fspath(path)
        kwargs = {"format": format, "share": share}
        manager = CachingFileManager(_open, path, mode=mode, kwargs=kwargs)
        return cls(manager, group=group, mode=mode)

    def _root(self):
        return self._manager.acquire()

    @property
    def ds(self):
        return _group_of(self._root(), self._group_path, create=self._mode != "r")

    # -- reading ---------------------------------------------------------------

    def get_variables(self):
        group = self.ds
        source = self._root().filename
        variables = {}
        for described in _core.describe_variables(group._file, group._tlid):
            name, varid, dims, shape, dtype, attrs, storage = described
            data = _LazyArray(TelvarArray(self, varid, name, shape, dtype))
            encoding = _encoding_of(storage, dtype, shape, dims)
            encoding["source"] = source
            variables[name] = XarrayVariable(dims, data, attrs, encoding)
        return FrozenDict(variables)

    def get_attrs(self):
        return FrozenDict(self.ds.attrs.to_dict())

    def get_dimensions(self):
        return FrozenDict((name, dim.size) for name, dim in self.ds.dimensions.items())

    def get_encoding(self):
        dims = self.ds.dimensions
        return {"unlimited_dims": {name for name, dim in dims.items() if dim.unlimited}}

    # -- writing ---------------------------------------------------------------

    def set_dimension(self, name, length, is_unlimited=False):
        # A dimension of no values can only be an unlimited one.
        self.ds.create_dimension(name, None if is_unlimited or length == 0 else length)

    def set_attribute(self, key, value):
        self.ds.attrs[key] = _attribute_for(value, self._classic_model)

    def encode_variable(self, variable):
        if self._classic_model:
            variable = EncodedStringCoder(allows_unicode=False).encode(variable)
            variable = CharacterArrayCoder().encode(variable)
            return _classic_numbers(variable)
        if variable.dtype.kind == "U":
            data = np.asarray(variable.data, dtype=object)
            variable = XarrayVariable(variable.dims, data, variable.attrs, variable.encoding)
        elif variable.dtype.kind == "S" and variable.dtype.itemsize > 1:
            variable = CharacterArrayCoder().encode(variable)
        return variable

    def encode_attribute(self, value):
        return _attribute_for(value, self._classic_model)

    def prepare_variable(self, name, variable, check_encoding=False, unlimited_dims=None):
        encoding = dict(variable.encoding)
        attrs = dict(variable.attrs)
        fill_value = attrs.pop("_FillValue", encoding.pop("_FillValue", None))
        if check_encoding:
            unknown = set(encoding) - STORAGE_KEYS - READ_ONLY_KEYS
            if unknown:
                raise ValueError(f"unexpected encoding for variable {name!r}: {sorted(unknown)}")
        group = self.ds
        dims = variable.dims
        unlimited = {n for n, dim in group.dimensions.items() if dim.unlimited}
        options = {} if self._classic_model else _storage_options(
            encoding, variable.shape, [d in unlimited for d in dims])
        if encoding.get("quantize") is not None:  # either format
            options["quantize"] = tuple(encoding["quantize"])
        dtype = variable.dtype
        if dtype.kind == "O":
            dtype = str if _types.vlen_base(dtype) is str else dtype
        if fill_value is not None and isinstance(fill_value, float) and np.isnan(fill_value) \
                and np.dtype(variable.dtype).kind not in "fc":
            fill_value = None
        target = group.create_variable(name, dtype, dims, fill_value=fill_value, **options)
        for key, value in attrs.items():
            target.attrs[key] = _attribute_for(value, self._classic_model)
        return _WriteTarget(self, target), variable.data

    def sync(self):
        self._root().sync()

    def close(self, **kwargs):
        self._manager.close(**kwargs)


class _WriteTarget:
    """Where the values of one variable that to_telvar writes go: the
    variable of the open file, or, in a process of dask's distributed
    scheduler that unpickled it, the file opened again by its path for each
    piece, one process at a time (HDF5 lets one process at a time open a
    file for writing, and a classic file is rewritten whole at close)."""

    def __init__(self, store, variable):
        self._variable = variable  # None once pickled
        self._path = store._root().filename
        self._group_path = store._group_path
        self._varid = variable._varid
        self._lock = None

    def __getstate__(self):
        state = self.__dict__.copy()
        state["_variable"] = None
        return state

    def __setitem__(self, key, value):
        if self._variable is not None:
            self._variable[key] = value
            return
        if self._lock is None:
            raise RuntimeError(f"the values of {self._path} are written from another process "
                               "only under dask's distributed scheduler")
        with self._lock:
            with _dataset.open(self._path, "r+") as root:
                group = _group_of(root, self._group_path)
                _dataset.Variable(group, self._varid)[key] = value


def _scheduler():
    """The kind of dask scheduler computing now: "distributed",
    "processes", "threads", or None without dask."""
    try:
        import dask
        from dask.base import get_scheduler
    except ImportError:
        return None
    actual = get_scheduler()
    try:
        from dask.distributed import Client

        if isinstance(getattr(actual, "__self__", None), Client):
            return "distributed"
    except ImportError:
        pass
    if actual is getattr(getattr(dask, "multiprocessing", None), "get", None):
        return "processes"
    return "threads"


def _encoding_of(storage, dtype, shape, dims):
    chunks, level, shuffle, fletcher32, filters = storage
    encoding = {"dtype": dtype, "original_shape": shape, "shuffle": shuffle,
                "fletcher32": fletcher32, "zlib": level is not None,
                "contiguous": chunks is None}
    if chunks is not None:
        encoding["chunksizes"] = chunks
        # By dimension name, as xarray looks them up for chunks={}.
        encoding["preferred_chunks"] = dict(zip(dims, chunks))
    codec, codec_level = _compression.compression_of(filters)
    # A zfp filter whose mode the file does not tell is not one a writer
    # can apply again: the values it decoded are written as they are.
    if codec is not None and codec.applicable:
        encoding["compression"] = codec.name
        if codec_level is not None:
            encoding["complevel"] = codec_level
    return encoding


def _storage_options(encoding, shape, unlimited):
    """The create_variable options of a variable's encoding."""
    options = {}
    compression = encoding.get("compression")
    if compression is None and encoding.get("zlib"):
        compression = "zlib"
    if compression:
        options["compression"] = compression
        level = encoding.get("complevel", encoding.get("compression_level"))
        if level is not None:
            options["compression_level"] = \
                _compression.codec(compression).level_from_encoding(level)
    for flag in ("shuffle", "fletcher32"):
        if encoding.get(flag):
            options[flag] = True
    chunks = encoding.get("chunksizes")
    original = encoding.get("original_shape")
    if chunks is not None and (original is None or tuple(original) == tuple(shape)):
        # Chunks of a fixed dimension do not outgrow it.
        options["chunks"] = tuple(min(int(c), n) if not grows and n else int(c)
                                  for c, n, grows in zip(chunks, shape, unlimited))
    elif encoding.get("contiguous") and not any(unlimited) and not compression and \
            not options.get("shuffle") and not options.get("fletcher32") and shape:
        options["chunks"] = False
    if encoding.get("endian") not in (None, "native"):
        options["endian"] = encoding["endian"]
    return options


def _classic_numbers(variable):
    """A variable whose numbers have a type the classic model holds."""
    code = _types.atomic_code(variable.dtype) if variable.dtype.kind in "iub" else 0
    if not code or code <= _types.LAST_CLASSIC:
        return variable
    target = _types.NUMERIC_DTYPES[_core.classic_attribute_type(code)]
    data = variable.data
    if isinstance(data, np.ndarray) and data.size:
        info = np.iinfo(target)
        if data.min() < info.min or data.max() > info.max:
            raise ValueError(f"values of {variable.dtype} do not fit the {target} of a "
                             "classic-model file")
    return XarrayVariable(variable.dims, data.astype(target), variable.attrs, variable.encoding)


def _attribute_for(value, classic_model):
    if classic_model and isinstance(value, (list, tuple)) and value and \
            all(isinstance(v, str) for v in value):
        raise ValueError("attributes of several strings need the enhanced format")
    if isinstance(value, np.ndarray) and value.dtype.kind == "b":
        return value.astype(np.int8)
    return value


class TelvarBackendEntrypoint(BackendEntrypoint):
    """Opens telvar files (classic and enhanced) in xarray."""

    description = "Open telvar files (.tvl, classic and enhanced) in xarray"
    url = ""
    open_dataset_parameters = ("filename_or_obj", "mask_and_scale", "decode_times",
                               "concat_characters", "decode_coords", "drop_variables",
                               "use_cftime", "decode_timedelta", "group", "share")

    def guess_can_open(self, filename_or_obj):
        """Whether the path names a telvar file: a .tvl name, or a classic
        file's first bytes (enhanced files of other names are HDF5 files,
        left to the engines of HDF5 unless engine="telvar" is given)."""
        try:
            path = os.fspath(filename_or_obj)
        except TypeError:
            return False
        if str(path).endswith(".tvl"):
            return True
        try:
            with open(path, "rb") as file:
                head = file.read(8)
        except OSError:
            return False
        return head[:4] in CLASSIC_MAGIC

    def open_dataset(self, filename_or_obj, *, mask_and_scale=True, decode_times=True,
                     concat_characters=True, decode_coords=True, drop_variables=None,
                     use_cftime=None, decode_timedelta=None, group=None, share=False):
        """Opens the file read-only as an xarray Dataset of lazy variables;
        ``group`` is the path of a group of an enhanced file ("a/b"),
        ``share=True`` opens a classic file that another process is writing
        without buffering; the other arguments are xarray's CF decoding."""
        with _collector_paused():
            store = TelvarDataStore.open(filename_or_obj, mode="r", group=group, share=share)
            try:
                return StoreBackendEntrypoint().open_dataset(
                    store, mask_and_scale=mask_and_scale, decode_times=decode_times,
                    concat_characters=concat_characters, decode_coords=decode_coords,
                    drop_variables=drop_variables, use_cftime=use_cftime,
                    decode_timedelta=decode_timedelta)
            except BaseException:
                store.close()
                raise


def to_telvar(dataset, path, format="enhanced", encoding=None, mode="w", group=None,
              unlimited_dims=None, compute=True):
    """Writes an xarray Dataset to a telvar file and returns the path (see
    :func:`telvar.to_telvar`)."""
    from xarray.backends.api import dump_to_store

    path = os.fspath(path)
    if format not in _dataset.FORMATS:
        raise ValueError(f"format must be one of {', '.join(_dataset.FORMATS)}, not {format!r}")
    if mode not in ("w", "x", "a"):
        raise ValueError(f"mode must be 'w', 'x' or 'a', not {mode!r}")
    encoding = dict(encoding or {})
    missing = set(encoding) - set(dataset.variables)
    if missing:
        raise ValueError(f"encoding of variables not in the dataset: {sorted(missing)}")
    if unlimited_dims is None:
        unlimited_dims = dataset.encoding.get("unlimited_dims")
    if isinstance(unlimited_dims, str):
        unlimited_dims = [unlimited_dims]
    store = TelvarDataStore.open(path, mode=mode, format=format, group=group)
    writer = ArrayWriter()
    try:
        dump_to_store(dataset, store, writer, encoding=encoding,
                      unlimited_dims=set(unlimited_dims or ()))
        delayed = _write_dask_values(writer, store, path, compute)
    except BaseException:
        store.close()
        raise
    if not compute and delayed is not None:
        import dask

        return dask.delayed(_finish)(delayed, store, path)
    store.close()
    return path


def _write_dask_values(writer, store, path, compute):
    """Writes (or, without compute, returns the dask Delayed that writes)
    the values of dask arrays.  The distributed scheduler's worker
    processes write through targets that open the file again: the file is
    closed here first, and they take turns under a lock of the cluster.
    Dask's multiprocessing scheduler would write from processes that cannot
    share the open file: it computes with threads instead."""
    if not writer.sources:
        return None
    scheduler = _scheduler()
    if scheduler == "distributed":
        from dask.distributed import Lock

        lock = Lock(f"telvar-write:{os.path.realpath(path)}")
        for target in writer.targets:
            target._lock = lock
        store.close()
    elif scheduler == "processes":
        import dask

        with dask.config.set(scheduler="threads"):
            return writer.sync(compute=compute)
    return writer.sync(compute=compute)


def _finish(written, store, path):
    store.close()
    return path
