"""Looks at a rendered plot as a person would: its size, where its dashed red
bounding box is, what is drawn at places given in data coordinates, and, in a
PDF, the words on the page.

look.py IMAGE [--size W H] [--box XLO XHI YLO YHI | --frame XLO XHI YLO YHI]
        [--log-x] [--log-y] [--marks X Y]... [--density X Y]... [--empty X Y]...
        [--no-density] [--bars N] [--flat-bars TOLERANCE]
        [--flat-density TOLERANCE] [--scale-at X Y T]... [--over-box X Y]...
        [--opacity X Y ALPHA] [--covered X Y R]... [--within-frame]
        [--text KEY VALUE]... [--ticks x|y]... [--says TEXT]...
        [--legend VALUE...] [--category X Y VALUE]...

IMAGE is a PNG, or a PDF, which is rendered at 72 dots per inch (one pixel a
point) and whose words are read with their places.

--box gives the bounding box in data coordinates; the red dashed rectangle
(or, for a histogram, the two dashed lines) found in the picture maps them to
pixels, linearly or, with --log-x and --log-y, by the logarithm (--frame gives
the values at the edges of the plot area's grey frame instead), and each place
given is looked up there: --marks wants the blue of the marks near it,
--density a colour of the density scale, --empty white, --over-box (a place on
the box's line) anything but the box's red, for data are drawn over the box.
--no-density wants no colour of the density scale anywhere inside the box.
--bars wants at least N separate blue bars along a row just above the bottom
of the box. --flat-bars wants bars across the box whose heights are within
TOLERANCE (a fraction) of each other, and --flat-density density colours over
the whole box that stand for counts within TOLERANCE of each other on the
linear colour scale; --scale-at wants the colour at the place to be at T (0 to
1) along the scale. --opacity wants the pixel at the place to be the marks'
blue laid over white at that opacity; --covered wants no white within R pixels
of it. --within-frame wants nothing blue or red outside the plot area's frame.
--text wants a PNG text chunk KEY holding VALUE.

In a PDF: --ticks wants the tick labels of that axis to be 5 to 10 distinct
numbers in one notation which, with what the axis shows once beside them (a
scale "×1e+07" and an offset "+1.7e+09"), give the values at their places,
found with --box. --says wants the words of TEXT in a row on the page.
--legend wants these words, top to bottom, right of the plot, each beside a
disc of its own colour; --category wants the mark near the place to have the
colour of that value's disc.

Prints what failed and exits 1.
"""
import argparse
import html
import math
import os
import re
import subprocess
import sys
import tempfile

from PIL import Image


# The density scale's stops (viridis), from the least to the most.
VIRIDIS = [(0x44, 0x01, 0x54), (0x48, 0x28, 0x78), (0x3e, 0x4a, 0x89), (0x31, 0x68, 0x8e), (0x26, 0x82, 0x8e),
           (0x1f, 0x9e, 0x89), (0x35, 0xb7, 0x79), (0x6d, 0xcd, 0x59), (0xb4, 0xde, 0x2c), (0xfd, 0xe7, 0x25)]


MARK = (0x1f, 0x5f, 0xbf)


def red(p):
    # The box's red (and its pale antialiased edge), not an orange.
    return p[0] - p[1] > 80 and p[0] - p[2] > 80 and abs(p[1] - p[2]) < 40


def blue(p):
    # The marks' and bars' blue, not the pale blend at their edges.
    return p[2] - p[0] > 100 and p[2] - p[1] > 50


def scale_colour(p):
    # The density scale, viridis, from its violet through teal and green to
    # yellow; neither white nor grey nor the marks' blue.
    return scale_distance(p) < 24


def white(p):
    return min(p[:3]) > 245


def frame_grey(p):
    return max(p[:3]) - min(p[:3]) < 12 and 40 < p[0] < 215


def distance(p, q):
    return math.sqrt(sum((a - b) ** 2 for a, b in zip(p[:3], q[:3])))


