"""Reading: the samples as the C interface reads them, every kind of source, columns as views
of the record, the context mapping and the summary."""

from __future__ import annotations

import gc
import io
import pathlib
import pickle

import numpy as np
import pytest

import daveda
from conftest import EXAMPLES, HERE, SAMPLES, c_view, zal_text
from daveda._dataset import _fold

TYPE_BITS = {(False, False): 0, (True, False): 1, (False, True): 2, (True, True): 3}


def c_number(text):
    """A number as c_view prints it: an int, or a float32 from its 9 digits."""
    return int(text) if text.lstrip("-").isdigit() else np.float32(text)


def held(values):
    """Python's numbers as the record holds them: floats as float32."""
    return [np.float32(v) if isinstance(v, float) else v for v in values]


@pytest.mark.parametrize("sample", SAMPLES, ids=lambda p: p.name)
def test_samples_read_as_the_c_interface_reads_them(sample):
    ds = daveda.read(sample)
    view = c_view(sample)
    assert (ds.version, len(ds), ds.dimensions) == (view["version"], view["points"], view["dimensions"])
    for index, (axis, fields) in enumerate(zip(ds.axes, view["axes"])):
        label, class_label, type_, bits = fields[:4]
        assert (axis.label, axis.class_label, axis.type) == (label, class_label, type_)
        assert TYPE_BITS[(axis.periodic, axis.uniform)] == int(bits)
        numbers = [c_number(v) for v in fields[4:fields.index("extent")]]
        if axis.binned:
            assert held([*axis.range, axis.zero, axis.step, *axis.box]) == numbers
        else:
            assert held([*axis.range, *axis.box]) == numbers
        extent = [c_number(v) for v in fields[fields.index("extent") + 1:]]
        assert held([*axis.extent, axis.cell_radius]) == extent
        column = ds[index]
        assert column.dtype == (np.float32 if axis.type == "Real" else np.int32)
        np.testing.assert_array_equal(column, np.array([row[index] for row in view["raw"]], dtype=column.dtype))
        np.testing.assert_array_equal(ds.centres(index), np.array([row[index] for row in view["flat"]], np.float32))
    np.testing.assert_array_equal(ds.to_numpy(), np.array(view["flat"], dtype=np.float32).reshape(len(ds), -1))
    assert list(ds.context.items()) == view["context"]


class NamedReader(io.BytesIO):
    name = "named.zal"


SOURCES = {
    "str": lambda p: str(p),
    "PathLike": lambda p: pathlib.Path(p),
    "bytes": lambda p: p.read_bytes(),
    "bytearray": lambda p: bytearray(p.read_bytes()),
    "memoryview": lambda p: memoryview(p.read_bytes()),
    "BytesIO": lambda p: io.BytesIO(p.read_bytes()),
    "binary file": lambda p: open(p, "rb"),
}


@pytest.mark.parametrize("kind", SOURCES)
def test_every_kind_of_source_gives_the_same_data_set(kind):
    path = EXAMPLES / "cells.zal"
    source = SOURCES[kind](path)
    ds = daveda.read(source)
    if hasattr(source, "close"):
        source.close()
    expected = daveda.read(path)
    assert ds.axes == expected.axes and dict(ds.context) == dict(expected.context)
    np.testing.assert_array_equal(ds.to_numpy(), expected.to_numpy())


def test_messages_name_a_file_object_by_its_name():
    with pytest.raises(daveda.ZALError) as caught:
        daveda.read(NamedReader(b"ZAL 1.0\nLayout\n"))
    assert str(caught.value).startswith("named.zal: ZAL error: ")


@pytest.mark.parametrize("source, error", [
    (io.StringIO("ZAL 1.0"), TypeError),           # a text file
    (12, TypeError),
    (None, TypeError),
    ("cells\0.zal", ValueError),
])
def test_sources_that_are_no_data_set_are_refused(source, error):
    with pytest.raises(error):
        daveda.read(source)


