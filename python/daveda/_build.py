"""Columns to a data set: types inferred, values held exactly or refused.

A Real value is held as a float32 and written with four decimals. A value that would not read
back as it was given, beyond that rounding (half a unit in the fourth decimal), is refused naming
the column, the row, the value and what it would become, unless ``round=True``. Integer, Quantized
and Sampled values are int32: whole numbers within its range. Overflow (a Real beyond float32, an
integer beyond int32) is refused even with ``round=True``.
"""

from __future__ import annotations

from typing import Any, Iterable, Mapping, Optional, Sequence, Tuple, Union

import numpy as np

from . import _zal
from ._axis import BINNED, BUILDABLE, TYPE_IDS, Axis, type_name
from ._errors import ZALError

AxesArg = Union[None, Sequence[Axis], Mapping[str, Union[Axis, str]]]
ContextArg = Union[None, Mapping[str, str], Iterable[Tuple[str, str]]]

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1
# Half a unit of the fourth decimal, which the writer rounds to, with room for the arithmetic.
HALF_UNIT = 0.5 + 1e-9


def refuse(text: str) -> ZALError:
    return ZALError(f"zal: {text}", "value")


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
        if not isinstance(name, str) or not isinstance(value, str):
            raise TypeError(f"context names and values are str: {name!r} = {value!r}")
        pairs.append((name, value))
    return pairs


def as_column(label: str, values: Any) -> np.ndarray:
    array = np.asarray(values)
    if array.ndim != 1:
        raise ValueError(f"column {label!r} must be one-dimensional, not of shape {array.shape}")
    if array.dtype.kind not in "iubf":
        raise TypeError(f"column {label!r} holds {array.dtype} values: an axis holds numbers")
    return array


def infer_type(array: np.ndarray) -> str:
    """Integers (and booleans) make an Integer axis, anything else a Real one."""
    return "Integer" if array.dtype.kind in "iub" else "Real"


def _first(bad: np.ndarray) -> int:
    return int(np.flatnonzero(bad)[0])


def _shown(value: Any) -> str:
    return repr(value.item()) if isinstance(value, np.generic) else repr(value)


def _change(given: np.ndarray, held: np.ndarray) -> np.ndarray:
    """How far each value, held as a float32 and written with four decimals, lies from the value
    given, in units of the fourth decimal; 0 where that is the format's own rounding: half a unit,
    and where the float resolves the fourth decimal, half of its spacing by which it may lie
    across a rounding midpoint (as ``zal from-csv`` judges cells)."""
    wide = held.astype(np.float64)
    scaled = wide * 1e4  # exact: 24 bits times 625 * 16
    written = np.rint(scaled)  # the writer rounds ties to even
    units = np.abs((written - scaled) + (wide - given) * 1e4)  # wide - given is exact
    slack = 1e-9 + np.abs(given) * 1e-11
    spacing = (np.nextafter(np.abs(held), np.float32(np.inf)) - np.abs(held)).astype(np.float64) * 1e4
    fine = (units <= 0.5 + slack) | ((spacing < 1) & (units <= 0.5 + spacing / 2 + slack))
    return np.where(fine, 0.0, units)


def reals(label: str, array: np.ndarray, round_: bool) -> np.ndarray:
    """float32 values that write and read back as given, beyond the writer's rounding."""
    if array.dtype in (np.float32, np.float16):
        return np.ascontiguousarray(array, dtype=np.float32)  # held as given
    with np.errstate(all="ignore"):
        held = array.astype(np.float32)
        if array.dtype.kind in "iub":
            wide = held.astype(np.float64)
            fits = np.isfinite(wide) & (np.abs(wide) < 2.0**63)
            exact = fits & (np.where(fits, wide, 0).astype(np.int64) == array.astype(np.int64))
            if array.dtype == np.uint64:
                exact &= array <= np.uint64(2**63 - 1)
            overflow = ~np.isfinite(wide)
        else:
            given = array.astype(np.float64, copy=False)
            wide = held.astype(np.float64)
            exact = (_change(given, held) == 0) | np.isnan(given) | (np.isinf(given) & (wide == given))
            overflow = np.isfinite(given) & ~np.isfinite(wide)
    if overflow.any():
        row = _first(overflow)
        raise refuse(f"column {label!r}, row {row}: {_shown(array[row])} is too large for a Real axis "
                     f"(it would become {_zal.format_real(float(held[row]))})")
    if not round_ and not exact.all():
        row = _first(~exact)
        raise refuse(f"column {label!r}, row {row}: {_shown(array[row])} would become "
                     f"{_zal.format_real(float(held[row]))} (round=True accepts such changes)")
    return held


