#!/usr/bin/env python3
"""A fake HTTP server on the loopback interface for tests.

Usage: http_fake.py ROUTES LOG PORTFILE

ROUTES is a JSON list of {"match": text, "status": n, "body": text}; a
request is answered by the first route whose "match" occurs in its request
target (the path with query, or the absolute URL a proxy is sent). A route
with "once": true is used for one request only. Requests without a route get
404. Every request is appended to LOG: "L " and the request line, "H " and
each header, then an empty line. The port is written to PORTFILE once the server listens.
"""
import http.server
import json
import os
import sys
import threading

routes_path, log_path, port_path = sys.argv[1:4]
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with lock:
            with open(log_path, "a") as log:
                log.write("L " + self.requestline + "\n")
                for k, v in self.headers.items():
                    log.write("H " + k + ": " + v + "\n")
                log.write("\n")
            with open(routes_path) as f:
                routes = json.load(f)
            chosen = None
            for i, r in enumerate(routes):
                if r.get("match", "") in self.path and not r.get("used"):
                    chosen = r
                    if r.get("once"):
                        r["used"] = True
                        with open(routes_path, "w") as f:
                            json.dump(routes, f)
                    break
        status = chosen["status"] if chosen else 404
        body = (chosen.get("body", "") if chosen else "").encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_path + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_path + ".tmp", port_path)
server.serve_forever()
