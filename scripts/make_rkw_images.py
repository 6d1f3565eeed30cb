#!/usr/bin/env python3
"""Draws the main program's pictures (toolbar, splash, tip, project types,
background tile) into resources/rkw/ as PNG files. Plain Python: a small
canvas with rectangles, discs, lines and a 5x7 letter font."""
import math
import os
import struct
import zlib

MAGENTA = (255, 0, 255)
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "resources", "rkw")

FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "Y": ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
    "W": ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    " ": ["00000"] * 7,
    ".": ["00000", "00000", "00000", "00000", "00000", "01100", "01100"],
    "-": ["00000", "00000", "00000", "11111", "00000", "00000", "00000"],
}


class Canvas:
    def __init__(self, w, h, fill):
        self.w, self.h = w, h
        self.px = [[fill] * w for _ in range(h)]

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                self.px[y][x] = c

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1):
            self.put(x, y0, c)
            self.put(x, y1 - 1, c)
        for y in range(y0, y1):
            self.put(x0, y, c)
            self.put(x1 - 1, y, c)

    def disc(self, cx, cy, r, c, inner=0.0):
        for y in range(int(cy - r - 1), int(cy + r + 2)):
            for x in range(int(cx - r - 1), int(cx + r + 2)):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if inner <= d <= r:
                    self.put(x, y, c(x, y, d) if callable(c) else c)

    def line(self, x0, y0, x1, y1, c):
        n = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(n + 1):
            self.put(round(x0 + (x1 - x0) * i / n), round(y0 + (y1 - y0) * i / n), c)

    def text(self, x, y, s, c, scale=1):
        for ch in s.upper():
            rows = FONT.get(ch, FONT[" "])
            for j, row in enumerate(rows):
                for i, bit in enumerate(row):
                    if bit == "1":
                        self.rect(x + i * scale, y + j * scale, x + (i + 1) * scale, y + (j + 1) * scale, c)
            x += 6 * scale

    def blit(self, other, x0, y0):
        for y in range(other.h):
            for x in range(other.w):
                self.put(x0 + x, y0 + y, other.px[y][x])

    def save(self, name, alpha=False):
        if alpha:  # magenta becomes transparent
            raw = b"".join(b"\0" + bytes(v for p in row for v in (p + ((0,) if p == MAGENTA else (255,)))) for row in self.px)
        else:
            raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in self.px)

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6 if alpha else 2, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(png)


def rainbow(x, y, d, cx, cy):
    a = math.atan2(y - cy, x - cx)
    t = (math.sin(a * 2) + 1) / 2
    return (int(190 + 50 * t), int(200 + 40 * (1 - t)), int(225 + 25 * t))


def cd(c, cx, cy, r):
    c.disc(cx, cy, r, (90, 100, 120))
    c.disc(cx, cy, r - 0.8, lambda x, y, d: rainbow(x, y, d, cx, cy))
    c.disc(cx, cy, r * 0.32, (150, 160, 175))
    c.disc(cx, cy, r * 0.14, MAGENTA if c.px[0][0] == MAGENTA else (255, 255, 255))


