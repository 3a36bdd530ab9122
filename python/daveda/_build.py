"""Columns to a data set: types inferred, values held exactly or refused.

A Real value is held as a float32 and written with four decimals; the library judges each one
(ZALRealFate) and keeps it when it moves by at most half a unit in its fourth decimal and in its
fourth significant digit. Anything else is refused naming the column, the row, the value and what
it would become; ``round=True`` accepts such rounding with one warning per column, never an
infinity, a value beyond float32 or one that would be written as zero. Integer, Quantized and
Sampled values are int32: whole numbers within its range.
"""

from __future__ import annotations

import numbers
import warnings
from typing import Any, Iterable, Mapping, Optional, Sequence, Tuple, Union

import numpy as np

from . import _zal
from ._axis import BINNED, BUILDABLE, TYPE_IDS, Axis, type_name
from ._errors import ZALError
from ._records import ColumnSpec, Rounding

AxesArg = Union[None, Sequence[Axis], Mapping[str, Union[Axis, str]]]
ContextArg = Union[None, Mapping[str, Any], Iterable[Tuple[str, Any]]]

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1
# What a refusal of a Real value says to do about it.
ACCEPT_HINT = "round=True accepts such changes"
# The same, for a column set anew (DataSet.__setitem__), which never rounds.
SET_HINT = "a column is set only to values a Real holds as given"
SCALE_HINT = "multiply the column by a power of ten first"


def refuse(text: str) -> ZALError:
    return ZALError(text, "value")


def quoted(label: str) -> str:
    """A label in a message, as the library shows one: quoted, control characters escaped."""
    return f"'{_zal.escape_controls(label)}'"


def axes_by_label(axes: AxesArg) -> dict[str, Axis]:
    """The explicit axes, by label."""
    if axes is None:
        return {}
    found: dict[str, Axis] = {}
    if isinstance(axes, Mapping):
        for label, axis in axes.items():
            if isinstance(axis, str):
                axis = Axis(label, type=axis)
            elif not isinstance(axis, Axis):
                raise TypeError(f"axes[{label!r}] is an Axis or a type name, not {type(axis).__name__}")
            elif axis.label != label:
                raise ValueError(f"axes[{label!r}] is an Axis labelled {axis.label!r}")
            found[label] = axis
        return found
    if isinstance(axes, (str, bytes)):
        raise TypeError("axes is a sequence of Axis or a mapping of label to Axis")
    for axis in axes:
        if not isinstance(axis, Axis):
            raise TypeError(f"axes holds Axis objects, not {type(axis).__name__}")
        if axis.label in found:
            raise ValueError(f"axes gives axis {axis.label!r} twice")
        found[axis.label] = axis
    return found


ContextValue = Union[str, int, float, bool, np.integer, np.floating, np.bool_]


def context_text(value: Any) -> str:
    """A context value as the text the record keeps: a str as it is; a bool as Python shows it
    ("True", "False"); an integer in decimal; a float as the shortest text that reads back as the
    same float (Python's repr of a float, numpy's str of a float32), which depends on no locale:
    "0.1", "1e-05", "nan". Anything else is a TypeError."""
    if isinstance(value, str):
        return value
    if isinstance(value, (bool, np.bool_)):
        return str(bool(value))
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, float):  # np.float64 too
        return repr(float(value))
    if isinstance(value, np.floating):
        return str(value)
    raise TypeError(f"a context value is a str, a number or a bool, not {type(value).__name__}")


def context_pairs(context: ContextArg) -> list[tuple[str, str]]:
    if context is None:
        return []
    items = context.items() if isinstance(context, Mapping) else context
    pairs = []
    for item in items:
        try:
            name, value = item
        except (TypeError, ValueError):
            raise TypeError("context is a mapping of name to value, or (name, value) pairs") from None
        if not isinstance(name, str):
            raise TypeError(f"context names are str: {name!r} = {value!r}")
        pairs.append((name, context_text(value)))
    return pairs


