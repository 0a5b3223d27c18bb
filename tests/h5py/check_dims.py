#!/usr/bin/python3
"""HDF5's own clients against the library's enhanced files, and back.

    check_dims.py PROGRAM DIR

PROGRAM is files_of_dims; DIR a scratch folder.  Exits 77 (skipped) when
h5py is missing.
"""
import os
import shutil
import subprocess
import sys

try:
    import h5py
    import numpy
except ImportError:
    print("h5py is not installed: skipped")
    sys.exit(77)

DIM_ONLY = b"This is a Telvar dimension but not a Telvar variable."


def scale_names(dset):
    return [[s.name for s in dim.values()] for dim in dset.dims]


def check_library_files(program, folder):
    subprocess.run([program, "write", folder], check=True)
    with h5py.File(os.path.join(folder, "dims.h5"), "r") as f:
        temp = f["temp"]
        assert temp.shape == (2, 3, 5) and temp.maxshape == (None, 3, 5), temp.maxshape
        assert scale_names(temp) == [["/time"], ["/lat"], ["/lon"]], scale_names(temp)
        assert temp.compression == "gzip" and temp.compression_opts == 4 and temp.shuffle
        assert temp.chunks is not None
        assert temp.fillvalue == numpy.float32(-999.0)
        assert numpy.array_equal(temp[1, 2], numpy.arange(25, 30, dtype=numpy.float32))
        # a coordinate variable is its dimension's scale and holds its data
        lat = f["lat"]
        assert h5py.h5ds.is_scale(lat.id)
        assert list(lat[:]) == [-10, 0, 10]
        # dimension-only scales say so in their name
        for name, length in (("time", 0), ("lon", 5)):
            scale = f[name]
            assert h5py.h5ds.is_scale(scale.id)
            assert h5py.h5ds.get_scale_name(scale.id).startswith(DIM_ONLY), name
            assert scale.shape == (length,), (name, scale.shape)
        # a variable named like a dimension it does not use stands aside
        assert "_tl4_non_coord_time" in f and not h5py.h5ds.is_scale(f["_tl4_non_coord_time"].id)
        inner = f["obs/inner"]
        assert scale_names(inner) == [["/time"], ["/lat"]], scale_names(inner)
        assert f["/"].id.get_create_plist().get_link_creation_order() == 3
    with h5py.File(os.path.join(folder, "many.h5"), "r") as f:
        assert len(f["x"].attrs["REFERENCE_LIST"]) == 5000
        assert scale_names(f["v4999"]) == [["/x"]]
    if not shutil.which("h5dump") and os.environ.get("TELVAR_INTEROP_REQUIRED"):
        raise SystemExit("h5dump is not installed, and the interoperability checks are required")
    if shutil.which("h5dump"):
        for name in ("dims.h5", "many.h5"):
            subprocess.run(["h5dump", "-H", os.path.join(folder, name)], check=True,
                           stdout=subprocess.DEVNULL)


def check_h5py_file(program, folder):
    path = os.path.join(folder, "from_h5py.h5")
    with h5py.File(path, "w", track_order=True) as f:
        x = f.create_dataset("x", data=numpy.arange(4.0))
        x.make_scale("x")
        t = f.create_dataset("t", shape=(0,), maxshape=(None,), dtype="f4")
        t.make_scale(DIM_ONLY.decode() + "%10d" % 0)
        v = f.create_dataset("v", shape=(3, 4), maxshape=(None, 4), dtype="i4", chunks=True)
        v[:] = 1
        v.dims[0].attach_scale(t)
        v.dims[1].attach_scale(x)
    lines = subprocess.run([program, "read", path], check=True, capture_output=True,
                           text=True).stdout.splitlines()
    expected = ["dim 0 x 4", "dim 1 t 3", "var x 0", "var v 1 0"]
    assert lines == expected, lines


def main(program, folder):
    os.makedirs(folder, exist_ok=True)
    check_library_files(program, folder)
    check_h5py_file(program, folder)
    print("h5py and h5dump read the library's files; the library reads h5py's")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