def toolbar():
    c = Canvas(16 * 8, 16, MAGENTA)
    # New project: a sheet with a folded corner and a star.
    x = 0
    c.rect(x + 3, 1, x + 12, 15, (255, 255, 255)); c.frame(x + 3, 1, x + 13, 15, (70, 70, 90))
    c.line(x + 10, 1, x + 12, 3, (70, 70, 90)); c.disc(x + 12, 4, 2.6, (250, 200, 40))
    # Open: a folder.
    x = 16
    c.rect(x + 1, 4, x + 7, 6, (220, 170, 60)); c.rect(x + 1, 6, x + 15, 14, (240, 195, 80)); c.frame(x + 1, 6, x + 15, 14, (150, 100, 30))
    # Save: a floppy disk.
    x = 32
    c.rect(x + 2, 2, x + 14, 14, (60, 90, 170)); c.rect(x + 4, 2, x + 12, 7, (235, 235, 240)); c.rect(x + 5, 10, x + 11, 14, (40, 50, 80))
    # Options: a gear.
    x = 48
    for k in range(8):
        a = k * math.pi / 4
        c.disc(x + 8 + 5.2 * math.cos(a), 8 + 5.2 * math.sin(a), 1.8, (110, 110, 125))
    c.disc(x + 8, 8, 5, (140, 140, 155)); c.disc(x + 8, 8, 2, MAGENTA)
    # Device explorer: a disc.
    x = 64
    cd(c, x + 8, 8, 7.2)
    # Tip: a light bulb.
    x = 80
    c.disc(x + 8, 6, 5, (255, 225, 70)); c.rect(x + 6, 10, x + 11, 14, (150, 150, 160)); c.line(x + 6, 12, x + 10, 12, (90, 90, 100))
    # Manual: a book.
    x = 96
    c.rect(x + 2, 2, x + 14, 14, (180, 40, 40)); c.rect(x + 4, 3, x + 13, 12, (250, 245, 230)); c.line(x + 5, 5, x + 11, 5, (120, 120, 120)); c.line(x + 5, 8, x + 11, 8, (120, 120, 120))
    # About: an "i" in a blue disc.
    x = 112
    c.disc(x + 8, 8, 7, (40, 110, 200)); c.rect(x + 7, 7, x + 9, 13, (255, 255, 255)); c.rect(x + 7, 3, x + 9, 5, (255, 255, 255))
    c.save("toolbar.png")


def splash():
    w, h = 420, 240
    c = Canvas(w, h, (20, 40, 80))
    for y in range(h):
        t = y / h
        c.rect(0, y, w, y + 1, (int(18 + 30 * t), int(38 + 50 * t), int(80 + 90 * t)))
    cx, cy, r = 352, 120, 58
    c.disc(cx, cy, r, lambda x, y, d: rainbow(x, y, d, cx, cy))
    c.disc(cx, cy, r * 0.3, (170, 180, 200)); c.disc(cx, cy, r * 0.12, (30, 50, 100))
    c.text(24, 70, "SPINVAULT", (255, 255, 255), 4)
    c.text(26, 118, "CD AND DVD MASTERING", (200, 215, 240), 2)
    c.text(26, 210, "TAMIX", (170, 190, 220), 2)
    c.frame(0, 0, w, h, (10, 20, 40))
    c.save("splash.png")


def tip():
    c = Canvas(32, 32, (255, 255, 255))
    c.disc(16, 12, 10, (255, 220, 60)); c.disc(13, 9, 3, (255, 245, 190))
    c.rect(11, 21, 22, 29, (160, 160, 170)); c.line(11, 24, 21, 24, (100, 100, 110)); c.line(11, 27, 21, 27, (100, 100, 110))
    c.save("tip.png")


def types():
    c = Canvas(80 * 9, 32, MAGENTA)
    labels = ["CD", "AUDIO", "COPY", "COPY", "IMAGE", "BURN", "ERASE", "CYCLE", "DVD"]
    colours = [(40, 110, 200), (200, 90, 40), (40, 150, 90), (40, 150, 90), (120, 80, 180), (200, 60, 90),
               (120, 120, 130), (180, 140, 40), (30, 60, 140)]
    for i in range(9):
        x = i * 80
        cd(c, x + 16, 16, 14.5)
        c.rect(x + 36, 9, x + 78, 23, colours[i])
        c.text(x + 39, 13, labels[i][:6], (255, 255, 255))
        if i in (2, 3):
            cd(c, x + 24, 16, 9)
    c.save("types.png")


def background():
    c = Canvas(64, 32, (88, 96, 120))
    c.rect(0, 0, 64, 1, (70, 76, 96)); c.rect(0, 0, 1, 32, (70, 76, 96))
    c.disc(32, 16, 10, (96, 104, 130)); c.disc(32, 16, 3.5, (84, 92, 116))
    c.save("background.png")


def buttons():
    for name, minus in (("add16.png", False), ("remove16.png", True)):
        c = Canvas(16, 16, MAGENTA)
        colour = (180, 40, 40) if minus else (40, 140, 60)
        c.rect(3, 7, 13, 9, colour)
        if not minus:
            c.rect(7, 3, 9, 13, colour)
        c.save(name)


def icon():
    c = Canvas(32, 32, MAGENTA)
    cd(c, 16, 16, 15.5)
    c.save("icon.png", alpha=True)


buttons()
icon()
toolbar()
splash()
tip()
types()
background()
