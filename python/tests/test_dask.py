"""Many files at once: a Dask DataFrame per set of files, computed on a real scheduler with two
worker processes on this machine."""

from __future__ import annotations

import gzip
import logging
import os

import numpy as np
import pandas as pd
import pytest

import daveda
import daveda.dask
from daveda import Axis, DataSet

distributed = pytest.importorskip("distributed")

AXES = [Axis("x", "Position", range=(-100, 100)), Axis("count", "Intensity"),
        Axis("angle", "Orientation", "Quantized", range=(0, 17), zero=5.0, step=10.0)]


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None, silence_logs=logging.ERROR) as cluster:
        with distributed.Client(cluster) as client:
            yield client


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """Four files of one layout, and the same values in numpy."""
    directory = tmp_path_factory.mktemp("parts")
    rng = np.random.default_rng(11)
    parts = []
    for i in range(4):
        n = 1000 + 250 * i
        part = {"x": (rng.integers(-4000, 4000, n) / 40).astype(np.float32),
                "count": rng.integers(0, 50, n).astype(np.int32),
                "angle": rng.integers(0, 18, n).astype(np.int32)}
        DataSet.from_columns(part, AXES, context={"part": str(i)}).write(directory / f"part-{i}.zal")
        parts.append(part)
    joined = {k: np.concatenate([p[k] for p in parts]) for k in parts[0]}
    return directory, joined


def test_a_groupby_on_the_cluster_agrees_with_numpy(client, files):
    directory, values = files
    frame = daveda.dask.read_zal(str(directory / "part-*.zal"))
    assert frame.npartitions == 4 and list(frame.columns) == ["x", "count", "angle"]
    assert list(frame.dtypes) == [np.float32, np.int32, np.float32]
    sums = frame.groupby("count").x.sum().compute()
    expected = pd.Series(values["x"].astype(np.float64)).groupby(values["count"]).sum()
    np.testing.assert_allclose(sums.sort_index().to_numpy(), expected.to_numpy(), rtol=1e-5)
    centres = frame.angle.sum().compute()
    assert centres == pytest.approx(float((values["angle"] * 10.0 + 5.0).sum()), rel=1e-6)


def test_columns_and_bins_are_chosen(client, files):
    directory, values = files
    frame = daveda.dask.read_zal(sorted(directory.glob("part-*.zal")), columns=["angle", "count"], bins="ids")
    assert list(frame.columns) == ["angle", "count"]
    computed = frame.compute()
    np.testing.assert_array_equal(computed["angle"].to_numpy(), values["angle"])
    assert computed["angle"].dtype == np.int32
    with pytest.raises(KeyError, match="no axis 'nope'"):
        daveda.dask.read_zal(str(directory / "part-*.zal"), columns=["nope"])


def test_a_file_whose_axes_differ_is_named(client, files, tmp_path):
    directory, _ = files
    odd = tmp_path / "odd.zal"
    DataSet.from_columns({"x": [1.5], "count": [2], "angle": [3]}).write(odd)
    frame = daveda.dask.read_zal([directory / "part-0.zal", odd])
    with pytest.raises(ValueError, match=f"{odd}: its axes differ from those of .*part-0.zal: "
                                         "axis 0 has the class label 'Scalar' against 'Position'"):
        frame.compute()


ANGLE = Axis("angle", "Orientation", "Quantized", zero=5.0, step=10.0)


