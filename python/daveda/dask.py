"""Many ZAL files at once as one Dask DataFrame, one partition per file (or per share of a large one).

    import daveda.dask
    frame = daveda.dask.read_zal("runs/*.zal", columns=["x", "intensity"])
    frame.groupby("intensity").x.mean().compute()
    daveda.dask.to_zal(frame[frame.x > 0], "out/part-*.zal")
    daveda.dask.to_zal(frame, "all.zal")          # no '*': one file, its parts written by the workers

gzip-compressed files are read as the others (``read_zal("runs/*.zal.gz")``), and a pattern
ending in ``.gz`` writes them (``to_zal(frame, "out/part-*.zal.gz")``), as ``daveda.read`` and
``DataSet.write`` do.

The same code runs on any Dask scheduler: a ``distributed.Client("tcp://scheduler:8786")``
makes the computations run on a cluster, whose workers must reach the same paths.
"""

from __future__ import annotations

import glob
import os
import uuid
from typing import Any, Callable, Iterable, Optional, Sequence, Union

import dask
import dask.dataframe as dd
import dask.utils
import numpy as np
import pandas as pd

from ._axis import Axis
from ._build import AxesArg, ContextArg, quoted
from ._dataset import Bins, ChunkWriter, DataSet, read
from ._errors import ZALError
from ._records import ChunkStart

Paths = Union[str, "os.PathLike[str]", Iterable[Union[str, "os.PathLike[str]"]]]


def _paths(paths: Paths) -> list[str]:
    if isinstance(paths, (str, os.PathLike)):
        pattern = os.fspath(paths)
        pattern = pattern if isinstance(pattern, str) else os.fsdecode(pattern)
        if glob.has_magic(pattern):
            found = sorted(glob.glob(pattern))
            if not found:
                raise FileNotFoundError(f"no file matches {pattern!r}")
            return found
        return [pattern]
    found = [os.fsdecode(os.fspath(p)) for p in paths]
    if not found:
        raise ValueError("no files to read")
    return found


# What each difference of two axes that ZALCompareAxes tells is called in a message.
_DIFFERENCES = {"label": "label", "class": "class label", "type": "type", "modifiers": "modifiers",
                "origin": "bin origin", "step": "step size"}


def _axis_field(axis: Axis, difference: str) -> str:
    if difference == "label":
        return quoted(axis.label)
    if difference == "class":
        return quoted(axis.class_label)
    if difference == "type":
        return str(axis.type)
    if difference == "modifiers":
        return axis.modifiers or "none"
    return repr(axis.zero if difference == "origin" else axis.step)  # as stored, which is compared


def _signature(ds: DataSet) -> DataSet:
    """What files must share to be partitions of one frame: their axes, here as a data set of no
    points (small enough to travel with every task), compared by _difference."""
    return DataSet._wrap(ds._core.layout())


def _difference(ds: DataSet, first: DataSet) -> Optional[str]:
    """Why the points of ds cannot join those of first (ZALCompareAxes on each axis; ranges and
    boxes may differ), or None."""
    found = ds._core.compare_axes(first._core)
    if found is None:
        return None
    index, difference = found
    if difference == "count":
        return f"{ds.dimensions} axes against {first.dimensions}"
    ours, theirs = ds.axes[index], first.axes[index]
    return (f"axis {index} has the {_DIFFERENCES[difference]} {_axis_field(ours, difference)} against "
            f"{_axis_field(theirs, difference)}")


class _ReadPartition:
    """Reads one file into a partition (a Dask IO function: columns can be projected)."""

    def __init__(self, first: str, signature: DataSet, bins: str, columns: Optional[list[str]]) -> None:
        self.first = first
        self.signature = signature
        self.bins = bins
        self._columns = columns

    @property
    def columns(self) -> Optional[list[str]]:
        return self._columns

    def project_columns(self, columns: Sequence[str]) -> "_ReadPartition":
        if self._columns is not None and list(columns) == self._columns:
            return self
        return _ReadPartition(self.first, self.signature, self.bins, list(columns))

    def __call__(self, item: Union[str, "_Share"]) -> pd.DataFrame:
        if isinstance(item, str):
            path = item
            ds = read(path)
        else:
            path = item.path
            ds = item.read()
        signature = _signature(ds)
        difference = _difference(signature, self.signature)
        if difference is not None:
            raise ValueError(f"{path}: its axes differ from those of {self.first}: {difference}")
        frame = ds.to_pandas(bins=self.bins)  # type: ignore[arg-type]
        return frame if self._columns is None else frame[self._columns]


