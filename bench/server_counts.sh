#!/usr/bin/env bash
# The server's crash and web-load tests at full size, beside the smaller
# counts the test suite runs with: the server killed (SIGKILL) right after a
# confirmed job, again and again while four clients send (every confirmed job
# must come back whole); killed while it writes queued jobs (no job written
# again once logged as written or recorded, none lost); killed the moment
# each disc is finished (no disc written twice); and a browser
# logging in while idle sockets hold the web port. Prints each test's
# outcome, its count and its time.
#   bench/server_counts.sh [KILL_RUNS [IDLE_SOCKETS [BUILD_DIR]]]
# KILL_RUNS: kill runs of each crash test (default 50); IDLE_SOCKETS: idle
# connections (default 2000); BUILD_DIR: the build folder (default build
# beside this script's folder).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
kills=${1:-50}
sockets=${2:-2000}
build=${3:-$top/build}
program="$build/tests/test_server"
if [[ ! -x "$program" ]]; then
  echo "no $program: build the target test_server first" >&2
  exit 2
fi
# The idle sockets and the server's ends of them are open files of the test
# and of the server it starts: room for both, and for what they hold besides.
wanted=$((sockets + 1024))
if (($(ulimit -n) < wanted)); then
  hard=$(ulimit -Hn)
  if [[ "$hard" != unlimited ]] && ((hard < wanted)); then
    echo "the open-file limit ($hard) is below the $wanted files $sockets sockets need" >&2
    exit 2
  fi
  ulimit -n "$wanted"
fi
export QEL_TEST=1
export QEL_REGISTRY_DIR="${QEL_REGISTRY_DIR:-$build/test-registry}"
export QEL_OBJECT_NAMESPACE="${QEL_OBJECT_NAMESPACE:-qelbench-$(printf %s "$top" | md5sum | cut -c1-8)-}"

status=0
run() {
  local name=$1 filter=$2 count=$3 variable=$4
  local start end output rc=0
  start=$(date +%s%N)
  output=$(env "$variable=$count" "$program" --gtest_filter="$filter" 2>&1) || rc=$?
  end=$(date +%s%N)
  if ((rc == 0)) && grep -q "\[  PASSED  \] 1 test" <<<"$output"; then
    printf '%-30s %6d  passed  %7.1f s\n' "$name" "$count" "$(((end - start) / 1000000))e-3"
  else
    printf '%-30s %6d  FAILED  %7.1f s\n' "$name" "$count" "$(((end - start) / 1000000))e-3"
    printf '%s\n' "$output" | grep -v "^\[ RUN\|^\[       OK" | tail -40
    status=1
  fi
}
printf '%-30s %6s  %-6s  %9s\n' "test" "count" "result" "time"
run "kill -9 during submissions" "ProgramTest.EveryConfirmedJobSurvivesAKillDuringSubmissions" "$kills" QEL_KILL_RUNS
run "kill -9 during writing" "ProgramTest.NoJobIsWrittenTwiceThroughKillsDuringWriting" "$kills" \
  QEL_WRITE_KILL_RUNS
run "kill -9 at the end of a disc" "ProgramTest.DiscFinishedRightBeforeACrashIsNotWrittenAgain" "$kills" \
  QEL_DISC_END_KILL_RUNS
run "idle web sockets" "WebProgramTest.IdleSocketsDoNotLockALoginOut" "$sockets" QEL_IDLE_SOCKETS
exit $status
