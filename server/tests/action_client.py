#!/usr/bin/env python3
"""A client of the action protocol written from its wire description alone.

It drives a running qelns on a loopback port: submits data, image and audio
jobs (request, job description record, label files, sources, end mark),
asks the status of one job, of all jobs and of a finished job, deletes and
edits jobs, and checks the answer the server gives to each kind of bad
input. Answers and records are decoded with struct; the stored job files
are compared with what was sent.

Usage: action_client.py PORT PASSWORD SERVER_FOLDER WORK_FOLDER [--layout cd|dvd|cd-open|cd-open-other|cd-second|dvd-video|cd-xa | --audio FOLDER | --audio-open FOLDER | --audio-session-open FOLDER] [--copies N]
With --layout it submits one data job of files in folders, with --audio an
audio job of two WAV tracks (--audio-open: leaving the disc open;
--audio-session-open: written track at once leaving the session open), of N
copies (1 when not given), and prints the job's number.
The server runs with logins on, userAcceptCDDA 0 and its default class
limits. Exit status 0 when every check held; each failed check is printed.
"""
import os
import socket
import struct
import sys

PORT = int(sys.argv[1])
PASSWORD = sys.argv[2]
SERVER = sys.argv[3]
WORK = sys.argv[4]
QUEUE = os.path.join(SERVER, "Tamix Work", "Queue")
TEMP = os.path.join(SERVER, "Tamix Work", "Temp")
FAILURES = []
TAG = 0x5EED1234
COPIES = 1


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)
    return condition


class Answer:
    def __init__(self, data):
        self.raw = data
        self.ok = len(data) == 20
        if self.ok:
            (self.oper, self.stat, self.tag, self.number, self.status,
             self.expected) = (data[0], data[1], struct.unpack_from("<I", data, 8)[0],
                               struct.unpack_from("<I", data, 12)[0], data[16], data[17])

    def __repr__(self):
        if not self.ok:
            return "Answer(%r)" % self.raw
        return "Answer(oper=%d stat=%d number=%d status=%d expected=%d)" % (
            self.oper, self.stat, self.number, self.status, self.expected)


class Connection:
    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=30)
        self.sock.sendall(b"QELNET-Action\0")
        self.ready = self.exact(2)

    def exact(self, n):
        data = b""
        while len(data) < n:
            try:
                piece = self.sock.recv(n - len(data))
            except (ConnectionResetError, socket.timeout):
                break
            if not piece:
                break
            data += piece
        return data

    def answer(self):
        return Answer(self.exact(20))

    def send(self, data):
        try:
            self.sock.sendall(data)
            return True
        except (BrokenPipeError, ConnectionResetError):
            return False

    def rest(self):
        data = b""
        while True:
            try:
                piece = self.sock.recv(65536)
            except (ConnectionResetError, socket.timeout):
                return data
            if not piece:
                return data
            data += piece

    def close(self):
        self.sock.close()


def request(oper, user="System", password=None, number=0, disc=0, image=0, temporary=0, all_jobs=0,
            forced=0, name_offset=None, password_offset=None, pad=b""):
    """A request head of 52 bytes with the user name and password behind it."""
    name = user.encode()
    secret = (PASSWORD if password is None else password).encode()
    head = bytearray(52)
    head[0] = oper
    head[2] = forced
    struct.pack_into("<I", head, 8, TAG)
    head[12], head[13], head[14], head[15] = disc, image, temporary, all_jobs
    head[17], head[18] = len(name), len(secret)
    struct.pack_into("<I", head, 20, 52 if name_offset is None else name_offset)
    struct.pack_into("<I", head, 24, 53 + len(name) if password_offset is None else password_offset)
    struct.pack_into("<i", head, 28, number)
    head[32:32 + 12] = b"4.60.00.1214"
    return bytes(head) + name + b"\0" + secret + b"\0" + pad


# ---- Job description record ---------------------------------------------------------------

class Source:
    def __init__(self, kind, name, data=None, dest_kind=0, dest=b"", iso=b"", link=None, hidden=False,
                 missing=False):
        self.kind, self.name, self.data, self.dest_kind = kind, name, data, dest_kind
        self.dest, self.iso, self.link, self.hidden, self.missing = dest, iso, link, hidden, missing


