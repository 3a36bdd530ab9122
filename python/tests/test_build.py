"""Building: types inferred as from-csv infers them, values the format cannot hold refused,
explicit axes, and build -> write -> read round trips."""

from __future__ import annotations

import io
import math
import os
import warnings

import numpy as np
import pandas as pd
import pytest

import daveda
from conftest import same_data
from daveda import Axis, DataSet


@pytest.mark.parametrize("values, type_, dtype", [
    ([1, 2, 3], "Integer", np.int32),
    (np.array([1, 2], dtype=np.int64), "Integer", np.int32),
    (np.array([0, 200], dtype=np.uint8), "Integer", np.int32),
    ([True, False], "Integer", np.int32),
    ([1.0, 2.0], "Real", np.float32),
    ([1, 2.5], "Real", np.float32),
    (np.array([0.5, np.nan], dtype=np.float32), "Real", np.float32),
])
def test_types_are_inferred(values, type_, dtype):
    ds = DataSet.from_columns({"v": values})
    assert ds.axes[0].type == type_ and ds["v"].dtype == dtype
    assert ds.axes[0].class_label == "Scalar"


ACCEPT = " (round=True accepts such changes)"
ZEROED = ": a Real keeps four decimals (multiply the column by a power of ten first)"
INFINITE = "inf is infinite: a Real column takes finite numbers or not-a-number"


def rounded(count, row, value, became, label="x"):
    return (f"column '{label}': {count} value{'s' if count > 1 else ''} rounded to what a Real holds; "
            f"the largest change: row {row}, {value} became {became}")


def from_frame(columns, **options):
    return DataSet.from_pandas(pd.DataFrame(columns), **options)


# values; the refusal without round=True ("" when built); with it, the refusal or the warning.
SMALL_VALUES = [
    ([0.5, 0.12345, 12.345678, -45.0625, float("nan")], "", ""),
    ([0.5, 0.000149], "row 1: 0.000149 would become 0.0001" + ACCEPT, rounded(1, 1, "0.000149", "0.0001")),
    ([0.5, 0.0123456], "row 1: 0.0123456 would become 0.0123" + ACCEPT, rounded(1, 1, "0.0123456", "0.0123")),
    ([0.5, 0.000149, 0.0123456, 0.00016], "row 1: 0.000149 would become 0.0001" + ACCEPT,
     rounded(3, 1, "0.000149", "0.0001")),
    ([5400123.891], "row 0: 5400123.891 would become 5400124.0000" + ACCEPT,
     rounded(1, 0, "5400123.891", "5400124.0000")),
    (np.array([5400123.891], dtype=np.float32), "", ""),  # a float32 5400124, held as given
    ([0.5, 3.2e-6], "row 1: 3.2e-06 would become 0.0000" + ZEROED, "row 1: 3.2e-06 would become 0.0000" + ZEROED),
    (np.array([3.2e-6], dtype=np.float32), "row 0: 3.2e-06 would become 0.0000" + ZEROED,
     "row 0: 3.2e-06 would become 0.0000" + ZEROED),
    ([0.000012, -1e-30], "row 0: 1.2e-05 would become 0.0000" + ZEROED, "row 0: 1.2e-05 would become 0.0000" + ZEROED),
    ([0.5, np.inf], "row 1: " + INFINITE, "row 1: " + INFINITE),
    ([-np.inf], "row 0: -" + INFINITE, "row 0: -" + INFINITE),
    ([1.0, 1e300], "row 1: 1e+300 is beyond the largest Real (about 3.4e38)",
     "row 1: 1e+300 is beyond the largest Real (about 3.4e38)"),
]


@pytest.mark.parametrize("make", [DataSet.from_columns, from_frame], ids=["columns", "pandas"])
@pytest.mark.parametrize("values, plain, with_round", SMALL_VALUES,
                         ids=[", ".join(map(str, np.asarray(case[0]))) for case in SMALL_VALUES])
