#!/usr/bin/env python3
"""Sends sized jobs through the job dialogue from several threads until the
server is gone, and records every job number the server confirmed.

Usage: job_submitter.py PORT PASSWORD IMAGE RECORD THREADS MARK_AFTER [ATTEMPTS]

Each confirmed number is appended to RECORD as a line as soon as it is
read. Once MARK_AFTER jobs were confirmed, the
line "MARK" is appended as well (the caller waits for it). The script ends
when connections are refused, after ATTEMPTS jobs per thread when given, or
after 60 s. A job refused after its image was sent is recorded as the line
"REFUSED <code>".
"""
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
ATTEMPTS = int(sys.argv[7]) if len(sys.argv) > 7 else 0

lock = threading.Lock()
confirmed = 0
gone = threading.Event()
deadline = time.monotonic() + 60


def note(text):
    # Only the server is killed: a flushed line is safe, and the caller
    # sees it at once.
    with open(RECORD, "a") as record:
        record.write(text + "\n")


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
        answer = code(sock)
        if answer != "11":
            with lock:
                note("REFUSED " + answer)
            return
        # The number follows at once, without an end mark: the job counts
        # as accepted as soon as it is read, as a client takes it.
        digits = sock.recv(64)
        if not digits:
            return
        global confirmed
        with lock:
            confirmed += 1
            note(digits.decode() + ("\nMARK" if confirmed == MARK_AFTER else ""))
    finally:
        sock.close()


def worker():
    attempts = 0
    while not gone.is_set() and time.monotonic() < deadline:
        if ATTEMPTS and attempts == ATTEMPTS:
            break
        attempts += 1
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