def description(disc, image, sources, labels=(), copies=1, volume=b"", flags=(0, 0, 0, 0), order_patch=None):
    """JobSubmitDataMsg_T: OperInfo, JobInfo, OrderInfo, labels, sources, texts.

    labels: (kind, data) pairs; kinds 2-4 carry their text inside the record,
    1 and 5 their data in the stream. Returns the record and the stream."""
    n_labels, n_sources = len(labels), len(sources)
    label_list = 44 + 340
    source_list = label_list + 24 * n_labels
    texts = bytearray()
    text_at = source_list + 40 * n_sources

    def put(data):
        offset = text_at + len(texts)
        texts.extend(data)
        return offset

    order = bytearray(340)
    order[0], order[1] = disc, image
    order[3] = 1 if labels else 0
    order[7] = len(volume)
    order[8] = 0
    struct.pack_into("<I", order, 12, copies)
    struct.pack_into("<I", order, 16, put(volume) if volume else 0)
    struct.pack_into("<4I", order, 24, *flags)
    label_records = []
    for kind, data in labels:
        record = bytearray(24)
        record[0] = kind
        if kind in (2, 3, 4):
            font = b"Courier"
            record[4] = len(font)
            struct.pack_into("<I", record, 16, put(font))
            struct.pack_into("<I", record, 12, len(data))
            struct.pack_into("<I", record, 20, put(data))
        label_records.append(record)
    source_records = []
    for source in sources:
        record = bytearray(40)
        record[0] = source.kind
        record[1] = len(source.name)
        record[2] = source.dest_kind
        record[3] = len(source.dest)
        record[4] = len(source.iso)
        record[6] = 1 if source.hidden else 0
        struct.pack_into("<I", record, 12, put(source.name))
        struct.pack_into("<I", record, 8, put(source.dest) if source.dest else 0)
        struct.pack_into("<I", record, 16, put(source.iso) if source.iso else 0)
        if source.link is not None:
            path = source.link.encode()
            record[5] = 0x80 | (len(path) >> 8)
            record[7] = len(path) & 0xFF
            put(path)
        else:
            record[5] = 1
        source_records.append(record)
    # Content offsets continue behind the texts.
    running = text_at + len(texts)
    stream = bytearray()
    for (kind, data), record in zip(labels, label_records):
        if kind in (1, 5):
            struct.pack_into("<II", record, 12, len(data), 0)
            struct.pack_into("<I", record, 20, running)
            running += len(data)
            stream += data
    for source, record in zip(sources, source_records):
        size = len(source.data) if source.data is not None else 0
        if source.link is not None:
            size = os.path.getsize(source.link) if os.path.exists(source.link) else 0
        if size:
            struct.pack_into(">I", record, 24, 0)
            struct.pack_into("<II", record, 24, size >> 32, size & 0xFFFFFFFF)
            struct.pack_into("<II", record, 32, running >> 32, running & 0xFFFFFFFF)
            if source.link is None:
                running += size
        if source.missing:
            stream += b"\0"
        else:
            stream += b"\1"
            if source.link is None and source.data:
                stream += source.data
    stream += b"QELNET-Complete"
    job_info = bytearray(44)
    struct.pack_into("<I", job_info, 0, 0x11111111)
    job_info[4:4 + 12] = b"4.60.00.1214"
    job_info[24], job_info[25] = 1, n_labels
    struct.pack_into("<4I", job_info, 28, n_sources, 44, label_list, source_list)
    body = bytes(job_info) + bytes(order) + b"".join(label_records) + b"".join(source_records) + bytes(texts)
    if order_patch is not None:
        body = bytearray(body)
        order_patch(body)
        body = bytes(body)
    head = struct.pack("<BBBBII", 5, 0, 0, 0, 12 + len(body), TAG)
    return head + body, bytes(stream)


def submit(disc, image, sources, labels=(), copies=1, user="System", password=None, record=None,
           stream=None, head=None):
    """A whole submit; returns (answer 8, answer 12, answer 13) as far as they came."""
    c = Connection()
    made_record, made_stream = description(disc, image, sources, labels, copies)
    record = made_record if record is None else record
    stream = made_stream if stream is None else stream
    c.send(head if head is not None else request(1, user, password, disc=disc, image=image))
    first = c.answer()
    if not first.ok or first.stat != 0:
        c.close()
        return first, None, None
    c.send(record)
    second = c.answer()
    if not second.ok or second.stat != 0:
        c.close()
        return first, second, None
    c.send(stream)
    third = c.answer()
    c.close()
    return first, second, third


