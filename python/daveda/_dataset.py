"""Data sets: reading, columns, context, writing, pandas and pickling."""

from __future__ import annotations

import os
import warnings
from typing import (TYPE_CHECKING, Any, BinaryIO, Callable, ItemsView, Iterator, KeysView, Literal, Mapping,
                    MutableMapping, Optional, Union, ValuesView, overload)

import numpy as np

from . import _build, _zal
from ._axis import Axis
from ._build import AxesArg, ContextArg, ContextValue
from ._errors import ZALWarning
from ._records import ChunkStart

if TYPE_CHECKING:
    import pandas

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, BinaryIO]
Destination = Union[str, "os.PathLike[str]", BinaryIO]
Bins = Literal["centres", "ids"]

_ASCII_LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


def _fold(name: str) -> str:
    """A key for sets of names: two names have the same key exactly when the library takes them
    for one name (ZALSameName: equal but for the case of ASCII letters). Lookups of one name go
    to the extension, which compares with ZALSameName (and ZALGetAxis)."""
    return name.translate(_ASCII_LOWER)


def _path(source: Any) -> Optional[str]:
    """A path given as str or os.PathLike, as a str; None for anything else."""
    if isinstance(source, str):
        return source
    if isinstance(source, os.PathLike):
        path = os.fspath(source)
        return path if isinstance(path, str) else os.fsdecode(path)
    return None


def _threads(threads: Optional[int]) -> int:
    if threads is None:
        return -1
    if isinstance(threads, bool) or not isinstance(threads, int):
        raise TypeError(f"threads is an int or None, not {type(threads).__name__}")
    if threads < 0:
        raise ValueError(f"threads is 0 (automatic) or more, not {threads}")
    return threads


def _taken(result: tuple["_zal.Core", bool], shown: Optional[str]) -> "DataSet":
    """The data set the extension read, after a warning of what it let pass."""
    core, trailing = result
    if trailing:
        where = "" if shown is None else f"{shown}: "
        # The caller of daveda.read is two frames up.
        warnings.warn(f"{where}trailing bytes after the compressed data were ignored", ZALWarning, stacklevel=3)
    return DataSet._wrap(core)


@overload
def read(source: Source, *, threads: Optional[int] = None, chunksize: None = None) -> "DataSet": ...


@overload
def read(source: Union[str, "os.PathLike[str]"], *, threads: Optional[int] = None, chunksize: int,
         start: Optional[ChunkStart] = None, points: Optional[int] = None) -> "Chunks": ...


def read(source: Source, *, threads: Optional[int] = None, chunksize: Optional[int] = None,
         start: Optional[ChunkStart] = None, points: Optional[int] = None) -> Union["DataSet", "Chunks"]:
    """Reads a data set from a path (str or os.PathLike), a binary file object or bytes.

    With ``chunksize``, a path is read in chunks instead (see ``Chunks``): an iterator of data
    sets of at most that many points each, in file order, for files larger than memory. There,
    ``start`` (one of ``Chunks.starts()`` of the same file) begins the read at its point, the
    points before it not read at all, and ``points`` stops it after that many (the rest of the
    file not read): one share of a large file, for one of many workers.

    gzip-compressed data are inflated on the way, from every kind of source: they are known by
    their first bytes (gzip's magic bytes), not by a name; members one after another are read as
    one. They are read to the end of the data, and damaged ones are refused even where the data
    set itself read; bytes after them that begin no member (zero padding, say) are ignored with a
    ``daveda.ZALWarning``. The GIL is released while the library reads, so threads may read files at once. A file
    object is read to its end first (its ``name`` is shown in messages when it has one).

    ``threads`` is how many threads the library may use for this read, the calling one
    included: 1 for none beside it, 0 for automatic (a thread for every MiB of a data section of
    a few MiB or more, up to the machine's cores). None keeps the library's setting: automatic, unless the
    environment variable DAVEDA_THREADS says otherwise. The result is the same whatever it is.

    Raises:
        OSError: the path cannot be opened (FileNotFoundError, PermissionError,
            IsADirectoryError ...).
        ZALError: the library refuses the input; ``str(error)`` begins with the path. Damaged
            gzip data are a ``"stream"`` refusal that says why ("... read error on the input
            stream in line 12: compressed data ends early", or, for damage found after the
            data set, "ZAL error: compressed data is corrupt: incorrect data check").
        TypeError: the source is none of these (a file opened in text mode, say).
    """
    setting = _threads(threads)
    path = _path(source)
    if chunksize is not None:
        if path is None:
            raise TypeError(f"a read in chunks takes a path, not {type(source).__name__}")
        return Chunks(path, chunksize, setting, start=start, points=points)
    if start is not None or points is not None:
        raise TypeError("start and points take a read in chunks (chunksize=n)")
    if path is not None:
        return _taken(_zal.read_path(os.fsencode(path), path, setting), path)
    if isinstance(source, (bytes, bytearray, memoryview)):
        return _taken(_zal.read_buffer(source, None, setting), None)
    reader = getattr(source, "read", None)
    if reader is None:
        raise TypeError(f"daveda.read takes a path, a binary file object or bytes, not {type(source).__name__}")
    data = reader()
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(f"the file object gave {type(data).__name__}, not bytes: open it in binary mode ('rb')")
    name = getattr(source, "name", None)
    shown = name if isinstance(name, str) else None
    return _taken(_zal.read_buffer(data, shown, setting), shown)