def as_column(label: str, values: Any) -> tuple[np.ndarray, Optional[np.ndarray]]:
    """The values as a one-dimensional array of numbers, and where values are missing: the mask
    of a numpy masked array (None when nothing is masked). What lies under the mask is no value:
    it is replaced by zeros, so that it is never judged."""
    mask = np.ma.getmaskarray(values) if isinstance(values, np.ma.MaskedArray) else None
    array = np.asarray(np.ma.getdata(values) if mask is not None else values)
    if array.ndim != 1:
        raise ValueError(f"column {label!r} must be one-dimensional, not of shape {array.shape}")
    if array.dtype.kind not in "iubf":
        raise TypeError(f"column {label!r} holds {array.dtype} values: an axis holds numbers")
    if mask is None or not mask.any():
        return array, None
    array = array.copy()
    array[mask] = 0
    return array, mask


def _article(word: str) -> str:
    return "an" if word[0] in "AEIOU" else "a"


def missing_refusal(label: str, missing: np.ndarray, axis_type: str) -> ZALError:
    return refuse(f"column {quoted(label)}, row {_first(missing)}: a missing value cannot be held on "
                  f"{_article(axis_type)} {axis_type} axis")


def infer_type(array: np.ndarray) -> str:
    """Integers (and booleans) make an Integer axis, anything else a Real one."""
    return "Integer" if array.dtype.kind in "iub" else "Real"


def _first(bad: np.ndarray) -> int:
    return int(np.flatnonzero(bad)[0])


def _shown(value: Any) -> str:
    return repr(value.item()) if isinstance(value, np.generic) else repr(value)


def _as_integers(floats: np.ndarray, dtype: np.dtype) -> tuple[np.ndarray, np.ndarray]:
    """Whole floats as integers of a 64-bit dtype, and where they lie beyond its largest."""
    beyond = floats >= float(np.iinfo(dtype).max) + 1.0  # 2**63 or 2**64, exact
    return np.where(beyond, 0, floats).astype(dtype), beyond


class Reals:
    """A Real column as the library takes it: float32 or float64 as given (no copy where numpy
    allows), other numbers as float64. The library sees only those floats: what the cast to
    float64 changes is known here alone, and judged here.

    - ``rows``: rows whose float64 is another number (64-bit integers beyond 2**53), to be held
      as the float32 nearest the integer: a rounding, refused unless ``round=True``;
    - a wider float lost to zero or beyond float64 by the cast is refused, as the library refuses
      such values;
    - ``missing`` rows (a masked array's) are not-a-number.
    """

    def __init__(self, label: str, array: np.ndarray, round_: bool, missing: Optional[np.ndarray],
                 accept_hint: str = ACCEPT_HINT) -> None:
        self.label = label
        self.accept_hint = accept_hint
        self.convert(array, round_)
        if missing is not None:
            self.values[missing] = np.nan  # a copy of the caller's values already (as_column)

    def convert(self, array: np.ndarray, round_: bool) -> None:
        self.rows = np.empty(0, dtype=np.intp)  # rows rounded here: their integers and floats
        self.given = np.empty(0, dtype=np.int64)
        self.held = np.empty(0, dtype=np.float32)
        self.values = array
        if array.dtype == np.float32 or array.dtype == np.float64:
            self.values = np.ascontiguousarray(array)
            return
        if array.dtype.kind == "f" and array.dtype.itemsize < 4:
            self.values = array.astype(np.float32)  # exact
            return
        with np.errstate(all="ignore"):
            wide = array.astype(np.float64)
        if array.dtype.kind == "f":  # wider than float64
            with np.errstate(all="ignore"):
                lost = ((wide == 0) & (array != 0)) | (np.isinf(wide) & np.isfinite(array))
            if lost.any():
                row = _first(lost)
                fate = _zal.REAL_ZEROED if wide[row] == 0 else _zal.REAL_TOO_LARGE
                raise self.refusal(row, fate, str(array[row]), 0.0)
        elif array.dtype.itemsize == 8:  # 64-bit integers; narrower ones are exact in float64
            rows = np.flatnonzero(np.abs(wide) >= 2.0**53)
            whole, beyond = _as_integers(wide[rows], array.dtype)
            self.rows = rows[beyond | (whole != array[rows])]
            if self.rows.size:
                row = int(self.rows[0])
                held = array[self.rows].astype(np.float32)  # nearest the integer itself
                if not round_:
                    raise self.refusal(row, _zal.REAL_ROUNDED, str(array[row]), float(held[0]))
                self.held = held
                self.given = array[self.rows]
                wide[self.rows] = held
        self.values = wide

    def refusal(self, row: int, fate: int, text: str, held: float) -> ZALError:
        return refuse(f"column {quoted(self.label)}, row {row}: "
                      + _zal.real_refusal(fate, text, held, self.accept_hint, SCALE_HINT))

    def rounding(self, library: Optional[Rounding]) -> Optional[Rounding]:
        """The column's rounding: the library's report joined with the rows rounded here; None
        when nothing was rounded."""
        if not self.rows.size:
            return library
        whole, beyond = _as_integers(self.held, self.given.dtype)
        with np.errstate(all="ignore"):
            top = np.iinfo(self.given.dtype).max
            gaps = np.where(beyond, top - self.given + 1,
                            np.where(self.given >= whole, self.given - whole, whole - self.given)).astype(np.float64)
        i = int(np.argmax(gaps))
        count = int(self.rows.size) + (library.rounded if library else 0)
        if library and library.change >= gaps[i]:
            return library._replace(label=self.label, rounded=count)
        return Rounding(label=self.label, rounded=count, row=int(self.rows[i]), value=str(self.given[i]),
                        written=_zal.format_real(float(self.held[i])), change=float(gaps[i]))


