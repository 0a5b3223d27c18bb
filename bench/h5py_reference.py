"""The h5py reference of the box reads: the same 100000 reads of 10 x 10
boxes, at the same places, of the enhanced files python_bench.py writes
(h5py is what these users would use instead)."""
import os
import sys

import h5py

from python_harness import BOX_GRID, BOX_GRID_LARGE, FILES, box_workload, main


def box_reads(name, path, side):
    def setup():
        if not os.path.exists(path):
            raise FileNotFoundError(f"{path}: the Python side writes it")

    def opener():
        file = h5py.File(path, "r")
        return file, file["v"]

    return box_workload(name, side, setup, opener)


def workloads(folder):
    return [box_reads("h5py-box-enhanced", os.path.join(folder, FILES["box-enhanced"]), BOX_GRID),
            box_reads("h5py-box-4096-enhanced", os.path.join(folder, FILES["box-4096-enhanced"]),
                      BOX_GRID_LARGE)]


if __name__ == "__main__":
    sys.exit(main(workloads))