def status(number=0, all_jobs=0, temporary=0, user="System", password=None, head=None):
    """Answer 10, the records after it and whether "88888888" ended them."""
    c = Connection()
    c.send(head if head is not None else request(3, user, password, number=-2 if all_jobs else number,
                                                 all_jobs=all_jobs, temporary=temporary))
    first = c.exact(8)
    if first == b"88888888":
        c.send(b"QELNET-Complete")
        c.close()
        return None, [], True
    answer = Answer(first + c.exact(12))
    c.send(b"QELNET-Complete")
    tail = c.rest()
    c.close()
    ended = tail.endswith(b"88888888")
    body = tail[:-8] if ended else tail
    records = [body[i:i + 372] for i in range(0, len(body), 372)]
    return answer, records, ended


def delete(number, forced=0, temporary=0, user="System", password=None):
    c = Connection()
    c.send(request(2, user, password, number=number, forced=forced, temporary=temporary))
    answer = c.answer()
    c.send(b"QELNET-Complete")
    c.close()
    return answer


def edit(number, copies=None, priority=None, speed=None, flags=None, user="System", password=None, oper=7,
         temporary=0, forced=0):
    c = Connection()
    c.send(request(4, user, password, number=number, temporary=temporary, forced=forced))
    first = c.answer()
    if not first.ok or first.stat != 0:
        c.close()
        return first, None
    data = bytearray(40)
    data[0] = oper
    struct.pack_into("<II", data, 4, 40, TAG)
    if copies is not None:
        data[12] = 1
        struct.pack_into("<I", data, 16, copies)
    if priority is not None:
        data[13], data[20] = 1, priority
    if speed is not None:
        data[14], data[21] = 1, speed
    if flags is not None:
        data[15] = 1
        struct.pack_into("<II", data, 24, *flags)
    c.send(bytes(data))
    second = c.answer()
    c.close()
    return first, second


def record_fields(record):
    number, copies, made, failures, speed, priority = struct.unpack_from("<6I", record, 0)
    size, = struct.unpack_from("<Q", record, 24)
    label, = struct.unpack_from("<I", record, 32)
    date, state, medium, disc = struct.unpack_from("<4I", record, 40)
    flag, flag2 = struct.unpack_from("<2I", record, 56)
    name = record[106:106 + 202].decode("utf-16-le", "replace").split("\0", 1)[0]
    user = record[308:340].decode("utf-16-le", "replace").split("\0", 1)[0]
    return dict(number=number, copies=copies, made=made, failures=failures, speed=speed, priority=priority,
                size=size, label=label, date=date, status=state, medium=medium, disc=disc, flag=flag,
                flag2=flag2, name=name, user=user)


def job_file(number, priority=1):
    return os.path.join(QUEUE, "JobImage-P%dJ%06d.cdi" % (priority, number))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def add_user(name, password, access_class):
    """Adds a user through the job dialogue's user management (operator)."""
    s = socket.create_connection(("127.0.0.1", PORT), timeout=30)
    s.sendall(b"QELNS-Job\0")

    def code():
        data = b""
        while len(data) < 2:
            piece = s.recv(2 - len(data))
            if not piece:
                break
            data += piece
        return data.decode("latin-1")

    for prompt, answer in (("01", "1"), ("02", "System"), ("03", PASSWORD), ("09", "9")):
        got = code()
        if not check(got == prompt, "user management prompt %s: %r" % (prompt, got)):
            s.close()
            return
        s.sendall(answer.encode() + b"\r\n")
    check(code() == "0L", "user record prompt")
    record = bytearray(128)
    struct.pack_into("<3I", record, 0, 1, 0, access_class)
    record[64:96] = name.encode("utf-16-le").ljust(32, b"\0")
    record[96:128] = password.encode("utf-16-le").ljust(32, b"\0")
    s.sendall(bytes(record))
    check(code() == "11", "user %s added" % name)
    s.close()


# ---- The checks ----------------------------------------------------------------------------