def integers(label: str, array: np.ndarray, round_: bool, axis_type: str,
             nearest: str = "round=True makes it") -> np.ndarray:
    """int32 values: whole numbers within its range (floats rounded only with round=True); a
    refused fraction is shown with ``nearest`` and the whole number it would round to."""
    if array.dtype.kind in "iub":
        if array.dtype.itemsize >= 4 and not (array.dtype == np.int32):
            outside = (array < INT32_MIN) | (array > INT32_MAX)
            if outside.any():
                row = _first(outside)
                raise refuse(f"column {quoted(label)}, row {row}: {_shown(array[row])} does not fit a 32-bit "
                             f"integer ({axis_type} axis)")
        return np.ascontiguousarray(array, dtype=np.int32)
    with np.errstate(all="ignore"):
        whole = np.rint(array)
        missing = ~np.isfinite(array)
        if missing.any():
            row = _first(missing)
            raise refuse(f"column {quoted(label)}, row {row}: {_shown(array[row])} cannot be held on "
                         f"{_article(axis_type)} {axis_type} axis")
        outside = (whole < INT32_MIN) | (whole > INT32_MAX)
        if outside.any():
            row = _first(outside)
            raise refuse(f"column {quoted(label)}, row {row}: {_shown(array[row])} does not fit a 32-bit "
                         f"integer ({axis_type} axis)")
        if not round_:
            fraction = whole != array
            if fraction.any():
                row = _first(fraction)
                raise refuse(f"column {quoted(label)}, row {row}: {_shown(array[row])} is not a whole number "
                             f"({axis_type} axis; {nearest} {int(whole[row])})")
    return whole.astype(np.int32)


def bin_ids(label: str, array: np.ndarray, round_: bool, axis: Axis, axis_type: str) -> np.ndarray:
    """Bin ids from bin centres: each value must be the centre of its nearest bin (ZALBinCentre),
    but for what float32 arithmetic makes of zero + b * step: the float32 zero and step lie up
    to 2**-24 of themselves from the numbers meant, and the centre is rounded to float32 once
    more, so a value within four times that of the centre is on it."""
    zero = float(np.float32(axis.zero))
    step = float(np.float32(axis.step))
    if not step > 0:
        raise refuse(f"axis {quoted(label)}: the step size {axis.step!r} is not positive")
    given = array.astype(np.float64)
    with np.errstate(all="ignore"):
        ids = integers(label, (given - zero) / step, True, axis_type)
        nearest = _zal.bin_centres(ids, zero, step).astype(np.float64)
        slack = (np.abs(ids * step) + abs(zero) + np.abs(nearest)) * 2.0**-22
        on_bin = np.abs(nearest - given) <= slack
    if not round_ and not on_bin.all():
        row = _first(~on_bin)
        raise refuse(f"column {quoted(label)}, row {row}: {_shown(array[row])} is no bin centre; the "
                     f"nearest is {_zal.format_real(float(nearest[row]))}, bin {int(ids[row])} (round=True takes it)")
    return ids


