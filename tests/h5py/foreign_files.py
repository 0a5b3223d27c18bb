#!/usr/bin/python3
"""Files made by h5py as other writers make them, read through the library.

    foreign_files.py TELVAR DIR

TELVAR is the telvar command, DIR a scratch folder.  Each case makes one file with
h5py and checks what the library makes of it: `telvar dump --json`,
`telvar check`, `telvar copy` and the copy's dump.  Exits 77 (skipped) when
h5py is missing.
"""
import json
import os
import subprocess
import sys

try:
    import h5py
    import numpy as np
except ImportError:
    print("h5py is not installed: skipped")
    sys.exit(77)

TELVAR, FOLDER = sys.argv[1], sys.argv[2]
failures = []


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True)


def dump(path):
    result = run(TELVAR, "dump", "--json", path)
    if result.returncode != 0:
        raise AssertionError(f"dump {path}: {result.stderr.strip()}")
    return json.loads(result.stdout)


def copied(path):
    out = path + ".copy.h5"
    if os.path.exists(out):
        os.remove(out)
    result = run(TELVAR, "copy", "--quiet", path, out)
    if result.returncode != 0:
        raise AssertionError(f"copy {path}: {result.stderr.strip()}")
    return dump(out)


def sound(path):
    result = run(TELVAR, "check", path)
    if result.returncode != 0:
        raise AssertionError(f"check {path}: {result.stdout.strip()} {result.stderr.strip()}")
    return result.stdout


def axes(d, var):
    return d["variables"][var]["dimensions"]


def dim_length(d, name):
    return d["dimensions"][name]["length"]


def data(d, var):
    return d["variables"][var]["data"]


# ---------------------------------------------------------------------------
# An axis longer or shorter than the dimension scale attached to it takes a
# dimension of its own extent: no value is cut, none made up.
# ---------------------------------------------------------------------------

def scaled_axis(length):
    def make(f):
        x = f.create_dataset("x", data=np.arange(4.0))
        x.make_scale("x")
        v = f.create_dataset("v", data=np.arange(length, dtype="i4"))
        v.dims[0].attach_scale(x)
        w = f.create_dataset("w", data=np.arange(4, dtype="i4") * 10)
        w.dims[0].attach_scale(x)

    def expect(d):
        assert axes(d, "w") == ["x"], axes(d, "w")
        (own,) = axes(d, "v")
        assert own != "x" and dim_length(d, own) == length, (own, d["dimensions"])
        assert data(d, "v") == list(range(length)), data(d, "v")
        assert data(d, "w") == [0, 10, 20, 30]

    return make, expect


def unlimited_scale():
    def make(f):
        t = f.create_dataset("t", data=np.arange(2.0), maxshape=(None,), chunks=(1,))
        t.make_scale("t")
        v = f.create_dataset("v", data=np.arange(5, dtype="i4"), maxshape=(None,), chunks=(2,))
        v.dims[0].attach_scale(t)

    def expect(d):
        # an unlimited dimension is as long as its longest variable
        assert axes(d, "v") == ["t"] and d["dimensions"]["t"]["unlimited"], d["dimensions"]
        assert dim_length(d, "t") == 5 and data(d, "v") == list(range(5)), d

    return make, expect


CASES = {
    "axis longer than its scale": scaled_axis(7),
    "axis shorter than its scale": scaled_axis(2),
    "axis longer than its unlimited scale": unlimited_scale(),
}


def main():
    os.makedirs(FOLDER, exist_ok=True)
    for number, (name, (make, expect)) in enumerate(CASES.items()):
        path = os.path.join(FOLDER, f"foreign-{number}.h5")
        try:
            with h5py.File(path, "w", track_order=True) as f:
                make(f)
            expect(dump(path))
            sound(path)
            expect(copied(path))
        except AssertionError as failure:
            failures.append(f"{name}: {failure}")
    for failure in failures:
        print("FAILED", failure)
    if failures:
        sys.exit(1)
    print(f"{len(CASES)} foreign files read as expected")


if __name__ == "__main__":
    main()