def data_job():
    """Two files, one into a folder, and a "." entry that makes a folder."""
    one = os.urandom(70001)
    two = b"second file\n" * 1000
    sources = [Source(0, b"one.bin", one, dest_kind=2, dest=b"Dir1\\Dir2\\new.bin", iso=b"D1\\D2\\NEW.BIN"),
               Source(0, b".", None, dest_kind=1, dest=b"Empty"),
               Source(0, b"two.txt", two, dest_kind=1, dest=b"Docs", hidden=True)]
    record, stream = description(0, 0, sources, labels=[(2, b"Data job|two files")], volume=b"VOLUME1")
    a8, a12, a13 = submit(0, 0, sources, labels=[(2, b"Data job|two files")], record=record, stream=stream)
    check(a8.ok and a8.oper == 8 and a8.stat == 0 and a8.tag == TAG and a8.number == 0, "data job answer 8: %r" % a8)
    check(a12 is not None and a12.oper == 12 and a12.stat == 0 and a12.status == 2 and a12.number != 0,
          "data job answer 12: %r" % a12)
    if not check(a13 is not None and a13.oper == 13 and a13.stat == 0 and a13.status == 5,
                 "data job answer 13: %r" % a13):
        return None
    number = a13.number
    stored = read(job_file(number))
    # The description as sent from J+0 on, then the data in order.
    check(stored == record[12:] + one + two, "stored description and data equal what was sent")
    answer, records, ended = status(number)
    check(answer is not None and answer.oper == 10 and answer.status == 5 and len(records) == 1 and ended,
          "status of the data job: %r %d %r" % (answer, len(records), ended))
    if records:
        fields = record_fields(records[0])
        check(fields["number"] == number and fields["name"] == "Data job|two files" and fields["disc"] == 0
              and fields["size"] == len(one) + len(two) and fields["status"] == 0,
              "data job record: %r" % fields)
    check(not [n for n in os.listdir(TEMP) if n.startswith("Tmp")], "no temporary files left: %r" % os.listdir(TEMP))
    return number


def missing_source_job():
    """A missing first source: stored with size 0, the next one's data found where it lies."""
    first = b"A" * 5000
    second = b"B" * 3000
    sources = [Source(0, b"gone.bin", first, missing=True), Source(0, b"kept.bin", second)]
    record, stream = description(0, 0, sources)
    a8, a12, a13 = submit(0, 0, sources, record=record, stream=stream)
    if not check(a13 is not None and a13.stat == 0 and a13.status == 5, "missing-source job: %r" % (a13,)):
        return
    stored = read(job_file(a13.number))
    base = 44 + 340
    gone = stored[base:base + 40]
    kept = stored[base + 40:base + 80]
    check(gone[5] == 0 and struct.unpack_from("<4I", gone, 24) == (0, 0, 0, 0), "missing source stored empty")
    hi, lo = struct.unpack_from("<II", kept, 32)
    offset = hi << 32 | lo
    check(stored[offset:offset + len(second)] == second and len(stored) == len(record) - 12 + len(second),
          "the kept source's data lies at its offset %d" % offset)


def image_job():
    image = os.urandom(150000)
    sources = [Source(2, b"disc.iso", image)]
    a8, a12, a13 = submit(3, 2, sources)
    if not check(a13 is not None and a13.stat == 0 and a13.status == 5, "image job: %r" % (a13,)):
        return None
    check(read(job_file(a13.number)) == image, "image job file equals the image sent")
    answer, records, _ = status(a13.number)
    if records:
        fields = record_fields(records[0])
        check(fields["disc"] == 6 and fields["medium"] == 0, "CD hybrid queued as disc type 6: %r" % fields)
    return a13.number


def audio_job():
    tracks = [os.urandom(2352 * 75), os.urandom(2352 * 40)]
    sources = [Source(5, b"01.wav", tracks[0]), Source(4, b"02.mp3", tracks[1])]
    a8, a12, a13 = submit(1, 0, sources)
    if not check(a13 is not None and a13.stat == 0 and a13.status == 5, "audio job: %r" % (a13,)):
        return None
    number = a13.number
    for index, (data, ext) in enumerate(zip(tracks, (".wav", ".mp3"))):
        path = os.path.join(QUEUE, "JobAudio-J%06d-%02d%s" % (number, index + 1, ext))
        check(os.path.exists(path) and read(path) == data, "audio track %d stored as %s" % (index + 1, path))
    check(os.path.exists(job_file(number)), "audio job description stored")
    return number


