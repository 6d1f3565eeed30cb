#!/usr/bin/env python3
"""A client of the job dialogue written from its protocol description alone.

It drives a running qelns on a loopback port: sends jobs (sized and
streamed), lists jobs, writers, log entries, users and hosts, reads and
changes the setup block, manages users, and checks the code the server
answers for each kind of bad input. Records are decoded with struct.

Usage: job_dialogue_client.py PORT PASSWORD SERVER_FOLDER WORK_FOLDER
Exit status 0 when every check held; each failed check is printed.
"""
import os
import socket
import struct
import subprocess
import sys
import time

PORT = int(sys.argv[1])
PASSWORD = sys.argv[2]
SERVER = sys.argv[3]
WORK = sys.argv[4]
QUEUE = os.path.join(SERVER, "Tamix Work", "Queue")
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)


class Connection:
    """One dialogue: greeting, then prompts and answers."""

    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=30)
        self.sock.sendall(b"QELNS-Action\0")

    def code(self):
        data = b""
        while len(data) < 2:
            piece = self.sock.recv(2 - len(data))
            if not piece:
                return data.decode("latin-1") or None
            data += piece
        return data.decode("latin-1")

    def expect(self, wanted, what):
        got = self.code()
        check(got == wanted, "%s: expected %r, got %r" % (what, wanted, got))
        return got == wanted

    def line(self, text):
        if isinstance(text, str):
            text = text.encode("utf-8")
        self.sock.sendall(text + b"\r\n")

    def send(self, data):
        self.sock.sendall(data)

    def rest(self):
        """Everything until the server closes the connection."""
        data = b""
        while True:
            piece = self.sock.recv(65536)
            if not piece:
                return data
            data += piece

    def exact(self, n):
        data = b""
        while len(data) < n:
            piece = self.sock.recv(n - len(data))
            if not piece:
                break
            data += piece
        return data

    def close(self):
        self.sock.close()


def login(user="System", password=None):
    c = Connection()
    if c.code() != "01":
        raise RuntimeError("no login prompt")
    c.line("1")
    c.expect("02", "user prompt")
    c.line(user)
    c.expect("03", "password prompt")
    c.line(PASSWORD if password is None else password)
    return c


def command(number, user="System", password=None):
    c = login(user, password)
    got = c.code()
    if got != "09":
        c.close()
        return None, got
    c.line(str(number))
    return c, got


def utf16(field):
    text = field.decode("utf-16-le", errors="replace")
    return text.split("\0", 1)[0]


def send_job(image=None, stream=False, copies=1, name="", label=None, cue=None, medium=0, user="System",
             password=None, cut_after=None):
    """SendJob; returns (final code, job number or None)."""
    c, got = command(1, user, password)
    if c is None:
        return got, None
    answers = [("06", str(medium)), ("07", str(copies)), ("08", "0"), ("0C", str(len(name.encode())))]
    for prompt, answer in answers:
        got = c.code()
        if got != prompt:
            return got, None
        c.line(answer)
    got = c.code()
    if name:
        if got != "0D":
            return got, None
        c.line(name)
        got = c.code()
    if got != "0G":
        return got, None
    c.line("0")
    if c.code() != "0N":
        return "?", None
    c.line("0")
    if c.code() != "0E":
        return "?", None
    c.line(str(0 if label is None else len(label)))
    if label is not None:
        got = c.code()
        if got != "0F":
            return got, None
        c.send(b"0" + label)
    got = c.code()
    if got != "04":
        return got, None
    if cue is not None:
        sheet, bin_data = cue
        body = struct.pack("<II", len(sheet), 0) + sheet + bin_data
        c.line(str(len(body)))
        if c.code() != "05":
            return "?", None
        c.send(b"1" + body)
    elif stream:
        c.line("0")
        if c.code() != "05":
            return "?", None
        c.send(b"0")
        for at in range(0, len(image), 16384):
            piece = image[at:at + 16384]
            c.send(struct.pack("<I", len(piece)) + piece)
        c.send(struct.pack("<I", 0xFFFFFFFF))
    else:
        c.line(str(len(image)))
        if c.code() != "05":
            return "?", None
        data = b"0" + image
        if cut_after is not None:
            c.send(data[:cut_after])
            return c, None
        c.send(data)
    got = c.code()
    number = None
    if got == "11":
        digits = c.rest()
        number = int(digits.decode()) if digits else None
    c.close()
    return got, number


