"""Datasets, dimensions, variables and attributes through the package:
selections against numpy's own indexing of the same array, writes,
growth of unlimited dimensions, errors, and the life of a dataset."""
import gc
import os

import numpy as np
import pytest

import telvar
from conftest import FORMATS

SHAPE = (5, 6, 7)
REFERENCE = np.arange(np.prod(SHAPE), dtype=np.float64).reshape(SHAPE) * 0.5 - 20

# Every kind of basic selection numpy has, and arrays (outer selections).
SELECTIONS = [
    (),
    Ellipsis,
    0,
    -1,
    4,
    np.int64(2),
    slice(None),
    slice(1, 4),
    slice(None, None, 2),
    slice(None, None, -1),
    slice(-2, None),
    slice(4, 1, -2),
    slice(10, 20),
    slice(-100, 100, 3),
    slice(3, 3),
    (1, 2, 3),
    (-1, -2, -3),
    (slice(None), 2),
    (Ellipsis, 3),
    (1, Ellipsis),
    (None, 1),
    (1, None, slice(None), None),
    (slice(1, 5, 2), None, slice(None, None, -3)),
    (slice(None, None, -1), slice(None, None, -1), slice(None, None, -1)),
    (0, slice(5, None, -2), Ellipsis),
    (slice(None, None, -2), Ellipsis, slice(6, 0, -4)),
    (np.int32(-1), slice(None), np.int16(0)),
    ([0, 2, 4],),
    ([4, 0, 4], slice(None, None, -1)),
    (slice(None), np.array([True, False, True, False, True, True])),
    (1, [-1, 0], [2, 3]),
    (Ellipsis, np.array([6, 0])),
    ([],),
    (1, np.array([], dtype=np.intp)),
    (np.array([], dtype=bool), slice(None, None, -1)),
]


@pytest.fixture(params=["classic", "enhanced"])
def grid(request, path):
    with telvar.open(path, "w", format=request.param) as ds:
        for name, length in zip("zyx", SHAPE):
            ds.create_dimension(name, length)
        ds.create_variable("v", "f8", ("z", "y", "x"))[:] = REFERENCE
    with telvar.open(path) as ds:
        yield ds


@pytest.mark.parametrize("key", SELECTIONS, ids=repr)
def test_read_selects_as_numpy_does(grid, key):
    expected = REFERENCE[key]
    got = grid["v"][key]
    assert type(got) is type(expected)
    np.testing.assert_array_equal(got, expected)
    assert np.shape(got) == np.shape(expected)


@pytest.mark.parametrize("key", [k for k in SELECTIONS if not any(
    isinstance(p, (list, np.ndarray)) for p in (k if isinstance(k, tuple) else (k,)))], ids=repr)
@pytest.mark.parametrize("format", ["classic", "enhanced"])
def test_write_selects_as_numpy_does(path, format, key):
    expected = np.zeros(SHAPE)
    values = np.arange(expected[key].size, dtype=np.float64).reshape(np.shape(expected[key])) + 1
    expected[key] = values
    with telvar.open(path, "w", format=format) as ds:
        for name, length in zip("zyx", SHAPE):
            ds.create_dimension(name, length)
        v = ds.create_variable("v", "f8", ("z", "y", "x"))
        v[:] = 0
        v[key] = values
    with telvar.open(path) as ds:
        np.testing.assert_array_equal(ds["v"][:], expected)


@pytest.mark.parametrize("format", FORMATS)
def test_writes_broadcast_and_take_any_strides(path, format):
    expected = np.zeros((4, 6), dtype=np.int32)
    with telvar.open(path, "w", format=format) as ds:
        ds.create_dimension("y", 4)
        ds.create_dimension("x", 6)
        v = ds.create_variable("v", "i4", ("y", "x"))
        writes = [
            ((slice(None),), 7),                                  # a scalar everywhere
            ((slice(None), 1), np.arange(4)),                     # a column
            ((slice(1, 3),), np.arange(6)),                       # one row, broadcast
            ((slice(None), slice(None, None, -2)),                # transposed view
             np.arange(12).reshape(3, 4).T),
            ((0,), np.arange(12)[::2]),                           # strided value
            ((3, slice(None, None, -1)), np.arange(6.0)[::-1]),  # reversed both ways
            ((2,), [[9, 8, 7, 6, 5, 4]]),                         # leading unit axis
        ]
        for key, value in writes:
            v[key] = value
            expected[key] = np.asarray(value).reshape(np.shape(expected[key])) \
                if np.ndim(value) > np.ndim(expected[key]) else value
            np.testing.assert_array_equal(v[:], expected)