@pytest.mark.parametrize("axes, difference", [
    ([ANGLE.replace(label="Angle")], "axis 0 has the label 'Angle' against 'angle'"),
    ([ANGLE.replace(type="Sampled")], "axis 0 has the type Sampled against Quantized"),
    ([ANGLE.replace(periodic=True)], "axis 0 has the modifiers (Periodic,Uniform) against (Uniform)"),
    ([ANGLE.replace(zero=5.1)], "axis 0 has the bin origin 5.099999904632568 against 5.0"),
    ([ANGLE.replace(step=0.5)], "axis 0 has the step size 0.5 against 10.0"),
    ([ANGLE, Axis("n")], "2 axes against 1"),
])
def test_each_difference_of_axes_is_named(tmp_path, axes, difference):
    first, odd = tmp_path / "first.zal", tmp_path / "odd.zal"
    DataSet.from_columns({"angle": [3]}, [ANGLE]).write(first)
    DataSet.from_columns({a.label: [3] for a in axes}, axes).write(odd)
    with pytest.raises(ValueError) as caught:
        daveda.dask.read_zal([first, odd]).compute(scheduler="sync")
    assert str(caught.value) == f"{odd}: its axes differ from those of {first}: {difference}"


def test_partitions_are_written_one_file_each(client, files, tmp_path):
    directory, values = files
    frame = daveda.dask.read_zal(str(directory / "part-*.zal"))
    written = daveda.dask.to_zal(frame[frame["count"] < 10], str(tmp_path / "out" / "small-*.zal"),
                                 message="count below 10")
    assert [p.rsplit("/", 1)[1] for p in written] == [f"small-{i}.zal" for i in range(4)]
    back = [daveda.read(p) for p in written]
    assert [ds.context["part"] for ds in back] == ["0", "1", "2", "3"]
    assert all(ds.axes[2].type == "Quantized" and ds.axes[0].range == (-100.0, 100.0) for ds in back)
    kept = values["count"] < 10
    np.testing.assert_array_equal(np.concatenate([ds["angle"] for ds in back]), values["angle"][kept])
    np.testing.assert_array_equal(np.concatenate([ds["x"] for ds in back]), values["x"][kept])


def test_compressed_files_are_read_and_written(client, files, tmp_path):
    directory, values = files
    frame = daveda.dask.read_zal(str(directory / "part-*.zal"))
    written = daveda.dask.to_zal(frame, str(tmp_path / "packed" / "part-*.zal.gz"), message="packed")
    for path, plain in zip(written, sorted(directory.glob("part-*.zal"))):
        assert gzip.decompress(open(path, "rb").read()).count(b"\n") == plain.read_bytes().count(b"\n")
    again = daveda.dask.read_zal(str(tmp_path / "packed" / "part-*.zal.gz"), bins="ids")
    assert again.npartitions == 4
    np.testing.assert_array_equal(again["x"].compute().to_numpy(), values["x"])
    np.testing.assert_array_equal(again["angle"].compute().to_numpy(), values["angle"])


def _plain_frame(values):
    return pd.DataFrame({"x": values["x"], "count": values["count"], "angle": values["angle"] * 10.0 + 5.0})


def _third_emptied(part):
    """The third file's partition (1500 points) emptied, the others' points of counts below 10."""
    return part.iloc[:0] if len(part) == 1500 else part[part["count"] < 10]


ONE_FILE = {
    # the frame, and the axes and context given to both writes
    "fitted axes, a frame from pandas": (lambda d, v: dd_from_pandas(_plain_frame(v), 5), None, {"run": "7"}),
    "the files' axes, a partition left empty": (
        lambda d, v: daveda.dask.read_zal(str(d / "part-*.zal")).map_partitions(_third_emptied),
        AXES, {"part": "all"}),
}


def dd_from_pandas(frame, partitions):
    import dask.dataframe as dd
    return dd.from_pandas(frame, npartitions=partitions, sort=False)


@pytest.mark.parametrize("name", ["one.zal", "one.zal.gz"])
@pytest.mark.parametrize("case", ONE_FILE)
def test_a_frame_is_written_to_one_file_as_the_whole_frame_is(client, files, tmp_path, case, name):
    directory, values = files
    make, axes, context = ONE_FILE[case]
    frame = make(directory, values)
    whole = frame.compute()
    written = daveda.dask.to_zal(frame, str(tmp_path / "out" / name), axes, context, message="one file")
    assert written == [str(tmp_path / "out" / name)]
    DataSet.from_pandas(whole, axes, context, bins="centres").write(tmp_path / ("whole" + name[3:]), "one file")
    read = (lambda p: gzip.decompress(p.read_bytes())) if name.endswith(".gz") else (lambda p: p.read_bytes())
    assert read(tmp_path / "out" / name) == read(tmp_path / ("whole" + name[3:]))
    assert os.listdir(tmp_path / "out") == [name]  # the workers' parts were joined and removed


