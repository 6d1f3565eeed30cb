#!/usr/bin/env python3
"""Draws the drag cursors of rkw's layout tree as 32x32 cursor files.

refused.cur  the arrow with a red "no entry" ring: a drop is refused here
copy.cur     the arrow with a plus box: the drop adds a copy
move.cur     the arrow with a dotted box: the drop moves the rows

Usage: make_rkw_cursors.py <output folder>  (the files go to resources/rkw as drag_<name>.cur)
"""
import math
import struct
import sys

SIZE = 32
BLACK = (0, 0, 0, 255)
WHITE = (255, 255, 255, 255)
RED = (200, 0, 0, 255)

# The standard arrow, one row of text per pixel row: "#" outline, "." fill.
ARROW = [
    "#",
    "##",
    "#.#",
    "#..#",
    "#...#",
    "#....#",
    "#.....#",
    "#......#",
    "#.......#",
    "#........#",
    "#.....#####",
    "#..#..#",
    "#.# #..#",
    "##  #..#",
    "#    #..#",
    "     #..#",
    "      ##",
]


def canvas():
    return [[(0, 0, 0, 0)] * SIZE for _ in range(SIZE)]


def arrow(img):
    for y, row in enumerate(ARROW):
        for x, ch in enumerate(row):
            if ch == "#":
                img[y][x] = BLACK
            elif ch == ".":
                img[y][x] = WHITE


def ring(img, cx, cy, r, width):
    for y in range(SIZE):
        for x in range(SIZE):
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
            on_ring = r - width <= d <= r
            # The bar from upper left to lower right, inside the ring.
            on_bar = d <= r and abs((x + 0.5 - cx) - (y + 0.5 - cy)) <= width * 0.75
            if on_ring or on_bar:
                img[y][x] = RED
            elif r < d <= r + 1:
                img[y][x] = WHITE


def box(img, x0, y0, x1, y1, dotted):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            edge = x in (x0, x1) or y in (y0, y1)
            if edge:
                img[y][x] = BLACK if not dotted or (x + y) % 2 == 0 else WHITE
            else:
                img[y][x] = WHITE


def plus(img, cx, cy, half):
    for d in range(-half, half + 1):
        img[cy][cx + d] = BLACK
        img[cy + d][cx] = BLACK


def cursor_file(img, hot_x, hot_y):
    """A one-image cursor file: 32-bit pixels bottom-up with an AND mask."""
    pixels = bytearray()
    for y in reversed(range(SIZE)):
        for x in range(SIZE):
            r, g, b, a = img[y][x]
            pixels += bytes((b, g, r, a))
    mask = bytearray()
    for y in reversed(range(SIZE)):
        bits = 0
        for x in range(SIZE):
            bits = (bits << 1) | (1 if img[y][x][3] == 0 else 0)
        mask += struct.pack(">I", bits)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + pixels + mask
    directory = struct.pack("<HHH", 0, 2, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, hot_x, hot_y, len(image), 6 + 16)
    return directory + entry + image


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    refused = canvas()
    arrow(refused)
    ring(refused, 21.5, 21.5, 9.5, 2.6)
    copy = canvas()
    arrow(copy)
    box(copy, 18, 18, 30, 30, dotted=False)
    plus(copy, 24, 24, 4)
    move = canvas()
    arrow(move)
    box(move, 18, 18, 30, 30, dotted=True)
    for name, img in (("refused.cur", refused), ("copy.cur", copy), ("move.cur", move)):
        with open(f"{out}/{name}", "wb") as f:
            f.write(cursor_file(img, 0, 0))


if __name__ == "__main__":
    main()