@pytest.mark.parametrize("format", FORMATS)
def test_writing_past_the_end_grows_an_unlimited_dimension(path, format):
    with telvar.open(path, "w", format=format) as ds:
        ds.create_dimension("time")
        ds.create_dimension("x", 3)
        v = ds.create_variable("v", "f4", ("time", "x"))
        assert v.shape == (0, 3) and ds.dimensions["time"].unlimited
        v[0] = [1, 2, 3]
        v[2:4] = np.ones((2, 3))          # explicit stop past the end
        v[4:] = np.full((3, 3), 5)        # open stop: the value's length
        v[10, 1] = 9                      # one value far away
        assert v.shape == (11, 3) and len(v) == 11 and ds.dimensions["time"].size == 11
        fill = v.fill_value
        values = v[:]
    expected = np.full((11, 3), fill, dtype=np.float32)
    expected[0] = [1, 2, 3]
    expected[2:4] = 1
    expected[4:7] = 5
    expected[10, 1] = 9
    np.testing.assert_array_equal(values, expected)


@pytest.mark.parametrize("format", FORMATS)
def test_values_out_of_range_are_stored_then_raise_the_range_error(path, format):
    with telvar.open(path, "w", format=format) as ds:
        ds.create_dimension("x", 4)
        v = ds.create_variable("v", "i2", ("x",))
        v[:] = 0
        with pytest.raises(telvar.TelvarError) as raised:
            v[:] = [1, 40000, 3, -2.0]
        assert raised.value.status == telvar._core.ERR_RANGE
        assert "Numeric conversion" in str(raised.value)
        np.testing.assert_array_equal(v[[0, 2, 3]], [1, 3, -2])


@pytest.mark.parametrize("format", FORMATS)
def test_dimensions_variables_and_attributes_are_listed(path, format):
    with telvar.open(path, "w", format=format) as ds:
        ds.create_dimension("time")
        x = ds.create_dimension("x", 3)
        ds.create_variable("a", "i4", ("time", x))
        ds.create_variable("b", "f8", "x")
        ds.create_variable("scalar", "f4")
        ds.attrs["title"] = "numbers"
        ds.attrs["version"] = 3
        ds.attrs["range"] = np.array([0.5, 1.5], dtype=np.float32)
        ds.attrs["bytes"] = b"\xff\x00"
        ds["b"].attrs["units"] = "m"
        ds["b"].attrs["flags"] = [1, 2, 3]
    with telvar.open(path) as ds:
        assert ds.format == format
        assert list(ds.dimensions) == ["time", "x"] and ds.dimensions["x"].size == 3
        assert list(ds.variables) == ["a", "b", "scalar"]
        assert ds["a"].dims == ("time", "x") and ds["scalar"].shape == ()
        assert ds["a"].dtype == np.int32 and ds["b"].dtype == np.float64
        assert [d.name for d in ds["a"].dimensions] == ["time", "x"]
        attrs = ds.attrs.to_dict()
        assert attrs["title"] == "numbers" and isinstance(attrs["title"], str)
        assert attrs["version"] == 3 and attrs["version"].dtype == np.int32
        np.testing.assert_array_equal(attrs["range"], [0.5, 1.5])
        assert attrs["range"].dtype == np.float32
        assert attrs["bytes"] == b"\xff\x00"
        assert dict(ds["b"].attrs) == {"units": "m", "flags": pytest.approx([1, 2, 3])}
        assert "units" in ds["b"].attrs and "unit" not in ds["b"].attrs


@pytest.mark.parametrize("format", FORMATS)
def test_attributes_are_replaced_renamed_and_deleted(path, format):
    with telvar.open(path, "w", format=format) as ds:
        ds.create_dimension("x", 2)
        v = ds.create_variable("v", "f4", ("x",))
        v[:] = [1, 2]
        v.attrs["a"] = 1.5
        v.attrs["a"] = "a much longer value than before"
        v.attrs["b"] = np.int16(-3)
        v.attrs.rename("b", "c")
        del v.attrs["a"]
        assert dict(v.attrs) == {"c": -3}
        with pytest.raises(KeyError):
            del v.attrs["a"]
        np.testing.assert_array_equal(v[:], [1, 2])  # data mode again after definitions


