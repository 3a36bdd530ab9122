"""Looks at a rendered plot as a person would: its size, where its dashed red
bounding box is, and what is drawn at places given in data coordinates.

look.py IMAGE [--size W H] [--box XLO XHI YLO YHI] [--marks X Y]...
        [--density X Y]... [--empty X Y]... [--no-density] [--bars N]
        [--text KEY VALUE]...

--box gives the bounding box in data coordinates; the red dashed rectangle
(or, for a histogram, the two dashed lines) found in the picture maps them to
pixels, and each --marks, --density and --empty point is looked up there:
--marks wants the blue of the marks near it, --density a colour of the
density scale, --empty white. --no-density wants no colour of the density
scale anywhere inside the box. --bars wants at least N separate blue bars
along a row just above the bottom of the box. --text wants a PNG text chunk
KEY holding VALUE. Prints what failed and exits 1.
"""
import argparse
import sys

from PIL import Image


def red(p):
    return p[0] - p[1] > 80 and p[0] - p[2] > 80


def blue(p):
    # The marks' and bars' blue, not the pale blend at their edges.
    return p[2] - p[0] > 100 and p[2] - p[1] > 50


def scale_colour(p):
    # The density scale, viridis: greens and yellows, and the violet and
    # blue of its low end; neither white nor grey nor the marks' blue.
    r, g, b = p[:3]
    green_yellow = g > b + 20 and g > 90
    violet = b > g + 40 and r > g + 20
    return green_yellow or violet


def white(p):
    return min(p[:3]) > 245


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("image")
    parser.add_argument("--size", nargs=2, type=int)
    parser.add_argument("--box", nargs=4, type=float)
    parser.add_argument("--marks", nargs=2, type=float, action="append", default=[])
    parser.add_argument("--density", nargs=2, type=float, action="append", default=[])
    parser.add_argument("--empty", nargs=2, type=float, action="append", default=[])
    parser.add_argument("--no-density", action="store_true")
    parser.add_argument("--bars", type=int)
    parser.add_argument("--text", nargs=2, action="append", default=[])
    a = parser.parse_args()

    original = Image.open(a.image)
    faults = []
    for key, value in a.text:
        if getattr(original, "text", {}).get(key) != value:
            faults.append(f"text {key!r} is {getattr(original, 'text', {}).get(key)!r}, expected {value!r}")
    image = original.convert("RGB")
    w, h = image.size
    px = image.load()
    if a.size and (w, h) != tuple(a.size):
        faults.append(f"size {w}x{h}, expected {a.size[0]}x{a.size[1]}")

    reds = [(x, y) for y in range(h) for x in range(w) if red(px[x, y])]
    if not reds:
        faults.append("no dashed red bounding box")
    elif a.box:
        x0, x1 = min(x for x, _ in reds), max(x for x, _ in reds)
        y0, y1 = min(y for _, y in reds), max(y for _, y in reds)
        xlo, xhi, ylo, yhi = a.box

        def at(x, y):
            return (round(x0 + (x - xlo) / (xhi - xlo) * (x1 - x0)), round(y1 - (y - ylo) / (yhi - ylo) * (y1 - y0)))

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
        inside = [(i, j) for j in range(y0 + 3, y1 - 2) for i in range(x0 + 3, x1 - 2)]
        if a.no_density and any(scale_colour(px[i, j]) for i, j in inside):
            faults.append("colours of the density scale inside the box")
        if a.bars is not None:
            row = [blue(px[i, y1 - 3]) for i in range(x0, x1 + 1)]
            bars = sum(1 for i in range(1, len(row)) if row[i] and not row[i - 1]) + (1 if row and row[0] else 0)
            if bars < a.bars:
                faults.append(f"{bars} bars, expected at least {a.bars}")
    for fault in faults:
        print(f"{a.image}: {fault}")
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
