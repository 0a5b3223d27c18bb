"""Files exchanged with the C library (a C program through telvar.h) and
with h5py, which reads the package's enhanced files (in another process:
the library releases HDF5 when its last file closes)."""
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import telvar
from conftest import program


@pytest.mark.parametrize("format", ["classic", "64bit", "enhanced"])
def test_files_of_the_c_library_are_read(path, format):
    subprocess.run([program("c_peer"), "write", path, format], check=True)
    with telvar.open(path) as ds:
        assert ds.format == format
        assert ds.dimensions["time"].unlimited and ds.dimensions["time"].size == 4
        temp = ds["temp"]
        assert temp.dtype == np.float32 and temp.dims == ("time", "x")
        np.testing.assert_array_equal(temp[:], np.arange(12, dtype=np.float32).reshape(4, 3) / 2)
        np.testing.assert_array_equal(temp[::-2, 1], [5.0, 2.0])
        np.testing.assert_array_equal(ds["count"][:], [1, 2, 3])
        assert ds["count"].attrs["units"] == "m"
        assert ds.attrs["title"] == "from C" and ds.attrs["scale"] == 2.5
        if format == "enhanced":
            big = ds["g/big"]
            assert big.dtype == np.uint64
            np.testing.assert_array_equal(big[:], np.array([0, 1, 2**64 - 2], dtype=np.uint64))
            assert list(ds["g/names"][:]) == ["a", "bc", "d\u00e9f"]


@pytest.mark.parametrize("format", ["classic", "64bit", "enhanced"])
def test_files_of_the_package_are_read_by_the_c_library(path, format):
    with telvar.open(path, "w", format=format) as ds:
        ds.create_dimension("time")
        ds.create_dimension("y", 2)
        ds.create_dimension("x", 3)
        grid = ds.create_variable("grid", "i4", ("y", "x"))
        grid[:] = np.arange(6).reshape(2, 3)
        grid.attrs["note"] = "from Python"
        series = ds.create_variable("series", "f8", ("time",))
        for i in range(5):
            series[i] = 0.25 * i
        if format == "enhanced":
            sub = ds.create_group("sub")
            sub.create_dimension("n", 2)
            sub.create_variable("text", str, ("n",))[:] = ["alpha", "beta"]
    subprocess.run([program("c_peer"), "check", path, format], check=True)


H5PY_CHECK = textwrap.dedent("""
    import sys
    import h5py
    import numpy as np
    expected = np.load(sys.argv[2], allow_pickle=True)
    with h5py.File(sys.argv[1], "r") as f:
        for name in ("grid", "records", "point", "colour", "sub/squares"):
            got = f[name][()]
            want = expected[name.replace("/", "_")]
            if got.dtype.names:
                for field in got.dtype.names:
                    np.testing.assert_array_equal(got[field], want[field])
            else:
                np.testing.assert_array_equal(got, want)
        words = [w.decode() if isinstance(w, bytes) else w for w in f["words"][()]]
        assert words == list(expected["words"]), words
        ragged = f["ragged"][()]
        for got, want in zip(ragged, expected["ragged"]):
            np.testing.assert_array_equal(got, want)
        assert f["grid"].chunks == (2, 3) and f["grid"].compression == "gzip"
        assert f["grid"].compression_opts == 5 and f["grid"].shuffle
        units = f["grid"].attrs["units"]
        assert (units.decode() if isinstance(units, bytes) else units) == "K"
        assert [scale.name for scale in f["grid"].dims[0].values()] == ["/y"]
        assert h5py.check_enum_dtype(f["colour"].dtype) == {"red": 0, "green": 1, "blue": 2}
    print("ok")
""")


def test_h5py_reads_the_enhanced_files_of_the_package(path, tmp_path):
    point = np.dtype([("x", "i4"), ("y", "f8"), ("tag", "S1", (3,))])
    expected = {
        "grid": np.arange(24, dtype=np.float32).reshape(4, 6) * 1.5,
        "records": np.array([3, -1, 4, -1, 5], dtype=np.int64),
        "point": np.array([(1, 0.5, b"abc"), (2, -1.0, b"de\x00")], dtype=point),
        "colour": np.array([2, 0, 1], dtype=np.uint8),
        "sub_squares": np.array([0, 1, 4, 9], dtype=np.uint16),
        "words": np.array(["one", "two", "three"], dtype=object),
        "ragged": np.array([np.arange(3, dtype=np.int16), np.arange(1, dtype=np.int16)],
                           dtype=object),
    }
    with telvar.open(path, "w") as ds:
        ds.create_dimension("y", 4)
        ds.create_dimension("x", 6)
        ds.create_dimension("time")
        ds.create_dimension("n", 2)
        ds.create_dimension("m", 3)
        grid = ds.create_variable("grid", "f4", ("y", "x"), chunks=(2, 3), compression="gzip",
                                  compression_level=5, shuffle=True)
        grid[:] = expected["grid"]
        grid.attrs["units"] = "K"
        records = ds.create_variable("records", "i8", ("time",))
        records[:5] = expected["records"]
        ds.create_variable("point", point, ("n",))[:] = expected["point"]
        colours = telvar.enum_dtype({"red": 0, "green": 1, "blue": 2}, "u1")
        ds.create_variable("colour", colours, ("m",))[:] = expected["colour"]
        sub = ds.create_group("sub")
        sub.create_dimension("k", 4)
        sub.create_variable("squares", "u2", ("k",))[:] = expected["sub_squares"]
        ds.create_variable("words", str, ("m",))[:] = expected["words"]
        ds.create_variable("ragged", telvar.vlen_dtype("i2"), ("n",))[:] = expected["ragged"]
    saved = str(tmp_path / "expected.npz")
    np.savez(saved, **expected)
    done = subprocess.run([sys.executable, "-c", H5PY_CHECK, path, saved], capture_output=True,
                          text=True)
    assert done.returncode == 0 and done.stdout.strip() == "ok", done.stderr