class _Share:
    """One partition of a large file: its points from ``start`` (None: the data's first) on,
    ``points`` of them, read from there without a byte before it (``Chunks.starts``)."""

    def __init__(self, path: str, start: Optional[ChunkStart], points: int) -> None:
        self.path = path
        self.start = start
        self.points = points

    def read(self) -> DataSet:
        chunks = read(self.path, chunksize=max(1, self.points), start=self.start, points=self.points)
        parts = list(chunks)
        ds = parts[0] if len(parts) == 1 else _empty(chunks.header)
        for name, value in chunks.header.context.items():
            ds.context[name] = value
        return ds

    def __repr__(self) -> str:
        return f"_Share({self.path!r}, {self.start!r}, {self.points})"


def _empty(header: DataSet) -> DataSet:
    """A data set of no points with the header's axes."""
    return DataSet._wrap(header._core.layout())


class _Blocks:
    """A compressed file, which cannot seek, in blocks of equal counts of points: the chunks
    before a block are read and let go, so that memory stays in proportion to its size."""

    def __init__(self, path: str, index: int, size: int) -> None:
        self.path = path
        self.index = index
        self.size = size

    def read(self) -> DataSet:
        chunks = read(self.path, chunksize=self.size)
        for number, chunk in enumerate(chunks):
            if number == self.index:
                for name, value in chunks.header.context.items():
                    chunk.context[name] = value
                return chunk
        raise ValueError(f"{self.path}: no block {self.index} of {self.size} points")


