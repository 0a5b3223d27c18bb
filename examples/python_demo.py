"""The Python side of the demo: reads the file the C demo wrote with the
telvar package, then opens it in xarray.

    python_demo.py PATH      (run by ./build.sh demo on the C demo's file)
"""
import sys

import telvar
import xarray as xr

path = sys.argv[1] if len(sys.argv) > 1 else "telvar_demo.tvl"
with telvar.open(path) as ds:
    print(f"{path}: {ds.format}, dimensions", {n: d.size for n, d in ds.dimensions.items()})
    for name, var in ds.variables.items():
        print(f"  {var.dtype} {name}{var.dims}", dict(var.attrs))
    last = next(name for name, var in ds.variables.items() if var.ndim == 3)
    print(f"  {last}[-1, 0, ::-1] =", ds[last][-1, 0, ::-1])
with xr.open_dataset(path, engine="telvar") as xds:
    print(xds)
