"""The xarray backend: found by its entry point, lazy boxes, dask (threads
and a LocalCluster of worker processes), CF decoding from the attributes,
groups, and to_telvar round trips."""
import gc
import pickle

import numpy as np
import pandas as pd
import pytest
import xarray as xr

import telvar
from conftest import FORMATS


def sample(strings=True):
    rng = np.random.default_rng(5)
    variables = {
        "temp": (("time", "y", "x"), rng.random((4, 3, 5)).astype("f4"),
                 {"units": "K", "long_name": "temperature"}),
        "count": (("x",), np.arange(5, dtype="i4")),
        "gappy": (("time",), np.array([1.0, np.nan, 3.0, np.nan])),
        "flag": (("y",), np.array([True, False, True])),
    }
    coords = {"time": pd.date_range("2020-01-01", periods=4, freq="6H"),
              "x": np.arange(5) * 0.5, "y": np.array([10, 20, 30], dtype="i4")}
    if strings:
        variables["name"] = (("y",), np.array(["a", "b\u00e9", ""], dtype=object))
        coords["label"] = (("x",), np.array(list("abcde"), dtype=object))
    return xr.Dataset(variables, coords=coords, attrs={"title": "sample", "version": 2,
                                                         "levels": [1.5, 2.5]})


@pytest.fixture(params=FORMATS)
def written(request, tmp_path):
    ds = sample()
    path = telvar.to_telvar(ds, tmp_path / "sample.tvl", format=request.param)
    return ds, path, request.param


def test_the_engine_is_found_by_its_entry_point():
    engines = xr.backends.list_engines()
    assert "telvar" in engines
    assert type(engines["telvar"]).__name__ == "TelvarBackendEntrypoint"


def test_round_trip_is_identical(written):
    ds, path, format = written
    with xr.open_dataset(path, engine="telvar") as back:
        xr.testing.assert_identical(back, ds)
        assert back["temp"].encoding["source"] == str(path)
    with telvar.open(path) as raw:
        assert raw.format == format


def test_files_are_recognised_without_an_engine(written):
    ds, path, _ = written
    with xr.open_dataset(path) as back:
        xr.testing.assert_identical(back, ds)


def test_encodings_are_written_and_read_back(tmp_path):
    ds = sample()
    encoding = {"temp": {"zlib": True, "complevel": 3, "chunksizes": (2, 3, 5), "shuffle": True},
                "count": {"_FillValue": -1, "contiguous": True},
                "gappy": {"fletcher32": True, "chunksizes": (2,), "compression": "zstd",
                          "complevel": 9}}
    path = telvar.to_telvar(ds, tmp_path / "encoded.tvl", encoding=encoding,
                            unlimited_dims=["time"])
    with telvar.open(path) as raw:
        assert raw.dimensions["time"].unlimited
        assert raw["temp"].chunks == (2, 3, 5)
        assert raw["temp"].filters()["compression"] == "zlib"
        assert raw["temp"].filters()["compression_level"] == 3 and raw["temp"].filters()["shuffle"]
        assert raw["count"].chunks is None and raw["count"].fill_value == -1
        assert raw["gappy"].filters()["fletcher32"]
        assert raw["gappy"].filters()["compression"] == "zstd"
        assert raw["gappy"].filters()["compression_level"] == 9
    with xr.open_dataset(path, engine="telvar") as back:
        xr.testing.assert_identical(back, ds)
        assert back["temp"].encoding["chunksizes"] == (2, 3, 5)
        assert back["temp"].encoding["complevel"] == 3
        assert back["gappy"].encoding["compression"] == "zstd"
        assert back["gappy"].encoding["complevel"] == 9
        assert back.encoding["unlimited_dims"] == {"time"}
        again = telvar.to_telvar(back, tmp_path / "again.tvl")  # encodings carried over
    with telvar.open(again) as raw:
        assert raw["temp"].chunks == (2, 3, 5) and raw.dimensions["time"].unlimited


