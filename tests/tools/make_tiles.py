#!/usr/bin/env python3
"""Writes XYZ fixture tiles as PNG files: OUT/z/x/y.png for zoom 0..MAXZ, each
SIDE pixels square (default 256): make_tiles.py OUT MAXZ [SIDE].

Each tile is one flat colour taken from its zoom and position, with a dark
two-pixel frame, so a screenshot shows which tile lies where. Written with zlib
alone, from the PNG format, independent of the decoder under test.
"""
import struct
import sys
import zlib
from pathlib import Path


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)  # 8-bit RGB
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def tile_color(z, x, y):
    """The colour the tests look for: red from x, green from y, blue from z."""
    return (40 + (x * 53) % 200, 40 + (y * 71) % 200, 60 + (z * 60) % 196)


def tile(z, x, y, side=256):
    c = tile_color(z, x, y)
    dark = (20, 20, 20)
    edge_row = list(dark) * side
    inner_row = list(dark) * 2 + list(c) * (side - 4) + list(dark) * 2
    rows = [edge_row if j < 2 or j >= side - 2 else inner_row for j in range(side)]
    return png(side, side, rows)


def main():
    out, maxz = Path(sys.argv[1]), int(sys.argv[2])
    side = int(sys.argv[3]) if len(sys.argv) > 3 else 256
    for z in range(maxz + 1):
        for x in range(2 ** z):
            for y in range(2 ** z):
                p = out / str(z) / str(x) / f"{y}.png"
                p.parent.mkdir(parents=True, exist_ok=True)
                p.write_bytes(tile(z, x, y, side))


if __name__ == "__main__":
    main()
