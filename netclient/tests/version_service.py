#!/usr/bin/env python3
"""A stand-in for the update service's version query, for the client
library's tests: answers every POST with the page given second (its
"Result" and "URL" tags), and records the request body in the file named
third. Its port (chosen by the system) is written into the file named
first."""
import http.server
import os
import sys

PORT_FILE, PAGE, BODY_FILE = sys.argv[1], sys.argv[2], sys.argv[3]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with open(BODY_FILE, "wb") as f:
            f.write(self.path.encode() + b"\n" + body)
        page = PAGE.encode()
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