def label_job():
    """A label picture that is no picture and no print file gives no label."""
    gif = b"GIF89a" + os.urandom(100)
    key = b"KEY-1234\n"
    sources = [Source(2, b"disc.iso", os.urandom(4096))]
    a8, a12, a13 = submit(0, 2, sources, labels=[(1, gif), (5, key)])
    if not check(a13 is not None and a13.stat == 0, "label job: %r" % (a13,)):
        return
    number = a13.number
    check(read(os.path.join(QUEUE, "JobProdKey-J%06d.txt" % number)) == key, "product key stored")
    check(not os.path.exists(os.path.join(QUEUE, "JobLabel-J%06d.prn" % number)), "a GIF is never a print file")
    answer, records, _ = status(number)
    if records:
        check(record_fields(records[0])["size"] == len(gif) + len(key) + 4096, "size counts label files")
    # A bitmap label is rendered into the job's print file (a PDF page).
    bmp = bytearray(54) + bytes([0, 0, 255] * 4 * 4)
    bmp[0:2] = b"BM"
    struct.pack_into("<IIIIiiHHI", bmp, 2, len(bmp), 0, 54, 40, 4, 4, 1, 24, 0)
    a8, a12, a13 = submit(0, 2, sources, labels=[(1, bytes(bmp)), (2, b"Bitmap label")])
    if check(a13 is not None and a13.stat == 0, "bitmap label job: %r" % (a13,)):
        path = os.path.join(QUEUE, "JobLabel-J%06d.prn" % a13.number)
        check(os.path.exists(path) and read(path).startswith(b"%PDF-"), "a bitmap label is rendered to PDF")
        check(not os.path.exists(os.path.join(QUEUE, "JobLabel-J%06d.pic" % a13.number)), "no picture kept")
        answer, records, _ = status(a13.number)
        if records:
            check(record_fields(records[0])["label"] == len(bmp), "label size in the record")
    pdf = b"%PDF-1.4\n" + os.urandom(64)
    a8, a12, a13 = submit(0, 2, sources, labels=[(1, pdf)])
    if check(a13 is not None and a13.stat == 0, "PDF label job: %r" % (a13,)):
        path = os.path.join(QUEUE, "JobLabel-J%06d.prn" % a13.number)
        check(os.path.exists(path) and read(path) == pdf, "a PDF label is the job's print file")


def server_side_paths():
    local = os.path.join(WORK, "local.iso")
    with open(local, "wb") as f:
        f.write(os.urandom(8192))
    a8, a12, a13 = submit(0, 2, [Source(2, b"local.iso", link=local)])
    if check(a13 is not None and a13.stat == 0, "server-side image from an operator on loopback: %r" % (a13,)):
        stored = read(job_file(a13.number))
        check(stored == struct.pack("<I", 0x22222222) + os.path.realpath(local).encode(),
              "server-side image stored as marker and path: %r" % stored[:80])
    cases = [
        ("relative path", "local.iso", "System", None),
        ("missing file", os.path.join(WORK, "nothing.iso"), "System", None),
        ("a folder", WORK, "System", None),
        ("a user's login", local, "bob", "pw-bob"),
    ]
    for what, path, user, password in cases:
        sources = [Source(0, b"f.bin", link=path)]
        a8, a12, a13 = submit(0, 0, sources, user=user, password=password)
        check(a13 is not None and a13.oper == 13 and a13.stat == 1 and a13.status == 7,
              "server-side path refused (%s): %r %r %r" % (what, a8, a12, a13))
    check(not [n for n in os.listdir(TEMP) if n.startswith("Tmp")], "refusals leave no temporary files")