def test_reals_are_kept_as_given_rounded_on_request_or_refused(make, values, plain, with_round):
    for round_, expected in ((False, plain), (True, with_round)):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            if expected and not expected.startswith("column 'x': "):
                with pytest.raises(daveda.ZALError) as refused:
                    make({"x": values}, round=round_)
                assert refused.value.message == "column 'x', " + expected and refused.value.kind == "value"
                continue
            ds = make({"x": values}, round=round_)
        assert [str(w.message) for w in caught if w.category is UserWarning] == ([expected] if expected else [])
        assert list(ds["x"]) == pytest.approx(list(np.asarray(values, dtype=np.float32)), nan_ok=True)


def test_round_true_warns_once_for_each_rounded_column():
    with pytest.warns(UserWarning) as caught:
        DataSet.from_columns({"a": [0.0123456, 0.000149], "b": [0.5, 0.25], "c": [0.00123, 1.0]}, round=True)
    assert [str(w.message) for w in caught] == [rounded(2, 1, "0.000149", "0.0001", "a"),
                                                rounded(1, 0, "0.00123", "0.0012", "c")]


def test_integers_made_real_are_not_changed_unseen_by_float64():
    # 2**53 + 1 has no float64; 2**53 + 2**29 + 1 none either, and is 2**29 - 1 from its float32.
    big = np.array([2**30 + 33, 2**53 + 2**29 + 1, 2**53], dtype=np.int64)
    with pytest.raises(daveda.ZALError) as refused:
        DataSet.from_columns({"x": big}, axes={"x": "Real"})
    assert refused.value.message == ("column 'x', row 1: 9007199791611905 would become "
                                     "9007200328482816.0000" + ACCEPT)
    with pytest.warns(UserWarning) as caught:
        ds = DataSet.from_columns({"x": big}, axes={"x": "Real"}, round=True)
    assert [str(w.message) for w in caught] == [rounded(2, 1, "9007199791611905", "9007200328482816.0000")]
    assert list(ds["x"]) == [np.float32(2**30), np.float32(2**53 + 2**30), np.float32(2**53)]
    with pytest.warns(UserWarning) as caught:
        DataSet.from_columns({"x": np.array([2**64 - 1], dtype=np.uint64)}, axes={"x": "Real"}, round=True)
    assert [str(w.message) for w in caught] == [rounded(1, 0, "18446744073709551615", "18446744073709551616.0000")]


@pytest.mark.skipif(np.finfo(np.longdouble).maxexp <= np.finfo(np.float64).maxexp, reason="no wider float here")
@pytest.mark.parametrize("value, message", [
    ("1e-400", "row 0: 1e-400 would become 0.0000" + ZEROED),
    ("-1e400", "row 0: -1e+400 is beyond the largest Real (about 3.4e38)"),
])
def test_wider_floats_lost_by_float64_are_refused(value, message):
    with pytest.raises(daveda.ZALError) as refused:
        DataSet.from_columns({"x": np.array([value], dtype=np.longdouble)}, round=True)
    assert refused.value.message == "column 'x', " + message


@pytest.mark.parametrize("columns, axes, message", [
    ({"n": np.array([1, 2147483648])}, None, "row 1: 2147483648 does not fit a 32-bit integer"),
    ({"n": [1.5]}, [Axis("n", type="Integer")], "row 0: 1.5 is not a whole number"),
    ({"n": [float("nan")]}, [Axis("n", type="Integer")], "row 0: nan cannot be held on an Integer axis"),
    ({"x": [16777217]}, [Axis("x", type="Real")], "row 0: 16777217 would become 16777216.0000"),
    ({"a": [5.0, 12.0]}, [Axis("a", type="Quantized", zero=5, step=10)], "row 1: 12.0 is no bin centre"),
    ({"a": [5.00004]}, [Axis("a", type="Quantized", zero=5, step=10)], "row 0: 5.00004 is no bin centre"),
])
def test_values_that_do_not_fit_name_column_row_and_value(columns, axes, message):
    with pytest.raises(daveda.ZALError) as caught:
        DataSet.from_columns(columns, axes, bins="centres")
    assert message in caught.value.message and caught.value.kind == "value"


