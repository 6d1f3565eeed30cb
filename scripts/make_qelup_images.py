#!/usr/bin/env python3
"""Draws the updater's picture 108 (the left band of its dialogs) into
resources/qelup/qelup108.png: a blue band with a disc and a downward arrow.
Plain Python, no imaging library."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "resources", "qelup", "qelup108.png")
W, H = 99, 220


def png(path, pixels):
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    head = struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(raw, 9)) +
                chunk(b"IEND", b""))


def main():
    rows = []
    cx, cy, outer, inner = W // 2, 70, 38, 8
    for y in range(H):
        row = []
        for x in range(W):
            t = y / (H - 1)
            colour = (int(20 + 30 * t), int(60 + 50 * t), int(150 + 80 * t))
            d2 = (x - cx) ** 2 + (y - cy) ** 2
            if inner * inner < d2 <= outer * outer:
                shade = 200 + int(40 * (x - cx + outer) / (2 * outer))
                colour = (shade, shade, min(255, shade + 15))
            elif outer * outer < d2 <= (outer + 2) ** 2:
                colour = (230, 230, 240)
            # The arrow: a shaft and a head below the disc.
            if 128 <= y < 160 and abs(x - cx) <= 6:
                colour = (255, 210, 40)
            if 160 <= y < 185 and abs(x - cx) <= (185 - y):
                colour = (255, 210, 40)
            row.append(colour)
        rows.append(row)
    png(OUT, rows)


if __name__ == "__main__":
    main()
