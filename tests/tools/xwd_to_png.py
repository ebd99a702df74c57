#!/usr/bin/env python3
"""Turns an X window dump (xwd -root) of a 24/32-bit TrueColor screen into a PNG.

GTK 3 screen device contexts do not see what GL windows present after their first
frame; the X server's own picture of the screen does.
"""
import struct
import sys
import zlib


def main():
    data = open(sys.argv[1], "rb").read()
    h = struct.unpack(">25I", data[:100])
    header, width, height, bpp, bpl, ncolors = h[0], h[4], h[5], h[11], h[12], h[19]
    byte_order = h[7]  # 0: least significant byte first
    start = header + ncolors * 12
    n = bpp // 8
    rows = []
    for y in range(height):
        line = data[start + y * bpl: start + y * bpl + width * n]
        row = bytearray(width * 3)
        for x in range(width):
            px = line[x * n: x * n + n]
            b, g, r = (px[0], px[1], px[2]) if byte_order == 0 else (px[n - 1], px[n - 2], px[n - 3])
            row[x * 3: x * 3 + 3] = bytes((r, g, b))
        rows.append(b"\x00" + bytes(row))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b"")
    open(sys.argv[2], "wb").write(png)


if __name__ == "__main__":
    main()
