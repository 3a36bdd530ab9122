"""The records that the extension (daveda._zal) and the package's modules hand each other.

The extension makes and reads them by field name (python/src/building.cpp), so that no field is
known by its place alone. A data set's axes come as ``daveda.Axis`` itself (Core.axis).
"""

from __future__ import annotations

from typing import Any, NamedTuple, Optional, Tuple, Union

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


class Rounding(NamedTuple):
    """What building a Real column rounded: how many values, and the largest change."""

    label: str
    rounded: int  # how many values were rounded (a field "count" would hide tuple.count)
    row: int  # the row of the largest change
    value: str  # that value as given
    written: str  # that value as the file holds it
    change: float  # the size of the change
