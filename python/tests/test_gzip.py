"""gzip: read from every kind of source, known by its first bytes; written for a path whose name
ends in ``.gz``; damaged data refused in words."""

from __future__ import annotations

import gzip
import io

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
