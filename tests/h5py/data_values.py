"""Values written through the library's data calls, read back with h5py.

Run by CTest as: data_values.py LIBRARY SCRATCH_DIR.  Exits 77 (skipped)
when h5py is not installed.  The file is written by a child process
(`--write`): the library releases HDF5 when its last dataset closes, which
would take HDF5's state from under h5py in the same process.
"""
import ctypes
import os
import subprocess
import sys

writing = len(sys.argv) > 3 and sys.argv[3] == "--write"
if not writing:
    try:
        import h5py
        import numpy as np
    except ImportError as missing:
        print(f"skipped: {missing}")
        sys.exit(77)

TL_ENHANCED = 0x1000
TL_UNLIMITED = 0
TL_INT, TL_FLOAT, TL_DOUBLE, TL_USHORT, TL_UINT64, TL_STRING = 4, 5, 6, 8, 11, 12
TL_ERR_RANGE = -60
RECORDS = [0.5 * i - 1 for i in range(8)]

lib = ctypes.CDLL(sys.argv[1])
scratch = sys.argv[2]
os.makedirs(scratch, exist_ok=True)
path = os.path.join(scratch, "data_values.tvl")


def call(name, *args, expect=0):
    status = getattr(lib, name)(*args)
    if status != expect:
        raise SystemExit(f"{name} returned {status}, expected {expect}")


def sizes(*values):
    return (ctypes.c_size_t * len(values))(*values)


def strides(*values):
    return (ctypes.c_ssize_t * len(values))(*values)


def ids(*values):
    return (ctypes.c_int * len(values))(*values)


def write():
    tlid, grp = ctypes.c_int(), ctypes.c_int()
    time, x, t2 = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
    temp, count, big, grid, other, names = (ctypes.c_int() for _ in range(6))
    call("tl_create", path.encode(), TL_ENHANCED, ctypes.byref(tlid))
    root = tlid.value
    call("tl_def_dim", root, b"time", ctypes.c_size_t(TL_UNLIMITED), ctypes.byref(time))
    call("tl_def_dim", root, b"x", ctypes.c_size_t(4), ctypes.byref(x))
    call("tl_def_var", root, b"temp", TL_FLOAT, 2, ids(time.value, x.value), ctypes.byref(temp))
    call("tl_def_var", root, b"count", TL_USHORT, 1, ids(x.value), ctypes.byref(count))
    call("tl_def_var", root, b"big", TL_UINT64, 1, ids(x.value), ctypes.byref(big))
    call("tl_def_grp", root, b"g", ctypes.byref(grp))
    g = grp.value
    call("tl_def_dim", g, b"t2", ctypes.c_size_t(TL_UNLIMITED), ctypes.byref(t2))
    call("tl_def_var", g, b"grid", TL_INT, 2, ids(x.value, t2.value), ctypes.byref(grid))
    fill = ctypes.c_int(-5)
    call("tl_def_var_fill", g, grid.value, 0, ctypes.byref(fill))
    call("tl_def_var", g, b"other", TL_DOUBLE, 1, ids(t2.value), ctypes.byref(other))
    call("tl_def_var", g, b"names", TL_STRING, 1, ids(x.value), ctypes.byref(names))

    # Two records of doubles into a float variable; the first data call ends
    # define mode.
    records = (ctypes.c_double * 8)(*RECORDS)
    call("tl_put_vara_double", root, temp.value, sizes(0, 0), sizes(2, 4), records)
    # Every other element, from int memory; 70000 does not fit and is stored
    # as its low 16 bits.
    call("tl_put_vars_int", root, count.value, sizes(0), sizes(2), strides(2), ids(7, 70000), expect=TL_ERR_RANGE)
    call("tl_put_vars_int", root, count.value, sizes(1), sizes(2), strides(2), ids(8, 9))
    bigs = (ctypes.c_ulonglong * 4)(0, 1, 2**63, 2**64 - 2)
    call("tl_put_var_ulonglong", root, big.value, bigs)
    # A transposed write of a 4 x 2 block of the grid, then a longer t2.
    block = ids(*range(8))
    call("tl_put_varm_int", g, grid.value, sizes(0, 0), sizes(4, 2), strides(1, 1), strides(1, 4), block)
    call("tl_put_vara_double", g, other.value, sizes(0), sizes(5), (ctypes.c_double * 5)(1, 2, 3, 4, 5))
    words = (ctypes.c_char_p * 4)(b"alpha", b"", "\u00e9t\u00e9".encode(), b"z")
    call("tl_put_var_string", g, names.value, words)

    # The library reads the grid to the length of t2: beyond its own data,
    # the variable's fill value.
    got = (ctypes.c_int * 20)()
    call("tl_get_var_int", g, grid.value, got)
    print(" ".join(str(v) for v in got))
    call("tl_close", root)


if writing:
    write()
    sys.exit(0)
child = subprocess.run([sys.executable, sys.argv[0], sys.argv[1], sys.argv[2], "--write"],
                       capture_output=True, text=True)
if child.returncode != 0:
    raise SystemExit(f"writer failed: {child.stdout}{child.stderr}")
expected_grid = np.full((4, 5), -5, dtype=np.int32)
expected_grid[:, :2] = np.arange(8).reshape(2, 4).T
got = [int(v) for v in child.stdout.split()]
assert got == expected_grid.ravel().tolist(), got

with h5py.File(path, "r") as f:
    t = f["temp"]
    assert t.dtype == np.float32 and t.shape == (2, 4) and t.maxshape == (None, 4), (t.dtype, t.shape, t.maxshape)
    assert np.array_equal(t[...], np.array(RECORDS, dtype=np.float32).reshape(2, 4))
    c = f["count"]
    assert c.dtype == np.uint16 and c[...].tolist() == [7, 8, 70000 % 65536, 9], c[...]
    b = f["big"]
    assert b.dtype == np.uint64 and [int(v) for v in b[...]] == [0, 1, 2**63, 2**64 - 2], b[...]
    grid_h5 = f["g/grid"]
    assert grid_h5.fillvalue == -5 and grid_h5.maxshape == (4, None), (grid_h5.fillvalue, grid_h5.maxshape)
    assert np.array_equal(grid_h5[:, :2], expected_grid[:, :2]), grid_h5[...]
    assert f["g/other"][...].tolist() == [1, 2, 3, 4, 5]
    text = [v.decode() if isinstance(v, bytes) else v for v in f["g/names"][...]]
    assert text == ["alpha", "", "\u00e9t\u00e9", "z"], text
    assert sorted(f.keys()) == ["big", "count", "g", "temp", "time", "x"], sorted(f.keys())

print("1 passed, 0 failed")