class Chunks(Iterator["DataSet"]):
    """A data set read in chunks, as ``daveda.read(path, chunksize=n)`` gives it: an iterator of
    data sets of at most n points each, in file order, with the axes (boxes, types, labels as
    read) and no context; together they hold the points of ``daveda.read(path)``.

    Only one chunk is held at a time, so memory stays in proportion to n (a chunk stays valid
    once the next is read). gzip-compressed files are read as ``daveda.read`` reads them, and
    bytes ignored after the compressed data are warned of after the last chunk. Each chunk is
    read with the GIL released. The faults are those of a whole read: OSError when the path
    cannot be opened (raised here, as the header is read at once), and ZALError with the same
    message, kind and line for the chunk in which the fault lies, after the chunks before it
    were given; iterating further raises it again.

    Attributes:
        header: the axes and the context, as a data set of no points.
        points: the count of points that the file declares.
    """

    header: "DataSet"
    points: int

    def __init__(self, path: str, chunksize: int, threads: int, start: Optional[ChunkStart] = None,
                 points: Optional[int] = None) -> None:
        if isinstance(chunksize, bool) or not isinstance(chunksize, int):
            raise TypeError(f"chunksize is an int, not {type(chunksize).__name__}")
        if chunksize < 1:
            raise ValueError(f"chunksize is 1 or more, not {chunksize}")
        if start is not None and not isinstance(start, ChunkStart):
            raise TypeError(f"start is a daveda.ChunkStart from Chunks.starts(), not {type(start).__name__}")
        if points is not None and (isinstance(points, bool) or not isinstance(points, int) or points < 0):
            raise ValueError(f"points is an int of 0 or more, not {points!r}")
        self._path = path
        self._source = _zal.ChunkSource(os.fsencode(path), min(chunksize, 2**31 - 1), threads, start,
                                        -1 if points is None else points)
        self.header = DataSet._wrap(self._source.header)
        self.points = self._source.declared
        self._warned = False

    def __iter__(self) -> "Chunks":
        return self

    def starts(self, points_apart: int = 1, bytes_apart: int = 0) -> list[ChunkStart]:
        """The lines of the file where points start, in file order, each at least
        ``points_apart`` points and ``bytes_apart`` bytes after the one before (the first is
        point 0 where the data begin a line of their own, as in every file the library writes).
        One pass over the file's data, with the library's vector scans; the chunks read on from
        where they stood. A start is given to ``daveda.read(path, chunksize=n, start=s)``, in
        any process: shares between starts read as the whole file's points, with a fault in a
        share raised by its read as a whole read raises it (message, line).

        Raises:
            ZALError: a compressed file (it cannot seek), or a read error.
        """
        return self._source.starts(points_apart, bytes_apart)

    def __next__(self) -> "DataSet":
        core = self._source.next()
        if core is None:
            if self._source.trailing and not self._warned:
                self._warned = True
                warnings.warn(f"{self._path}: trailing bytes after the compressed data were ignored", ZALWarning,
                              stacklevel=2)
            raise StopIteration
        return DataSet._wrap(core)

    def __repr__(self) -> str:
        return f"<daveda.Chunks of {self._path!r}: {self.points} points, {self.header.dimensions} axes>"