def test_groups_and_paths(path):
    with telvar.open(path, "w") as ds:
        ds.create_dimension("x", 2)
        inner = ds.create_group("outer").create_group("inner")
        inner.create_dimension("y", 3)
        v = inner.create_variable("v", "i8", ("x", "y"))   # x from the root
        v[:] = np.arange(6).reshape(2, 3)
        inner.attrs["where"] = "inside"
    with telvar.open(path) as ds:
        assert list(ds.groups) == ["outer"]
        inner = ds["outer/inner"]
        assert inner.path == "/outer/inner" and inner.name == "inner"
        assert inner.parent.name == "outer" and list(inner.dimensions) == ["y"]
        np.testing.assert_array_equal(ds["/outer/inner/v"][1], [3, 4, 5])
        assert ds["outer"]["inner/v"].dims == ("x", "y")
        assert inner.attrs["where"] == "inside"
        assert "outer/inner/v" in ds and "outer/nothing" not in ds
        assert ds["outer/inner"]["/outer"].name == "outer"


@pytest.mark.parametrize("mode,existing,expected", [
    ("r", True, "read"), ("r+", True, "write"), ("a", True, "write"), ("a", False, "create"),
    ("w", True, "create"), ("x", False, "create"),
])
def test_modes(path, mode, existing, expected):
    if existing:
        with telvar.open(path, "w", format="classic") as ds:
            ds.create_dimension("x", 1)
            ds.create_variable("old", "i4", ("x",))[:] = 5
    with telvar.open(path, mode) as ds:
        assert ds.mode == mode
        if expected == "create":
            assert ds.format == "enhanced" and "old" not in ds
            ds.create_dimension("x", 1)
            ds.create_variable("new", "i4", ("x",))[:] = 6
        elif expected == "write":
            ds["old"][0] = 7
            ds.create_variable("new", "i4", ("x",))[:] = 6
        else:
            assert ds["old"][0] == 5
            return
    with telvar.open(path) as ds:
        assert ds["new"][0] == 6


@pytest.mark.parametrize("format", ["classic", "enhanced"])
def test_a_file_open_here_is_not_replaced(path, format):
    with telvar.open(path, "w", format=format) as ds:
        ds.create_dimension("x", 2)
        ds.create_variable("v", "i4", ("x",))[:] = [1, 2]
    with telvar.open(path, "r+") as held:
        before = open(path, "rb").read()
        for other in ("classic", "enhanced"):
            with pytest.raises(telvar.TelvarError) as raised:
                telvar.open(path, "w", format=other)
            assert raised.value.status == -77 and "open in this process" in str(raised.value)
        assert open(path, "rb").read() == before
        held["v"][1] = 3
    with telvar.open(path) as ds:
        np.testing.assert_array_equal(ds["v"][:], [1, 3])


