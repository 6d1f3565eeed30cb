#!/usr/bin/env python3
"""Changes the password of the operator "System" through the job dialogue's
user records, as the console does: another operator removes System and adds
it again with the new password; System then logs in with it.

Usage: operator_password_client.py PORT OPERATOR PASSWORD NEW_PASSWORD
Exit status 0 when every step was answered as expected.
"""
import socket
import struct
import sys

PORT = int(sys.argv[1])
OPERATOR = (sys.argv[2], sys.argv[3])
NEW_PASSWORD = sys.argv[4]


def code(sock):
    data = b""
    while len(data) < 2:
        piece = sock.recv(2 - len(data))
        if not piece:
            break
        data += piece
    return data.decode("latin-1")


def command(number, user, password):
    """A logged-in dialogue at the prompt of command `number`."""
    sock = socket.create_connection(("127.0.0.1", PORT), timeout=60)
    sock.sendall(b"QELNS-Action\0")
    for prompt, answer in (("01", "1"), ("02", user), ("03", password)):
        got = code(sock)
        if got != prompt:
            raise SystemExit("expected %s before %r, got %r" % (prompt, answer, got))
        sock.sendall(answer.encode("utf-8") + b"\r\n")
    got = code(sock)
    if got != "09":
        raise SystemExit("login of %s refused: %r" % (user, got))
    sock.sendall(str(number).encode() + b"\r\n")
    return sock


def user_record(operation, name, password, as_user):
    """Adds (operation 0) or removes (1) an operator; the answer code."""
    record = bytearray(128)
    struct.pack_into("<3I", record, 0, 1, operation, 3)
    record[64:96] = name.encode("utf-16-le").ljust(32, b"\0")
    record[96:128] = password.encode("utf-16-le").ljust(32, b"\0")
    sock = command(9, *as_user)
    if code(sock) != "0L":
        raise SystemExit("no user record prompt")
    sock.sendall(bytes(record))
    got = code(sock)
    sock.close()
    return got


def main():
    steps = (
        ("remove System", user_record(1, "System", "", OPERATOR)),
        ("add System", user_record(0, "System", NEW_PASSWORD, OPERATOR)),
    )
    failed = [what for what, got in steps if got != "11"]
    for what, got in steps:
        print(what, got)
    command(8, "System", NEW_PASSWORD).close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
