"""Failures: every kind of refusal as ZALError, paths as OSError, and hostile input that must
never bring the interpreter down."""

from __future__ import annotations

import errno
import os
import pathlib
import pickle
import random
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import daveda
from conftest import EXAMPLES, zal_text

AXIS = "  Axis: x Scalar Integer [0 10] [0 10]"

# (input, kind, line named in the message, a piece of the message)
REFUSED = {
    "empty input": (b"", "syntax", 0, "unexpected end of file"),
    "not a zal file": (b"hello world\n", "syntax", 1, "found 'hello'"),
    "unknown type": (zal_text("  Axis: x Scalar Complex [0 1] [0 1]", "0"), "syntax", 4, "Unknown data type"),
    "unknown modifier": (zal_text("  Axis: x Scalar Real(Twisted) [0 1] [0 1]", "0"), "syntax", 4,
                         "Unknown type modifier"),
    "enumerated axis": (zal_text("  Axis: x Scalar Enumerated [0 1] [0 1]", "0"), "syntax", None, "Enumerated"),
    "data ends early": (zal_text(AXIS, "1\n2", records=3), "syntax", None, "instead of"),
    "label too long": (zal_text(f"  Axis: {'x' * 64} Scalar Integer [0 1] [0 1]", "0"), "limit", 4,
                       "longer than"),
    "token too long": (zal_text(AXIS, "1" * 300), "limit", 12, "longer than 255"),  # pieces of 255 bytes count as lines
    "inverted range": (zal_text("  Axis: x Scalar Integer [5 1] [1 5]", "3"), "geometry", 4, "invalid range"),
    "box outside range": (zal_text("  Axis: x Scalar Real [0 1] [0 2]", "0.5"), "geometry", 4,
                          "invalid bounding box"),
    "step of zero": (zal_text("  Axis: a Scalar Quantized(Uniform) [0 3 0.0 0.0] [0 3]", "1"), "geometry", 4,
                     "invalid step size"),
    "value outside box": (zal_text(AXIS, "3\n11"), "value", 12, "outside bounding box"),
    "no dimensions": (b"ZAL 1.0\nLayout\n Dimensions=0\n", "value", 3, "must greater than zero"),
    "negative count": (zal_text(AXIS, "", records=-1), "value", 10, "cannot be less than 0"),
}


@pytest.mark.parametrize("case", REFUSED)
def test_refusals_carry_kind_line_and_message(case, tmp_path):
    data, kind, line, piece = REFUSED[case]
    path = tmp_path / "bad.zal"
    path.write_bytes(data)
    for source, prefix in ((path, f"{path}: "), (data, "")):
        with pytest.raises(daveda.ZALError) as caught:
            daveda.read(source)
        error = caught.value
        assert isinstance(error, ValueError)
        assert error.kind == kind and piece in error.message, error.message
        if line is not None:
            assert error.line == line
        assert error.message.startswith("ZAL error: ") and "\n" not in error.message
        assert str(error) == prefix + error.message