def simple(number, answers, user="System", password=None):
    """A command whose prompts are answered from the list; the codes seen."""
    c, got = command(number, user, password)
    if c is None:
        return [got]
    seen = []
    for answer in answers:
        got = c.code()
        seen.append(got)
        if got is None or not got.startswith("0"):
            break
        c.line(answer)
    else:
        seen.append(c.code())
    tail = c.rest()
    c.close()
    return seen + ([tail] if tail else [])


def records(number, size, user="System", password=None):
    c, got = command(number, user, password)
    if c is None:
        return got, []
    got = c.code()
    data = c.rest() if got == "11" else b""
    c.close()
    check(len(data) % size == 0, "records of %d bytes: %d bytes" % (size, len(data)))
    return got, [data[i:i + size] for i in range(0, len(data) - size + 1, size)]


def job_file(number, priority=1, ext=".cdi", kind="JobImage"):
    return os.path.join(QUEUE, "%s-P%dJ%06d%s" % (kind, priority, number, ext))


def cmp(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def setup_block():
    c, _ = command(7)
    c.expect("0J", "setup mode prompt")
    c.line("0")
    c.expect("11", "setup read")
    block = c.exact(9244)
    c.close()
    check(len(block) == 9244, "setup block size %d" % len(block))
    return bytearray(block)


def write_setup(block, user="System", password=None, answer=b""):
    """Writes the block; an operator's write is followed by nothing but the
    close, anyone else's by the refusal "3Z"."""
    c, _ = command(7, user, password)
    c.expect("0J", "setup mode prompt")
    c.line("1")
    c.expect("0K", "setup block prompt")
    c.send(bytes(block))
    tail = c.rest()
    c.close()
    check(tail == answer, "after a written setup block: expected %r, got %r" % (answer, tail))


def set_u32(block, offset, value):
    struct.pack_into("<I", block, offset, value)


def main():
    # An ISO written by xorriso.
    tree = os.path.join(WORK, "tree")
    os.makedirs(os.path.join(tree, "docs"), exist_ok=True)
    with open(os.path.join(tree, "docs", "readme.txt"), "w") as f:
        f.write("hello from the client\n" * 100)
    iso = os.path.join(WORK, "source.iso")
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-V", "CLIENTJOB", "-o", iso, tree], check=True)
    image = open(iso, "rb").read()

    # Usermode of the operator.
    seen = simple(8, [])
    check(seen == ["11", b"3"], "GetUsermode of System: %r" % seen)

    # A sized and a streamed job.
    got, first = send_job(image, name="Quarterly <report> & \"notes\"")
    check(got == "11" and first is not None, "sized job: %r %r" % (got, first))
    if first is not None:
        check(cmp(iso, job_file(first)), "sized job file equals the ISO")
    got, second = send_job(image, stream=True, copies=3)
    check(got == "11" and second == (first or 0) + 1, "streamed job: %r %r" % (got, second))
    if second is not None:
        check(cmp(iso, job_file(second)), "streamed job file equals the ISO")

    # EnumJobs: both jobs, decoded.
    got, jobs = records(2, 372)
    check(got == "11" and len(jobs) == 2, "EnumJobs: %r, %d records" % (got, len(jobs)))
    if len(jobs) == 2:
        number, copies, made, failures, speed, priority, size, label = struct.unpack_from("<6IQI", jobs[0])
        status, medium, disc_type = struct.unpack_from("<3I", jobs[0], 44)
        check((number, copies, priority, size, status, medium, disc_type) == (first, 1, 1, len(image), 0, 0, 0),
              "first job record: %r" % ((number, copies, priority, size, status, medium, disc_type),))
        check(utf16(jobs[0][106:308]) == "Quarterly <report> & \"notes\"", "job name as sent: %r" %
              utf16(jobs[0][106:308]))
        check(utf16(jobs[0][308:340]) == "System", "job user")
        check(utf16(jobs[0][340:372]) == "127.0.0.1", "job address")
        check(struct.unpack_from("<I", jobs[1], 4)[0] == 3, "second job copies")

    # EnumWriters: whole records only.
    got, writers = records(5, 292)
    check(got == "11", "EnumWriters: %r" % got)
    for row, record in enumerate(writers):
        check(struct.unpack_from("<I", record, 0)[0] == row, "writer row %d" % row)

    # EnumLogs: the reception is logged, newest first.
    got, logs = records(11, 424)
    texts = [utf16(r[122:424]) for r in logs]
    check(got == "11" and "Job received successfully [Job #%d]." % (second or 0) in texts[:3],
          "EnumLogs: %r %r" % (got, texts[:3]))
    times = [struct.unpack_from("<I", r, 0)[0] for r in logs]
    check(times == sorted(times, reverse=True), "log records newest first")

    # EnumUsersHosts: the operator System.
    got, entries = records(10, 128)
    users = [(struct.unpack_from("<3I", r)[0], struct.unpack_from("<3I", r)[2], utf16(r[64:96])) for r in entries]
    check(got == "11" and (1, 3, "System") in users, "EnumUsersHosts: %r %r" % (got, users))

    # ServerSetup read, changed, read back.
    block = setup_block()
    old_conn = struct.unpack_from("<I", block, 12)[0]
    set_u32(block, 12, 9)
    name = "Lab server \u00e9"
    block[2258:2258 + 102] = name.encode("utf-16-le").ljust(102, b"\0")
    write_setup(block)
    again = setup_block()
    check(struct.unpack_from("<I", again, 12)[0] == 9, "maxConn changed to 9 (was %d)" % old_conn)
    check(utf16(bytes(again[2258:2360])) == name, "server name read back: %r" % utf16(bytes(again[2258:2360])))

    # User management: add alice (user class), log in, refusals, remove.
    record = bytearray(128)
    struct.pack_into("<3I", record, 0, 1, 0, 1)
    record[64:96] = "alice".encode("utf-16-le").ljust(32, b"\0")
    record[96:128] = "pw-alice".encode("utf-16-le").ljust(32, b"\0")
    seen = user_record(record)
    check(seen == "11", "add user alice: %r" % seen)
    seen = simple(8, [], user="alice", password="pw-alice")
    check(seen == ["11", b"1"], "alice's class: %r" % seen)
    seen = simple(4, [str(first), "0"], user="alice", password="pw-alice")
    check(seen[-1] == "31", "a user changes no priority: %r" % seen)
    block = setup_block()
    changed = bytearray(block)
    set_u32(changed, 12, 13)
    write_setup(changed, user="alice", password="pw-alice", answer=b"3Z")
    check(setup_block() == block, "a user's setup block is not applied")
    got, alice_jobs = records(2, 372, user="alice", password="pw-alice")
    check(got == "11" and alice_jobs == [], "a user sees only own jobs: %d" % len(alice_jobs))
    seen = user_record(record, user="alice", password="pw-alice")
    check(seen == "3Z", "a user adds no user: %r" % seen)
    # Class limits of users.
    block = setup_block()
    set_u32(block, 92, 2)   # userAcceptMaxCopies
    set_u32(block, 108, 0)  # userDVDAccept
    write_setup(block)
    got, _ = send_job(image, copies=3, user="alice", password="pw-alice")
    check(got == "3K", "copies above the user's limit: %r" % got)
    got, _ = send_job(image, medium=1, user="alice", password="pw-alice")
    check(got == "3J", "DVD refused for users: %r" % got)
    got, third = send_job(image, user="alice", password="pw-alice")
    check(got == "11", "alice's job: %r" % got)
    seen = simple(4, [str(third or 0), "0"], user="alice", password="pw-alice")
    check(seen[-1] == "31", "a user changes no priority even of own job: %r" % seen)
    struct.pack_into("<I", record, 4, 1)  # remove
    check(user_record(record) == "11", "remove alice")
    c = login("alice", "pw-alice")
    check(c.code() == "31", "removed user refused")
    c.close()

    # Priority and deletion of queued jobs.
    seen = simple(4, [str(second), "0"])
    check(seen == ["0A", "0B", "14"], "priority changed: %r" % seen)
    check(os.path.exists(job_file(second, 0)) and not os.path.exists(job_file(second, 1)),
          "job files renamed with the priority")
    seen = simple(3, ["0", "F%d" % second])
    check(seen == ["0M", "0A", "12"], "forced deletion of an idle job: %r" % seen)
    check(not os.path.exists(job_file(second, 0)), "deleted job's files are gone")

    # A job still being received: listed, deleted through its key.
    held, _ = send_job(image, cut_after=5000)
    got, jobs = records(2, 372)
    incoming = [r for r in jobs if struct.unpack_from("<I", r, 44)[0] == 3]
    check(len(incoming) == 1 and struct.unpack_from("<I", incoming[0], 52)[0] == 5,
          "incoming job listed as transferring, type 5")
    if incoming:
        key = struct.unpack_from("<I", incoming[0], 0)[0]
        check(struct.unpack_from("<Q", incoming[0], 24)[0] == 4999, "received bytes of the incoming job")
        seen = simple(3, ["1", str(key)])
        check(seen == ["0M", "0A", "10"], "incoming job deleted: %r" % seen)
        held.sock.settimeout(10)
        try:
            end = held.sock.recv(10)
        except OSError:
            end = b""
        check(end == b"", "the upload's connection ends: %r" % end)
    held.close()

    refusals(image)
    last_error()
    labelled = label_files(image)
    # Printing is off: the jobs that brought a label picture are told it is
    # disabled; the named job without one is not.
    messages = open(os.path.join(SERVER, "qelns_jobs.log"), encoding="latin-1").read()
    for number in labelled:
        check("Printing is disabled [Job #%d]." % number in messages, "printing disabled for job %d" % number)
    if first is not None:
        check("Printing is disabled [Job #%d]." % first not in messages, "no printing warning for the named job")
    return 0 if not FAILURES else 1


def label_files(image):
    """A label that is a PDF print file becomes the job's print file; one that
    is neither picture nor print file (a GIF) gives no label at all. Returns
    the numbers of the jobs sent."""
    numbers = []
    for what, label, kept in (("PDF", b"%PDF-1.4\n" + b"x" * 64, True), ("GIF", b"GIF89a" + b"y" * 64, False)):
        got, number = send_job(image, label=label)
        if not check(got == "11" and number is not None, "job with a %s label: %r" % (what, got)):
            continue
        numbers.append(number)
        prn = os.path.join(QUEUE, "JobLabel-J%06d.prn" % number)
        pic = os.path.join(QUEUE, "JobLabel-J%06d.pic" % number)
        # The label step runs once the dialogue's connection is closed (it may
        # take a while on a loaded machine; the limit is for a hung server).
        deadline = time.monotonic() + 60
        while os.path.exists(pic) and time.monotonic() < deadline:
            time.sleep(0.05)
        if kept:
            check(os.path.exists(prn) and open(prn, "rb").read() == label, "%s label is the print file" % what)
        else:
            check(not os.path.exists(prn), "%s label is no print file" % what)
            check(not os.path.exists(pic), "%s label removed" % what)
    return numbers


def user_record(record, user="System", password=None):
    c, _ = command(9, user, password)
    c.expect("0L", "user record prompt")
    c.send(bytes(record))
    got = c.code()
    c.close()
    return got


def refusals(image):
    """Each refusal code with the input that causes it."""
    def login_codes(mode):
        c = Connection()
        c.code()
        c.line(mode)
        got = c.code()
        c.close()
        return got

    check(login_codes("2") == "32", "login mode 2")
    check(login_codes("") == "32", "empty login mode")
    check(login_codes("x1") == "32", "login mode without digits")
    c = login("System", "wrong")
    check(c.code() == "31", "wrong password")
    c.close()
    c = login("S" * 300, "x")
    check(c.code() == "31", "over-long user name")
    c.close()
    for value in ["0", "13", "-1", "99999999999999999999999", "junk"]:
        c = login()
        c.code()
        c.line(value)
        got = c.code()
        c.close()
        check(got == "39", "command %r: %r" % (value, got))

    table = [
        ("medium 2", ["2"], "36"),
        ("medium -1", ["-1"], "36"),
        ("copies 0", ["0", "0"], "37"),
        ("copies 10001", ["0", "10001"], "37"),
        ("copies huge", ["0", "99999999999999999999"], "37"),
        ("copies past 32 bits", ["0", "4294967297"], "37"),
        ("speed 256", ["0", "1", "256"], "38"),
        ("speed -1", ["0", "1", "-1"], "38"),
        ("name length -1", ["0", "1", "0", "-1"], "3C"),
        ("name shorter than announced", ["0", "1", "0", "5", "abcd"], "3D"),
        ("name of 151", ["0", "1", "0", "151", "n" * 151], "3D"),
        ("label size -1", ["0", "1", "0", "0", "0", "0", "-1"], "3E"),
    ]
    for what, answers, code in table:
        seen = simple(1, answers)
        check(seen[-1] == code, "%s: %r" % (what, seen))

    # Uploads that are refused.
    c, _ = command(1)
    for prompt, answer in [("06", "0"), ("07", "1"), ("08", "0"), ("0C", "0"), ("0G", "0"), ("0N", "0"),
                           ("0E", "10")]:
        c.expect(prompt, "label refusal prompt " + prompt)
        c.line(answer)
    c.expect("0F", "label data prompt")
    c.send(b"1" + b"x" * 10)
    check(c.code() == "3F", "label with flag digit 1")
    c.close()
    got, _ = send_job(b"\x01\x02junk" * 1000)
    check(got == "3P", "junk image: %r" % got)
    # A stored job description naming files on the server's disk is no image.
    order = bytes([0, 0]) + bytes(338)
    description = (struct.pack("<I", 0x11111111) + b"4.60.00.1214".ljust(20, b"\0") + bytes([1, 0, 0, 0]) +
                   struct.pack("<IIII", 1, 44, 384, 384) + order)
    got, _ = send_job(description)
    check(got == "3P", "job description sent as an image: %r" % got)
    bin_data = b"\0" * 2352 * 4
    for what, sheet in [
        ("two FILE lines", b'FILE "a.bin" BINARY\nFILE "/etc/passwd" BINARY\n  TRACK 01 MODE1/2352\n'),
        ("WAVE type", b'FILE "a.wav" WAVE\n  TRACK 01 AUDIO\n'),
        ("two CDTEXTFILE lines", b'CDTEXTFILE a\nCDTEXTFILE "/etc/passwd"\nFILE a.bin BINARY\n'),
        ("310-character line", b"REM " + b"x" * 306 + b"\nFILE a.bin BINARY\n"),
        ("unquoted FILE, CR LF", b"FILE /etc/passwd BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"),
    ]:
        got, _ = send_job(cue=(sheet, bin_data))
        # The last sheet is sound once rewritten to the job's own BIN, and
        # the image recorder reads CUE sheets: that job is accepted.
        sound = what == "unquoted FILE, CR LF"
        check(got == ("11" if sound else "3P"), "CUE sheet, %s: %r" % (what, got))
    leftovers = [n for n in os.listdir(os.path.join(SERVER, "Tamix Work", "Temp"))]
    check(leftovers == [], "no temporary files left: %r" % leftovers)

    # Deletion and priority refusals.
    for what, answers, code in [
        ("delete job 0", ["0", "0"], "3A"),
        ("delete job junk", ["0", "junk"], "3A"),
        ("delete unknown job", ["0", "999"], "3G"),
        ("delete unknown incoming job", ["1", "999"], "3G"),
    ]:
        seen = simple(3, answers)
        check(seen[-1] == code, "%s: %r" % (what, seen))
    for what, answers, code in [
        ("priority of job 0", ["0"], "3A"),
        ("priority 2", ["1", "2"], "3B"),
        ("priority -1", ["1", "-1"], "3B"),
        ("priority of unknown job", ["999", "0"], "3G"),
    ]:
        seen = simple(4, answers)
        check(seen[-1] == code, "%s: %r" % (what, seen))
    seen = simple(6, ["5"])
    check(seen[-1] == "3Q", "writer row out of range: %r" % seen)
    seen = simple(6, ["-1"])
    check(seen[-1] == "3Q", "writer row -1: %r" % seen)

    # An answer line of more than 20,000 bytes ends the dialogue without a code.
    c = login()
    c.code()
    c.send(b"1" * 20001)
    check(c.rest() == b"", "over-long line: no code")
    c.close()
    # A user record cut short: nothing changes, "3Z".
    c, _ = command(9)
    c.expect("0L", "user record prompt")
    c.send(b"\1" + b"\0" * 99)
    c.sock.shutdown(socket.SHUT_WR)
    check(c.code() == "3Z", "user record cut short")
    c.close()
    # A setup block of 9,243 bytes: nothing applied, no code.
    block = setup_block()
    changed = bytearray(block)
    set_u32(changed, 12, 11)
    c, _ = command(7)
    c.expect("0J", "setup mode")
    c.line("1")
    c.expect("0K", "setup block prompt")
    c.send(bytes(changed[:9243]))
    c.sock.shutdown(socket.SHUT_WR)
    check(c.rest() == b"", "short setup block: no code")
    c.close()
    check(struct.unpack_from("<I", setup_block(), 12)[0] == struct.unpack_from("<I", block, 12)[0],
          "short setup block changed nothing")

    # Acceptance switched off, then the queue limit.
    block = setup_block()
    set_u32(block, 0, 0)
    write_setup(block)
    got, _ = send_job(image)
    check(got == "3M", "not accepting: %r" % got)
    set_u32(block, 0, 1)
    set_u32(block, 8, 1)  # maxQueue 1 with jobs queued
    write_setup(block)
    got, _ = send_job(image)
    check(got == "35", "queue full: %r" % got)
    set_u32(block, 8, 0)
    set_u32(block, 12, 1)  # maxConn 1 with one job being received
    write_setup(block)
    held, _ = send_job(image, cut_after=100)
    got, _ = send_job(image)
    check(got == "34", "jobs being received at their maximum: %r" % got)
    held.close()
    set_u32(block, 12, 16)
    write_setup(block)


def last_error():
    seen = simple(12, [])
    check(len(seen) == 2 and seen[0] == "11", "GetLastError: %r" % seen)
    if len(seen) == 2:
        value = int(seen[1].decode()) & 0xFFFFFFFF
        check(1 <= value >> 24 <= 6 and value & 0xF0FFFFFF == 0, "no error, a state: %#x" % value)


if __name__ == "__main__":
    try:
        status = main()
    except Exception as error:  # a broken dialogue is a failure, not a crash of the check
        import traceback
        traceback.print_exc()
        status = 1
    print("checks failed: %d" % len(FAILURES))
    sys.exit(status)