FITS = {}


def scale_fit(p):
    """Where on the density scale (0 to 1) a colour lies, the nearest point
    of the line through the stops, and how far it is from it."""
    p = tuple(p[:3])
    if p not in FITS:
        FITS[p] = fit_to_scale(p)
    return FITS[p]


def fit_to_scale(p):
    best, where = None, 0.0
    for i in range(len(VIRIDIS) - 1):
        a, b = VIRIDIS[i], VIRIDIS[i + 1]
        ab = [b[k] - a[k] for k in range(3)]
        t = sum((p[k] - a[k]) * ab[k] for k in range(3)) / sum(c * c for c in ab)
        t = min(1.0, max(0.0, t))
        d = sum((p[k] - a[k] - t * ab[k]) ** 2 for k in range(3))
        if best is None or d < best:
            best, where = d, (i + t) / (len(VIRIDIS) - 1)
    return where, math.sqrt(best)


def scale_position(p):
    return scale_fit(p)[0]


def scale_distance(p):
    return scale_fit(p)[1]


def read_words(pdf):
    out = subprocess.run(["pdftotext", "-bbox", pdf, "-"], check=True, capture_output=True, text=True).stdout
    words = []
    for m in re.finditer(r'<word xMin="([^"]+)" yMin="([^"]+)" xMax="([^"]+)" yMax="([^"]+)">([^<]*)</word>', out):
        x0, y0, x1, y1 = (float(v) for v in m.groups()[:4])
        words.append({"x0": x0, "y0": y0, "x1": x1, "y1": y1, "text": html.unescape(m.group(5))})
    return words


