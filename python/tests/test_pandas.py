"""pandas both ways: frames with one column per axis and the metadata in attrs, and data sets
from frames, with or without that metadata."""

from __future__ import annotations

import gc

import numpy as np
import pandas as pd
import pytest

import daveda
from conftest import EXAMPLES, same_data
from daveda import Axis, DataSet


@pytest.mark.parametrize("bins, angle_dtype", [("centres", np.float32), ("ids", np.int32)])
def test_frames_have_one_column_per_axis(cells, bins, angle_dtype):
    frame = cells.to_pandas(bins=bins)
    assert list(frame.columns) == list(cells.labels) and len(frame) == len(cells)
    assert list(frame.dtypes) == [np.float32, np.float32, np.int32, angle_dtype, angle_dtype]
    expected = cells.centres("angle") if bins == "centres" else cells["angle"]
    np.testing.assert_array_equal(frame["angle"].to_numpy(), expected)
    np.testing.assert_array_equal(frame["x"].to_numpy(), cells["x"])
    assert frame.attrs["bins"] == bins and frame.attrs["version"] == 1.0
    assert list(frame.attrs["context"].items()) == list(cells.context.items())
    assert frame.attrs["axes"]["angle"] == {k: v for k, v in cells.axes[3].to_dict().items() if k != "label"}


def test_a_frame_is_a_copy_of_its_own(cells):
    frame = cells.to_pandas(bins="ids")
    for label in cells.labels:
        assert not np.shares_memory(frame[label].to_numpy(), cells[label])
    frame.loc[0, "x"] = 99.0
    assert cells["x"][0] == np.float32(-14.09)


def test_a_frame_without_a_copy_shares_the_columns(cells):
    frame = cells.to_pandas(bins="ids", copy=False)
    for label in cells.labels:
        assert np.shares_memory(frame[label].to_numpy(), cells[label])
    centres = cells.to_pandas(copy=False)
    assert not np.shares_memory(centres["angle"].to_numpy(), cells["angle"])
    np.testing.assert_array_equal(centres["x"].to_numpy(), cells["x"])
    frame.loc[0, "x"] = 99.0
    assert cells["x"][0] == np.float32(99.0)
    # The frame's columns keep the record alive once nothing else does.
    alone = daveda.read(EXAMPLES / "cells.zal").to_pandas(copy=False)
    gc.collect()
    assert alone["x"].to_numpy()[0] == np.float32(-14.09)


@pytest.mark.parametrize("bins", ["centres", "ids"])
def test_frames_come_back_as_the_data_set(cells, bins):
    same_data(DataSet.from_pandas(cells.to_pandas(bins=bins)), cells)


def test_a_filtered_frame_keeps_axes_and_context(cells, tmp_path):
    frame = cells.to_pandas()
    bright = frame[frame.intensity > 2000]
    ds = DataSet.from_pandas(bright)
    assert ds.axes == cells.axes and dict(ds.context) == dict(cells.context) and len(ds) == len(bright)
    np.testing.assert_array_equal(ds.centres("angle"), bright["angle"].to_numpy())
    ds.write(tmp_path / "bright.zal")
    same_data(daveda.read(tmp_path / "bright.zal"), ds)


def test_changed_values_outside_the_kept_box_are_refused_until_axes_say_otherwise(cells):
    frame = cells.to_pandas()
    frame["x"] = frame["x"] * 2
    with pytest.raises(daveda.ZALError, match="outside the range"):
        DataSet.from_pandas(frame)
    ds = DataSet.from_pandas(frame, axes=[Axis("x", "Position")])
    assert ds.axes[0].box == (float(frame.x.min()), float(frame.x.max()))


def test_plain_frames_infer_their_axes():
    frame = pd.DataFrame({
        "x": [0.5, 1.25, np.nan],
        "n": pd.array([1, 2, 3], dtype="Int64"),
        "f": pd.array([0.5, None, 1.0], dtype="Float64"),
        "flag": [True, False, True],
        7: np.array([1, 2, 3], dtype=np.int16),
    })
    ds = DataSet.from_pandas(frame, context={"source": "pandas"})
    assert [(a.label, a.type) for a in ds.axes] == [("x", "Real"), ("n", "Integer"), ("f", "Real"),
                                                    ("flag", "Integer"), ("7", "Integer")]
    assert np.isnan(ds["f"][1]) and list(ds["flag"]) == [1, 0, 1] and dict(ds.context) == {"source": "pandas"}


@pytest.mark.parametrize("frame, error", [
    (pd.DataFrame({"n": pd.array([1, None], dtype="Int64")}), daveda.ZALError),
    (pd.DataFrame({"s": ["a", "b"]}), TypeError),
    (pd.DataFrame({"t": pd.to_datetime(["2024-01-01"])}), TypeError),
    (pd.DataFrame([[1, 2]], columns=["a", "a"]), ValueError),
])
def test_frames_that_make_no_data_set(frame, error):
    with pytest.raises(error):
        DataSet.from_pandas(frame)