# Lossy encodings: "quantize" on either format, zfp with a real level; the
# values within their bounds, and a dataset read back written again as it
# was read (its quantization attributes and container carried over).
@pytest.mark.parametrize("format", ["enhanced", "classic"])
def test_lossy_encodings_are_applied(tmp_path, format):
    values = np.linspace(200, 300, 2400, dtype="f4").reshape(40, 60)
    ds = xr.Dataset({"q": (("y", "x"), values), "z": (("y", "x"), values.astype("f8"))})
    encoding = {"q": {"quantize": ("bitround", 8)}}
    if format == "enhanced":
        encoding["z"] = {"compression": "zfp-accuracy", "complevel": 0.5, "chunksizes": (20, 60)}
    path = telvar.to_telvar(ds, tmp_path / "lossy.tvl", format=format, encoding=encoding)
    with telvar.open(path) as raw:
        assert raw["q"].quantize == ("bitround", 8)
        q = raw["q"][:]
        if format == "enhanced":
            assert raw["z"].filters()["compression"] == "zfp"
        z = raw["z"][:]
    assert np.all(np.abs(q - values) <= np.ldexp(np.abs(values), -9)) and np.any(q != values)
    assert np.abs(z - values).max() <= (0.5 if format == "enhanced" else 0)
    with xr.open_dataset(path, engine="telvar") as back:
        np.testing.assert_array_equal(back["q"].values, q)
        assert back["q"].attrs["quantization_nsb"] == 8
        assert "compression" not in back["z"].encoding  # zfp's mode is not in the file
        again = telvar.to_telvar(back, tmp_path / "again.tvl", format=format)
    with telvar.open(again) as raw:
        np.testing.assert_array_equal(raw["q"][:], q)
        assert raw["q"].quantize == ("bitround", 8)


@pytest.mark.parametrize("encoding,error", [
    ({"nothing": {}}, ValueError),
    ({"temp": {"bogus": 1}}, ValueError),
    ({"temp": {"zlib": True, "complevel": 11}}, ValueError),
])
def test_wrong_encodings_are_refused(tmp_path, encoding, error):
    with pytest.raises(error):
        telvar.to_telvar(sample(), tmp_path / "wrong.tvl", encoding=encoding)


def test_selections_read_only_their_box(written, monkeypatch):
    ds, path, _ = written
    boxes = []
    original = telvar.Variable.__getitem__

    def spy(self, key):
        values = original(self, key)
        boxes.append((self.name, np.shape(values)))
        return values

    monkeypatch.setattr(telvar.Variable, "__getitem__", spy)
    with xr.open_dataset(path, engine="telvar") as back:
        # Opening reads coordinates (and the ends of the times), no data.
        assert not {name for name, _ in boxes} & {"temp", "count", "gappy"}
        boxes.clear()
        box = back["temp"].isel(time=1, x=slice(1, 3)).values
        np.testing.assert_array_equal(box, ds["temp"].values[1, :, 1:3])
        assert boxes == [("temp", (3, 2))]
        boxes.clear()
        picked = back["temp"].isel(time=slice(2, 4), x=[4, 1]).values
        np.testing.assert_array_equal(picked, ds["temp"].values[2:4, :, [4, 1]])
        assert boxes[0] == ("temp", (2, 3, 4))  # the box the selection spans


def test_dask_chunks_compute_the_same(written):
    ds, path, _ = written
    with xr.open_dataset(path, engine="telvar", chunks={"time": 1, "x": 2}) as back:
        assert back["temp"].chunks is not None
        mean = back["temp"].mean(dim=("y", "x")).compute(scheduler="threads")
        xr.testing.assert_allclose(mean, ds["temp"].mean(dim=("y", "x")))


@pytest.mark.parametrize("format", FORMATS)
def test_a_dimension_of_no_values_is_written_as_an_unlimited_one(tmp_path, format):
    ds = xr.Dataset({"v": (("t", "x"), np.zeros((0, 3))), "w": (("x",), np.arange(3.0))})
    path = telvar.to_telvar(ds, tmp_path / "empty.tvl", format=format)
    with xr.open_dataset(path, engine="telvar") as back:
        xr.testing.assert_identical(back, ds)
        assert back.encoding["unlimited_dims"] == {"t"}


def test_the_file_s_chunks_are_dask_s_by_default(tmp_path):
    path = telvar.to_telvar(sample(strings=False), tmp_path / "chunked.tvl",
                            encoding={"temp": {"chunksizes": (2, 3, 2)}})
    with xr.open_dataset(path, engine="telvar", chunks={}) as back:
        assert back["temp"].encoding["preferred_chunks"] == {"time": 2, "y": 3, "x": 2}
        assert back["temp"].chunks == ((2, 2), (3,), (2, 2, 1))


