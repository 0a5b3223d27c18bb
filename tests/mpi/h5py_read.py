#!/usr/bin/python3
"""h5py reads the files that the parallel programs wrote.

    h5py_read.py WRITE_PREFIX GROW_PREFIX

WRITE_PREFIX.tvl is par_write's dataset, GROW_PREFIX.tvl par_grow's; the
values, storages, dimension scales and attributes are checked against the
rules those programs write by.  Exits 77 (skipped) when h5py is missing.
"""
import sys

try:
    import h5py
    import numpy
except ImportError:
    print("h5py is not installed: skipped")
    sys.exit(77)

DIMS = {"y": 10, "x": 12, "z": 3, "few": 3, "rows": 60, "wide": 16384}
# name, dtype, dimensions, chunks (None: contiguous), deflate
VARS = [
    ("temp", "float32", ("y", "x"), None, False),
    ("count", "int32", ("y", "x"), (3, 5), False),
    ("cube", "float64", ("z", "y", "x"), (2, 4, 4), False),
    ("mask", "uint8", ("y", "x"), None, False),
    ("zipped", "int16", ("y", "x"), (5, 6), True),
    ("sparse", "int32", ("few",), None, False),
    ("big", "float32", ("rows", "wide"), (4, 4096), False),
    ("total", "float64", (), None, False),
]


def expected(index, dtype, shape):
    flat = numpy.arange(int(numpy.prod(shape, dtype=numpy.int64)), dtype=numpy.int64)
    if dtype == "uint8":
        values = (flat * 7) % 256
    elif dtype == "int16":
        values = flat * 3 - 100
    else:
        values = index * 1000 + flat
    return values.astype(dtype).reshape(shape)


def check_write(path):
    with h5py.File(path, "r") as f:
        assert f.attrs["title"] == b"boxes of many processes", f.attrs["title"]
        for index, (name, dtype, dims, chunks, deflate) in enumerate(VARS):
            dset = f[name]
            shape = tuple(DIMS[d] for d in dims)
            assert dset.shape == shape and dset.dtype == numpy.dtype(dtype), (name, dset.shape)
            assert dset.chunks == chunks, (name, dset.chunks)
            assert (dset.compression == "gzip") == deflate and dset.shuffle == deflate, name
            assert numpy.array_equal(dset[()], expected(index, dtype, shape)), name
            scales = [[s.name for s in dim.values()] for dim in dset.dims]
            assert scales == [["/" + d] for d in dims], (name, scales)
        temp = f["temp"]
        assert temp.attrs["units"] == b"K"
        assert list(temp.attrs["valid_range"]) == [-1.0, 1.0e6]


def check_grow(path):
    with h5py.File(path, "r") as f:
        series = f["series"]
        records = series.shape[0]
        assert series.maxshape == (None, 4), series.maxshape
        want = numpy.array([[r * 10 + c for c in range(4)] for r in range(records)], "float32")
        assert numpy.array_equal(series[()], want), series[()]
        assert numpy.array_equal(f["time"][()], numpy.arange(records, dtype="float64") * 0.5)
        assert f["time"].shape == (records,)


def main():
    check_write(sys.argv[1] + ".tvl")
    check_grow(sys.argv[2] + ".tvl")
    print("h5py read both parallel files")


if __name__ == "__main__":
    main()