def integers(label: str, array: np.ndarray, round_: bool, axis_type: str) -> np.ndarray:
    """int32 values: whole numbers within its range (floats rounded only with round=True)."""
    if array.dtype.kind in "iub":
        if array.dtype.itemsize >= 4 and not (array.dtype == np.int32):
            outside = (array < INT32_MIN) | (array > INT32_MAX)
            if outside.any():
                row = _first(outside)
                raise refuse(f"column {label!r}, row {row}: {_shown(array[row])} does not fit a 32-bit "
                             f"integer ({axis_type} axis)")
        return np.ascontiguousarray(array, dtype=np.int32)
    with np.errstate(all="ignore"):
        whole = np.rint(array)
        missing = ~np.isfinite(array)
        if missing.any():
            row = _first(missing)
            raise refuse(f"column {label!r}, row {row}: {_shown(array[row])} cannot be held on an "
                         f"{axis_type} axis")
        outside = (whole < INT32_MIN) | (whole > INT32_MAX)
        if outside.any():
            row = _first(outside)
            raise refuse(f"column {label!r}, row {row}: {_shown(array[row])} does not fit a 32-bit "
                         f"integer ({axis_type} axis)")
        if not round_:
            fraction = whole != array
            if fraction.any():
                row = _first(fraction)
                raise refuse(f"column {label!r}, row {row}: {_shown(array[row])} is not a whole number "
                             f"({axis_type} axis; round=True makes it {int(whole[row])})")
    return whole.astype(np.int32)


def bin_ids(label: str, array: np.ndarray, round_: bool, axis: Axis, axis_type: str) -> np.ndarray:
    """Bin ids from bin centres: each centre must be one of zero + b * step."""
    zero = float(np.float32(axis.zero))
    step = float(np.float32(axis.step))
    if not step > 0:
        raise refuse(f"axis {label!r}: the step size {axis.step!r} is not positive")
    centres = array.astype(np.float64)
    with np.errstate(all="ignore"):
        ids = integers(label, (centres - zero) / step, True, axis_type).astype(np.float64)
        nearest = (ids * step + zero).astype(np.float32).astype(np.float64)
        on_bin = np.abs(nearest - centres) <= HALF_UNIT * 1e-4 + np.abs(centres) * 2.0**-22
    if not round_ and not on_bin.all():
        row = _first(~on_bin)
        raise refuse(f"column {label!r}, row {row}: {_shown(array[row])} is no bin centre; the "
                     f"nearest is {_zal.format_real(float(nearest[row]))}, bin {int(ids[row])} (round=True takes it)")
    return ids.astype(np.int32)


def prepare(columns: Mapping[str, Any], axes: AxesArg, round_: bool, bins: str) -> list[tuple]:
    """The column descriptions that _zal.build takes."""
    if not isinstance(columns, Mapping):
        raise TypeError("columns is a mapping of label to values")
    if bins not in ("ids", "centres"):
        raise ValueError(f"bins is 'ids' or 'centres', not {bins!r}")
    given = axes_by_label(axes)
    missing = [label for label in given if label not in columns]
    if missing:
        raise ValueError(f"axes names columns that are not there: {', '.join(map(repr, missing))}")
    specs = []
    for label, values in columns.items():
        if not isinstance(label, str):
            raise TypeError(f"column labels are str, not {type(label).__name__}")
        array = as_column(label, values)
        axis = given.get(label) or Axis(label)
        axis_type = type_name(axis.type) if axis.type else infer_type(array)
        if axis_type not in BUILDABLE:
            raise ValueError(f"axis {label!r}: a data set cannot be built with {axis_type} axes")
        if axis_type == "Real":
            data = reals(label, array, round_)
        elif axis_type in BINNED and bins == "centres" and array.dtype.kind == "f":
            data = bin_ids(label, array, round_, axis.replace(type=axis_type), axis_type)
        else:
            data = integers(label, array, round_, axis_type)
        binned = axis_type in BINNED
        specs.append((label, axis.class_label, TYPE_IDS[axis_type], axis.periodic, axis.uniform or binned,
                      axis.range, axis.box, float(axis.zero or 0.0) if binned else 0.0,
                      float(axis.step if axis.step is not None else 1.0) if binned else 1.0, data))
    return specs


def build(columns: Mapping[str, Any], axes: AxesArg, context: ContextArg, round_: bool,
          bins: str) -> "_zal.Core":
    return _zal.build(prepare(columns, axes, round_, bins), context_pairs(context))


def frame_columns(frame: Any) -> dict[str, np.ndarray]:
    """A pandas DataFrame's columns as numpy arrays, without copies where pandas allows."""
    if not frame.columns.is_unique:
        raise ValueError("the DataFrame's column names repeat; each column becomes one axis")
    out: dict[str, np.ndarray] = {}
    for name in frame.columns:
        label = name if isinstance(name, str) else str(name)
        if label in out:
            raise ValueError(f"two columns are both named {label!r}")
        out[label] = series_values(label, frame[name])
    return out


def series_values(label: str, series: Any) -> np.ndarray:
    dtype = series.dtype
    numpy_dtype: Optional[np.dtype] = getattr(dtype, "numpy_dtype", None)
    if isinstance(dtype, np.dtype) or numpy_dtype is None:
        return series.to_numpy()
    # A pandas extension type (Int64, Float32, boolean ...): missing values are NaN on a
    # floating column and refused elsewhere.
    if numpy_dtype.kind == "f":
        return series.to_numpy(dtype=numpy_dtype, na_value=np.nan)
    if series.isna().any():
        row = int(np.flatnonzero(series.isna().to_numpy())[0])
        raise refuse(f"column {label!r}, row {row}: a missing value cannot be held on an integer axis")
    return series.to_numpy(dtype=numpy_dtype)