class ChunkWriter:
    """Writes a data set to a path in chunks: ``header``'s axes and context with ``points`` points
    declared, then the points of each ``write(chunk)`` in order, then ``close()``.

        with daveda.ChunkWriter("big.zal", chunks.header, chunks.points, "a copy") as out:
            for chunk in chunks:
                out.write(chunk)

    The file is byte for byte what ``DataSet.write`` writes for all the points at once (gzip when
    the name ends in ``.gz``), and is written as ``DataSet.write`` writes a path: the file at the
    path is replaced only by a clean ``close()``; a refused chunk, a failed write, or leaving the
    ``with`` block by an exception leaves what stood there. Each chunk must have the header's axes
    in order (labels, classes, types, modifiers, bins; ranges and boxes may differ) and values
    within the header's boxes, and no more points than were declared may come; ``close()``
    refuses fewer. The GIL is released while a chunk is written.

    One data set may also be written by many workers at once: each writes the points of its
    share to a part of its own, ``ChunkWriter(part_path, header, n, first=i)`` for points i to
    i + n - 1 (the data lines alone: no header, no end, never compressed, ``message`` unused),
    and one writer of the whole, with the same header, takes the parts in order by ``join``,
    which copies their bytes. The header is the whole data set's, its boxes holding every
    part's values. The file is then the one a single writer gives.

    Raises:
        ZALError: a refused header or chunk, or a count other than ``points`` at the close; the
            writer then takes nothing more.
        OSError: the path cannot be written or replaced.
        ValueError: a call after the writer was closed or gave up.
    """

    def __init__(self, path: Union[str, "os.PathLike[str]"], header: "DataSet", points: int, message: str = "", *,
                 first: Optional[int] = None, threads: Optional[int] = None) -> None:
        shown = _path(path)
        if shown is None:
            raise TypeError(f"ChunkWriter takes a path, not {type(path).__name__}")
        if not isinstance(header, DataSet):
            raise TypeError(f"the header is a DataSet, not {type(header).__name__}")
        if isinstance(points, bool) or not isinstance(points, int):
            raise TypeError(f"points is an int, not {type(points).__name__}")
        if not 0 <= points <= 2**31 - 1:
            raise ValueError(f"points is from 0 to 2**31 - 1, not {points}")
        if not isinstance(message, str):
            raise TypeError(f"the message is a str, not {type(message).__name__}")
        if first is not None:
            if isinstance(first, bool) or not isinstance(first, int):
                raise TypeError(f"first is an int, not {type(first).__name__}")
            if not 0 <= first <= 2**31 - 1 - points:
                raise ValueError(f"a part of {points} points cannot start at point {first}")
        self.path = shown
        self._sink = _zal.ChunkSink(os.fsencode(shown), header._core, points,
                                    message.encode("utf-8", "surrogateescape"), _threads(threads),
                                    -1 if first is None else first)

    def write(self, chunk: "DataSet") -> None:
        """Writes the chunk's points after those written before."""
        if not isinstance(chunk, DataSet):
            raise TypeError(f"a chunk is a DataSet, not {type(chunk).__name__}")
        self._sink.write(chunk._core)

    def join(self, part: Union[str, "os.PathLike[str]"], points: int) -> None:
        """Copies the part at that path, written with ``first=`` and the same header, after the
        points written before, as its ``points`` points; its bytes are copied, not read."""
        shown = _path(part)
        if shown is None:
            raise TypeError(f"a part is a path, not {type(part).__name__}")
        if isinstance(points, bool) or not isinstance(points, int):
            raise TypeError(f"points is an int, not {type(points).__name__}")
        if not 0 <= points <= 2**31 - 1:
            raise ValueError(f"points is from 0 to 2**31 - 1, not {points}")
        self._sink.join(os.fsencode(shown), points)

    def close(self) -> None:
        """Writes the end; the file then replaces what stood at the path."""
        self._sink.close()

    def abandon(self) -> None:
        """Gives the data set up, leaving what stood at the path; nothing more is taken."""
        self._sink.abandon()

    @property
    def closed(self) -> bool:
        """Whether the writer takes nothing more (closed, given up or failed)."""
        return not self._sink.open

    def __enter__(self) -> "ChunkWriter":
        return self

    def __exit__(self, kind: Any, value: Any, traceback: Any) -> None:
        if kind is None and self._sink.open:
            self.close()
        else:
            self.abandon()


