"""Round trips of every type: the numeric types at their limits, text,
strings, compound (nested, array and string fields), enumeration,
variable-length and opaque types, in variables (with selections) and in
attributes, and the dtypes a file reports after reopening."""
import numpy as np
import pytest

import telvar

NUMERIC = ["i1", "i2", "i4", "f4", "f8", "u1", "u2", "u4", "i8", "u8"]
CLASSIC = ["i1", "i2", "i4", "f4", "f8"]
SELECTIONS = [slice(None), slice(None, None, -1), slice(3, 0, -2), 2, slice(1, 4, 2)]


def limits(dtype):
    dtype = np.dtype(dtype)
    if dtype.kind == "f":
        info = np.finfo(dtype)
        return np.array([info.min, info.max, 0, -0.0, np.inf, -np.inf, np.nan, info.tiny],
                        dtype=dtype)
    info = np.iinfo(dtype)
    return np.array([info.min, info.max, 0, 1, info.min + 1, info.max - 1, 7, 9], dtype=dtype)


def round_trip(path, format, dtype, values, **options):
    with telvar.open(path, "w", format=format) as ds:
        for axis, length in enumerate(np.shape(values)):
            ds.create_dimension(f"d{axis}", length)
        dims = tuple(f"d{axis}" for axis in range(np.ndim(values)))
        v = ds.create_variable("v", dtype, dims, **options)
        v[...] = values
    ds = telvar.open(path)
    return ds, ds["v"]


@pytest.mark.parametrize("format,dtype", [("enhanced", d) for d in NUMERIC] +
                         [("classic", d) for d in CLASSIC] + [("64bit", "f8")] +
                         [("enhanced-classic", d) for d in CLASSIC])
def test_numeric_types_keep_every_value(path, format, dtype):
    values = limits(dtype)
    ds, v = round_trip(path, format, dtype, values)
    with ds:
        assert v.dtype == np.dtype(dtype)
        np.testing.assert_array_equal(v[:], values)
        for key in SELECTIONS:
            np.testing.assert_array_equal(v[key], values[key])
        assert type(v[0]) is type(values[0])


@pytest.mark.parametrize("memory", NUMERIC)
@pytest.mark.parametrize("format", ["classic", "enhanced"])
def test_numbers_of_any_memory_type_are_converted_by_the_library(path, format, memory):
    # Values every type holds: converted exactly, whatever the memory type.
    values = np.array([0, 1, 2, 100, 127], dtype=memory)
    ds, v = round_trip(path, format, "f8", values)
    with ds:
        np.testing.assert_array_equal(v[:], values.astype("f8"))
    with telvar.open(path, "r+") as ds:
        ds["v"][:] = values[::-1]
        np.testing.assert_array_equal(ds["v"][:], values[::-1].astype("f8"))


@pytest.mark.parametrize("format", ["classic", "enhanced"])
def test_text_is_characters_along_the_last_axis(path, format):
    rows = np.array([b"abc", b"de", b"fghi"])
    with telvar.open(path, "w", format=format) as ds:
        ds.create_dimension("n", 3)
        ds.create_dimension("len", 4)
        v = ds.create_variable("v", "S1", ("n", "len"))
        v[:] = rows                                 # each string split into characters
        v[1, :2] = "xy"
        assert v.dtype == np.dtype("S1")
        got = v[:]
        assert got.shape == (3, 4)
        assert [b"".join(row) for row in got] == [b"abc", b"xy", b"fghi"]
        np.testing.assert_array_equal(v[2, ::-1], np.array(list(b"ihgf"), dtype="u1").view("S1"))
        with pytest.raises(TypeError):
            v[0] = 5


# Each write lands on rows that hold "abcd"; a string fills what it is
# written to, NULs after it.
SHORT_TEXT = [
    ("str into a row", (0,), "xy", [b"xy\0\0", b"abcd"]),
    ("bytes into a row", (1,), b"z", [b"abcd", b"z\0\0\0"]),
    ("empty str", (0,), "", [b"\0\0\0\0", b"abcd"]),
    ("list of str", (slice(None),), ["x", "yyy"], [b"x\0\0\0", b"yyy\0"]),
    ("array of bytes", (slice(None),), np.array([b"pq", b"r"]), [b"pq\0\0", b"r\0\0\0"]),
    ("str into part of a row", (0, slice(1, 3)), "w", [b"aw\0d", b"abcd"]),
    ("one character", (1, 2), "k", [b"abcd", b"abkd"]),
]


