"""The edges of zal view's brush against zal select --where, at every scale.

view_edges.py ZAL_BINARY SOURCE_DIR

The page selects a point when its float (or integer) lies between the
brush's edges, edges included, and shows the edges as text for --where,
which compares each value as the double nearest its shown text. For edges
snapped by the page's own code (tools/zal/view/numbers.js, run by node) at
magnitudes from 1e-4 to 1e8 and resolutions from a thousandth of the value
to a millionth, a file holds each edge's float and the floats beside it, and
integers beside it; zal select must take exactly the points the page's rule
takes. Exits 77 (skipped) without node or numpy.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

zal, source = sys.argv[1], os.path.realpath(sys.argv[2])
node = shutil.which("node")
try:
    import numpy as np
except ImportError:
    np = None
if node is None or np is None:
    print("SKIPPED: the edge test needs node and numpy for /usr/bin/python3")
    sys.exit(77)

rng = np.random.default_rng(5)
cases = []
for exponent in range(-4, 9):
    for relative in (1e-3, 1e-4, 1e-5, 1e-6):
        for _ in range(3):
            value = float(rng.choice([-1, 1]) * 10.0 ** exponent * rng.uniform(1, 10))
            cases.append({"value": value, "unit": abs(value) * relative})
cases.append({"value": 0.00003, "unit": 0.00001})
cases.append({"value": -0.4, "unit": 0.3})

numbers = os.path.join(source, "tools", "zal", "view", "numbers.js")
script = (f"import {{ snapEdge }} from {json.dumps('file://' + numbers)};\n"
          "let input = '';\n"
          "process.stdin.on('data', (d) => { input += d; });\n"
          "process.stdin.on('end', () => {\n"
          "  const out = JSON.parse(input).map((c) => snapEdge(c.value, c.unit));\n"
          "  process.stdout.write(JSON.stringify(out));\n"
          "});\n")
result = subprocess.run([node, "--input-type=module", "-e", script], input=json.dumps(cases), capture_output=True,
                        text=True, check=True)
edges = json.loads(result.stdout)

failures = []
for case, edge in zip(cases, edges):
    g = np.float32(edge["value"])
    if float(g) != edge["value"]:
        failures.append(f"edge {edge} of {case} is not a float")
    if abs(float(g) - case["value"]) > max(case["unit"], 1 / 16, float(np.spacing(np.float32(case["value"])))):
        failures.append(f"edge {edge} lies far from {case}")

# The points of each case: the edge's float and its neighbours, and the
# integers around it where it lies within their range.
rows = []
for k, edge in enumerate(edges):
    g = np.float32(edge["value"])
    floats = [np.nextafter(g, np.float32(-np.inf)), g, np.nextafter(g, np.float32(np.inf))]
    ints = [0, 0, 0]
    if abs(float(g)) < 2e9:
        base = int(np.floor(float(g)))
        ints = [base, base + 1, base + (1 if float(g) == base else 2)]
    for f, i in zip(floats, ints):
        rows.append((k, np.format_float_positional(f, unique=True, trim="-"), i))

work = tempfile.mkdtemp(prefix="zal-view-edges-")
path = os.path.join(work, "edges.zal")
with open(path, "w") as out:
    out.write("ZAL 1.0\nLayout\n  Dimensions=3\n")
    out.write(f"    Axis: k Scalar Integer [0 {len(edges)}] [0 {len(edges)}]\n")
    out.write("    Axis: v Scalar Real [-1e10 1e10] [-1e10 1e10]\n")
    out.write("    Axis: n Scalar Integer [-2147483647 2147483647] [-2147483647 2147483647]\n")
    out.write(f"  End Dimensions\nEnd Layout\nData ({len(rows)} Records)\n")
    for k, v, i in rows:
        out.write(f"{k} {v} {i}\n")
    out.write("End Data\n")


def count(where):
    result = subprocess.run([zal, "select", path, "--where", where, "--axes", "k"], capture_output=True, text=True)
    if result.returncode != 0:
        failures.append(f"zal select --where ... failed: {result.stderr.strip()[:300]}")
        return None
    return result.stdout.split("Data (")[1].split(" ")[0]


def expected(op, axis, k):
    g = np.float32(edges[k]["value"])
    values = [r for r in rows if r[0] == k]
    if axis == "v":
        held = [np.float32(v) for _, v, _ in values]
        return sum(1 for f in held if (f >= g if op == ">=" else f <= g))
    return sum(1 for _, _, i in values if (i >= float(g) if op == ">=" else i <= float(g)))


for axis in ("v", "n"):
    for op in (">=", "<="):
        ks = [k for k in range(len(edges)) if axis == "v" or abs(edges[k]["value"]) < 2e9]
        terms = " or ".join(f"(k == {k} and {axis} {op} {edges[k]['text']})" for k in ks)
        got = count(terms)
        want = sum(expected(op, axis, k) for k in ks)
        if got is not None and int(got) != want:
            # Find the edges where they part.
            for k in ks:
                one = count(f"k == {k} and {axis} {op} {edges[k]['text']}")
                if one is not None and int(one) != expected(op, axis, k):
                    failures.append(f"{axis} {op} {edges[k]['text']} (the float {edges[k]['value']!r}): zal select "
                                    f"takes {one} of the points beside it, the page {expected(op, axis, k)}")

shutil.rmtree(work, ignore_errors=True)
for failure in failures:
    print(f"FAIL: {failure}")
if failures:
    sys.exit(1)
print("the brush's edges and zal select --where agree at every scale tried")
