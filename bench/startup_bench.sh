#!/usr/bin/env bash
# Start-up of the programs beside their peers, interleaved in one run:
#  - `qelns -alone` until its service port answers an information query
#    (the whole record), with its server folder and registry kept from the
#    run before and in a new folder and registry, beside socat answering a
#    record of the same size on its port (the goal: within 50 ms);
#  - rkw until its first window (the splash) and its main frame are drawn
#    on a private X display, beside a bare Qt window of the frame's size
#    (bare_window, built with the benches; the goal: the frame within twice
#    its time), each timed to its first pixels at the X server; the frame
#    is also timed without the splash (-nologo);
#  - `qelnet --help` and `qelns --help` beside `genisoimage --version`.
# Prints the median and spread (least..most) of each, its peer's median and
# the ratio. Exits 0 whenever it measured.
#   bench/startup_bench.sh [BUILD_DIR...]
# BUILD_DIR: a build folder with out/ and bench/ (default build beside this
# script's folder); several are measured side by side, each round running
# every one of them.
# QEL_BENCH_ROUNDS: rounds (default 9).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ -z "${DISPLAY:-}" ]]; then
  exec "$here/../testing/xdisplay/with-display" "$0" "$@"
fi
(($#)) || set -- "$here/../build"
rounds=${QEL_BENCH_ROUNDS:-9}
work=$(mktemp -d "${TMPDIR:-/tmp}/qel-startup-bench.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

now() { date +%s%N; }

# Microseconds of one run of a command (its output dropped).
timed() {
  local start end
  start=$(now)
  "$@" >/dev/null 2>&1 </dev/null || true
  end=$(now)
  echo $(((end - start) / 1000))
}

# The 1,476-byte record the information query is answered with, for socat.
head -c 1476 /dev/zero >"$work/record.bin"

# Microseconds from the start of a command until PORT on loopback answers
# the information query with a whole record; the command is then ended.
# -1 when it never answered (within 60 s, or the command ended first).
port_answer() {
  python3 - "$@" <<'PY'
import socket, subprocess, sys, time
port, command = int(sys.argv[1]), sys.argv[2:]
start = time.monotonic()
process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
answered = -1
while process.poll() is None and time.monotonic() - start < 60:
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(b"QELNS-Query\0")
            got = 0
            while got < 1476:
                data = s.recv(4096)
                if not data:
                    break
                got += len(data)
            if got >= 1476:
                answered = time.monotonic() - start
                break
    except OSError:
        pass
    time.sleep(0.0005)
process.terminate()
try:
    process.wait(30)
except subprocess.TimeoutExpired:
    process.kill()
    process.wait()
print(int(answered * 1e6) if answered >= 0 else -1)
PY
}

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# qelns -alone in the folder and registry under $1 (made when missing).
qelns_answer() {
  local out=$1 root=$2 port
  mkdir -p "$root/server"
  port=$(free_port)
  QEL_REGISTRY_DIR=$root/registry QEL_SERVER_DIR=$root/server QEL_OBJECT_NAMESPACE="qelbench-startup-$$-" \
    QEL_DISCOVERY_PORT=0 port_answer "$port" "$out/qelns" -alone "-serviceport:$port"
}

socat_answer() {
  local port
  port=$(free_port)
  port_answer "$port" socat -U "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr" "OPEN:$work/record.bin"
}

# Microseconds from the start of a command until the first drawing into a
# top-level window of it whose title matches the pattern $2 reaches the X
# server (-1 when none within 60 s, or the command ended first); the command
# is then ended. A window mapped but not yet drawn is not what a user sees:
# the X server's damage extension tells when the program's pixels arrive.
# Every new top-level window is watched from its creation (the command is
# started once the watch is in place); one drawn by another process, or
# before its title matches, is passed over. The window's size goes to $1.
window_shown() {
  local size=$1 title=$2 home
  shift 2
  home=$(mktemp -d "$work/home.XXXXXX")
  HOME=$home QEL_REGISTRY_DIR=$home/registry QEL_OBJECT_NAMESPACE="qelbench-startup-$$-" \
    python3 - "$title" "$size" "$@" <<'PY'
import ctypes, ctypes.util, re, select, subprocess, sys, time
pattern, size_file, command = re.compile(sys.argv[1]), sys.argv[2], sys.argv[3:]
x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
xdamage = ctypes.CDLL(ctypes.util.find_library("Xdamage") or "libXdamage.so.1")
ulong, cint, ptr = ctypes.c_ulong, ctypes.c_int, ctypes.c_void_p
x11.XOpenDisplay.restype = ptr
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ulong
x11.XDefaultRootWindow.argtypes = [ptr]
x11.XSelectInput.argtypes = [ptr, ulong, ctypes.c_long]
x11.XConnectionNumber.argtypes = [ptr]
x11.XPending.argtypes = [ptr]
x11.XNextEvent.argtypes = [ptr, ptr]
x11.XFlush.argtypes = [ptr]
x11.XSync.argtypes = [ptr, cint]
x11.XInternAtom.restype = ulong
x11.XInternAtom.argtypes = [ptr, ctypes.c_char_p, cint]
x11.XGetWindowProperty.argtypes = [ptr, ulong, ulong, ctypes.c_long, ctypes.c_long, cint, ulong,
                                   ctypes.POINTER(ulong), ctypes.POINTER(cint), ctypes.POINTER(ulong),
                                   ctypes.POINTER(ulong), ctypes.POINTER(ptr)]
x11.XFree.argtypes = [ptr]
x11.XGetWindowAttributes.argtypes = [ptr, ulong, ptr]
# A window that is gone by the time it is asked about is no error here.
ignore = ctypes.CFUNCTYPE(cint, ptr, ptr)(lambda display, error: 0)
x11.XSetErrorHandler(ignore)
xdamage.XDamageQueryExtension.argtypes = [ptr, ctypes.POINTER(cint), ctypes.POINTER(cint)]
xdamage.XDamageCreate.restype = ulong
xdamage.XDamageCreate.argtypes = [ptr, ulong, cint]
xdamage.XDamageSubtract.argtypes = [ptr, ulong, ulong, ulong]
display = x11.XOpenDisplay(None)
event_base, error_base = cint(), cint()
if not display or not xdamage.XDamageQueryExtension(display, ctypes.byref(event_base), ctypes.byref(error_base)):
    print(-1)
    sys.exit(0)
CREATE_NOTIFY, DAMAGE_NOTIFY, REPORT_NON_EMPTY = 16, event_base.value, 3
x11.XSelectInput(display, x11.XDefaultRootWindow(display), 1 << 19)  # SubstructureNotifyMask
x11.XSync(display, 0)

def prop(window, name, kind):
    actual, form, count, after, data = ulong(), cint(), ulong(), ulong(), ptr()
    if x11.XGetWindowProperty(display, window, x11.XInternAtom(display, name, 0), 0, 4096, 0,
                              x11.XInternAtom(display, kind, 0), ctypes.byref(actual), ctypes.byref(form),
                              ctypes.byref(count), ctypes.byref(after), ctypes.byref(data)) != 0 or not data.value:
        return None
    try:
        if form.value == 32:
            return ctypes.cast(data, ctypes.POINTER(ctypes.c_long))[0] if count.value else None
        return ctypes.string_at(data, count.value).decode("utf-8", "replace")
    finally:
        x11.XFree(data)

event = (ctypes.c_long * 24)()  # XEvent
start = time.monotonic()
process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
shown = -1
while shown < 0 and process.poll() is None and time.monotonic() - start < 60:
    if not x11.XPending(display):
        select.select([x11.XConnectionNumber(display)], [], [], 0.05)
        continue
    x11.XNextEvent(display, event)
    kind = event[0] & 0xFFFFFFFF
    if kind == CREATE_NOTIFY:  # XCreateWindowEvent: window after parent
        xdamage.XDamageCreate(display, event[5], REPORT_NON_EMPTY)
        x11.XFlush(display)
    elif kind == DAMAGE_NOTIFY:  # XDamageNotifyEvent: drawable, damage
        window, damage = event[4], event[5]
        title = prop(window, b"_NET_WM_NAME", b"UTF8_STRING") or ""
        if prop(window, b"_NET_WM_PID", b"CARDINAL") == process.pid and pattern.search(title):
            shown = time.monotonic() - start
            attributes = (ctypes.c_int * 64)()  # XWindowAttributes: x, y, width, height...
            x11.XGetWindowAttributes(display, window, attributes)
            with open(size_file, "w") as out:
                out.write(f"{attributes[2]} {attributes[3]}\n")
        else:
            xdamage.XDamageSubtract(display, damage, 0, 0)  # tell again at its next drawing
            x11.XFlush(display)
process.terminate()
try:
    process.wait(30)
except subprocess.TimeoutExpired:
    process.kill()
    process.wait()
print(int(shown * 1e6) if shown >= 0 else -1)
PY
}

# The main frame's title begins with the program's name; the splash has no
# title of its own (the toolkit may name it after the program file).
frame_title=Spinvault

declare -A samples
labels=()
add() { samples["$1"]+="$2 "; }
for ((r = 0; r < rounds; ++r)); do
  add "genisoimage --version" "$(timed genisoimage --version)"
  add "socat answering its port" "$(socat_answer)"
  for build in "$@"; do
    out=$build/out
    add "$build: qelnet --help" "$(timed "$out/qelnet" --help)"
    add "$build: qelns --help" "$(timed "$out/qelns" --help)"
    kept="$work/kept-$(echo "$build" | md5sum | cut -c1-8)"
    ((r > 0)) || qelns_answer "$out" "$kept" >/dev/null
    add "$build: qelns -alone answers, folder kept" "$(qelns_answer "$out" "$kept")"
    fresh=$(mktemp -d "$work/fresh.XXXXXX")
    add "$build: qelns -alone answers, new folder" "$(qelns_answer "$out" "$fresh")"
    rm -rf "$fresh"
    add "$build: rkw first window (splash)" "$(window_shown "$work/splash-size" "^(rkw)?$" "$out/rkw")"
    add "$build: rkw main frame" "$(window_shown "$work/rkw-size" "^$frame_title" "$out/rkw")"
    add "$build: rkw main frame, -nologo" "$(window_shown "$work/nologo-size" "^$frame_title" "$out/rkw" -nologo)"
    read -r width height <"$work/rkw-size" 2>/dev/null || true
    add "$build: bare Qt window of the frame's size" \
      "$(window_shown "$work/bare-size" "^bare window" "$build/bench/bare_window" "${width:-1024}" "${height:-768}")"
  done
done

# Median, least and most of the samples (microseconds) that measured.
stats() { tr ' ' '\n' | grep -E '^[0-9]+$' | sort -n | awk '{v[NR] = $1} END {if (NR) print v[int((NR + 1) / 2)], v[1], v[NR]; else print -1, -1, -1}'; }
printf '%-62s %9s %17s %9s %7s\n' "program ($rounds rounds)" "median ms" "least..most ms" "peer ms" "ratio"
row() {
  local label=$1 peer=$2 m lo hi p
  read -r m lo hi < <(echo "${samples[$label]:-}" | stats)
  read -r p _ < <(echo "${samples[$peer]:-}" | stats)
  awk -v l="$label" -v m="$m" -v lo="$lo" -v hi="$hi" -v p="$p" 'BEGIN {
    if (m < 0) { printf "%-62s %9s\n", l, "(none)"; exit }
    printf "%-62s %9.1f %8.1f..%-8.1f %9.1f %7.2f\n", l, m / 1000, lo / 1000, hi / 1000, p / 1000, (p > 0 ? m / p : 0) }'
}
row "genisoimage --version" "genisoimage --version"
row "socat answering its port" "socat answering its port"
for build in "$@"; do
  row "$build: qelnet --help" "genisoimage --version"
  row "$build: qelns --help" "genisoimage --version"
  row "$build: qelns -alone answers, folder kept" "socat answering its port"
  row "$build: qelns -alone answers, new folder" "socat answering its port"
  bare="$build: bare Qt window of the frame's size"
  row "$build: rkw first window (splash)" "$bare"
  row "$build: rkw main frame" "$bare"
  row "$build: rkw main frame, -nologo" "$bare"
  row "$bare" "$bare"
done
echo "goals: qelns answers within 50 ms; rkw's main frame within 2.00x the bare Qt window's time"
