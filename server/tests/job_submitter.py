#!/usr/bin/env python3
"""Sends sized jobs through the job dialogue from several threads until the
server is gone, and records every job number the server confirmed.

Usage: job_submitter.py PORT PASSWORD IMAGE RECORD THREADS MARK_AFTER

Each confirmed number is appended to RECORD as a line and flushed to the
disk before anything else happens. Once MARK_AFTER jobs were confirmed, the
line "MARK" is appended as well (the caller waits for it). The script ends
when connections are refused, or after 60 s.
"""
import os
import socket
import sys
import threading
import time

PORT = int(sys.argv[1])
PASSWORD = sys.argv[2]
IMAGE = open(sys.argv[3], "rb").read()
RECORD = sys.argv[4]
THREADS = int(sys.argv[5])
MARK_AFTER = int(sys.argv[6])

lock = threading.Lock()
confirmed = 0
gone = threading.Event()
deadline = time.monotonic() + 60


def note(text):
    with open(RECORD, "a") as record:
        record.write(text + "\n")
        record.flush()
        os.fsync(record.fileno())


def code(sock):
    data = b""
    while len(data) < 2:
        piece = sock.recv(2 - len(data))
        if not piece:
            raise ConnectionError("closed")
        data += piece
    return data.decode("latin-1")


def submit():
    sock = socket.create_connection(("127.0.0.1", PORT), timeout=30)
    try:
        sock.sendall(b"QELNS-Action\0")
        steps = [("01", "1"), ("02", "System"), ("03", PASSWORD), ("09", "1"), ("06", "0"), ("07", "1"),
                 ("08", "0"), ("0C", "0"), ("0G", "0"), ("0N", "0"), ("0E", "0"), ("04", str(len(IMAGE)))]
        for prompt, answer in steps:
            if code(sock) != prompt:
                return
            sock.sendall(answer.encode() + b"\r\n")
        if code(sock) != "05":
            return
        sock.sendall(b"0" + IMAGE)
        if code(sock) != "11":
            return
        digits = b""
        while True:
            piece = sock.recv(64)
            if not piece:
                break
            digits += piece
        if not digits:
            return
        global confirmed
        with lock:
            note(digits.decode())
            confirmed += 1
            if confirmed == MARK_AFTER:
                note("MARK")
    finally:
        sock.close()


def worker():
    while not gone.is_set() and time.monotonic() < deadline:
        try:
            submit()
        except ConnectionRefusedError:
            gone.set()
        except OSError:
            time.sleep(0.01)


threads = [threading.Thread(target=worker) for _ in range(THREADS)]
for t in threads:
    t.start()
for t in threads:
    t.join()