def test_columns_are_views_of_the_record_that_keep_it_alive(cells):
    x = cells["x"]
    assert np.shares_memory(x, cells[0]) and np.shares_memory(x, cells["X"])
    assert cells[-1].dtype == np.int32 and np.shares_memory(cells["phase"], cells[-1])
    x[0] = 12.5
    assert cells.to_numpy()[0, 0] == np.float32(12.5)
    expected = x.copy()
    del cells
    gc.collect()
    np.testing.assert_array_equal(x, expected)  # still the record's memory, kept by the array


@pytest.mark.parametrize("key, error", [("nope", KeyError), (5, IndexError), (-6, IndexError), (1.0, TypeError),
                                        (True, TypeError)])
def test_axes_that_are_not_there(cells, key, error):
    with pytest.raises(error):
        cells[key]


def test_edited_values_are_checked_when_written(cells, tmp_path):
    target = tmp_path / "out.zal"
    target.write_bytes(b"before")
    cells["intensity"][3] = 5000  # outside the box [100 4000]
    with pytest.raises(daveda.ZALError) as caught:
        cells.write(target)
    assert caught.value.kind == "record" and "5000" in caught.value.message
    assert str(caught.value).startswith(f"{target}: ") and target.read_bytes() == b"before"
    cells["intensity"][3] = 4000
    cells.write(target)
    assert daveda.read(target)["intensity"][3] == 4000


def test_context_is_a_mapping_in_file_order(cells):
    context = cells.context
    assert list(context) == ["instrument", "objective", "operator", "date"] and len(context) == 4
    assert context["INSTRUMENT"] == "scope-3" and "Date" in context and "nope" not in context
    context["Objective"] = "60x"      # replaces in place, in any letter case
    context["stain"] = "dapi"         # adds at the end
    del context["operator"]
    assert list(cells.context.items()) == [("instrument", "scope-3"), ("objective", "60x"),
                                           ("date", "2026-11-30"), ("stain", "dapi")]
    with pytest.raises(KeyError):
        del context["operator"]
    with pytest.raises(KeyError):
        context["operator"]


LONG = 100_000  # variables: a walk of the list for each would take minutes


@pytest.mark.parametrize("made", ["read", "built"])
def test_a_long_context_is_copied_pickled_and_looked_up_whole(made):
    pairs = [(f"v{i}", f"a{i}") for i in range(LONG)]
    if made == "read":  # a file may name a variable twice: the first is the one looked up
        lines = "\n".join(f" {name} = {value}" for name, value in pairs + [("V7", "again")])
        ds = daveda.read(zal_text(" Axis: x Scalar Integer [0 9] [0 9]", "1", lines))
        stored, expected = pairs + [("V7", "again")], pairs
    else:  # setting a name again replaces its value in place
        ds = daveda.DataSet.from_columns({"x": [1]}, context=pairs + [("V7", "again")])
        stored = expected = pairs[:7] + [("v7", "again")] + pairs[8:]

    assert list(ds.context.items()) == expected and dict(ds.context) == dict(expected)
    assert len(ds.context) == LONG and (ds.context["V99999"], ds.context["v7"]) == ("a99999", expected[7][1])
    assert list(ds.to_pandas().attrs["context"].items()) == expected
    for other in (ds.copy(), pickle.loads(pickle.dumps(ds))):
        assert other._core.context_items() == stored  # exactly, a second V7 too
        assert list(other.context.items()) == expected
    # Lookups follow every change.
    copy = ds.copy()
    copy.context["v99999"] = "z"
    copy.context["New"] = "n"
    del copy.context["v0"]
    assert (copy.context["V99999"], copy.context["new"], "v0" in copy.context) == ("z", "n", False)
    assert list(copy.context.items())[-2:] == [("v99999", "z"), ("New", "n")] and len(copy.context) == LONG
    assert ds.context["v99999"] == "a99999" and "new" not in ds.context and ds.context["v0"] == "a0"


