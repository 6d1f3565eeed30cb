# A peer of the action protocol on loopback that gives the answers of one
# scenario, runs qelnet aimed at it and passes on qelnet's output and exit
# status, followed by "FAKE:" lines that say what the peer received.
#
# Usage: action_fake.py QELNET SCENARIO [qelnet arguments...]
# The server and port options are added in front of the arguments, after
# the operation word.
import os, socket, struct, subprocess, sys, threading

PROGRAM, SCENARIO, ARGS = sys.argv[1], sys.argv[2], sys.argv[3:]
NOTES = []


def note(text):
    NOTES.append(text)


class Peer:
    def __init__(self, conn):
        self.conn = conn

    def exact(self, n):
        data = b""
        while len(data) < n:
            piece = self.conn.recv(n - len(data))
            if not piece:
                break
            data += piece
        return data

    def until(self, end):
        data = b""
        while not data.endswith(end):
            piece = self.conn.recv(65536)
            if not piece:
                break
            data += piece
        return data

    def send(self, data):
        try:
            self.conn.sendall(data)
        except OSError:
            pass


def answer(oper, stat, tag, number=7, status=5, expected=0):
    b = bytearray(20)
    b[0], b[1] = oper, stat
    struct.pack_into("<II", b, 8, tag & 0xFFFFFFFF, number & 0xFFFFFFFF)
    b[16], b[17] = status, expected
    return bytes(b)


def param(prefix):
    return int(SCENARIO[len(prefix):])


def session(peer):
    greeting = peer.exact(14)
    note("greeting=%r" % greeting)
    peer.send(b"09")
    head = peer.exact(52)
    if len(head) < 52:
        return
    names = peer.exact(head[17] + head[18] + 2)
    tag = struct.unpack_from("<I", head, 8)[0]
    user_at, secret_at, number = struct.unpack_from("<IIi", head, 20)
    request = head + names
    note("head op=%d forced=%d disc=%d image=%d temporary=%d all=%d number=%d user=%r@%d password=%r@%d version=%r"
         % (head[0], head[2], head[12], head[13], head[14], head[15], number,
            request[user_at:user_at + head[17]], user_at, request[secret_at:secret_at + head[18]], secret_at,
            head[32:52].rstrip(b"\0")))
    s = SCENARIO
    if s == "refuse":
        peer.send(b"39")
        return
    if s == "wrong-tag":
        peer.send(answer(head[0] + 7, 0, tag + 1))
        return
    if s == "wrong-type":
        peer.send(answer(head[0] + 8, 0, tag))
        return
    if s == "marker-alone":
        peer.send(b"88888888")
        peer.until(b"QELNET-Complete")
        return
    if s.startswith("submit-stat-"):
        peer.send(answer(8, param("submit-stat-"), tag, number=0, status=0))
        return
    if s.startswith("delete-stat-"):
        peer.send(answer(9, param("delete-stat-"), tag, number=number, status=6))
        note("complete=%r" % peer.until(b"QELNET-Complete"))
        return
    if s.startswith("status-stat-"):
        peer.send(answer(10, param("status-stat-"), tag, number=number, status=5))
        peer.send(b"88888888")
        peer.until(b"QELNET-Complete")
        return
    if s in ("status-list", "status-none"):
        peer.send(answer(10, 0, tag, number=number, status=11))
        if s == "status-list":
            for job, state in ((41, 1), (42, 12)):
                r = bytearray(372)
                struct.pack_into("<6I", r, 0, job, 3, 1, 0, 3, 1)
                struct.pack_into("<QQ", r, 24, 1234567, 0)
                struct.pack_into("<4I", r, 40, 0, state, 1, 0)
                r[106:106 + 14] = "Label\0".encode("utf-16-le") + b"\0\0"
                r[308:308 + 6] = "bob".encode("utf-16-le")
                r[340:340 + 18] = "10.0.0.9".encode("utf-16-le") + b"\0\0"
                peer.send(bytes(r))
        peer.send(b"88888888")
        note("complete=%r" % peer.until(b"QELNET-Complete"))
        return
    if s.startswith("edit-stat-") or s.startswith("editdata-stat-") or s in ("editdata-resend", "editdata-forever"):
        first = param("edit-stat-") if s.startswith("edit-stat-") else 0
        peer.send(answer(11, first, tag, number=number, status=5))
        if first not in (0, 18):
            return
        rounds = 0
        while True:
            data = peer.exact(40)
            if len(data) < 40:
                break
            rounds += 1
            note("edit data=%s" % data.hex())
            if s == "editdata-forever" or (s == "editdata-resend" and rounds == 1):
                peer.send(answer(14, 10, tag, number=number, status=10))
                continue
            stat = param("editdata-stat-") if s.startswith("editdata-stat-") else 0
            peer.send(answer(14, stat, tag, number=number, status=9))
            break
        note("edit rounds=%d" % rounds)
        return
    # The submit scenarios past the request.
    peer.send(answer(8, 0, tag, number=0, status=0))
    headers = rounds = 0
    while True:
        first = peer.exact(8)
        if len(first) < 8:
            break
        size = struct.unpack_from("<I", first, 4)[0]
        record = first + peer.exact(size - 8)
        headers += 1
        if s.startswith("header-stat-"):
            stat = param("header-stat-")
            peer.send(answer(12, stat, tag, number=99, status=0, expected=5 if stat == 8 else 0))
            break
        if s == "vanish" and headers == 1:
            os.remove(os.environ["QELNET_FAKE_VANISH"])
        peer.send(answer(12, 0, tag, number=31, status=2))
        while True:
            data = peer.until(b"QELNET-Complete")
            note("data=%r" % data[:64])
            if not data.endswith(b"QELNET-Complete"):
                note("headers=%d rounds=%d" % (headers, rounds))
                return
            rounds += 1
            if s == "resend-header" and headers == 1:
                peer.send(answer(13, 9, tag))
                break
            if s == "resend-forever" or (s == "resend-data" and rounds == 1):
                peer.send(answer(13, 10, tag))
                continue
            stat = param("data-stat-") if s.startswith("data-stat-") else 0
            peer.send(answer(13, stat, tag, number=31, status=5))
            note("headers=%d rounds=%d" % (headers, rounds))
            return
    note("headers=%d rounds=%d" % (headers, rounds))


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(1)
listener.settimeout(60)


def serve():
    try:
        conn, _ = listener.accept()
    except OSError:
        return
    conn.settimeout(60)
    try:
        session(Peer(conn))
    except (OSError, socket.timeout) as error:
        note("peer error %r" % error)
    conn.close()


thread = threading.Thread(target=serve)
thread.start()
args = [PROGRAM, ARGS[0], "-s", "127.0.0.1", "-n", str(listener.getsockname()[1])] + ARGS[1:]
run = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
thread.join(60)
sys.stdout.write(run.stdout.decode("latin-1"))
for line in NOTES:
    sys.stdout.write("FAKE: %s\n" % line)
sys.exit(run.returncode)