ERRORS = [
    ("missing variable", lambda ds: ds["nothing"], KeyError, None),
    ("missing group", lambda ds: ds["g/v"], KeyError, None),
    ("missing attribute", lambda ds: ds["v"].attrs["nothing"], KeyError, None),
    ("index past the end", lambda ds: ds["v"][3], IndexError, None),
    ("index before the start", lambda ds: ds["v"][0, -5], IndexError, None),
    ("too many indices", lambda ds: ds["v"][0, 0, 0], IndexError, None),
    ("two ellipses", lambda ds: ds["v"][..., ...], IndexError, None),
    ("float index", lambda ds: ds["v"][1.5], TypeError, None),
    ("str index", lambda ds: ds["v"]["a"], TypeError, None),
    ("zero step", lambda ds: ds["v"][::0], ValueError, None),
    ("array index out of range", lambda ds: ds["v"][[0, 7]], IndexError, None),
    ("str into numbers", lambda ds: ds["v"].__setitem__(0, "text"), TypeError, None),
    ("complex into numbers", lambda ds: ds["v"].__setitem__(0, 1j), TypeError, None),
    ("shape mismatch", lambda ds: ds["v"].__setitem__(0, [1, 2]), ValueError, None),
    ("array key in a write", lambda ds: ds["v"].__setitem__([0, 1], 1), TypeError, None),
    ("write past a fixed end", lambda ds: ds["v"].__setitem__(3, 1), IndexError, None),
    ("unknown dimension", lambda ds: ds.create_variable("w", "f4", ("nothing",)), KeyError, None),
    ("not a dtype", lambda ds: ds.create_variable("w", "nothing", ()), TypeError, None),
    ("complex dtype", lambda ds: ds.create_variable("w", "c8", ()), TypeError, None),
    ("unknown compression", lambda ds: ds.create_variable("w", "f4", ("y",),
                                                           compression="snappy"),
     ValueError, None),
    ("level of a codec without levels", lambda ds: ds.create_variable(
        "w", "f4", ("y",), compression="lz4", compression_level=1), ValueError, None),
    ("zstd level", lambda ds: ds.create_variable("w", "f4", ("y",), compression="zstd",
                                                  compression_level=23), ValueError, None),
    ("compressed scalar", lambda ds: ds.create_variable("w", "f4", (), compression="zstd"),
     ValueError, None),
    ("zfp without its mode", lambda ds: ds.create_variable("w", "f4", ("y",), compression="zfp"),
     ValueError, None),
    ("zfp rate without a level", lambda ds: ds.create_variable(
        "w", "f4", ("y",), compression="zfp-rate"), ValueError, None),
    ("zfp accuracy of 0", lambda ds: ds.create_variable(
        "w", "f4", ("y",), compression="zfp-accuracy", compression_level=0), ValueError, None),
    ("zfp precision beyond 64 bits", lambda ds: ds.create_variable(
        "w", "f4", ("y",), compression="zfp-precision", compression_level=65), ValueError, None),
    ("zfp reversible with a level", lambda ds: ds.create_variable(
        "w", "f4", ("y",), compression="zfp-reversible", compression_level=1), ValueError, None),
    ("quantized integers", lambda ds: ds.create_variable("w", "i4", ("y",),
                                                          quantize=("bitround", 3)),
     TypeError, None),
    ("unknown quantization", lambda ds: ds.create_variable("w", "f4", ("y",),
                                                            quantize=("bitshave", 3)),
     ValueError, None),
    ("bitround of float32 beyond 23 bits", lambda ds: ds.create_variable(
        "w", "f4", ("y",), quantize=("bitround", 24)), ValueError, None),
    ("digits of float64 beyond 15", lambda ds: ds.create_variable(
        "w", "f8", ("y",), quantize=("granular_bitround", 16)), ValueError, None),
    ("no digits kept", lambda ds: ds.create_variable("w", "f8", ("y",),
                                                      quantize=("bitgroom", 0)),
     ValueError, None),
    ("quantize without its number", lambda ds: ds.create_variable("w", "f4", ("y",),
                                                                   quantize="bitround"),
     TypeError, None),
    ("compression level", lambda ds: ds.create_variable("w", "f4", ("y",), compression="zlib",
                                                         compression_level=10), ValueError, None),
    ("level without compression", lambda ds: ds.create_variable(
        "w", "f4", ("y",), compression_level=1), ValueError, None),
    ("chunks of another rank", lambda ds: ds.create_variable("w", "f4", ("y",), chunks=(1, 2)),
     ValueError, None),
    ("endian", lambda ds: ds.create_variable("w", "f4", ("y",), endian="middle"), ValueError,
     None),
    ("fill value of another type", lambda ds: ds.create_variable("w", "i2", (), fill_value="a"),
     TypeError, None),
    ("fill value out of range", lambda ds: ds.create_variable("w", "i2", (), fill_value=70000),
     ValueError, None),
    ("variable named twice", lambda ds: ds.create_variable("v", "f4", ()), telvar.TelvarError,
     -42),
    ("dimension of size 0", lambda ds: ds.create_dimension("z", 0), ValueError, None),
    ("dimension of size text", lambda ds: ds.create_dimension("z", "2"), TypeError, None),
    ("name with a slash", lambda ds: ds.create_dimension("a/b", 2), ValueError, None),
    ("attribute of objects", lambda ds: ds.attrs.__setitem__("a", [object()]), TypeError, None),
    ("int beyond 64 bits", lambda ds: ds["v"].__setitem__(0, 2**64), ValueError, None),
    ("ints beyond 64 bits", lambda ds: ds["v"].__setitem__((0, slice(0, 2)), [1, -2**64]),
     ValueError, None),
]


@pytest.mark.parametrize("what,action,error,status", ERRORS, ids=[e[0] for e in ERRORS])
@pytest.mark.parametrize("format", ["classic", "enhanced"])
def test_errors_come_before_anything_is_written(path, format, what, action, error, status):
    with telvar.open(path, "w", format=format) as ds:
        ds.create_dimension("y", 3)
        ds.create_dimension("x", 4)
        ds.create_variable("v", "f4", ("y", "x"))[:] = np.arange(12).reshape(3, 4)
    with telvar.open(path, "r+") as ds:
        with pytest.raises(error) as raised:
            action(ds)
        if status is not None:
            assert raised.value.status == status
        assert list(ds.variables) == ["v"]
        np.testing.assert_array_equal(ds["v"][:], np.arange(12).reshape(3, 4))


@pytest.mark.parametrize("format", FORMATS)
def test_integer_attributes_wider_than_the_classic_model_are_refused(path, format):
    with telvar.open(path, "w", format=format) as ds:
        for name, value in [("big", 2**40), ("unsigned", np.uint32(2**31)),
                            ("wide", np.array([1, 2**33], dtype="i8"))]:
            if format == "enhanced":
                ds.attrs[name] = value
                np.testing.assert_array_equal(ds.attrs[name], value)
            else:
                with pytest.raises(ValueError, match="32 bits"):
                    ds.attrs[name] = value
                assert name not in ds.attrs
        ds.attrs["fits"] = np.array([-2**31, 2**31 - 1], dtype="i8")  # any format
        np.testing.assert_array_equal(ds.attrs["fits"], [-2**31, 2**31 - 1])


