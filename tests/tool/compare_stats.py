"""Computes the statistics of every axis with numpy, apart from the tool, and
compares them with what `zal stats --json` printed.

compare_stats.py TABLE.csv IDS.csv STATS.json

TABLE.csv is `zal csv` of the file (the stored values, bin centres) and
IDS.csv `zal csv --bins` of it (bin ids), read as float64: the values that
every output of the tool shows. Mean and standard deviation (numpy's np.std,
divided by the count) must agree to 1e-9 relative (to the standard deviation
where the mean is near 0), the rest to 1e-12; counts exactly, and each bin's
centre with the centre the CSV gives its points. Not-a-number must be null and
an infinity the string "inf" or "-inf", exactly where numpy gives one.
"""
import json
import math
import sys

import numpy as np

table_path, ids_path, stats = sys.argv[1], sys.argv[2], json.load(open(sys.argv[3]))
columns = np.genfromtxt(table_path, delimiter=",", names=True, dtype=np.float64)
bin_ids = np.genfromtxt(ids_path, delimiter=",", names=True, dtype=np.float64)
faults = []


def close(what, got, want, scale, tolerance):
    if want is None or (isinstance(want, float) and math.isnan(want)):
        if got is not None:
            faults.append(f"{what}: {got!r}, expected null")
    elif math.isinf(want):
        if got != ("inf" if want > 0 else "-inf"):
            faults.append(f"{what}: {got!r}, numpy gives {want!r}")
    elif not isinstance(got, (int, float)) or isinstance(got, bool) or abs(got - want) > tolerance * scale:
        faults.append(f"{what}: {got!r}, numpy gives {want!r}")


if stats["points"] != len(columns):
    faults.append(f"points: {stats['points']}, the CSV has {len(columns)} rows")
for axis in stats["axes"]:
    label = axis["label"]
    binned = axis["type"] in ("Quantized", "Sampled")
    values = columns[label]
    numbers = values[~np.isnan(values)]
    if axis["count"] != len(numbers) or axis["nan"] != len(values) - len(numbers):
        faults.append(f"{label}: count {axis['count']} and nan {axis['nan']}, numpy finds {len(numbers)} "
                      f"and {len(values) - len(numbers)}")
    if len(numbers) == 0:
        for key in ("min", "max", "mean", "std", "p1", "p50", "p99"):
            close(f"{label} {key}", axis[key], None, 1, 0)
        continue
    with np.errstate(invalid="ignore"):  # infinities of both signs, or one less itself
        mean, std = np.mean(numbers), np.std(numbers)
        q = np.quantile(numbers, [0.01, 0.5, 0.99])
    finite = numbers[np.isfinite(numbers)]
    spread = max(abs(finite).max() if len(finite) else 0, 1e-300)
    close(f"{label} mean", axis["mean"], mean, max(abs(mean), std), 1e-9)
    close(f"{label} std", axis["std"], std, std, 1e-9)
    for key, want in (("min", numbers.min()), ("max", numbers.max()), ("p1", q[0]), ("p50", q[1]), ("p99", q[2])):
        close(f"{label} {key}", axis[key], want, spread, 1e-12)
    if binned:
        of_point = bin_ids[label].astype(np.int64)
        ids, first, counts = np.unique(of_point, return_index=True, return_counts=True)
        want = [{"bin": int(i), "centre": values[f], "count": int(c)} for i, f, c in zip(ids, first, counts)]
        got = axis.get("bins", [])
        if [(b["bin"], b["count"]) for b in got] != [(b["bin"], b["count"]) for b in want]:
            faults.append(f"{label} bins: {got[:5]}..., numpy finds {want[:5]}...")
        for g, w in zip(got, want):
            close(f"{label} centre of bin {w['bin']}", g["centre"], w["centre"], abs(w["centre"]) + 1, 0)
        for i, f in zip(ids, first):
            if not np.all(values[of_point == i] == values[f]):
                faults.append(f"{label}: the points of bin {i} have different centres in the CSV")
for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
