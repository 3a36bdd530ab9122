"""Files larger than memory: reading in chunks gives the whole read's values and faults, and writing
in chunks gives the whole write's file."""

from __future__ import annotations

import gzip
import os

import numpy as np
import pytest

import daveda
from conftest import EXAMPLES, same_data, zal_text

CELLS = EXAMPLES / "cells.zal"
AXIS = "  Axis: x Scalar Integer [0 9] [0 9]"


def _joined(chunks: daveda.Chunks) -> daveda.DataSet:
    """The chunks' points with the header's axes and context, as one data set."""
    parts = list(chunks)
    header = chunks.header
    columns = {label: np.concatenate([p[label] for p in parts] or [header[label]]) for label in header.labels}
    whole = daveda.DataSet.from_columns(columns, axes=header.axes, context=dict(header.context.items()))
    assert sum(len(p) for p in parts) == chunks.points == len(whole)
    return whole


@pytest.mark.parametrize("compressed", [False, True])
def test_every_chunk_size_gives_the_whole_read(tmp_path, compressed):
    path = tmp_path / "cells.zal"
    path.write_bytes(gzip.compress(CELLS.read_bytes()) if compressed else CELLS.read_bytes())
    whole = daveda.read(CELLS)
    for size in range(1, len(whole) + 3):
        chunks = daveda.read(path, chunksize=size)
        sizes = [len(c) for c in daveda.read(path, chunksize=size)]
        assert sizes == [size] * (len(whole) // size) + ([len(whole) % size] if len(whole) % size else [])
        same_data(_joined(chunks), whole)


def test_the_header_holds_the_axes_and_context_and_no_points():
    chunks = daveda.read(CELLS, chunksize=5)
    whole = daveda.read(CELLS)
    assert len(chunks.header) == 0 and chunks.points == len(whole)
    assert chunks.header.axes == whole.axes
    assert list(chunks.header.context.items()) == list(whole.context.items())
    first = next(chunks)
    assert first.axes == whole.axes and len(first.context) == 0


def test_a_chunk_stays_valid_after_the_next_is_read():
    chunks = daveda.read(CELLS, chunksize=4)
    first = next(chunks)
    column = first["x"]
    kept = column.copy()
    list(chunks)
    np.testing.assert_array_equal(column, kept)
    np.testing.assert_array_equal(kept, daveda.read(CELLS)["x"][:4])


def _faulty(tmp_path, name, text):
    path = tmp_path / name
    path.write_bytes(text)
    return path


ROWS = "\n".join(str(i) for i in range(9))
FAULTS = {
    "a value out of its box in the last chunk": zal_text(AXIS, ROWS + "\n12"),
    "a declared count the data does not reach": zal_text(AXIS, ROWS, records=12),
    "more rows than declared": zal_text(AXIS, ROWS, records=7),
    "a value out of its box in a middle chunk": zal_text(AXIS, ROWS.replace("5", "15")),
    "a header refused": zal_text("  Axis: x Scalar Integer [0 9] [5 1]", ROWS),
}


@pytest.mark.parametrize("compressed", [False, True])
@pytest.mark.parametrize("fault", FAULTS)
def test_a_fault_is_raised_as_the_whole_read_raises_it(tmp_path, fault, compressed):
    text = FAULTS[fault]
    path = _faulty(tmp_path, "bad.zal", gzip.compress(text) if compressed else text)
    with pytest.raises(daveda.ZALError) as whole:
        daveda.read(path)
    for size in (1, 4, 100):
        given = []
        with pytest.raises(daveda.ZALError) as chunked:
            for chunk in daveda.read(path, chunksize=size):
                given.extend(chunk["x"].tolist())
        assert (chunked.value.message, chunked.value.kind, chunked.value.line, chunked.value.path) == \
            (whole.value.message, whole.value.kind, whole.value.line, whole.value.path)
        assert str(chunked.value) == str(whole.value)
        # the chunks before the fault were given (the rows, then what the reader took for values)
        assert given[:9] == list(range(min(len(given), 9)))
        assert len(given) < 12


def _shares(path, bytes_apart=0):
    """Every share between two starts as read from its start, and the starts."""
    chunks = daveda.read(path, chunksize=1)
    starts = chunks.starts(1, bytes_apart)
    ends = [s.point for s in starts[1:]] + [chunks.points]
    return starts, [list(daveda.read(path, chunksize=3, start=s, points=end - s.point)) for s, end in zip(starts, ends)]


@pytest.mark.parametrize("bytes_apart", [0, 60, 10**9])
def test_shares_read_from_their_starts_are_the_whole_read(bytes_apart):
    whole = daveda.read(CELLS)
    starts, shares = _shares(CELLS, bytes_apart)
    assert starts[0].point == 0 and all(isinstance(s, daveda.ChunkStart) for s in starts)
    text = CELLS.read_bytes()
    for s in starts:
        # a line's first byte, its line number the lines before it
        assert text[s.offset - 1:s.offset] == b"\n" and text[:s.offset].count(b"\n") == s.line
    for label in whole.labels:
        joined = np.concatenate([c[label] for share in shares for c in share])
        np.testing.assert_array_equal(joined, whole[label])
    if bytes_apart == 10**9:
        assert len(starts) == 1


@pytest.mark.parametrize("fault", [f for f in FAULTS if f != "a header refused"])
def test_a_fault_is_raised_from_a_start_as_the_whole_read_raises_it(tmp_path, fault):
    path = _faulty(tmp_path, "bad.zal", FAULTS[fault])
    with pytest.raises(daveda.ZALError) as whole:
        daveda.read(path)
    starts = daveda.read(path, chunksize=1).starts()
    for s in starts:
        if whole.value.line is not None and whole.value.line <= s.line:
            continue  # the fault lies before this start
        with pytest.raises(daveda.ZALError) as chunked:
            list(daveda.read(path, chunksize=2, start=s))
        assert (chunked.value.message, chunked.value.line, str(chunked.value)) == \
            (whole.value.message, whole.value.line, str(whole.value))


def test_what_a_read_from_a_start_refuses(tmp_path):
    path = tmp_path / "cells.zal.gz"
    path.write_bytes(gzip.compress(CELLS.read_bytes()))
    with pytest.raises(daveda.ZALError, match="cannot seek") as caught:
        daveda.read(path, chunksize=1).starts()
    assert caught.value.kind == "stream"
    start = daveda.read(CELLS, chunksize=1).starts()[1]
    with pytest.raises(daveda.ZALError, match=f"no line of the data section starts at byte {start.offset + 1} "):
        daveda.read(CELLS, chunksize=1, start=start._replace(offset=start.offset + 1))
    with pytest.raises(TypeError, match="start and points take a read in chunks"):
        daveda.read(CELLS, start=start)
    with pytest.raises(TypeError, match="daveda.ChunkStart"):
        daveda.read(CELLS, chunksize=1, start=(start.offset, start.line, start.point))
    with pytest.raises(ValueError, match="points is an int of 0 or more"):
        daveda.read(CELLS, chunksize=1, points=-1)
    chunks = daveda.read(CELLS, chunksize=100)
    list(chunks)
    with pytest.raises(ValueError, match="the chunks were read"):
        chunks.starts()


def test_a_fault_is_raised_again_by_every_later_call(tmp_path):
    path = _faulty(tmp_path, "short.zal", zal_text(AXIS, ROWS, records=12))
    chunks = daveda.read(path, chunksize=100)
    for _ in range(2):
        with pytest.raises(daveda.ZALError, match="line|instead|end"):
            next(chunks)


def test_damaged_compressed_data_after_the_data_set_is_refused(tmp_path):
    data = bytearray(gzip.compress(CELLS.read_bytes()))
    data[-8] ^= 0xFF  # the check sum
    path = _faulty(tmp_path, "cells.zal.gz", bytes(data))
    with pytest.raises(daveda.ZALError) as whole:
        daveda.read(path)
    with pytest.raises(daveda.ZALError) as chunked:
        list(daveda.read(path, chunksize=7))
    assert str(chunked.value) == str(whole.value)


def test_trailing_bytes_after_compressed_data_are_warned_of(tmp_path):
    path = _faulty(tmp_path, "cells.zal.gz", gzip.compress(CELLS.read_bytes()) + bytes(16))
    with pytest.warns(daveda.ZALWarning, match="trailing bytes"):
        list(daveda.read(path, chunksize=10))


@pytest.mark.parametrize("make, error", [
    (lambda d: d / "missing.zal", FileNotFoundError),
    (lambda d: d, IsADirectoryError),
])
def test_a_path_fails_as_for_a_whole_read(tmp_path, make, error):
    with pytest.raises(error):
        daveda.read(make(tmp_path), chunksize=3)


@pytest.mark.parametrize("source, size, error", [
    (CELLS.read_bytes(), 3, TypeError),
    (CELLS, 0, ValueError),
    (CELLS, 2.5, TypeError),
    (CELLS, True, TypeError),
])
def test_what_a_read_in_chunks_refuses(source, size, error):
    with pytest.raises(error):
        daveda.read(source, chunksize=size)


def test_a_chunk_size_past_the_int_range_reads_everything():
    assert [len(c) for c in daveda.read(CELLS, chunksize=2**40)] == [24]


# ---- Writing

@pytest.mark.parametrize("name", ["copy.zal", "copy.zal.gz"])
@pytest.mark.parametrize("size", [1, 5, 24, 100])
def test_a_file_written_in_chunks_is_the_whole_write(tmp_path, name, size):
    whole = daveda.read(CELLS)
    whole.write(tmp_path / ("whole" + name[4:]), "a copy")
    chunks = daveda.read(CELLS, chunksize=size)
    with daveda.ChunkWriter(tmp_path / name, chunks.header, chunks.points, "a copy") as out:
        for chunk in chunks:
            out.write(chunk)
    assert out.closed
    if name.endswith(".gz"):
        assert gzip.decompress((tmp_path / name).read_bytes()) == gzip.decompress(
            (tmp_path / "whole.zal.gz").read_bytes())
    else:
        assert (tmp_path / name).read_bytes() == (tmp_path / "whole.zal").read_bytes()
    same_data(daveda.read(tmp_path / name), whole)


@pytest.mark.parametrize("name", ["joined.zal", "joined.zal.gz"])
@pytest.mark.parametrize("edges", [[0, 24], [0, 1, 1, 13, 24], [0, 24, 24]])
def test_parts_written_apart_and_joined_are_the_whole_write(tmp_path, name, edges):
    whole = daveda.read(CELLS)
    whole.write(tmp_path / ("whole" + name[6:]), "parts")
    index = daveda.read(CELLS, chunksize=1)
    header, starts = index.header, {s.point: s for s in index.starts(1)}
    parts = []
    for i, (first, end) in enumerate(zip(edges, edges[1:])):
        part = tmp_path / f"part{i}.gz"  # a part is never compressed, whatever its name
        with daveda.ChunkWriter(part, header, end - first, "unused", first=first) as out:
            if end > first:
                for chunk in daveda.read(CELLS, chunksize=5, start=starts[first], points=end - first):
                    out.write(chunk)
        assert b"End Data" not in part.read_bytes() and not part.read_bytes().startswith(b"\x1f")
        parts.append((part, end - first))
    with daveda.ChunkWriter(tmp_path / name, header, 24, "parts") as out:
        for part, n in parts:
            out.join(part, n)
    read = (lambda p: gzip.decompress(p.read_bytes())) if name.endswith(".gz") else (lambda p: p.read_bytes())
    assert read(tmp_path / name) == read(tmp_path / ("whole" + name[6:]))


def test_what_a_part_and_a_join_refuse(tmp_path):
    header = daveda.read(CELLS, chunksize=1).header
    with pytest.raises(ValueError, match="cannot start at point -1"):
        daveda.ChunkWriter(tmp_path / "p", header, 3, first=-1)
    with pytest.raises(TypeError):
        daveda.ChunkWriter(tmp_path / "p", header, 3, first="0")  # type: ignore[arg-type]
    part = daveda.ChunkWriter(tmp_path / "p", header, 3, first=5)
    part.write(next(daveda.read(CELLS, chunksize=2)))
    with pytest.raises(daveda.ZALError, match="2 of the 3 points"):
        part.close()
    assert not (tmp_path / "p").exists()
    out = daveda.ChunkWriter(tmp_path / "whole.zal", header, 24)
    with pytest.raises(OSError):
        out.join(tmp_path / "no such part", 3)
    out = daveda.ChunkWriter(tmp_path / "whole.zal", header, 24)
    (tmp_path / "p").write_bytes(b"")
    with pytest.raises(daveda.ZALError, match="would pass the 24 points"):
        out.join(tmp_path / "p", 25)
    assert out.closed
    assert sorted(os.listdir(tmp_path)) == ["p"]


def _write_some(out: daveda.ChunkWriter, count: int) -> None:
    for chunk in daveda.read(CELLS, chunksize=10):
        if count <= 0:
            break
        out.write(chunk)
        count -= len(chunk)


def test_the_file_is_replaced_only_by_a_clean_close(tmp_path):
    target = tmp_path / "kept.zal"
    target.write_bytes(b"what stood there")
    header = daveda.read(CELLS, chunksize=1).header
    with pytest.raises(RuntimeError):
        with daveda.ChunkWriter(target, header, 24) as out:
            _write_some(out, 24)
            raise RuntimeError("given up")
    assert target.read_bytes() == b"what stood there"
    out = daveda.ChunkWriter(target, header, 24)
    _write_some(out, 10)
    with pytest.raises(daveda.ZALError) as short:
        out.close()
    assert short.value.path == str(target) and not str(short.value.message).startswith(str(target))
    assert target.read_bytes() == b"what stood there"
    assert out.closed
    with pytest.raises(ValueError, match="closed"):
        out.write(next(daveda.read(CELLS, chunksize=1)))
    assert sorted(os.listdir(tmp_path)) == ["kept.zal"]  # no temporary left behind


def test_a_refused_chunk_gives_the_writer_up(tmp_path):
    header = daveda.DataSet.from_columns({"x": np.array([], dtype=np.int32)},
                                         axes=[daveda.Axis("x", type="Integer", range=(0, 9), box=(0, 5))])
    out = daveda.ChunkWriter(tmp_path / "refused.zal", header, 2)
    out.write(daveda.DataSet.from_columns({"x": [1]}))
    with pytest.raises(daveda.ZALError):
        out.write(daveda.DataSet.from_columns({"x": [7]}))  # outside the header's box
    assert out.closed
    with pytest.raises(ValueError, match="closed"):
        out.close()
    assert not (tmp_path / "refused.zal").exists()


@pytest.mark.parametrize("args, error", [
    (("out.zal", "not a data set", 3), TypeError),
    (("out.zal", None, -1), ValueError),
    (("out.zal", None, 2**31), ValueError),
    ((b"out.zal", None, 3), TypeError),
])
def test_what_a_chunk_writer_refuses(tmp_path, args, error):
    path, header, points = args
    header = daveda.read(CELLS) if header is None else header
    with pytest.raises(error):
        daveda.ChunkWriter(tmp_path / path if isinstance(path, str) else path, header, points)
