#!/usr/bin/env python3
"""Draws eye.png, the system's eye: a crimson almond eye with a round crimson iris, a dark
pupil and a small white highlight, on a near-black square with rounded corners.

128 x 128, 8-bit RGBA, not interlaced. Every pixel is sampled 4 x 4 times for smooth edges.
Uses only the standard library, so the picture can be redrawn anywhere:

    python3 ui/art/eye.py ui/eye.png
"""

import math
import struct
import sys
import zlib

SIZE = 128
SAMPLES = 4

# Colours (red, green, blue) from the pages' palette.
BACKDROP = (13, 9, 9)        # --surface
RIM = (42, 28, 28)           # --border, a thin edge round the square
WHITE_OF_EYE = (22, 15, 15)  # --surface-2, the dark inside of the almond
OUTLINE = (227, 18, 29)      # --red
IRIS_LIGHT = (255, 43, 54)   # --iris
IRIS_DARK = (184, 12, 22)    # --red-deep
PUPIL = (5, 4, 4)            # --bg
HIGHLIGHT = (255, 255, 255)

CORNER_RADIUS = 28.0
CENTRE = 64.0
HALF_WIDTH = 50.0     # the almond's tips sit this far left and right of the centre
HALF_HEIGHT = 30.0    # and its lids this far above and below
OUTLINE_WIDTH = 6.0
IRIS_RADIUS = 21.0
PUPIL_RADIUS = 9.0
HIGHLIGHT_CENTRE = (70.5, 57.5)
HIGHLIGHT_RADIUS = 4.0

# Each lid is an arc of a circle through both tips; the almond is where the two discs meet.
LID_RADIUS = (HALF_WIDTH ** 2 + HALF_HEIGHT ** 2) / (2 * HALF_HEIGHT)
LID_OFFSET = LID_RADIUS - HALF_HEIGHT


def inside_rounded_square(x, y, inset):
    r = CORNER_RADIUS - inset
    lo, hi = inset + r, SIZE - inset - r
    cx = min(max(x, lo), hi)
    cy = min(max(y, lo), hi)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and inset <= x <= SIZE - inset and inset <= y <= SIZE - inset


def inside_almond(x, y, shrink):
    r = LID_RADIUS - shrink
    upper = (x - CENTRE) ** 2 + (y - (CENTRE + LID_OFFSET)) ** 2 <= r * r
    lower = (x - CENTRE) ** 2 + (y - (CENTRE - LID_OFFSET)) ** 2 <= r * r
    return upper and lower


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def sample(x, y):
    """Colour and coverage (0 or 1) of one sample point."""
    if not inside_rounded_square(x, y, 0.0):
        return (0.0, 0.0, 0.0), 0.0
    if not inside_rounded_square(x, y, 1.5):
        return RIM, 1.0
    if not inside_almond(x, y, 0.0):
        return BACKDROP, 1.0
    if not inside_almond(x, y, OUTLINE_WIDTH):
        return OUTLINE, 1.0
    d = math.hypot(x - CENTRE, y - CENTRE)
    hx, hy = HIGHLIGHT_CENTRE
    if math.hypot(x - hx, y - hy) <= HIGHLIGHT_RADIUS:
        return HIGHLIGHT, 1.0
    if d <= PUPIL_RADIUS:
        return PUPIL, 1.0
    if d <= IRIS_RADIUS:
        # Lighter at the top left, as if lit from there.
        t = min(1.0, math.hypot(x - (CENTRE - 7), y - (CENTRE - 7)) / (IRIS_RADIUS * 1.6))
        return mix(IRIS_LIGHT, IRIS_DARK, t), 1.0
    return WHITE_OF_EYE, 1.0


def render():
    rows = []
    step = 1.0 / SAMPLES
    for py in range(SIZE):
        row = bytearray([0])  # filter: none
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0]
            cover = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    colour, a = sample(px + (sx + 0.5) * step, py + (sy + 0.5) * step)
                    for i in range(3):
                        acc[i] += colour[i] * a
                    cover += a
            n = SAMPLES * SAMPLES
            alpha = cover / n
            if cover > 0:
                rgb = [round(acc[i] / cover) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [round(alpha * 255)])
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(pixels):
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "eye.png"
    with open(out, "wb") as f:
        f.write(png(render()))


if __name__ == "__main__":
    main()