def status_and_delete(data_number, image_number):
    # All jobs: queued ones, then "88888888".
    answer, records, ended = status(all_jobs=1)
    numbers = [record_fields(r)["number"] for r in records]
    check(answer is not None and answer.status == 11 and ended and data_number in numbers and image_number in numbers,
          "status of all jobs: %r %r" % (answer, numbers))
    # A user sees only their own jobs.
    a8, a12, a13 = submit(0, 2, [Source(2, b"x.iso", os.urandom(2048))], user="bob", password="pw-bob")
    check(a13 is not None and a13.stat == 0, "bob's job: %r" % (a13,))
    answer, records, ended = status(all_jobs=1, user="bob", password="pw-bob")
    own = [record_fields(r)["number"] for r in records]
    check(a13 is not None and own == [a13.number] and ended, "bob sees only his job: %r" % own)
    bob_job = a13.number if a13 is not None else 0
    # Not the owner: status byte 1, nothing deleted.
    answer = delete(data_number, user="bob", password="pw-bob")
    check(answer.oper == 9 and answer.stat == 0 and answer.status == 1, "bob deletes the operator's job: %r" % answer)
    # Delete, then the status of the finished job from the history.
    answer = delete(image_number)
    check(answer.oper == 9 and answer.stat == 0 and answer.status == 8 and answer.number == image_number,
          "delete a queued job: %r" % answer)
    check(not os.path.exists(job_file(image_number)), "the deleted job's file is gone")
    answer, records, ended = status(image_number)
    check(answer is not None and answer.status == 8 and len(records) == 1 and ended,
          "status of a deleted job: %r" % (answer,))
    if records:
        fields = record_fields(records[0])
        check(fields["number"] == image_number and fields["status"] == 6, "history record: %r" % fields)
    answer = delete(image_number)
    check(answer.stat == 0 and answer.status == 0, "delete of a job no longer there: %r" % answer)
    answer = delete(0)
    check(answer.stat == 7 and answer.status == 0, "delete of job 0: %r" % answer)
    answer, records, ended = status(0)
    check(answer is not None and answer.stat == 7 and not records and ended, "status of job 0: %r" % (answer,))
    answer, records, ended = status(999999)
    check(answer is not None and answer.stat == 0 and answer.status == 0 and not records and ended,
          "status of an unknown job: %r" % (answer,))
    return bob_job


def edits(number, bob_job):
    first, second = edit(number, copies=3, speed=8, flags=(0x10, 0x20), priority=0)
    check(first.oper == 11 and first.stat == 0 and first.status == 5, "edit answer 11: %r" % first)
    check(second is not None and second.oper == 14 and second.stat == 0 and second.status == 9,
          "edit answer 14: %r" % second)
    answer, records, _ = status(number)
    if records:
        fields = record_fields(records[0])
        check((fields["copies"], fields["speed"], fields["flag"], fields["flag2"], fields["priority"]) ==
              (3, 8, 0x10, 0x20, 0), "edited job: %r" % fields)
        check(os.path.exists(job_file(number, 0)), "priority 0 renames the job file")
    # Refused edits change nothing.
    table = [
        (dict(copies=0), 15),
        (dict(copies=10001), 15),
        (dict(priority=2), 14),
        (dict(oper=6, copies=2), 8),
    ]
    for arguments, stat in table:
        first, second = edit(number, **arguments)
        check(second is not None and second.stat == stat and second.status == 10 and
              (stat != 8 or second.expected == 7), "edit %r: %r" % (arguments, second))
    answer, records, _ = status(number)
    if records:
        check(record_fields(records[0])["copies"] == 3, "refused edits left the copies at 3")
    # The operator edits bob's job: not the owner.
    first, second = edit(bob_job, copies=1)
    check(second is not None and second.status == 1, "operator edits another's job: %r" % (second,))
    # Bob may not change the priority; his copies stop at his class limit (1).
    first, second = edit(bob_job, priority=0, user="bob", password="pw-bob")
    check(second is not None and second.status == 1, "a user changes a priority: %r" % (second,))
    first, second = edit(bob_job, copies=2, user="bob", password="pw-bob")
    check(second is not None and second.stat == 15, "a user's copies above the class limit: %r" % (second,))
    first, second = edit(0)
    check(first.stat == 7 and second is None, "edit of job 0: %r" % first)
    first, second = edit(number, copies=2, password="wrong")
    check(first.oper == 11 and first.stat == 1 and first.status == 1, "edit with a wrong password: %r" % first)


