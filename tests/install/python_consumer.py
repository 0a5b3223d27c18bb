"""The installed Python package: imported from PREFIX, its xarray
backend found through the entry point of the installed distribution, and
its RECORD listing every installed file with its digest (pip uninstalls
from it).

    python_consumer.py PREFIX SCRATCH_FILE
"""
import base64
import hashlib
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

distribution = importlib.metadata.distribution("telvar")
site = os.path.realpath(str(distribution.locate_file("")))
listed = {str(file): file for file in distribution.files or ()}
installed = set()
for folder in ("telvar", os.path.basename(str(distribution._path))):
    for here, dirs, names in os.walk(os.path.join(site, folder)):
        dirs[:] = [d for d in dirs if d != "__pycache__"]
        installed.update(os.path.relpath(os.path.join(here, n), site) for n in names)
assert installed == set(listed), sorted(installed ^ set(listed))
for name, file in listed.items():
    if file.hash is None:
        assert name.endswith("/RECORD"), name
        continue
    data = file.read_binary()
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    assert file.hash.mode == "sha256" and file.hash.value == digest, name
    assert file.size == len(data), name
