"""The h5py reference of the box reads: the same 100000 reads of 10 x 10
boxes, at the same places, of the enhanced file python_bench.py writes
(h5py is what these users would use instead)."""
import os
import sys

import h5py

from python_harness import BOX_GRID, BOX_GRID_LARGE, BOX_READS, FILES, Workload, box_keys, main


class Opened:
    file = None
    var = None


def box_reads(name, path, side):
    opened = Opened()
    keys = []

    def setup():
        if not os.path.exists(path):
            raise FileNotFoundError(f"{path}: the Python side writes it")
        keys.extend(box_keys(side))

    def prepare():
        opened.file = h5py.File(path, "r")
        opened.var = opened.file["v"]

    def work():
        var = opened.var
        for key in keys:
            var[key]

    def finish():
        opened.var = None
        opened.file.close()

    return Workload(name, work, ops=BOX_READS, setup=setup, prepare=prepare, finish=finish)


def workloads(folder):
    return [box_reads("h5py-box-enhanced", os.path.join(folder, FILES["box-enhanced"]), BOX_GRID),
            box_reads("h5py-box-4096-enhanced", os.path.join(folder, FILES["box-4096-enhanced"]),
                      BOX_GRID_LARGE)]


if __name__ == "__main__":
    sys.exit(main(workloads))
