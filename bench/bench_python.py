#!/usr/bin/python3
"""The Python package against the C reader and pandas, on one file, side by side.

    cmake --preset bench && cmake --build --preset bench -j
    build/bench/bench/zal_generate /tmp/bench.zal 2000000 8
    PYTHONPATH=build/bench/python /usr/bin/python3 bench/bench_python.py /tmp/bench.zal

Over interleaved rounds it times
- the C read: fopen, ZALRead and fclose, timed in C by zal_bench_c_read.so (python/bench/c_read.cpp,
  which the bench preset builds beside the package), called through ctypes;
- daveda.read(path) and every column as a numpy array;
- pandas.read_csv(sep=r"\\s+") of the same data section (the rows alone, in a file of their own);
- DataSet.to_pandas(), and to_pandas(copy=False), which shares the columns;
- two files read by two threads at once, against the same two reads one after the other;
and, each in a fresh process, the peak memory of the read and of to_pandas beyond the columns.
The library reads with threads where the file is large enough; DAVEDA_THREADS=1 in the
environment measures every read with one thread.
"""

from __future__ import annotations

import argparse
import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MIB = 1 << 20


def median_time(function, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def data_section(path: str, out: str) -> int:
    """Writes the rows between 'Data (N Records)' and 'End Data' to out; returns the row count."""
    rows = 0
    with open(path, "rb") as src, open(out, "wb") as dst:
        for line in src:
            if line.lstrip().lower().startswith(b"data ("):
                break
        for line in src:
            if line.strip().lower() == b"end data":
                break
            dst.write(line)
            rows += 1
    return rows


def c_reader(library: str):
    """zal_bench_c_read(path) of the helper library: seconds for fopen, ZALRead and fclose."""
    function = ctypes.CDLL(library).zal_bench_c_read
    function.argtypes = [ctypes.c_char_p]
    function.restype = ctypes.c_double

    def read(path: bytes) -> float:
        seconds = function(path)  # ctypes lets the GIL go meanwhile, as the package's read does
        if seconds < 0:
            raise ValueError("the benchmark file cannot be read")
        return seconds
    return read


MEMORY_PROBE = r"""
import ctypes, resource, sys, numpy, pandas, daveda
def peak():
    # VmHWM is this process's own high-water mark (ru_maxrss would count the parent's at fork).
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmHWM:"))
def now():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize()
what, path, library = sys.argv[1], sys.argv[2], sys.argv[3]
if what == "c":
    read = ctypes.CDLL(library).zal_bench_c_read
    read.argtypes, read.restype = [ctypes.c_char_p], ctypes.c_double
before = now()
if what == "c":
    assert read(path.encode()) >= 0, "the benchmark file cannot be read"
    print(before, peak(), 0)
else:
    ds = daveda.read(path)
    columns = [ds[i] for i in range(ds.dimensions)]
    size = sum(c.nbytes for c in columns)
    after_read = now()
    if what == "pandas":
        frame = ds.to_pandas()
    elif what == "shared":
        frame = ds.to_pandas(copy=False)
    print(before if what == "read" else after_read, peak(), size)
"""


def memory(what: str, path: str, library: str) -> tuple[int, int, int]:
    out = subprocess.run([sys.executable, "-c", MEMORY_PROBE, what, path, library], check=True,
                         capture_output=True, text=True, env=os.environ).stdout.split()
    before, after, size = map(int, out)
    return before, after, size


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("file", help="a ZAL file (zal_generate FILE 2000000 8 makes the benchmark's)")
    parser.add_argument("--rounds", type=int, default=7, help="interleaved rounds (default 7)")
    parser.add_argument("--no-pandas", action="store_true", help="leave pandas.read_csv out (it is slow)")
    parser.add_argument("--c-read", metavar="LIBRARY",
                        help="the zal_bench_c_read library (default: the one beside the daveda package imported)")
    args = parser.parse_args()

    import numpy as np
    import pandas as pd

    import daveda

    library = args.c_read or os.path.join(os.path.dirname(os.path.dirname(daveda.__file__)), "zal_bench_c_read.so")
    if not os.path.exists(library):
        parser.error(f"{library} is missing: the bench preset builds it beside the package "
                     "(PYTHONPATH=build/bench/python), or --c-read names it")
    c_read = c_reader(library)

    path = args.file
    encoded = os.fsencode(path)
    ds = daveda.read(path)
    size = os.path.getsize(path)
    column_bytes = sum(ds[i].nbytes for i in range(ds.dimensions))
    print(f"{path}: {len(ds)} points x {ds.dimensions} axes, {size / MIB:.1f} MiB, "
          f"columns {column_bytes / MIB:.1f} MiB; {os.cpu_count()} cores; Python {sys.version.split()[0]}, "
          f"numpy {np.__version__}, pandas {pd.__version__}")
    del ds

    def python_read():
        ds = daveda.read(path)
        return [ds[i] for i in range(ds.dimensions)]

    with tempfile.TemporaryDirectory() as scratch:
        rows_path = os.path.join(scratch, "rows.txt")
        rows = data_section(path, rows_path)
        assert rows > 0, "no data section found"
        copy_path = os.path.join(scratch, "copy.zal")
        with open(path, "rb") as src, open(copy_path, "wb") as dst:
            dst.write(src.read())

        c_times, py_times, pd_times, frame_times = [], [], [], []
        for round_ in range(args.rounds):
            # Interleaved, so that drift touches every measure alike, and in turns, so that neither
            # read always follows the other's release of its memory.
            if round_ % 2 == 0:
                c_times.append(c_read(encoded))
                py_times.append(median_time(python_read, 1))
            else:
                py_times.append(median_time(python_read, 1))
                c_times.append(c_read(encoded))
            if not args.no_pandas:
                pd_times.append(median_time(lambda: pd.read_csv(rows_path, sep=r"\s+", header=None), 1))
        ds = daveda.read(path)
        frame_times = [median_time(ds.to_pandas, 1) for _ in range(args.rounds)]
        shared_times = [median_time(lambda: ds.to_pandas(copy=False), 1) for _ in range(args.rounds)]
        del ds

        def one_after_the_other():
            python_read()
            daveda.read(copy_path)

        def side_by_side():
            other = threading.Thread(target=lambda: daveda.read(copy_path))
            other.start()
            python_read()
            other.join()

        sequential = median_time(one_after_the_other, args.rounds)
        parallel = median_time(side_by_side, args.rounds)

    c, py = statistics.median(c_times), statistics.median(py_times)
    print()
    print(f"C ZALRead (fopen, ZALRead, fclose)        {c:8.3f} s   {size / MIB / c:7.1f} MiB/s")
    print(f"daveda.read + every column as numpy       {py:8.3f} s   {size / MIB / py:7.1f} MiB/s"
          f"   {py / c:.3f}x the C read")
    if pd_times:
        p = statistics.median(pd_times)
        print(f"pandas.read_csv(sep=r'\\s+'), rows only   {p:8.3f} s   {size / MIB / p:7.1f} MiB/s"
              f"   daveda.read is {p / py:.1f}x faster")
    f = statistics.median(frame_times)
    print(f"DataSet.to_pandas()                       {f:8.3f} s")
    print(f"DataSet.to_pandas(copy=False)             {statistics.median(shared_times):8.3f} s")
    print(f"two files: one after the other {sequential:.3f} s, in two threads {parallel:.3f} s "
          f"({sequential / parallel:.2f}x)")

    print()
    before, after, columns = memory("read", path, library)
    print(f"peak memory of daveda.read: the columns ({columns / MIB:.1f} MiB) plus "
          f"{(after - before - columns) / MIB:.2f} MiB")
    before, after, _ = memory("c", path, library)
    print(f"peak memory of the C read (same process kind): {(after - before) / MIB:.1f} MiB")
    before, after, columns = memory("pandas", path, library)
    print(f"peak memory of to_pandas beyond the read: {(after - before) / MIB:.1f} MiB "
          f"({(after - before) / columns:.2f} copies of the columns)")
    before, after, columns = memory("shared", path, library)
    print(f"peak memory of to_pandas(copy=False) beyond the read: {(after - before) / MIB:.1f} MiB "
          f"({(after - before) / columns:.2f} copies of the columns)")


if __name__ == "__main__":
    main()
