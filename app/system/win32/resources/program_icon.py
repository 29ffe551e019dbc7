#!/usr/bin/env python3
"""Makes the program's icon file from the eye picture, with nothing but the standard library.

    program_icon.py <eye.png> <output folder>

Writes dorv.ico: six PNG images, 16, 24, 32, 48, 64 and 128 pixels square, 8-bit RGBA, the
128-pixel one the picture's own bytes, the others scaled down from it. Beside it, the raw
pixels of each size (eye-<size>.rgba: red, green, blue, alpha, rows from the top), which the
tests compare what Windows loads against.
"""
import os
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128)
SIGNATURE = b"\x89PNG\r\n\x1a\n"


def read_png(data):
    """Pixels of an 8-bit RGBA, non-interlaced PNG as rows of bytes."""
    if not data.startswith(SIGNATURE):
        raise ValueError("not a PNG")
    pos, idat, header = len(SIGNATURE), b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        raise ValueError("the picture must be 8-bit RGBA without interlacing")
    raw, stride, rows, previous = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = previous[i]
            corner = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
            elif kind != 0:
                raise ValueError("unknown PNG filter")
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def scaled(width, height, rows, size):
    """Area-weighted average of the source pixels under each target pixel, in premultiplied
    alpha so that transparent pixels lend no colour to the edges."""
    def spans(source, target):
        out = []
        for t in range(target):
            lo, hi = t * source / target, (t + 1) * source / target
            parts, s = [], int(lo)
            while s < hi:
                parts.append((s, min(hi, s + 1) - max(lo, s)))
                s += 1
            out.append(parts)
        return out

    across, down = spans(width, size), spans(height, size)
    result = []
    for parts_y in down:
        line = bytearray()
        for parts_x in across:
            r = g = b = a = weight = 0.0
            for sy, wy in parts_y:
                row = rows[sy]
                for sx, wx in parts_x:
                    w = wx * wy
                    pr, pg, pb, pa = row[sx * 4:sx * 4 + 4]
                    r += pr * pa * w
                    g += pg * pa * w
                    b += pb * pa * w
                    a += pa * w
                    weight += w
            if a <= 0:
                line += bytes(4)
                continue
            line += bytes((min(255, round(r / a)), min(255, round(g / a)), min(255, round(b / a)),
                           min(255, round(a / weight))))
        result.append(bytes(line))
    return result


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def write_png(size, rows):
    raw = b"".join(b"\x00" + row for row in rows)
    return (SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def write_ico(images):
    """An icon file whose entries hold PNG data, each entered as 32 bits a pixel."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, bodies = b"", b""
    for size, png in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(png), offset)
        bodies += png
        offset += len(png)
    return directory + entries + bodies


def main():
    source, folder = sys.argv[1], sys.argv[2]
    with open(source, "rb") as f:
        eye = f.read()
    width, height, rows = read_png(eye)
    if (width, height) != (128, 128):
        raise ValueError("the eye picture must be 128 x 128")
    os.makedirs(folder, exist_ok=True)
    images = []
    for size in SIZES:
        pixels = rows if size == 128 else scaled(width, height, rows, size)
        images.append((size, eye if size == 128 else write_png(size, pixels)))
        with open(os.path.join(folder, "eye-%d.rgba" % size), "wb") as f:
            f.write(b"".join(pixels))
    with open(os.path.join(folder, "dorv.ico"), "wb") as f:
        f.write(write_ico(images))


if __name__ == "__main__":
    main()
