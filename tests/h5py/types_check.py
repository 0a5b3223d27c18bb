"""h5py against the library's user-defined types, both ways.

usage: types_check.py PROGRAM SCRATCH_DIR

PROGRAM is types_program: `write PATH` makes a file that h5py must read
with the same types and values; `read PATH` checks a file h5py made here.
Exits 77 (skipped) when h5py is not installed.
"""
import os
import subprocess
import sys

from h5py_checks import check, failures, report  # exits 77 without h5py

import h5py
import numpy as np


def record_dtypes():
    inner = np.dtype({"names": ["s", "d"], "formats": ["<i2", "<f8"], "offsets": [0, 8], "itemsize": 16})
    outer = np.dtype({"names": ["i", "f", "inner", "tail"],
                      "formats": ["<i4", ("<f4", (2, 3)), inner, "u1"],
                      "offsets": [0, 4, 32, 48], "itemsize": 56})
    return inner, outer


def expected_record(k):
    _, outer = record_dtypes()
    r = np.zeros((), dtype=outer)
    r["i"] = 100 + k
    r["f"] = np.arange(6, dtype="<f4").reshape(2, 3) + k * 10 + 0.5
    r["inner"]["s"] = -k
    r["inner"]["d"] = k * 1.25
    r["tail"] = 200 + k
    return r


def read_library_file(path):
    inner, outer = record_dtypes()
    with h5py.File(path, "r") as f:
        # Committed types under their names, with field names, offsets,
        # nested and array fields.
        record_t = f["record_t"].dtype
        check(record_t == outer, "record_t layout %r" % (record_t,))
        check(f["inner_t"].dtype == inner, "inner_t layout")
        check(record_t.fields["f"][0].shape == (2, 3), "array field shape")
        check(record_t.fields["inner"][1] == 32, "nested field offset")
        records = f["records"][...]
        for k in range(3):
            check(records[k] == expected_record(k + 1), "record %d: %r" % (k, records[k]))
        check(f["records"].attrs["a_record"] == expected_record(2), "compound attribute")

        base = h5py.check_vlen_dtype(f["seq_t"].dtype)
        check(base == np.dtype("int32"), "vlen base %r" % (base,))
        seqs = f["seqs"][...]
        check([list(s) for s in seqs] == [[7], [], [1, -2, 3, -4]], "vlen data %r" % (seqs,))
        check([list(s) for s in f["seqs"].attrs["a_seqs"]] == [[7], [], [1, -2, 3, -4]], "vlen attribute")

        check(f["blob_t"].dtype.kind == "V" and f["blob_t"].dtype.itemsize == 3, "opaque type")
        check(f["blobs"][...].tobytes() == bytes(range(1, 10)), "opaque data")
        check(bytes(f["blobs"].attrs["a_blob"].tobytes()) == bytes([1, 2, 3]), "opaque attribute")

        mapping = h5py.check_enum_dtype(f["colour_t"].dtype)
        check(mapping == {"red": -1, "green": 0, "blue": 7}, "enum members %r" % (mapping,))
        check(f["colour_t"].dtype == np.dtype("int8"), "enum base")
        check(list(f["colours"][...]) == [7, -1, 0], "enum data")
        check(list(f["colours"].attrs["a_colour"]) == [7, -1], "enum attribute")

        words = [w.decode() if isinstance(w, bytes) else w for w in f["words"][...]]
        check(words == ["alpha", "", "gamma delta"], "string data %r" % (words,))

        a = f.attrs
        expected = {
            "a_byte": ("int8", [-128, 127]),
            "a_short": ("int16", [-32768, 32767]),
            "a_int": ("int32", [-2147483648, 2147483647]),
            "a_float": ("float32", [1.5, -2.25]),
            "a_double": ("float64", [1.0 / 3, -1e300]),
            "a_ubyte": ("uint8", [0, 255]),
            "a_ushort": ("uint16", [0, 65535]),
            "a_uint": ("uint32", [0, 4294967295]),
            "a_int64": ("int64", [-9223372036854775808, 9223372036854775807]),
            "a_uint64": ("uint64", [0, 18446744073709551615]),
        }
        for name, (dtype, values) in expected.items():
            check(a[name].dtype == np.dtype(dtype), "%s type %s" % (name, a[name].dtype))
            check(list(a[name]) == values, "%s values %r" % (name, a[name]))
        text = a["a_text"]
        check((text.decode() if isinstance(text, bytes) else text) == "hello", "text %r" % (text,))
        strings = [s.decode() if isinstance(s, bytes) else s for s in a["a_strings"]]
        check(strings == ["alpha", "", "gamma delta"], "strings %r" % (strings,))


def write_h5py_file(path):
    point = np.dtype([("x", "<i4"), ("y", "<f8", (2,)), ("tag", "i1")])
    with h5py.File(path, "w") as f:
        f["point_t"] = point
        f["seq_t"] = h5py.vlen_dtype(np.dtype("int64"))
        f["blob_t"] = np.dtype("V2")
        f["level_t"] = h5py.enum_dtype({"low": 0, "mid": 1, "high": 60000}, basetype="u2")
        points = np.zeros(2, dtype=point)
        points[1] = (-5, (2.5, -0.125), 9)
        f.create_dataset("points", data=points, dtype=f["point_t"])
        seqs = np.empty(2, dtype=object)
        seqs[0] = np.array([1, 2, 3000000000], dtype="int64")
        seqs[1] = np.array([], dtype="int64")
        f.create_dataset("seqs", data=seqs, dtype=f["seq_t"])
        f.create_dataset("blobs", data=np.frombuffer(b"\xab\xcd\xef\x01", dtype="V2"), dtype=f["blob_t"])
        f.create_dataset("levels", data=np.array([60000, 1, 0], dtype="u2"), dtype=f["level_t"])
        f.create_dataset("texts", data=["one", "", "three"], dtype=h5py.string_dtype())
        f.attrs["title"] = "made by h5py"
        f.attrs["names"] = ["first", "second"]
        f.attrs["big"] = np.uint64(18446744073709551615)
        origin = np.zeros(1, dtype=point)
        origin[0]["x"] = 11
        f.attrs.create("origin", origin, dtype=f["point_t"])


def write_h5py_plain_file(path):
    """The same kinds of values with h5py's defaults: types stored with the
    datasets and attributes only, never committed."""
    point = np.dtype([("x", "<i4"), ("y", "<f8", (2,)), ("tag", "i1")])
    with h5py.File(path, "w") as f:
        points = np.zeros(2, dtype=point)
        points[1] = (-5, (2.5, -0.125), 9)
        f["points"] = points
        f["levels"] = np.array([2, 0], dtype=h5py.enum_dtype({"a": 0, "b": 2}, basetype="i1"))
        f.attrs["origin"] = points[1:]


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    os.makedirs(scratch, exist_ok=True)
    library_file = os.path.join(scratch, "types-by-library.h5")
    h5py_file = os.path.join(scratch, "types-by-h5py.h5")
    if subprocess.run([program, "write", library_file]).returncode != 0:
        failures.append("the library could not write its file")
    else:
        read_library_file(library_file)
    write_h5py_file(h5py_file)
    if subprocess.run([program, "read", h5py_file]).returncode != 0:
        failures.append("the library did not read the h5py file back")
    plain_file = os.path.join(scratch, "types-by-h5py-plain.h5")
    write_h5py_plain_file(plain_file)
    if subprocess.run([program, "read-plain", plain_file]).returncode != 0:
        failures.append("the library did not read h5py's uncommitted types")
    status = report()
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return status


if __name__ == "__main__":
    sys.exit(main())
