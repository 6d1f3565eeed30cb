#!/usr/bin/env bash
# Start-up of the programs beside `genisoimage --version`, interleaved in
# one run: `qelnet --help`, `qelns --help` (the server's libraries loaded
# and its options read) and rkw until its first window is shown on a
# private X display. Prints the median of each and its ratio to
# genisoimage's median.
#   bench/startup_bench.sh [OUT_DIR...]
# OUT_DIR: a build's program folder (default build/out beside this script);
# several are measured side by side, each round running every one of them.
# QEL_BENCH_ROUNDS: rounds (default 9).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ -z "${DISPLAY:-}" ]]; then
  exec "$here/../testing/xdisplay/with-display" "$0" "$@"
fi
(($#)) || set -- "$here/../build/out"
rounds=${QEL_BENCH_ROUNDS:-9}
work=$(mktemp -d "${TMPDIR:-/tmp}/qel-startup-bench.XXXXXX")
rkwpid=""
cleanup() {
  [[ -n "$rkwpid" ]] && kill "$rkwpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s%N; }

# Seconds of one run of a command (its output dropped).
timed() {
  local start end
  start=$(now)
  "$@" >/dev/null 2>&1 </dev/null || true
  end=$(now)
  echo $(((end - start) / 1000))
}

# Microseconds from rkw's start until a window of it is visible.
rkw_window() {
  local out=$1 start end home
  home=$(mktemp -d "$work/home.XXXXXX")
  start=$(now)
  HOME=$home QEL_REGISTRY_DIR=$home/registry QEL_OBJECT_NAMESPACE="qelbench-startup-$$-" \
    "$out/rkw" >/dev/null 2>&1 </dev/null &
  rkwpid=$!
  local limit=$((SECONDS + 60))
  until xdotool search --onlyvisible --pid "$rkwpid" >/dev/null 2>&1; do
    if ((SECONDS > limit)) || ! kill -0 "$rkwpid" 2>/dev/null; then
      end=0
      break
    fi
  done
  end=${end:-$(now)}
  kill "$rkwpid" 2>/dev/null || true
  wait "$rkwpid" 2>/dev/null || true
  rkwpid=""
  if ((end == 0)); then echo -1; else echo $(((end - start) / 1000)); fi
}

declare -A samples
labels=("genisoimage --version")
for out in "$@"; do labels+=("$out: qelnet --help" "$out: qelns --help" "$out: rkw first window"); done
for ((r = 0; r < rounds; ++r)); do
  samples["genisoimage --version"]+="$(timed genisoimage --version) "
  for out in "$@"; do
    samples["$out: qelnet --help"]+="$(timed "$out/qelnet" --help) "
    samples["$out: qelns --help"]+="$(timed "$out/qelns" --help) "
    samples["$out: rkw first window"]+="$(rkw_window "$out") "
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
peer=$(echo "${samples["genisoimage --version"]}" | median)
printf '%-60s %10s %8s\n' "program ($rounds rounds, median)" "ms" "x peer"
for label in "${labels[@]}"; do
  m=$(echo "${samples[$label]}" | median)
  awk -v l="$label" -v m="$m" -v p="$peer" 'BEGIN {printf "%-60s %10.1f %8.2f\n", l, m / 1000, m / p}'
done