def test_cf_decoding_is_done_by_xarray(path):
    raw = np.array([0, 10, -1, 20], dtype="i2")
    with telvar.open(path, "w") as ds:
        ds.create_dimension("time", 4)
        t = ds.create_variable("time", "i4", ("time",))
        t[:] = [0, 1, 2, 3]
        t.attrs["units"] = "days since 2000-01-01"
        packed = ds.create_variable("packed", "i2", ("time",), fill_value=-1)
        packed[:] = raw
        packed.attrs["scale_factor"] = 0.5
        packed.attrs["add_offset"] = 100.0
    with xr.open_dataset(path, engine="telvar") as back:
        assert back["time"].dtype == np.dtype("datetime64[ns]")
        assert back["time"].values[3] == np.datetime64("2000-01-04")
        np.testing.assert_array_equal(back["packed"].values, [100.0, 105.0, np.nan, 110.0])
    with xr.open_dataset(path, engine="telvar", mask_and_scale=False,
                         decode_times=False) as back:
        np.testing.assert_array_equal(back["packed"].values, raw)
        assert back["time"].dtype == np.int32


def test_groups(tmp_path):
    outer, inner = sample(strings=False), sample().isel(x=slice(2))
    path = telvar.to_telvar(outer, tmp_path / "groups.tvl")
    telvar.to_telvar(inner, path, mode="a", group="a/b")
    with xr.open_dataset(path, engine="telvar", group="a/b") as back:
        xr.testing.assert_identical(back, inner)
    with xr.open_dataset(path, engine="telvar") as back:
        xr.testing.assert_identical(back, outer)
    with pytest.raises(OSError):
        xr.open_dataset(path, engine="telvar", group="nothing")


@pytest.mark.parametrize("enabled", [True, False])
@pytest.mark.parametrize("group", [None, "nothing"])
def test_opening_leaves_the_garbage_collector_as_it_was(path, enabled, group):
    telvar.to_telvar(sample(strings=False), path)
    was = gc.isenabled()
    (gc.enable if enabled else gc.disable)()
    try:
        if group is None:
            xr.open_dataset(path, engine="telvar").close()
        else:
            with pytest.raises(OSError):
                xr.open_dataset(path, engine="telvar", group=group)
        assert gc.isenabled() == enabled
    finally:
        (gc.enable if was else gc.disable)()


def test_lazy_datasets_pickle(written):
    ds, path, _ = written
    with xr.open_dataset(path, engine="telvar") as back:
        copy = pickle.loads(pickle.dumps(back))
        xr.testing.assert_identical(copy.load(), ds)
        copy.close()


def test_dask_arrays_are_written(tmp_path):
    ds = sample(strings=False).chunk({"time": 1})
    path = telvar.to_telvar(ds, tmp_path / "dask.tvl", unlimited_dims=["time"])
    with xr.open_dataset(path, engine="telvar") as back:
        xr.testing.assert_identical(back, ds.compute())


@pytest.mark.filterwarnings("ignore::DeprecationWarning")  # of tornado, under distributed
def test_a_cluster_of_worker_processes_computes_over_a_file(tmp_path):
    import distributed
    values = np.arange(40 * 30 * 20, dtype="f8").reshape(40, 30, 20)
    ds = xr.Dataset({"v": (("t", "y", "x"), values)})
    path = telvar.to_telvar(ds, tmp_path / "cluster.tvl",
                            encoding={"v": {"chunksizes": (10, 30, 20)}})
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        with xr.open_dataset(path, engine="telvar", chunks={"t": 10}) as back:
            means = back["v"].mean(dim="t").compute()
            total = float(back["v"].sum().compute())
            # The workers write the pieces of a copy, one process at a time.
            copies = {format: telvar.to_telvar(back * 2, tmp_path / f"{format}.tvl",
                                               format=format, unlimited_dims=["t"])
                      for format in ("enhanced", "classic")}
            later = telvar.to_telvar(back[["v"]] + 1, tmp_path / "later.tvl", compute=False)
            later.compute()
        workers = client.run(lambda: __import__("os").getpid())
    assert len(set(workers.values())) == 2
    np.testing.assert_allclose(means.values, values.mean(axis=0))
    assert total == values.sum()
    for path in list(copies.values()) + [tmp_path / "later.tvl"]:
        with telvar.open(path) as copy:
            expected = values + 1 if "later" in str(path) else values * 2
            np.testing.assert_array_equal(copy["v"][:], expected)
