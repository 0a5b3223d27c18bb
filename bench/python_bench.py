"""The Python package's workloads, through telvar and xarray (see
README.md): whole 1 GiB reads into new numpy arrays and writes from one,
100000 reads of 10 x 10 boxes, and xarray.open_dataset of a file of 2000
variables.  This program writes the files its references read
(python_reference.cpp through the C interface, h5py_reference.py)."""
import os
import sys

import numpy as np

import telvar
from python_harness import (BIG_COLS, BIG_ROWS, BOX_CHUNK, BOX_GRID, BOX_GRID_LARGE, FILES,
                            OPEN_VARS, Workload, box_workload, main)


def pattern(start, count):
    """bench::pattern_value of the indexes start .. start + count."""
    index = np.arange(start, start + count, dtype=np.int64)
    return ((index % 65521).astype(np.float32) * np.float32(0.25) - np.float32(1000)).astype(
        np.float32)


def patterned_grid(rows, cols):
    values = np.empty((rows, cols), dtype=np.float32)
    step = max(1, (1 << 24) // cols)
    for row in range(0, rows, step):
        block = min(step, rows - row)
        values[row:row + block] = pattern(row * cols, block * cols).reshape(block, cols)
    return values


def write_grid(path, format, make_values, chunks=None):
    """Writes the grid make_values() returns, unless the file exists."""
    if os.path.exists(path):
        return
    values = make_values()
    partial = path + ".partial"
    with telvar.open(partial, "w", format=format) as ds:
        ds.create_dimension("y", values.shape[0])
        ds.create_dimension("x", values.shape[1])
        ds.create_variable("v", "f4", ("y", "x"), chunks=chunks)[:] = values
    os.replace(partial, path)


def write_many(path, format):
    """2000 variables of 4 x 8 floats with the five attributes of the
    metadata workloads."""
    if os.path.exists(path):
        return
    partial = path + ".partial"
    with telvar.open(partial, "w", format=format) as ds:
        ds.create_dimension("row", 4)
        ds.create_dimension("col", 8)
        for v in range(OPEN_VARS):
            var = ds.create_variable(f"variable_{v}", "f4", ("row", "col"))
            var.attrs["units"] = "m s-1 K"
            var.attrs["long_name"] = f"variable_{v}"
            var.attrs["scale_factor"] = 0.5
            var.attrs["valid_range"] = np.array([-100, 100], dtype=np.float32)
            var.attrs["code"] = np.int32(v)
    os.replace(partial, path)


class Opened:
    """The dataset and variable a workload works on, between prepare and
    finish."""
    ds = None
    var = None
    result = None


def whole_read(name, path, format, grid):
    opened = Opened()

    def setup():
        write_grid(path, format, grid)

    def prepare():
        opened.ds = telvar.open(path)
        opened.var = opened.ds["v"]

    def work():
        opened.result = opened.var[:]

    def finish():
        opened.result = opened.var = None
        opened.ds.close()

    return Workload(name, work, bytes=BIG_ROWS * BIG_COLS * 4, setup=setup, prepare=prepare,
                    finish=finish)


def whole_write(name, path, format, grid):
    opened = Opened()
    values = {}

    def setup():
        values["grid"] = grid()

    def prepare():
        if os.path.exists(path):
            os.remove(path)
        opened.ds = telvar.open(path, "w", format=format)
        opened.ds.create_dimension("y", BIG_ROWS)
        opened.ds.create_dimension("x", BIG_COLS)
        opened.var = opened.ds.create_variable("v", "f4", ("y", "x"))
        opened.ds.sync()  # out of define mode (prefilled, for a classic file), before the clock

    def work():
        opened.var[:] = values["grid"]
        opened.ds.sync()

    def finish():
        opened.var = None
        opened.ds.close()
        os.remove(path)

    return Workload(name, work, bytes=BIG_ROWS * BIG_COLS * 4, setup=setup, prepare=prepare,
                    finish=finish)


def box_reads(name, path, format, side, chunks=None):
    def setup():
        write_grid(path, format, lambda: patterned_grid(side, side), chunks)

    def opener():
        ds = telvar.open(path)
        return ds, ds["v"]

    return box_workload(name, side, setup, opener)


def open_dataset(name, path, format):
    def setup():
        write_many(path, format)

    def work():
        import xarray

        xarray.open_dataset(path, engine="telvar").close()

    return Workload(name, work, ops=OPEN_VARS, setup=setup)


def xarray_decode(name, path):
    """xarray's own part of open_dataset: the variables, attributes and
    encodings the backend hands it for the file of open_dataset (described
    once, before the clock), turned into a Dataset from memory."""
    described = []

    def setup():
        write_many(path, "enhanced")
        with telvar.open(path) as ds:
            described.extend(telvar._core.describe_variables(ds._file, ds._tlid))

    def work():
        import xarray
        from xarray.backends.common import AbstractDataStore, BackendArray
        from xarray.backends.store import StoreBackendEntrypoint
        from xarray.core.utils import FrozenDict

        from telvar.xarray_backend import _LazyArray

        class Values(BackendArray):
            def __init__(self, shape, dtype):
                self.shape, self.dtype = shape, dtype

            def __getitem__(self, key):
                raise AssertionError("no data is read")

        class Store(AbstractDataStore):
            def get_variables(self):
                return FrozenDict(
                    (name, xarray.Variable(dims, _LazyArray(Values(shape, dtype)), attrs, {}))
                    for name, _, dims, shape, dtype, attrs, _ in described)

            def get_attrs(self):
                return FrozenDict()

            def get_dimensions(self):
                return FrozenDict(row=4, col=8)

        StoreBackendEntrypoint().open_dataset(Store()).close()

    return Workload(name, work, ops=OPEN_VARS, setup=setup)


def workloads(folder):
    cache = {}

    def big_grid():
        if "grid" not in cache:
            cache["grid"] = patterned_grid(BIG_ROWS, BIG_COLS)
        return cache["grid"]

    def file(key):
        return os.path.join(folder, FILES[key])

    return [
        whole_read("python-read-1g-classic", file("big-classic"), "classic", big_grid),
        whole_read("python-read-1g-enhanced", file("big-enhanced"), "enhanced", big_grid),
        whole_write("python-write-1g-classic", os.path.join(folder, "python-write-1g.tvl"),
                    "classic", big_grid),
        whole_write("python-write-1g-enhanced",
                    os.path.join(folder, "python-write-1g-enhanced.tvl"), "enhanced", big_grid),
        box_reads("python-box-classic", file("box-classic"), "classic", BOX_GRID),
        box_reads("python-box-enhanced", file("box-enhanced"), "enhanced", BOX_GRID,
                  (BOX_CHUNK, BOX_CHUNK)),
        box_reads("python-box-4096-classic", file("box-4096-classic"), "classic", BOX_GRID_LARGE),
        box_reads("python-box-4096-enhanced", file("box-4096-enhanced"), "enhanced",
                  BOX_GRID_LARGE),
        open_dataset("python-open-2000-enhanced", file("open-enhanced"), "enhanced"),
        open_dataset("python-open-2000-classic", file("open-classic"), "classic"),
        xarray_decode("xarray-decode-2000", file("open-enhanced")),
    ]


if __name__ == "__main__":
    sys.exit(main(workloads))