def test_small_values_read_as_the_tool_shows_them():
    """tests/data/small_values.zal against its `zal csv` output, which the C++ tests and the tool's
    are held to as well: each Real, and each bin's centre, is the float its text reads as."""
    data = HERE.parents[1] / "tests" / "data"
    ds = daveda.read(data / "small_values.zal")
    header, *rows = (data / "small_values.expected.csv").read_text().splitlines()
    assert header.split(",") == list(ds.labels)
    expected = np.array([[np.float32(float(cell)) for cell in row.split(",")] for row in rows])
    np.testing.assert_array_equal(ds[0], expected[:, 0])  # not-a-number where it is expected
    np.testing.assert_array_equal(ds.centres(1), expected[:, 1])


def test_names_match_in_the_letter_case_of_ascii_alone():
    # Python lowers the Kelvin sign to "k" and "É" to "é"; the library folds ASCII letters only.
    ds = daveda.read(zal_text(" Axis: Kelvin Scalar Integer [0 9] [0 9]\n Axis: \u212aelvin Scalar Integer [0 9] [0 9]",
                              "1 2", "Kelvin = a\n \u212aelvin = b\n KELVIN = c\n École = d"))
    assert (ds.index("KELVIN"), ds.index("\u212aELVIN"), "kelvin" in ds, "\u212a" in ds) == (0, 1, True, False)
    assert list(ds.context) == ["Kelvin", "\u212aelvin", "École"] and len(ds.context) == 3
    assert (ds.context["kELVIN"], ds.context["\u212aELVIN"], ds.context["ÉCOLE"]) == ("a", "b", "d")
    assert "école" not in ds.context
    names = ["Kelvin", "KELVIN", "\u212aelvin", "École", "ÉCOLE", "école", "straße", "STRASSE"]
    for a in names:
        for b in names:
            assert (_fold(a) == _fold(b)) == daveda._zal.same_name(a, b), (a, b)


@pytest.mark.parametrize("name, value, kind", [
    ("", "v", "record"),
    ("two words", "v", "record"),
    ("end", "v", "record"),
    ("n" * 64, "v", "limit"),
    ("name", "v" * 64, "limit"),
    ("name", "a#b", "record"),
    ("name", "a=b", "record"),
    ("name", "line\nbreak", "record"),
    ("nul\0", "v", "record"),
])
def test_context_refuses_what_could_not_be_written_back(cells, name, value, kind):
    before = list(cells.context.items())
    with pytest.raises(daveda.ZALError) as caught:
        cells.context[name] = value
    assert caught.value.kind == kind
    assert list(cells.context.items()) == before


@pytest.mark.parametrize("value, text", [
    (5, "5"),
    (-12, "-12"),
    (np.int64(2**40), "1099511627776"),
    (True, "True"),
    (np.bool_(False), "False"),
    (0.1, "0.1"),
    (2.5, "2.5"),
    (1e-05, "1e-05"),
    (1e22, "1e+22"),
    (-0.0, "-0.0"),
    (float("nan"), "nan"),
    (float("-inf"), "-inf"),
    (np.float64(0.3), "0.3"),
    (np.float32(0.1), "0.1"),       # the shortest text of the float32, not of the double it widens to
    ("7", "7"),
])
def test_context_stores_numbers_and_bools_as_their_text(cells, value, text):
    cells.context["run"] = value
    assert cells.context["run"] == text
    built = daveda.DataSet.from_columns({"x": [1]}, context={"run": value})
    assert built.context["run"] == text


def test_context_stores_numbers_in_no_locale(cells):
    import locale
    previous = locale.setlocale(locale.LC_NUMERIC)
    for name in ("de_DE.UTF-8", "fr_FR.UTF-8"):
        try:
            locale.setlocale(locale.LC_NUMERIC, name)
            break
        except locale.Error:
            continue
    try:
        cells.context["gain"] = 2.5
    finally:
        locale.setlocale(locale.LC_NUMERIC, previous)
    assert cells.context["gain"] == "2.5"


