#!/usr/bin/env python3
"""Draws the application icon: the busy ring in its own colours round a dark-red hub.

Writes velmora.svg and velmora.png (64 x 64) beside this script. Run it again after changing
the drawing; both files are committed.
"""
import math
import os

from icon_raster import write_png

SIZE = 64
SEGMENTS = 12
HEAD = 1  # the segment at the head of the ring
COLOURS = {
    "progress": (0x80, 0x00, 0x40),
    "transition": (0x00, 0x00, 0xA0),
    "active": (0x9F, 0x9F, 0xFF),
    "inactive": (0xC0, 0xC0, 0xC0),
}
OUTER, INNER, THICK = 0.43, 0.24, 0.13  # of the side
HUB = 0.13


def segment_colour(i):
    behind = (HEAD - i) % SEGMENTS
    if behind == 0:
        return COLOURS["progress"]
    if behind == 1:
        return COLOURS["transition"]
    if behind <= 4:
        return COLOURS["active"]
    return COLOURS["inactive"]


def shapes():
    """(kind, geometry, colour) in painting order, in units of the side."""
    out = []
    for i in range(SEGMENTS):
        a = math.radians(-90 + 360 * i / SEGMENTS)
        d = (math.cos(a), math.sin(a))
        p = (0.5 + d[0] * INNER, 0.5 + d[1] * INNER)
        q = (0.5 + d[0] * OUTER, 0.5 + d[1] * OUTER)
        out.append(("line", (p, q, THICK / 2), segment_colour(i)))
    out.append(("disc", ((0.5, 0.5), HUB), COLOURS["progress"]))
    return out


def inside(kind, geo, x, y):
    if kind == "disc":
        (cx, cy), r = geo
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    (px, py), (qx, qy), r = geo
    vx, vy = qx - px, qy - py
    t = max(0.0, min(1.0, ((x - px) * vx + (y - py) * vy) / (vx * vx + vy * vy)))
    dx, dy = x - (px + t * vx), y - (py + t * vy)
    return dx * dx + dy * dy <= r * r


def png(path):
    items = shapes()

    def colour_at(x, y):
        colour = None
        for kind, geo, c in items:
            if inside(kind, geo, x, y):
                colour = c
        return colour

    write_png(path, SIZE, colour_at)


def svg(path):
    s = 64
    lines = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{s}" height="{s}" '
             f'viewBox="0 0 {s} {s}">']
    for kind, geo, c in shapes():
        colour = "#%02X%02X%02X" % c
        if kind == "line":
            (px, py), (qx, qy), r = geo
            lines.append(f'  <line x1="{px * s:.2f}" y1="{py * s:.2f}" x2="{qx * s:.2f}" '
                         f'y2="{qy * s:.2f}" stroke="{colour}" stroke-width="{2 * r * s:.2f}" '
                         'stroke-linecap="round"/>')
        else:
            (cx, cy), r = geo
            lines.append(f'  <circle cx="{cx * s:.2f}" cy="{cy * s:.2f}" r="{r * s:.2f}" '
                         f'fill="{colour}"/>')
    lines.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    png(os.path.join(here, "velmora.png"))
    svg(os.path.join(here, "velmora.svg"))