class Context(MutableMapping[str, str]):
    """The context variables of a data set, in file order; a live view of the record.

    Names are matched in any letter case, as the library matches them (ZALSameName). Setting a
    name replaces the value of the first variable of that name or adds one at the end. Values are
    text; a number or a bool is stored as its text: ``str(True)``, an integer in decimal, a float
    as the shortest text that reads back as it (``repr``: ``0.1`` is ``"0.1"``, never as a
    locale would write it). A name or value that could not be written back (empty, over 63 bytes, whitespace, ``#``, one of
    ``[],=():`` beside other characters, the name ``End``) raises ZALError at once. A lookup or
    a setting does not walk the list, so reading, copying or pickling a long context costs its
    length, not its square.
    """

    __slots__ = ("_core",)

    def __init__(self, core: "_zal.Core") -> None:
        self._core = core

    def _value(self, name: str) -> Optional[str]:
        return self._core.context_value(name) if isinstance(name, str) else None

    def __getitem__(self, name: str) -> str:
        value = self._value(name)
        if value is None:
            raise KeyError(name)
        return value

    def __setitem__(self, name: str, value: ContextValue) -> None:
        self._core.set_context(name, _build.context_text(value))

    def __delitem__(self, name: str) -> None:
        if not isinstance(name, str) or not self._core.delete_context(name):
            raise KeyError(name)

    def __contains__(self, name: object) -> bool:
        return isinstance(name, str) and self._value(name) is not None

    def __iter__(self) -> Iterator[str]:
        seen = set()
        for name, _ in self._core.context_items():  # the list is made once for the whole iteration
            key = _fold(name)
            if key not in seen:
                seen.add(key)
                yield name

    def __len__(self) -> int:
        return len({_fold(name) for name, _ in self._core.context_items()})

    def __repr__(self) -> str:
        return f"Context({dict(self)!r})"


class _Columns(Mapping[str, np.ndarray]):
    """A data set's columns as a plain mapping, over which its keys(), values() and items() are
    views (the data set's own len() counts points, not columns)."""

    __slots__ = ("_ds",)

    def __init__(self, ds: "DataSet") -> None:
        self._ds = ds

    def __getitem__(self, label: str) -> np.ndarray:
        if not isinstance(label, str):
            raise KeyError(label)
        return self._ds[label]

    def __contains__(self, label: object) -> bool:
        return label in self._ds

    def __iter__(self) -> Iterator[str]:
        return iter(self._ds.columns)

    def __len__(self) -> int:
        return len(self._ds.columns)

    def __repr__(self) -> str:
        return repr(list(self._ds.columns))


def _axis_row(index: int, a: Axis) -> list[str]:
    fixed4 = _zal.format_real  # as the writer writes a Real
    numbers: Callable[[float], str] = str
    if a.type == "Real":
        numbers = fixed4
    assert a.range is not None and a.box is not None
    extra = [] if not a.binned else [fixed4(a.zero or 0.0), fixed4(a.step or 0.0)]
    range_text = "[" + " ".join([numbers(a.range[0]), numbers(a.range[1])] + extra) + "]"
    box_text = f"[{numbers(a.box[0])} {numbers(a.box[1])}]"
    modifiers = a.modifiers[1:-1] or "-"
    extent = a.extent or (0.0, 0.0)
    return [str(index), a.label, a.class_label, a.type or "", modifiers, range_text, box_text,
            f"{extent[0]:g} .. {extent[1]:g}", f"{a.cell_radius or 0.0:g}"]