# Values of every byte order and layout numpy makes, into variables and
# attributes; the values come back whatever the layout.
VALUES_IN = [
    ("big-endian", np.arange(12, dtype=">f8").reshape(3, 4)),
    ("big-endian reversed", np.arange(12, dtype=">i4").reshape(3, 4)[::-1, ::-1]),
    ("little-endian", np.arange(12, dtype="<i2").reshape(3, 4)),
    ("Fortran order", np.asfortranarray(np.arange(12.0).reshape(3, 4))),
    ("non-contiguous", np.arange(48.0).reshape(6, 8)[::2, 1::2]),
    ("booleans", np.arange(12).reshape(3, 4) % 3 == 0),
    ("Python ints", np.arange(12).reshape(3, 4).tolist()),
]


@pytest.mark.parametrize("what,values", VALUES_IN, ids=[v[0] for v in VALUES_IN])
@pytest.mark.parametrize("format", ["classic", "enhanced"])
def test_values_of_any_byte_order_and_layout(path, format, what, values):
    expected = np.asarray(values).astype(np.float64)
    with telvar.open(path, "w", format=format) as ds:
        ds.create_dimension("y", 3)
        ds.create_dimension("x", 4)
        ds.create_variable("v", "f8", ("y", "x"))[:] = values
        ds["v"].attrs["a"] = np.asarray(values)[0]
    with telvar.open(path) as ds:
        np.testing.assert_array_equal(ds["v"][:], expected)
        np.testing.assert_array_equal(ds["v"].attrs["a"], expected[0])


@pytest.mark.parametrize("format,dtype,endian", [
    ("enhanced", ">f4", "big"), ("enhanced", "<f4", "native"), ("enhanced", ">i8", "big"),
    ("enhanced", np.dtype(">u2"), "big"), ("enhanced-classic", ">i4", "big"),
    ("classic", ">f8", "native"), ("64bit", ">i2", "native"),
])
def test_dtypes_of_a_byte_order_make_variables_stored_in_it(path, format, dtype, endian):
    values = np.arange(5, dtype=dtype)
    with telvar.open(path, "w", format=format) as ds:
        ds.create_dimension("x", 5)
        v = ds.create_variable("v", dtype, ("x",))
        v[:] = values
        assert v.dtype == np.dtype(dtype).newbyteorder("=")
        assert v.endian == endian
    with telvar.open(path) as ds:
        np.testing.assert_array_equal(ds["v"][:], values)


@pytest.mark.parametrize("dtype,values", [
    ("u8", [2**64 - 1, 0, 2**63]),
    ("i8", [-2**63, 2**63 - 1, 0]),
    ("u8", (2**64 - 2, 1, 2)),
])
def test_python_ints_keep_every_bit(path, dtype, values):
    with telvar.open(path, "w") as ds:
        ds.create_dimension("x", 3)
        v = ds.create_variable("v", dtype, ("x",))
        v[:] = values
        v[1] = values[1]
        assert v[:].tolist() == list(values)


@pytest.mark.parametrize("format,options,message", [
    ("classic", {"chunks": (2,)}, "enhanced"),
    ("classic", {"compression": "zlib"}, "enhanced"),
    ("64bit", {"fletcher32": True}, "enhanced"),
    ("classic", {"fill_value": False}, "enhanced"),
])
def test_storage_options_need_an_enhanced_file(path, format, options, message):
    with telvar.open(path, "w", format=format) as ds:
        ds.create_dimension("x", 4)
        with pytest.raises(ValueError, match=message):
            ds.create_variable("v", "f4", ("x",), **options)
        assert not ds.variables


# Every codec of the table: the values come back, the filter is the
# codec's (after shuffle when asked), and filters() names it with its level.
@pytest.mark.parametrize("compression,level,filter_id", [
    ("zlib", 6, 1), ("zstd", None, 32015), ("zstd", -3, 32015), ("bzip2", 2, 307),
    ("lz4", None, 32004), ("lzf", None, 32000), ("blosc_lz4", 7, 32001),
    ("blosc_zstd", None, 32001), ("blosc_blosclz", 1, 32001),
])
def test_every_codec_of_the_table(path, compression, level, filter_id):
    values = np.sin(np.arange(4000, dtype=np.float32) / 50)
    with telvar.open(path, "w", format="enhanced") as ds:
        ds.create_dimension("x", values.size)
        v = ds.create_variable("v", "f4", ("x",), compression=compression,
                               compression_level=level, shuffle=True)
        v[:] = values
    with telvar.open(path) as ds:
        np.testing.assert_array_equal(ds["v"][:], values)
        filters = ds["v"].filters()
        assert [f for f, _ in filters["pipeline"]] == [2, filter_id], filters
        assert filters["compression"] == telvar._compression.codec(compression).name, filters
        expected = telvar._compression.codec(compression).level(level)
        assert filters["compression_level"] == expected, filters