def test_a_failed_allocation_is_a_memory_refusal(tmp_path):
    # A file whose one column needs far more memory than the process may take.
    path = tmp_path / "big.zal"
    rows = 12_000_000
    path.write_bytes(zal_text(AXIS, "", records=rows).replace(b"\n\nEnd Data", b"\n" + b"1\n" * rows + b"End Data"))
    script = textwrap.dedent(f"""
        import resource, daveda
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + (24 << 20), resource.RLIM_INFINITY))
        try:
            daveda.read({str(path)!r})
        except daveda.ZALError as e:
            print(e.kind, e.message)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("memory ZAL error: failed to allocate memory for coordinate 0"), out.stdout


def test_a_failed_read_is_a_stream_refusal():
    if not os.path.exists("/proc/self/mem"):
        pytest.skip("no /proc/self/mem")
    with pytest.raises(daveda.ZALError) as caught:
        daveda.read("/proc/self/mem")  # opens, then every read fails
    assert caught.value.kind == "stream" and "read error" in caught.value.message


@pytest.mark.parametrize("make, error, code", [
    (lambda d: d / "missing.zal", FileNotFoundError, errno.ENOENT),
    (lambda d: d, IsADirectoryError, errno.EISDIR),
])
def test_paths_that_cannot_be_read_raise_oserror(tmp_path, make, error, code):
    path = make(tmp_path)
    with pytest.raises(error) as caught:
        daveda.read(path)
    assert caught.value.errno == code and caught.value.filename == str(path)


@pytest.mark.parametrize("dest, error", [
    ("/nonexistent-directory/out.zal", FileNotFoundError),
    ("/dev/full", OSError),
])
def test_paths_that_cannot_be_written_raise_oserror(dest, error):
    ds = daveda.read(EXAMPLES / "minimal.zal")
    with pytest.raises(error) as caught:
        ds.write(dest)
    assert str(caught.value.strerror or caught.value).startswith(dest)


class BytesPath:
    """An os.PathLike that gives bytes."""

    def __init__(self, path) -> None:
        self.path = os.fsencode(path)

    def __fspath__(self) -> bytes:
        return self.path


SPELLINGS = {"str": str, "PathLike": pathlib.Path, "bytes PathLike": BytesPath}

# where, relative to a directory holding the file "file.zal"; the error of a read and of a write.
BAD_PATHS = {
    "missing": ("missing.zal", (FileNotFoundError, errno.ENOENT), None),
    "in a missing directory": ("none/out.zal", (FileNotFoundError, errno.ENOENT), (FileNotFoundError, errno.ENOENT)),
    "a directory": (".", (IsADirectoryError, errno.EISDIR), (IsADirectoryError, errno.EISDIR)),
    "under a file": ("file.zal/x.zal", (NotADirectoryError, errno.ENOTDIR), (NotADirectoryError, errno.ENOTDIR)),
    "with a NUL byte": ("cells\0.zal", (ValueError, None), (ValueError, None)),  # as open() refuses it
}


@pytest.mark.parametrize("spelling", SPELLINGS)
@pytest.mark.parametrize("case", BAD_PATHS)
def test_paths_fail_alike_however_they_are_spelled(tmp_path, case, spelling):
    where, read_error, write_error = BAD_PATHS[case]
    (tmp_path / "file.zal").write_bytes((EXAMPLES / "minimal.zal").read_bytes())
    path = os.path.join(str(tmp_path), where)
    given = SPELLINGS[spelling](path)
    path = os.fsdecode(os.fspath(given))  # as the error names it
    with pytest.raises(read_error[0]) as caught:
        daveda.read(given)
    if read_error[1] is not None:
        assert caught.value.errno == read_error[1] and caught.value.filename == path
    if write_error is not None:
        with pytest.raises(write_error[0]) as caught:
            daveda.read(tmp_path / "file.zal").write(given)
        if write_error[1] is not None:
            assert caught.value.errno == write_error[1] and caught.value.strerror.startswith(path + ": ")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["file.zal"]  # nothing made, nothing left beside it


def test_an_empty_path_is_no_file(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(FileNotFoundError) as caught:
        daveda.read("")
    assert caught.value.errno == errno.ENOENT and caught.value.filename == ""
    with pytest.raises(FileNotFoundError):
        daveda.read(EXAMPLES / "minimal.zal").write("")
    assert list(tmp_path.iterdir()) == []


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_an_unreadable_file_is_a_permission_error(tmp_path):
    path = tmp_path / "secret.zal"
    path.write_bytes((EXAMPLES / "minimal.zal").read_bytes())
    path.chmod(0)
    with pytest.raises(PermissionError) as caught:
        daveda.read(path)
    assert caught.value.errno == errno.EACCES and caught.value.filename == str(path)


def test_a_file_object_that_fails_passes_its_exception_on():
    class Broken:
        def write(self, data):
            raise BrokenPipeError("gone")

    class Odd:
        def write(self, data):
            return "many"

    ds = daveda.read(EXAMPLES / "cells.zal")
    with pytest.raises(BrokenPipeError):
        ds.write(Broken())
    with pytest.raises(TypeError):
        ds.write(Odd())
    with pytest.raises(TypeError):
        ds.write(12)  # type: ignore[arg-type]


def test_messages_show_a_labels_control_characters_escaped():
    # Each message takes one line, as the library's own do.
    with pytest.raises(daveda.ZALError) as caught:
        daveda.DataSet.from_columns({"x\x1b": [1.0, 5.0]}, [daveda.Axis("x\x1b", range=(0, 4))])
    assert caught.value.message == "axis 'x\\x1b': value 5 of point 1 lies outside the range [0, 4]"
    with pytest.raises(daveda.ZALError) as caught:
        daveda.DataSet.from_columns({"a\nb": [1]})
    assert caught.value.message == "axis label 'a\\nb' cannot be written: it holds whitespace"
    # A binned axis without uniform bins comes only from a pickle, say.
    state = (1, 1.0, 1, 1, [(b"a\x01", b"S", 4, 0, (0, 1, 0.0, 1.0, 0, 1), 0.0, 1.0, 0.5, np.zeros(1, np.int32))], [])
    with pytest.raises(ValueError, match=r"^axis 'a\\x01' has no uniform bins$"):
        daveda._dataset._restore(state).centres(0)


def test_errors_pickle_with_their_fields():
    error = daveda.ZALError("ZAL error: invalid range data in line 4.", "geometry", 4, "a.zal")
    copy = pickle.loads(pickle.dumps(error))
    assert (copy.message, copy.kind, copy.line, copy.path, str(copy)) == (
        error.message, "geometry", 4, "a.zal", "a.zal: ZAL error: invalid range data in line 4.")


HOSTILE = [
    b"\0" * 100,
    b"ZAL 1.0\nLayout\n Dimensions=99999999999\n",
    zal_text(AXIS, "1\n2", records=2147483647),
    b"ZAL 1.0 " + b"# comment " * 10000 + b"\n",
    b"ZAL 1.0\nLayout\n Dimensions=1\n Axis: x Scalar Real [nan 1] [0 1]\n",
    b"ZAL 1.0\nLayout\n Dimensions=1\n Axis: x Scalar Real [0 1] [0 1]\n End Dimensions\n Context\n a = \xff\xfe\n",
    bytes(range(256)) * 64,
    b"x" * 1_000_000,
]


def test_hostile_and_mangled_input_never_crashes():
    # Every input is read or refused with a ZALError; a crash would end the test run.
    original = (EXAMPLES / "cells.zal").read_bytes()
    rng = random.Random(7)
    inputs = list(HOSTILE)
    for _ in range(400):
        data = bytearray(original)
        for _ in range(rng.randint(1, 8)):
            at = rng.randrange(len(data))
            choice = rng.random()
            if choice < 0.4:
                data[at] = rng.randrange(256)
            elif choice < 0.7:
                del data[at:at + rng.randint(1, 40)]
            else:
                data[at:at] = rng.choice([b"[", b"]", b"=", b"(", b"#", b"-", b"9" * 12, b" End ", b"\0", b"\n"])
        inputs.append(bytes(data))
    read = 0
    for data in inputs:
        try:
            ds = daveda.read(data)
        except daveda.ZALError as error:
            assert error.kind in ("syntax", "limit", "geometry", "value") and error.message
        else:
            read += 1
            repr(ds), ds.to_numpy(), dict(ds.context), ds.to_pandas()
    assert read > 0


@pytest.mark.parametrize("fault", [
    lambda: daveda.DataSet.from_columns({"x": [1.0, 5.0]}, [daveda.Axis("x", range=(0, 4))]),  # the C++ build
    lambda: daveda.DataSet.from_columns({"a b": [1]}),
    lambda: daveda.DataSet.from_columns({"x": [1e-9]}),               # judged by the C++ build
    lambda: daveda.DataSet.from_columns({"x": np.array([2**60 + 1])}),  # judged in Python
    lambda: daveda.DataSet.from_columns({"n": [1.5]}, {"n": "Integer"}),
    lambda: daveda.DataSet.from_columns({"x": [1]}).context.__setitem__("End", "v"),
    lambda: daveda.DataSet.from_columns({"x": [1]}, context={"a b": "v"}),
    lambda: daveda.DataSet.from_columns({"x": [1.0]}).__setitem__("x", [1e-9]),
    lambda: daveda.DataSet.from_columns({"x": [1.0]}).__setitem__("x", [5.0]),
], ids=["range", "label", "zeroed", "int64", "fraction", "context", "context built", "set column", "set box"])
def test_messages_name_no_program(fault):
    # The C++ layer begins its messages with "zal: ", as a program's; Python's name none.
    with pytest.raises(daveda.ZALError) as caught:
        fault()
    assert not caught.value.message.startswith("zal:") and "zal: " not in str(caught.value), caught.value.message