@pytest.mark.parametrize("value", [None, b"bytes", [1], 1 + 2j, object()])
def test_context_takes_text_numbers_and_bools_alone(cells, value):
    before = list(cells.context.items())
    with pytest.raises(TypeError):
        cells.context["run"] = value
    assert list(cells.context.items()) == before


def test_summary_shows_what_zal_info_shows(cells):
    text = repr(cells)
    assert text.startswith("<daveda.DataSet: ZAL 1.0, 5 axes, 24 points")
    for piece in ["angle", "Orientation", "Quantized", "[0 17 5.0000 10.0000]", "[-45.0000 45.0000]",
                  "Periodic,Uniform", "-0.2618 .. 6.0214", "context variables: 4", "instrument = scope-3"]:
        assert piece in text


def test_a_data_set_is_a_mapping_of_its_columns(cells):
    labels = ["x", "y", "intensity", "angle", "phase"]
    assert cells.columns == tuple(labels) and list(cells) == labels and list(cells.keys()) == labels
    assert len(cells) == 24 and len(cells.keys()) == 5   # len() counts points, as it always has
    assert "x" in cells and "X" in cells and "x" in cells.keys() and "nope" not in cells and 0 not in cells
    assert all(np.shares_memory(column, cells[label]) for label, column in cells.items())
    assert [column.dtype for column in cells.values()] == [np.float32, np.float32, np.int32, np.int32, np.int32]
    assert cells.get("nope") is None and cells.get("nope", 7) == 7 and np.shares_memory(cells.get("y"), cells[1])
    assert {label: cells[label].tolist() for label in cells} == {a.label: cells[i].tolist()
                                                                  for i, a in enumerate(cells.axes)}


def test_a_label_that_repeats_names_the_first_column_alone():
    # Labels match in any letter case: "X" is reached by its index, as ds["X"] is the first axis.
    ds = daveda.read(zal_text(" Axis: x Scalar Integer [0 9] [0 9]\n Axis: y Scalar Integer [0 9] [0 9]\n"
                              " Axis: X Scalar Integer [0 9] [0 9]", "1 2 3"))
    assert ds.labels == ("x", "y", "X") and ds.columns == ("x", "y") and list(ds) == ["x", "y"]
    assert len(ds.keys()) == 2 and dict(ds.items())["x"][0] == 1 and ds[2][0] == 3


@pytest.mark.parametrize("axis_line, expected", [
    # The numbers of a read axis are float32 values; they show as the file writes them.
    ("Axis: x Position Real [-7.3672 7.3672] [-0.1 0.3]",
     "range=(-7.3672, 7.3672), box=(-0.1000, 0.3000), zero=None, step=None, extent=(-7.3672, 7.3672), "
     "cell_radius=0.0000)"),
    ("Axis: t Scalar Real [0 1e-07] [0 1e-07]", "range=(0.0000, 1e-07), box=(0.0000, 1e-07)"),
    ("Axis: n Scalar Integer [0 9] [0 8]", "range=(0, 9), box=(0, 8), zero=None, step=None, extent=(0.0000, "
     "9.0000), cell_radius=0.5000)"),
    ("Axis: a Orientation Quantized(Periodic,Uniform) [0 11 0.0 0.5236] [0 11]",
     "range=(0, 11), box=(0, 11), zero=0.0000, step=0.5236, extent=(-0.2618, 6.0214), cell_radius=0.2618)"),
])
def test_an_axis_shows_its_numbers_as_the_file_has_them(axis_line, expected):
    ds = daveda.read(zal_text(" " + axis_line, "0"))
    text = repr(ds.axes[0])
    assert text.startswith(f"Axis(label='{ds.axes[0].label}', ") and expected in text, text


def test_an_axis_described_in_python_shows_its_own_numbers():
    # 0.1 is no float32: it is shown as given, while 0.5 is, and shows as a file would have it.
    axis = daveda.Axis("x", range=(0.1, 0.5), box=(0, 0.25))
    assert "range=(0.1, 0.5000), box=(0, 0.2500)" in repr(axis)
    assert eval(repr(axis), {"Axis": daveda.Axis}) == axis