@pytest.mark.parametrize("format", ["classic", "enhanced"])
@pytest.mark.parametrize("what,key,value,rows", SHORT_TEXT, ids=[t[0] for t in SHORT_TEXT])
def test_short_text_fills_the_rest_of_its_row_with_nuls(path, format, what, key, value, rows):
    with telvar.open(path, "w", format=format) as ds:
        ds.create_dimension("n", 2)
        ds.create_dimension("len", 4)
        v = ds.create_variable("v", "S1", ("n", "len"))
        v[:] = ["abcd", "abcd"]
        v[key] = value
        assert [row.tobytes() for row in v[:]] == rows
        with pytest.raises(ValueError, match="longer than the 4 characters"):
            v[0] = "abcde"
        with pytest.raises(ValueError):  # characters, not a string: numpy's rules
            v[0] = np.array([b"a", b"b"])
        assert [row.tobytes() for row in v[:]] == rows


def test_strings_of_any_length_and_script(path):
    values = np.array(["", "a", "\u00e9t\u00e9", "\u6f22\u5b57", "x" * 1000], dtype=object)
    ds, v = round_trip(path, "enhanced", str, values)
    with ds:
        assert v.dtype.kind == "O" and telvar.vlen_base(v.dtype) is str
        got = v[:]
        assert list(got) == list(values) and all(isinstance(s, str) for s in got)
        for key in SELECTIONS:
            assert list(np.atleast_1d(v[key])) == list(np.atleast_1d(values[key]))
        assert v[3] == "\u6f22\u5b57"
    with telvar.open(path, "r+") as ds:
        ds["v"][1:3] = ["b", b"bytes"]
        ds["v"][::-2] = ["p", "q", "r"]
        assert list(ds["v"][:]) == ["r", "b", "q", "\u6f22\u5b57", "p"]
        with pytest.raises(TypeError):
            ds["v"][0] = 5


POINT = np.dtype([("x", "i4"), ("y", "f8")])
NESTED = np.dtype({"names": ["id", "where", "samples", "code"],
                   "formats": ["u2", POINT, ("f4", (2, 3)), "S1"],
                   "offsets": [0, 8, 24, 48], "itemsize": 56})
LABELLED = np.dtype([("label", telvar.string_dtype()), ("value", "f4")])
COLOUR = telvar.enum_dtype({"red": 0, "green": 1, "blue": 7}, "i2")
RAGGED = telvar.vlen_dtype("i4")
RAGGED_POINTS = telvar.vlen_dtype(POINT)
RAGGED_WORDS = telvar.vlen_dtype(str)
BLOB = np.dtype("V5")


def nested_values():
    values = np.zeros(5, dtype=NESTED)
    values["id"] = [1, 2, 3, 4, 65535]
    values["where"]["x"] = [-1, 0, 1, 2, 3]
    values["where"]["y"] = [0.5, 1.5, np.nan, -np.inf, 1e300]
    values["samples"] = np.arange(30, dtype="f4").reshape(5, 2, 3)
    values["code"] = [b"a", b"b", b"", b"d", b"e"]
    return values


def ragged_values(dtype, make):
    values = np.empty(5, dtype=dtype)
    for i in range(5):
        values[i] = make(i)
    return values


USER_TYPES = [
    ("compound", POINT, lambda: np.array([(i, i / 4) for i in range(5)], dtype=POINT)),
    ("nested", NESTED, nested_values),
    ("string field", LABELLED,
     lambda: np.array([("one", 1), ("", 2), ("\u00e9", 3), ("four", 4), ("5", 5)],
                      dtype=LABELLED)),
    ("enum", COLOUR, lambda: np.array([0, 7, 1, 1, 0], dtype=COLOUR)),
    ("vlen", RAGGED, lambda: ragged_values(RAGGED, lambda i: np.arange(i, dtype="i4"))),
    ("vlen of compounds", RAGGED_POINTS,
     lambda: ragged_values(RAGGED_POINTS, lambda i: np.array([(i, i)] * (i % 3), dtype=POINT))),
    ("vlen of strings", RAGGED_WORDS,
     lambda: ragged_values(RAGGED_WORDS, lambda i: np.array(["w"] * i, dtype=object))),
    ("opaque", BLOB, lambda: np.array([bytes([i] * 5) for i in range(5)], dtype=BLOB)),
]


def assert_same_values(got, expected):
    assert got.shape == expected.shape
    if expected.dtype.kind == "O":
        for a, b in zip(got.ravel(), expected.ravel()):
            np.testing.assert_array_equal(a, b)
    elif expected.dtype.fields:
        assert telvar._types.same_type(got.dtype, expected.dtype)
        assert repr(got.tolist()) == repr(expected.tolist())
    else:
        np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("what,dtype,make", USER_TYPES, ids=[t[0] for t in USER_TYPES])
