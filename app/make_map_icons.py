#!/usr/bin/env python3
"""Draws the icons of the three map kinds that file managers show: a page with a folded corner,
a band in the kind's colour and a sign of what the file holds (lines of text for a project, a
zipper for a packed project, a grid of records for a mission).

Writes icons/application-x-tavu-*.svg and icons/application-x-tavu-*.png (48 x 48) beside this
script, named as the freedesktop icon theme looks MIME types up. Run it again after changing the
drawing; the files are committed.
"""
import os

from icon_raster import write_png

SIZE = 48
OUTLINE = (0x60, 0x60, 0x60)
PAPER = (0xFF, 0xFF, 0xFF)
FOLD = (0xC8, 0xC8, 0xC8)
INK = (0x50, 0x50, 0x50)
KINDS = {
    "project": (0x1E, 0x5A, 0xA8),
    "packed-project": (0xC0, 0x70, 0x00),
    "mission": (0x80, 0x00, 0x40),
}


def rect(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def shapes(kind):
    """Polygons (points in units of the side) and their colours, in painting order."""
    colour = KINDS[kind]
    out = [
        ([(0.18, 0.04), (0.66, 0.04), (0.84, 0.22), (0.84, 0.96), (0.18, 0.96)], OUTLINE),
        ([(0.21, 0.07), (0.645, 0.07), (0.81, 0.235), (0.81, 0.93), (0.21, 0.93)], PAPER),
        ([(0.645, 0.07), (0.645, 0.235), (0.81, 0.235)], FOLD),
        (rect(0.21, 0.66, 0.81, 0.86), colour),
    ]
    if kind == "project":
        for i, right in enumerate((0.70, 0.62, 0.74, 0.56)):
            y = 0.28 + 0.09 * i
            out.append((rect(0.30, y, right, y + 0.045), INK))
    elif kind == "packed-project":
        out.append((rect(0.47, 0.10, 0.55, 0.60), INK))
        for i in range(5):
            y = 0.12 + 0.095 * i
            out.append((rect(0.39 if i % 2 == 0 else 0.55, y, 0.47 if i % 2 == 0 else 0.63,
                             y + 0.05), INK))
    else:
        for row in range(3):
            for col in range(3):
                x, y = 0.31 + 0.14 * col, 0.22 + 0.13 * row
                out.append((rect(x, y, x + 0.10, y + 0.09), colour if (row + col) % 2 else INK))
    return out


def inside(points, x, y):
    hit = False
    n = len(points)
    for i in range(n):
        (ax, ay), (bx, by) = points[i], points[(i + 1) % n]
        if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
            hit = not hit
    return hit


def png(kind, path):
    items = shapes(kind)

    def colour_at(x, y):
        colour = None
        for points, c in items:
            if inside(points, x, y):
                colour = c
        return colour

    write_png(path, SIZE, colour_at)


def svg(kind, path):
    s = SIZE
    lines = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{s}" height="{s}" '
             f'viewBox="0 0 {s} {s}">']
    for points, c in shapes(kind):
        coords = " ".join(f"{x * s:.2f},{y * s:.2f}" for x, y in points)
        lines.append(f'  <polygon points="{coords}" fill="#{c[0]:02X}{c[1]:02X}{c[2]:02X}"/>')
    lines.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "icons")
    os.makedirs(here, exist_ok=True)
    for kind in KINDS:
        name = os.path.join(here, f"application-x-tavu-{kind}")
        png(kind, name + ".png")
        svg(kind, name + ".svg")
