#!/usr/bin/python3
"""Files made by h5py as other writers make them, read through the library.

    foreign_files.py TELVAR PROGRAM DIR

TELVAR is the telvar command, PROGRAM foreign_program (the public calls the
command does not make), DIR a scratch folder.  Each case makes one file with
h5py and checks what the library makes of it: `telvar dump --json`,
`telvar check`, `telvar copy` and the copy's dump, the objects it left out,
and, opened for writing, that it refuses their names and keeps every byte
of them.  Exits 77 (skipped) when h5py is missing.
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

TELVAR, PROGRAM, FOLDER = sys.argv[1], sys.argv[2], sys.argv[3]
failures = []


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True)


def dump(path):
    result = run(TELVAR, "dump", "--json", path)
    if result.returncode != 0:
        raise AssertionError(f"dump {path}: {result.stderr.strip()}")
    return json.loads(result.stdout)


def copied(path, omitted):
    """Copies the file, which succeeds with a note on standard error for
    each object left out of it, and dumps the copy."""
    out = path + ".copy.h5"
    if os.path.exists(out):
        os.remove(out)
    result = run(TELVAR, "copy", "--quiet", path, out)
    if result.returncode != 0:
        raise AssertionError(f"copy {path}: {result.stderr.strip()}")
    notes = [line for line in result.stderr.splitlines() if line]
    assert len(notes) == len(omitted), ("copy notes", notes, omitted)
    for where, reason in omitted.items():
        assert any(f"left out {where}, which the data model cannot express (" in note
                   and reason in note and note.endswith("the copy does not hold it")
                   for note in notes), ("copy notes", where, notes)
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
        # past its own data, a variable without a fill value reads as HDF5
        # reads what was never written of it
        assert data(d, "t") == [0, 1, 0, 0, 0], data(d, "t")

    return make, expect


# ---------------------------------------------------------------------------
# Fixed-length strings (h5py's default for bytes) are TL_STRING values.
# ---------------------------------------------------------------------------

def fixed_strings():
    def make(f):
        f.create_dataset("s", data=np.array([b"ab", b"cdef", b""], dtype="S4"))
        spaced = h5py.h5t.C_S1.copy()
        spaced.set_size(3)
        spaced.set_strpad(h5py.h5t.STR_SPACEPAD)
        d = h5py.h5d.create(f.id, b"spaced", spaced, h5py.h5s.create_simple((2,)))
        d.write(h5py.h5s.ALL, h5py.h5s.ALL, np.array([b"a  ", b"xyz"], dtype="S3"), mtype=spaced)
        f.create_dataset("grown", data=np.array([b"one"], dtype="S5"), maxshape=(None,),
                         fillvalue=b"none")
        t = f.create_dataset("t", data=np.arange(3.0), maxshape=(None,))
        t.make_scale("t")
        f["grown"].dims[0].attach_scale(t)
        f.attrs["names"] = np.array([b"xy", b"z"], dtype="S3")
        f.attrs["title"] = np.bytes_(b"xyz")

    def expect(d):
        assert d["variables"]["s"]["type"] == "string", d["variables"]["s"]
        assert data(d, "s") == ["ab", "cdef", ""], data(d, "s")
        assert data(d, "spaced") == ["a", "xyz"], data(d, "spaced")
        # past its data along the unlimited dimension: its fill value
        assert data(d, "grown") == ["one", "none", "none"], data(d, "grown")
        assert d["attributes"]["names"]["value"] == ["xy", "z"], d["attributes"]
        assert d["attributes"]["title"]["type"] == "char", d["attributes"]

    def write(path):
        # a string longer than the dataset's strings is stored cut, and said
        result = run(PROGRAM, "strings", path, "s", "x", "abcdefgh")
        assert result.returncode == 0, result.stderr
        assert result.stdout.split("\n")[:3] == ["-60", "x", "abcd"], result.stdout
        with h5py.File(path, "r") as f:
            assert list(f["s"][...]) == [b"x", b"abcd", b""], f["s"][...]

    return Case(make, expect, write=write)


# ---------------------------------------------------------------------------
# Types stored without a name are named after what holds them.
# ---------------------------------------------------------------------------

def unnamed_types():
    def make(f):
        f.create_dataset("b", data=np.array([True, False]))
        f.create_dataset("c", data=np.array([1 + 2j, 3 - 1j]))
        f.create_dataset("b_t", data=np.arange(2, dtype="i4"))  # takes the first choice
        f.attrs["flag"] = np.array([True])

    def expect(d):
        types = d["types"]
        assert d["variables"]["b"]["type"] == "b_t2" and "b_t2" in types, types
        assert d["variables"]["c"]["type"] == "c_t", d["variables"]["c"]
        assert list(types["c_t"]["fields"]) == ["r", "i"], types["c_t"]
        assert data(d, "b") == ["TRUE", "FALSE"] and data(d, "c") == [
            {"r": 1, "i": 2}, {"r": 3, "i": -1}], d["variables"]

    def also(path):
        # h5py reads the copy's types as its own again
        with h5py.File(path + ".copy.h5", "r") as f:
            assert f["b"].dtype == np.dtype(bool) and f["c"].dtype == np.dtype(complex), f["c"].dtype

    return Case(make, expect, write=also)


# ---------------------------------------------------------------------------
# Objects the data model has no form for are left out, listed, and kept.
# ---------------------------------------------------------------------------

LONG = "n" * 300


def no_form():
    def make(f):
        ok = f.create_dataset("ok", data=np.arange(3.0))
        ok.attrs["grid"] = np.arange(6).reshape(2, 3)
        ok.attrs["a" * 300] = 1
        f.create_dataset("ref", data=np.array([ok.ref]), dtype=h5py.ref_dtype)
        f.create_dataset("rref", data=np.array([ok.regionref[0:1]]), dtype=h5py.regionref_dtype)
        f.create_dataset("ld", data=np.arange(3, dtype=np.longdouble))
        rec = np.dtype([("x", "i4"), ("r", h5py.ref_dtype)])
        f.create_dataset("rec", data=np.array([(1, ok.ref)], dtype=rec))
        array = h5py.h5t.array_create(h5py.h5t.STD_I32LE, (3,))
        h5py.h5d.create(f.id, b"arr", array, h5py.h5s.create_simple((2,)))
        f.create_dataset("empty", data=h5py.Empty("f4"))
        f.create_dataset(LONG, data=np.arange(2))
        f["myint"] = np.dtype("i4")
        f["soft"] = h5py.SoftLink("/ok")
        f["ext"] = h5py.ExternalLink("elsewhere.h5", "/x")
        f.attrs["twod"] = np.arange(4).reshape(2, 2)
        f.attrs["refattr"] = ok.ref
        f.attrs.create("nothing", data=h5py.Empty("i4"))  # no values: an attribute of length 0

    def expect(d):
        assert list(d["variables"]) == ["ok"], list(d["variables"])
        assert data(d, "ok") == [0, 1, 2] and d["variables"]["ok"]["attributes"] == {}
        assert d["attributes"]["nothing"]["value"] == [], d["attributes"]

    omitted = {
        "/ok@grid": "2 dimensions", "/ok@" + "a" * 300: "name longer", "/ref": "object reference",
        "/rref": "region reference", "/ld": "16 bytes", "/rec": 'member "r": object reference',
        "/arr": "array", "/empty": "null dataspace", "/" + LONG: "name longer",
        "/myint": "named integer", "/soft": "soft link", "/ext": "external link",
        "/@twod": "2 dimensions", "/@refattr": "object reference",
    }
    refused = ["ref", "empty", "myint", "soft", "ext", "@twod", "@refattr"]
    return Case(make, expect, omitted=omitted, refused=refused)


# ---------------------------------------------------------------------------
# h5py's defaults: no creation order, so objects come in name order; such a
# file is written all the same.  A null dataspace (h5py's Empty) holds no
# value at all, not a scalar 0; an integer of fewer bits than its bytes is
# the integer its bytes are.
# ---------------------------------------------------------------------------

def h5py_defaults():
    def make(f):
        f.create_dataset("z", data=np.arange(2.0))
        f.create_dataset("a", data=np.arange(3, dtype="i4"))
        f.create_dataset("empty", data=h5py.Empty("f4"))
        twelve_bits = h5py.h5t.STD_I32LE.copy()
        twelve_bits.set_precision(12)
        n = h5py.h5d.create(f.id, b"nbit", twelve_bits, h5py.h5s.create_simple((3,)))
        n.write(h5py.h5s.ALL, h5py.h5s.ALL, np.array([-2048, 5, 2047], dtype="i4"))
        f.attrs["one"] = 1.5  # a single number: scalar

    def expect(d):
        names = list(d["variables"])
        assert names == sorted(names) and "empty" not in names, names
        assert d["variables"]["nbit"]["type"] == "int", d["variables"]["nbit"]
        assert data(d, "nbit") == [-2048, 5, 2047] and data(d, "a") == [0, 1, 2], d
        assert d["attributes"]["one"]["value"] == [1.5], d["attributes"]

    def reopened(path):
        # what was added takes its place in name order
        names = list(dump(path)["variables"])
        assert names == ["a", "added", "nbit", "z"], names
        assert set(dump(path)["attributes"]) == {"note", "one"}, dump(path)["attributes"]

    return Case(make, expect, omitted={"/empty": "null dataspace"}, refused=["empty"],
                track_order=False, reopened=reopened)


class Case:
    def __init__(self, make, expect, omitted=None, refused=None, write=None, track_order=True,
                 reopened=None):
        self.make, self.expect, self.write = make, expect, write
        self.omitted, self.refused, self.track_order = omitted or {}, refused, track_order
        self.reopened = reopened


def as_case(case):
    return case if isinstance(case, Case) else Case(*case)


CASES = {
    "axis longer than its scale": scaled_axis(7),
    "axis shorter than its scale": scaled_axis(2),
    "axis longer than its unlimited scale": unlimited_scale(),
    "fixed-length strings": fixed_strings(),
    "types without a name": unnamed_types(),
    "objects without a form": no_form(),
    "h5py's defaults": h5py_defaults(),
}


def listed_omitted(path):
    result = run(PROGRAM, "omitted", path)
    assert result.returncode == 0, result.stderr
    return dict(line.split("\t", 1) for line in result.stdout.splitlines())


def check_omitted(path, expected):
    listed = listed_omitted(path)
    assert sorted(listed) == sorted(expected), (sorted(listed), sorted(expected))
    for where, words in expected.items():
        assert words in listed[where], (where, listed[where])
    report = sound(path)
    for where in expected:
        assert f"left out {where}: " in report, (where, report)
    count = f"{len(expected)} object{'' if len(expected) == 1 else 's'} left out"
    assert not expected or count in report, report
    shown = dump(path).get("omitted", [])
    assert sorted(o["path"] for o in shown) == sorted(expected), shown


# Everything of a left-out object that the file holds, read with h5py.
def snapshot(f, path):
    if "@" in path:
        owner, name = path.rsplit("@", 1)
        a = f[owner].attrs.get_id(name)
        raw = b""
        if a.shape is not None:  # the stored bytes, in the file's own type
            values = np.empty(a.shape, dtype=f"V{a.get_type().get_size()}")
            a.read(values, mtype=a.get_type())
            raw = values.tobytes()
        return a.get_type().encode(), a.shape, raw
    link = f.get(path, getlink=True)
    if isinstance(link, (h5py.SoftLink, h5py.ExternalLink)):
        return type(link).__name__, link.path, getattr(link, "filename", "")
    obj = f[path]
    if isinstance(obj, h5py.Datatype):
        return obj.id.encode()
    raw = b""
    offset = obj.id.get_offset()
    if offset is not None:
        with open(f.filename, "rb") as stored:
            stored.seek(offset)
            raw = stored.read(obj.id.get_storage_size())
    return obj.id.get_type().encode(), obj.shape, raw, sorted(obj.attrs.keys())


def snapshots(path, paths):
    with h5py.File(path, "r") as f:
        return {p: snapshot(f, p) for p in paths}


def written_beside(path, case):
    before = snapshots(path, case.omitted)
    result = run(PROGRAM, "write", path, *case.refused)
    assert result.returncode == 0, result.stderr
    after = snapshots(path, case.omitted)
    changed = [p for p in before if before[p] != after[p]]
    assert not changed, ("left-out objects changed", changed)
    with h5py.File(path, "r") as f:
        assert list(f["added"][...]) == [7, 8, 9], f["added"][...]
    check_omitted(path, case.omitted)


def run_case(number, case):
    path = os.path.join(FOLDER, f"foreign-{number}.h5")
    with h5py.File(path, "w", track_order=case.track_order) as f:
        case.make(f)
    case.expect(dump(path))
    sound(path)
    check_omitted(path, case.omitted)
    case.expect(copied(path, case.omitted))
    if case.write:
        case.write(path)
    if case.refused is not None:
        written_beside(path, case)
    if case.reopened:
        case.reopened(path)


# ---------------------------------------------------------------------------
# A damaged chunk: the command says where the first value that fails lies
# and what HDF5 found, after the library's own message.
# ---------------------------------------------------------------------------

def damaged_chunk():
    path = os.path.join(FOLDER, "damaged-chunk.h5")
    with h5py.File(path, "w", track_order=True) as f:
        f.create_dataset("v", data=np.arange(100.0), chunks=(10,), fletcher32=True)
    with h5py.File(path, "r") as f:
        chunk = f["v"].id.get_chunk_info(3)
    with open(path, "r+b") as stored:
        stored.seek(chunk.byte_offset + 5)
        byte = stored.read(1)[0]
        stored.seek(chunk.byte_offset + 5)
        stored.write(bytes([byte ^ 0xFF]))
    result = run(TELVAR, "dump", path)
    assert result.returncode == 1, result.returncode
    assert "reading /v at (30): HDF error (HDF5: data error detected by Fletcher32 checksum)" \
        in result.stderr, result.stderr
    result = run(TELVAR, "check", path)
    assert "variable v: values at (30): HDF error (HDF5: " in result.stdout, result.stdout


def main():
    os.makedirs(FOLDER, exist_ok=True)
    try:
        damaged_chunk()
    except AssertionError as failure:
        failures.append(f"damaged chunk: {failure}")
    for number, (name, case) in enumerate(CASES.items()):
        try:
            run_case(number, as_case(case))
        except AssertionError as failure:
            failures.append(f"{name}: {failure}")
    for failure in failures:
        print("FAILED", failure)
    if failures:
        sys.exit(1)
    print(f"{len(CASES)} foreign files read as expected")


if __name__ == "__main__":
    main()
