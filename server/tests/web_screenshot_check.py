#!/usr/bin/env python3
"""Checks a browser screenshot of the web pages (PNG, 8-bit RGB or RGBA,
not interlaced): the page is not blank, the tables are drawn (pixels of the
table heading's background colour), and no warning banner sits at the top
(no run of strong red there). Prints what it found; exit status 0 when all
hold."""
import struct
import sys
import zlib


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    at = 8
    idat = b""
    width = height = depth = colour = interlace = None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunk = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat += chunk
        elif kind == b"IEND":
            break
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError("unsupported PNG kind")
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    at = 0
    for _ in range(height):
        kind = raw[at]
        line = bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + predictor) & 0xFF
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def main():
    width, height, rows = read_png(sys.argv[1])
    heading = (0xE8, 0xED, 0xF4)  # th background of the style sheet
    colours = set()
    heading_pixels = 0
    non_white = 0
    for row in rows:
        for pixel in row:
            colours.add(pixel)
            if pixel == heading:
                heading_pixels += 1
            if pixel != (255, 255, 255):
                non_white += 1
    red_top = 0
    for row in rows[:80]:
        for r, g, b in row:
            if r > 180 and g < 90 and b < 90:
                red_top += 1
    print(f"size {width}x{height} colours {len(colours)} heading {heading_pixels} "
          f"non-white {non_white} red-top {red_top}")
    ok = len(colours) > 8 and heading_pixels > 500 and non_white > width * height // 20 and red_top < 200
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