class DataSet:
    """A set of points in a typed space: axes, one value per axis for every point, and context.

    Made by ``daveda.read``, ``DataSet.from_columns`` or ``DataSet.from_pandas``.

    A data set is a mapping of its columns by label, but for ``len``:

    - ``len(ds)`` is the number of points (as for a DataFrame); ``ds.dimensions`` the number of
      axes.
    - ``ds.columns``, ``ds.keys()``, ``iter(ds)``: the labels that name a column, in order. Labels
      match in any letter case, so an axis whose label repeats an earlier one's is reached by its
      index alone (``ds.labels`` has every axis's label).
    - ``"x" in ds``; ``ds.values()``, ``ds.items()``, ``ds.get("x")``.
    - ``ds["x"]`` or ``ds[0]`` is a column as a numpy array sharing the record's memory: float32
      on Real axes, int32 otherwise (bin ids on binned axes). It keeps the data set alive, and
      may be changed in place; values are checked again when the set is written.
    - ``ds["x"] = values`` replaces a column's values, checked at once (see ``__setitem__``).
    - ``ds.context`` is a mutable mapping of the context variables.

    One data set may be used by several threads, but not changed while another thread writes it.
    """

    __slots__ = ("_core", "_axes", "__weakref__")
    _core: _zal.Core
    _axes: Optional[tuple[Axis, ...]]  # made at the first use

    def __init__(self) -> None:
        raise TypeError("a DataSet comes from daveda.read, DataSet.from_columns or DataSet.from_pandas")

    @classmethod
    def _wrap(cls, core: "_zal.Core") -> "DataSet":
        ds = cls.__new__(cls)
        ds._core = core
        ds._axes = None
        return ds

    # ---- Shape and axes

    def __len__(self) -> int:
        return int(self._core.points)

    @property
    def dimensions(self) -> int:
        """The number of axes."""
        return int(self._core.dimensions)

    @property
    def version(self) -> float:
        """The format version, to one decimal (1.0)."""
        return round(float(self._core.version), 1)

    @property
    def axes(self) -> tuple[Axis, ...]:
        """The axes, in file order."""
        if self._axes is None:
            self._axes = tuple(self._core.axis(index) for index in range(self.dimensions))
        return self._axes

    @property
    def labels(self) -> tuple[str, ...]:
        """The axis labels, in order."""
        return tuple(a.label for a in self.axes)

    def index(self, axis: Union[str, int]) -> int:
        """The index of an axis given by label (in any letter case; the first that matches) or
        by index (negative ones count from the end)."""
        if isinstance(axis, (int, np.integer)) and not isinstance(axis, bool):
            i = int(axis)
            if i < 0:
                i += self.dimensions
            if not 0 <= i < self.dimensions:
                raise IndexError(f"axis index {int(axis)} out of range for {self.dimensions} axes")
            return i
        if isinstance(axis, str):
            i = self._core.axis_index(axis)
            if i < 0:
                raise KeyError(f"no axis {axis!r}; the axes are {', '.join(map(repr, self.labels))}")
            return int(i)
        raise TypeError(f"an axis is given by label (str) or index (int), not {type(axis).__name__}")

    def __contains__(self, label: object) -> bool:
        return isinstance(label, str) and self._core.axis_index(label) >= 0

    # ---- The mapping of columns (len() counts points all the same)

    @property
    def columns(self) -> tuple[str, ...]:
        """The labels that name a column, in order: every axis's label but one that repeats an
        earlier label in any letter case (``ds[label]`` is the first axis of that label)."""
        seen = set()
        found = []
        for label in self.labels:
            key = _fold(label)
            if key not in seen:
                seen.add(key)
                found.append(label)
        return tuple(found)

    def __iter__(self) -> Iterator[str]:
        return iter(self.columns)

    def keys(self) -> KeysView[str]:
        """The column labels, as ``columns`` gives them."""
        return _Columns(self).keys()

    def values(self) -> ValuesView[np.ndarray]:
        """The columns, as ``ds[label]`` gives them, for each label of ``columns``."""
        return _Columns(self).values()

    def items(self) -> ItemsView[str, np.ndarray]:
        """(label, column) for each label of ``columns``."""
        return _Columns(self).items()

    def get(self, label: str, default: Any = None) -> Any:
        """The column of this label, or ``default`` when no axis has it."""
        return self[label] if label in self else default

    # ---- Values

    def __getitem__(self, axis: Union[str, int]) -> np.ndarray:
        """The column of an axis, sharing the record's memory (float32 on Real axes, int32
        otherwise, bin ids on binned axes)."""
        return self._core.column(self.index(axis))

    def __setitem__(self, axis: Union[str, int], values: Any) -> None:
        """Replaces the values of an existing axis's column (by label or index) with a copy of
        ``values``: anything numpy takes as a one-dimensional array of numbers, one per point.

        The values are judged as ``from_columns`` judges a column of that axis's type, without
        rounding: a Real value must read back as given from four decimals (ZALRealFate; a masked
        value is not-a-number), an Integer one or a bin id must be a whole number that fits 32
        bits; then, as ``write`` would judge them, every value must lie in the axis's bounding
        box. The axis itself (range, box, bins) does not change. Nothing is changed unless every
        value is taken.

        Raises:
            ZALError (a ValueError): a value that is refused, naming its row and why.
            ValueError: values of another length than the number of points, or not
                one-dimensional.
            KeyError, IndexError: no such axis.
            TypeError: values of something other than numbers.
        """
        index = self.index(axis)
        a = self.axes[index]
        array, missing = _build.as_column(a.label, values)
        if array.shape[0] != len(self):
            raise ValueError(f"the column of axis {a.label!r} takes {len(self)} values, not {array.shape[0]}")
        if a.type == "Real":
            data = _build.Reals(a.label, array, False, missing, _build.SET_HINT).values
        elif a.type in ("Integer", "Quantized", "Sampled"):
            if missing is not None:
                raise _build.missing_refusal(a.label, missing, a.type)
            data = _build.integers(a.label, array, False, a.type, "the nearest is")
        else:
            raise ValueError(f"axis {a.label!r} is of type {a.type}: its values cannot be set")
        self._core.set_column(index, data, _build.SET_HINT, _build.SCALE_HINT)

    def centres(self, axis: Union[str, int]) -> np.ndarray:
        """The values of an axis as a new float32 array: bin centres (zero + id * step) on binned
        axes, the values themselves on the others."""
        return self._core.centres(self.index(axis))

    def to_numpy(self) -> np.ndarray:
        """All points as an (N, D) float32 array, as ZALFlattenPoint gives them: integers as
        floats, bin ids as bin centres."""
        return self._core.flatten()

    def to_pandas(self, bins: Bins = "centres", *, copy: bool = True) -> "pandas.DataFrame":
        """A DataFrame with one column per axis, made with one copy of each column, or with
        ``copy=False`` sharing the record's memory as ``ds[axis]`` does (no copy at all; a
        change to either shows in both, and the columns keep the record alive).

        Binned axes give their bin centres (float32, arrays of their own) with
        ``bins="centres"``, their bin ids (int32) with ``bins="ids"``. ``DataFrame.attrs`` holds ``"version"``, ``"context"`` (a
        dict in file order), ``"axes"`` (a dict of label to the axis's fields, as
        ``Axis.to_dict`` gives them) and ``"bins"``: ``DataSet.from_pandas`` takes them back.
        """
        import pandas as pd

        if bins not in ("centres", "ids"):
            raise ValueError(f"bins is 'centres' or 'ids', not {bins!r}")
        arrays = {}
        for index, a in enumerate(self.axes):
            if a.binned and bins == "centres":
                arrays[index] = self._core.centres(index)
            else:
                column = self._core.column(index)
                arrays[index] = column.copy() if copy else column
        # copy=False: the frame keeps these arrays, one block each, without a copy of its own.
        frame = pd.DataFrame(arrays, copy=False)
        frame.columns = pd.Index(self.labels)
        frame.attrs = self._attrs(bins)
        return frame

    def _attrs(self, bins: str) -> dict[str, Any]:
        axes: dict[str, Any] = {}
        for a in self.axes:
            fields = a.to_dict()
            del fields["label"]
            axes.setdefault(a.label, fields)
        return {"version": self.version, "context": dict(self.context), "axes": axes, "bins": bins}

    # ---- Context

    @property
    def context(self) -> Context:
        """The context variables: a mutable mapping, in file order."""
        return Context(self._core)

    # ---- Writing

    def write(self, dest: Destination, message: str = "", *, threads: Optional[int] = None) -> None:
        """Writes the data set in the canonical layout, ``message`` in its header comment.

        A path (str or os.PathLike) is written as the ``zal`` tool writes: to a new file beside
        it, renamed over it once everything was written, keeping an existing file's mode; a
        refused record or a failed write leaves the file as it was. A path whose name ends in
        ``.gz`` is written gzip-compressed (at zlib's fastest level). A binary file object is
        given the text with its ``write`` method, whatever its name. The GIL is released while
        the library writes; ``threads`` is as in ``daveda.read``.

        Raises:
            ZALError: the record would not read back as itself (a value outside its box, say).
            OSError: the path cannot be written or replaced.
        """
        if not isinstance(message, str):
            raise TypeError(f"the message is a str, not {type(message).__name__}")
        encoded = message.encode("utf-8", "surrogateescape")
        setting = _threads(threads)
        path = _path(dest)
        if path is not None:
            self._core.write_path(os.fsencode(path), path, encoded, setting)
        elif callable(getattr(dest, "write", None)):
            self._core.write_file(dest, encoded, setting)
        else:
            raise TypeError(f"DataSet.write takes a path or a binary file object, not {type(dest).__name__}")

    # ---- Building

    @classmethod
    def from_columns(cls, columns: Mapping[str, Any], axes: AxesArg = None, context: ContextArg = None, *,
                     round: bool = False, bins: Bins = "ids") -> "DataSet":
        """A data set from columns of equal length, in the mapping's order.

        Args:
            columns: label to values (anything numpy takes as a one-dimensional array of
                numbers). The masked values of a numpy masked array are not-a-number on a Real
                axis and refused elsewhere, as pandas' missing values are in ``from_pandas``.
            axes: Axis objects (or a mapping of label to Axis or type name) for the columns
                whose class, type, modifiers, range, box or bins are given; the others are
                ``Axis(label)``: class ``Scalar``, type inferred (integers: Integer, else Real),
                range and box fitted to the values.
            context: context variables, a mapping of name to value or (name, value) pairs.
            round: accept values that the format holds only rounded: a Real value that a float32
                written with four decimals moves by more than half a unit in its fourth decimal
                or its fourth significant digit (one UserWarning per such column names how many
                and the largest change), a fraction on an Integer axis, a value between bins.
                Infinities, values beyond float32 and values that would be written as 0.0000
                are refused all the same.
            bins: what floating columns of binned axes hold: bin ``"ids"`` or bin ``"centres"``.

        Raises:
            ZALError: a value the format cannot hold as given (naming column, row, value and
                what it would become), a range or box that the values do not fit, a name that
                could not be written back, columns of different lengths.
            TypeError: a column of something other than numbers.
        """
        return cls._wrap(_build.build(columns, axes, context, bool(round), bins))

    @classmethod
    def from_pandas(cls, frame: "pandas.DataFrame", axes: AxesArg = None, context: ContextArg = None, *,
                    round: bool = False, bins: Optional[Bins] = None) -> "DataSet":
        """A data set from a DataFrame, one axis per column, as ``from_columns`` makes it.

        A frame made by ``to_pandas`` brings its axes, context and bins back through
        ``frame.attrs``: each column whose label is in ``attrs["axes"]`` takes that axis (range
        and box included, so values must still lie in them: give ``axes`` to change that), and
        ``context`` defaults to ``attrs["context"]``, ``bins`` to ``attrs["bins"]`` (else
        ``"ids"``). The index is not kept.
        """
        attrs = frame.attrs if isinstance(getattr(frame, "attrs", None), Mapping) else {}
        columns = _build.frame_columns(frame)
        explicit = _build.axes_by_label(axes)
        known = attrs.get("axes") if isinstance(attrs.get("axes"), Mapping) else {}
        chosen: dict[str, Axis] = {}
        for label in columns:
            if label in explicit:
                chosen[label] = explicit[label]
            elif label in known and isinstance(known[label], Mapping):
                chosen[label] = Axis.from_dict({**known[label], "label": label})
        unknown = [label for label in explicit if label not in columns]
        if unknown:
            raise ValueError(f"axes names columns that are not there: {', '.join(map(repr, unknown))}")
        if context is None and isinstance(attrs.get("context"), Mapping):
            context = attrs["context"]
        if bins is None:
            bins = attrs.get("bins") if attrs.get("bins") in ("ids", "centres") else "ids"
        return cls._wrap(_build.build(columns, chosen, context, bool(round), bins))

    # ---- Pickling and copies

    def __reduce__(self) -> tuple[Any, ...]:
        return (_restore, (self._core.get_state(),))

    def copy(self) -> "DataSet":
        """An independent copy (columns and context)."""
        return DataSet._wrap(self._core.copy())

    # ---- Display

    def __repr__(self) -> str:
        rows = [["#", "label", "class", "type", "modifiers", "range", "bounding box", "extent", "cell radius"]]
        rows += [_axis_row(index, a) for index, a in enumerate(self.axes)]
        widths = [max(len(row[c]) for row in rows) for c in range(len(rows[0]))]
        lines = [f"<daveda.DataSet: ZAL {self.version:.1f}, {self.dimensions} axes, {len(self)} points", ""]
        for row in rows:
            lines.append("  " + " ".join(cell.ljust(widths[c]) if c + 1 < len(row) else cell
                                          for c, cell in enumerate(row)))
        items = self._core.context_items()
        lines += ["", f"context variables: {len(items)}"]
        lines += [f"  {name} = {value}" for name, value in items]
        return "\n".join(lines) + ">"


def _restore(state: tuple[Any, ...]) -> DataSet:
    return DataSet._wrap(_zal.from_state(state))
