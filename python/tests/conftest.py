"""Shared fixtures: the sample files, the C interface's view of a file, small data sets."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

import daveda

HERE = Path(__file__).resolve().parent
EXAMPLES = Path(os.environ.get("DAVEDA_EXAMPLES", HERE.parents[1] / "examples"))
SAMPLES = sorted(p for p in EXAMPLES.glob("*.zal") if p.name != "broken.zal") + [HERE.parents[1] / "tests" / "data" / "all_types.zal"]


@pytest.fixture
def cells() -> daveda.DataSet:
    return daveda.read(EXAMPLES / "cells.zal")


def c_view(path: Path) -> dict:
    """What the C interface reads from a file (python/tests/c_view.c)."""
    program = os.environ.get("DAVEDA_C_VIEW")
    if not program:
        pytest.skip("DAVEDA_C_VIEW names no c_view program (CTest sets it)")
    lines = subprocess.run([program, str(path)], check=True, capture_output=True, text=True).stdout.splitlines()
    view: dict = {"axes": [], "context": [], "raw": [], "flat": []}
    for line in lines:
        word, _, rest = line.partition(" ")
        fields = rest.split(" ")
        if word == "version":
            view["version"] = float(rest)
        elif word == "shape":
            view["points"], view["dimensions"] = int(fields[0]), int(fields[1])
        elif word == "axis":
            view["axes"].append(fields)
        elif word == "context":
            view["context"].append((fields[0], fields[1] if len(fields) > 1 else ""))
        elif word == "point":
            raw, flat = rest.split(" | ")
            view["raw"].append([float(v) for v in raw.split(" ")])
            view["flat"].append([float(v) for v in flat.split(" ")])
    return view


def zal_text(axes: str, rows: str, context: str = "", records: int | None = None) -> bytes:
    """A small file: axis lines, data rows, optional context lines."""
    count = len(rows.strip().splitlines()) if records is None else records
    return (f"ZAL 1.0\nLayout\n Dimensions={len(axes.strip().splitlines())}\n{axes}\n End Dimensions\n"
            f" Context\n{context}\n End Context\nEnd Layout\nData ({count} Records)\n{rows}\nEnd Data\n").encode()


def same_data(a: daveda.DataSet, b: daveda.DataSet) -> None:
    """Two data sets hold the same axes, context and values (not-a-number equal to itself)."""
    assert a.axes == b.axes
    assert list(a.context.items()) == list(b.context.items())
    assert len(a) == len(b)
    for i in range(a.dimensions):
        np.testing.assert_array_equal(a[i], b[i])
