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


def good_state() -> tuple:
    """The state of a small data set of each kind of axis, with context."""
    ds = daveda.DataSet.from_columns(
        {"x": np.array([0.5, 1.5], np.float32), "n": [1, 2], "a": [0, 3]},
        axes=[daveda.Axis("a", type="Quantized", zero=5, step=10)], context={"run": "7"})
    return ds._core.get_state()


def damage(path: tuple, value) -> tuple:
    """The good state with the field at path (indices into its tuples and lists) replaced."""
    def replace(node, path):
        if not path:
            return value
        items = list(node)
        items[path[0]] = replace(items[path[0]], path[1:])
        return tuple(items) if isinstance(node, tuple) else items
    return replace(good_state(), path)


X, N, A = (4, 0), (4, 1), (4, 2)  # the axes' places in the state
GOOD = good_state()

# A damaged state, and what the refusal says is wrong.
DAMAGED = {
    "none": (None, "the state is of type NoneType, not a tuple"),
    "empty": ((), "the state is empty"),
    "a version not known": ((2, 1.0, 1, 0, [], []), "version 2, which this daveda does not know"),
    "a version in text": (damage((0,), "1"), "the state's version is of type str, not an integer"),
    "a field short": (GOOD[:5], "the state has 5 fields, not 6"),
    "a field more": (GOOD + (None,), "the state has 7 fields, not 6"),
    "format version in text": (damage((1,), "1.0"), "the format version is of type str, not a number"),
    "format version beyond a float": (damage((1,), 1e300), "the format version lies beyond the largest float"),
    "certified 2": (damage((2,), 2), "certified 2 lies outside [0, 1]"),
    "negative count": (damage((3,), -1), "the point count -1 lies outside [0, 2147483647]"),
    "huge count": (damage((3,), 2**40), "the point count 1099511627776 lies outside [0, 2147483647]"),
    "huger count": (damage((3,), 10**30), "the point count is outside [0, 2147483647]"),
    "count beyond the columns": (damage((3,), 2**31 - 1), "axis 0: the column has shape (2,), not (2147483647,)"),
    "count not a number": (damage((3,), float("nan")), "the point count is nan, not an integer"),
    "no axes": ((1, 1.0, 1, 1, [], []), "it has no axes"),
    "axes not a list": (damage((4,), 5), "the axis list is of type int, not a tuple"),
    "axis not a tuple": (damage(X, 5), "axis 0 is of type int, not a tuple"),
    "axis of 8 fields": (damage(X, GOOD[4][0][:8]), "axis 0 has 8 fields, not 9"),
    "label a number": (damage(X + (0,), 3), "axis 0: the label is of type int, not bytes"),
    "label a str": (damage(X + (0,), "x"), "axis 0: the label is of type str, not bytes"),
    "label too long": ((1, 1.0, 1, 1, [(b"x" * 64, b"S", 2, 0, (0.0, 1.0, 0.0, 1.0), 0.0, 1.0, 0.0,
                                         np.zeros(1, np.float32))], []), "axis 0: the label is longer than 63 bytes"),
    "label with NUL": (damage(X + (0,), b"x\0"), "axis 0: the label holds a NUL byte"),
    "class with NUL": (damage(N + (1,), b"S\0"), "axis 1: the class label holds a NUL byte"),
    "unknown type": ((1, 1.0, 1, 1, [(b"x", b"S", 9, 0, (0.0, 1.0, 0.0, 1.0), 0.0, 1.0, 0.0,
                                      np.zeros(1, np.float32))], []), "axis 0: type 9 is none that a data set holds"),
    "Enumerated": (damage(X + (2,), 3), "axis 0: type 3 is none that a data set holds"),
    "type a float": (damage(X + (2,), 2.0), "axis 0: the type is 2.0, not an integer"),
    "unknown modifiers": (damage(X + (3,), 99), "axis 0: the modifier mask 99 lies outside [0, 3]"),
    "range of three": (damage(X + (4,), (0.0, 1.0, 0.0)), "axis 0: the range has 3 fields, not 4"),
    "range in text": (damage(X + (4,), ("0", 1.0, 0.0, 1.0)), "axis 0: the range is of type str, not a number"),
    "NaN in an integer range": (damage(N + (4,), (float("nan"), 2, 1, 2)),
                                "axis 1: the range is nan, not an integer"),
    "integer range beyond 32 bits": (damage(N + (4,), (0, 2**31, 1, 2)),
                                     "axis 1: the range 2147483648 lies outside [-2147483648, 2147483647]"),
    "bins without origin and step": (damage(A + (4,), (0, 3, 0, 3)), "axis 2: the range has 4 fields, not 6"),
    "bin step in text": (damage(A + (4,), (0, 3, 5.0, "10", 0, 3)), "axis 2: the range is of type str"),
    "extent missing": (damage(X + (5,), None), "axis 0: the extent is of type NoneType, not a number"),
    "cell radius beyond a float": (damage(X + (7,), 1e39), "axis 0: the cell radius lies beyond the largest float"),
    "column a list": (damage(X + (8,), [0.5, 1.5]), "axis 0: the column is of type list, not a numpy array"),
    "column of float64": (damage(X + (8,), np.zeros(2)), "axis 0: the column holds float64 values, not float32"),
    "column of int64": (damage(N + (8,), np.zeros(2, np.int64)), "axis 1: the column holds int64 values, not int32"),
    "column of floats for integers": (damage(A + (8,), np.zeros(2, np.float32)),
                                      "axis 2: the column holds float32 values, not int32"),
    "column of objects": (damage(X + (8,), np.array([object(), object()])),
                          "axis 0: the column holds object values, not float32"),
    "column short": ((1, 1.0, 1, 2, [(b"x", b"S", 2, 0, (0.0, 1.0, 0.0, 1.0), 0.0, 1.0, 0.0,
                                      np.zeros(3, np.float32))], []), "axis 0: the column has shape (3,), not (2,)"),
    "column of two dimensions": (damage(X + (8,), np.zeros((2, 1), np.float32)),
                                 "axis 0: the column has shape (2, 1), not (2,)"),
    "context not a list": (damage((5,), 7), "the context list is of type int, not a tuple"),
    "context variable alone": ((1, 1.0, 1, 1, [(b"x", b"S", 1, 0, (0, 1, 0, 1), 0.0, 1.0, 0.0,
                                                np.zeros(1, np.int32))], [(b"a",)]),
                               "context variable 0 has 1 fields, not 2"),
    "context variable in bytes": (damage((5, 0), b"run"), "context variable 0 is of type bytes, not a tuple"),
    "context name a number": (damage((5, 0), (1, b"7")), "context variable 0: the name is of type int, not bytes"),
    "context value too long": (damage((5, 0), (b"run", b"v" * 64)),
                               "context variable 0: the value is longer than 63 bytes"),
    "context name with NUL": (damage((5, 0), (b"r\0n", b"7")), "context variable 0: the name holds a NUL byte"),
}


@pytest.mark.parametrize("case", DAMAGED)
def test_damaged_pickles_are_refused_saying_what_is_wrong(case):
    state, piece = DAMAGED[case]
    with pytest.raises(ValueError) as caught:
        daveda._dataset._restore(state)
    assert str(caught.value).startswith("damaged pickle of a daveda data set: ") and piece in str(caught.value)


def test_states_from_other_machines_are_taken():
    # A column in the other byte order, or not contiguous, holds the same values.
    ds = daveda._dataset._restore(damage(X + (8,), np.array([0.5, 1.5], ">f4")))
    assert list(ds["x"]) == [0.5, 1.5]
    ds = daveda._dataset._restore(damage(N + (8,), np.array([1, 9, 2], np.int32)[::2]))
    assert list(ds["n"]) == [1, 2]
    same_data(daveda._dataset._restore(GOOD), daveda._dataset._restore(good_state()))