def test_bin_centres_made_in_float64_find_their_bins():
    # Bin 3's float32 centre is -7.5e-9 where float64 makes 5.6e-17 of -0.3 + 3 * 0.1.
    centres = [-0.3 + b * 0.1 for b in range(40)]
    ds = DataSet.from_columns({"a": centres}, [Axis("a", type="Quantized", zero=-0.3, step=0.1)], bins="centres")
    assert list(ds["a"]) == list(range(40))


def test_round_true_rounds_but_never_overflows():
    ds = DataSet.from_columns({"n": [1.5, 2.4], "a": [5.0, 12.0]},
                              axes={"n": "Integer", "a": Axis("a", type="Sampled", zero=5, step=10)},
                              round=True, bins="centres")
    assert list(ds["n"]) == [2, 2] and list(ds["a"]) == [0, 1]
    with pytest.raises(daveda.ZALError):
        DataSet.from_columns({"x": [1e300]}, round=True)


def test_explicit_axes_give_class_type_modifiers_range_and_box():
    ds = DataSet.from_columns(
        {"phi": np.array([-170.5, 10.25], dtype=np.float32), "n": [3, 9], "angle": [0, 17]},
        axes=[Axis("phi", "Orientation", "real", periodic=True, range=(-180, 180)),
              Axis("n", "Intensity", uniform=True, range=(0, 4095), box=(1, 10)),
              Axis("angle", "Orientation", "Quantized", zero=5.0, step=10.0)],
        context={"instrument": "scope-3", "run": "7"})
    phi, n, angle = ds.axes
    assert (phi.type, phi.modifiers, phi.range, phi.box) == ("Real", "(Periodic)", (-180.0, 180.0), (-170.5, 10.25))
    assert (n.type, n.modifiers, n.range, n.box, n.cell_radius) == ("Integer", "(Uniform)", (0, 4095), (1, 10), 0.5)
    assert (angle.modifiers, angle.range, angle.extent, angle.cell_radius) == ("(Uniform)", (0, 17), (0.0, 180.0), 5.0)
    assert list(ds.context.items()) == [("instrument", "scope-3"), ("run", "7")]


MASKED = np.ma.masked_array

# columns, axes; the values held (nan where masked), or the refusal naming column and row.
MISSING_VALUES = {
    "floats": ({"x": MASKED([0.5, 99.0, 1.5], mask=[0, 1, 0])}, None, [0.5, np.nan, 1.5]),
    "under the mask, values that would be refused": (
        {"x": MASKED([np.inf, 0.25, 1e300, 3.2e-6], mask=[1, 0, 1, 1])}, None, [np.nan, 0.25, np.nan, np.nan]),
    "float32": ({"x": MASKED(np.array([3e-6, 2.5], dtype=np.float32), mask=[1, 0])}, None, [np.nan, 2.5]),
    "integers on a Real axis": ({"x": MASKED(np.array([2**62 + 1, 7]), mask=[1, 0])}, {"x": "Real"},
                                [np.nan, 7.0]),
    "nothing masked": ({"n": MASKED([4, 5], mask=False)}, None, [4, 5]),
    "integers": ({"n": MASKED([4, 5, 6], mask=[0, 0, 1])}, None,
                 "column 'n', row 2: a missing value cannot be held on an Integer axis"),
    "floats on an Integer axis": ({"n": MASKED([4.0, 5.0], mask=[1, 1])}, {"n": "Integer"},
                                  "column 'n', row 0: a missing value cannot be held on an Integer axis"),
    "bin centres": ({"a": MASKED([5.0, 15.0], mask=[0, 1])},
                    [Axis("a", type="Quantized", zero=5, step=10)],
                    "column 'a', row 1: a missing value cannot be held on a Quantized axis"),
    "a label shown escaped": ({"a\nb": MASKED([1, 2], mask=[0, 1])}, None,
                              "column 'a\\nb', row 1: a missing value cannot be held on an Integer axis"),
    "pandas, integers on a Real axis": (pd.DataFrame({"x": pd.array([None, 3], dtype="Int64")}), {"x": "Real"},
                                        [np.nan, 3.0]),
    "pandas, integers": (pd.DataFrame({"n": pd.array([1, None], dtype="Int64")}), None,
                         "column 'n', row 1: a missing value cannot be held on an Integer axis"),
    "pandas, floats on a Sampled axis": (
        pd.DataFrame({"s": pd.array([0.0, None], dtype="Float64")}), [Axis("s", type="Sampled", step=0.5)],
        "column 's', row 1: a missing value cannot be held on a Sampled axis"),
}


