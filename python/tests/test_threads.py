"""Threads and processes: reads and writes run without the GIL, at once; data sets pickle."""

from __future__ import annotations

import concurrent.futures
import copy
import faulthandler
import io
import multiprocessing
import os
import pickle
import threading

import numpy as np
import pytest

import daveda
from conftest import EXAMPLES, same_data


@pytest.fixture(autouse=True)
def watchdog():
    # A read or write that kept the GIL while it waited would hang these tests: end the run instead.
    faulthandler.dump_traceback_later(120, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


@pytest.fixture
def big() -> daveda.DataSet:
    """A data set whose text is far larger than a pipe's buffer."""
    n = 20_000
    return daveda.DataSet.from_columns({"x": np.arange(n, dtype=np.float32) / 4, "n": np.arange(n) % 97},
                                       context={"size": "big"})


def test_two_reads_are_under_way_at_once(tmp_path):
    data = (EXAMPLES / "cells.zal").read_bytes()
    half = len(data) // 2
    fifos = [tmp_path / "first", tmp_path / "second"]
    for fifo in fifos:
        os.mkfifo(fifo)
    results: dict = {}
    threads = [threading.Thread(target=lambda f=f: results.setdefault(f.name, daveda.read(f))) for f in fifos]
    for thread in threads:
        thread.start()
    writers = [open(fifo, "wb") for fifo in fifos]  # each open waits for its reader's open
    for writer in writers:
        writer.write(data[:half])
        writer.flush()
    # Both reads now wait for the rest of their file. The second one finishes while the first
    # still waits: the reads run side by side, neither holding the GIL.
    writers[1].write(data[half:])
    writers[1].close()
    threads[1].join(60)
    assert "second" in results and "first" not in results
    writers[0].write(data[half:])
    writers[0].close()
    threads[0].join(60)
    for ds in results.values():
        same_data(ds, daveda.read(EXAMPLES / "cells.zal"))


def test_a_write_runs_while_other_threads_go_on(big, tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    expected = io.BytesIO()
    big.write(expected)
    errors: list = []
    writer = threading.Thread(target=lambda: big.write(fifo))
    writer.start()
    with open(fifo, "rb") as pipe:  # the writer has the pipe open and waits for it to drain
        np.testing.assert_array_equal(big.to_numpy()[:, 0], big["x"])  # reading the set meanwhile is fine
        try:
            big.context["size"] = "changed"
        except RuntimeError as error:  # changing it is not
            errors.append(error)
        received = pipe.read()
    writer.join(60)
    assert received == expected.getvalue() and len(received) > 1 << 17
    assert errors and dict(big.context) == {"size": "big"}


def test_many_threads_read_and_write_their_own_files(big, tmp_path):
    paths = [tmp_path / f"{i}.zal" for i in range(8)]

    def round_trip(path):
        big.write(path)
        return daveda.read(path)

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        for ds in pool.map(round_trip, paths):
            same_data(ds, big)


@pytest.fixture(scope="module")
def several_mib(tmp_path_factory):
    """A file whose data section is large enough for the library to read it with threads."""
    n = 400_000
    ds = daveda.DataSet.from_columns({"x": (np.arange(n, dtype=np.float32) - n / 2) / 8, "n": np.arange(n) % 4096,
                                      "angle": np.arange(n) % 18},
                                     axes=[daveda.Axis("angle", "Orientation", "Sampled", zero=5, step=10)])
    path = tmp_path_factory.mktemp("threads") / "large.zal"
    ds.write(path, threads=1)
    return path, ds


@pytest.mark.parametrize("threads", [0, 1, 4])
def test_the_thread_setting_changes_nothing_but_speed(several_mib, threads):
    path, ds = several_mib
    before = daveda._zal.threads()
    same_data(daveda.read(path, threads=threads), ds)
    same_data(daveda.read(path.read_bytes(), threads=threads), ds)
    out = io.BytesIO()
    ds.write(out, threads=threads)
    assert out.getvalue() == path.read_bytes()
    assert daveda._zal.threads() == before  # the calling thread's own setting is left as it was


@pytest.mark.parametrize("threads, error", [(-1, ValueError), (1.5, TypeError), ("2", TypeError)])
def test_thread_settings_that_mean_nothing(several_mib, threads, error):
    with pytest.raises(error):
        daveda.read(several_mib[0], threads=threads)


@pytest.mark.parametrize("protocol", [2, pickle.HIGHEST_PROTOCOL])
def test_data_sets_pickle_exactly(cells, protocol):
    cells["x"][0] = 1000.0          # outside the box, as pickles must keep it
    cells.context["stage"] = "edited"
    back = pickle.loads(pickle.dumps(cells, protocol=protocol))
    same_data(back, cells)
    assert back.to_pandas().attrs == cells.to_pandas().attrs
    assert not np.shares_memory(back["x"], cells["x"])
    same_data(copy.deepcopy(cells), cells)


def test_data_sets_travel_between_processes(cells):
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(1, mp_context=context) as pool:
        flat = pool.submit(daveda.DataSet.to_numpy, cells).result(60)
        back = pool.submit(daveda.read, str(EXAMPLES / "cells.zal")).result(60)
    np.testing.assert_array_equal(flat, cells.to_numpy())
    same_data(back, cells)


@pytest.mark.parametrize("state", [
    (), (2, 1.0, 1, 0, [], []), (1, 1.0, 1, 1, [], []),
    (1, 1.0, 1, 2, [(b"x", b"S", 2, 0, (0.0, 1.0, 0.0, 1.0), 0.0, 1.0, 0.0, np.zeros(3, np.float32))], []),
    (1, 1.0, 1, 1, [(b"x" * 64, b"S", 2, 0, (0.0, 1.0, 0.0, 1.0), 0.0, 1.0, 0.0, np.zeros(1, np.float32))], []),
    (1, 1.0, 1, 1, [(b"x", b"S", 9, 0, (0.0, 1.0, 0.0, 1.0), 0.0, 1.0, 0.0, np.zeros(1, np.float32))], []),
    (1, 1.0, 1, 1, [(b"x", b"S", 1, 0, (0, 1, 0, 1), 0.0, 1.0, 0.0, np.zeros(1, np.int32))], [(b"a",)]),
])
def test_damaged_pickles_are_refused(state):
    with pytest.raises((ValueError, TypeError, IndexError, RuntimeError)):
        daveda._dataset._restore(state)
