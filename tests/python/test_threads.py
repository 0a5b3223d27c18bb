"""Threads using the package at once: the library serves one at a time
under the package's lock, and the GIL is released while data moves.

The threads of a test meet at barriers where one must wait for another, and
nothing is expected within a time: a thread that fails breaks the barrier,
so that the others stop waiting and the failure is reported."""
import threading

import numpy as np
import pytest

import telvar

ROUNDS = 40
ROWS = 64
WIDTH = 1024


def run_all(*targets, barrier=None):
    """Runs each target in a thread of its own and raises the first
    failure; a failing thread aborts the barrier the others may wait at."""
    failures = []

    def guarded(target):
        try:
            target()
        except BaseException as failure:  # reported by the main thread
            failures.append(failure)
            if barrier is not None:
                barrier.abort()

    threads = [threading.Thread(target=guarded, args=(t,)) for t in targets]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    # A thread that only saw the barrier broken did not fail first.
    failures.sort(key=lambda failure: isinstance(failure, threading.BrokenBarrierError))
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
    # The writer appends a batch of records, then both meet: the reader must
    # see exactly the records written so far, each whole.  While the next
    # batch is being written the reader reads once more, unsynchronised:
    # whatever count it finds, every record up to it is whole and in place.
    batches, batch = 10, 50
    with telvar.open(path, "w", format="classic", share=True) as ds:
        ds.create_dimension("time")
        ds.create_dimension("x", 16)
        ds.create_variable("v", "i4", ("time", "x"))
    meeting = threading.Barrier(2)
    counts = []

    def expected(count):
        return np.repeat(np.arange(count, dtype=np.int32), 16).reshape(count, 16)

    def writer():
        with telvar.open(path, "r+", share=True) as ds:
            v = ds["v"]
            for b in range(batches):
                for r in range(b * batch, (b + 1) * batch):
                    v[r] = np.full(16, r, dtype=np.int32)
                meeting.wait()  # the batch is written
                meeting.wait()  # the reader has checked it
        meeting.wait()  # closed

    def reader():
        with telvar.open(path, share=True) as ds:
            v = ds["v"]
            for b in range(batches):
                count = v.shape[0]  # the writer may be writing meanwhile
                assert b * batch <= count <= (b + 1) * batch
                np.testing.assert_array_equal(v[:count], expected(count))
                meeting.wait()
                count = v.shape[0]
                assert count == (b + 1) * batch
                np.testing.assert_array_equal(v[:count], expected(count))
                counts.append(count)
                meeting.wait()
        meeting.wait()
        with telvar.open(path) as ds:
            np.testing.assert_array_equal(ds["v"][:], expected(batches * batch))

    run_all(writer, reader, barrier=meeting)
    assert counts == [(b + 1) * batch for b in range(batches)]


def test_dask_threads_read_one_file(path):
    import dask.array as dask_array
    values = np.arange(200 * 300, dtype=np.float32).reshape(200, 300)
    with telvar.open(path, "w") as ds:
        ds.create_dimension("y", 200)
        ds.create_dimension("x", 300)
        ds.create_variable("v", "f4", ("y", "x"), chunks=(50, 60))[:] = values
    with telvar.open(path) as ds:
        lazy = dask_array.from_array(ds["v"], chunks=(25, 40))
        total = lazy.sum(dtype=np.float64).compute(scheduler="threads", num_workers=4)
    assert total == values.sum(dtype=np.float64)