def refusals():
    image = [Source(2, b"x.iso", os.urandom(1024))]
    # Request heads whose texts lie outside the bytes received: the login fails.
    heads = [
        ("user name offset past the request", request(1, name_offset=150, disc=0, image=2)),
        ("password offset past the request", request(1, password_offset=0xFFFFFFF0, disc=0, image=2)),
        ("wrong password", request(1, password="nope", disc=0, image=2)),
    ]
    for what, head in heads:
        a8, _, _ = submit(0, 2, image, head=head)
        check(a8.ok and a8.oper == 8 and a8.stat == 1 and a8.status == 1, "%s: %r" % (what, a8))
    answer, records, ended = status(head=request(3, password="nope", number=1))
    check(answer is None and ended, "a failed login on a status request gets 88888888 alone")
    c = Connection()
    c.send(request(9))
    check(c.rest() == b"39", "an unknown request kind gets 39")
    c.close()
    # Admission of the request.
    table = [
        ("disc type 5", dict(disc=5, image=0), 2),
        ("CD-DA with image type 4", dict(disc=1, image=4), 3),
        ("a user's DVD job", dict(disc=4, image=2, user="bob", password="pw-bob"), 2),
        ("a user's CD-DA job (CD-DA refused to users)", dict(disc=1, image=1, user="bob", password="pw-bob"), 2),
    ]
    for what, arguments, stat in table:
        user = arguments.pop("user", "System")
        password = arguments.pop("password", None)
        a8, _, _ = submit(arguments["disc"], arguments["image"], image, user=user, password=password,
                          head=request(1, user, password, **arguments))
        check(a8.ok and a8.stat == stat, "%s: %r" % (what, a8))

    def patched(offset, fmt, value):
        def patch(body):
            struct.pack_into(fmt, body, offset, value)
        return patch

    base = 44 + 340  # the source list of a job without labels
    messages = [
        ("copies 0", dict(copies=0), None, 15),
        ("a user's copies above the class limit", dict(copies=2, user="bob", password="pw-bob"), None, 24),
        ("numSources past the record", {}, patched(28, "<I", 1000), 12),
        ("source list offset past the record", {}, patched(40, "<I", 0x7FFFFFF0), 12),
        ("source name offset past the record", {}, patched(base + 12, "<I", 0xFFFFFFF0), 12),
        ("order list offset past the record", {}, patched(32, "<I", 100000), 12),
        ("label count past the record", {}, patched(25, "<B", 200), 12),
        ("no job description marker", {}, patched(0, "<I", 0x12345678), 12),
    ]
    for what, arguments, patch, stat in messages:
        user = arguments.pop("user", "System")
        password = arguments.pop("password", None)
        record, stream = description(0, 2, image, copies=arguments.get("copies", 1), order_patch=patch)
        a8, a12, a13 = submit(0, 2, image, user=user, password=password, record=record, stream=stream)
        check(a12 is not None and a12.oper == 12 and a12.stat == stat and a12.status == 7,
              "%s: %r %r" % (what, a8, a12))
    # Sizes of the message itself.
    for what, size in (("bufSize below the job info", 30), ("bufSize above 64 MiB", (64 << 20) + 1)):
        c = Connection()
        c.send(request(1, disc=0, image=2))
        c.answer()
        c.send(struct.pack("<BBBBII", 5, 0, 0, 0, size, TAG) + bytes(44))
        a12 = c.answer()
        c.close()
        check(a12.ok and a12.oper == 12 and a12.stat == 12, "%s: %r" % (what, a12))
    # A data message of another kind.
    c = Connection()
    c.send(request(1, number=77, disc=0, image=2))
    c.answer()
    c.send(struct.pack("<BBBBII", 6, 0, 0, 0, 56, TAG) + bytes(44))
    answer = c.answer()
    c.close()
    check(answer.ok and answer.oper == 1 and answer.stat == 8 and answer.expected == 5 and answer.number == 77,
          "a data message of kind 6: %r" % answer)
    # Bob's queue share (3 by default): his fourth job is refused.
    results = []
    for _ in range(3):
        a8, _, a13 = submit(0, 2, image, user="bob", password="pw-bob")
        results.append(a8.stat)
    check(22 in results, "a user's queue share ends with 22: %r" % results)
    check(not [n for n in os.listdir(TEMP) if n.startswith("Tmp")], "refusals leave no temporary files")