def number(text):
    try:
        return float(text)
    except ValueError:
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("image")
    parser.add_argument("--size", nargs=2, type=int)
    parser.add_argument("--box", nargs=4, type=float)
    parser.add_argument("--frame", nargs=4, type=float)
    parser.add_argument("--within-frame", action="store_true")
    parser.add_argument("--scale-at", nargs=3, type=float, action="append", default=[])
    parser.add_argument("--log-x", action="store_true")
    parser.add_argument("--log-y", action="store_true")
    parser.add_argument("--marks", nargs=2, type=float, action="append", default=[])
    parser.add_argument("--density", nargs=2, type=float, action="append", default=[])
    parser.add_argument("--empty", nargs=2, type=float, action="append", default=[])
    parser.add_argument("--over-box", nargs=2, type=float, action="append", default=[])
    parser.add_argument("--no-density", action="store_true")
    parser.add_argument("--bars", type=int)
    parser.add_argument("--flat-bars", type=float)
    parser.add_argument("--flat-density", type=float)
    parser.add_argument("--opacity", nargs=3, type=float)
    parser.add_argument("--covered", nargs=3, type=float, action="append", default=[])
    parser.add_argument("--text", nargs=2, action="append", default=[])
    parser.add_argument("--ticks", choices=["x", "y"], action="append", default=[])
    parser.add_argument("--says", action="append", default=[])
    parser.add_argument("--legend", nargs="+")
    parser.add_argument("--category", nargs=3, action="append", default=[])
    a = parser.parse_args()

    faults = []
    words = None
    path = a.image
    with tempfile.TemporaryDirectory() as scratch:
        if path.endswith(".pdf"):
            words = read_words(path)
            subprocess.run(["pdftoppm", "-png", "-r", "72", "-singlefile", path, os.path.join(scratch, "page")],
                           check=True)
            path = os.path.join(scratch, "page.png")
        elif a.ticks or a.says or a.legend or a.category:
            sys.exit(f"{a.image}: --ticks, --says, --legend and --category read the words of a PDF")
        original = Image.open(path)
        original.load()
    for key, value in a.text:
        if getattr(original, "text", {}).get(key) != value:
            faults.append(f"text {key!r} is {getattr(original, 'text', {}).get(key)!r}, expected {value!r}")
    image = original.convert("RGB")
    w, h = image.size
    px = image.load()
    if a.size and (w, h) != tuple(a.size):
        faults.append(f"size {w}x{h}, expected {a.size[0]}x{a.size[1]}")

    for text in a.says:
        wanted = text.split()
        texts = [word["text"] for word in words]
        if not any(texts[i:i + len(wanted)] == wanted for i in range(len(texts))):
            faults.append(f"the page does not say {text!r}: {' '.join(texts)!r}")

    reds = [(x, y) for y in range(h) for x in range(w) if red(px[x, y])]
    needs_frame = a.within_frame or a.frame or a.ticks or a.legend or a.category
    frame = find_frame(px, w, h) if needs_frame else None
    if a.within_frame:
        if frame is None:
            faults.append("no frame around the plot")
        else:
            left, right, top, bottom = frame
            strays = [(x, y) for y in range(h) for x in range(w) if (red(px[x, y]) or blue(px[x, y])) and
                      not (left <= x <= right + 1 and top <= y <= bottom + 1)]
            if strays:
                faults.append(f"{len(strays)} blue or red pixels outside the frame, such as {strays[0]}")
    at = None
    if a.box and not reds:
        faults.append("no dashed red bounding box")
    elif a.frame and frame is None:
        faults.append("no frame around the plot")
    elif a.box or a.frame:
        if a.box:
            x0, x1 = min(x for x, _ in reds), max(x for x, _ in reds)
            y0, y1 = min(y for _, y in reds), max(y for _, y in reds)
            xlo, xhi, ylo, yhi = a.box
        else:
            # The frame's lines lie on the boundary between its two grey pixels.
            x0, x1, y0, y1 = frame[0] + 1, frame[1], frame[2] + 1, frame[3]
            xlo, xhi, ylo, yhi = a.frame
        fx = (lambda v: math.log10(v)) if a.log_x else (lambda v: v)
        fy = (lambda v: math.log10(v)) if a.log_y else (lambda v: v)

        def at(x, y):
            return (round(x0 + (fx(x) - fx(xlo)) / (fx(xhi) - fx(xlo)) * (x1 - x0)),
                    round(y1 - (fy(y) - fy(ylo)) / (fy(yhi) - fy(ylo)) * (y1 - y0)))

        def near(x, y, test, radius=2):
            cx, cy = at(x, y)
            return any(test(px[i, j]) for i in range(cx - radius, cx + radius + 1)
                       for j in range(cy - radius, cy + radius + 1) if 0 <= i < w and 0 <= j < h)

        for x, y in a.marks:
            if not near(x, y, blue):
                faults.append(f"no mark near ({x:g}, {y:g}), pixel {at(x, y)}")
        for x, y in a.density:
            if not near(x, y, scale_colour):
                faults.append(f"no density colour near ({x:g}, {y:g}), pixel {at(x, y)}")
        for x, y in a.empty:
            if not all(white(px[i, j]) for i, j in [at(x, y)]):
                faults.append(f"({x:g}, {y:g}), pixel {at(x, y)}, is not empty: {px[at(x, y)]}")
        for x, y, t in a.scale_at:
            seen = px[at(x, y)]
            if not scale_colour(seen) or abs(scale_position(seen) - t) > 0.04:
                faults.append(f"({x:g}, {y:g}), pixel {at(x, y)}, is {seen}: "
                              f"{scale_position(seen):.3f} along the scale, not {t:g}")
        for x, y in a.over_box:
            if red(px[at(x, y)]) or white(px[at(x, y)]):
                faults.append(f"({x:g}, {y:g}), pixel {at(x, y)} on the box, shows {px[at(x, y)]}, not the data over it")
        if a.opacity:
            x, y, alpha = a.opacity
            want = tuple(round(255 + (c - 255) * alpha) for c in MARK)
            got = px[at(x, y)]
            if max(abs(g - e) for g, e in zip(got, want)) > 6:
                faults.append(f"pixel {at(x, y)} of the mark at ({x:g}, {y:g}) is {got}, expected {want} (opacity {alpha:g})")
        for x, y, radius in a.covered:
            cx, cy = at(x, y)
            r = int(radius)
            bare = [(i, j) for i in range(cx - r, cx + r + 1) for j in range(cy - r, cy + r + 1)
                    if (i - cx) ** 2 + (j - cy) ** 2 <= radius ** 2 and white(px[i, j])]
            if bare:
                faults.append(f"the mark at ({x:g}, {y:g}) leaves {len(bare)} pixels white within {radius:g} of {at(x, y)}")
        inside = [(i, j) for j in range(y0 + 3, y1 - 2) for i in range(x0 + 3, x1 - 2)]
        if a.no_density and any(scale_colour(px[i, j]) for i, j in inside):
            faults.append("colours of the density scale inside the box")
        if a.bars is not None:
            row = [blue(px[i, y1 - 3]) for i in range(x0, x1 + 1)]
            bars = sum(1 for i in range(1, len(row)) if row[i] and not row[i - 1]) + (1 if row and row[0] else 0)
            if bars < a.bars:
                faults.append(f"{bars} bars, expected at least {a.bars}")
        if a.flat_bars is not None:
            heights = []
            for i in range(x0 + 3, x1 - 2):
                if not blue(px[i, y1 - 3]):
                    continue
                top = y1 - 3
                while top > 0 and blue(px[i, top - 1]):
                    top -= 1
                heights.append(y1 - top)
            columns = x1 - x0 - 5
            if len(heights) < 0.8 * columns:
                faults.append(f"bars stand in {len(heights)} of {columns} columns of the box")
            elif min(heights) < (1 - a.flat_bars) * max(heights):
                faults.append(f"bars from {min(heights)} to {max(heights)} pixels high, not within {a.flat_bars:g}")
        if a.flat_density is not None:
            positions = [scale_position(px[i, j]) for i, j in inside if scale_colour(px[i, j])]
            if len(positions) < 0.95 * len(inside):
                faults.append(f"density colours on {len(positions)} of {len(inside)} pixels inside the box")
            elif min(positions) < (1 - a.flat_density) * max(positions):
                faults.append(f"density from {min(positions):.3f} to {max(positions):.3f} of the scale, "
                              f"not within {a.flat_density:g}")

    if a.ticks:
        check_ticks(a, words, frame, at, faults)
    if a.legend or a.category:
        check_legend(a, words, px, w, frame, at, faults)

    for fault in faults:
        print(f"{a.image}: {fault}")
    sys.exit(1 if faults else 0)


