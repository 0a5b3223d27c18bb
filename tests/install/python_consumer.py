"""The installed Python package: imported from PREFIX, and its xarray
backend found through the entry point of the installed distribution.

    python_consumer.py PREFIX SCRATCH_FILE
"""
import importlib.metadata
import os
import sys

prefix, path = (os.path.realpath(sys.argv[1]), sys.argv[2])

import numpy as np
import xarray as xr

import telvar

assert os.path.realpath(telvar.__file__).startswith(prefix), telvar.__file__
found = [e for e in importlib.metadata.entry_points(group="xarray.backends")
         if e.name == "telvar"]
assert len(found) == 1, found
assert os.path.realpath(str(found[0].dist.locate_file(""))).startswith(prefix), found[0].dist

ds = xr.Dataset({"v": (("t", "x"), np.arange(6.0).reshape(2, 3))}, attrs={"title": "installed"})
telvar.to_telvar(ds, path)
with xr.open_dataset(path, engine="telvar") as back:
    xr.testing.assert_identical(back, ds)
with telvar.open(path) as raw:
    assert raw["v"][1, ::-1].tolist() == [5.0, 4.0, 3.0]
