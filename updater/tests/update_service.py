#!/usr/bin/env python3
"""A stand-in for the update service, for the updater's tests. Every POST is
answered with the page held in the file named third (read anew for each
request, so a test can change the answer between queries). The request is
recorded, as JSON, in the file named second: the path, whether the body
ended with a zero byte, and the three form values unscrambled with the
suite's text scrambler (written here from its description: two hex digits
of a start index into an 88-byte table, then each byte XOR the next table
byte as two hex digits). The port (chosen by the system) is written into
the file named first."""
import http.server
import json
import os
import sys
import urllib.parse

PORT_FILE, RECORD_FILE, PAGE_FILE = sys.argv[1], sys.argv[2], sys.argv[3]

TABLE = bytes([
    0x5a, 0x13, 0xc7, 0x2e, 0x91, 0x6b, 0xf4, 0x08, 0x3d, 0xa2, 0x77, 0xe9, 0x1c, 0x50, 0xbb, 0x84,
    0x26, 0xdf, 0x49, 0x95, 0x0e, 0x63, 0xca, 0x31, 0x7f, 0xa8, 0x12, 0xee, 0x58, 0xb3, 0x04, 0x9d,
    0x67, 0xc1, 0x3a, 0xf0, 0x2b, 0x86, 0x5e, 0xd4, 0x19, 0x72, 0xab, 0x45, 0xfc, 0x0b, 0x98, 0x36,
    0xe3, 0x6d, 0x21, 0xbe, 0x54, 0x8a, 0x0f, 0xc9, 0x7a, 0x33, 0xe5, 0x9f, 0x18, 0x4c, 0xb6, 0x61,
    0x2d, 0xf8, 0x83, 0x0a, 0xd1, 0x5b, 0x97, 0x3e, 0xa4, 0x16, 0xcd, 0x70, 0x29, 0xe0, 0x4f, 0xb9,
    0x65, 0x02, 0x8e, 0xd7, 0x3b, 0xaf, 0x74, 0x1d])


def unscramble(hex_text):
    if len(hex_text) < 2:
        return ""
    start = int(hex_text[:2], 16)
    if start >= len(TABLE):
        return None
    out = bytearray()
    for i in range(2, len(hex_text) - 1, 2):
        out.append(int(hex_text[i:i + 2], 16) ^ TABLE[start])
        start = (start + 1) % len(TABLE)
    return out.decode("utf-8", "replace")


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        ends_with_nul = body.endswith(b"\0")
        fields = urllib.parse.parse_qs(body.rstrip(b"\0").decode("ascii", "replace"))
        record = {"path": self.path, "nul": ends_with_nul, "request": self.requestline}
        for name in ("Cversion", "Cusername", "Cpassword"):
            value = fields.get(name, [""])[0]
            record[name] = unscramble(value)
            record[name + "Raw"] = value
        with open(RECORD_FILE + ".new", "w") as f:
            json.dump(record, f)
        os.rename(RECORD_FILE + ".new", RECORD_FILE)
        with open(PAGE_FILE, "rb") as f:
            page = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(PORT_FILE + ".new", "w") as f:
    f.write("%d\n" % server.server_port)
os.rename(PORT_FILE + ".new", PORT_FILE)
server.serve_forever()