def find_frame(px, w, h):
    """The plot area's grey frame: the first and last rows that are mostly
    grey, the longest grey line along the first, and of the columns at its
    left end the one that is longest grey."""

    def longest(cells):
        best, start = (0, 0, -1), None
        for i, grey in enumerate(cells + [False]):
            if grey and start is None:
                start = i
            elif not grey and start is not None:
                best = max(best, (i - start, start, i - 1))
                start = None
        return best[1], best[2]

    rows = [y for y in range(h) if sum(frame_grey(px[x, y]) for x in range(0, w, 4)) > 0.1 * w]
    if not rows:
        return None
    start, right = longest([frame_grey(px[x, rows[0]]) for x in range(w)])
    # A tick mark at the top may lead the line out to the left.
    runs = {x: longest([frame_grey(px[x, y]) for y in range(h)]) for x in range(start, min(start + 9, w))}
    left = max(runs, key=lambda x: runs[x][1] - runs[x][0])
    return left, right, rows[0], rows[-1]


def check_ticks(a, words, frame, at, faults):
    if frame is None:
        faults.append("no frame around the plot")
        return
    left, right, top, bottom = frame
    for axis in a.ticks:
        if axis == "x":
            labels = [word for word in words if bottom + 3 < word["y0"] < bottom + 16 and
                      left - 40 < word["x0"] and word["x1"] < right + 40]
            labels.sort(key=lambda word: word["x0"])
            notes = [word for word in words if bottom + 28 < word["y0"] < bottom + 42 and word["x1"] > right - 150 and
                     word["text"][:1] in "×+-"]
        else:
            labels = [word for word in words if abs(word["x1"] - (left - 8)) < 4 and top - 12 < word["y0"] < bottom + 4]
            labels.sort(key=lambda word: -word["y0"])
            notes = [word for word in words if top - 22 < word["y0"] < top - 4 and left - 4 < word["x0"] < left + 150 and
                     word["text"][:1] in "×+-"]
        texts = [word["text"] for word in labels]
        scale, offset = 1.0, 0.0
        for note in notes:
            if note["text"].startswith("×"):
                scale = number(note["text"][1:]) or float("nan")
            else:
                offset = number(note["text"]) or 0.0
        values = [number(t) for t in texts]
        shown = f"{axis} ticks {texts} {' '.join(n['text'] for n in notes)}"
        if not 5 <= len(texts) <= 10:
            faults.append(f"{shown}: {len(texts)} of them, not 5 to 10")
            continue
        if len(set(texts)) != len(texts):
            faults.append(f"{shown}: not distinct")
        if any(v is None for v in values):
            faults.append(f"{shown}: not all numbers")
            continue
        scientific = {"e" in t for t in texts}
        decimals = {len(t.split(".")[1]) if "." in t else 0 for t in texts}
        log = a.log_x if axis == "x" else a.log_y
        if len(scientific) > 1 or (not log and len(decimals) > 1):
            faults.append(f"{shown}: in more than one notation")
        if at is None:
            continue
        for word, v in zip(labels, values):
            value = v * scale + offset
            if log and value <= 0:
                faults.append(f"{shown}: {word['text']} is no place on a log axis")
                continue
            corner = a.box or a.frame
            if axis == "x":
                expected, got = at(value, corner[2])[0], (word["x0"] + word["x1"]) / 2
            else:
                expected, got = at(corner[0], value)[1], (word["y0"] + word["y1"]) / 2
            if abs(expected - got) > 3:
                faults.append(f"{shown}: {word['text']} stands at {got:.1f}, its value {value:g} at {expected}")