def test_one_file_takes_no_delayed_write(files, tmp_path):
    directory, _ = files
    frame = daveda.dask.read_zal(str(directory / "part-*.zal"))
    with pytest.raises(ValueError, match="compute=False"):
        daveda.dask.to_zal(frame, str(tmp_path / "one.zal"), compute=False)
    assert not (tmp_path / "one.zal").exists()


@pytest.mark.parametrize("blocksize, partitions", [(None, 4), ("1MB", 4), (20_000, None), (5_000, None)])
def test_a_large_file_is_split_into_blocks_of_whole_points(client, files, blocksize, partitions):
    directory, values = files
    sizes = [p.stat().st_size for p in sorted(directory.glob("part-*.zal"))]
    frame = daveda.dask.read_zal(str(directory / "part-*.zal"), blocksize=blocksize)
    if partitions is None:  # about blocksize bytes each
        partitions = sum(-(-size // blocksize) for size in sizes)
    assert frame.npartitions == partitions
    np.testing.assert_array_equal(frame["count"].compute().to_numpy(), values["count"])
    assert frame["count"].sum().compute() == values["count"].sum()
    assert frame.x.sum().compute() == pytest.approx(float(values["x"].astype(np.float64).sum()), rel=1e-6)


def _bytes_read():
    """The bytes this process has read so far, from files and sockets alike."""
    with open("/proc/self/io") as io:
        return int(next(line for line in io if line.startswith("rchar:")).split()[1])


def test_a_file_larger_than_a_workers_memory_is_read_once_in_shares(tmp_path):
    rng = np.random.default_rng(5)
    n = 300_000
    values = {"x": (rng.integers(-4000, 4000, n) / 40).astype(np.float32),
              "count": rng.integers(0, 50, n).astype(np.int32),
              "angle": rng.integers(0, 18, n).astype(np.int32)}
    path = tmp_path / "large.zal"
    DataSet.from_columns(values, AXES).write(path)
    size = path.stat().st_size
    limit = size // 2
    assert limit < 3_000_000  # a few MB of file, each worker allowed half of it
    # A worker process's own interpreter is larger than the limit, so pausing and restarting are
    # left off, and so is spilling: a worker would spill and read back whatever it held, and those
    # reads would count among the bytes below, more or fewer as the machine's load times them.
    settings = {"distributed.worker.memory.pause": False, "distributed.worker.memory.terminate": False,
                "distributed.worker.memory.target": False, "distributed.worker.memory.spill": False}
    import dask
    with dask.config.set(settings), \
            distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, memory_limit=limit,
                                     host="127.0.0.1", dashboard_address=None,
                                     silence_logs=logging.CRITICAL) as cluster, \
            distributed.Client(cluster) as client:
        frame = daveda.dask.read_zal(path, blocksize="256KB")
        assert frame.npartitions == -(-size // 256_000)
        assert frame["count"].sum().compute() == values["count"].sum()  # the workers import what they need
        before = client.run(_bytes_read)
        assert frame["count"].sum().compute() == values["count"].sum()
        after = client.run(_bytes_read)
        total = frame.x.sum().compute()
    assert total == pytest.approx(float(values["x"].astype(np.float64).sum()), rel=1e-6)
    # Each share read its own bytes: the file once, not the points before each share again, which
    # would be about half the partitions times the file (9 times here). The count also takes the
    # workers' other reads (their messages, and /proc as their memory monitor polls it, more often
    # the longer a loaded machine takes), hence the margin.
    read = sum(after[w] - before[w] for w in after)
    assert size <= read < 3 * size, (size, read)
