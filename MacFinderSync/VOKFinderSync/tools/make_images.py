#!/usr/bin/env python3
"""Draws the extension's images: the three badges and the menu icon, each at
16 px (<name>.png) and 32 px (<name>@2x.png), into ../Resources (kept out of
the bundle itself). Standard library only; runs from anywhere.

  parprot  Folder Protected  blue shield with a white bar
  protupd  Protected         green disc with a white check mark
  protout  Modified          orange disc with a white pencil
  menuicon the product       slate rounded square with a white V
"""
import math
import os
import struct
import zlib

SAMPLES = 4  # per axis, for anti-aliased edges


def png(width, height, rgba_rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in rgba_rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def polyline(points, half_width):
    def inside(x, y):
        return any(seg_dist(x, y, *points[i], *points[i + 1]) <= half_width for i in range(len(points) - 1))
    return inside


def disc(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) <= r


def shield(x, y):
    if y < 0.08 or y > 0.94:
        return False
    # Straight sides, then curving in to the point at the bottom.
    t = max(0.0, (y - 0.42) / 0.52)
    half = 0.40 * (1 - t ** 1.8)
    return abs(x - 0.5) <= half


def rounded_square(margin, radius):
    lo, hi = margin, 1 - margin

    def inside(x, y):
        if not (lo <= x <= hi and lo <= y <= hi):
            return False
        cx = min(max(x, lo + radius), hi - radius)
        cy = min(max(y, lo + radius), hi - radius)
        return math.hypot(x - cx, y - cy) <= radius
    return inside


def pencil(x, y):
    # A thick diagonal body from top right towards bottom left, and its tip.
    body = seg_dist(x, y, 0.70, 0.28, 0.40, 0.58) <= 0.085
    # Tip: triangle beyond the body's lower end.
    u, v = (x - 0.40), (y - 0.58)
    along = (-u + v) / math.sqrt(2)       # distance past the end, along the axis
    across = abs(u + v) / math.sqrt(2)    # distance from the axis
    tip = 0 <= along <= 0.16 and across <= 0.085 * (1 - along / 0.16)
    return body or tip


# Each image: background shape and colour, then a white mark on it.
WHITE = (255, 255, 255)
IMAGES = {
    "parprot": [(shield, (37, 99, 201)), (polyline([(0.5, 0.26), (0.5, 0.70)], 0.07), WHITE)],
    "protupd": [(disc(0.5, 0.5, 0.46), (46, 158, 68)),
                (polyline([(0.27, 0.52), (0.44, 0.68), (0.74, 0.34)], 0.075), WHITE)],
    "protout": [(disc(0.5, 0.5, 0.46), (240, 138, 0)), (pencil, WHITE)],
    "menuicon": [(rounded_square(0.06, 0.18), (52, 73, 94)),
                 (polyline([(0.28, 0.27), (0.5, 0.74), (0.72, 0.27)], 0.08), WHITE)],
}


def render(layers, size):
    rows = []
    n = SAMPLES
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]  # premultiplied
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    y = (py + (sy + 0.5) / n) / size
                    colour = None
                    for inside, rgb in layers:
                        if inside(x, y):
                            colour = rgb
                    if colour:
                        acc[0] += colour[0]
                        acc[1] += colour[1]
                        acc[2] += colour[2]
                        acc[3] += 1
            cover = acc[3]
            if cover == 0:
                row += [0, 0, 0, 0]
            else:
                row += [round(acc[0] / cover), round(acc[1] / cover), round(acc[2] / cover),
                        round(255 * cover / (n * n))]
        rows.append(row)
    return rows


def main():
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "Resources")
    for name, layers in IMAGES.items():
        for size, suffix in ((16, ""), (32, "@2x")):
            with open(os.path.join(here, name + suffix + ".png"), "wb") as f:
                f.write(png(size, size, render(layers, size)))


if __name__ == "__main__":
    main()
