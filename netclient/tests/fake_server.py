#!/usr/bin/env python3
"""A misbehaving job dialogue server for the client library's tests.

It listens on loopback (TCP and UDP, ports chosen by the system, written as
"TCP UDP" into the file named first) until it is killed. A TCP dialogue's
behaviour is chosen by the user name the client logs in with:
  refuse-CC   answers the command prompt's reply with the code CC ("31"..)
  upload-CC   runs a job's prompts, takes the image and then answers CC
  prompt-CC   sends the unknown prompt CC
  garbage     sends a message that begins with neither 0, 1 nor 3
  number-N    answers "11" and N in two pieces
  stall       after the command prompt's reply sends and reads nothing more
  upload-stall  runs a job's prompts and stops reading the image after 1,000 bytes
  stream-stall  runs a stream job's prompts and stops reading the stream likewise
(the stalls write the port file's name + ".stalled" once they stop)
  setup-hold  asks for a setup block, takes it whole, writes the port file's
              name + ".setup" and keeps the connection open until a file of
              the port file's name + ".release" exists; then closes it
A one-host query ("QELNS-Query") is answered by the mode in the second
argument: short (1,475 bytes), long (1,477), silent (nothing), good.
A discovery datagram gets, per query: 1,475 and 1,477 bytes (not replies),
records for 10.0.0.1, 110.0.0.1, 10.0.0.1 again and "host.name".
"""
import os
import socket
import struct
import sys
import threading
import time

PORT_FILE = sys.argv[1]
QUERY_MODE = sys.argv[2] if len(sys.argv) > 2 else "good"


def record(address, size=1476):
    data = bytearray(size)
    struct.pack_into("<HH", data, 0, 3700, 0)
    ip = address.encode("utf-16-le")[:30]
    data[1066:1066 + len(ip)] = ip
    name = "Fake".encode("utf-16-le")
    data[1212:1212 + len(name)] = name
    return bytes(data)


def read_line(conn):
    data = b""
    while not data.endswith(b"\r\n"):
        piece = conn.recv(1)
        if not piece:
            return None
        data += piece
    return data[:-2].decode("latin-1")


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        piece = conn.recv(min(65536, n - len(data)))
        if not piece:
            return None
        data += piece
    return data


def stall(conn):
    with open(PORT_FILE + ".stalled", "w") as f:
        f.write("stalled\n")
    threading.Event().wait()  # neither reads nor answers, until killed


def dialogue(conn):
    greeting = read_exact(conn, 12)
    if greeting == b"QELNS-Query\0":
        if QUERY_MODE == "short":
            conn.sendall(record("127.0.0.1", 1475))
        elif QUERY_MODE == "long":
            conn.sendall(record("127.0.0.1", 1477))
        elif QUERY_MODE == "silent":
            conn.recv(1)  # until the client gives up
            return
        else:
            conn.sendall(record("10.9.8.7"))
        return
    if greeting is None or read_exact(conn, 1) != b"\0":
        return
    conn.sendall(b"01")
    read_line(conn)
    conn.sendall(b"02")
    user = read_line(conn) or ""
    conn.sendall(b"03")
    read_line(conn)
    conn.sendall(b"09")
    read_line(conn)
    if user.startswith("refuse-"):
        conn.sendall(user[7:9].encode())
    elif user.startswith("prompt-"):
        conn.sendall(user[7:9].encode())
        conn.recv(1)
    elif user == "garbage":
        conn.sendall(b"X1")
    elif user.startswith("number-"):
        conn.sendall(b"11")
        conn.sendall(user[7:].encode())
    elif user == "stall":
        stall(conn)
    elif user in ("upload-stall", "stream-stall"):
        # A small receive window: the client's sends fill it soon.
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        conn.sendall(b"04")
        read_line(conn)
        conn.sendall(b"05")
        read_exact(conn, 1)
        # The first bytes of the image or of the first chunk: the client is
        # sending when the stall begins.
        read_exact(conn, 1000)
        stall(conn)
    elif user == "setup-hold":
        conn.sendall(b"0J")
        read_line(conn)
        conn.sendall(b"0K")
        if read_exact(conn, 9244) is None:
            return
        with open(PORT_FILE + ".setup", "w") as f:
            f.write("received\n")
        while not os.path.exists(PORT_FILE + ".release"):
            time.sleep(0.01)
    elif user.startswith("upload-"):
        conn.sendall(b"0E")
        label = int(read_line(conn))
        conn.sendall(b"04")
        size = int(read_line(conn))
        conn.sendall(b"05")
        read_exact(conn, 1)
        read_exact(conn, size)
        conn.sendall(user[7:9].encode())


def serve_tcp(listener):
    while True:
        conn, _ = listener.accept()

        def run(c=conn):
            try:
                dialogue(c)
            except OSError:
                pass
            finally:
                c.close()

        threading.Thread(target=run, daemon=True).start()


def serve_udp(sock):
    while True:
        data, peer = sock.recvfrom(2048)
        if data != b"QELNS-Query\0":
            continue
        for reply in (record("10.0.0.3", 1475), record("10.0.0.4", 1477), record("10.0.0.1"),
                      record("110.0.0.1"), record("10.0.0.1"), record("host.name")):
            sock.sendto(reply, peer)


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1024)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    threading.Thread(target=serve_udp, args=(udp,), daemon=True).start()
    with open(PORT_FILE + ".new", "w") as f:
        f.write("%d %d\n" % (listener.getsockname()[1], udp.getsockname()[1]))
    os.rename(PORT_FILE + ".new", PORT_FILE)
    serve_tcp(listener)


if __name__ == "__main__":
    main()