def test_user_defined_types_round_trip(path, what, dtype, make):
    values = make()
    ds, v = round_trip(path, "enhanced", dtype, values)
    with ds:
        assert telvar._types.same_type(v.dtype, dtype), (v.dtype, dtype)
        assert telvar.enum_members(v.dtype) == telvar.enum_members(dtype)
        assert_same_values(v[:], values)
        for key in SELECTIONS:
            assert_same_values(np.asarray(v[key]), np.asarray(values[key]))
        assert "v_type" in ds.types or telvar._types.atomic_code(dtype)
    with telvar.open(path, "r+") as ds:
        v = ds["v"]
        v[::-1] = values          # a reversed write of a user-defined type
        assert_same_values(v[:], values[::-1])
        if values.dtype.kind != "O":  # (one sequence is not one value of a sequence type)
            v[1:3] = values[0]    # broadcast
            assert_same_values(v[1:3], np.asarray(values[[0, 0]]))


def test_types_are_defined_from_dtypes_and_listed(path):
    with telvar.open(path, "w") as ds:
        assert telvar._types.same_type(ds.create_type("point", POINT), POINT)
        ds.create_type("colour", COLOUR)
        ds.create_type("ragged", RAGGED)
        ds.create_type("blob", BLOB)
        ds.create_type("nested", NESTED)   # its compound field takes "point"
        ds.create_dimension("n", 2)
        v = ds.create_variable("v", "point", ("n",))       # by name
        w = ds.create_variable("w", POINT, ("n",))         # the same dtype: the same type
        assert v._xtype == w._xtype
        sub = ds.create_group("sub")
        inner = sub.create_variable("c", COLOUR, ("n",))   # the type of the group above
        inner[:] = [1, 7]
        with pytest.raises(TypeError):
            ds.create_type("number", "f4")
    with telvar.open(path) as ds:
        types = ds.types
        assert set(types) == {"point", "colour", "ragged", "blob", "nested"}
        assert telvar.enum_members(types["colour"]) == {"red": 0, "green": 1, "blue": 7}
        assert telvar.vlen_base(types["ragged"]) == np.dtype("i4")
        assert types["blob"] == BLOB and telvar._types.same_type(types["nested"], NESTED)
        assert telvar.enum_members(ds["sub/c"].dtype) == {"red": 0, "green": 1, "blue": 7}
        assert not ds.groups["sub"].types


def test_user_defined_types_need_the_enhanced_format(path):
    with telvar.open(path, "w", format="enhanced-classic") as ds:
        ds.create_dimension("n", 2)
        with pytest.raises(TypeError, match="enhanced"):
            ds.create_variable("v", POINT, ("n",))
        with pytest.raises(ValueError, match="enhanced"):
            ds.create_type("point", POINT)


REFUSED_TYPES = [
    ("member with a slash", telvar.enum_dtype({"a": 1, "b/c": 2}), ValueError),
    ("member of no name", telvar.enum_dtype({"a": 1, "": 2}), ValueError),
    ("member name too long", telvar.enum_dtype({"a": 1, "m" * 257: 2}), ValueError),
    ("member name ending in a space", telvar.enum_dtype({"a": 1, "b ": 2}), ValueError),
    ("member name with a NUL", telvar.enum_dtype({"a": 1, "b\0c": 2}), ValueError),
    ("member name of no str", telvar.enum_dtype({"a": 1, 2: 2}), TypeError),
    ("members of one stored name", telvar.enum_dtype({"\u00e9": 1, "e\u0301": 2}), ValueError),
    ("members of one value", telvar.enum_dtype({"a": 1, "b": 1}), ValueError),
    ("member beyond the base", telvar.enum_dtype({"a": 1, "b": 300}, "i1"), ValueError),
    ("member of a float value", telvar.enum_dtype({"a": 1, "b": 1.5}), TypeError),
    ("enumeration without members", telvar.enum_dtype({}), ValueError),
    ("field with a slash", np.dtype([("a", "i4"), ("b/c", "f8")]), ValueError),
    ("overlapping fields", np.dtype({"names": ["a", "b"], "formats": ["i4", "i4"],
                                     "offsets": [0, 2], "itemsize": 8}), ValueError),
    ("field of no type of the library", np.dtype([("a", "i4"), ("h", "f2")]), TypeError),
    ("nested field with a slash", np.dtype([("a", "i4"), ("q", [("x", "i4"), ("y/z", "i4")])]),
     ValueError),
]