def check_legend(a, words, px, w, frame, at, faults):
    if frame is None:
        faults.append("no frame around the plot")
        return
    right = frame[1]
    entries = [word for word in words if word["x0"] > right + 20 and word["x1"] < w - 24]
    entries.sort(key=lambda word: word["y0"])
    texts = [word["text"] for word in entries]
    if a.legend is not None and texts != a.legend:
        faults.append(f"legend {texts}, expected {a.legend}")
    discs = {}
    for word in entries:
        discs[word["text"]] = px[round(word["x0"] - 11), round((word["y0"] + word["y1"]) / 2)]
    colours = list(discs.values())
    for i in range(len(colours)):
        for j in range(i):
            if distance(colours[i], colours[j]) < 40:
                faults.append(f"legend discs {texts[j]} {colours[j]} and {texts[i]} {colours[i]} look alike")
    for x, y, value in a.category:
        x, y = float(x), float(y)
        if value not in discs or at is None:
            faults.append(f"no disc for {value} in the legend, or no --box")
            continue
        cx, cy = at(x, y)
        seen = px[cx, cy]
        nearest = min(discs, key=lambda v: distance(seen, tuple(round(255 + (c - 255) * 0.85) for c in discs[v])))
        if nearest != value:
            faults.append(f"the mark at ({x:g}, {y:g}), pixel {(cx, cy)}, is {seen}: the colour of {nearest}, not {value}")


if __name__ == "__main__":
    main()
