"""One axis of a data set: read from a file, or described to build one."""

from __future__ import annotations

import dataclasses
import numbers
from dataclasses import dataclass, field
from typing import Any, Mapping, Optional, Tuple

import numpy as np

from . import _zal

Number = float

# The types a data set can be built with, as the format names them, and their ids.
BUILDABLE = ("Integer", "Real", "Quantized", "Sampled")
BINNED = ("Quantized", "Sampled")
TYPE_IDS = {name: _zal.type_id(name) for name in BUILDABLE}


def type_name(name: str) -> str:
    """The format's name of a value type given in any letter case, as the library's vocabulary
    matches it (ZALAxisType, ZALAxisTypeLabel)."""
    if not isinstance(name, str):
        raise TypeError(f"an axis type is a str, not {type(name).__name__}")
    known = _zal.type_label(_zal.type_id(name))
    if known is None:
        raise ValueError(f"unknown axis type {name!r}: one of {', '.join(BUILDABLE)}")
    return known


def _pair(value: Any, what: str) -> Optional[Tuple[Number, Number]]:
    if value is None:
        return None
    try:
        low, high = value
    except (TypeError, ValueError):
        raise ValueError(f"{what} is a pair (min, max), not {value!r}") from None
    ends = []
    for end in (low, high):
        if isinstance(end, bool) or not isinstance(end, numbers.Real):
            raise TypeError(f"{what} holds numbers, not {end!r}")
        ends.append(int(end) if isinstance(end, numbers.Integral) else float(end))
    return (ends[0], ends[1])


def _shown(value: Any) -> str:
    """A field's value for Axis.__repr__: floats that are float32 values in the library's exact
    form, tuples of them alike, anything else by its repr."""
    if isinstance(value, tuple):
        return "(" + ", ".join(_shown(v) for v in value) + ")"
    if isinstance(value, float):
        with np.errstate(over="ignore"):
            if np.isnan(value) or float(np.float32(value)) == value:
                return _zal.format_exact(value)
    return repr(value)


@dataclass(frozen=True)
class Axis:
    """An axis: its label, class, value type, modifiers, range and bounding box.

    Data sets give their axes as ``Axis`` objects (``ds.axes``); to build a data set, an ``Axis``
    describes a column explicitly. When building, a ``type`` of None is inferred from the values
    (integers: ``"Integer"``, else ``"Real"``), and a ``range`` or ``box`` of None is fitted to
    them; one that is given is checked against them.

    Attributes:
        label: the axis label (at most 63 bytes, no whitespace, ``#`` or ``[],=():`` beside
            other characters).
        class_label: the class of the axis, ``"Scalar"`` unless said.
        type: ``"Integer"``, ``"Real"``, ``"Quantized"`` or ``"Sampled"`` (``"Enumerated"`` only
            in files); any letter case is taken. Real values are float32; the others int32 (bin
            ids on the binned types ``Quantized`` and ``Sampled``).
        periodic: the ``Periodic`` modifier.
        uniform: the ``Uniform`` modifier, always set on binned axes.
        range: the declared ``(min, max)``; bin ids on binned axes.
        box: the bounding box ``(BBmin, BBmax)`` within which the values lie.
        zero: binned axes: the centre of bin 0 (0.0 unless given).
        step: binned axes: the width of a bin (1.0 unless given); bin ``b`` is centred at
            ``zero + b * step``.
        extent: the continuous extent the axis covers, as the reader derives it (the range; on
            binned axes from the lower edge of the first bin to the upper edge of the last).
            Read-only information: not used when building, not compared.
        cell_radius: half the distance between neighbouring values (0.5 on Integer axes, 0 on
            Real ones, half a step on binned ones). Read-only information like ``extent``.
    """

    label: str
    class_label: str = "Scalar"
    type: Optional[str] = None
    periodic: bool = False
    uniform: bool = False
    range: Optional[Tuple[Number, Number]] = None
    box: Optional[Tuple[Number, Number]] = None
    zero: Optional[float] = None
    step: Optional[float] = None
    extent: Optional[Tuple[float, float]] = field(default=None, compare=False)
    cell_radius: Optional[float] = field(default=None, compare=False)

    def __post_init__(self) -> None:
        set_ = object.__setattr__
        if not isinstance(self.label, str):
            raise TypeError(f"an axis label is a str, not {type(self.label).__name__}")
        if not isinstance(self.class_label, str):
            raise TypeError(f"a class label is a str, not {type(self.class_label).__name__}")
        if self.type is not None:
            set_(self, "type", type_name(self.type))
        set_(self, "periodic", bool(self.periodic))
        set_(self, "range", _pair(self.range, f"the range of axis {self.label!r}"))
        set_(self, "box", _pair(self.box, f"the box of axis {self.label!r}"))
        if self.binned:
            set_(self, "uniform", True)
            set_(self, "zero", 0.0 if self.zero is None else float(self.zero))
            set_(self, "step", 1.0 if self.step is None else float(self.step))
        else:
            set_(self, "uniform", bool(self.uniform))
            if self.zero is not None or self.step is not None:
                raise ValueError(f"axis {self.label!r}: zero and step belong to binned axes (Quantized, Sampled)")

    def __repr__(self) -> str:
        """The fields as the dataclass shows them, but numbers as a file shows them: a float
        that a float32 holds exactly (every number read from a file) is written by the library's
        shortest exact form (ZALFormatExact): 7.3672, not 7.367221832275391."""
        shown = ", ".join(f"{f.name}={_shown(getattr(self, f.name))}" for f in dataclasses.fields(self))
        return f"{type(self).__name__}({shown})"

    @property
    def binned(self) -> bool:
        """True for Quantized and Sampled axes, whose values are bin ids."""
        return self.type in BINNED

    @property
    def modifiers(self) -> str:
        """The modifiers as the format writes them (ZALAxisTypeModifierLabel): ``"(Periodic,Uniform)"``,
        ``"(Uniform)"``, or ``""``."""
        return _zal.modifier_label(self.periodic, self.uniform)

    def replace(self, **changes: Any) -> "Axis":
        """A copy with some fields changed, e.g. ``axis.replace(box=None)`` to fit the box anew."""
        return dataclasses.replace(self, **changes)

    def to_dict(self) -> dict[str, Any]:
        """The fields as a plain dict (as ``DataFrame.attrs`` keeps them)."""
        return dataclasses.asdict(self)

    @classmethod
    def from_dict(cls, fields: Mapping[str, Any]) -> "Axis":
        """An axis from ``to_dict()``'s fields."""
        names = {f.name for f in dataclasses.fields(cls)}
        unknown = set(fields) - names
        if unknown:
            raise ValueError(f"unknown axis fields: {', '.join(sorted(unknown))}")
        return cls(**fields)