def smooth_field(dtype):
    x = np.arange(6000, dtype=np.float64)
    return (250 + 30 * np.sin(x / 300) * np.cos(x / 57)).astype(dtype)


# zfp in each of its modes: the values within the mode's bound (the
# largest error of accuracy; bit for bit when reversible; a relative
# bound for rate and precision, well above what they give a smooth
# field), the same values through h5py with the plugin, and filters()
# naming the mode with its level until the plugin has written its own
# header as the parameters.
@pytest.mark.parametrize("compression,level,bound", [
    ("zfp-rate", 16, 1e-3), ("zfp-precision", 20, 1e-3), ("zfp-accuracy", 0.01, 0.01),
    ("zfp-accuracy", 2, 2.0), ("zfp-reversible", None, 0.0),
])
@pytest.mark.parametrize("dtype", ["f4", "f8"])
def test_zfp_in_each_mode(path, compression, level, bound, dtype):
    import h5py
    values = smooth_field(dtype)
    with telvar.open(path, "w", format="enhanced") as ds:
        ds.create_dimension("x", values.size)
        v = ds.create_variable("v", dtype, ("x",), chunks=(1000,), compression=compression,
                               compression_level=level)
        assert (v.filters()["compression"], v.filters()["compression_level"]) == \
            (compression, level)
        v[:] = values
    with telvar.open(path) as ds:
        back = ds["v"][:]
        assert ds["v"].filters()["compression"] == "zfp"
        assert [f for f, _ in ds["v"].filters()["pipeline"]] == [32013]
    error = np.abs(back.astype(np.float64) - values)
    if compression == "zfp-accuracy":
        assert error.max() <= bound
    else:
        assert error.max() <= bound * np.abs(values).max()
    assert compression == "zfp-reversible" or error.max() > 0  # lossy: not stored as given
    with h5py.File(path, "r") as f:
        np.testing.assert_array_equal(f["v"][:], back)


def quantization_bound(mode, kept, values):
    """The error each method promises for each value."""
    magnitude = np.abs(values.astype(np.float64))
    if mode == "bitgroom":
        return 0.5 * 10.0 ** -kept * magnitude
    if mode == "granular_bitround":
        return 0.5 * 10.0 ** (np.floor(np.log10(magnitude)) + 1 - kept)
    return np.ldexp(magnitude, -(kept + 1))


# Quantization on both formats: every value within the method's bound, the
# method recorded by the CF attributes and reported by quantize, fill
# values and NaN as they were; h5py reads the same quantized values from an
# enhanced file.
@pytest.mark.parametrize("mode,kept,dtype", [
    ("bitgroom", 3, "f4"), ("granular_bitround", 5, "f8"), ("bitround", 12, "f4"),
    ("bitround", 40, "f8"), ("granular_bitround", 2, "f4"),
])
@pytest.mark.parametrize("format", ["classic", "enhanced"])
def test_quantized_values_are_within_the_bound(path, format, mode, kept, dtype):
    import h5py
    rng = np.random.default_rng(3)
    values = np.concatenate([smooth_field(dtype),
                             (np.sign(rng.uniform(-1, 1, 4000)) *
                              10.0 ** rng.uniform(-12, 12, 4000)).astype(dtype)])
    values[[5, 17]] = -999
    values[9] = np.nan
    with telvar.open(path, "w", format=format) as ds:
        ds.create_dimension("x", values.size)
        v = ds.create_variable("v", dtype, ("x",), fill_value=-999, quantize=(mode, kept))
        assert v.quantize == (mode, kept)
        v[:] = values
        ds.create_variable("plain", dtype, ("x",))[:] = values
    with telvar.open(path) as ds:
        back = ds["v"][:]
        assert ds["v"].quantize == (mode, kept)
        attrs = ds["v"].attrs
        assert attrs["quantization"] == f"quantization_{mode}"
        assert attrs["quantization_nsb" if mode == "bitround" else "quantization_nsd"] == kept
        assert ds[f"quantization_{mode}"].attrs["algorithm"] == mode
        assert ds["plain"].quantize is None
        np.testing.assert_array_equal(ds["plain"][:], values)
    assert np.all(back[[5, 17]] == -999) and np.isnan(back[9])
    kept_values = np.ones(values.size, bool)
    kept_values[[5, 9, 17]] = False
    error = np.abs(back[kept_values].astype(np.float64) - values[kept_values])
    assert np.all(error <= quantization_bound(mode, kept, values[kept_values]))
    assert not np.array_equal(back[kept_values], values[kept_values])  # trimmed
    if format == "enhanced":
        with h5py.File(path, "r") as f:
            np.testing.assert_array_equal(f["v"][:], back)