@pytest.mark.parametrize("what,dtype,error", REFUSED_TYPES, ids=[r[0] for r in REFUSED_TYPES])
def test_a_refused_type_leaves_nothing_defined(path, what, dtype, error):
    # Neither the type nor any type inside it is left half made: the name
    # stays free and the file is written.
    with telvar.open(path, "w") as ds:
        with pytest.raises(error):
            ds.create_type("t", dtype)
        ds.create_dimension("n", 2)
        with pytest.raises(error):
            ds.create_variable("v", dtype, ("n",))
        assert not ds.types
        ds.create_type("t", COLOUR)
    with telvar.open(path) as ds:
        assert list(ds.types) == ["t"] and not ds.variables


ATTRIBUTES = [
    ("text", "K", "K"),
    ("text not UTF-8", b"\xff\xfe", b"\xff\xfe"),
    ("empty text", "", ""),
    ("python int", 5, np.int32(5)),
    ("large python int", 2**40, np.int64(2**40)),
    ("python float", 0.25, np.float64(0.25)),
    ("bool", True, np.int8(1)),
    ("ints", [1, 2, 3], np.array([1, 2, 3], dtype=np.int32)),
    ("strings", ["a", "\u00e9"], ["a", "\u00e9"]),
    ("compound", np.array([(1, 0.5), (2, 1.5)], dtype=POINT),
     np.array([(1, 0.5), (2, 1.5)], dtype=POINT)),
    ("enum", np.array(7, dtype=COLOUR), np.int16(7)),
] + [(f"numeric {d}", limits(d), limits(d)) for d in NUMERIC]


@pytest.mark.parametrize("what,value,expected", ATTRIBUTES, ids=[a[0] for a in ATTRIBUTES])
def test_attributes_of_every_type(path, what, value, expected):
    with telvar.open(path, "w") as ds:
        ds.attrs["a"] = value
    with telvar.open(path) as ds:
        got = ds.attrs["a"]
    assert type(got) is type(expected)
    if isinstance(expected, np.ndarray) and expected.dtype.fields:
        assert telvar._types.same_type(got.dtype, expected.dtype)
        assert got.tolist() == expected.tolist()
    elif isinstance(expected, np.ndarray):
        assert got.dtype == expected.dtype
        np.testing.assert_array_equal(got, expected)
    else:
        assert got == expected
        if isinstance(expected, np.generic):
            assert got.dtype == expected.dtype


@pytest.mark.parametrize("dtype,value", [("i8", 3), ("u1", 200), ("u4", 7), ("f4", 0.5)])
def test_classic_files_take_numeric_attributes_in_a_classic_type(path, dtype, value):
    with telvar.open(path, "w", format="classic") as ds:
        ds.attrs["a"] = np.array([value], dtype=dtype)
    with telvar.open(path) as ds:
        assert ds.attrs["a"] == value and ds.attrs["a"].dtype.kind in "if"


def test_an_out_of_range_attribute_of_the_variable_s_type_is_written_then_raises(path):
    # The variable's type is the caller's choice, as in the C call; integers
    # the package would have to give a type too narrow are refused instead
    # (test_integer_attributes_wider_than_the_classic_model_are_refused).
    with telvar.open(path, "w", format="classic") as ds:
        ds.create_dimension("x", 2)
        v = ds.create_variable("v", "i2", ("x",))
        with pytest.raises(telvar.TelvarError) as raised:
            v.attrs["_FillValue"] = 70000
        assert raised.value.status == telvar._core.ERR_RANGE
        assert "_FillValue" in v.attrs


FILLS = [("enhanced", "i2", -5), ("enhanced", "f8", np.nan), ("enhanced", "u8", 2**64 - 3),
         ("enhanced", str, "none"), ("enhanced", POINT, (-1, -1.5)),
         ("classic", "f4", 1e20), ("classic", "i1", -1), ("classic", "S1", b"?")]


@pytest.mark.parametrize("format,dtype,fill", FILLS)
def test_fill_values_fill_what_was_not_written(path, format, dtype, fill):
    with telvar.open(path, "w", format=format) as ds:
        ds.create_dimension("t")
        v = ds.create_variable("v", dtype, ("t",), fill_value=fill)
        v[2] = v[2] if False else np.asarray(fill, dtype=v.dtype) if dtype is not str else "x"
    with telvar.open(path) as ds:
        v = ds["v"]
        expected = np.asarray(fill, dtype=v.dtype)
        got = v[0]
        if dtype is str:
            assert got == fill
        else:
            np.testing.assert_array_equal(np.asarray(got), expected)
        np.testing.assert_array_equal(np.asarray(v.fill_value), expected)


def test_no_prefill(path):
    with telvar.open(path, "w") as ds:
        ds.create_dimension("x", 3)
        v = ds.create_variable("v", "i4", ("x",), fill_value=False)
        assert v.fill_value is None
