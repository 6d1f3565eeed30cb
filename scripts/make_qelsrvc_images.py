#!/usr/bin/env python3
"""Draws the network console's pictures (status indicators, list images,
tray icon) into resources/qelsrvc/ as PNG files: plain Python, a small
canvas with rectangles, discs and lines. Magenta is the transparent key."""
import os
import struct
import zlib

MAGENTA = (255, 0, 255)
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "resources", "qelsrvc")


class Canvas:
    def __init__(self, w, h, fill=MAGENTA):
        self.w, self.h = w, h
        self.px = [[fill] * w for _ in range(h)]

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.put(x, y0, c)
            self.put(x, y1, c)
        for y in range(y0, y1 + 1):
            self.put(x0, y, c)
            self.put(x1, y, c)

    def disc(self, cx, cy, r, c, ring=None):
        for y in range(self.h):
            for x in range(self.w):
                d = (x - cx) ** 2 + (y - cy) ** 2
                if d <= r * r:
                    self.put(x, y, ring if ring and d > (r - 1.2) ** 2 else c)

    def line(self, x0, y0, x1, y1, c):
        n = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(n + 1):
            self.put(round(x0 + (x1 - x0) * i / n), round(y0 + (y1 - y0) * i / n), c)

    def save(self, name):
        raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in self.px)
        def chunk(t, d):
            return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
        data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
        with open(os.path.join(OUT, "qelsrvc-" + name), "wb") as f:
            f.write(data)


def disc_image(w, h, colour, mark=None):
    c = Canvas(w, h)
    c.disc(w // 2, h // 2, min(w, h) // 2 - 1, (200, 200, 210), (90, 90, 100))
    c.disc(w // 2, h // 2, 2, MAGENTA)
    if mark:
        c.rect(w - 7, h - 7, w - 1, h - 1, colour)
    return c


def main():
    os.makedirs(OUT, exist_ok=True)
    # Connection indicator: sending (amber), signed in (green), not (red).
    for name, col in (("conn-send.png", (230, 160, 20)), ("conn-on.png", (30, 170, 60)), ("conn-off.png", (200, 40, 40))):
        c = Canvas(15, 15)
        c.rect(1, 9, 5, 13, (60, 60, 70))
        c.rect(9, 1, 13, 5, (60, 60, 70))
        c.line(3, 9, 11, 5, col)
        c.line(3, 8, 11, 4, col)
        c.disc(7, 7, 2, col)
        c.save(name)
    # Local server indicator: pending (amber), running (green), stopped (grey).
    for name, col in (("srv-pending.png", (230, 160, 20)), ("srv-running.png", (30, 170, 60)),
                      ("srv-stopped.png", (150, 150, 150))):
        c = Canvas(15, 15)
        c.rect(2, 1, 12, 13, (70, 70, 80))
        c.rect(4, 3, 10, 4, (180, 180, 190))
        c.rect(4, 6, 10, 7, (180, 180, 190))
        c.disc(7, 10, 2, col)
        c.save(name)
    # Jobs: normal, high priority, normal + verify, high + verify (20 x 16).
    for name, high, verify in (("job.png", False, False), ("job-high.png", True, False),
                               ("job-verify.png", False, True), ("job-high-verify.png", True, True)):
        c = disc_image(20, 16, None)
        if high:
            c.rect(0, 0, 4, 6, (210, 30, 30))
            c.rect(2, 8, 2, 8, (210, 30, 30))
        if verify:
            c.line(12, 11, 14, 14, (20, 140, 40))
            c.line(14, 14, 19, 8, (20, 140, 40))
        c.save(name)
    # Writers: enabled, disabled (20 x 16).
    for name, col in (("writer-on.png", (30, 170, 60)), ("writer-off.png", (200, 40, 40))):
        c = Canvas(20, 16)
        c.rect(1, 4, 18, 12, (110, 110, 120))
        c.rect(3, 7, 14, 8, (40, 40, 40))
        c.disc(16, 10, 1, col)
        c.save(name)
    # Log: information, warning, error (20 x 16).
    for name, col in (("log-info.png", (40, 90, 200)), ("log-warning.png", (230, 170, 20)), ("log-error.png", (200, 40, 40))):
        c = Canvas(20, 16)
        c.disc(9, 8, 7, col)
        c.rect(9, 4, 9, 9, (255, 255, 255))
        c.put(9, 11, (255, 255, 255))
        c.save(name)
    # Server list (26 x 16): found, stored, found DVD, stored DVD.
    for name, stored, dvd in (("server-found.png", False, False), ("server-stored.png", True, False),
                              ("server-found-dvd.png", False, True), ("server-stored-dvd.png", True, True)):
        c = Canvas(26, 16)
        c.rect(2, 1, 11, 14, (90, 90, 105))
        c.rect(4, 3, 9, 4, (200, 200, 210))
        c.rect(4, 6, 9, 7, (200, 200, 210))
        c.disc(19, 9, 5, (200, 200, 210) if not dvd else (230, 200, 90), (90, 90, 100))
        if stored:
            c.rect(3, 11, 6, 13, (30, 170, 60))
        c.save(name)
    # Users, hosts, disks, capability mark (16 x 16).
    c = Canvas(16, 16)
    c.disc(8, 5, 3, (220, 180, 140))
    c.rect(3, 10, 12, 15, (60, 90, 170))
    c.save("user.png")
    c = Canvas(16, 16)
    c.rect(1, 2, 14, 11, (60, 60, 70))
    c.rect(3, 4, 12, 9, (120, 170, 230))
    c.rect(5, 12, 10, 14, (60, 60, 70))
    c.save("host.png")
    c = Canvas(16, 16)
    c.rect(1, 5, 14, 11, (120, 120, 130))
    c.disc(12, 8, 1, (30, 170, 60))
    c.save("disk.png")
    c = Canvas(12, 12)
    c.line(1, 6, 4, 10, (20, 140, 40))
    c.line(4, 10, 10, 1, (20, 140, 40))
    c.line(2, 6, 4, 9, (20, 140, 40))
    c.save("check.png")
    c = Canvas(16, 16)
    c.rect(1, 4, 14, 13, (230, 200, 90))
    c.rect(1, 2, 6, 4, (230, 200, 90))
    c.save("folder.png")
    # Program and tray icon (32 x 32).
    c = Canvas(32, 32)
    c.disc(16, 16, 14, (200, 200, 215), (70, 70, 90))
    c.disc(16, 16, 4, (40, 90, 200))
    c.rect(20, 20, 31, 31, (30, 170, 60))
    c.rect(23, 23, 28, 28, (255, 255, 255))
    c.save("icon.png")


if __name__ == "__main__":
    main()
