#!/usr/bin/env bash
# Start-up of the programs beside their peers, interleaved in one run:
#  - `qelns -alone` until its service port answers an information query
#    (the whole record), with its server folder and registry kept from the
#    run before and in a new folder and registry, beside socat answering a
#    record of the same size on its port (the goal: within 50 ms);
#  - rkw until its first window (the splash) and its main frame are shown
#    on a private X display, beside a bare Qt window of the frame's size
#    (bare_window, built with the benches; the goal: the frame within twice
#    its time); the splash holds the frame back for a second by design, so
#    the frame is also timed without it (-nologo);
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
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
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

# Microseconds from the start of a command until a window of it whose title
# matches the pattern $2 is visible (-1 when none is within 60 s); the
# command is then ended. The window's size goes to the file $1.
window_shown() {
  local size=$1 title=$2 start end pid window home
  shift 2
  home=$(mktemp -d "$work/home.XXXXXX")
  start=$(now)
  HOME=$home QEL_REGISTRY_DIR=$home/registry QEL_OBJECT_NAMESPACE="qelbench-startup-$$-" \
    "$@" >/dev/null 2>&1 </dev/null &
  pid=$!
  pids+=("$pid")
  local limit=$((SECONDS + 60))
  end=0
  until window=$(xdotool search --onlyvisible --pid "$pid" --name "$title" 2>/dev/null | head -1) && [[ -n "$window" ]]; do
    if ((SECONDS > limit)) || ! kill -0 "$pid" 2>/dev/null; then
      end=-1
      break
    fi
  done
  ((end == 0)) && end=$(now)
  if ((end > 0)); then
    xdotool getwindowgeometry --shell "$window" 2>/dev/null | awk -F= '/^WIDTH|^HEIGHT/ {printf "%s ", $2}' >"$size"
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if ((end < 0)); then echo -1; else echo $(((end - start) / 1000)); fi
}

# The main frame's title begins with the program's name.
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
    add "$build: rkw first window (splash)" "$(window_shown "$work/splash-size" "" "$out/rkw")"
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