@pytest.mark.parametrize("case", MISSING_VALUES)
def test_masked_and_missing_values_are_nan_on_real_axes_and_refused_elsewhere(case):
    columns, axes, expected = MISSING_VALUES[case]
    make = DataSet.from_pandas if isinstance(columns, pd.DataFrame) else DataSet.from_columns
    if isinstance(expected, str):
        with pytest.raises(daveda.ZALError) as refused:
            make(columns, axes, bins="centres")
        assert (refused.value.message, refused.value.kind) == (expected, "value")
        return
    ds = make(columns, axes, bins="centres")
    np.testing.assert_array_equal(ds[0], np.array(expected, dtype=ds[0].dtype))
    if ds.axes[0].type == "Real":
        finite = [v for v in expected if not np.isnan(v)]
        assert ds.axes[0].box == (min(finite), max(finite))  # fitted to the values left


@pytest.mark.parametrize("columns, axes, error, piece", [
    ({}, None, daveda.ZALError, "at least one axis"),
    ({"a": [1, 2], "b": [1]}, None, daveda.ZALError, "not as long as the first"),
    ({"a b": [1]}, None, daveda.ZALError, "holds whitespace"),
    ({"x" * 64: [1]}, None, daveda.ZALError, "axis label"),
    ({"x": [5]}, [Axis("x", range=(0, 4))], daveda.ZALError, "outside the range"),
    ({"x": [5]}, [Axis("x", box=(6, 7))], daveda.ZALError, "bounding box"),
    ({"x": [5]}, [Axis("x", range=(9, 1))], daveda.ZALError, "inverted"),
    ({"x": [5]}, [Axis("x", type="Integer", range=(0.5, 9))], daveda.ZALError, "not a 32-bit integer"),
    ({"x": [1]}, [Axis("x", type="Quantized", step=0)], daveda.ZALError, "step size"),
    ({"x": [1]}, [Axis("y")], ValueError, "not there"),
    ({"x": ["a", "b"]}, None, TypeError, "numbers"),
    ({"x": [[1, 2]]}, None, ValueError, "one-dimensional"),
    ({"x": [1]}, [Axis("x", type="Enumerated")], ValueError, "Enumerated"),
    ({"x": [1]}, ["x"], TypeError, "Axis"),
])
def test_columns_that_make_no_data_set(columns, axes, error, piece):
    with pytest.raises(error) as caught:
        DataSet.from_columns(columns, axes)
    assert piece in str(caught.value)


@pytest.mark.parametrize("axis", [
    dict(label="x", type="Complex"), dict(label="x", zero=1.0), dict(label=3), dict(label="x", range=(1,)),
    dict(label="x", range=("a", "b")),
])
def test_axes_that_describe_nothing(axis):
    with pytest.raises((TypeError, ValueError)):
        Axis(**axis)


@pytest.fixture
def built() -> DataSet:
    rng = np.random.default_rng(3)
    return DataSet.from_columns(
        {"x": np.round(rng.uniform(-50, 50, 500), 2).astype(np.float32),
         "count": rng.integers(0, 4096, 500),
         "angle": rng.integers(0, 18, 500),
         "missing": np.where(rng.random(500) < 0.1, np.nan, 1.5)},
        axes=[Axis("x", "Position", range=(-50, 50)), Axis("angle", "Orientation", "Quantized", zero=5, step=10)],
        context={"instrument": "scope-3"})


