# Source servers on loopback for the download tests: "ftp" starts vsftpd
# from a configuration of its own (anonymous, read-only, rooted in
# WORK/ftproot); "http" serves WORK/httproot with a handler that also gives
# 404, 302, short bodies, bodies without a length and Basic authorization.
# Every "*.in" file of WORK is copied without its ".in" with "{PORT}" replaced
# by the server's port; then COMMAND runs in WORK with {PORT} replaced the
# same way, and its exit status is this program's.
#
# Usage: source_servers.py ftp|http WORK COMMAND
import base64, http.server, os, socket, subprocess, sys, threading, time

MODE, WORK, COMMAND = sys.argv[1], sys.argv[2], sys.argv[3]


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def answer(self, code, body, length=True, headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        if length is True:
            self.send_header("Content-Length", str(len(body)))
        elif length is not False:
            self.send_header("Content-Length", str(length))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with open(os.path.join(WORK, "requests.log"), "a") as log:
            log.write(self.requestline + "\n" + str(self.headers) + "----\n")
        path = self.path.split("://", 1)[-1]
        path = path[path.find("/"):]
        if path == "/missing.bin":
            return self.answer(404, b"not here\n")
        if path == "/moved.bin":
            return self.answer(302, b"see elsewhere\n", headers=[("Location", "/ok.bin")])
        if path == "/short.bin":
            return self.answer(200, b"0123456789", length=1000)
        if path == "/nolength.bin":
            return self.answer(200, b"no length here", length=False)
        if path.startswith("/auth/"):
            expected = "Basic " + base64.b64encode(b"ann:pw:x").decode()
            if self.headers.get("Authorization") != expected:
                return self.answer(401, b"who are you\n")
        local = os.path.join(WORK, "httproot", path.lstrip("/"))
        if not os.path.isfile(local):
            return self.answer(404, b"")
        with open(local, "rb") as f:
            self.answer(200, f.read())


def run(port):
    for name in os.listdir(WORK):
        if name.endswith(".in"):
            with open(os.path.join(WORK, name)) as f:
                text = f.read().replace("{PORT}", str(port))
            with open(os.path.join(WORK, name[:-3]), "w") as f:
                f.write(text)
    return subprocess.run(COMMAND.replace("{PORT}", str(port)), shell=True, cwd=WORK).returncode


if MODE == "http":
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    status = run(server.server_address[1])
    server.shutdown()
    sys.exit(status)

def start_vsftpd():
    """vsftpd on a port that was free a moment ago, once it accepts there:
    (server, port). A vsftpd that ends before it accepts (another program
    took the port first) is started again on another port; the wait is
    bounded by a limit that only a hung server reaches."""
    for attempt in range(5):
        port = free_port()
        config = os.path.join(WORK, "vsftpd.conf")
        with open(config, "w") as f:
            f.write("listen=YES\nlisten_address=127.0.0.1\nlisten_port=%d\nbackground=NO\n"
                    "run_as_launching_user=YES\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=NO\n"
                    "anon_root=%s\npasv_enable=YES\npasv_address=127.0.0.1\nseccomp_sandbox=NO\n"
                    "xferlog_enable=NO\n" % (port, os.path.join(WORK, "ftproot")))
        server = subprocess.Popen(["vsftpd", config], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while server.poll() is None and time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=5).close()
                return server, port
            except OSError:
                time.sleep(0.05)
        server.kill()
        server.wait()
        if time.monotonic() >= deadline:
            break
    sys.stderr.write("source_servers.py: vsftpd did not accept connections\n")
    sys.exit(125)


server, port = start_vsftpd()
try:
    status = run(port)
finally:
    server.kill()
    server.wait()
sys.exit(status)
