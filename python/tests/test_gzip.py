"""gzip: read from every kind of source, known by its first bytes; written for a path whose name
ends in ``.gz``; damaged data refused in words, also past the data set; trailing bytes ignored with
a warning."""

from __future__ import annotations

import gzip
import io
import warnings

import pytest

import daveda
from conftest import EXAMPLES, same_data

CELLS = EXAMPLES / "cells.zal"


def _file(path, data):
    path.write_bytes(data)
    return path


SOURCES = {
    "path": lambda d, data: _file(d / "cells.zal.gz", data),
    "str path without .gz": lambda d, data: str(_file(d / "cells.zal", data)),
    "bytes": lambda d, data: data,
    "memoryview": lambda d, data: memoryview(data),
    "binary file object": lambda d, data: io.BytesIO(data),
}


@pytest.mark.parametrize("members", [1, 2])
@pytest.mark.parametrize("kind", SOURCES)
def test_gzip_is_read_from_every_kind_of_source(tmp_path, kind, members):
    text = CELLS.read_bytes()
    cut = len(text) // 2
    data = gzip.compress(text) if members == 1 else gzip.compress(text[:cut]) + gzip.compress(text[cut:])
    same_data(daveda.read(SOURCES[kind](tmp_path, data)), daveda.read(CELLS))


def test_a_name_ending_in_gz_is_written_compressed_and_reads_back(cells, tmp_path):
    plain, packed = tmp_path / "copy.zal", tmp_path / "copy.zal.gz"
    cells.write(plain, "a copy")
    cells.write(packed, "a copy")
    assert gzip.decompress(packed.read_bytes()) == plain.read_bytes()
    same_data(daveda.read(packed), cells)
    # A file object is given the text, whatever it does with it.
    stream = io.BytesIO()
    cells.write(stream, "a copy")
    assert stream.getvalue() == plain.read_bytes()


def test_a_refused_record_leaves_a_compressed_file_as_it_was(cells, tmp_path):
    target = tmp_path / "kept.zal.gz"
    target.write_bytes(b"before")
    cells["intensity"][3] = 5000  # outside the box [100 4000]
    with pytest.raises(daveda.ZALError):
        cells.write(target)
    assert target.read_bytes() == b"before" and [p.name for p in tmp_path.iterdir()] == ["kept.zal.gz"]


def _cut_short(data):
    return data[:len(data) // 2]


def _check_changed(data):
    changed = bytearray(data)
    changed[-8] ^= 0x55  # the CRC-32 of the text
    return bytes(changed)


@pytest.mark.parametrize("damage, reason", [
    (_cut_short, "compressed data ends early"),
    (_check_changed, "compressed data is corrupt: incorrect data check"),
])
def test_damaged_gzip_is_refused_saying_why(tmp_path, damage, reason):
    path = _file(tmp_path / "damaged.zal.gz", damage(gzip.compress(CELLS.read_bytes())))
    for source, shown in ((path, f"{path}: "), (path.read_bytes(), "")):
        with pytest.raises(daveda.ZALError) as caught:
            daveda.read(source)
        error = caught.value
        assert error.kind == "stream"
        assert error.message == f"ZAL error: read error on the input stream in line {error.line}: {reason}"
        assert str(error) == shown + error.message


# A data set, then 200 KB of comments that its read stops short of, in a stored member (a flipped
# bit changes one character): damage there is found only by reading the data to their end.
DATA_THEN_COMMENTS = (b"ZAL 1.0 Layout Dimensions=1\nAxis: x Position Real [0 1000] [0 1000]\n"
                      b"End Dimensions End Layout\nData (3 Records)\n101.6608\n2.5\n3.25\nEnd Data\n"
                      + b"# comments after the data set\n" * 7000)
STORED = gzip.compress(DATA_THEN_COMMENTS, 0)


def _flipped(at, bit=1):
    changed = bytearray(STORED)
    changed[at] ^= bit
    return bytes(changed)


@pytest.mark.parametrize("damaged, reason", [
    (_flipped(STORED.find(b"101.6608") + 4), "compressed data is corrupt: incorrect data check"),
    (_flipped(STORED.find(b"Layout") + 1, 2), "compressed data is corrupt: incorrect data check"),
    (_flipped(-8), "compressed data is corrupt: incorrect data check"),
    (_flipped(-4), "compressed data is corrupt: incorrect length check"),
    (STORED[:-1], "compressed data ends early"),
], ids=["a value's digit", "a keyword's letter", "the CRC-32", "the length", "the trailer cut short"])
def test_damage_after_the_data_set_is_refused(tmp_path, damaged, reason):
    path = _file(tmp_path / "damaged.zal.gz", damaged)
    for source, shown in ((path, f"{path}: "), (damaged, ""), (io.BytesIO(damaged), "")):
        with pytest.raises(daveda.ZALError) as caught:
            daveda.read(source)
        error = caught.value
        assert (error.kind, error.line, error.message) == ("stream", None, f"ZAL error: {reason}")
        assert str(error) == shown + error.message


@pytest.mark.parametrize("after", [bytes(1), bytes(4096), b"garbage\n", b"\x1f"],
                         ids=["a zero byte", "zero padding", "text", "a lone magic byte"])
def test_trailing_bytes_are_ignored_with_a_warning(tmp_path, after):
    path = _file(tmp_path / "padded.zal.gz", STORED + after)
    for source, shown in ((path, f"{path}: "), (STORED + after, "")):
        with pytest.warns(daveda.ZALWarning) as caught:
            ds = daveda.read(source)
        assert [str(w.message) for w in caught] == [f"{shown}trailing bytes after the compressed data were ignored"]
        assert caught[0].filename == __file__  # told where daveda.read was called
        assert list(ds["x"]) == pytest.approx([101.6608, 2.5, 3.25])


def test_members_one_after_another_give_no_warning(tmp_path):
    data = gzip.compress(DATA_THEN_COMMENTS[:100]) + gzip.compress(DATA_THEN_COMMENTS[100:])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ds = daveda.read(_file(tmp_path / "members.zal.gz", data))
    assert list(ds["x"]) == pytest.approx([101.6608, 2.5, 3.25])