def test_build_write_read_round_trip(built, tmp_path):
    path = tmp_path / "built.zal"
    built.write(path, "made by the tests\nsecond line")
    back = daveda.read(path)
    same_data(built, back)
    assert b"# made by the tests" in path.read_bytes()
    stream = io.BytesIO()
    built.write(stream, "made by the tests\nsecond line")
    assert stream.getvalue() == path.read_bytes()
    back.write(tmp_path / "again.zal", "made by the tests\nsecond line")
    assert (tmp_path / "again.zal").read_bytes() == path.read_bytes()
    # The extent and cell radius a read derives are the built set's already.
    assert built.axes[2].extent == (0.0, 180.0)
    assert [(a.extent, a.cell_radius) for a in built.axes] == [(a.extent, a.cell_radius) for a in back.axes]


def test_writing_replaces_a_file_whole_keeping_its_mode(built, tmp_path):
    path = tmp_path / "out.zal"
    path.write_bytes(b"old")
    os.chmod(path, 0o640)
    built.write(path)
    assert os.stat(path).st_mode & 0o777 == 0o640 and daveda.read(path)["x"][0] == built["x"][0]
    assert [p.name for p in tmp_path.iterdir()] == ["out.zal"]  # nothing left beside it


def test_a_written_set_holds_the_values_as_written(tmp_path):
    with pytest.warns(UserWarning):
        ds = DataSet.from_columns({"x": [0.000149, 0.25]}, round=True)
    ds.write(tmp_path / "x.zal")
    back = daveda.read(tmp_path / "x.zal")["x"]
    assert back[0] == np.float32(0.0001) and back[1] == np.float32(0.25) and not math.isnan(back[0])


def settable() -> DataSet:
    """Three points on a Real, an Integer and a Quantized axis, each with a box narrower than its
    range, so that a value may lie in the range and outside the box."""
    return DataSet.from_columns(
        {"r": [0.5, 1.5, 2.5], "n": [1, 2, 3], "q": [0, 1, 2]},
        [Axis("r", range=(-10, 10), box=(0, 3)), Axis("n", range=(-20, 20), box=(0, 9)),
         Axis("q", type="Quantized", range=(-1, 6), box=(0, 5), zero=5.0, step=10.0)])


SET_TAKEN = [
    ("r", [0.25, 1, 3], [0.25, 1.0, 3.0]),
    ("r", np.array([3, 0, 2], dtype=np.float32), [3.0, 0.0, 2.0]),
    ("r", np.array([1, 2, 3], dtype=np.int64), [1.0, 2.0, 3.0]),
    ("R", np.ma.masked_array([1.0, 2.0, 99.0], mask=[False, False, True]), [1.0, 2.0, np.nan]),
    ("r", [np.nan, 0, 0], [np.nan, 0.0, 0.0]),
    ("r", [3.00004, 0, 0], [np.float32(3.00004), 0.0, 0.0]),  # written 3.0000: in its box, as the writer sees it
    ("n", [0, 9, 4], [0, 9, 4]),
    ("n", [4.0, -0.0, 9.0], [4, 0, 9]),
    ("n", np.array([7, 8, 9], dtype=np.uint8), [7, 8, 9]),
    (1, [5, 5, 5], [5, 5, 5]),
    ("q", [5, 0, 3], [5, 0, 3]),  # bin ids, as ds["q"] gives them
    (-1, [4.0, 4, 4], [4, 4, 4]),
]


@pytest.mark.parametrize("axis, values, expected", SET_TAKEN)
def test_a_column_set_anew_holds_its_values_and_writes_them(axis, values, expected):
    ds = settable()
    before = {label: ds[label].copy() for label in ds}
    ds[axis] = values
    index = ds.index(axis)
    np.testing.assert_array_equal(ds[index], np.array(expected, dtype=ds[index].dtype))
    for label in ds.columns:  # the others as they were
        if ds.index(label) != index:
            np.testing.assert_array_equal(ds[label], before[label])
    out = io.BytesIO()
    ds.write(out)
    again = daveda.read(out.getvalue())
    assert again.axes == ds.axes
    np.testing.assert_array_equal(again[index], np.array(expected, dtype=ds[index].dtype).round(4))


