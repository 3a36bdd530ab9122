"""The records that the extension (daveda._zal) and the package's modules hand each other.

The extension makes and reads them by field name (python/src/building.cpp, pickling.cpp), so that
no field is known by its place alone; a pickled state alone is read by place, as a pickle holds it.
A data set's axes come as ``daveda.Axis`` itself (Core.axis).
"""

from __future__ import annotations

from typing import Any, List, NamedTuple, Optional, Tuple, Union

import numpy.typing as npt

Number = Union[int, float]


class ColumnSpec(NamedTuple):
    """One column for ``_zal.build``: its axis, as the library takes one, and its values."""

    label: str
    class_label: str
    type_id: int  # the library's id of the type (ZALAxisType)
    periodic: bool
    uniform: bool
    range: Optional[Tuple[Number, Number]]  # None: fitted to the values
    box: Optional[Tuple[Number, Number]]  # None: fitted to the values
    zero: float  # binned axes: the centre of bin 0; 0.0 on the others
    step: float  # binned axes: the width of a bin; 1.0 on the others
    values: npt.NDArray[Any]  # Real: float32 or float64; the others int32


class ChunkStart(NamedTuple):
    """A line of a file's data where a point starts (``Chunks.starts``): a read in chunks set
    there (``daveda.read(path, chunksize=n, start=...)``) reads from that point on."""

    offset: int  # the byte of the file where the line starts
    line: int  # the lines before it, as messages count them
    point: int  # the index of the point that starts there


class Rounding(NamedTuple):
    """What building a Real column rounded: how many values, and the largest change."""

    label: str
    rounded: int  # how many values were rounded (a field "count" would hide tuple.count)
    row: int  # the row of the largest change
    value: str  # that value as given
    written: str  # that value as the file holds it
    change: float  # the size of the change


class AxisState(NamedTuple):
    """One axis in a pickled data set: the record's fields exactly, and its column."""

    label: bytes
    class_label: bytes
    type: int  # the library's id of the type
    modifiers: int  # the library's mask: 1 Periodic, 2 Uniform
    range: Tuple[Number, ...]  # (min, max, BBmin, BBmax); binned: (min, max, zero, step, BBmin, BBmax)
    extent_min: float
    extent_max: float
    cell_radius: float
    column: npt.NDArray[Any]  # float32 on Real axes, int32 on the others

    def __reduce__(self) -> Tuple[Any, ...]:
        return _plain(self)


class State(NamedTuple):
    """A pickled data set (Core.get_state, _zal.from_state).

    A pickle holds it, and its axes, as plain tuples: it names no class of this package but
    daveda._dataset._restore, so what any version wrote reads alike. from_state reads the fields
    by their places, in the order given here.
    """

    version: int  # 1
    format_version: float
    certified: int  # 0 or 1
    points: int
    axes: List[AxisState]
    context: List[Tuple[bytes, bytes]]  # (name, value), in order

    def __reduce__(self) -> Tuple[Any, ...]:
        return _plain(self)


def _plain(record: Tuple[Any, ...]) -> Tuple[Any, ...]:
    """What a record pickles as: a plain tuple of its fields."""
    return (tuple, (tuple(record),))