def test_a_filter_this_process_has_not_got_is_named(path, monkeypatch):
    with telvar.open(path, "w", format="enhanced") as ds:
        ds.create_dimension("x", 4)
        monkeypatch.setitem(telvar._compression.CODECS, "missing",
                            telvar._compression.Codec("missing", 300, None, None, lambda _: []))
        with pytest.raises(telvar.TelvarError, match="filter 300 is not available"):
            ds.create_variable("v", "f4", ("x",), compression="missing")


@pytest.mark.parametrize("dtype", ["f2", "c8", "M8[s]", bool])
@pytest.mark.parametrize("format", ["classic", "enhanced"])
def test_dtypes_no_type_holds_are_named(path, format, dtype):
    with telvar.open(path, "w", format=format) as ds:
        ds.create_dimension("x", 4)
        with pytest.raises(TypeError, match="no type of the library holds values of"):
            ds.create_variable("v", dtype, ("x",))
        assert not ds.variables


@pytest.mark.parametrize("dtype", ["u1", "u2", "u4", "i8", "u8", str])
def test_classic_files_take_the_classic_types_only(path, dtype):
    with telvar.open(path, "w", format="classic") as ds:
        ds.create_dimension("x", 4)
        with pytest.raises(TypeError, match="enhanced"):
            ds.create_variable("v", dtype, ("x",))


def test_library_errors_carry_status_and_message(tmp_path):
    missing = str(tmp_path / "missing.tvl")
    with pytest.raises(telvar.TelvarError) as raised:
        telvar.open(missing)
    error = raised.value
    assert isinstance(error, OSError) and error.status == 2 and error.errno == 2
    assert error.filename == missing and "No such file" in str(error)
    # An operating-system error is the OSError subclass of its number too,
    # as OSError itself would be, and pickles as one.
    assert isinstance(error, FileNotFoundError)
    import pickle
    again = pickle.loads(pickle.dumps(error))
    assert isinstance(again, FileNotFoundError) and isinstance(again, telvar.TelvarError)
    assert again.status == 2 and str(again) == str(error)
    with pytest.raises(IsADirectoryError):
        telvar.open(str(tmp_path))
    with telvar.open(missing, "w"):
        pass
    with pytest.raises(telvar.TelvarError) as raised:
        telvar.open(missing, "x")
    assert raised.value.status == -35
    with telvar.open(missing) as ds:
        with pytest.raises(telvar.TelvarError) as raised:
            ds.create_dimension("x", 3)
        assert raised.value.status == -37  # read only
    import pickle
    copy = pickle.loads(pickle.dumps(raised.value))
    assert copy.status == -37 and str(copy) == str(raised.value)