SET_REFUSED = [
    ("r", [0.5, 3.1, 1], "record", "ZAL error: value 3.1000 of point 1 on axis 0 is outside its bounding box "
                                   "[0.0000 3.0000]"),
    ("r", [1, 1, -0.0001], "record", "ZAL error: value -0.0001 of point 2 on axis 0 is outside its bounding box "
                                     "[0.0000 3.0000]"),
    ("r", [0.000149, 1, 1], "value", "column 'r', row 0: 0.000149 would become 0.0001 (a column is set only to "
                                     "values a Real holds as given)"),
    ("r", [1, 1e-06, 1], "value", "column 'r', row 1: 1e-06 would become 0.0000: a Real keeps four decimals "
                                  "(multiply the column by a power of ten first)"),
    ("r", [1, 1, np.inf], "value", "column 'r', row 2: inf is infinite: a Real column takes finite numbers or "
                                   "not-a-number"),
    ("r", np.array([1, 2**53 + 1, 1]), "value", "column 'r', row 1: 9007199254740993 would become "
                                                "9007199254740992.0000 (a column is set only to values a Real holds "
                                                "as given)"),
    ("n", [1, 10, 2], "record", "ZAL error: value 10 of point 1 on axis 1 is outside its bounding box [0 9]"),
    ("n", [-1, 1, 2], "record", "ZAL error: value -1 of point 0 on axis 1 is outside its bounding box [0 9]"),
    ("n", [1.5, 2, 3], "value", "column 'n', row 0: 1.5 is not a whole number (Integer axis; the nearest is 2)"),
    ("n", [1, 2, 2**31], "value", "column 'n', row 2: 2147483648 does not fit a 32-bit integer (Integer axis)"),
    ("n", [1, np.nan, 2], "value", "column 'n', row 1: nan cannot be held on an Integer axis"),
    ("n", np.ma.masked_array([1, 2, 3], mask=[False, True, False]), "value",
     "column 'n', row 1: a missing value cannot be held on an Integer axis"),
    ("q", [0, 6, 0], "record", "ZAL error: value 6 of point 1 on axis 2 is outside its bounding box [0 5]"),
    ("q", [0, 2.75, 0], "value", "column 'q', row 1: 2.75 is not a whole number (Quantized axis; the nearest is 3)"),
    ("q", [0, np.nan, 0], "value", "column 'q', row 1: nan cannot be held on a Quantized axis"),
]


@pytest.mark.parametrize("axis, values, kind, message", SET_REFUSED)
def test_a_column_set_to_a_value_it_cannot_hold_is_refused_and_kept(axis, values, kind, message):
    ds = settable()
    before = [ds[i].copy() for i in range(ds.dimensions)]
    with pytest.raises(daveda.ZALError) as refused:
        ds[axis] = values
    assert (refused.value.kind, refused.value.message) == (kind, message)
    assert isinstance(refused.value, ValueError)
    for i, column in enumerate(before):
        np.testing.assert_array_equal(ds[i], column)
    ds.write(io.BytesIO())  # still whole


@pytest.mark.parametrize("axis, values, error", [
    ("r", [1, 2], ValueError),                  # one value per point
    ("n", [1, 2, 3, 4], ValueError),
    ("r", [[1, 2, 3]], ValueError),             # one dimension
    ("r", ["a", "b", "c"], TypeError),
    ("nope", [1, 2, 3], KeyError),
    (3, [1, 2, 3], IndexError),
])
def test_a_column_set_with_the_wrong_shape_or_axis_is_refused(axis, values, error):
    ds = settable()
    with pytest.raises(error) as refused:
        ds[axis] = values
    assert not isinstance(refused.value, daveda.ZALError)


def test_a_data_set_of_no_points_takes_an_empty_column():
    ds = DataSet.from_columns({"x": np.zeros(0, np.float32)})
    ds["x"] = []
    assert len(ds) == 0 and ds["x"].size == 0
