# A discovery peer on loopback for the broadcast test: answers every query
# with server information blocks (a valid server twice, a reply with an
# invalid address, a reply of the wrong length and a second server), runs
# qelnet --bc aimed at it and passes on its output and exit status.
import os, socket, subprocess, sys, threading

def block(address, port, host, version, name, location):
    b = bytearray(1476)
    b[0:2] = port.to_bytes(2, "little")
    def put(offset, units, text):
        data = text.encode("utf-16-le")[: units * 2]
        b[offset : offset + len(data)] = data
    put(1066, 16, address)
    put(1098, 51, host)
    put(1200, 6, version)
    put(1212, 51, name)
    put(1314, 81, location)
    return bytes(b)

sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", 0))
queries = []

def serve():
    while True:
        try:
            data, peer = sock.recvfrom(100)
        except OSError:
            return
        queries.append(data)
        sock.sendto(block("10.1.1.1", 3700, "alpha", "4.60", "Alpha server", "Room 1"), peer)
        sock.sendto(block("10.1.1.1", 3700, "alpha", "4.60", "Alpha server", "Room 1"), peer)
        sock.sendto(block("10.1.1.300", 3700, "bad", "4.60", "Bad", "Nowhere"), peer)
        sock.sendto(b"short", peer)
        sock.sendto(block("0.1.1.1", 3801, "beta", "4.61", "Beta", "Room 2"), peer)

threading.Thread(target=serve, daemon=True).start()
env = dict(os.environ, QEL_DISCOVERY_ADDRESS="127.0.0.1", QEL_DISCOVERY_PORT=str(sock.getsockname()[1]))
run = subprocess.run([sys.argv[1], "--bc"], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
sys.stdout.write(run.stdout.decode("latin-1"))
sys.stdout.write("QUERIES %d %s\n" % (len(queries), "ok" if all(q == b"QELNS-Query\0" for q in queries) else "bad"))
sys.exit(run.returncode)