def _blocks(path: str, blocksize: Optional[int]) -> list[Union[str, _Share, _Blocks]]:
    """The partitions of one file: the path, or a share of about blocksize bytes each of a file
    larger than that, each share starting at a line where a point starts."""
    size = os.path.getsize(path)
    if blocksize is None or size <= blocksize:
        return [path]
    count = -(-size // blocksize)
    chunks = read(path, chunksize=1)
    declared = chunks.points
    try:
        starts = chunks.starts(1, size // count)
    except ZALError as error:
        if error.kind != "stream":
            raise
        # Compressed: blocks of equal counts of points, each read through those before it.
        points = max(1, -(-declared // count))
        return [_Blocks(path, i, points) for i in range(max(1, -(-declared // points)))]
    firsts: list[Optional[ChunkStart]] = list(starts)
    if not starts or starts[0].point != 0:
        firsts.insert(0, None)  # the data begin on the header's line: read from there
    ends = [s.point for s in firsts[1:] if s is not None] + [declared]
    return [_Share(path, s, end - (0 if s is None else s.point)) for s, end in zip(firsts, ends)]


def read_zal(paths: Paths, columns: Optional[Sequence[str]] = None, bins: Bins = "centres",
             blocksize: Union[int, str, None] = "256MB") -> dd.DataFrame:
    """A Dask DataFrame with one partition per file, as ``DataSet.to_pandas`` makes them; a file
    larger than ``blocksize`` bytes is split into partitions of about that size.

    Args:
        paths: a glob pattern (files taken in sorted order), a path, or a list of paths; files
            may be gzip-compressed, as ``daveda.read`` finds.
        columns: the axis labels to keep, in this order (all when None).
        bins: ``"centres"`` or ``"ids"`` for binned axes, as in ``DataSet.to_pandas``.
        blocksize: bytes (an int, or text such as ``"64MB"``), or None for one partition per
            file. A larger file becomes shares of about that many bytes, each partition one
            share with the file's context. The shares start at lines where points start (a
            point is never split), which one pass over the file here finds
            (``Chunks.starts``); each partition then reads its own bytes alone, from its start,
            so that reading the frame reads the file once, and memory stays in proportion to a
            share. A compressed file cannot seek: it becomes blocks of equal counts of points,
            each partition reading the file in chunks of its block's size up to its block.

    The columns and their types come from the first file, which is read here; every other file
    is read by the task that makes its partition. A file whose axes differ from the first's
    (labels, classes, types, modifiers, bins) fails that task with a ValueError naming it.
    Each partition keeps its own file's axes and context in ``attrs``; its index counts from 0.
    """
    if bins not in ("centres", "ids"):
        raise ValueError(f"bins is 'centres' or 'ids', not {bins!r}")
    files = _paths(paths)
    limit = None if blocksize is None else int(dask.utils.parse_bytes(blocksize))
    if limit is not None and limit < 1:
        raise ValueError(f"blocksize is 1 byte or more, not {blocksize!r}")
    items = [item for path in files for item in _blocks(path, limit)]
    first_item = items[0]
    # The first file's axes: read whole when it is one partition, else from its header alone.
    first = read(first_item) if isinstance(first_item, str) else read(files[0], chunksize=1).header
    meta = first.to_pandas(bins=bins).iloc[:0]
    wanted = None
    if columns is not None:
        wanted = [str(c) for c in columns]
        missing = [c for c in wanted if c not in meta.columns]
        if missing:
            raise KeyError(f"{files[0]} has no axis {', '.join(map(repr, missing))}; "
                           f"it has {', '.join(map(repr, meta.columns))}")
        meta = meta[wanted]
    reader = _ReadPartition(files[0], _signature(first), bins, wanted)
    return dd.from_map(reader, items, meta=meta, label="read-zal", enforce_metadata=False)


def _write_partition(frame: pd.DataFrame, path: str, axes: AxesArg, context: ContextArg, message: str,
                     round_: bool) -> str:
    directory = os.path.dirname(path)
    if directory:
        os.makedirs(directory, exist_ok=True)
    DataSet.from_pandas(frame, axes=axes, context=context, round=round_).write(path, message)
    return path


def _partition_layout(frame: pd.DataFrame, axes: AxesArg, context: ContextArg,
                      round_: bool) -> tuple[int, DataSet]:
    """A partition's count of points and its axes as from_pandas fits them, with its context, as a
    data set of no points (what travels back to the client in the first pass)."""
    ds = DataSet.from_pandas(frame, axes=axes, context=context, round=round_)
    layout = DataSet._wrap(ds._core.layout())
    for name, value in ds.context.items():
        layout._core.set_context(name, value)
    return len(ds), layout


def _write_part(frame: pd.DataFrame, axes: list[Axis], round_: bool, header: DataSet, path: str, first: int,
                points: int) -> str:
    """Writes a partition's points, on its worker, as the data lines alone of points first to
    first + points - 1 of the whole (``ChunkWriter(first=)``), to a part file of its own."""
    chunk = DataSet.from_pandas(frame, axes=axes, context=(), round=round_)
    if len(chunk) != points:
        raise ValueError(f"a partition had {points} points in the first pass and {len(chunk)} in the second")
    with ChunkWriter(path, header, points, first=first) as out:
        out.write(chunk)
    return path


def _span(pairs: list[Any]) -> Any:
    return (min(p[0] for p in pairs), max(p[1] for p in pairs))


def _joined_axes(layouts: list[tuple[int, DataSet]]) -> tuple[list[Axis], DataSet]:
    """The axes of all the partitions at once: each range and box the span of the partitions'
    (those of empty partitions left out, which fit nothing); and the first partition's layout."""
    first = layouts[0][1]
    filled = [layout for n, layout in layouts if n > 0] or [first]
    for layout in filled:
        difference = _difference(layout, first)
        if difference is not None:
            raise ValueError(f"the partitions' axes differ: {difference}")
    joined = []
    for index, axis in enumerate(first.axes):
        ranges = [layout.axes[index].range for layout in filled]
        boxes = [layout.axes[index].box for layout in filled]
        joined.append(axis.replace(range=_span(ranges), box=_span(boxes)))
    return joined, first


def _to_one_file(frame: dd.DataFrame, path: str, axes: AxesArg, context: ContextArg, message: str,
                 round_: bool) -> str:
    """Two passes over the partitions: their lengths and fitted axes, then each partition's points
    written by its worker to a part file beside the path, which are joined here in order."""
    parts = frame.to_delayed()
    layout = dask.delayed(_partition_layout, pure=True)
    layouts = list(dask.compute(*[layout(part, axes, context, round_) for part in parts]))
    joined, first = _joined_axes(layouts)
    counts = [n for n, _ in layouts]
    total = sum(counts)
    header = DataSet.from_columns({a.label: np.array([], dtype=np.float32 if a.type == "Real" else np.int32)
                                   for a in joined}, axes=joined, context=list(first.context.items()))
    directory = os.path.dirname(path)
    if directory:
        os.makedirs(directory, exist_ok=True)
    # Beside the path, which the workers reach: a name of this write's own for each part.
    stem = f"{path}.{uuid.uuid4().hex[:12]}.part"
    names = [f"{stem}{i}" for i in range(len(parts))]
    firsts = [sum(counts[:i]) for i in range(len(parts))]
    write = dask.delayed(_write_part, pure=False)
    tasks = [write(part, joined, round_, header, name, at, n)
             for part, name, at, n in zip(parts, names, firsts, counts) if n > 0]
    try:
        dask.compute(*tasks)
        with ChunkWriter(path, header, total, message) as out:
            for name, n in zip(names, counts):
                if n > 0:
                    out.join(name, n)
    finally:
        for name in names:
            try:
                os.remove(name)
            except FileNotFoundError:
                pass
    return path


def to_zal(frame: dd.DataFrame, pattern: Union[str, "os.PathLike[str]"], axes: AxesArg = None,
           context: ContextArg = None, *, message: str = "", round: bool = False,
           name_function: Optional[Callable[[int], str]] = None, compute: bool = True) -> Any:
    """Writes one ZAL file per partition, as ``DataSet.from_pandas(part, axes, context)`` makes it,
    or the whole frame to one file.

    Args:
        frame: the Dask DataFrame.
        pattern: a path with one ``*``, replaced by ``name_function(i)`` for partition i (by
            default i, zero-padded to the width of the largest number, so files sort in order);
            or a path without ``*``, one file for the whole frame. Files are gzip-compressed when
            the name ends in ``.gz``.
        axes, context, round: as in ``DataSet.from_pandas``; a partition's ``attrs`` (from
            ``read_zal``) give the axes and context not given here.
        message: the header comment of every file.
        compute: write now and return the paths; else return the delayed tasks (one file per
            partition only).

    One file is the file that ``DataSet.from_pandas(frame.compute(), axes, context).write(path)``
    writes, without the frame ever being whole in one place and without its points passing
    through this process: a first pass computes each partition's length and the axes it fits
    (ranges and boxes, joined over the partitions; the context is the first partition's), which
    make the header here; in a second, each worker writes its partition's points, as the data
    lines alone, to a part file of its own beside the path (``ChunkWriter(first=)``), all at
    once; this process then writes the header, copies the parts' bytes in order
    (``ChunkWriter.join``) and writes the end, and removes the parts. The workers must reach the
    path's directory. The frame is computed twice (``persist()`` it first when that is costly);
    the file at the path is replaced only once all was written.
    """
    text = os.fspath(pattern)
    text = text if isinstance(text, str) else os.fsdecode(text)
    if "*" not in text:
        if not compute:
            raise ValueError("one file is written at once: compute=False takes a pattern with '*'")
        if name_function is not None:
            raise ValueError("name_function names the files of a pattern with '*'")
        return [_to_one_file(frame, text, axes, context, message, bool(round))]
    if text.count("*") != 1:
        raise ValueError(f"the pattern holds one '*', which becomes the partition number: {text!r}")
    count = frame.npartitions
    if name_function is None:
        width = len(str(count - 1))

        def name_function(i: int) -> str:
            return str(i).zfill(width)

    paths = [text.replace("*", name_function(i)) for i in range(count)]
    if len(set(paths)) != len(paths):
        raise ValueError("name_function gives two partitions the same name")
    write = dask.delayed(_write_partition, pure=False)
    tasks = [write(part, path, axes, context, message, bool(round))
             for part, path in zip(frame.to_delayed(), paths)]
    if not compute:
        return tasks
    return list(dask.compute(*tasks))