def submit_layout(medium):
    """Submits one data job for writing; prints its number.

    medium: "cd", "dvd", "cd-open" (the disc left open behind the job),
    "cd-open-other" (as cd-open, with root.txt named toot.txt),
    "cd-second" (other files, for a session behind the first) or
    "dvd-video" (a VIDEO_TS folder) or "cd-xa" (a Video CD job: disc
    type CD-XA)."""
    sources = [Source(0, b"one.bin", b"1" * 70001, dest_kind=2, dest=b"Dir1\\Dir2\\new.bin",
                      iso=b"D1\\D2\\NEW.BIN"),
               Source(0, b".", None, dest_kind=1, dest=b"Empty"),
               Source(0, b"a.txt", b"in docs\n", dest_kind=1, dest=b"Docs\\."),
               Source(0, b"b.txt", b"also in docs\n", dest_kind=1, dest=b"Docs"),
               Source(0, b"gone.txt", b"never sent", missing=True),
               Source(0, b"root.txt", b"at the root\n")]
    flag2 = 0
    if medium == "cd-open":
        # The disc stays open for a later session.
        flag2 = 8
    elif medium == "cd-open-other":
        # Another disc left open that lies as cd-open's does: one file has
        # another name of the same length.
        flag2 = 8
        sources[-1] = Source(0, b"toot.txt", b"at the toot\n")
    elif medium == "cd-second":
        # A second session: one new file, one file of the first session
        # replaced by new content, a new file in an existing folder.
        sources = [Source(0, b"second.txt", b"second session\n"),
                   Source(0, b"root.txt", b"replaced\n"),
                   Source(0, b"c.txt", b"third in docs\n", dest_kind=1, dest=b"Docs")]
    elif medium == "dvd-video":
        # A DVD-Video tree sent out of order, with a file outside it.
        sources = [Source(0, name.encode(), bytes([index + 1]) * size, dest_kind=1, dest=b"VIDEO_TS")
                   for index, (name, size) in enumerate([("VTS_01_0.BUP", 6000), ("VTS_01_1.VOB", 90000),
                                                         ("VIDEO_TS.BUP", 5000), ("VTS_01_0.IFO", 6000),
                                                         ("VIDEO_TS.VOB", 30000), ("VIDEO_TS.IFO", 5000)])]
        sources += [Source(0, b".", None, dest_kind=1, dest=b"AUDIO_TS"),
                    Source(0, b"readme.txt", b"not part of the video\n")]
    disc = 4 if medium.startswith("dvd") else 2 if medium == "cd-xa" else 0
    record, stream = description(disc, 0, sources, copies=COPIES, volume=b"LAYOUT_VOL", flags=(0, flag2, 0, 0))
    a8, a12, a13 = submit(disc, 0, sources, record=record, stream=stream)
    if not check(a13 is not None and a13.stat == 0 and a13.status == 5, "layout job: %r %r %r" % (a8, a12, a13)):
        return 1
    print(a13.number)
    return 0


def wav(pcm):
    """A WAV file of 44.1 kHz 16-bit stereo samples."""
    return (b"RIFF" + struct.pack("<I", 36 + len(pcm)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 2, 44100, 44100 * 4, 4, 16) + b"data" + struct.pack("<I", len(pcm)) + pcm)


def submit_audio(folder, leave_open=False, track_at_once=False):
    """Submits an audio job of two WAV tracks; their samples go to FOLDER/track-N.pcm.

    leave_open: the disc stays open behind the tracks for a later session.
    track_at_once: the job is written track at once (with leave_open its
    session stays open for the tracks of a later job)."""
    tracks = [os.urandom(2352 * 75), os.urandom(2352 * 40)]
    for index, pcm in enumerate(tracks):
        with open(os.path.join(folder, "track-%d.pcm" % (index + 1)), "wb") as f:
            f.write(pcm)
    sources = [Source(5, b"01.wav", wav(tracks[0])), Source(5, b"02.wav", wav(tracks[1]))]
    flag2 = (8 if leave_open else 0) | (2 if track_at_once else 0)
    record, stream = description(1, 0, sources, copies=COPIES, flags=(0, flag2, 0, 0))
    a8, a12, a13 = submit(1, 0, sources, record=record, stream=stream)
    if not check(a13 is not None and a13.stat == 0 and a13.status == 5, "audio job: %r %r %r" % (a8, a12, a13)):
        return 1
    print(a13.number)
    return 0


def main():
    global COPIES
    if "--copies" in sys.argv:
        at = sys.argv.index("--copies")
        COPIES = int(sys.argv[at + 1])
        del sys.argv[at:at + 2]
    if len(sys.argv) > 5 and sys.argv[5] in ("--audio", "--audio-open", "--audio-session-open"):
        return submit_audio(sys.argv[6], sys.argv[5] != "--audio", sys.argv[5] == "--audio-session-open")
    if len(sys.argv) > 5 and sys.argv[5] == "--layout":
        return submit_layout(sys.argv[6])
    add_user("bob", "pw-bob", 1)
    data_number = data_job()
    missing_source_job()
    image_number = image_job()
    audio_job()
    label_job()
    server_side_paths()
    bob_job = status_and_delete(data_number or 0, image_number or 0)
    if data_number:
        edits(data_number, bob_job)
    refusals()
    return 0 if not FAILURES else 1


if __name__ == "__main__":
    sys.exit(main())