def test_errors_carry_what_lay_below_them(tmp_path):
    # HDF5's own message and the system's error number of the failing call.
    truncated = str(tmp_path / "truncated.h5")
    with telvar.open(truncated, "w") as ds:
        ds.create_dimension("x", 1000)
        ds.create_variable("v", "f8", ("x",))[:] = np.arange(1000.0)
    os.truncate(truncated, os.path.getsize(truncated) // 2)
    with pytest.raises(telvar.TelvarError) as raised:
        telvar.open(truncated)
    assert raised.value.status == -101 and raised.value.cause.startswith("truncated file")
    assert str(raised.value).endswith(f"(HDF5: {raised.value.cause})")
    nowhere = str(tmp_path / "no-folder" / "new.h5")
    with pytest.raises(telvar.TelvarError) as raised:
        telvar.open(nowhere, "w")
    assert raised.value.cause_errno == 2 and nowhere in raised.value.cause
    assert "; system: No such file or directory)" in str(raised.value)
    import pickle
    again = pickle.loads(pickle.dumps(raised.value))
    assert (again.cause, again.cause_errno) == (raised.value.cause, 2)
    # A refusal of the package's own has nothing below it, whatever failed
    # before in this thread.
    with telvar.open(str(tmp_path / "classic.tvl"), "w", format="classic"):
        pass
    with telvar.open(str(tmp_path / "classic.tvl")) as ds:
        with pytest.raises(telvar.TelvarError) as raised:
            ds.create_dimension("x", 3)
    assert (raised.value.cause, raised.value.cause_errno) == ("", 0)


def test_what_a_foreign_file_leaves_out_is_listed(tmp_path, path):
    import h5py
    foreign = str(tmp_path / "foreign.h5")
    with h5py.File(foreign, "w", track_order=True) as f:
        f.create_dataset("ok", data=np.arange(3))
        f.create_dataset("ld", data=np.zeros(2, dtype=np.longdouble))
        f["ok"].attrs["grid"] = np.arange(4).reshape(2, 2)
    with telvar.open(foreign) as ds:
        assert list(ds.variables) == ["ok"]
        assert ds.omitted == [("/ok@grid", "an attribute of 2 dimensions"),
                              ("/ld", "a floating-point type of 16 bytes")]
    with telvar.open(path, "w", format="classic") as ds:
        assert ds.omitted == []


def test_recover_finishes_a_change_a_crash_interrupted(path):
    import resource
    import signal
    values = np.arange(1 << 20, dtype=np.float32)
    with telvar.open(path, "w", format="classic") as ds:
        ds.create_dimension("x", values.size)
        ds.create_variable("v", "f4", ("x",))[:] = values
    telvar.recover(path)  # no journal: nothing to do
    # A child grows the header, which moves the values, and dies at its
    # first write past a size limit, in the middle of the move.
    limit = os.path.getsize(path) + 4096
    child = os.fork()
    if child == 0:
        try:
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
            with telvar.open(path, "r+") as ds:
                ds.attrs["note"] = "x" * 10000
        finally:
            os._exit(0)
    _, status = os.waitpid(child, 0)
    assert os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGXFSZ
    with pytest.raises(telvar.TelvarError) as raised:
        telvar.open(path)
    assert raised.value.status == -76
    telvar.recover(path)
    assert not os.path.exists(path + ".journal")
    with telvar.open(path) as ds:
        np.testing.assert_array_equal(ds["v"][:], values)
        assert ds.attrs["note"] == "x" * 10000


@pytest.mark.parametrize("mode,format", [("w", "x"), ("q", None)])
def test_wrong_open_arguments(path, mode, format):
    with pytest.raises(ValueError):
        telvar.open(path, mode, format=format)
    assert not os.path.exists(path)


def test_closed_datasets_refuse_work(path):
    ds = telvar.open(path, "w")
    ds.create_dimension("x", 2)
    v = ds.create_variable("v", "f4", ("x",))
    ds.close()
    ds.close()  # again: nothing
    assert not ds.is_open
    with pytest.raises(ValueError, match="closed"):
        v[0]
    with pytest.raises(ValueError, match="closed"):
        ds.dimensions


def test_a_variable_keeps_its_file_open(path):
    with telvar.open(path, "w", format="classic") as ds:
        ds.create_dimension("x", 3)
        ds.create_variable("v", "i4", ("x",))[:] = [1, 2, 3]
    v = telvar.open(path)["v"]
    gc.collect()
    np.testing.assert_array_equal(v[:], [1, 2, 3])


def test_collected_datasets_are_closed_and_a_failing_close_warns(path):
    ds = telvar.open(path, "w", format="classic")
    ds.create_dimension("t")
    ds.create_dimension("x", 2)
    ds.create_variable("v", "f8", ("t", "x"))[0:3] = 1.0
    del ds
    gc.collect()
    with telvar.open(path) as again:  # closed, with its records
        assert again["v"].shape == (3, 2)
    # Definitions too big for the format make the close fail.
    ds = telvar.open(path, "w", format="classic")
    ds.create_dimension("big", 2_000_000_000)
    for name in ("a", "b"):
        ds.create_variable(name, "f8", ("big",))
    with pytest.warns(RuntimeWarning, match="collected"):
        del ds
        gc.collect()


def test_sync_shows_data_to_another_reader(path):
    with telvar.open(path, "w", format="classic") as writer:
        writer.create_dimension("t")
        v = writer.create_variable("v", "i4", ("t",))
        v[0:2] = [1, 2]
        writer.sync()
        with telvar.open(path) as reader:
            np.testing.assert_array_equal(reader["v"][:], [1, 2])


def test_help_documents_every_public_name():
    for name in telvar.__all__:
        obj = getattr(telvar, name)
        if callable(obj):
            assert obj.__doc__, name
    for cls in (telvar.Dataset, telvar.Group, telvar.Variable, telvar.Dimension,
                telvar.Attributes):
        for member, value in vars(cls).items():
            if not member.startswith("_") and (callable(value) or isinstance(value, property)):
                assert value.__doc__, f"{cls.__name__}.{member}"
