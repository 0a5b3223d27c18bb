"""The timing harness of the Python workloads: the serving protocol and
the run rules of bench/harness.h (one untimed warm-up run on first use,
then one timed run per request: "ok SECONDS BYTES OPS" on a line), so that
telvar_bench_compare alternates these programs with their references.

    PROGRAM [--serve] [--dir DIR] [--runs N] [--list] [WORKLOAD...]
"""
import argparse
import os
import statistics
import sys
import tempfile
import time
from dataclasses import dataclass, field
from typing import Callable, Optional

INDEX_SEED = 0x5EED2024
MASK = (1 << 64) - 1

# The shapes of bench/python_shapes.h.
BIG_ROWS = BIG_COLS = 16384
BOX_READS = 100000
BOX_SIDE = 10
BOX_GRID = 500
BOX_CHUNK = 100
BOX_GRID_LARGE = 4096
OPEN_VARS = 2000
FILES = {
    "big-classic": "python-1g-classic.tvl",
    "big-enhanced": "python-1g-enhanced.tvl",
    "box-classic": "python-box-classic.tvl",
    "box-enhanced": "python-box-enhanced.tvl",
    "box-4096-classic": "python-box-4096-classic.tvl",
    "box-4096-enhanced": "python-box-4096-enhanced.tvl",
    "open-enhanced": "python-open-2000-enhanced.tvl",
    "open-classic": "python-open-2000-classic.tvl",
}


@dataclass
class Workload:
    name: str
    work: Callable[[], None]
    bytes: int = 0
    ops: int = 0
    setup: Optional[Callable[[], None]] = None
    prepare: Optional[Callable[[], None]] = None
    finish: Optional[Callable[[], None]] = None
    warmed: bool = field(default=False)


def random_indexes(n, limit):
    """The splitmix64 draws of bench::random_indexes."""
    out = []
    state = INDEX_SEED
    for _ in range(n):
        state = (state + 0x9E3779B97F4A7C15) & MASK
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        out.append((z ^ (z >> 31)) % limit)
    return out


def box_keys(side):
    """The keys of the box reads, at the corners of bench::box_corners."""
    draws = random_indexes(2 * BOX_READS, side - BOX_SIDE + 1)
    return [(slice(draws[2 * i], draws[2 * i] + BOX_SIDE),
             slice(draws[2 * i + 1], draws[2 * i + 1] + BOX_SIDE)) for i in range(BOX_READS)]


def box_workload(name, side, setup, opener):
    """The box reads of one program: setup() makes sure of the file,
    opener() returns (the open file, its variable); the reads are timed."""
    keys = []
    opened = {}

    def prepare():
        if not keys:
            keys.extend(box_keys(side))
        opened["file"], opened["var"] = opener()

    def work():
        var = opened["var"]
        for key in keys:
            var[key]

    def finish():
        opened.pop("var")
        opened.pop("file").close()

    return Workload(name, work, ops=BOX_READS, setup=setup, prepare=prepare, finish=finish)


def timed_run(w):
    if w.prepare:
        w.prepare()
    start = time.perf_counter()
    w.work()
    seconds = time.perf_counter() - start
    if w.finish:
        w.finish()
    return seconds


def warm_up(w):
    if not w.warmed:
        if w.setup:
            w.setup()
        timed_run(w)
        w.warmed = True


def serve(workloads):
    by_name = {w.name: w for w in workloads}
    for line in sys.stdin:
        name = line.strip()
        try:
            w = by_name[name]
            warm_up(w)
            seconds = timed_run(w)
            print(f"ok {seconds:.9f} {w.bytes} {w.ops}", flush=True)
        except Exception as failure:  # reported to the driver
            print(f"error {type(failure).__name__}: {failure}".replace("\n", " "), flush=True)


def main(make):
    parser = argparse.ArgumentParser()
    parser.add_argument("--serve", action="store_true")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--dir")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("names", nargs="*")
    options = parser.parse_args()
    folder = options.dir or os.environ.get("TELVAR_BENCH_DIR") or tempfile.mkdtemp(
        prefix="telvar-bench-", dir=".")
    workloads = make(folder)
    if options.list:
        print("\n".join(w.name for w in workloads))
    elif options.serve:
        serve(workloads)
    else:
        for w in workloads:
            if options.names and w.name not in options.names:
                continue
            warm_up(w)
            times = [timed_run(w) for _ in range(options.runs)]
            median = statistics.median(times)
            per_op = f" ns/op={median * 1e9 / w.ops:.1f}" if w.ops else ""
            print(f"{w.name} {median:.6f} {w.bytes}{per_op} min={min(times):.6f} "
                  f"max={max(times):.6f} runs={len(times)}", flush=True)