def prepare(columns: Mapping[str, Any], axes: AxesArg, round_: bool,
            bins: str) -> tuple[list[ColumnSpec], list[Reals]]:
    """The column descriptions that _zal.build takes, and the Real columns."""
    if not isinstance(columns, Mapping):
        raise TypeError("columns is a mapping of label to values")
    if bins not in ("ids", "centres"):
        raise ValueError(f"bins is 'ids' or 'centres', not {bins!r}")
    given = axes_by_label(axes)
    unknown = [label for label in given if label not in columns]
    if unknown:
        raise ValueError(f"axes names columns that are not there: {', '.join(map(repr, unknown))}")
    declared = []
    real_columns = []
    for label, values in columns.items():
        if not isinstance(label, str):
            raise TypeError(f"column labels are str, not {type(label).__name__}")
        array, missing = as_column(label, values)
        axis = given.get(label) or Axis(label)
        axis_type = type_name(axis.type) if axis.type else infer_type(array)
        if axis_type not in BUILDABLE:
            raise ValueError(f"axis {label!r}: a data set cannot be built with {axis_type} axes")
        if missing is not None and axis_type != "Real":
            raise missing_refusal(label, missing, axis_type)
        if axis_type == "Real":
            real_columns.append(Reals(label, array, round_, missing))
            data = real_columns[-1].values
        elif axis_type in BINNED and bins == "centres" and array.dtype.kind == "f":
            data = bin_ids(label, array, round_, axis.replace(type=axis_type), axis_type)
        else:
            data = integers(label, array, round_, axis_type)
        binned = axis_type in BINNED
        declared.append(ColumnSpec(label=label, class_label=axis.class_label, type_id=TYPE_IDS[axis_type],
                                periodic=axis.periodic, uniform=axis.uniform or binned, range=axis.range,
                                box=axis.box, zero=float(axis.zero or 0.0) if binned else 0.0,
                                step=float(axis.step if axis.step is not None else 1.0) if binned else 1.0,
                                values=data))
    return declared, real_columns


def build(columns: Mapping[str, Any], axes: AxesArg, context: ContextArg, round_: bool,
          bins: str) -> "_zal.Core":
    """The data set; with ``round_``, one UserWarning for each Real column that was rounded."""
    declared, real_columns = prepare(columns, axes, round_, bins)
    core, reported = _zal.build(declared, context_pairs(context), round_, ACCEPT_HINT, SCALE_HINT)
    by_label = {r.label: r for r in reported}
    for column in real_columns:
        rounding = column.rounding(by_label.get(column.label))
        if rounding is not None:
            count = rounding.rounded
            warnings.warn(f"column {quoted(rounding.label)}: {count} value{'s' if count != 1 else ''} rounded "
                          f"to what a Real holds; the largest change: row {rounding.row}, {rounding.value} became "
                          f"{rounding.written}", UserWarning, stacklevel=3)
    return core


def frame_columns(frame: Any) -> dict[str, Any]:
    """A pandas DataFrame's columns as numpy arrays (masked where pandas has missing values),
    without copies where pandas allows."""
    if not frame.columns.is_unique:
        raise ValueError("the DataFrame's column names repeat; each column becomes one axis")
    out: dict[str, Any] = {}
    for name in frame.columns:
        label = name if isinstance(name, str) else str(name)
        if label in out:
            raise ValueError(f"two columns are both named {label!r}")
        out[label] = series_values(frame[name])
    return out


def series_values(series: Any) -> np.ndarray:
    dtype = series.dtype
    numpy_dtype: Optional[np.dtype] = getattr(dtype, "numpy_dtype", None)
    if isinstance(dtype, np.dtype) or numpy_dtype is None:
        return series.to_numpy()
    # A pandas extension type (Int64, Float32, boolean ...): its missing values are masked, as
    # a masked array's are (not-a-number on a Real axis, refused elsewhere).
    missing = series.isna().to_numpy(dtype=bool)
    values = series.to_numpy(dtype=numpy_dtype, na_value=numpy_dtype.type(0))
    return np.ma.masked_array(values, mask=missing) if missing.any() else values
