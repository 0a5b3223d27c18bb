"""Threads using the package at once: the library serves one at a time
under the package's lock, and the GIL is released while data moves."""
import threading

import numpy as np
import pytest

import telvar

ROUNDS = 40
ROWS = 64
WIDTH = 1024


def run_all(*targets):
    failures = []

    def guarded(target):
        try:
            target()
        except BaseException as failure:  # reported by the main thread
            failures.append(failure)

    threads = [threading.Thread(target=guarded, args=(t,)) for t in targets]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert not any(thread.is_alive() for thread in threads), "a thread is stuck"
    if failures:
        raise failures[0]


@pytest.mark.parametrize("formats", [("classic", "classic"), ("enhanced", "enhanced"),
                                     ("classic", "enhanced")])
def test_two_threads_write_and_read_their_own_files(tmp_path, formats):
    def work(index, format):
        path = str(tmp_path / f"file{index}.tvl")
        with telvar.open(path, "w", format=format) as ds:
            ds.create_dimension("time")
            ds.create_dimension("x", WIDTH)
            v = ds.create_variable("v", "f8", ("time", "x"))
            ds.attrs["owner"] = index
            for r in range(ROUNDS):
                block = np.full((ROWS, WIDTH), index * 1000 + r, dtype=np.float64)
                v[r * ROWS:(r + 1) * ROWS] = block
                back = v[r * ROWS:(r + 1) * ROWS:7, ::-3]
                assert (back == index * 1000 + r).all()
                assert ds.attrs["owner"] == index
        with telvar.open(path) as ds:
            values = ds["v"][:, 0]
        expected = np.repeat(index * 1000 + np.arange(ROUNDS), ROWS)
        np.testing.assert_array_equal(values, expected)

    run_all(lambda: work(1, formats[0]), lambda: work(2, formats[1]))


def test_a_reader_follows_a_writer_of_the_same_file_in_share_mode(path):
    records, half = 1000, 500
    with telvar.open(path, "w", format="classic", share=True) as ds:
        ds.create_dimension("time")
        ds.create_dimension("x", 16)
        ds.create_variable("v", "i4", ("time", "x"))
    written = threading.Event()
    seen_half = threading.Event()  # the writer waits for it half-way
    seen = []

    def writer():
        with telvar.open(path, "r+", share=True) as ds:
            v = ds["v"]
            for r in range(records):
                if r == half:
                    assert seen_half.wait(timeout=60), "the reader never saw the first half"
                v[r] = np.full(16, r, dtype=np.int32)
        written.set()

    def reader():
        with telvar.open(path, share=True) as ds:
            v = ds["v"]
            while True:
                done = written.is_set()
                count = v.shape[0]
                if count:
                    rows = v[:count]
                    # Every record the reader sees is whole and in place.
                    np.testing.assert_array_equal(rows, np.repeat(np.arange(count), 16)
                                                  .reshape(count, 16))
                    seen.append(count)
                    if count >= half:
                        seen_half.set()
                if done:
                    break

    run_all(writer, reader)
    assert seen[-1] == records
    assert min(seen) < records  # the reader saw the file grow while it was written


def test_dask_threads_read_one_file(path):
    dask_array = pytest.importorskip("dask.array")
    values = np.arange(200 * 300, dtype=np.float32).reshape(200, 300)
    with telvar.open(path, "w") as ds:
        ds.create_dimension("y", 200)
        ds.create_dimension("x", 300)
        ds.create_variable("v", "f4", ("y", "x"), chunks=(50, 60))[:] = values
    with telvar.open(path) as ds:
        lazy = dask_array.from_array(ds["v"], chunks=(25, 40))
        total = lazy.sum(dtype=np.float64).compute(scheduler="threads", num_workers=4)
    assert total == values.sum(dtype=np.float64)
